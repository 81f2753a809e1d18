/*
 * Turns each HTTP verb into one account-token cloud call. Every public function forwards to the
 * private send, which fills a cloud::request with TokenKind::Account, the caller's hardware id,
 * the method and the path. GET and DELETE go out with no body, while POST, PUT and PATCH first
 * wrap their JSON with net::json_body. Nothing here inspects the reply: status handling and token
 * renewal sit in cloud::request.
 */
#include "account/account_requests.h"

namespace account {
namespace {

// An absent body means the request carries none; the optional is moved into the request, not
// copied.
base::Result<net::Response> send(std::string_view hardware_id, net::Method method,
                                 std::string_view path, std::optional<net::Body> body = {}) {
  return cloud::request({.token = cloud::TokenKind::Account,
                         .hardware_id = hardware_id,
                         .method = method,
                         .path = path,
                         .body = std::move(body)});
}

}  // namespace

base::Result<net::Response> get_account_authed(std::string_view hardware_id,
                                               std::string_view path) {
  return send(hardware_id, net::Method::Get, path);
}

base::Result<net::Response> post_json_account_authed(std::string_view hardware_id,
                                                     std::string_view path,
                                                     const base::OJson& body) {
  // POST, PUT and PATCH share one shape and differ only in the method they pass to send.
  return send(hardware_id, net::Method::Post, path, net::json_body(body));
}

base::Result<net::Response> put_json_account_authed(std::string_view hardware_id,
                                                    std::string_view path,
                                                    const base::OJson& body) {
  return send(hardware_id, net::Method::Put, path, net::json_body(body));
}

base::Result<net::Response> patch_json_account_authed(std::string_view hardware_id,
                                                      std::string_view path,
                                                      const base::OJson& body) {
  return send(hardware_id, net::Method::Patch, path, net::json_body(body));
}

base::Result<net::Response> delete_account_authed(std::string_view hardware_id,
                                                  std::string_view path) {
  return send(hardware_id, net::Method::Delete, path);
}

}  // namespace account
