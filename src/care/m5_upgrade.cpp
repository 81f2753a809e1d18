// Root cause 5: hardware too weak for the system; advice only.
#include <fmt/format.h>

#include <algorithm>

#include "base/sysinfo.h"
#include "care/probes.h"

namespace care {

HardwareScore hardware_score() {
  const auto& reader = base::system_info();
  auto cpus = reader.cpus();
  std::uint64_t memory = reader.memory().total_bytes;
  std::uint64_t count = cpus.size();
  std::uint64_t frequency_points =
      cpus.empty() ? 0 : std::min<std::uint64_t>(cpus[0].frequency_mhz / 200, 20);
  auto points =
      static_cast<std::uint8_t>(std::min<std::uint64_t>(count, 8) * 10 + frequency_points +
                                std::min<std::uint64_t>(memory >> 30, 16) * 6);
  HardwareScore out;
  out.score = points / 2;
  if (memory < (8ull << 30)) out.advice.push_back("升级内存到 8GB+");
  if (count < 4) out.advice.push_back("考虑升级 CPU 或换电脑");
  out.severity = points < 60 ? kHigh : points < 100 ? kMedium : kLow;
  out.detected = points < 100;
  if (out.detected) {
    if (out.advice.empty()) out.advice.push_back("建议降级到 Win10 LTSC");
    out.evidence = {fmt::format("硬件评分 {}/100", out.score),
                    fmt::format("建议升级项：{}", fmt::join(out.advice, "、"))};
  }
  return out;
}

}  // namespace care
