// Root cause 6: cooling. No temperature sensor is read on this system.
#include <array>

#include "care/probes.h"
#include "care/treatment.h"

namespace care {

ThermalProbe probe_cpu_temperature() {
  ThermalProbe out;
  out.severity = kLow;
  // temperature_c and detected stay unset, so treat_cooling always takes its no-sensor branch on
  // this system.
  out.evidence = {
      "无法读取 CPU 温度（传感器权限不足或本机无温度传感器），可用鲁大师等工具人工确认散热状态"};
  return out;
}

namespace {

constexpr std::array<std::string_view, 2> kNoSensorAdvice = {
    "无法读取 CPU 温度（传感器权限不足），本项不做自动判断",
    "建议：用鲁大师 / HWiNFO 等工具看实时温度，待机长期 >70°C 或满载 >90°C 需清灰/换硅脂"};

constexpr std::array<std::string_view, 4> kCoolingAdvice = {
    "温度偏高，建议：关机后清理出风口灰尘（台式机/笔记本清灰）",
    "建议：使用 2 年以上可考虑更换 CPU 导热硅脂（找专业维修操作）",
    "建议：别把笔记本放在床上/沙发等软面上用，垫高底部帮助进风",
    "临时缓解：关闭暂时不用的高占用程序；以上均为建议，不自动执行"};

}  // namespace

TreatmentActions treat_cooling(const TreatmentWorld& world, bool dry_run) {
  const ThermalProbe probe = world.thermal();
  if (dry_run) return TreatmentActions::line("试装：将读取温度并给出散热建议（不改动任何设置）");
  TreatmentActions out;
  // Without a reading nothing is judged: only the two no-sensor lines are given, whatever detected
  // holds.
  if (!probe.temperature_c) {
    out.add_all(kNoSensorAdvice);
    return out;
  }
  out.add("当前 CPU 温度约 {}°C", *probe.temperature_c);
  // With a reading but nothing detected, the temperature is reported and followed by the
  // all-clear.
  if (!probe.detected) {
    out.add("散热正常，无需处理");
    return out;
  }
  out.add_all(kCoolingAdvice);
  return out;
}

}  // namespace care
