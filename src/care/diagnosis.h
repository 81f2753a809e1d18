// The quick scan: the ten root-cause probes in order, each turned into a uniform result.
// Any thread; blocks while the probes run (the network probe up to kPingLimit, the disk walk).
#pragma once
#include <cstdint>
#include <vector>

#include "care/causes.h"
#include "care/probes.h"

namespace care {

// The probe of one cause, reduced to its severity, flag and evidence; an id outside 1 to 10
// gives "low", not detected, no evidence.
ModuleOutcome run_scan_module(std::uint8_t id);

// Ten results, ids 1 to 10 in order. Never fails.
std::vector<DiagnosticsResult> run_quick_scan();

}  // namespace care
