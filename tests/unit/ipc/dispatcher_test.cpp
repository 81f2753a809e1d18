/*
 * Exercises ipc::Dispatcher end to end. It looks each Invoke's command up in a table by its exact
 * name, decodes the arguments against that command's schema, runs the body on the executor given
 * at construction, and calls the Invoke's resolver once with an ok flag and JSON text. Answers
 * collects those calls from any thread, so a test can wait for a count and then compare answers
 * and their tags, which mark which call each answer belongs to. With the threaded executor, Sync
 * bodies run one at a time in arrival order off the caller's thread, Async bodies run beside them,
 * and LongRunning bodies hold no later call back. Everything a body emits or sends on a channel
 * reaches the page before its answer.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "recording_app.h"
#include "sandbox.h"

namespace {

using base::Json;
using base::OJson;
using ipc::ArgType;
using ipc::Command;
using ipc::CommandResult;
using ipc::RunMode;
using test_support::LogCapture;

// One resolver call. ok tells success from failure, and json is the answer's JSON text: either the
// value, or a JSON string holding the error.
struct Answer {
  bool ok;
  std::string json;
};

// Collects answers from any thread; `wait(n)` blocks until n have come.
class Answers {
 public:
  // Each resolver captures this, so the collector must outlive every call that may still answer.
  // The tag is stored beside each answer so tests can match answers to calls. A resolver records
  // as many calls as it gets, which lets tests check that exactly one arrives per dispatch.
  ipc::Resolver resolver(std::string tag = {}) {
    return [this, tag](bool ok, std::string json) {
      // Notified under the lock: the waiter may destroy this collector once it sees the answer.
      std::lock_guard lock(mu_);
      answers_.push_back({ok, std::move(json)});
      tags_.push_back(tag);
      cv_.notify_all();
    };
  }
  // Returns once at least n answers are stored, so all() read afterwards may already hold more
  // than n.
  void wait(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answers_.size() >= n; });
  }
  // Returns a copy taken under the lock, so callers can read it while other threads keep
  // answering.
  std::vector<Answer> all() {
    std::lock_guard lock(mu_);
    return answers_;
  }
  std::vector<std::string> tags() {
    std::lock_guard lock(mu_);
    return tags_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  std::vector<std::string> tags_;
};

// Builds an Invoke whose last member, the channel sender, is null; it is for commands with no
// Channel argument.
ipc::Invoke call(std::string name, Json args, ipc::Resolver resolve) {
  return {std::move(name), std::move(args), std::move(resolve), nullptr};
}

// Expected text of an error answer: the message encoded as a compact JSON string, so quotes and
// non-ASCII characters are escaped the same way the dispatcher's answers are.
std::string json_string(const std::string& text) { return base::dump_compact(OJson(text)); }

TEST(Dispatcher, MatchesWholeNamesOnly) {
  int runs = 0;
  std::vector<Command> table = {{1,
                                 "get_hardware_id",
                                 RunMode::Sync,
                                 {},
                                 [&](const ipc::Args&, ipc::Context&) -> CommandResult {
                                   ++runs;
                                   return OJson("id");
                                 }}};
  Answers answers;
  ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                    ipc::make_inline_executor());
  // Other letter case, leading or trailing spaces, a prefix, a longer name and the empty name all
  // miss, because lookup is by exact name.
  for (const char* name : {"Get_Hardware_Id", "get_hardware_id ", " get_hardware_id",
                           "get_hardware", "get_hardware_id2", ""}) {
    SCOPED_TRACE(name);
    bool answered = false;
    // For an unknown name, dispatch returns false and never calls the resolver.
    EXPECT_FALSE(
        d.dispatch(call(name, Json::object(), [&](bool, std::string) { answered = true; })));
    EXPECT_FALSE(answered);  // the shell answers these
  }
  EXPECT_EQ(runs, 0);
  // not_found_text keeps the name exactly, trailing space included, which leaves two spaces before
  // "not".
  EXPECT_EQ(ipc::not_found_text("get_hardware_id "), "Command get_hardware_id  not found");
  EXPECT_TRUE(d.dispatch(call("get_hardware_id", Json::object(), answers.resolver())));
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, AnswersOnceWithTheValueOrTheErrorText) {
  // Captures log lines so the test can check that only thrown bodies are logged.
  LogCapture log;
  struct Case {
    const char* what;
    std::function<CommandResult()> body;
    bool ok;
    std::string json;  // empty: only `ok` is checked
  };
  // A thrown std::exception becomes `command <name> panicked with message <what()>`, and any other
  // thrown value drops the message part. Both answer with ok false.
  const std::vector<Case> cases = {
      {"record keeps its member order",
       [] {
         // OJson records keep insertion order, so zeta is serialized before alpha.
         return OJson{{"zeta", 1}, {"alpha", "x"}};
       },
       true, R"({"zeta":1,"alpha":"x"})"},
      {"no value", [] { return ipc::answer_null(); }, true, "null"},
      {"error text unchanged",
       [] { return CommandResult(base::fail("未登录，请先用手机号 + 验证码登录")); }, false,
       json_string("未登录，请先用手机号 + 验证码登录")},
      {"error code", [] { return CommandResult(base::fail("DEVICE_BOUND_CONFLICT")); }, false,
       R"("DEVICE_BOUND_CONFLICT")"},
      {"value the writer refuses",
       [] {
         // A lone 0xff byte is not valid UTF-8. The writer refuses it, and the call answers with a
         // failure whose text mentions UTF-8, which is checked below.
         return OJson{{"name", "\xff"}};
       },
       false, ""},
      {"body throws", []() -> CommandResult { throw std::runtime_error("disk gone"); }, false,
       json_string("command probe panicked with message disk gone")},
      {"body throws a non-exception", []() -> CommandResult { throw 7; }, false,
       json_string("command probe panicked")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the capture between cases so each count covers only that case's dispatch.
    log.clear_logs();
    std::vector<Command> table = {
        {1, "probe", RunMode::Sync, {}, [&](const ipc::Args&, ipc::Context&) { return c.body(); }}};
    Answers answers;
    ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                      ipc::make_inline_executor());
    // With the inline executor the answer is already stored when dispatch returns, so no wait is
    // needed before all().
    ASSERT_TRUE(d.dispatch(call("probe", Json::object(), answers.resolver())));
    auto got = answers.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ok, c.ok);
    if (!c.json.empty()) {
      EXPECT_EQ(got[0].json, c.json);
    }
    if (std::string(c.what) == "value the writer refuses") {
      auto text = base::parse_as<std::string>(got[0].json);
      ASSERT_TRUE(text.has_value());
      EXPECT_NE(text->find("UTF-8"), std::string::npos) << *text;
    }
    bool threw = std::string(c.what).starts_with("body throws");
    auto logged = log.lines();
    // A thrown body logs exactly one line. Returned failures and the refused value log none.
    EXPECT_EQ(logged.size(), threw ? 1u : 0u);
    if (threw && !logged.empty()) {
      // Log lines start with the client's fixed prefix followed by the ipc tag.
      EXPECT_TRUE(logged[0].starts_with("kestrune_client [ipc] ")) << logged[0];
    }
  }
}

TEST(Dispatcher, DecodingFailureRunsNoWork) {
  int runs = 0;
  std::vector<Command> table = {{2,
                                 "run_diagnostics",
                                 RunMode::Sync,
                                 {{"hardwareId", ArgType::Text}},
                                 [&](const ipc::Args&, ipc::Context&) -> CommandResult {
                                   ++runs;
                                   return ipc::answer_null();
                                 }}};
  Answers answers;
  ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                    ipc::make_inline_executor());
  // The empty object lacks hardwareId, so the answer is the decode error and the body does not
  // run.
  ASSERT_TRUE(d.dispatch(call("run_diagnostics", Json::object(), answers.resolver())));
  // The unknown member foo is ignored, so this call succeeds and runs the body once.
  ASSERT_TRUE(d.dispatch(
      call("run_diagnostics", Json{{"hardwareId", "h"}, {"foo", 1}}, answers.resolver())));
  auto got = answers.all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].json, json_string("invalid args `hardwareId` for command `run_diagnostics`: "
                                     "command run_diagnostics missing required key hardwareId"));
  EXPECT_TRUE(got[1].ok);
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, SynchronousCallsRunOneAtATimeInArrivalOrder) {
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  std::mutex mu;
  std::vector<std::int64_t> ran;
  // The dispatching thread's id. Under the threaded executor, no Sync body may run on it.
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  std::vector<Command> table = {{1,
                                 "step",
                                 RunMode::Sync,
                                 {{"n", ArgType::I64}},
                                 [&](const ipc::Args& a, ipc::Context&) -> CommandResult {
                                   // fetch_add returns the earlier count, so a nonzero value means
                                   // another body is running at the same time.
                                   if (active.fetch_add(1) != 0) overlapped = true;
                                   if (std::this_thread::get_id() == caller) on_caller = true;
                                   // Yielding widens the window in which an overlap could show.
                                   std::this_thread::yield();
                                   {
                                     std::lock_guard lock(mu);
                                     ran.push_back(a.i64("n"));
                                   }
                                   active.fetch_sub(1);
                                   return OJson(a.i64("n"));
                                 }}};
  Answers answers;
  ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                    ipc::make_threaded_executor());
  std::mutex arrival_mu;
  std::vector<std::string> arrival;
  std::vector<std::thread> posters;
  // Five threads post ten calls each. n = t*10 + i gives the distinct tags 0 to 49.
  for (int t = 0; t < 5; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The order of the `dispatch` calls is the arrival order.
        std::lock_guard lock(arrival_mu);
        std::string n = std::to_string(t * 10 + i);
        arrival.push_back(n);
        // An ASSERT failure here returns only from this thread's lambda, not from the test.
        ASSERT_TRUE(d.dispatch(call("step", Json{{"n", t * 10 + i}}, answers.resolver(n))));
      }
    });
  }
  for (auto& p : posters) p.join();
  // 50 = 5 posters × 10 calls.
  answers.wait(50);
  // The answers come back in arrival order, and so do the runs checked below.
  EXPECT_EQ(answers.tags(), arrival);
  for (const auto& a : answers.all()) EXPECT_TRUE(a.ok);
  std::vector<std::string> ran_text;
  for (auto n : ran) ran_text.push_back(std::to_string(n));
  EXPECT_EQ(ran_text, arrival);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
}

TEST(Dispatcher, SlowSynchronousCommandDoesNotHoldTheCaller) {
  std::latch release(1);
  std::vector<Command> table = {
      {1,
       "slow",
       RunMode::Sync,
       {},
       [&](const ipc::Args&, ipc::Context&) -> CommandResult {
         // Blocks the command thread until the test counts the latch down.
         release.wait();
         return OJson("slow");
       }},
      {2, "fast", RunMode::Sync, {}, [](const ipc::Args&, ipc::Context&) -> CommandResult {
         return OJson("fast");
       }}};
  Answers answers;
  ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                    ipc::make_threaded_executor());
  // Both return while the first body is still blocked.
  ASSERT_TRUE(d.dispatch(call("slow", Json::object(), answers.resolver())));
  ASSERT_TRUE(d.dispatch(call("fast", Json::object(), answers.resolver())));
  EXPECT_TRUE(answers.all().empty());  // the fast call waits behind the slow one
  release.count_down();
  answers.wait(2);
  auto got = answers.all();
  // Once released, the answers arrive in dispatch order.
  EXPECT_EQ(got[0].json, R"("slow")");
  EXPECT_EQ(got[1].json, R"("fast")");
}

TEST(Dispatcher, AsynchronousCommands) {
  LogCapture log;
  std::latch release(1);
  std::vector<Command> table = {
      {1,
       "ping",
       RunMode::Sync,
       {},
       [](const ipc::Args&, ipc::Context&) -> CommandResult { return OJson("pong"); }},
      {2,
       "boom",
       RunMode::Async,
       {},
       [](const ipc::Args&, ipc::Context&) -> CommandResult {
         throw std::runtime_error("disk gone");
       }},
      {3,
       "thud",
       RunMode::Async,
       {},
       [](const ipc::Args&, ipc::Context&) -> CommandResult { throw 7; }},
      {4,
       "install",
       RunMode::Async,
       {{"id", ArgType::Text}},
       [](const ipc::Args& a, ipc::Context&) -> CommandResult { return OJson(a.text("id")); }},
      {5,
       "wait",
       RunMode::Async,
       {},
       [&](const ipc::Args&, ipc::Context&) -> CommandResult {
         release.wait();
         return OJson("released");
       }},
      {6, "release", RunMode::Async, {}, [&](const ipc::Args&, ipc::Context&) -> CommandResult {
         release.count_down();
         return ipc::answer_null();
       }}};
  Answers failed;
  Answers served;
  ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                    ipc::make_threaded_executor());

  // Each failing call is awaited before the next, so f[0] to f[2] follow dispatch order. An Async
  // panic names a task number, not the command.
  ASSERT_TRUE(d.dispatch(call("boom", Json::object(), failed.resolver())));
  failed.wait(1);
  ASSERT_TRUE(d.dispatch(call("thud", Json::object(), failed.resolver())));
  failed.wait(2);
  ASSERT_TRUE(d.dispatch(call("install", Json::object(), failed.resolver())));
  failed.wait(3);
  auto f = failed.all();
  EXPECT_EQ(f[0].json, json_string("task 1 panicked with message disk gone"));
  EXPECT_EQ(f[1].json, json_string("task 2 panicked"));
  EXPECT_EQ(f[2].json, json_string("invalid args `id` for command `install`: "
                                   "command install missing required key id"));
  for (const auto& a : f) EXPECT_FALSE(a.ok);
  auto logged = log.lines();
  // Two lines, one for each thrown body. install's decode failure is answered but not logged.
  ASSERT_EQ(logged.size(), 2u);
  // The log line names the command and repeats the panic text that the answer carries.
  EXPECT_EQ(logged[0],
            "kestrune_client [ipc] command boom failed unexpectedly: task 1 panicked with message "
            "disk gone");

  // Still serving: a blocked asynchronous job holds neither the command thread nor the other
  // asynchronous commands.
  ASSERT_TRUE(d.dispatch(call("wait", Json::object(), served.resolver("wait"))));
  ASSERT_TRUE(d.dispatch(call("ping", Json::object(), served.resolver("ping"))));
  served.wait(1);
  ASSERT_TRUE(d.dispatch(call("install", Json{{"id", "pkg"}}, served.resolver("install"))));
  served.wait(2);
  // release counts the latch down from another Async job, which frees wait, so four answers arrive
  // in all.
  ASSERT_TRUE(d.dispatch(call("release", Json::object(), served.resolver("release"))));
  served.wait(4);
  auto tags = served.tags();
  // Only the first two tags are fixed, because release and wait may answer in either order.
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 2),
            (std::vector<std::string>{"ping", "install"}));
  for (const auto& a : served.all()) EXPECT_TRUE(a.ok) << a.json;
}

TEST(Dispatcher, WhatACommandSendsPrecedesItsAnswer) {
  auto app = std::make_shared<test_support::RecordingApp>();
  std::vector<std::string> page;  // what reaches the page, in order
  std::mutex mu;
  std::vector<Command> table = {{96,
                                 "stream",
                                 RunMode::Sync,
                                 {{"onEvent", ArgType::Channel}},
                                 [](const ipc::Args& a, ipc::Context& ctx) -> CommandResult {
                                   // The body emits an app event and sends a channel message, both
                                   // before it returns.
                                   ctx.app->emit("transfer-progress", OJson{{"status", "running"}});
                                   a.channel("onEvent").send(OJson{{"delta", "hi"}});
                                   return OJson("done");
                                 }}};
  std::promise<void> done;
  ipc::Dispatcher d(table, app, ipc::make_threaded_executor());
  ipc::Invoke c{"stream", Json{{"onEvent", "__CHANNEL__:3"}},
                [&](bool, std::string json) {
                  std::lock_guard lock(mu);
                  // At answer time, the resolver records how many emits the app has seen, which
                  // shows that the emit came first.
                  page.push_back("emitted " + std::to_string(app->count("emit")));
                  page.push_back("answer " + json);
                  done.set_value();
                },
                [&](std::uint64_t id, std::string json) {
                  std::lock_guard lock(mu);
                  page.push_back("channel " + std::to_string(id) + " " + json);
                  return true;
                }};
  ASSERT_TRUE(d.dispatch(std::move(c)));
  // The resolver sets the promise, so it must run exactly once; a second set_value would throw.
  done.get_future().wait();
  std::lock_guard lock(mu);
  // The channel message, then an emit count of 1, then the answer: everything the command sent
  // precedes its answer.
  EXPECT_EQ(page, (std::vector<std::string>{R"(channel 3 {"delta":"hi"})", "emitted 1",
                                            R"(answer "done")"}));
}

}  // namespace

// A long-running command (a streamed answer) runs beside the command thread: the commands sent
// after it are answered while it still runs, and its channel messages still precede its answer.
TEST(Dispatcher, ALongRunningCommandHoldsNoOneBehindIt) {
  std::latch release(1);
  std::vector<std::string> page;
  std::mutex mu;
  auto to_page = [&](std::string line) {
    std::lock_guard lock(mu);
    page.push_back(std::move(line));
  };
  // LongRunning: the body runs beside the command thread instead of on it.
  Command stream{96,
                 "stream",
                 ipc::RunMode::LongRunning,
                 {{"onEvent", ArgType::Channel}},
                 [&](const ipc::Args& a, ipc::Context&) -> CommandResult {
                   // Sends one message, blocks until the test releases the latch, then sends a
                   // second.
                   a.channel("onEvent").send(OJson("first"));
                   release.wait();
                   a.channel("onEvent").send(OJson("last"));
                   return ipc::answer_null();
                 }};
  std::vector<Command> table = {
      stream, {1, "ping", RunMode::Sync, {}, [](const ipc::Args&, ipc::Context&) -> CommandResult {
                 return OJson("pong");
               }}};
  Answers answers;
  ipc::Dispatcher d(table, std::make_shared<test_support::RecordingApp>(),
                    ipc::make_threaded_executor());
  // The stream's resolver is wrapped so its answer is also written to page, interleaved with the
  // channel lines under one mutex.
  auto stream_resolver = answers.resolver("stream");
  ASSERT_TRUE(d.dispatch({"stream", Json{{"onEvent", "__CHANNEL__:5"}},
                          [&](bool ok, std::string json) {
                            to_page("answer " + json);
                            stream_resolver(ok, json);
                          },
                          [&](std::uint64_t, std::string json) {
                            to_page("channel " + json);
                            return true;
                          }}));
  ASSERT_TRUE(d.dispatch(call("ping", Json::object(), answers.resolver("ping"))));
  // ping is answered while stream is still blocked, so ping is the only answer so far.
  answers.wait(1);
  EXPECT_EQ(answers.tags(), std::vector<std::string>{"ping"});
  release.count_down();
  answers.wait(2);
  std::lock_guard lock(mu);
  // Both channel messages come before stream's answer, even though ping was answered in between.
  EXPECT_EQ(page,
            (std::vector<std::string>{R"(channel "first")", R"(channel "last")", "answer null"}));
}
