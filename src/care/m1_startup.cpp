// Root cause 1: startup items. Only Windows has them; the scan is a stub, the candidate filters
// and the treatment are real.
#include <algorithm>
#include <array>

#include "base/text.h"
#include "care/acl.h"
#include "care/probes.h"
#include "care/treatment.h"

namespace care {
namespace {

// Names and paths containing these (lower-cased) belong to the system or to security and
// hardware vendors: never disable candidates. The fourth and fifth are our own.
constexpr std::array<std::string_view, 34> TRUSTED_VENDOR_WORDS = {
    "microsoft", "windows",   "defender",   "kestrune",         "vintaro",
    "security",  "antivirus", "malware",    "360safe",          "360sd",
    "qqpctray",  "huorong",   "kaspersky",  "norton",           "mcafee",
    "avast",     "avg",       "eset",       "bitdefender",      "rising",
    "sophos",    "f-secure",  "trendmicro", "sentinelone",      "crowdstrike",
    "intel",     "nvidia",    "amd",        "realtek",          "synaptics",
    "onedrive",  "conexant",  "dolby",      "intelrapidstorage"};

// Findings of this kind are treated as services: they are listed for a manual check and never
// disabled.
constexpr std::uint8_t kServiceKind = 4;

}  // namespace

// The stub has no findings and one note; callers use that note to leave out the boot-time
// estimate.
ModuleScan scan_startup_items() {
  ModuleScan scan;
  scan.severity = kLow;
  scan.notes = {"启动项扫描仅支持 Windows，当前环境安全跳过"};
  return scan;
}

// Drops entries marked keep, entries whose name or path contains a trusted word, and entries in
// system folders. Example: path "C:\Program Files\NVIDIA\x.exe" is dropped because it contains
// "nvidia".
std::vector<ScanFinding> filter_process_findings(const std::vector<ScanFinding>& findings) {
  std::vector<ScanFinding> out;
  for (const auto& f : findings) {
    if (f.keep) continue;
    auto name = base::lower_case(f.name);
    auto path = base::lower_case(f.path);
    bool trusted = std::any_of(
        TRUSTED_VENDOR_WORDS.begin(), TRUSTED_VENDOR_WORDS.end(), [&](std::string_view w) {
          // Name and path are lower-cased, and the words are already lower case, so the match
          // ignores case.
          return name.find(w) != std::string::npos || path.find(w) != std::string::npos;
        });
    if (trusted) continue;
    if (path.find("system32") != std::string::npos || path.find("syswow64") != std::string::npos ||
        path.find("\\windows\\") != std::string::npos)
      continue;
    out.push_back(f);
  }
  return out;
}

// Gives every candidate of service kind, in order, not just the first one.
std::vector<ScanFinding> next_service_finding(const std::vector<ScanFinding>& candidates) {
  std::vector<ScanFinding> out;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out),
               [](const ScanFinding& f) { return f.kind == kServiceKind; });
  return out;
}

// Gives every candidate not of service kind, in order.
std::vector<ScanFinding> next_non_service_finding(const std::vector<ScanFinding>& candidates) {
  std::vector<ScanFinding> out;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out),
               [](const ScanFinding& f) { return f.kind != kServiceKind; });
  return out;
}

TreatmentActions treat_startup(const TreatmentWorld& world, bool dry_run) {
  TreatmentActions out;
  const ModuleScan scan = world.startup_items();
  const auto candidates = filter_process_findings(scan.findings);
  // Counts every entry the filter left out: marked keep, trusted or in a system folder.
  const std::size_t kept = scan.findings.size() - candidates.size();
  const auto items = next_non_service_finding(candidates);
  const auto services = next_service_finding(candidates);
  // The boot-time estimate needs a scan that saw the entries; the stub's note says it did not.
  const std::uint64_t n = scan.findings.size();
  // Example: 5 entries give max(18, 15) = 18 s, and 2 entries give the floor of 15. No entries
  // give 15 without a note and 0 with the stub's note.
  const std::uint64_t estimate =
      (n > 0 || scan.notes.empty()) ? std::max<std::uint64_t>(2 * n + 8, 15) : 0;

  // A dry run lists what would be disabled and which services to check, and changes nothing.
  if (dry_run) {
    out.add("试装：将禁用 {} 个偷偷塞入的第三方自启项（先备份原值，可恢复）", items.size());
    out.add("保留 {} 个自启项（您常要的 / 系统与安全软件）", kept);
    for (const auto& item : items)
      out.add("  · 将禁用：{}（{}）", item.name, startup_kind_label(item.kind));
    for (const auto& service : services)
      out.add("  · 建议手动检查第三方服务：{}（{}）——服务不自动禁用", service.name, service.path);
    if (candidates.empty()) out.add("当前没有可安全禁用的第三方自启项");
    return out;
  }

  std::uint64_t disabled = 0;
  for (const auto& item : items) {
    // The policy is read afresh for every entry; a refusal is recorded there.
    if (!acl_allows_process(item.name, kStartupModule)) {
      out.add("跳过 {}：命中 ACL 进程黑名单（已留痕）", item.name);
      continue;
    }
    // A failed disable skips only that entry; the others are still tried.
    if (auto done = world.disable_startup_item(item); !done) {
      out.add("跳过 {}：禁用失败（{}），未做改动", item.name, done.error());
      continue;
    }
    ++disabled;
    out.add("已禁用自启项：{}（{}；原值已备份，可恢复）", item.name, startup_kind_label(item.kind));
  }
  for (const auto& service : services)
    out.add("建议手动检查第三方服务：{}（{}）——服务项影响面大，请确认后自行在服务管理器中禁用",
            service.name, service.path);
  // Two seconds per disabled entry, at least 3. Example: 1 disabled gives 3, 4 give 8, none gives
  // 0.
  const std::uint64_t saved = disabled > 0 ? std::max<std::uint64_t>(2 * disabled, 3) : 0;
  if (disabled > 0)
    out.add("开机耗时预计减少 {} 秒", saved);
  else if (services.empty())
    out.add("没有可安全禁用的自启项（已全部保留或需管理员权限）");
  // Before and after metrics are attached only when an estimate exists.
  if (estimate > 0) {
    out.before = base::Json{{"boot_seconds", estimate}};
    // The after value stops at 0. Example: estimate 15 with 20 saved gives 0, not a wrapped value.
    out.after = base::Json{{"boot_seconds", saved > estimate ? 0 : estimate - saved},
                           {"boot_saved_seconds", saved},
                           {"startup_items_cleaned", disabled}};
  }
  return out;
}

}  // namespace care
