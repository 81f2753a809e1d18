// One probe and one treatment per root cause, each pair in the cause's file (the disk's probe is
// in m3_disk.h, the rogue software's in security_intel.h), and the filters that pick treatment
// candidates from the findings. Several probes read facts only Windows has; on this system they
// are fixed stubs. Probes never fail. Any thread; each reads the machine afresh.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "care/causes.h"

namespace care {

// A probe's record reduced to an outcome: `scan` of the cause's row.
template <class Probe>
ModuleOutcome outcome_of(const Probe& p) {
  return {p.severity, p.detected, p.evidence};
}

// ---- m1: startup items -----------------------------------------------------------------

// Startup entries exist only on Windows: "low", nothing found, one note, not detected.
ModuleScan scan_startup_items();

// Disable candidates among startup findings, in order: not kept, and neither name nor path
// naming a trusted vendor or a system folder.
std::vector<ScanFinding> filter_process_findings(const std::vector<ScanFinding>& findings);
// The candidates that are services (kind 4), and those that are not, each in order.
std::vector<ScanFinding> next_service_finding(const std::vector<ScanFinding>& candidates);
std::vector<ScanFinding> next_non_service_finding(const std::vector<ScanFinding>& candidates);

// ---- m2: background processes ----------------------------------------------------------

// A process above this CPU use (percent of one CPU) is heavy...
inline constexpr float HEAVY_CPU_PERCENT = 20.0f;
// ...and so is one with at least this much resident memory (501 MiB).
inline constexpr std::uint64_t HEAVY_MEMORY_BYTES = 525'336'576;

struct HeavyProcess {
  std::string name;
  std::uint64_t memory_mb = 0;  // resident bytes >> 20
  std::uint32_t pid = 0;
  float cpu_percent = 0;
  bool operator==(const HeavyProcess&) const = default;
};

struct HeavyProcessScan {
  std::string severity;
  std::vector<std::string> evidence;
  std::vector<HeavyProcess> heavy;
  bool detected = false;
};

// Reads the processes over base::kCpuSampleInterval (so it blocks that long).
HeavyProcessScan probe_heavy_processes();

// The heavy processes a treatment may stop: not protected by name, not this program.
std::vector<HeavyProcess> next_unprotected_process(const std::vector<HeavyProcess>& heavy,
                                                   std::uint32_t own_pid);

// ---- m5: hardware ----------------------------------------------------------------------

struct HardwareScore {
  std::string severity;
  std::vector<std::string> evidence;
  std::vector<std::string> advice;
  bool detected = false;
  std::uint8_t score = 0;  // 0 to 98
};

HardwareScore hardware_score();

// ---- m6: cooling -----------------------------------------------------------------------

struct ThermalProbe {
  std::string severity;
  std::vector<std::string> evidence;
  std::optional<std::uint32_t> temperature_c;
  bool detected = false;
};

// No sensor is read on this system: "low", one evidence line, no temperature.
ThermalProbe probe_cpu_temperature();

// ---- m7 and m9: drivers and peripherals ------------------------------------------------

struct DriverProbe {
  std::string severity;
  std::vector<std::string> evidence;
  std::vector<std::string> anomalies;
  bool detected = false;
};

struct PeripheralEntry {
  std::string name;
  std::string kind;
  std::string status;  // "ok" or what is wrong
  std::string reason;
  bool operator==(const PeripheralEntry&) const = default;
};

struct PeripheralProbe {
  std::string severity;
  std::vector<std::string> evidence;
  std::vector<PeripheralEntry> devices;
  bool detected = false;
};

// The stub of both probes on this system: "low", nothing found, not detected.
template <class Probe>
Probe empty_probe() {
  Probe p;
  p.severity = kLow;
  return p;
}

// Devices whose status is not exactly "ok", in order.
std::vector<PeripheralEntry> next_abnormal_peripheral(const std::vector<PeripheralEntry>& devices);

// ---- m8: network -----------------------------------------------------------------------

// The ping probe is never waited for longer than this: with its fixed arguments it does not
// end by itself on this system.
inline constexpr std::chrono::seconds kPingLimit{5};

// Latency in ms from ping's output: the whole number between "time=" and "ms"; 0 when that is
// no whole number or the output says "Request timed out"; 50 when it says neither.
std::uint32_t ping_latency(std::string_view output);
// The outcome for a latency, with this system's fixed DNS and adapter-driver values.
ModuleOutcome network_outcome(std::uint32_t latency);
// Runs "ping -n 1 8.8.8.8" (at most kPingLimit) and judges its latency; 50 when ping cannot
// be started.
ModuleOutcome probe_network();

// ---- m10: browser ----------------------------------------------------------------------

struct HomepageProbe {
  std::string severity;
  std::vector<std::string> evidence;
  std::string homepage;
  std::vector<std::string> extensions;  // installed browser-extension names
  bool detected = false;
};

// The start page of a public search engine: this system's homepage value.
inline constexpr std::string_view kDefaultHomepage = "https://www.bing.com/";

// Whether the homepage, lower-cased, contains one of HOMEPAGE_HIJACK_PATTERNS.
bool is_hijacked_homepage(std::string_view homepage);
// Judges a homepage and its extensions.
HomepageProbe probe_browser_homepage(std::string homepage, std::vector<std::string> extensions);
// This system: the default homepage, no extensions.
HomepageProbe probe_browser_homepage();

// ---- treatments ------------------------------------------------------------------------

// The `treat` of each cause's row (run by treatment.h): the actions of a dry or a real run,
// the probe read from `world`.
TreatmentActions treat_startup(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_processes(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_disk(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_rogue_software(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_hardware(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_cooling(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_drivers(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_network(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_peripherals(const TreatmentWorld& world, bool dry_run);
TreatmentActions treat_browser(const TreatmentWorld& world, bool dry_run);

}  // namespace care
