// Root cause 7: drivers and small system faults. The probe is the empty stub on this system
// (probes.h); the treatment only advises.
#include <array>

#include "care/probes.h"
#include "care/treatment.h"

namespace care {
namespace {

constexpr std::array<std::string_view, 4> kDriverAdvice = {
    "建议 1：右键开始菜单 → 设备管理器，对最近出问题的设备选“属性 → 回退驱动程序”",
    "建议 2：搜索“创建还原点”→ 系统还原，把系统退回出问题之前的状态（不影响个人文件）",
    "建议 3：运行 Windows Update 安装经过微软签名的稳定驱动",
    "以上均需您手动确认执行，本程序不自动回滚/卸载任何驱动"};

}  // namespace

TreatmentActions treat_drivers(const TreatmentWorld& world, bool dry_run) {
  const DriverProbe probe = world.drivers();
  if (dry_run)
    return TreatmentActions::line("试装：将复核系统/驱动异常（回滚驱动风险高，只给安全操作指引）");
  TreatmentActions out;
  for (const auto& anomaly : probe.anomalies) out.add("发现异常：{}", anomaly);
  if (probe.anomalies.empty()) {
    if (probe.detected || !probe.evidence.empty())
      out.lines.insert(out.lines.end(), probe.evidence.begin(), probe.evidence.end());
    else
      out.add("未检测到明显的驱动/系统异常事件");
  }
  out.add_all(kDriverAdvice);
  return out;
}

}  // namespace care
