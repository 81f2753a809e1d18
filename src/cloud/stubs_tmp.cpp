/*
 * Defines the declared credential, hardware, token, request and bootstrap functions with fixed
 * results. Lookups give empty values, "Unknown" or "home". Every request, save, parse and token
 * lookup fails with one fixed error text. The clock reads 0, and the test and bootstrap hooks do
 * nothing. Traced through the code shown: request() stops in first_token for Device and Account
 * calls, pairing approvals end in the save error, and every update check ends in CheckLater.
 */
#include "cloud/account_token.h"
#include "cloud/bootstrap.h"
#include "cloud/credentials.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "cloud/sysinfo.h"

namespace cloud {
// The mutex that pair_poll_status holds around the expiry and the save. By request.h, the token
// lookups and renewals take it too.
std::mutex CREDENTIALS_LOCK;
std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path, DiskSpaceFn) { return {}; }
const SystemInfo& system_info() { return *make_system_info(); }
void set_system_info_for_tests(std::shared_ptr<const SystemInfo>) {}
bool is_skipped_fs_type(std::string_view) { return false; }
std::string hardware_id_from(std::string_view, std::string_view) { return {}; }
std::optional<std::string> app_specific_machine_id(std::string_view) { return {}; }
HardwareFingerprint compute_hardware_fingerprint() { return {}; }
HardwareFingerprint compute_hardware_fingerprint(const SystemInfo&, std::int64_t) { return {}; }
std::optional<std::filesystem::path> hardware_cache_path() { return {}; }
std::optional<HardwareFingerprint> load_cached_fingerprint() { return {}; }
base::Result<std::filesystem::path> save_cached_fingerprint(const HardwareFingerprint&) { return base::fail("stub"); }
HardwareFingerprint current_fingerprint(std::optional<HardwareFingerprint>) { return {}; }
HardwareFingerprint current_fingerprint() { return {}; }
std::string current_hardware_id() { return {}; }
// These "Unknown" texts are what pair_create_session sends as device_name and os_info.
std::string device_name() { return "Unknown"; }
std::string os_info() { return "Unknown"; }
HardwareReport linux_hardware_report() { return {}; }
std::optional<std::filesystem::path> credentials_path() { return {}; }
std::optional<StoredCredentials> load_credentials(std::string_view) { return {}; }
base::Result<StoredCredentials> parse_credentials(std::string_view) { return base::fail("stub"); }
// With this failing, pair_poll_status reports an approval as the save-failure error, never as
// "approved".
base::Status save_credentials(const StoredCredentials&) { return base::fail("stub"); }
void clear_local_credentials() {}
bool clear_local_credentials_if_token(std::string_view) { return false; }
// The account type is "home" whatever is passed, the same text stored_account_type documents for
// having no credentials.
std::string normalize_account_type(const std::optional<std::string>&) { return "home"; }
std::string account_type_from(const StoredCredentials&) { return "home"; }
// The clock reads 0, and both expiry helpers return their first argument unchanged; for example,
// expiry_after_days(30, t) gives 30.
std::int64_t now_timestamp() { return 0; }
void set_clock_for_tests(std::function<std::int64_t()>) {}
std::int64_t expiry_after_secs(std::int64_t n, std::int64_t) { return n; }
std::int64_t expiry_after_days(std::int64_t n, std::int64_t) { return n; }
// Token lookups and renewals fail or give none. A Device or Account request therefore fails before
// sending, and device_after_401 would hand back the first 401 answer.
base::Result<std::string> current_device_token(std::string_view) { return base::fail("stub"); }
base::Result<RefreshResponse> refresh_device_token(std::string_view) { return base::fail("stub"); }
std::optional<std::string> force_refresh_after_401(std::string_view) { return {}; }
void handle_dead_token(std::string_view, long, std::string_view) {}
base::Result<net::Response> post_json_authed(std::string_view, std::string_view, const base::Json&) { return base::fail("stub"); }
base::Result<net::Response> post_json_authed(std::string_view, std::string_view, const base::OJson&) { return base::fail("stub"); }
// With get_authed failing, check_self_update_once logs the failed request and returns CheckLater
// on every run.
base::Result<net::Response> get_authed(std::string_view, std::string_view, const net::Pairs&) { return base::fail("stub"); }
base::Result<net::Response> put_json_authed(std::string_view, std::string_view, const base::Json&) { return base::fail("stub"); }
base::Result<net::Response> put_json_authed(std::string_view, std::string_view, const base::OJson&) { return base::fail("stub"); }
base::Status upload_linkage_chunk(std::string_view, std::string_view, std::uint64_t, std::string_view) { return base::fail("stub"); }
base::Result<std::string> current_account_token(std::string_view) { return base::fail("stub"); }
base::Result<std::string> refresh_account_token(std::string_view) { return base::fail("stub"); }
LoginState current_login_state(std::string_view) { return {}; }
void bootstrap_device_auth(std::string_view) {}
void bootstrap_device_auth_thread(std::string) {}
void start_device_auth_bootstrap(std::string) {}
}  // namespace cloud
