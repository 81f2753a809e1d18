// Security intel (root cause 4): the cloud's lists of rogue-software keywords kept in
// "security_intel.json" by a refresh thread, the process scan that matches running processes
// against them and uploads the hits, the reputation check of a sample of the other executables,
// and the auto-uninstall decision. Any thread; uploads and reputation checks run on threads of
// their own and never hold up the caller.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/periodic.h"
#include "care/causes.h"

namespace care {

inline constexpr std::string_view kSecurityIntelTarget = "kestrune_client::security_intel";
inline constexpr std::string_view kSecurityIntelPath = "/api/home/security-intel";
inline constexpr std::string_view kIntelHitsPath = "/api/home/security-intel/hits";
inline constexpr std::string_view kReputationPath = "/api/home/security-intel/reputation";
inline constexpr const char* kIntelRefreshVar = "TARVO_INTEL_REFRESH_SEC";
inline constexpr std::uint64_t kIntelRefreshDefaultSecs = 86400;
// A bigger executable is not hashed (a hit without its digest): a scan never reads gigabytes.
inline constexpr std::uint64_t kMaxHashedBytes = 256ull << 20;
// The reason of every process-scan finding.
inline constexpr std::string_view kIntelReason = "已知流氓软件特征";

// The whole content of "security_intel.json".
struct IntelCache {
  std::int64_t version = 0;
  std::vector<std::string> suspicious_keywords;
  std::vector<std::string> auto_uninstall_keywords;
  bool auto_treat_severe = false;  // kept as received; nothing reads it
  std::optional<std::uint8_t> reputation_sample_pct;
  std::uint64_t fetched_at = 0;
  static constexpr auto fields() {
    return std::tuple{
        base::field_default("version", &IntelCache::version),
        base::field_default("suspicious_keywords", &IntelCache::suspicious_keywords),
        base::field_default("auto_uninstall_keywords", &IntelCache::auto_uninstall_keywords),
        base::field_default("auto_treat_severe", &IntelCache::auto_treat_severe),
        base::field("reputation_sample_pct", &IntelCache::reputation_sample_pct),
        base::field_default("fetched_at", &IntelCache::fetched_at)};
  }
  bool operator==(const IntelCache&) const = default;
};

// One sample reported to the cloud.
struct IntelHit {
  std::string keyword;  // as spelled in the merged list; "sha256-reputation" for a reputation hit
  std::string object_type = "process";
  std::string object_name;
  std::optional<std::string> sha256;  // left out of the object when absent
  bool severe = false;
  static constexpr auto fields() {
    return std::tuple{base::field("keyword", &IntelHit::keyword),
                      base::field("object_type", &IntelHit::object_type),
                      base::field("object_name", &IntelHit::object_name),
                      base::field_skip_none("sha256", &IntelHit::sha256),
                      base::field("severe", &IntelHit::severe)};
  }
  bool operator==(const IntelHit&) const = default;
};

struct SecurityScan {
  std::string severity;               // "high" with a finding, else "low"
  std::vector<std::string> evidence;  // "检测到 {} 个可疑软件" with a finding
  std::vector<ScanFinding> findings;  // one per matching process, in process-table order
  bool detected = false;
};

// A process whose executable the cloud is asked about.
struct ReputationCandidate {
  std::string name;
  std::string path;
  bool operator==(const ReputationCandidate&) const = default;
};

// ---- lists and the cache ---------------------------------------------------------------

const std::vector<std::string>& builtin_suspicious_keywords();
const std::vector<std::string>& builtin_auto_uninstall_keywords();

// The built-in list, then the cached one, each keyword once (compared lower-cased; the first
// spelling stays); empty keywords dropped.
std::vector<std::string> merge_keywords(const std::vector<std::string>& builtin,
                                        const std::vector<std::string>& cached);
// The first keyword, as spelled in the list, whose lower-cased form the lower-cased name holds.
std::optional<std::string> match_keyword(std::string_view name,
                                         const std::vector<std::string>& keywords);
// Whether the name holds a keyword of the built-in auto-uninstall list or the cached one.
// Reads the cache on every call.
bool is_auto_uninstall(std::string_view name);

std::optional<std::filesystem::path> intel_cache_path();
// Nothing when there is no location, no readable file, or its content does not fit.
std::optional<IntelCache> load_intel_cache();

// ---- the refresh thread ----------------------------------------------------------------

// The cloud's answer read leniently: what does not fit takes its default (see the cycle).
IntelCache read_intel_answer(const base::Json& answer, std::uint64_t now);
// One refresh: fetch the lists and store them when their version is newer than the cached one;
// failures are logged and leave the file as it was.
void refresh_security_intel_once(const std::string& hardware_id);
// TARVO_INTEL_REFRESH_SEC, read now.
std::uint64_t intel_refresh_secs();
// A refresh at once, then one after every pause of intel_refresh_secs() (read anew before each
// pause); returns only when `sleep` says so.
void refresh_security_intel(const std::string& hardware_id, const base::Sleeper& sleep);
// The thread's entry: refresh_security_intel with the real sleep; never returns.
void refresh_security_intel_thread(std::string hardware_id);

// ---- the process scan ------------------------------------------------------------------

// Matches the running processes against the merged suspicious keywords; starts the upload of
// the hits and the reputation check of a sample of the other executables in the background.
// Never fails.
SecurityScan scan_security_processes();

// Whether a name is sampled at `share` percent: by the first byte of the SHA-256 of the
// lower-cased name, so the same programs are sampled every time.
bool sampled_for_reputation(std::string_view name, std::uint8_t share);

// Starts upload_intel_hits on a thread of its own; nothing for an empty list.
void spawn_upload_intel_hits(std::vector<IntelHit> hits);
// One blocking upload; its outcome is only logged.
void upload_intel_hits(const std::vector<IntelHit>& hits);
// Asks the cloud about each candidate's executable and uploads those it calls a hit; blocking,
// run by the scan on a thread of its own.
void check_reputation(const std::vector<ReputationCandidate>& candidates);

// SHA-256 of a regular file of at most kMaxHashedBytes, as 64 lower-case hex characters;
// nothing for anything else (a FIFO or a device is never opened for reading, so never waits)
// or when it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace care
