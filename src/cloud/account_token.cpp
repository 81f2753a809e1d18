#include "cloud/account_token.h"

#include "base/log.h"
#include "base/time.h"
#include "cloud/credentials.h"
#include "cloud/device_requests.h"
#include "cloud/request.h"
#include "net/http.h"

namespace cloud {

base::Result<std::string> current_account_token(std::string_view hardware_id) {
  std::int64_t expired_at = 0;
  {
    std::lock_guard lock(CREDENTIALS_LOCK);
    auto creds = load_credentials(hardware_id);
    if (!creds) return base::fail(std::string(kNotLoggedIn));
    if (base::now_timestamp() < creds->account_token_expires_at) return creds->account_token;
    expired_at = creds->account_token_expires_at;
  }
  base::log::info(kDeviceAuthTarget,
                  "[device_auth] account_token 已过期（expires_at={}），尝试用 device_token 刷新",
                  expired_at);
  return refresh_account_token(hardware_id);
}

namespace {

// The device token stored now when it differs from the one in `before` on the same
// credentials (same device and account): a device-token renewal rotated it meanwhile.
std::optional<std::string> rotated_device_token(std::string_view hardware_id,
                                                const StoredCredentials& before) {
  std::lock_guard lock(CREDENTIALS_LOCK);
  auto now_stored = load_credentials(hardware_id);
  if (!now_stored || now_stored->device_id != before.device_id ||
      now_stored->account_id != before.account_id ||
      now_stored->device_token == before.device_token)
    return std::nullopt;
  return std::move(now_stored->device_token);
}

}  // namespace

base::Result<std::string> refresh_account_token(std::string_view hardware_id) {
  StoredCredentials before;
  {
    std::lock_guard lock(CREDENTIALS_LOCK);
    auto creds = load_credentials(hardware_id);
    if (!creds) return base::fail(std::string(kNotLoggedIn));
    before = std::move(*creds);
  }
  // The request goes out without the lock: other threads' token lookups must not wait for it.
  auto renew = [](const std::string& device_token) {
    return request(
        {.method = net::Method::Post, .path = kAccountRefreshPath, .bearer = device_token});
  };
  auto answer = renew(before.device_token);
  if (!answer) return base::fail(answer.error());
  // A device-token renewal on another thread may have rotated the copied token out while
  // this request was under way: the refusal then says nothing about the credentials stored
  // now, which are tried once more before the user is sent to log in again.
  if (!answer->ok()) {
    if (auto current = rotated_device_token(hardware_id, before)) {
      answer = renew(*current);
      if (!answer) return base::fail(answer.error());
    }
  }
  if (!answer->ok()) {
    auto detail = net::server_error_text(*answer);
    base::log::warn(kDeviceAuthTarget,
                    "[device_auth] account_token 刷新失败（device_token 可能失效/设备已解绑）: {}",
                    detail);
    return base::fail(
        fmt::format("账号凭证已过期且无法自动续期，请重新用手机号 + 验证码登录（{}）", detail));
  }
  auto renewed = KESTRUNE_TRY(answer->as<AccountRefreshResponse>());

  std::lock_guard lock(CREDENTIALS_LOCK);
  // Written back onto the credentials as stored now (a device-token renewal meanwhile is
  // kept), and only while they are still those the renewal was made for: a logout or a new
  // login during the request must not receive the old account's token.
  auto now_stored = load_credentials(hardware_id);
  if (!now_stored) return base::fail(std::string(kNotLoggedIn));
  if (now_stored->device_id != before.device_id || now_stored->account_id != before.account_id) {
    base::log::info(kDeviceAuthTarget, "[device_auth] account_token 刷新期间凭证已变更，未写回");
    return base::fail(std::string(kCredentialsChanged));
  }
  now_stored->account_token = renewed.account_token;
  now_stored->account_id = renewed.account_id;
  now_stored->account_token_expires_at =
      expiry_after_secs(base::now_timestamp(), renewed.expires_in);
  (void)save_credentials(*now_stored);
  base::log::info(kDeviceAuthTarget, "[device_auth] account_token 已刷新，expires_at={}",
                  now_stored->account_token_expires_at);
  return renewed.account_token;
}

LoginState current_login_state(std::string_view hardware_id) {
  auto now = base::now_timestamp();
  LoginState state;
  auto creds = load_credentials(hardware_id);
  if (!creds) return state;
  auto remaining = base::saturating_sub(creds->expires_at, now);
  if (remaining <= 0) return state;
  state.logged_in = true;
  state.account_id = creds->account_id;
  state.device_id = creds->device_id;
  state.token_remaining_sec = remaining;
  state.managed = creds->managed;
  return state;
}

std::optional<std::string> support_auth_token(std::string_view hardware_id) {
  auto state = current_login_state(hardware_id);
  if (!state.logged_in) return std::nullopt;
  if (!state.managed) {
    if (auto token = current_account_token(hardware_id); token && !token->empty()) return *token;
  }
  if (auto token = current_device_token(hardware_id); token) return *token;
  return std::nullopt;
}

}  // namespace cloud
