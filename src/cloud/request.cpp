/*
 * Sends every cloud request. request() first takes the token for the call's kind, then builds a
 * new client that carries the call's body limits, and sends. Only a 401 answer goes on to
 * after_401. For a device token, after_401 forces one renewal and retries once. For an account
 * token, it renews once and turns a second 401 into the expired text. The retry reuses the same
 * net::Request with only its bearer changed, so the URL, query and body are identical.
 */
#include "cloud/request.h"

#include <fmt/format.h>

#include "base/log.h"
#include "cloud/account_token.h"
#include "cloud/credentials.h"
#include "cloud/device_requests.h"

namespace cloud {
namespace {

base::Result<net::Response> send(const net::Client& client, const net::Request& request,
                                 const Call& call) {
  auto answer = call.on_line ? client.send_lines(request, call.on_line) : client.send(request);
  // When network_error_prefix is unset, every kind but Device gets the prefix. For example, an
  // Account call whose connection fails reads "网络错误: " followed by the client's text. Only a
  // failed send is wrapped; an answer with any status passes through.
  if (!answer && call.network_error_prefix.value_or(call.token != TokenKind::Device))
    return base::fail(fmt::format("网络错误: {}", answer.error()));
  return answer;
}

// The token of the first attempt (none: no Authorization header), or the lookup's error text;
// nothing is sent then.
base::Result<std::optional<std::string>> first_token(const Call& call) {
  base::Result<std::string> token;
  switch (call.token) {
    case TokenKind::None:
      // None and Support return their token as it is, possibly none. Device and Account fall
      // through to the shared error check below.
      return call.bearer;
    case TokenKind::Device:
      token = current_device_token(call.hardware_id);
      break;
    case TokenKind::Account:
      token = current_account_token(call.hardware_id);
      break;
    case TokenKind::Support:
      return support_auth_token(call.hardware_id);
  }
  if (!token) return base::fail(token.error());
  return std::optional<std::string>(std::move(*token));
}

base::Result<net::Response> device_after_401(const net::Client& client, net::Request request,
                                             const Call& call, net::Response first) {
  bool raw = call.body && call.body->content_type != "application/json";
  base::log::warn(kDeviceAuthTarget, "[device_auth] {}{} {} 401, 尝试 refresh 重试一次",
                  net::method_name(call.method), raw ? "(raw)" : "", call.path);
  auto renewed = force_refresh_after_401(call.hardware_id);
  // A renewal that yields no token makes the first 401 answer the result, not an error.
  if (!renewed) return first;
  request.bearer = *renewed;
  auto second = send(client, request, call);
  if (!second) return second;
  // Called after every answered retry, whatever its status, with the token that retry carried.
  handle_dead_token(call.path, second->status, *renewed);
  return second;
}

base::Result<net::Response> account_after_401(const net::Client& client, net::Request request,
                                              const Call& call) {
  base::log::warn(kSelfServiceTarget, "[self_service] {} {} 401, 尝试刷新 account_token 重试一次",
                  net::method_name(call.method),
                  net::with_query(std::string(call.path), call.query));
  // A failed renewal returns its error text at once, and nothing is retried.
  request.bearer = KESTRUNE_TRY(refresh_account_token(call.hardware_id));
  auto second = send(client, request, call);
  // A transport failure or any non-401 status of the retry is returned as it is. Only a second 401
  // becomes the expired text, chosen by method: GET gives the view text, any other method the
  // operate text.
  if (!second || second->status != 401) return second;
  return base::fail(
      std::string(call.method == net::Method::Get ? kAccountExpiredView : kAccountExpiredOperate));
}

// What a 401 answer to the first attempt leads to; the same client, URL and body serve the
// retry.
base::Result<net::Response> after_401(const net::Client& client, net::Request request,
                                      const Call& call, net::Response first) {
  switch (call.token) {
    case TokenKind::None:
    case TokenKind::Support:
      break;
    case TokenKind::Device:
      return device_after_401(client, std::move(request), call, std::move(first));
    case TokenKind::Account:
      return account_after_401(client, std::move(request), call);
  }
  return first;
}

}  // namespace

base::Result<net::Response> request(const Call& call) {
  auto token = KESTRUNE_TRY(first_token(call));
  // A fresh client per call. The limits are set before the first attempt, so the retry shares
  // them.
  auto client = net::build_http_client();
  client.max_body_bytes = call.max_body_bytes;
  client.body_storage = call.body_storage;
  net::Request request{.method = call.method,
                       .url = net::api_base() + std::string(call.path),
                       .query = call.query,
                       .bearer = std::move(token),
                       .body = call.body};
  auto first = send(client, request, call);
  // A transport error or any status but 401 is returned unchanged.
  if (!first || first->status != 401) return first;
  return after_401(client, std::move(request), call, std::move(*first));
}

}  // namespace cloud
