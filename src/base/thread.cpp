/*
 * Runs work so that nothing it throws escapes: run_catching turns a throw into a Thrown,
 * run_guarded logs it, and start_detached runs run_guarded on a detached thread. SerialQueue keeps
 * its jobs and flags in a State shared with its worker and guarded by one mutex. post queues a job
 * and starts the worker when none runs, and serve takes the jobs one at a time. The destructor
 * only sets stopping; the worker finishes the posted jobs and then ends.
 */
#include "base/thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace base {
namespace {

void run_guarded(const std::string& name, const std::function<void()>& work) {
  if (auto thrown = run_catching(work))
    log::error(log::kApp, "[kestrune] thread {} failed{}", name, thrown->detail(": "));
}

}  // namespace

std::optional<Thrown> run_catching(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return Thrown{e.what()};
  } catch (...) {
    return Thrown{};
  }
  return std::nullopt;
}

Status start_detached(std::string name, std::function<void()> work) {
  try {
    std::thread([name = std::move(name), work = std::move(work)] {
      run_guarded(name, work);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

struct SerialQueue::State {
  std::string name;
  std::size_t capacity;
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable idle;  // told when the last job is done
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a thread serves the queue
  bool busy = false;     // a job runs
  bool stopping = false;

  // The worker: holds the state alive while it runs, so the queue's owner may go first.
  static void serve(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      self->cv.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
      // Jobs can be empty here only when stopping is set, so jobs posted before the destructor
      // still run.
      if (self->jobs.empty()) {
        self->running = false;
        return;
      }
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      self->busy = true;
      // The lock is released while the job runs, so post and wait_idle are not blocked. Meanwhile
      // jobs may be empty, which is why wait_idle also checks busy.
      lock.unlock();
      run_guarded(self->name, job);
      job = nullptr;  // what the job held goes before the next wait
      lock.lock();
      self->busy = false;
      if (self->jobs.empty()) self->idle.notify_all();
    }
  }
};

SerialQueue::SerialQueue(std::string name, std::size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->capacity = capacity;
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
}

bool SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    // Only waiting jobs count toward capacity. With capacity 1, one job can run and one wait, and
    // a third post is refused.
    if (state_->jobs.size() >= state_->capacity) return false;
    state_->jobs.push_back(std::move(job));
    if (!state_->running) {
      if (!start_detached(state_->name, [self = state_] { State::serve(self); })) {
        // The job is taken back so that no job waits without a worker. running stays false, so the
        // next post tries to start a thread again.
        state_->jobs.pop_back();
        return false;
      }
      state_->running = true;
    }
  }
  state_->cv.notify_one();
  return true;
}

bool SerialQueue::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_until(lock, deadline,
                                 [&] { return state_->jobs.empty() && !state_->busy; });
}

}  // namespace base
