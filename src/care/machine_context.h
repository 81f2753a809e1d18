// The state of this computer told in a few words for the support assistant: the last check-up
// when there is one, else the last maintenance, else a reading of the machine taken on the
// spot. Any thread; reads the state files without a lock, and the reading on the spot blocks
// for the CPU sample (two readings 200 ms apart).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/sysinfo.h"
#include "care/checkup.h"
#include "care/guardian_state.h"

namespace care {

inline constexpr std::size_t kMachineContextChars = 700;
inline constexpr std::size_t kModuleSummaryChars = 40;

// The support assistant's word for a root cause ("m3_disk" -> "C 盘爆红"); an unknown module id
// is shown as it is.
std::string_view support_cause_label(std::string_view module);
// "critical" -> "严重", "high" -> "高", "medium" -> "中", anything else -> "低".
std::string_view severity_word(std::string_view severity);

// "本机体检（{time}）：{n} 项正常" and the abnormal modules, or "，未发现异常"; nothing for a
// cache without modules.
std::optional<std::string> checkup_context(const CheckupCache& cache);
// "本机最近维护（{time}）：{lines joined by ；}"; nothing before the first maintenance or
// without its lines.
std::optional<std::string> maintenance_context(const GuardianState& state);
// "本机系统：{os}；CPU 占用 {}%；内存 {used}/{total}GB（{}%）{mount point，磁盘已用 {}%}",
// measured with `reader` (whose CPU reading takes two samples 200 ms apart).
std::string live_context(const base::SystemInfo& reader);

// The first of the three that is there, cut to kMachineContextChars characters. On this system
// there is always one.
std::optional<std::string> local_machine_context();

}  // namespace care
