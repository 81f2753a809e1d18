/*
 * Signs the user in with an SMS code, binds this computer to the account in the cloud, and keeps
 * the resulting account and device tokens in the stored credentials. Every read or write of those
 * credentials here happens under CREDENTIALS_LOCK. The login-and-bind commands hold the lock
 * across their network requests, so their store replaces the record in one step. The captcha feeds
 * sms_send_code, whose SMS code feeds sms_login_and_bind or appeal_and_rebind. device_rebind,
 * device_unbind and sync_account_type then work from the stored account token for the current
 * hardware id.
 */
#include "cloud/login.h"

#include <limits>
#include <mutex>

#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cloud/account_token.h"
#include "cloud/endpoint.h"
#include "cloud/hardware.h"
#include "cloud/request.h"

namespace cloud {
namespace {

// Returned as the whole error text on a bind 409, so a caller can compare against it instead of
// parsing a server message.
constexpr std::string_view kBoundConflict = "DEVICE_BOUND_CONFLICT";
constexpr std::string_view kNotBound = "未绑定或凭证已过期";
constexpr std::string_view kRebindNeedsAccount =
    "重绑需要账号登录态（托管设备请让主人在手机/Portal 上操作）";
constexpr std::string_view kRebindIncomplete = "重绑响应不完整";
constexpr std::string_view kUnbindNeedsAccount =
    "解绑需要账号登录态（托管设备请让主人在手机/Portal 上解绑）";

// Used when the cloud's answer gives no expires_in_days.
constexpr std::int64_t kDefaultDeviceTokenDays = 30;

// The device description that bind and rebind send.
base::Json device_description(const std::string& hardware_id) {
  // Host name and OS version fall back to "Unknown"; the hardware id goes out as
  // hardware_fingerprint.
  return {{"device_name", device_name()},
          {"hardware_fingerprint", hardware_id},
          {"os_info", os_info()}};
}

// The record that replaces whatever was stored after a login and bind.
StoredCredentials credentials_after_login(const SmsLoginResponse& login, const BindResponse& bind,
                                          const std::string& hardware_id) {
  // Both expiries are counted from the current time, managed is always false, and no field of the
  // earlier record is kept.
  StoredCredentials out;
  out.account_id = login.account_id;
  out.account_token = login.account_token;
  out.account_token_expires_at = expiry_after_secs(base::now_timestamp(), login.expires_in);
  out.device_id = bind.device_id;
  out.device_token = bind.device_token;
  out.hardware_id = hardware_id;
  out.expires_at = expiry_after_days(base::now_timestamp(), bind.expires_in_days);
  out.managed = false;
  out.account_type = login.account_type;
  return out;
}

// Stores the new credentials; the caller holds CREDENTIALS_LOCK.
base::Status store_new_credentials(const StoredCredentials& credentials) {
  if (auto saved = save_credentials(credentials); !saved)
    return base::fail(fmt::format("登录凭证保存失败: {}", saved.error()));
  return {};
}

LoginSummary summary_of(const SmsLoginResponse& login, const BindResponse& bind) {
  return {login.account_id, bind.device_id, login.is_new_account, login.account_type};
}

}  // namespace

// ---- answer helpers ---------------------------------------------------------------------------

std::int64_t device_token_expiry(std::optional<std::int64_t> days) {
  // With no days given, passes 30 and the current time to expiry_after_days.
  return expiry_after_days(base::now_timestamp(), days.value_or(kDefaultDeviceTokenDays));
}

// ---- shared requests --------------------------------------------------------------------------

base::Result<SmsLoginResponse> sms_login(const std::string& phone, const std::string& code,
                                         const std::optional<std::string>& account_type) {
  base::Json body = {{"phone", phone}, {"code", code}};
  // account_type is sent only when the caller gives one.
  if (account_type) body["account_type"] = *account_type;
  // ok_or_server_error turns a status that is not ok into an error, which KESTRUNE_TRY returns
  // before any parsing.
  auto response = KESTRUNE_TRY(net::ok_or_server_error(
      request({.method = net::Method::Post, .path = kSmsLoginPath, .body = net::json_body(body)})));
  return response.as<SmsLoginResponse>();
}

base::Result<BindResponse> bind_device(const std::string& account_token,
                                       const std::string& hardware_id) {
  auto response = KESTRUNE_TRY(request({.method = net::Method::Post,
                                        .path = kBindPath,
                                        .body = net::json_body(device_description(hardware_id)),
                                        .bearer = account_token}));
  // 409 is checked before the general status test, so the conflict keeps its fixed code instead of
  // the server's text.
  if (response.status == 409) {
    base::log::warn(kDeviceAuthTarget,
                    "[device_auth] bind 409 DEVICE_BOUND_CONFLICT（设备已绑定其它账号）");
    return base::fail(std::string(kBoundConflict));
  }
  if (!response.ok()) return base::fail(net::server_error_text(response));
  return response.as<BindResponse>();
}

// ---- lookups ----------------------------------------------------------------------------------

std::optional<std::string> bound_device_id(const std::string& hardware_id) {
  std::lock_guard lock(CREDENTIALS_LOCK);
  auto stored = load_credentials(hardware_id);
  // Expired credentials count as unbound: once now reaches expires_at, no device id is returned.
  if (!stored || base::now_timestamp() >= stored->expires_at) return std::nullopt;
  return stored->device_id;
}

std::string stored_account_type(const std::string& hardware_id) {
  std::lock_guard lock(CREDENTIALS_LOCK);
  auto stored = load_credentials(hardware_id);
  // With nothing stored, the default from normalize_account_type(nullopt) is returned.
  return stored ? account_type_from(*stored) : normalize_account_type(std::nullopt);
}

// ---- commands ---------------------------------------------------------------------------------

base::Result<Captcha> fetch_captcha() {
  auto response = KESTRUNE_TRY(net::ok_or_server_error(request({.path = kCaptchaPath})));
  auto value = response.json();
  if (!value) return base::fail(fmt::format("响应解析失败: {}", value.error()));
  // A missing or non-string member reads as empty, and either empty field fails the whole fetch.
  Captcha captcha{base::member_if<std::string>(*value, "captcha_id").value_or(""),
                  base::member_if<std::string>(*value, "svg").value_or("")};
  if (captcha.captcha_id.empty() || captcha.svg.empty()) return base::fail("图形验证码响应不完整");
  return captcha;
}

base::Status sms_send_code(const std::string& phone, const std::string& captcha_id,
                           const std::string& captcha_code) {
  base::Json body = {{"captcha_code", captcha_code}, {"captcha_id", captcha_id}, {"phone", phone}};
  // A failed send returns here, so the log line below records only codes that were sent.
  KESTRUNE_TRY(net::ok_or_server_error(
      request({.method = net::Method::Post, .path = kSmsSendPath, .body = net::json_body(body)})));
  // Only the prefix of the number is ever logged.
  base::log::info(kDeviceAuthTarget, "[device_auth] sms code sent to {}****",
                  base::utf8_prefix(phone, 3));
  return {};
}

base::Result<LoginSummary> sms_login_and_bind(const std::string& phone, const std::string& code,
                                              const std::optional<std::string>& account_type) {
  // Held across the requests so that no other thread stores older credentials in between.
  std::lock_guard lock(CREDENTIALS_LOCK);
  auto login = KESTRUNE_TRY(sms_login(phone, code, account_type));
  // A fresh reading, not the cached fingerprint, so the id bound and stored is the one the
  // hardware gives now.
  auto fingerprint = compute_hardware_fingerprint();
  auto bind = KESTRUNE_TRY(bind_device(login.account_token, fingerprint.id));
  // Reached only when login and bind both succeeded; any earlier failure leaves the stored
  // credentials untouched.
  KESTRUNE_TRY(store_new_credentials(credentials_after_login(login, bind, fingerprint.id)));
  base::log::info(kDeviceAuthTarget, "[device_auth] login + bind ok, account={} device={}",
                  login.account_id, bind.device_id);
  return summary_of(login, bind);
}

base::Result<LoginSummary> appeal_and_rebind(const std::string& phone, const std::string& code) {
  std::lock_guard lock(CREDENTIALS_LOCK);
  // Logs in without an account type.
  auto login = KESTRUNE_TRY(sms_login(phone, code, std::nullopt));
  auto fingerprint = compute_hardware_fingerprint();
  base::Json body = {{"carrier", "pc"}, {"hardware_fingerprint", fingerprint.id}};
  auto appeal = KESTRUNE_TRY(request({.method = net::Method::Post,
                                      .path = kAppealPath,
                                      .body = net::json_body(body),
                                      .bearer = login.account_token}));
  // 404 (nothing to appeal) and 409 (an appeal is already open) let the bind go ahead.
  if (!appeal.ok() && appeal.status != 404 && appeal.status != 409)
    return base::fail(net::server_error_text(appeal));
  // Any other status that is not ok has already ended the flow before the bind, and a transport
  // failure returned even earlier.
  base::log::info(kDeviceAuthTarget, "[device_auth] unbind appeal done (status={}), rebinding",
                  net::status_text(appeal.status));
  // Same bind and store as sms_login_and_bind, still under the lock.
  auto bind = KESTRUNE_TRY(bind_device(login.account_token, fingerprint.id));
  KESTRUNE_TRY(store_new_credentials(credentials_after_login(login, bind, fingerprint.id)));
  base::log::info(kDeviceAuthTarget, "[device_auth] appeal + rebind ok, account={} device={}",
                  login.account_id, bind.device_id);
  return summary_of(login, bind);
}

base::Status device_rebind() {
  // Uses the cached fingerprint when one exists, unlike the login commands. The lock is not held
  // here; bound_device_id takes it itself.
  auto hardware_id = current_hardware_id();
  auto device_id = bound_device_id(hardware_id);
  // Missing or expired credentials fail before any request.
  if (!device_id) return base::fail(std::string(kNotBound));
  auto token = current_account_token(hardware_id);
  if (!token) return base::fail(std::string(kRebindNeedsAccount));
  auto body = device_description(hardware_id);
  // The body is the bind description plus the device id being moved.
  body["device_id"] = *device_id;
  auto response = KESTRUNE_TRY(net::ok_or_server_error(request({.method = net::Method::Post,
                                                                .path = kRebindPath,
                                                                .body = net::json_body(body),
                                                                .bearer = *token})));
  auto value = response.json();
  // An unparsable answer, or one without a string device_token, leaves the stored credentials as
  // they were and still counts as success.
  auto new_token = value ? base::member_if<std::string>(*value, "device_token") : std::nullopt;
  // An empty token stored would count as a login while every device request carried an empty
  // bearer; as the pairing does, it is refused and the stored credentials stay as they were.
  if (new_token && new_token->empty()) return base::fail(std::string(kRebindIncomplete));
  if (new_token) {
    std::lock_guard lock(CREDENTIALS_LOCK);
    // If the credentials are gone by now, nothing is stored and the call still succeeds.
    if (auto stored = load_credentials(hardware_id)) {
      stored->device_token = std::move(*new_token);
      // A missing expires_in_days gives 30 days from now.
      stored->expires_at =
          device_token_expiry(base::member_if<std::int64_t>(*value, "expires_in_days"));
      // The cloud has moved the binding; a new token that is not kept would leave the device
      // with one the cloud no longer accepts, so the failure is reported.
      if (auto saved = save_credentials(*stored); !saved)
        return base::fail(fmt::format("登录凭证保存失败: {}", saved.error()));
    }
  }
  base::log::info(kDeviceAuthTarget, "[device_auth] device {} rebound to current fingerprint",
                  *device_id);
  return {};
}

base::Status device_unbind() {
  auto hardware_id = current_hardware_id();
  auto device_id = bound_device_id(hardware_id);
  if (!device_id) return base::fail(std::string(kNotBound));
  auto token = current_account_token(hardware_id);
  if (!token) return base::fail(std::string(kUnbindNeedsAccount));
  // Substitutes the device id for the deviceId placeholder; an expansion failure returns before
  // any request.
  auto path = KESTRUNE_TRY(expand_path(kUnbindPath, {{"deviceId", *device_id}}));
  KESTRUNE_TRY(net::ok_or_server_error(
      request({.method = net::Method::Post, .path = path, .bearer = *token})));
  base::log::info(kDeviceAuthTarget, "[device_auth] device {} unbound by user", *device_id);
  // Local credentials are cleared only after the cloud accepted the unbind.
  clear_local_credentials();
  return {};
}

// Reads only the stored type and sends no request.
std::string get_account_type() { return stored_account_type(current_hardware_id()); }

std::string sync_account_type() {
  auto hardware_id = current_hardware_id();
  auto token = current_account_token(hardware_id);
  // Without an account token, or on any failed or malformed answer below, the stored type is
  // returned.
  if (!token) return stored_account_type(hardware_id);
  auto response = net::ok_or_server_error(request({.path = kMePath, .bearer = *token}));
  if (!response) return stored_account_type(hardware_id);
  auto value = response->json();
  if (!value || !value->is_object() || !value->contains("account_type"))
    return stored_account_type(hardware_id);
  const auto& member = (*value)["account_type"];
  // A non-string account_type is normalized as if it were absent.
  auto type = normalize_account_type(
      member.is_string() ? std::optional<std::string>(member.get<std::string>()) : std::nullopt);
  std::lock_guard lock(CREDENTIALS_LOCK);
  // Written back under the lock, and only when it differs. With no stored record nothing is
  // written, but the cloud's type is still returned.
  if (auto stored = load_credentials(hardware_id); stored && stored->account_type != type) {
    stored->account_type = type;
    // The answer is the cloud's type either way; a failed save was already logged.
    (void)save_credentials(*stored);
  }
  return type;
}

}  // namespace cloud
