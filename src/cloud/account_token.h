// The account token (looked up, renewed with the device token once expired) and the login
// state derived from the stored credentials. Any thread; CREDENTIALS_LOCK is taken inside and
// never held across a request.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"

namespace cloud {

inline constexpr std::string_view kAccountRefreshPath = "/api/v1/identity/account/refresh";
inline constexpr std::int64_t kDefaultAccountTokenLifetimeSecs = 7200;
// A renewal whose credentials were replaced by a logout or another login meanwhile.
inline constexpr std::string_view kCredentialsChanged = "登录状态已变更，请重试";

struct AccountRefreshResponse {
  std::string account_token;
  std::string account_id;
  std::int64_t expires_in = kDefaultAccountTokenLifetimeSecs;
  static constexpr auto fields() {
    return std::tuple{base::field("account_token", &AccountRefreshResponse::account_token),
                      base::field("account_id", &AccountRefreshResponse::account_id),
                      base::field_default("expires_in", &AccountRefreshResponse::expires_in)};
  }
};

struct LoginState {
  bool logged_in = false;
  std::optional<std::string> account_id;
  std::optional<std::string> device_id;
  std::optional<std::int64_t> token_remaining_sec;
  bool managed = false;
  static constexpr auto fields() {
    return std::tuple{base::field("logged_in", &LoginState::logged_in),
                      base::field("account_id", &LoginState::account_id),
                      base::field("device_id", &LoginState::device_id),
                      base::field("token_remaining_sec", &LoginState::token_remaining_sec),
                      base::field("managed", &LoginState::managed)};
  }
};

// The stored account token while not expired, else a renewed one; or an error text.
base::Result<std::string> current_account_token(std::string_view hardware_id);

// Renews the account token with the stored device token (POST /api/v1/identity/account/refresh)
// and stores it, unless a logout or another login replaced the credentials meanwhile.
base::Result<std::string> refresh_account_token(std::string_view hardware_id);

// Read without the lock; never fails.
LoginState current_login_state(std::string_view hardware_id);

// The bearer token of a support call: logged in and not managed, the account token (which may
// be renewed here once expired) when one can be had; otherwise, while logged in, the device
// token; nothing when logged out (an expired device token counts as logged out) or when no
// token can be had. Failures of the lookups are not reported.
std::optional<std::string> support_auth_token(std::string_view hardware_id);

}  // namespace cloud
