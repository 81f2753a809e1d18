#include "care/diagnosis.h"

#include <algorithm>

namespace care {

ModuleOutcome run_scan_module(std::uint8_t id) {
  const RootCause* cause = find_cause(id);
  return cause != nullptr ? cause->scan() : ModuleOutcome{std::string(kLow), false, {}};
}

std::vector<DiagnosticsResult> run_quick_scan() {
  // The startup scan runs once: its findings give the boot estimate, and its outcome is
  // cause 1's. The stub of this system has a note and no findings, so there is no estimate.
  auto startup = scan_startup_items();
  auto n = static_cast<std::uint32_t>(startup.findings.size());
  std::optional<std::uint32_t> boot_seconds, startup_items;
  if (n > 0 || startup.notes.empty()) {
    boot_seconds = std::max<std::uint32_t>(2 * n + 8, 15);
    startup_items = n;
  }
  std::vector<DiagnosticsResult> results;
  for (const auto& cause : root_causes()) {
    ModuleOutcome outcome = cause.id == 1 ? outcome_of(startup) : run_scan_module(cause.id);
    DiagnosticsResult r;
    r.id = cause.id;
    r.name = cause.title;
    r.detected = outcome.detected;
    r.severity = std::move(outcome.severity);
    r.summary = cause.summary;
    r.evidence = std::move(outcome.evidence);
    r.fixable = cause.fixable;
    r.requires_user_consent = cause.fixable;
    r.estimated_time_sec = cause.estimated_time_sec;
    if (cause.id == 1) {
      r.boot_seconds = boot_seconds;
      r.startup_items = startup_items;
    }
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace care
