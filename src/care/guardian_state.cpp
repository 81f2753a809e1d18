/*
 * Stores GuardianState as a record file. update_guardian_state is the load-change-save path, run
 * under one function-local mutex; pause, resume and the guardian's save points go through it.
 * push_guardian_run trims the run history, and pause_guardian computes a pause end that saturates
 * instead of overflowing.
 */
#include "care/guardian_state.h"

#include <limits>
#include <mutex>

#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/time.h"

namespace care {

namespace {

// Serialises every load-change-save of the file: the guardian thread's save points and the
// tray's pause and resume. Without it a pause set while a maintenance pass runs would be
// overwritten by the pass's save.
std::mutex& guardian_state_lock() {
  // A function-local static is created on first use, and that creation is thread-safe, so the lock
  // exists before any caller needs it.
  static std::mutex lock;
  return lock;
}

}  // namespace

std::filesystem::path guardian_state_path() { return base::state_file("guardian_state.json"); }

GuardianState load_guardian_state() {
  // Any read failure yields the default state, so a damaged file reads as never run and not
  // paused.
  return base::read_record<GuardianState>(guardian_state_path()).value_or(GuardianState{});
}

base::Status save_guardian_state(const GuardianState& state) {
  return base::write_record(guardian_state_path(), state);
}

void push_guardian_run(GuardianState& state, std::uint64_t at, std::vector<std::string> lines) {
  state.history.push_back({at, std::move(lines)});
  // Example: with 31 runs, the oldest one is erased and the newest 30 remain.
  if (state.history.size() > kGuardianHistoryMax)
    state.history.erase(state.history.begin(),
                        state.history.end() - static_cast<std::ptrdiff_t>(kGuardianHistoryMax));
}

base::Result<GuardianState> update_guardian_state(
    const std::function<void(GuardianState&)>& change) {
  std::lock_guard lock(guardian_state_lock());
  GuardianState state = load_guardian_state();
  change(state);
  // When the save fails, the error is returned and the changed state is discarded; the file keeps
  // its previous content.
  KESTRUNE_TRY(save_guardian_state(state));
  return state;
}

std::uint64_t guardian_pause_remaining_secs() {
  const std::uint64_t until = load_guardian_state().paused_until;
  const std::uint64_t now = base::now_unix_secs();
  return until > now ? until - now : 0;
}

base::Result<std::uint64_t> pause_guardian(std::uint64_t hours) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t now = base::now_unix_secs();
  // Example: 2 hours gives 7200 s; hours above max/3600 give max instead of wrapping.
  const std::uint64_t span = hours > kMax / 3600 ? kMax : hours * 3600;
  // A pause end that would pass the largest value is clamped to it, so a huge pause never wraps
  // into the past.
  const std::uint64_t until = span > kMax - now ? kMax : now + span;
  KESTRUNE_TRY(update_guardian_state([&](GuardianState& s) { s.paused_until = until; }));
  base::log::info(kGuardianTarget, "[guardian] 守护已暂停 {} 小时（截止 {}）", hours, until);
  return until;
}

base::Status resume_guardian() {
  KESTRUNE_TRY(update_guardian_state([](GuardianState& s) { s.paused_until = 0; }));
  base::log::info(kGuardianTarget, "[guardian] 守护已由用户恢复");
  return {};
}

}  // namespace care
