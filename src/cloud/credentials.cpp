/*
 * Reads, writes and deletes the stored credentials file and defines CREDENTIALS_LOCK, which guards
 * every change to it. load_credentials takes no lock and rejects a record issued for another
 * hardware id. save_credentials and clear_local_credentials_locked expect the caller to hold the
 * lock, while clear_local_credentials takes it itself. The account-type and expiry helpers are
 * pure functions, and the expiry helpers clamp rather than overflow.
 */
#include "cloud/credentials.h"

#include <limits>

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/time.h"

namespace cloud {
std::mutex CREDENTIALS_LOCK;

std::optional<std::filesystem::path> credentials_path() {
  return base::data_file(kCredentialsFile);
}

base::Result<StoredCredentials> parse_credentials(std::string_view text) {
  return base::parse_as<StoredCredentials>(text);
}

std::optional<StoredCredentials> load_credentials(std::string_view hardware_id) {
  auto path = credentials_path();
  if (!path) return std::nullopt;
  auto creds = base::read_record<StoredCredentials>(*path);
  if (!creds) return std::nullopt;
  // A record for another device is treated as absent, but the file is left on disk.
  if (creds->hardware_id != hardware_id) {
    base::log::warn(kDeviceAuthTarget,
                    "[device_auth] stored credentials hardware mismatch, discarding");
    return std::nullopt;
  }
  return std::move(*creds);
}

base::Status save_credentials(const StoredCredentials& credentials) {
  auto path = credentials_path();
  if (!path) return base::fail("无法找到本地数据目录");
  // The file holds both tokens: a fresh inode with owner-only bits replaces the old file,
  // also when the old one had wider bits.
  auto written = base::write_record(*path, credentials, base::kSecretFileMode);
  // The cached line is logged whatever the write's outcome; a failed write adds a warning, and its
  // text is returned to the caller.
  base::log::info(kDeviceAuthTarget, "[device_auth] credentials cached, device_token expires_at={}",
                  credentials.expires_at);
  if (!written) {
    base::log::warn(kDeviceAuthTarget, "[device_auth] credentials not stored: {}", written.error());
    return base::fail(written.error());
  }
  return {};
}

void clear_local_credentials_locked() {
  // Without a data folder there is nothing to delete, but the logout line is still logged.
  if (auto path = credentials_path()) {
    (void)base::remove_file(*path);
    // A copy that a save interrupted by a crash left beside the file holds the same tokens.
    base::sweep_stale_temp_files(path->parent_path(), path->filename().string() + ".");
  }
  base::log::info(kDeviceAuthTarget, "[device_auth] logged out, local credentials cleared");
}

void clear_local_credentials() {
  std::lock_guard lock(CREDENTIALS_LOCK);
  clear_local_credentials_locked();
}

std::string normalize_account_type(const std::optional<std::string>& account_type) {
  // The match is exact: nullopt, "Business" and "" all give "home".
  return account_type && *account_type == "business" ? "business" : "home";
}

std::string account_type_from(const StoredCredentials& credentials) {
  return normalize_account_type(credentials.account_type);
}

std::int64_t expiry_after_secs(std::int64_t now, std::int64_t seconds) {
  return base::saturating_add(now, seconds);
}

std::int64_t expiry_after_days(std::int64_t now, std::int64_t days) {
  std::int64_t secs;
  // For example, 30 days becomes 2,592,000 seconds. A product that does not fit in 64 bits is
  // clamped toward the sign of `days`, so saturating_add then pins the result at the limit.
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &secs))
    secs = days > 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
  return base::saturating_add(now, secs);
}

}  // namespace cloud
