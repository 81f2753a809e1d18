// Where command bodies run: one command thread for the synchronous commands (arrival order, one
// at a time) and a task runtime for the asynchronous ones, or everything inline for tests.
#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "ipc/dispatcher.h"

namespace ipc {
namespace {

// Runs `job` of task `task`; a throw becomes `on_failure` with the runtime's description of the
// failed task.
void run_task(std::uint64_t task, const std::function<void()>& job,
              const std::function<void(std::string)>& on_failure) {
  auto thrown = base::run_catching(job);
  if (thrown && on_failure)
    on_failure(fmt::format("task {} panicked{}", task, thrown->detail(" with message ")));
}

// A FIFO of jobs served by up to `max_threads` threads, started when work waits and no thread
// is idle. With one thread the jobs run one at a time in the order they were posted. The
// destructor runs what is still queued, then joins. Apart from base::SerialQueue because the
// runtime needs many threads on one queue and an executor that joins them when it goes.
class Pool {
 public:
  Pool(std::size_t max_threads, const char* thread_name)
      : max_threads_(max_threads), name_(thread_name) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
      if (queue_.size() > idle_ && threads_.size() < max_threads_)
        threads_.emplace_back([this] { serve(); });
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    pthread_setname_np(pthread_self(), name_);
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // Jobs handle their own failures; this only keeps a stray throw from ending the
      // process through a thread boundary.
      if (auto thrown = base::run_catching(job))
        base::log::error(base::log::kApp, "[ipc] job on {} threw{}", name_, thrown->detail(": "));
      job = nullptr;  // release what the job held before waiting again
      lock.lock();
    }
  }

  const std::size_t max_threads_;
  const char* name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The asynchronous runtime: a few workers start the tasks and hand their work to the blocking
// pool, so a long job never holds a worker and several jobs run at once. Tasks are numbered
// from 1 in the order they are spawned.
class TaskRuntime {
 public:
  void run_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

  void spawn(std::function<void()> job, std::function<void(std::string)> on_failure) {
    auto task = next_task_.fetch_add(1);
    workers_.post([this, task, job = std::move(job), on_failure = std::move(on_failure)]() mutable {
      blocking_.post([task, job = std::move(job), on_failure = std::move(on_failure)] {
        run_task(task, job, on_failure);
      });
    });
  }

 private:
  std::atomic<std::uint64_t> next_task_{1};
  // Declared before the workers: the workers are drained first, then their jobs finish here.
  Pool blocking_{64, "kestrune-block"};
  Pool workers_{2, "kestrune-task"};
};

class ThreadedExecutor : public Executor {
 public:
  void run_sync(std::function<void()> job) override { command_thread_.post(std::move(job)); }

  void run_async(std::function<void()> job, std::function<void(std::string)> on_failure) override {
    runtime().spawn(std::move(job), std::move(on_failure));
  }

  void run_blocking(std::function<void()> job) override { runtime().run_blocking(std::move(job)); }

 private:
  TaskRuntime& runtime() {
    std::call_once(runtime_once_, [&] { runtime_ = std::make_unique<TaskRuntime>(); });
    return *runtime_;
  }

  Pool command_thread_{1, "kestrune-cmd"};
  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;  // created by the first asynchronous command
};

class InlineExecutor : public Executor {
 public:
  void run_sync(std::function<void()> job) override { job(); }
  void run_blocking(std::function<void()> job) override { job(); }
  void run_async(std::function<void()> job, std::function<void(std::string)> on_failure) override {
    run_task(next_task_++, job, on_failure);
  }

 private:
  std::atomic<std::uint64_t> next_task_{1};
};

}  // namespace

std::unique_ptr<Executor> make_threaded_executor() { return std::make_unique<ThreadedExecutor>(); }
std::unique_ptr<Executor> make_inline_executor() { return std::make_unique<InlineExecutor>(); }

}  // namespace ipc
