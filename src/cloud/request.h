// The one function every cloud request goes through: which token it carries, and what an HTTP
// 401 answer leads to. Any thread; blocking. CREDENTIALS_LOCK is taken inside the token
// lookups and renewals, never held across the request itself.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http.h"

namespace cloud {

inline constexpr std::string_view kSelfServiceTarget = "kestrune_client::self_service";

// The texts of an account-token request whose retry was refused with 401 again: a reading
// request (GET) ends in "查看", a changing one in "操作".
inline constexpr std::string_view kAccountExpiredView =
    "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看";
inline constexpr std::string_view kAccountExpiredOperate =
    "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再操作";

// A kind is two decisions in request.cpp: where the first attempt's token comes from
// (`first_token`) and what a 401 answer leads to (`after_401`). Adding a kind is adding a case
// to both; the compiler names any switch that lacks it.
enum class TokenKind {
  // No stored token: the request carries `Call::bearer` when the caller holds one (a login's
  // account token, the stored device token for a renewal). A 401 is an answer like any other.
  None,
  // The device token of current_device_token (renewed first when close to its expiry). After
  // a 401: one forced renewal and one retry; a retry refused with 401 again deletes the
  // stored credentials and that answer is given. Logs "[device_auth] {method} {path} 401, ..."
  // ("POST(raw)" for a body that is not JSON).
  Device,
  // The account token of current_account_token. After a 401: one renewal with the device
  // token and one retry; a failed renewal gives its text, a retry refused with 401 again
  // kAccountExpiredView / kAccountExpiredOperate. Logs "[self_service] {method} {path} 401,
  // ..." with the path and its query. The credentials are never deleted.
  Account,
  // The support service's choice, support_auth_token: the account token while logged in and
  // not managed, else the device token, none when logged out. Never renewed after a 401 and
  // never retried: a 401 is an answer like any other.
  Support,
};

struct Call {
  TokenKind token = TokenKind::None;
  std::string_view hardware_id;  // selects the stored credentials (Device, Account)
  net::Method method = net::Method::Get;
  std::string_view path;  // begins with "/", may hold a query; appended to api_base unchanged
  net::Pairs query;       // added to the URL form-encoded (also on the retry)
  std::optional<net::Body> body;                // net::json_body(value) for JSON
  std::optional<std::string> bearer;            // TokenKind::None only
  std::optional<std::uint64_t> max_body_bytes;  // see net::Client::max_body_bytes
  std::string* body_storage = nullptr;          // see net::Client::body_storage
  // A request that gets no answer reads "网络错误: {}" around the client's text, except a
  // device-token request, which gives the client's text alone; set to decide otherwise.
  std::optional<bool> network_error_prefix;
  // Set: a 2xx body is handed over line by line as it arrives (net::Client::send_lines, each
  // wait bounded by the timeout) instead of being kept in the answer.
  std::function<bool(std::string_view)> on_line;
};

// The answer whatever its status (the caller judges it; net::ok_or_server_error is the usual
// judgement), or an error text: the token lookup's, the 401 rule's, or the transport's. A
// body cut short after the status comes back as an answer with `body_error` set.
base::Result<net::Response> request(const Call& call);

}  // namespace cloud
