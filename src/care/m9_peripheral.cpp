// Root cause 9: peripherals. The probe is the empty stub on this system (probes.h); the filter
// serves the treatment engine.
#include <algorithm>

#include "care/probes.h"

namespace care {

std::vector<PeripheralEntry> next_abnormal_peripheral(const std::vector<PeripheralEntry>& devices) {
  std::vector<PeripheralEntry> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [](const PeripheralEntry& d) { return d.status != "ok"; });
  return out;
}

}  // namespace care
