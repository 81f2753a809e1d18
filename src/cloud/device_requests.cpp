/*
 * Device-token handling on top of the credentials file. current_device_token and
 * force_refresh_after_401 hold CREDENTIALS_LOCK across load, renewal request and save. A second
 * caller therefore waits and then loads the file the first one rewrote, instead of renewing the
 * same token again. handle_dead_token deletes the credentials after a refused retry unless another
 * token was stored meanwhile. The remaining functions are thin wrappers that send device-token
 * requests through cloud::request.
 */
#include "cloud/device_requests.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/log.h"
#include "base/time.h"
#include "cloud/endpoint.h"
#include "cloud/request.h"

namespace cloud {
namespace {

// The stored credentials with the renewal's answer applied; every other field kept.
void store_renewed_token(StoredCredentials creds, const RefreshResponse& renewed) {
  creds.device_token = renewed.device_token;
  // The new expiry counts from now, not from the old expiry; expires_in_days defaults to 30 when
  // the answer omits it.
  creds.expires_at = expiry_after_days(base::now_timestamp(), renewed.expires_in_days);
  (void)save_credentials(creds);
}

}  // namespace

base::Result<std::string> current_device_token(std::string_view hardware_id) {
  std::lock_guard lock(CREDENTIALS_LOCK);
  auto creds = load_credentials(hardware_id);
  if (!creds) return base::fail(std::string(kNotLoggedIn));
  // For example, a token expiring in 3 days has 259,200 seconds left, which is inside the
  // 604,800-second window, so it is renewed. Zero or fewer seconds means expired, with no renewal
  // attempt.
  auto remaining = base::saturating_sub(creds->expires_at, base::now_timestamp());
  if (remaining > DEVICE_TOKEN_REFRESH_WINDOW_SECS) return creds->device_token;
  if (remaining <= 0) return base::fail(std::string(kDeviceTokenExpired));

  base::log::info(kDeviceAuthTarget, "[device_auth] device_token 临期（剩余 {}s），尝试 refresh",
                  remaining);
  auto renewed = refresh_device_token(creds->device_token);
  if (!renewed) {
    base::log::warn(kDeviceAuthTarget, "[device_auth] refresh failed: {}, 暂用旧 token",
                    renewed.error());
    // The old token still has time left here, so a failed renewal does not block the call.
    return creds->device_token;
  }
  store_renewed_token(*creds, *renewed);
  return renewed->device_token;
}

base::Result<RefreshResponse> refresh_device_token(std::string_view device_token) {
  auto answer = KESTRUNE_TRY(request({.method = net::Method::Post,
                                      .path = kDeviceRefreshPath,
                                      .bearer = std::string(device_token),
                                      .network_error_prefix = false}));
  // A non-2xx answer is reported by its status alone; the body is not read.
  if (!answer.ok())
    return base::fail(fmt::format("refresh returned {}", net::status_text(answer.status)));
  return answer.as<RefreshResponse>();
}

// No expiry check is made, so even an expired stored token is sent for renewal.
std::optional<std::string> force_refresh_after_401(std::string_view hardware_id) {
  std::lock_guard lock(CREDENTIALS_LOCK);
  auto creds = load_credentials(hardware_id);
  if (!creds) return std::nullopt;
  auto renewed = refresh_device_token(creds->device_token);
  if (!renewed) {
    base::log::warn(kDeviceAuthTarget, "[device_auth] 401 后 refresh failed: {}", renewed.error());
    return std::nullopt;
  }
  store_renewed_token(*creds, *renewed);
  return renewed->device_token;
}

void handle_dead_token(std::string_view path, long status, std::string_view refused_token) {
  // Only 401 means the token is dead; any other status leaves the credentials alone.
  if (status != 401) return;
  std::lock_guard lock(CREDENTIALS_LOCK);
  // A login that completed while the retry was under way stored another token: that one
  // was never refused and must survive.
  std::optional<StoredCredentials> stored;
  // The file is parsed directly, without load_credentials' hardware-id check. A missing or
  // unparsable file leaves `stored` empty, and the clear below still runs.
  if (auto stored_path = credentials_path()) {
    if (auto text = base::read_file(*stored_path)) {
      if (auto parsed = parse_credentials(*text)) stored = std::move(*parsed);
    }
  }
  // For example, if the refused token was "A" and a login meanwhile stored "B", "B" is kept.
  if (stored && stored->device_token != refused_token) {
    base::log::info(
        kDeviceAuthTarget,
        "[device_auth] {} 401 after refresh retry, credentials replaced meanwhile, kept", path);
    return;
  }
  base::log::warn(
      kDeviceAuthTarget,
      "[device_auth] {} 401 after refresh retry, token dead（已解绑/失效），清除本地凭证", path);
  // The _locked variant is needed because the lock is already held and std::mutex is not
  // recursive.
  clear_local_credentials_locked();
}

base::Result<net::Response> post_json_authed(std::string_view hardware_id, std::string_view path,
                                             const base::OJson& body) {
  return request({.token = TokenKind::Device,
                  .hardware_id = hardware_id,
                  .method = net::Method::Post,
                  .path = path,
                  .body = net::json_body(body)});
}

base::Result<net::Response> get_authed(std::string_view hardware_id, std::string_view path,
                                       const net::Pairs& query) {
  return request(
      {.token = TokenKind::Device, .hardware_id = hardware_id, .path = path, .query = query});
}

base::Status upload_linkage_chunk(std::string_view hardware_id, std::string_view task_id,
                                  std::uint64_t chunk_index, std::string_view bytes) {
  // The text task id is percent-encoded and the integer chunk index is written in decimal. For
  // example, "t1" and 3 give "/api/v1/device/linkage/transfers/t1/chunks/3".
  auto path =
      KESTRUNE_TRY(expand_path(kLinkageChunkPath, {{"taskId", task_id}, {"chunk", chunk_index}}));
  auto answer =
      KESTRUNE_TRY(request({.token = TokenKind::Device,
                            .hardware_id = hardware_id,
                            .method = net::Method::Post,
                            .path = path,
                            .body = net::Body{std::string(bytes), "application/octet-stream"}}));
  if (answer.ok()) return {};
  // Any non-2xx answer becomes a failure that names the chunk index and carries the server's error
  // text.
  return base::fail(fmt::format("块 {} 上传被拒: {}", chunk_index, net::server_error_text(answer)));
}

}  // namespace cloud
