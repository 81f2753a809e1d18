/*
 * Turns endpoint rows into requests and UI answers. call_from builds a RowCall from command
 * arguments, and expand_path fills the row's path template. send_row sends through cloud::request,
 * with a body only for methods that take one. answer_of then maps the status and body according to
 * the row's Answer kind, Detail and Refusal, and run chains send_row and answer_of.
 */
#include "cloud/endpoint.h"

#include <fmt/format.h>

#include "cloud/purchase.h"
#include "cloud/request.h"

namespace cloud {
namespace {

std::string worded(std::string_view parse_error, std::string_view text) {
  // The row's parse_error is a runtime format string; the default "{}" yields the failure text
  // alone.
  return fmt::format(fmt::runtime(parse_error), text);
}

// A 2xx body as the row's answer.
base::Result<base::OJson> read_answer(const Endpoint& row, const net::Response& response) {
  // The body is never read for Null, so even an unparsable 2xx body answers null.
  if (row.answer.kind == Answer::Kind::Null) return base::OJson(nullptr);
  if (row.answer.kind == Answer::Kind::Value) {
    auto value = response.json();
    if (!value) return base::fail(worded(row.parse_error, value.error()));
    return base::to_json(*value);
  }
  // Every decode failure is replaced by net::kDecodeError, so the JSON reader's own text never
  // reaches the UI for Client rows.
  if (row.detail == Detail::Client) {
    // As a typed decode of the body: strict (a key given twice is no record), and every
    // failure is the client's text (the read's own for a body cut short, else kDecodeError).
    auto value = response.strict_json();
    if (!value) return base::fail(worded(row.parse_error, value.error()));
    auto answer = row.answer.decode(*value);
    if (!answer) return base::fail(worded(row.parse_error, net::kDecodeError));
    return answer;
  }
  // For Reader rows, a body that is not JSON returns the client's text unworded; only a value that
  // does not fit gets wrapped in parse_error.
  auto value = KESTRUNE_TRY(response.json());
  auto answer = row.answer.decode(value);
  if (!answer) return base::fail(worded(row.parse_error, answer.error()));
  return answer;
}

}  // namespace

RowCall call_from(const Endpoint& row, const base::Json& args) {
  RowCall call;
  // All arguments are kept as path values, so any argument can fill a placeholder.
  call.values = args;
  base::Json body = base::Json::object();
  for (const auto& m : row.body) {
    auto it = args.find(m.key);
    // For example, args {"deviceId":"d1","note":null} with members {device_id←deviceId, note←note}
    // give the body {"device_id":"d1"}.
    if (it != args.end() && !it->is_null()) body[std::string(m.member)] = *it;
  }
  call.body = base::to_ordered(body);
  return call;
}

base::Result<std::string> expand_path(std::string_view path, const base::Json& values) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  // For example, "/a/{id}/b" with id = 7 becomes "/a/7/b". Text outside braces is copied
  // unchanged.
  while (i < path.size()) {
    auto open = path.find('{', i);
    if (open == std::string_view::npos) {
      out.append(path.substr(i));
      break;
    }
    // The closing brace is searched for only after the opening one; a stray '}' with no '{' before
    // it is copied as text.
    auto close = path.find('}', open);
    if (close == std::string_view::npos)
      return base::fail(fmt::format("unclosed placeholder in {}", path));
    out.append(path.substr(i, open - i));
    auto name = path.substr(open + 1, close - open - 1);
    auto it = values.find(name);
    if (it == values.end()) return base::fail(fmt::format("no value for {{{}}} of {}", name, path));
    // Only strings and integers can fill a placeholder; a bool, float, null, array or object gives
    // the same error as a missing value.
    if (it->is_string()) {
      out += net::percent_encode(it->get_ref<const std::string&>());
    } else if (it->is_number_integer()) {
      out += it->dump();
    } else {
      return base::fail(fmt::format("no value for {{{}}} of {}", name, path));
    }
    i = close + 1;
  }
  return out;
}

base::Result<net::Response> send_row(const Endpoint& row, std::string_view hardware_id,
                                     const RowCall& call) {
  auto path = KESTRUNE_TRY(expand_path(row.path, call.values));
  // Other methods always send a body, which is "{}" when the row has no members.
  bool has_body =
      row.method != net::Method::Get && row.method != net::Method::Delete && !row.no_body;
  // The error text comes already worded for the UI.
  return cloud::request({.token = row.token,
                         .hardware_id = hardware_id,
                         .method = row.method,
                         .path = path,
                         .body = has_body ? std::optional(net::json_body(call.body)) : std::nullopt,
                         .max_body_bytes = row.max_body_bytes,
                         .on_line = call.on_line});
}

base::Result<base::OJson> answer_of(const Endpoint& row, const net::Response& response) {
  // Purchase rows are read before the status check, so a 402 reaches read_purchase_outcome instead
  // of being treated as a refusal.
  if (row.answer.kind == Answer::Kind::Purchase)
    return write_purchase_outcome(read_purchase_outcome(response));
  if (!response.ok()) {
    if (row.refusal == Refusal::StatusLine)
      return base::fail(fmt::format("server returned {}", net::status_text(response.status)));
    return base::fail(net::server_error_text(response));
  }
  return read_answer(row, response);
}

base::Result<base::OJson> run(const Endpoint& row, std::string_view hardware_id,
                              const RowCall& call) {
  // A transport failure or a bad path is returned as is, without any wording from the row.
  auto response = KESTRUNE_TRY(send_row(row, hardware_id, call));
  return answer_of(row, response);
}

}  // namespace cloud
