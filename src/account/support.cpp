/*
 * Builds support chat bodies, merging the page and local contexts, and sends chats through
 * cloud::send_row so the raw status can be examined before cloud::answer_of handles it. A 429
 * becomes data: a JSON answer for the plain chat and a sink event for the stream. For streaming, a
 * SupportStreamReader is attached as the call's on_line. It forwards each parsed data value to the
 * sink and records a UTF-8 failure, which is checked only after send_row returns. Escalation goes
 * through cloud::run with an optional trimmed reason.
 */
#include "account/support.h"

#include <fmt/format.h>

#include "account/endpoints.h"
#include "account/text.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"

namespace account {
namespace {

// Both chat forms share this call, so the same body reaches both endpoints.
cloud::RowCall chat_call(const SupportMessage& message, std::string_view local_context) {
  return {.body = base::to_ordered(support_chat_body(message, local_context))};
}

// An absent or non-string "type" compares unequal to "done".
bool is_done(const base::Json& value) {
  return base::member_if<std::string>(value, "type") == "done";
}

}  // namespace

std::optional<std::string> merge_support_context(const std::optional<std::string>& page_context,
                                                 std::string_view local_context) {
  // An absent page context is treated like an empty one.
  std::string page = page_context ? base::trim_white_space(*page_context) : std::string();
  // The page context alone is returned whole: a 2000-character page with no local context stays
  // 2000 characters.
  if (!page.empty() && local_context.empty()) return page;
  if (!page.empty())
    return base::truncate_chars(fmt::format("{}｜{}", page, local_context), kPageContextChars);
  if (!local_context.empty()) return base::truncate_chars(local_context, kPageContextChars);
  return std::nullopt;
}

base::Json support_chat_body(const SupportMessage& message, std::string_view local_context) {
  base::Json body = {{"message", message.message}};
  if (auto context = merge_support_context(message.page_context, local_context))
    body["page_context"] = std::move(*context);
  if (message.session_id) {
    auto session = base::trim_white_space(*message.session_id);
    if (!session.empty()) body["session_id"] = std::move(session);
  }
  return body;
}

base::Result<base::OJson> support_chat(std::string_view hardware_id, const SupportMessage& message,
                                       std::string_view local_context) {
  auto response =
      KESTRUNE_TRY(cloud::send_row(kSupportChat, hardware_id, chat_call(message, local_context)));
  // The 429 is caught before answer_of, so it comes back as an ordinary answer rather than an
  // error.
  if (response.status == 429) {
    auto detail = net::server_error_text(response);
    base::log::info(kSupportTarget, "[support] chat 429 rate limited: {}", detail);
    return base::OJson{{"detail", detail}, {"rate_limited", true}};
  }
  return cloud::answer_of(kSupportChat, response);
}

bool SupportStreamReader::line(std::string_view raw) {
  // The whole line is validated first, and a bad line records the failure and stops reading.
  if (!base::is_valid_utf8(raw)) {
    failure_ = std::string(kStreamNotUtf8);
    return false;
  }
  // Views into the line: a long line is never copied or decoded whole to be trimmed.
  auto rest = base::trim_white_space_view(raw);
  if (!rest.starts_with("data:")) return true;  // comments, event names, ids, empty lines
  // Skipping five bytes accepts both "data:{…}" and "data: {…}", because the remainder is trimmed.
  auto data = base::trim_white_space_view(rest.substr(5));
  if (data.empty() || data == "[DONE]") return true;
  // A payload that is not JSON is skipped and reading goes on.
  auto value = base::parse_json_allow_duplicates(data);
  if (!value) return true;
  // The done value still reaches the sink before reading stops.
  if (!sink_(*value)) return false;
  return !is_done(*value);
}

base::Result<base::OJson> support_chat_stream(std::string_view hardware_id,
                                              const SupportMessage& message,
                                              std::string_view local_context,
                                              const StreamSink& sink) {
  SupportStreamReader reader(sink);
  auto call = chat_call(message, local_context);
  // The reader is captured by reference and outlives the call, because lines arrive only while
  // send_row runs.
  call.on_line = [&reader](std::string_view line) { return reader.line(line); };
  auto response = KESTRUNE_TRY(cloud::send_row(kSupportChatStream, hardware_id, call));
  if (response.status == 429) {
    auto detail = net::server_error_text(response);
    base::log::info(kSupportTarget, "[support] chat stream 429 rate limited: {}", detail);
    sink(base::Json{{"detail", detail}, {"type", "rate_limited"}});
    return base::OJson(nullptr);
  }
  // Once a refusal has been turned into an event, the reader's failure is not consulted.
  if (!response.ok()) {
    sink(base::Json{{"detail", net::server_error_text(response)},
                    {"status", response.status},
                    {"type", "http_error"}});
    return base::OJson(nullptr);
  }
  // A recorded UTF-8 failure is reported in preference to the response's body error.
  if (const auto& failure = reader.failure())
    return base::fail(fmt::format("流读取失败: {}", *failure));
  if (response.body_error) return base::fail(fmt::format("流读取失败: {}", *response.body_error));
  return base::OJson(nullptr);
}

base::Result<base::OJson> support_escalate(std::string_view hardware_id,
                                           std::string_view session_id,
                                           const std::optional<std::string>& reason) {
  base::Json body = {{"session_id", session_id}};
  if (reason) {
    auto trimmed = base::trim_white_space(*reason);
    if (!trimmed.empty()) body["reason"] = std::move(trimmed);
  }
  return cloud::run(kSupportEscalate, hardware_id, {.body = base::to_ordered(body)});
}

}  // namespace account
