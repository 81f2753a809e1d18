// Root cause 5: hardware too weak for the system; advice only.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/sysinfo.h"
#include "care/probes.h"
#include "care/treatment.h"

namespace care {

HardwareScore hardware_score() {
  const auto& reader = base::system_info();
  auto cpus = reader.cpus();
  std::uint64_t memory = reader.memory().total_bytes;
  std::uint64_t count = cpus.size();
  std::uint64_t frequency_points =
      cpus.empty() ? 0 : std::min<std::uint64_t>(cpus[0].frequency_mhz / 200, 20);
  // For example, 4 CPUs at 2400 MHz with 8 GiB give 40 + 12 + 48 = 100 points, so score 50, "low"
  // and not detected. The maximum of 80 + 20 + 96 = 196 fits in a byte.
  auto points =
      static_cast<std::uint8_t>(std::min<std::uint64_t>(count, 8) * 10 + frequency_points +
                                std::min<std::uint64_t>(memory >> 30, 16) * 6);
  HardwareScore out;
  out.score = points / 2;
  if (memory < (8ull << 30)) out.advice.push_back("升级内存到 8GB+");
  if (count < 4) out.advice.push_back("考虑升级 CPU 或换电脑");
  // Severity and detection are judged on the raw points, not on the halved score.
  out.severity = points < 60 ? kHigh : points < 100 ? kMedium : kLow;
  out.detected = points < 100;
  if (out.detected) {
    // When detection fired but neither the memory nor the CPU-count advice applied, this single
    // suggestion fills the list, so the evidence always names at least one item.
    if (out.advice.empty()) out.advice.push_back("建议降级到 Win10 LTSC");
    out.evidence = {fmt::format("硬件评分 {}/100", out.score),
                    fmt::format("建议升级项：{}", fmt::join(out.advice, "、"))};
  }
  return out;
}

namespace {

constexpr std::array<std::string_view, 2> kHardwareAdvice = {
    "加内存/换固态是性价比最高的提速方式；换机前可先试轻量版系统",
    "以上均为建议，硬件升级是物理操作，本程序不自动执行"};

}  // namespace

TreatmentActions treat_hardware(const TreatmentWorld& world, bool dry_run) {
  const HardwareScore score = world.hardware();
  if (dry_run)
    return TreatmentActions::line("试装：将评估硬件并给出升级/降级建议（不改动任何设置）");
  TreatmentActions out;
  out.add("硬件评分 {}/100", score.score);
  if (!score.detected) {
    out.add("硬件性能尚可，暂无需升级");
    return out;
  }
  for (const auto& advice : score.advice) out.add("建议：{}", advice);
  out.add_all(kHardwareAdvice);
  return out;
}

}  // namespace care
