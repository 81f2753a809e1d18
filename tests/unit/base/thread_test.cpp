// The clock override, the thread starter, the serial queue and the periodic loop.
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/periodic.h"
#include "base/time.h"
#include "sandbox.h"

namespace {

using base::log::Level;

TEST(Clock, TestOverrideFixesBothReadings) {
  {
    // One override drives both readers. The signed now_timestamp shows negative times as they are,
    // while now_unix_secs clamps them to 0.
    test_support::ScopedClock clock(1'700'000'000);
    EXPECT_EQ(base::now_timestamp(), 1'700'000'000);
    EXPECT_EQ(base::now_unix_secs(), 1'700'000'000u);
    clock.set(-5);  // before the epoch: the unsigned reading stops at 0
    EXPECT_EQ(base::now_timestamp(), -5);
    EXPECT_EQ(base::now_unix_secs(), 0u);
  }
  auto system = test_support::ScopedClock::system_now();
  // Once the override's scope ends, the reading comes from the system clock again, checked to
  // within five seconds.
  EXPECT_LE(std::abs(base::now_timestamp() - system), 5);
}

TEST(StartDetached, WhatEscapesIsLoggedAndEndsOnlyThatThread) {
  test_support::LogCapture log;
  // An exception escaping the job is caught and logged at Error as "thread <name> failed: <what>".
  ASSERT_TRUE(base::start_detached("throwing worker", [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(log.wait_for_log("[kestrune] thread throwing worker failed: boom"));
  std::promise<void> ran;
  // A second thread starting and running afterwards shows that the throw ended only its own
  // thread.
  ASSERT_TRUE(base::start_detached("next worker", [&] { ran.set_value(); }));
  ran.get_future().wait();
  EXPECT_EQ(log.messages(Level::Error),
            std::vector<std::string>{"[kestrune] thread throwing worker failed: boom"});
}

TEST(SerialQueue, RunsJobsInOrderOnOneThread) {
  test_support::LogCapture log;
  // The arguments are the name used in failure logs and the queue's capacity.
  base::SerialQueue queue("audit upload", 100);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(queue.post([&, i] {
      {
        std::lock_guard lock(mu);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }
      if (i == 10) throw std::runtime_error("job 10");
      if (i == 39) done.set_value();
    }));
  }
  done.get_future().wait();
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);  // the job after the one that threw still ran
  // Every job ran on one thread, and that thread is not the test's own.
  EXPECT_EQ(std::vector<std::thread::id>(40, threads[0]), threads);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(log.messages(Level::Error),
            std::vector<std::string>{"[kestrune] thread audit upload failed: job 10"});
}

TEST(SerialQueue, RefusesJobsBeyondItsCapacityAndFinishesAfterItsOwnerIsGone) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  std::promise<void> last;
  {
    base::SerialQueue queue("capped", 2);
    ASSERT_TRUE(queue.post([&] {
      started.set_value();
      released.wait();
      ++ran;
    }));
    // Capacity counts waiting jobs only: with the first job running, two more are accepted and the
    // third is refused.
    started.get_future().wait();  // the first job runs: two places are free
    EXPECT_TRUE(queue.post([&] { ++ran; }));
    EXPECT_TRUE(queue.post([&] {
      ++ran;
      last.set_value();
    }));
    EXPECT_FALSE(queue.post([&] { ++ran; }));
  }
  release.set_value();
  last.get_future().wait();
  EXPECT_EQ(ran.load(), 3);
}

TEST(SerialQueue, WaitIdleReturnsOnceEveryPostedJobIsDoneOrAtTheDeadline) {
  using Clock = std::chrono::steady_clock;
  base::SerialQueue queue("idle check", 8);
  // An empty queue reports idle even with a deadline that has already passed.
  EXPECT_TRUE(queue.wait_idle(Clock::now()));  // nothing posted yet

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(queue.post([&] {
    started.set_value();
    released.wait();
    ++ran;
  }));
  // This job holds the only remaining copy of held once the test resets its own.
  ASSERT_TRUE(queue.post([&ran, held] { ++ran; }));
  started.get_future().wait();
  // One job runs, one waits: the deadline passes with both unfinished.
  EXPECT_FALSE(queue.wait_idle(Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_EQ(ran.load(), 0);

  release.set_value();
  held.reset();
  ASSERT_TRUE(queue.wait_idle(Clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(ran.load(), 2);
  // The expired weak pointer shows the queue destroys a job and its captures before wait_idle
  // reports idle.
  EXPECT_TRUE(watch.expired());  // what the last job held is gone too
}

TEST(Periodic, CyclesAndPausesUntilOneOfThemStops) {
  struct Case {
    const char* name;
    std::vector<bool> cycles;  // what each cycle answers, in turn
    std::vector<bool> sleeps;  // what each pause answers, in turn
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"the cycle ends it",
       {true, true, false},
       {true, true, true},
       {"cycle", "sleep 10", "cycle", "sleep 11", "cycle"}},
      {"the sleeper ends it",
       {true, true, true},
       {true, false},
       {"cycle", "sleep 10", "cycle", "sleep 11"}},
      {"ended by the first cycle", {false}, {}, {"cycle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    std::size_t cycles = 0, sleeps = 0;
    std::uint64_t interval = 10;
    // The loop runs a cycle and stops when it returns false. Otherwise it asks for the interval
    // and pauses, and it stops when the pause returns false. The interval is read anew each time,
    // so the pauses are 10 and then 11.
    base::run_periodic(
        "test loop",
        [&] {
          events.push_back("cycle");
          return c.cycles.at(cycles++);
        },
        [&] { return interval++; },  // asked afresh before every pause
        [&](std::uint64_t secs) {
          events.push_back("sleep " + std::to_string(secs));
          return c.sleeps.at(sleeps++);
        });
    EXPECT_EQ(events, c.events);
  }
}

TEST(Periodic, CycleThatThrowsIsLoggedAndTheLoopGoesOn) {
  test_support::LogCapture log;
  int cycles = 0;
  std::vector<std::uint64_t> pauses;
  // The first cycle throws, which is logged and counted as carrying on. The second pause returns
  // false because two pauses have then been recorded, so there are two cycles and two pauses.
  base::run_periodic(
      "intel refresh",
      [&]() -> bool {
        if (++cycles == 1) throw std::runtime_error("disk gone");
        return true;
      },
      [] { return 86'400; },
      [&](std::uint64_t secs) {
        pauses.push_back(secs);
        return pauses.size() < 2;
      });
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{86'400, 86'400}));
  EXPECT_EQ(log.messages(Level::Error),
            std::vector<std::string>{"[kestrune] intel refresh cycle failed: disk gone"});
}

TEST(Periodic, LongPausesAreSleptInStepsOfADay) {
  constexpr std::uint64_t kDay = 86'400;
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t secs;
    std::size_t stop_after;  // naps before the nap answers false
    std::vector<std::int64_t> naps;
    bool whole;
  };
  const Case cases[] = {
      {0, 9, {}, true},
      {5, 9, {5}, true},
      {kDay, 9, {kDay}, true},
      {2 * kDay + 5, 9, {kDay, kDay, 5}, true},
      // Beyond the clock's signed count: every nap is still a day, never a negative duration.
      {kHuge, 3, {kDay, kDay, kDay}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    std::vector<std::int64_t> naps;
    // Pauses longer than a day are cut into day-long naps plus the remainder, so 2*kDay+5 becomes
    // kDay, kDay, 5. The result is true only if every nap returned true. A nap returning false
    // stops it, and with stop_after 3 the third nap is the last.
    bool whole = base::sleep_in_steps(c.secs, [&](std::chrono::seconds step) {
      naps.push_back(step.count());
      return naps.size() < c.stop_after;
    });
    EXPECT_EQ(naps, c.naps);
    EXPECT_EQ(whole, c.whole);
  }
}

}  // namespace
