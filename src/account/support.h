// The support assistant: a message answered whole or streamed piece by piece, and the support
// commands with logic of their own. Support calls carry cloud::support_auth_token's token and
// are never renewed or retried; the service's rate limit (HTTP 429) is data, not an error.
// Any thread; blocking for the length of the request (a stream for as long as it lasts).
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace account {

inline constexpr std::string_view kSupportTarget = "kestrune_client::support";
// The longest page context sent with a message that carries the local context too.
inline constexpr std::size_t kPageContextChars = 1200;
// A stream line whose bytes are not UTF-8 ends the stream with this read failure.
inline constexpr std::string_view kStreamNotUtf8 = "stream did not contain valid UTF-8";

struct SupportMessage {
  std::optional<std::string> session_id;
  std::string message;  // unchanged: not trimmed, may be empty
  std::optional<std::string> page_context;
};

// The context sent with a message: the trimmed page context alone (whole), the local context
// alone, or both as "{page}｜{local}"; the last two cut to kPageContextChars characters.
// Nothing when both are empty.
std::optional<std::string> merge_support_context(const std::optional<std::string>& page_context,
                                                 std::string_view local_context);

// {"message", "page_context" (when there is a context), "session_id" (trimmed, when not blank)}.
base::Json support_chat_body(const SupportMessage& message, std::string_view local_context);

// POST /api/v1/support/chat: the cloud's answer passed through; on 429 {"detail",
// "rate_limited": true}.
base::Result<base::OJson> support_chat(std::string_view hardware_id, const SupportMessage& message,
                                       std::string_view local_context);

// Delivers one streamed value to the page; false when it could not be delivered.
using StreamSink = std::function<bool(const base::Json& value)>;

// One line of the event stream after another: "data:" lines carry a JSON value each, which goes
// to the sink; every other line, an empty value, "[DONE]" and a value that is not JSON are
// skipped. Reading stops after a value {"type": "done"}, after a value the sink did not take,
// and at a line that is not UTF-8 (then `failure` holds the read failure's text).
class SupportStreamReader {
 public:
  explicit SupportStreamReader(StreamSink sink) : sink_(std::move(sink)) {}
  // False: stop reading.
  bool line(std::string_view line);
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  StreamSink sink_;
  std::optional<std::string> failure_;
};

// POST /api/v1/support/chat/stream: every value of the answer goes to `sink` as it arrives;
// null once the stream has ended. A 429 and any other refusal are one event each
// ({"detail", "type": "rate_limited"}, {"detail", "status", "type": "http_error"}) and answer
// null; a read failure (a pause longer than the client's timeout, a broken connection, bytes
// that are not UTF-8) answers "流读取失败: {}", what was sent before staying sent.
base::Result<base::OJson> support_chat_stream(std::string_view hardware_id,
                                              const SupportMessage& message,
                                              std::string_view local_context,
                                              const StreamSink& sink);

// POST /api/v1/support/escalate {"reason" (trimmed; only when not empty), "session_id"}.
base::Result<base::OJson> support_escalate(std::string_view hardware_id,
                                           std::string_view session_id,
                                           const std::optional<std::string>& reason);

}  // namespace account
