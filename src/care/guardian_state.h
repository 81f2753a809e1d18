// The guardian's record, "guardian_state.json": when it last maintained the computer, what it
// did, its recent runs, a pause set by the user and the last rogue-software patrol; and the
// pause and resume of the tray. Any thread: reading takes no lock (the file is replaced
// atomically), every change is a load-change-save under one process-wide lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace care {

inline constexpr std::string_view kGuardianTarget = "kestrune_client::guardian";
// The history keeps the newest runs only.
inline constexpr std::size_t kGuardianHistoryMax = 30;

struct GuardianRun {
  std::uint64_t at = 0;  // Unix seconds when it was recorded
  std::vector<std::string> lines;
  static constexpr auto fields() {
    return std::tuple{base::field("at", &GuardianRun::at),
                      base::field("lines", &GuardianRun::lines)};
  }
  bool operator==(const GuardianRun&) const = default;
};

struct GuardianState {
  std::uint64_t last_maintenance_at = 0;  // Unix seconds; 0: never
  std::vector<std::string> last_summary;  // the lines of the last maintenance pass
  std::vector<GuardianRun> history;       // oldest first, at most kGuardianHistoryMax
  std::uint64_t paused_until = 0;         // Unix seconds; 0: not paused
  std::uint64_t last_m4_patrol_at = 0;    // Unix seconds; 0: never
  static constexpr auto fields() {
    return std::tuple{
        base::field_default("last_maintenance_at", &GuardianState::last_maintenance_at),
        base::field_default("last_summary", &GuardianState::last_summary),
        base::field_default("history", &GuardianState::history),
        base::field_default("paused_until", &GuardianState::paused_until),
        base::field_default("last_m4_patrol_at", &GuardianState::last_m4_patrol_at)};
  }
  bool operator==(const GuardianState&) const = default;
};

// "guardian_state.json" in the data folder; without one, in the folder "kestrune" under the
// working directory.
std::filesystem::path guardian_state_path();

// The stored state; the default (all 0, all empty) when the file is missing, unreadable or does
// not fit (not JSON, a wrong type, a member given twice, a run without `at` or `lines`). Never
// logs.
GuardianState load_guardian_state();

// Writes the whole state (pretty JSON, replaced atomically, folder created). Callers that
// change a stored state use update_guardian_state instead, so no change of another thread is
// lost.
base::Status save_guardian_state(const GuardianState& state);

// Appends a run and keeps the newest kGuardianHistoryMax.
void push_guardian_run(GuardianState& state, std::uint64_t at, std::vector<std::string> lines);

// Loads the state, applies `change` and saves it, all under the process-wide lock; gives the
// saved state or the save's error. `change` must only set what its step changes, and must not
// block: the lock is never held across a scan or a request.
base::Result<GuardianState> update_guardian_state(
    const std::function<void(GuardianState&)>& change);

// Seconds until the stored pause ends; 0 when not paused (also when it ends right now).
std::uint64_t guardian_pause_remaining_secs();

// Pauses the guardian for `hours` from now (saturating); gives the new pause end.
base::Result<std::uint64_t> pause_guardian(std::uint64_t hours);

// Ends a pause.
base::Status resume_guardian();

}  // namespace care
