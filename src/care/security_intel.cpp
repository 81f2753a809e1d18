/*
 * Matches running processes against rogue-software keyword lists kept current from the cloud. A
 * periodic refresh writes the cloud's lists to the cache file only when their version is higher,
 * and each scan merges the built-in lists with whatever the cache holds at that moment. A scan
 * turns each match into a finding and a hit, and hands the hits to a detached upload thread. It
 * then sends a sample of the other non-system executables to a detached reputation thread, which
 * uploads confirmed hits itself.
 */
#include "care/security_intel.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/crypto.h"
#include "base/env.h"
#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/periodic.h"
#include "base/record_file.h"
#include "base/sysinfo.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "net/http.h"

namespace care {
namespace {

namespace lg = base::log;

// Used when the cache has no share: 10 lets first digest bytes 0 to 24 through, which is 25 of 256
// values.
constexpr std::uint8_t kDefaultSampleShare = 10;

// The executable's path as text: empty when unknown or not UTF-8.
std::string exe_text(const base::ProcessInfo& p) {
  // Callers treat empty as having no usable path: the scan then skips hashing, and reputation
  // sampling skips the process.
  if (!p.exe || !base::is_valid_utf8(*p.exe)) return {};
  return *p.exe;
}

std::vector<std::string> text_list(const base::Json& answer, const char* key) {
  return base::member_if<std::vector<std::string>>(answer, key)
      .value_or(std::vector<std::string>{});
}

}  // namespace

// ---- lists and the cache ---------------------------------------------------------------

const std::vector<std::string>& builtin_suspicious_keywords() {
  // Order matters because match_keyword returns the first hit, so a process named wpscloudsvr.exe
  // is reported under "WPSCloud", though is_auto_uninstall still finds "wpscloudsvr" in its own
  // list.
  static const std::vector<std::string> kList = {
      "DriverBooster", "DriverTalent",   "DriverEasy",
      "PCAccelerate",  "SystemMechanic", "AdvancedSystemCare",
      "WPSCloud",      "wpscloudsvr",    "baidu",
      "hao123",        "2345",           "shusheng"};
  return kList;
}

// This is the suspicious list minus WPSCloud and baidu, so a process matching only those two is
// not severe unless the cached list adds a keyword it holds.
const std::vector<std::string>& builtin_auto_uninstall_keywords() {
  static const std::vector<std::string> kList = {
      "DriverBooster",      "DriverTalent", "DriverEasy", "PCAccelerate", "SystemMechanic",
      "AdvancedSystemCare", "wpscloudsvr",  "hao123",     "2345",         "shusheng"};
  return kList;
}

std::vector<std::string> merge_keywords(const std::vector<std::string>& builtin,
                                        const std::vector<std::string>& cached) {
  std::vector<std::string> out;
  // Keyed by lower-cased form only, so a cached "driver" survives beside "DriverEasy" as a
  // separate, broader keyword.
  std::set<std::string> seen;
  for (const auto* list : {&builtin, &cached}) {
    for (const auto& keyword : *list) {
      auto lowered = base::lower_case(keyword);
      if (lowered.empty() || !seen.insert(lowered).second) continue;
      out.push_back(keyword);
    }
  }
  return out;
}

std::optional<std::string> match_keyword(std::string_view name,
                                         const std::vector<std::string>& keywords) {
  // A plain substring test where the first keyword wins: "baidu_hao123" matches "baidu", which the
  // built-in suspicious list holds before "hao123".
  auto lowered = base::lower_case(name);
  for (const auto& keyword : keywords)
    if (lowered.find(base::lower_case(keyword)) != std::string::npos) return keyword;
  return std::nullopt;
}

bool is_auto_uninstall(std::string_view name) {
  auto cache = load_intel_cache();
  auto keywords =
      merge_keywords(builtin_auto_uninstall_keywords(),
                     cache ? cache->auto_uninstall_keywords : std::vector<std::string>{});
  return match_keyword(name, keywords).has_value();
}

std::optional<std::filesystem::path> intel_cache_path() {
  return base::data_file("security_intel.json");
}

std::optional<IntelCache> load_intel_cache() {
  auto path = intel_cache_path();
  if (!path) return std::nullopt;
  auto cache = base::read_record<IntelCache>(*path);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

// ---- the refresh thread ----------------------------------------------------------------

IntelCache read_intel_answer(const base::Json& answer, std::uint64_t now) {
  IntelCache out;
  // A missing version reads as 0, so such an answer never replaces a cache of version 0 or more
  // and is stored only when no cache loads.
  out.version = base::member_if<std::int64_t>(answer, "version").value_or(0);
  out.suspicious_keywords = text_list(answer, "suspicious_keywords");
  out.auto_uninstall_keywords = text_list(answer, "auto_uninstall_keywords");
  out.auto_treat_severe = base::member_if<bool>(answer, "auto_treat_severe").value_or(false);
  // Clamped before narrowing, so 300 becomes 100 instead of wrapping to 44. An absent share stays
  // empty and the scan uses its default.
  if (auto pct = base::member_if<std::uint64_t>(answer, "reputation_sample_pct"))
    out.reputation_sample_pct = static_cast<std::uint8_t>(std::min<std::uint64_t>(*pct, 100));
  out.fetched_at = now;
  return out;
}

void refresh_security_intel_once(const std::string& hardware_id) {
  auto response = cloud::get_authed(hardware_id, kSecurityIntelPath);
  base::Result<base::Json> answer = base::fail("");
  if (!response)
    answer = base::fail(response.error());
  else if (!response->ok())
    answer = base::fail(fmt::format("security-intel 返回 {}", net::status_text(response->status)));
  else
    answer = response->json();
  if (!answer) {
    lg::warn(kSecurityIntelTarget, "[security_intel] 特征拉取失败（用内置兜底名单，下轮重试）: {}",
             answer.error());
    return;
  }
  auto fresh = read_intel_answer(*answer, base::now_unix_secs());
  // Equal versions are skipped too, so an answer with unchanged lists leaves the file and its
  // fetched_at untouched.
  if (auto cached = load_intel_cache(); cached && fresh.version <= cached->version) {
    lg::debug(kSecurityIntelTarget, "[security_intel] 云端版本 {} 不高于本地，跳过更新",
              fresh.version);
    return;
  }
  // A failed write keeps the old file and is not logged; the next cycle tries again.
  if (auto path = intel_cache_path()) (void)base::write_record(*path, fresh);
  lg::info(kSecurityIntelTarget, "[security_intel] 云端特征名单已更新到版本 {}", fresh.version);
}

std::uint64_t intel_refresh_secs() {
  return base::env_seconds(kIntelRefreshVar, kIntelRefreshDefaultSecs);
}

void refresh_security_intel(const std::string& hardware_id, const base::Sleeper& sleep) {
  base::run_periodic(
      "security intel",
      [&] {
        refresh_security_intel_once(hardware_id);
        return true;
      },
      intel_refresh_secs, sleep);
}

void refresh_security_intel_thread(std::string hardware_id) {
  refresh_security_intel(hardware_id, base::sleep_secs);
}

// ---- the process scan ------------------------------------------------------------------

SecurityScan scan_security_processes() {
  // One snapshot serves both passes, so a process is either a finding or a reputation candidate,
  // never both.
  auto processes = base::system_info().processes();
  // Read once here for the suspicious list; each hit's severity reads the file again through
  // is_auto_uninstall.
  auto cache = load_intel_cache();
  auto keywords = merge_keywords(builtin_suspicious_keywords(),
                                 cache ? cache->suspicious_keywords : std::vector<std::string>{});

  SecurityScan scan;
  std::vector<IntelHit> hits;
  for (const auto& p : processes) {
    auto keyword = match_keyword(p.name, keywords);
    if (!keyword) continue;
    std::string path = exe_text(p);
    scan.findings.push_back({p.name, path, std::string(kIntelReason), p.pid, false, 0});
    IntelHit hit;
    hit.keyword = *keyword;
    hit.object_name = p.name;
    // Hashed synchronously, up to kMaxHashedBytes per match, before the upload thread is started.
    if (!path.empty()) hit.sha256 = file_sha256_hex(path);
    hit.severe = is_auto_uninstall(p.name);
    hits.push_back(std::move(hit));
  }
  spawn_upload_intel_hits(std::move(hits));

  std::uint8_t share = kDefaultSampleShare;
  // Clamped again because the stored file can hold any eight-bit value.
  if (cache && cache->reputation_sample_pct)
    share = std::min<std::uint8_t>(*cache->reputation_sample_pct, 100);
  std::vector<ReputationCandidate> sampled;
  for (const auto& p : processes) {
    if (match_keyword(p.name, keywords)) continue;
    std::string path = exe_text(p);
    // Only this lower-cased, backslash form is compared: C:/Windows/System32/svchost.exe becomes
    // c:\windows\system32\svchost.exe and is skipped. The original path is what gets hashed.
    std::string windows_form = base::lower_case(path);
    std::replace(windows_form.begin(), windows_form.end(), '/', '\\');
    if (windows_form.empty() || windows_form.starts_with("c:\\windows\\")) continue;
    if (sampled_for_reputation(p.name, share)) sampled.push_back({p.name, path});
  }
  // Informative only: without a thread to be had the check is dropped.
  if (!sampled.empty())
    (void)base::start_detached("reputation check",
                               [s = std::move(sampled)] { check_reputation(s); });

  scan.detected = !scan.findings.empty();
  scan.severity = scan.detected ? kHigh : kLow;
  if (scan.detected) scan.evidence = {fmt::format("检测到 {} 个可疑软件", scan.findings.size())};
  return scan;
}

bool sampled_for_reputation(std::string_view name, std::uint8_t share) {
  if (share == 0) return false;
  if (share >= 100) return true;
  auto digest = base::crypto::sha256(base::lower_case(name));
  // Cutoff examples: share 10 gives 2560/100 = 25, so first bytes 0 to 24 pass, about 9.8%; share
  // 50 gives 128, exactly half.
  return digest[0] < static_cast<unsigned>(share) * 256 / 100;
}

void spawn_upload_intel_hits(std::vector<IntelHit> hits) {
  if (hits.empty()) return;
  (void)base::start_detached("intel hit upload", [h = std::move(hits)] { upload_intel_hits(h); });
}

void upload_intel_hits(const std::vector<IntelHit>& hits) {
  auto hardware_id = cloud::current_hardware_id();
  // Each hit in its declared member order; the body's own two members by name.
  base::OJson list = base::OJson::array();
  for (const auto& h : hits) list.push_back(base::to_json(h));
  base::OJson body = {{"hits", std::move(list)},
                      {"os", base::system_info().long_os_version().value_or("linux")}};
  auto response = cloud::post_json_authed(hardware_id, kIntelHitsPath, body);
  if (!response)
    lg::warn(kSecurityIntelTarget, "[security_intel] 样本上报失败: {}（不阻断）", response.error());
  else if (!response->ok())
    lg::warn(kSecurityIntelTarget, "[security_intel] 样本上报返回 {}（不阻断）",
             net::status_text(response->status));
  else
    lg::info(kSecurityIntelTarget, "[security_intel] 已上报 {} 条命中样本", hits.size());
}

void check_reputation(const std::vector<ReputationCandidate>& candidates) {
  auto hardware_id = cloud::current_hardware_id();
  for (const auto& c : candidates) {
    // A file that cannot be hashed (not regular, too large, unreadable) is skipped without sending
    // a request.
    auto digest = file_sha256_hex(c.path);
    if (!digest) continue;
    auto response = cloud::get_authed(hardware_id, kReputationPath, {{"sha256", *digest}});
    // Each failure is logged and the loop moves on, so one bad answer does not stop the remaining
    // candidates.
    if (!response) {
      lg::warn(kSecurityIntelTarget, "[security_intel] 信誉查询失败（不阻断）: {}",
               response.error());
      continue;
    }
    if (!response->ok()) {
      lg::warn(kSecurityIntelTarget, "[security_intel] 信誉查询返回 {}（不阻断）",
               net::status_text(response->status));
      continue;
    }
    auto answer = response->json();
    // Anything but a parseable body whose verdict is exactly "hit" counts as clean, and severe
    // defaults to false when absent.
    if (!answer || base::member_if<std::string>(*answer, "verdict") != "hit") continue;
    bool severe = base::member_if<bool>(*answer, "severe").value_or(false);
    lg::warn(kSecurityIntelTarget, "[security_intel] 信誉命中：{}（sha256 {}，severe={}）", c.name,
             digest->substr(0, 12), severe);
    IntelHit hit;
    hit.keyword = "sha256-reputation";
    hit.object_name = c.name;
    hit.sha256 = *digest;
    hit.severe = severe;
    // Each confirmed hit is uploaded at once as its own blocking request on this thread, before
    // the next lookup.
    upload_intel_hits({hit});
  }
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  // Asked before opening: opening a device can have effects of its own, and opening a FIFO
  // for reading waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // O_NOCTTY keeps a terminal from becoming the controlling terminal, and O_CLOEXEC keeps the
  // descriptor out of any spawned child.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // Asked again on what was opened: the name may have been swapped meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxHashedBytes)
    return std::nullopt;
  base::crypto::Sha256 hash;
  // The same cap is passed to the read itself, because the file can grow after fstat. A failed
  // read yields nothing rather than a partial digest.
  if (!base::read_pieces(
          fd.get(), [&hash](std::string_view p) { hash.update(p); }, kMaxHashedBytes))
    return std::nullopt;
  return base::crypto::to_hex(hash.finish());
}

}  // namespace care
