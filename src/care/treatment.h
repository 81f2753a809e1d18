// The treatment engine: acts on one root cause after the user agreed. It runs the cause's
// probe again, decides per finding what may be done, and lists every action, piece of advice
// and remark in plain words. A try-out describes what a real run would do and changes nothing.
// No treatment of this system writes, moves or deletes a file or signals a process: the steps
// that only Windows has answer a fixed text. Any thread; blocks while its probe runs.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "care/experience.h"
#include "care/m3_disk.h"
#include "care/probes.h"
#include "care/security_intel.h"

namespace care {

inline constexpr std::string_view kNoConsentText = "需要用户明确同意才能执行治疗";
// Who asks the access policy when a startup entry is about to be disabled.
inline constexpr std::string_view kStartupModule = "pc.repair.m1_startup";

struct TreatmentResult {
  bool success = false;  // false only without consent
  std::uint8_t cause_id = 0;
  std::string message;
  std::vector<std::string> actions_taken;
  bool rollback_available = false;
  std::optional<base::Json> metric_before;  // objects; left out of the JSON when absent
  std::optional<base::Json> metric_after;
  static constexpr auto fields() {
    return std::tuple{base::field("success", &TreatmentResult::success),
                      base::field("cause_id", &TreatmentResult::cause_id),
                      base::field("message", &TreatmentResult::message),
                      base::field("actions_taken", &TreatmentResult::actions_taken),
                      base::field("rollback_available", &TreatmentResult::rollback_available),
                      base::field_skip_none("metric_before", &TreatmentResult::metric_before),
                      base::field_skip_none("metric_after", &TreatmentResult::metric_after)};
  }
  bool operator==(const TreatmentResult&) const = default;
};

// What one cause's treatment did: its action lines in order and, where it measures, the
// metrics before and after.
struct TreatmentActions {
  std::vector<std::string> lines;
  std::optional<base::Json> before;
  std::optional<base::Json> after;

  // One line and no metrics.
  static TreatmentActions line(std::string text) { return {{std::move(text)}, {}, {}}; }
  template <class... A>
  void add(fmt::format_string<A...> f, A&&... args) {
    lines.push_back(fmt::format(f, std::forward<A>(args)...));
  }
  // Fixed lines (advice), in order.
  void add_all(std::span<const std::string_view> fixed) {
    lines.insert(lines.end(), fixed.begin(), fixed.end());
  }
};

// What the engine reads and does, each replaceable so a treatment can be run on fixtures.
// The defaults are this system's probes, its fixed Windows-only steps and the background
// experience report.
struct TreatmentWorld {
  std::function<ModuleScan()> startup_items = scan_startup_items;
  std::function<HeavyProcessScan()> heavy_processes = probe_heavy_processes;
  std::function<std::uint32_t()> own_pid;
  std::function<CleanDiskReport()> clean = clean_disk;
  std::function<SecurityScan()> security = scan_security_processes;
  std::function<HardwareScore()> hardware = hardware_score;
  std::function<ThermalProbe()> thermal = probe_cpu_temperature;
  std::function<DriverProbe()> drivers = empty_probe<DriverProbe>;
  std::function<PeripheralProbe()> peripherals = empty_probe<PeripheralProbe>;
  std::function<HomepageProbe()> browser;
  // Disabling a startup entry and restoring the homepage: this system has neither.
  std::function<base::Status(const ScanFinding&)> disable_startup_item;
  std::function<base::Status(std::string_view homepage)> restore_homepage;
  std::function<void(ExperienceReport)> report = spawn_report_experience;

  TreatmentWorld();
};

// How a treatment is asked for, named at every call: whether the user consented, and whether
// it is a try-out that only says what it would do.
struct TreatmentRequest {
  bool user_consent = false;
  bool dry_run = false;
};

// Runs the treatment of `cause`. Without consent (try-out or not) answers the refusal result
// and does nothing else. A real run of cause 1, 2, 3, 4, 7, 8, 9 or 10 hands an experience
// report to `world.report` (in the background: nobody waits for it).
TreatmentResult run_local_treatment(std::uint8_t cause, TreatmentRequest request,
                                    const TreatmentWorld& world = {});

// The treatment of a root cause named by its module key ("m1_startup" ... "m10_browser",
// exactly), with consent; an unknown key is the error.
base::Result<TreatmentResult> support_local_treatment_blocking(std::string_view module,
                                                               bool dry_run,
                                                               const TreatmentWorld& world = {});

}  // namespace care
