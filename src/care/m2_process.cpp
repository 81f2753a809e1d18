// Root cause 2: background processes that take the CPU or memory.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/sysinfo.h"
#include "base/text.h"
#include "care/acl.h"
#include "care/probes.h"
#include "care/treatment.h"

namespace care {
namespace {

// Never listed as heavy, whatever their load (whole name, ASCII case ignored).
constexpr std::array<std::string_view, 14> HEAVY_PROCESS_EXCLUDED_NAMES = {
    "explorer.exe", "dwm.exe",    "csrss.exe", "svchost.exe", "winlogon.exe",
    "System",       "chrome.exe", "code.exe",  "cursor.exe",  "WeChat.exe",
    "DingTalk.exe", "Feishu.exe", "QQ.exe",    "Teams.exe"};

// Never stopped by a treatment (prefixes of the lower-cased name).
constexpr std::array<std::string_view, 21> PROTECTED_PROCESS_PREFIXES = {
    "system",   "idle",     "csrss",   "lsass",     "svchost", "services",      "smss",
    "wininit",  "winlogon", "dwm",     "explorer",  "spoolsv", "wudfhost",      "msmpeng",
    "mssecstr", "nis",      "conhost", "taskhostw", "sihost",  "runtimebroker", "searchindexer"};

// The shortest decimal that reads back as the same float, never in exponent form
// (0.00001, not 1e-05).
std::string shortest_decimal(float value) {
  // fmt's "{}" gives the shortest text that reads back as the same float, but it may switch to
  // exponent form such as "1.5e-05"; only that form is rewritten below.
  std::string s = fmt::format("{}", value);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  // std::stoi accepts both "+20" and "-05", so the exponent's sign needs no handling of its own.
  int exponent = std::stoi(s.substr(e + 1));
  std::string sign;
  if (mantissa.starts_with('-')) {
    sign = "-";
    mantissa.erase(0, 1);
  }
  auto dot = mantissa.find('.');
  // point is where the decimal point falls once the exponent is applied. For "1.5e-05": dot 1,
  // exponent -5, point -4, digits "15", so the result is "0." plus four zeros plus "15", giving
  // "0.000015".
  int point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
  if (dot != std::string::npos) mantissa.erase(dot, 1);
  int digits = static_cast<int>(mantissa.size());
  if (point <= 0) return sign + "0." + std::string(-point, '0') + mantissa;
  // For "1.5e+20": point 21 with two digits gives "15" followed by 19 zeros.
  if (point >= digits) return sign + mantissa + std::string(point - digits, '0');
  return sign + mantissa.substr(0, point) + "." + mantissa.substr(point);
}

}  // namespace

HeavyProcessScan probe_heavy_processes() {
  auto snapshot = base::system_info().measure_processes();
  HeavyProcessScan scan;
  for (const auto& p : snapshot.processes) {
    // CPU must be strictly above its threshold, while memory counts at or above its threshold.
    bool heavy = p.cpu_percent > HEAVY_CPU_PERCENT || p.rss_bytes >= HEAVY_MEMORY_BYTES;
    if (!heavy) continue;
    bool excluded =
        std::any_of(HEAVY_PROCESS_EXCLUDED_NAMES.begin(), HEAVY_PROCESS_EXCLUDED_NAMES.end(),
                    [&](std::string_view n) { return base::ascii::iequals(n, p.name); });
    if (excluded) continue;
    // Resident memory is shifted right by 20, giving whole MiB rounded down.
    scan.heavy.push_back({p.name, p.rss_bytes >> 20, p.pid, p.cpu_percent});
  }
  scan.detected = !scan.heavy.empty();
  bool hot = std::any_of(scan.heavy.begin(), scan.heavy.end(),
                         [](const HeavyProcess& h) { return h.cpu_percent > 50.0f; });
  // Severity is set even when nothing was found, and the evidence lines are filled only when
  // something was.
  scan.severity = hot ? kHigh : kMedium;
  if (scan.detected)
    scan.evidence = {fmt::format("检测到 {} 个高占用进程", scan.heavy.size()),
                     fmt::format("当前总 CPU 使用率 {}%", shortest_decimal(snapshot.cpu_usage))};
  return scan;
}

// Returns every heavy process in its original order, leaving out this process itself and any name
// whose lower-cased form starts with a protected prefix; "systemsettings.exe", for one, matches
// "system".
std::vector<HeavyProcess> next_unprotected_process(const std::vector<HeavyProcess>& heavy,
                                                   std::uint32_t own_pid) {
  std::vector<HeavyProcess> out;
  for (const auto& h : heavy) {
    if (h.pid == own_pid) continue;
    auto name = base::lower_case(h.name);
    bool protected_name =
        std::any_of(PROTECTED_PROCESS_PREFIXES.begin(), PROTECTED_PROCESS_PREFIXES.end(),
                    [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (!protected_name) out.push_back(h);
  }
  return out;
}

TreatmentActions treat_processes(const TreatmentWorld& world, bool dry_run) {
  TreatmentActions out;
  const HeavyProcessScan scan = world.heavy_processes();
  const auto candidates = next_unprotected_process(scan.heavy, world.own_pid());
  // A real run stops nothing and adds only the skip line; only a dry run lists the candidates.
  if (!dry_run) {
    out.add("进程清理仅支持 Windows；当前环境跳过真实终止（安全保护）");
    return out;
  }
  out.add("试装：将停用 {} 个高占用的非关键进程", candidates.size());
  // Candidates are a subset of the heavy list, so this count cannot underflow; it includes this
  // process itself when it is heavy.
  out.add("保留 {} 个系统关键/受保护进程不动", scan.heavy.size() - candidates.size());
  for (const auto& p : candidates)
    out.add("  · 将停用：{} (PID {}, CPU {:.1f}%)", p.name, p.pid, p.cpu_percent);
  return out;
}

}  // namespace care
