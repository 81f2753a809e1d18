// Root cause 6: cooling. No temperature sensor is read on this system.
#include "care/probes.h"

namespace care {

ThermalProbe probe_cpu_temperature() {
  ThermalProbe out;
  out.severity = kLow;
  out.evidence = {
      "无法读取 CPU 温度（传感器权限不足或本机无温度传感器），可用鲁大师等工具人工确认散热状态"};
  return out;
}

}  // namespace care
