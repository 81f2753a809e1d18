/*
 * Builds the short description of this computer that the support assistant is given, from one of
 * three sources in a fixed order. local_machine_context tries the saved check-up first, then the
 * last maintenance summary, then a reading of the machine taken on the spot. The first two return
 * nothing when they have nothing to say, which is what moves the choice on to the next source.
 * Each text is cut to kMachineContextChars, and the helpers turn module ids and severities into
 * the assistant's words.
 */
#include "care/machine_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/time.h"
#include "base/utf8.h"

namespace care {
namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;

// This keeps available bytes larger than total bytes from wrapping round to a huge used figure;
// that case gives 0 instead.
std::uint64_t saturating_minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Percent of all CPUs as a whole number: the fraction dropped, a negative or undefined reading
// 0, one beyond the unsigned 32-bit range that range's end.
std::uint32_t whole_percent(float usage) {
  // Every comparison with NaN is false, so this negated test catches NaN as well as zero and
  // negative readings.
  if (!(usage > 0)) return 0;  // also NaN
  // Converting a float outside the target range to an integer is undefined, so it is clamped
  // first. For example, 37.9 gives 37.
  if (usage >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(usage);
}

// An empty list gives an empty string, and the separator goes only between parts.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string_view support_cause_label(std::string_view module) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"m1_startup", "开机自启"},       {"m2_process", "后台进程"},
      {"m3_disk", "C 盘爆红"},          {"m4_malware", "流氓软件"},
      {"m5_upgrade", "硬件带不动系统"}, {"m6_thermal", "散热老化"},
      {"m7_driver", "驱动/系统小故障"}, {"m8_network", "网络问题"},
      {"m9_peripheral", "外设问题"},    {"m10_browser", "浏览器劫持"},
  };
  // Ids match exactly and case-sensitively, checked in table order.
  for (const auto& [id, label] : kLabels)
    if (id == module) return label;
  return module;
}

std::string_view severity_word(std::string_view severity) {
  if (severity == "critical") return "严重";
  if (severity == "high") return "高";
  if (severity == "medium") return "中";
  return "低";
}

std::optional<std::string> checkup_context(const CheckupCache& cache) {
  // Returning nothing here lets local_machine_context fall through to the maintenance text.
  if (cache.modules.empty()) return std::nullopt;
  std::vector<std::string> abnormal;
  for (const auto& m : cache.modules)
    if (m.detected)
      abnormal.push_back(fmt::format("{}（{}）：{}", support_cause_label(m.module),
                                     severity_word(m.severity),
                                     base::truncate_chars(m.summary, kModuleSummaryChars)));
  // The normal count is all modules minus detected ones. For example, 10 modules with 3 detected
  // gives "7 项正常，3 项异常：…".
  auto text = fmt::format("本机体检（{}）：{} 项正常", base::format_local_time(cache.at),
                          cache.modules.size() - abnormal.size());
  if (abnormal.empty())
    text += "，未发现异常";
  else
    text += fmt::format("，{} 项异常：{}", abnormal.size(), join(abnormal, "；"));
  return base::truncate_chars(text, kMachineContextChars);
}

std::optional<std::string> maintenance_context(const GuardianState& state) {
  // A zero time stamp means there has been no maintenance yet.
  if (state.last_maintenance_at == 0 || state.last_summary.empty()) return std::nullopt;
  return base::truncate_chars(
      fmt::format("本机最近维护（{}）：{}", base::format_local_time(state.last_maintenance_at),
                  join(state.last_summary, "；")),
      kMachineContextChars);
}

std::string live_context(const base::SystemInfo& reader) {
  // Texts of the machine may hold any bytes; what goes into the message is UTF-8.
  auto os = base::lossy_utf8(reader.long_os_version().value_or("linux"));
  auto memory = reader.memory();
  auto disks = reader.disks();
  auto cpu = whole_percent(reader.cpu_usage());

  // Used memory is subtracted before the fraction is dropped; the share is taken of the whole
  // GiB figures.
  std::uint64_t used_gb = saturating_minus(memory.total_bytes, memory.available_bytes) / kGiB;
  std::uint64_t total_gb = memory.total_bytes / kGiB;
  // Below 1 GiB of total memory, total_gb is 0, and the share is reported as 0 rather than
  // dividing by zero.
  std::uint64_t memory_percent = total_gb == 0 ? 0 : used_gb * 100 / total_gb;

  std::string disk_part;
  if (!disks.empty()) {
    // The first disk whose mount point contains "C:" anywhere or is exactly "/" is chosen;
    // otherwise the first disk listed is used.
    auto chosen = std::find_if(disks.begin(), disks.end(), [](const base::DiskInfo& d) {
      return d.mount_point.find("C:") != std::string::npos || d.mount_point == "/";
    });
    const auto& disk = chosen != disks.end() ? *chosen : disks.front();
    std::uint64_t disk_total_gb = disk.total_bytes / kGiB;
    std::uint64_t free_gb = disk.available_bytes / kGiB;
    // For example, 237 GiB total with 40 GiB free gives 197*100/237 = 83%.
    std::uint64_t disk_percent =
        disk_total_gb == 0 ? 0 : saturating_minus(disk_total_gb, free_gb) * 100 / disk_total_gb;
    disk_part = fmt::format("{}，磁盘已用 {}%", base::lossy_utf8(disk.mount_point), disk_percent);
  }
  return base::truncate_chars(fmt::format("本机系统：{}；CPU 占用 {}%；内存 {}/{}GB（{}%）{}", os,
                                          cpu, used_gb, total_gb, memory_percent, disk_part),
                              kMachineContextChars);
}

std::optional<std::string> local_machine_context() {
  // A cache without modules is passed over just like a missing cache.
  if (auto cache = load_checkup_cache())
    if (auto text = checkup_context(*cache)) return text;
  if (auto text = maintenance_context(load_guardian_state())) return text;
  // This last source always yields text, and it blocks for the CPU sample.
  return live_context(base::system_info());
}

}  // namespace care
