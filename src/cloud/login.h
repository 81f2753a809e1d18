// SMS login, device binding, the unbind appeal, rebinding, unbinding and the account type, with
// the direct (token-less or account-token) requests they share. Any thread; the commands run on
// the command thread, one at a time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"
#include "cloud/credentials.h"
#include "net/http.h"

namespace cloud {

// ---- endpoints ------------------------------------------------------------------------------

inline constexpr std::string_view kCaptchaPath = "/api/v1/identity/captcha";
inline constexpr std::string_view kSmsSendPath = "/api/v1/identity/sms/send";
inline constexpr std::string_view kSmsLoginPath = "/api/v1/identity/sms/login";
inline constexpr std::string_view kBindPath = "/api/home/device/bind";
inline constexpr std::string_view kAppealPath = "/api/v1/identity/unbind-appeal";
inline constexpr std::string_view kRebindPath = "/api/home/device/rebind";
// An expand_path template of the device id.
inline constexpr std::string_view kUnbindPath = "/api/v1/me/devices/{deviceId}/unbind";
inline constexpr std::string_view kMePath = "/api/v1/identity/me";

// ---- answer helpers ---------------------------------------------------------------------------

// now + days × 86,400 (saturating); 30 days when `days` is none.
std::int64_t device_token_expiry(std::optional<std::int64_t> days);

// ---- records --------------------------------------------------------------------------------

struct Captcha {
  std::string captcha_id;
  std::string svg;  // SVG markup, handed to the page as data
  static constexpr auto fields() {
    return std::tuple{base::field("captcha_id", &Captcha::captcha_id),
                      base::field("svg", &Captcha::svg)};
  }
};

struct SmsLoginResponse {
  std::string account_token;
  std::string account_id;
  std::int64_t expires_in = 7200;  // seconds the account token is valid
  bool is_new_account = false;
  std::optional<std::string> account_type;
  static constexpr auto fields() {
    return std::tuple{base::field("account_token", &SmsLoginResponse::account_token),
                      base::field("account_id", &SmsLoginResponse::account_id),
                      base::field_default("expires_in", &SmsLoginResponse::expires_in),
                      base::field_default("is_new_account", &SmsLoginResponse::is_new_account),
                      base::field("account_type", &SmsLoginResponse::account_type)};
  }
};

struct BindResponse {
  std::string device_id;
  std::string device_token;
  std::int64_t expires_in_days = 30;
  static constexpr auto fields() {
    return std::tuple{base::field("device_id", &BindResponse::device_id),
                      base::field("device_token", &BindResponse::device_token),
                      base::field_default("expires_in_days", &BindResponse::expires_in_days)};
  }
};

struct LoginSummary {
  std::string account_id;
  std::string device_id;
  bool is_new_account = false;
  std::optional<std::string> account_type;
  static constexpr auto fields() {
    return std::tuple{base::field("account_id", &LoginSummary::account_id),
                      base::field("device_id", &LoginSummary::device_id),
                      base::field("is_new_account", &LoginSummary::is_new_account),
                      base::field("account_type", &LoginSummary::account_type)};
  }
};

// ---- requests shared by the login commands ---------------------------------------------------

// POST /api/v1/identity/sms/login without a token; `account_type` is sent as given.
base::Result<SmsLoginResponse> sms_login(const std::string& phone, const std::string& code,
                                         const std::optional<std::string>& account_type);

// POST /api/home/device/bind with the account token; 409 gives "DEVICE_BOUND_CONFLICT".
base::Result<BindResponse> bind_device(const std::string& account_token,
                                       const std::string& hardware_id);

// ---- lookups ----------------------------------------------------------------------------------

// The stored device id when credentials exist for this hardware id and the device token has not
// expired.
std::optional<std::string> bound_device_id(const std::string& hardware_id);

// The normalised stored account type; "home" without credentials.
std::string stored_account_type(const std::string& hardware_id);

// ---- commands ---------------------------------------------------------------------------------

base::Result<Captcha> fetch_captcha();
base::Status sms_send_code(const std::string& phone, const std::string& captcha_id,
                           const std::string& captcha_code);
// Log in, bind and store the credentials, all under the credentials lock. A save that fails is
// an error: a login that is not stored would be lost at the next start.
base::Result<LoginSummary> sms_login_and_bind(const std::string& phone, const std::string& code,
                                              const std::optional<std::string>& account_type);
// Log in, appeal the binding of this computer to another account, then bind as above.
base::Result<LoginSummary> appeal_and_rebind(const std::string& phone, const std::string& code);
base::Status device_rebind();
base::Status device_unbind();
std::string get_account_type();
std::string sync_account_type();

}  // namespace cloud
