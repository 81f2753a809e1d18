// Background threads: the one way to start a detached thread, and a queue of jobs served in
// order by one such thread. Any thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// What `work` threw (run_catching).
struct Thrown {
  std::optional<std::string> what;  // none for something thrown that is no std::exception
  // `lead` and the exception's text ("failed: <text>"), or nothing when there is no text.
  std::string detail(std::string_view lead) const {
    return what ? std::string(lead) + *what : std::string();
  }
};

// Runs `work` and catches whatever it throws, so that no throw crosses a thread, a loop or a
// command boundary: nothing when `work` returned.
std::optional<Thrown> run_catching(const std::function<void()>& work);

// Starts `work` on a detached thread that is never joined. Whatever escapes `work` is logged
// as an error naming `name` and ends that thread only, never the process. Fails, with the
// system's text, only when no thread can be created.
Status start_detached(std::string name, std::function<void()> work);

// Jobs run one at a time, in the order they were posted, on one detached thread (started
// with the first job, again after a failed start). A job that throws is logged and the next
// one runs. At most `capacity` jobs wait; a post beyond that is refused. Destroying the queue
// lets its thread finish the jobs already posted and end; nothing waits for it.
class SerialQueue {
 public:
  SerialQueue(std::string name, std::size_t capacity);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // False when the job was not taken: the queue is full or no thread could be started.
  bool post(std::function<void()> job);

  // Waits until no job waits or runs, or until `deadline`; true when the queue went idle.
  // For a caller that must not go on while a job may still run: a job that outlives its
  // process's exit meets library state (crypto, logger) already torn down.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base
