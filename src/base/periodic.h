// Periodic workers: a loop around one cycle function, with the pause between cycles behind a
// sleep seam that tests replace. The loop runs on the thread that calls it (a thread of its
// own, started with start_detached); tests call it with a sleeper that records the pauses.
//
//   base::run_periodic("task polling", [&] { poller.poll_once(); return true; },
//                      [] { return base::env_seconds("TARVO_TASK_POLL_SEC", 60); });
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace base {

// Pauses `secs` seconds and answers whether the loop goes on. The real one (sleep_secs)
// always answers true; tests record the pauses and answer false to end the loop.
using Sleeper = std::function<bool(std::uint64_t secs)>;

// Sleeps the calling thread `secs` seconds and answers true. An interval of any size (an
// environment variable may give up to 2^64 - 1) is slept in steps of at most a day, so no
// conversion to the clock's signed count can overflow into a pause of no time at all.
bool sleep_secs(std::uint64_t secs);

// The steps of sleep_secs: calls `nap` with at most a day at a time until `secs` have
// passed; stops early, answering false, when `nap` does.
bool sleep_in_steps(std::uint64_t secs, const std::function<bool(std::chrono::seconds)>& nap);

// Runs `cycle` at once, then again after every pause of `interval_secs()` seconds; the
// interval is asked afresh before each pause, so a value read from the environment takes
// effect at the next one. Ends when `cycle` answers false or `sleep` does. A cycle that throws
// is logged as an error naming `name`, and the loop goes on with the next pause.
void run_periodic(std::string_view name, const std::function<bool()>& cycle,
                  const std::function<std::uint64_t()>& interval_secs,
                  const Sleeper& sleep = sleep_secs);

}  // namespace base
