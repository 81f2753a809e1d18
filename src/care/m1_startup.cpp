// Root cause 1: startup items. Only Windows has them; the scan is a stub, the candidate filters
// are real for the treatment engine.
#include <algorithm>
#include <array>

#include "care/acl.h"
#include "care/probes.h"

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

constexpr std::uint8_t kServiceKind = 4;

}  // namespace

ModuleScan scan_startup_items() {
  ModuleScan scan;
  scan.severity = kLow;
  scan.notes = {"启动项扫描仅支持 Windows，当前环境安全跳过"};
  return scan;
}

std::vector<ScanFinding> filter_process_findings(const std::vector<ScanFinding>& findings) {
  std::vector<ScanFinding> out;
  for (const auto& f : findings) {
    if (f.keep) continue;
    auto name = lower_text(f.name);
    auto path = lower_text(f.path);
    bool trusted = std::any_of(
        TRUSTED_VENDOR_WORDS.begin(), TRUSTED_VENDOR_WORDS.end(), [&](std::string_view w) {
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

std::vector<ScanFinding> next_service_finding(const std::vector<ScanFinding>& candidates) {
  std::vector<ScanFinding> out;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out),
               [](const ScanFinding& f) { return f.kind == kServiceKind; });
  return out;
}

std::vector<ScanFinding> next_non_service_finding(const std::vector<ScanFinding>& candidates) {
  std::vector<ScanFinding> out;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(out),
               [](const ScanFinding& f) { return f.kind != kServiceKind; });
  return out;
}

}  // namespace care
