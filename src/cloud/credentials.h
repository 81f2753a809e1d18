// The device's stored credentials ("device_token.json", mode 0600, atomic replacement) and the
// lock that serialises every change of them. Expiries are computed with base::now_timestamp.
// Any thread; callers of load/save that change the file hold CREDENTIALS_LOCK.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"

namespace cloud {

inline constexpr std::string_view kDeviceAuthTarget = "kestrune_client::device_auth";
inline constexpr std::string_view kCredentialsFile = "device_token.json";

// Error texts of the token lookups.
inline constexpr std::string_view kNotLoggedIn = "未登录，请先用手机号 + 验证码登录";
inline constexpr std::string_view kDeviceTokenExpired =
    "设备凭证已过期，请重新用手机号 + 验证码登录";

struct StoredCredentials {
  std::string account_id;
  std::string account_token;
  std::int64_t account_token_expires_at = 0;
  std::string device_id;
  std::string device_token;
  std::string hardware_id;
  std::int64_t expires_at = 0;  // the device token's expiry
  bool managed = false;
  std::optional<std::string> account_type;  // "home" or "business"; written as null when none
  static constexpr auto fields() {
    return std::tuple{
        base::field("account_id", &StoredCredentials::account_id),
        base::field("account_token", &StoredCredentials::account_token),
        base::field("account_token_expires_at", &StoredCredentials::account_token_expires_at),
        base::field("device_id", &StoredCredentials::device_id),
        base::field("device_token", &StoredCredentials::device_token),
        base::field("hardware_id", &StoredCredentials::hardware_id),
        base::field("expires_at", &StoredCredentials::expires_at),
        base::field_default("managed", &StoredCredentials::managed),
        base::field("account_type", &StoredCredentials::account_type)};
  }
};

// The answer of the device-token refresh.
struct RefreshResponse {
  std::string device_token;
  std::int64_t expires_in_days = 30;
  static constexpr auto fields() {
    return std::tuple{base::field("device_token", &RefreshResponse::device_token),
                      base::field_default("expires_in_days", &RefreshResponse::expires_in_days)};
  }
};

// Held by whoever reads, changes and writes "device_token.json". A leaf lock: nothing else
// is locked, no window call is made and no other thread is waited for while holding it.
extern std::mutex CREDENTIALS_LOCK;

// "device_token.json" in the data folder, or nothing when no data folder is known.
std::optional<std::filesystem::path> credentials_path();

// The credentials stored for `hardware_id`; nothing when the file is missing, malformed or
// issued for another hardware id (warned, file kept). Takes no lock.
std::optional<StoredCredentials> load_credentials(std::string_view hardware_id);
// Strict reading of the file's text (no hardware-id check).
base::Result<StoredCredentials> parse_credentials(std::string_view text);

// Writes the record as the whole file (pretty JSON, atomic, mode 0600) and logs its
// line. The caller holds CREDENTIALS_LOCK. A failure is returned so that a login can report
// it; callers that must not fail may ignore it.
base::Status save_credentials(const StoredCredentials& credentials);

// Deletes the file under CREDENTIALS_LOCK (a missing file is fine) and logs the logout line.
void clear_local_credentials();
// Deletes the file and logs the logout line; the caller holds CREDENTIALS_LOCK.
void clear_local_credentials_locked();

// "business" when the text is exactly "business", else "home".
std::string normalize_account_type(const std::optional<std::string>& account_type);
// The account type of stored credentials by the same rule.
std::string account_type_from(const StoredCredentials& credentials);

// `now` plus `seconds`, saturating instead of overflowing for values from the cloud.
std::int64_t expiry_after_secs(std::int64_t now, std::int64_t seconds);
std::int64_t expiry_after_days(std::int64_t now, std::int64_t days);

}  // namespace cloud
