#include "account/account_requests.h"

#include <fmt/format.h>

#include "base/log.h"
#include "cloud/account_token.h"

namespace account {
namespace {

constexpr std::string_view kExpiredView =
    "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看";
constexpr std::string_view kExpiredOperate =
    "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再操作";

// One account-scoped request: the token, one renewal and one retry after 401. `request`
// brings the method and any body; the URL and the token are set here.
base::Result<net::Response> send_account(std::string_view hardware_id, std::string_view path,
                                         net::Request request) {
  auto token = cloud::current_account_token(hardware_id);
  if (!token) return base::fail(token.error());
  auto client = net::build_http_client();
  if (!client) return base::fail(client.error());
  request.url = net::api_base() + std::string(path);
  request.bearer = std::move(*token);
  auto first = client->send(request);
  if (!first) return base::fail(fmt::format("网络错误: {}", first.error()));
  if (first->status != 401) return first;

  base::log::warn(kSelfServiceTarget, "[self_service] {} {} 401, 尝试刷新 account_token 重试一次",
                  net::method_name(request.method), path);
  auto renewed = cloud::refresh_account_token(hardware_id);
  if (!renewed) return base::fail(renewed.error());
  request.bearer = std::move(*renewed);
  auto second = client->send(request);
  if (!second) return base::fail(fmt::format("网络错误: {}", second.error()));
  if (second->status == 401)
    return base::fail(
        std::string(request.method == net::Method::Get ? kExpiredView : kExpiredOperate));
  return second;
}

}  // namespace

base::Result<net::Response> get_account_authed(std::string_view hardware_id,
                                               std::string_view path) {
  return send_account(hardware_id, path, {.method = net::Method::Get});
}

base::Result<net::Response> post_json_account_authed(std::string_view hardware_id,
                                                     std::string_view path,
                                                     const base::Json& body) {
  return send_account(hardware_id, path, net::json_request(net::Method::Post, {}, body));
}

base::Result<net::Response> post_json_account_authed(std::string_view hardware_id,
                                                     std::string_view path,
                                                     const base::OJson& body) {
  return send_account(hardware_id, path, net::json_request(net::Method::Post, {}, body));
}

base::Result<net::Response> put_json_account_authed(std::string_view hardware_id,
                                                    std::string_view path, const base::Json& body) {
  return send_account(hardware_id, path, net::json_request(net::Method::Put, {}, body));
}

base::Result<net::Response> put_json_account_authed(std::string_view hardware_id,
                                                    std::string_view path,
                                                    const base::OJson& body) {
  return send_account(hardware_id, path, net::json_request(net::Method::Put, {}, body));
}

base::Result<net::Response> patch_json_account_authed(std::string_view hardware_id,
                                                      std::string_view path,
                                                      const base::Json& body) {
  return send_account(hardware_id, path, net::json_request(net::Method::Patch, {}, body));
}

base::Result<net::Response> patch_json_account_authed(std::string_view hardware_id,
                                                      std::string_view path,
                                                      const base::OJson& body) {
  return send_account(hardware_id, path, net::json_request(net::Method::Patch, {}, body));
}

base::Result<net::Response> delete_account_authed(std::string_view hardware_id,
                                                  std::string_view path) {
  return send_account(hardware_id, path, {.method = net::Method::Delete});
}

}  // namespace account
