/*
 * Runs a cycle function repeatedly with pauses in between. A cycle that throws is logged and the
 * worker lives on, and long pauses are cut into naps of at most a day.
 */
#include "base/periodic.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/thread.h"

namespace base {
namespace {

constexpr std::uint64_t kLongestNap = 86'400;  // seconds

// A cycle that throws is logged and the loop goes on.
bool guarded_cycle(std::string_view name, const std::function<bool()>& cycle) {
  bool again = true;
  // again keeps its initial true if the cycle threw before assigning it; the throw path answers
  // true either way.
  if (auto thrown = run_catching([&] { again = cycle(); })) {
    log::error(log::kApp, "[kestrune] {} cycle failed{}", name, thrown->detail(": "));
    return true;
  }
  return again;
}

}  // namespace

bool sleep_in_steps(std::uint64_t secs, const std::function<bool(std::chrono::seconds)>& nap) {
  while (secs > 0) {
    // 200000 seconds gives naps of 86400, 86400 and 27200; zero seconds never naps and answers
    // true.
    std::uint64_t step = std::min(secs, kLongestNap);
    if (!nap(std::chrono::seconds(static_cast<std::int64_t>(step)))) return false;
    secs -= step;
  }
  return true;
}

bool sleep_secs(std::uint64_t secs) {
  return sleep_in_steps(secs, [](std::chrono::seconds step) {
    std::this_thread::sleep_for(step);
    return true;
  });
}

void run_periodic(std::string_view name, const std::function<bool()>& cycle,
                  const std::function<std::uint64_t()>& interval_secs, const Sleeper& sleep) {
  // The && short-circuits, so a cycle answering false ends the loop without asking interval_secs
  // or pausing.
  while (guarded_cycle(name, cycle) && sleep(interval_secs())) {
  }
}

}  // namespace base
