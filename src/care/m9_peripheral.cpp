// Root cause 9: peripherals. The probe is the empty stub on this system (probes.h); the filter
// and the treatment are real.
#include <algorithm>
#include <array>

#include "care/probes.h"
#include "care/treatment.h"

namespace care {

std::vector<PeripheralEntry> next_abnormal_peripheral(const std::vector<PeripheralEntry>& devices) {
  std::vector<PeripheralEntry> out;
  // The comparison is exact, so "OK" or " ok" counts as abnormal; the devices keep their order.
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [](const PeripheralEntry& d) { return d.status != "ok"; });
  return out;
}

namespace {

constexpr std::array<std::string_view, 4> kPeripheralAdvice = {
    "建议 1：拔掉设备换一个 USB 口重插；U 盘/键鼠可先换口试试",
    "建议 2：设备管理器中找到带黄色感叹号的设备 → 右键“更新驱动程序”",
    "建议 3：打印任务堆积时，重启电脑通常即可清空打印队列",
    "以上均需您手动操作，本程序不自动重装/卸载外设驱动"};

}  // namespace

TreatmentActions treat_peripherals(const TreatmentWorld& world, bool dry_run) {
  TreatmentActions out;
  const PeripheralProbe probe = world.peripherals();
  // Filtering before the dry-run check lets a dry run report how many devices it would review;
  // with the stub probe that is 0.
  const auto abnormal = next_abnormal_peripheral(probe.devices);
  if (dry_run) {
    out.add("试装：将复核 {} 个异常外设（驱动操作风险高，只给安全修复指引）", abnormal.size());
    return out;
  }
  if (abnormal.empty()) {
    out.add("外设状态均正常，无需处理");
    return out;
  }
  // An empty reason leaves out the "，原因：" suffix altogether.
  for (const auto& d : abnormal)
    out.add("异常外设：{}（{}）{}", d.name, d.kind,
            d.reason.empty() ? std::string() : fmt::format("，原因：{}", d.reason));
  // The advice lines follow only when at least one device is abnormal.
  out.add_all(kPeripheralAdvice);
  return out;
}

}  // namespace care
