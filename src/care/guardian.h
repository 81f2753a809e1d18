// The guardian: looks after the computer without being asked. A thread wakes once per tick;
// each tick honours the user's pause, runs the rogue-software patrol every few hours and a
// maintenance pass once a day (junk cleanup, startup audit, patch check, disk check, patrol),
// records what it did in "guardian_state.json" and tells the page. The guardian thread runs
// the ticks; tests run one tick at a time with their own work, clock and sleeper.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/periodic.h"
#include "base/result.h"
#include "care/m3_disk.h"
#include "care/security_intel.h"
#include "care/treatment.h"

namespace care {

inline constexpr const char* kGuardianTickVar = "TARVO_GUARDIAN_TICK_SEC";
inline constexpr const char* kGuardianIntervalVar = "TARVO_GUARDIAN_INTERVAL_SEC";
inline constexpr const char* kGuardianM4IntervalVar = "TARVO_GUARDIAN_M4_INTERVAL_SEC";

// Each reads its variable now (default 1800, 86400 and 14400 s).
std::uint64_t guardian_tick_secs();
std::uint64_t guardian_interval_secs();
std::uint64_t guardian_m4_interval_secs();

// The patch check: only Windows has patches to check, so one line says it was skipped.
std::vector<std::string> check_patches();

// What a patrol makes of a process scan: the summary line's text and the names that are for
// uninstallation (`auto_uninstall` decides, in findings order).
struct PatrolOutcome {
  std::string summary;
  std::vector<std::string> names;
};
PatrolOutcome patrol_outcome(const SecurityScan& scan,
                             const std::function<bool(std::string_view)>& auto_uninstall);

// The rogue-software patrol: scans the processes (`scan`), stores the outcome in the check-up
// cache as module "m4_malware", emits "m4-severe-hit" when something is for uninstallation,
// and answers its one line.
std::vector<std::string> m4_patrol(
    base::AppHandle& app, const std::function<SecurityScan()>& scan = scan_security_processes);

// What a maintenance pass found, step by step, and its lines in order.
struct MaintenanceFindings {
  TreatmentResult cleanup;
  ModuleScan startup;
  std::vector<std::string> patches;
  DiskScan disk;
  std::vector<std::string> patrol;
};
std::vector<std::string> maintenance_lines(const MaintenanceFindings& found);

// The work of a tick: the patrol and the maintenance pass, each answering its lines.
struct GuardianWork {
  std::function<std::vector<std::string>()> patrol;
  std::function<std::vector<std::string>()> maintenance;
};
// This computer's work: the real patrol and pass, emitting through `app`.
GuardianWork guardian_work(base::AppHandlePtr app);

// One tick. The state is read from the file; each save point loads it again under the state
// lock and sets only what that step changed, so a pause set meanwhile survives. Errors are
// failed saves (the tick stops there).
base::Status guardian_tick(base::AppHandle& app, const GuardianWork& work);

// Logs the start, then a tick at once and one after every pause of guardian_tick_secs() (read
// anew each time); returns only when `sleep` says so. A failed tick is logged and retried at
// the next one.
void run_guardian(base::AppHandle& app, const GuardianWork& work, const base::Sleeper& sleep);

// The thread's entry; never returns.
void run_guardian_thread(base::AppHandlePtr app);

}  // namespace care
