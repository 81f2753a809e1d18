// The endpoint table's mechanism: a row names a cloud call's method, path template, token kind,
// body, answer shape and how its failures are worded. Which door a new call takes:
// - its answer goes to the UI as the row words it: a row, sent by `run` (a command with checks
//   of its own fills the RowCall itself and still calls `run`);
// - its command looks at the response before the row reads it (a status the row does not word,
//   a streamed body): `send_row`, then `answer_of`;
// - its answer is read by the core, not handed to the UI, or it sends a raw body:
//   cloud::request (cloud/request.h), or for a plain device-token call post_json_authed and
//   get_authed (cloud/device_requests.h); a list in its answer is taken with `list_in_answer`.
// Any thread; blocking for the length of the request (and its renewal and retry).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cloud/request.h"
#include "net/http.h"

namespace cloud {

// The credential a row sends (cloud::request's token kinds). Account: the account token,
// renewed once after a 401 (whose texts, and "网络错误: {}" for a transport failure, come from
// the request function). Device: the device token with its renewal rules; a transport failure
// is the client's own text. Support: the support service's choice of token, never renewed;
// None: no credential; for both a transport failure is "网络错误: {}".
using Token = cloud::TokenKind;

// A status outside 2xx: the text of net::server_error_text, or "server returned {status}" with
// the body left unread.
enum class Refusal { ServerErrorText, StatusLine };

// A 2xx body that does not give the answer. Client: every failure is the HTTP client's text
// (net::kDecodeError), put into the row's `parse_error`. Reader: the body is first read as a
// plain JSON value; a body that is not JSON is the client's text alone, a value that does not
// fit is the JSON reader's text put into `parse_error`.
enum class Detail { Client, Reader };

// How a 2xx answer becomes the command's answer.
struct Answer {
  enum class Kind {
    Decoded,   // read as a record (or a member of one) and written anew in declared order
    Value,     // passed through: parsed and written again, members sorted, no white space
    Null,      // the body is not read; the answer is null
    Purchase,  // a paid order: 402 and 2xx as read_purchase_outcome reads them
  };
  Kind kind = Kind::Value;
  // Decoded only: the parsed body to the answer, or the JSON reader's text.
  base::Result<base::OJson> (*decode)(const base::Json&) = nullptr;
};

// Where a list answer keeps its list besides the member `name` of an object answer, which is
// always taken when present (whatever its value).
enum class Unlisted {
  Empty,        // anything else reads as no items, a bare array too
  Whole,        // anything else is read as the list itself (so a bare array is the list)
  BareOrEmpty,  // a bare array is the list; anything else reads as no items
};

// A member name as a template argument: list_in<T, "devices", ...>.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  std::string key() const { return std::string(text, N - 1); }
};

// The list of T in a 2xx answer, found as `otherwise` says (see Unlisted), read as records; the
// JSON reader's text when it does not fit. The reading of every list_in row.
template <class T, Name name, Unlisted otherwise>
base::Result<std::vector<T>> list_in_answer(const base::Json& v) {
  static const base::Json kNoItems = base::Json::array();
  const base::Json* list = &kNoItems;
  if (auto it = v.is_object() ? v.find(name.key()) : v.end(); it != v.end()) {
    list = &*it;
  } else if (otherwise == Unlisted::Whole || (otherwise == Unlisted::BareOrEmpty && v.is_array())) {
    list = &v;
  }
  return base::from_json<std::vector<T>>(*list);
}

namespace detail {
template <class C, class M>
C class_of(M C::*);

template <class T, auto finish>
base::Result<base::OJson> decode_record(const base::Json& v) {
  auto r = KESTRUNE_TRY(base::from_json<T>(v));
  if constexpr (!std::is_null_pointer_v<decltype(finish)>) finish(r);
  return base::to_json(r);
}

template <auto member>
base::Result<base::OJson> decode_member(const base::Json& v) {
  auto r = base::from_json<decltype(class_of(member))>(v);
  if (!r) return base::fail(r.error());
  return base::to_json((*r).*member);
}

template <class T, Name name, Unlisted otherwise>
base::Result<base::OJson> decode_list(const base::Json& v) {
  auto r = KESTRUNE_TRY(list_in_answer<T, name, otherwise>(v));
  return base::to_json(r);
}
}  // namespace detail

// The answer is record T, after `finish(T&)` (when given) has had its say.
template <class T, auto finish = nullptr>
constexpr Answer record() {
  return {Answer::Kind::Decoded, &detail::decode_record<T, finish>};
}
// The answer is one member of the record that wraps it (`&ActivityResponse::items`): the
// wrapper is read whole, strictly, and only the member is written.
template <auto member>
constexpr Answer member_of() {
  return {Answer::Kind::Decoded, &detail::decode_member<member>};
}
// The answer is a list of T found in the answer as `otherwise` says (see Unlisted); usually
// with Detail::Reader, as such answers are first read as plain values.
template <class T, Name name, Unlisted otherwise>
constexpr Answer list_in() {
  return {Answer::Kind::Decoded, &detail::decode_list<T, name, otherwise>};
}
inline constexpr Answer kValue{Answer::Kind::Value};
inline constexpr Answer kNull{Answer::Kind::Null};
inline constexpr Answer kPurchase{Answer::Kind::Purchase};

// A body member filled from the command's argument `key` (left out when that argument is absent
// or null).
struct BodyMember {
  std::string_view member;
  std::string_view key;
};

// The account's devices, listed by the account services and by the device linkage alike.
inline constexpr std::string_view kMyDevicesPath = "/api/v1/me/devices";
// The most body bytes of that list. It is read into a plain JSON value, then into records,
// then written again for the UI, and a byte of bare devices ({"device_id":"",...}) costs about
// fifty on the way: 1 MiB (some 2,000 fully described devices, 25,000 bare ones) keeps the
// command within about 50 MiB, where the general kMaxAnswerBytes would let it pass 300 MiB.
inline constexpr std::uint64_t kMaxDeviceListBytes = std::uint64_t{1} << 20;

struct Endpoint {
  net::Method method = net::Method::Get;
  // Begins with "/"; each "{name}" is replaced by the call's value `name`, percent-encoded as one
  // path segment or query value (an integer is written in decimal).
  std::string_view path;
  Token token = Token::Account;
  // POST, PUT and PATCH send a JSON object of these members, sorted by name ("{}" when none),
  // unless `no_body`; GET and DELETE send no body.
  std::vector<BodyMember> body;
  bool no_body = false;  // a POST, PUT or PATCH without a body and without a content type
  Answer answer = kValue;
  // The text of a body that does not give the answer, "{}" standing for the failure's text (for
  // example "邀请信息解析失败: {}").
  std::string_view parse_error = "{}";
  Detail detail = Detail::Client;
  Refusal refusal = Refusal::ServerErrorText;
  // The most body bytes of a 2xx answer (net::Client::max_body_bytes): a longer body counts as
  // unreadable (see Detail). None: net::kMaxAnswerBytes.
  std::optional<std::uint64_t> max_body_bytes;
};

// What one call fills in beyond the row.
struct RowCall {
  base::Json values = base::Json::object();  // the path's "{name}" values: texts or integers
  base::OJson body = base::OJson::object();  // sent as given: free values keep sorted members
  // Set: a 2xx body goes to it line by line as it arrives (cloud::Call::on_line) instead of
  // being kept; it returns false to stop reading.
  std::function<bool(std::string_view)> on_line;
};

// The call a row makes from the command's decoded arguments (camelCase keys): they fill the
// path, and the row's body members are taken from them.
RowCall call_from(const Endpoint& row, const base::Json& args);

// `path` with every "{name}" replaced by `values[name]` percent-encoded (net::percent_encode:
// "/", "?", "#" and "%" never survive, "." and ".." alone are escaped too) or, for an integer,
// its decimal digits. A placeholder without a text or integer value is an error.
base::Result<std::string> expand_path(std::string_view path, const base::Json& values);

// Sends the row's request for `hardware_id` (not looked at for Token::None) and answers as the
// row says: the answer value, or the finished error text for the UI.
base::Result<base::OJson> run(const Endpoint& row, std::string_view hardware_id,
                              const RowCall& call);

// The two halves of `run`, for commands that look at the answer before the row reads it (a
// status the row does not word, a streamed body): the row's request, whatever its status, or
// the error text; and the answer the row makes of a response.
base::Result<net::Response> send_row(const Endpoint& row, std::string_view hardware_id,
                                     const RowCall& call);
base::Result<base::OJson> answer_of(const Endpoint& row, const net::Response& response);

}  // namespace cloud
