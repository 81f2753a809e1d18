/*
 * Runs the guardian tick on a fixed clock in a sandboxed data folder, with a patrol and a
 * maintenance pass that only count and record themselves. Each tick loads the saved GuardianState
 * and compares its stored times with the interval variables to decide whether a patrol and a pass
 * are due. It runs them in that order, appends each run to the history and saves, and the tests
 * read the saved state back to check it. Further tests cover a pause, the history limit, a failed
 * save inside the loop, and the helpers that build the patrol and maintenance lines.
 */
#include "care/guardian.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/events.h"
#include "care/checkup.h"
#include "care/guardian_state.h"
#include "cloud_sandbox.h"
#include "recording_app.h"

namespace {

using base::log::Level;
using care::GuardianRun;
using care::GuardianState;
using Lines = std::vector<std::string>;

// Start of the clock for each tick; every due time in the cases is set relative to it.
constexpr std::uint64_t kStart = 1'700'000'000;
// Default patrol interval, used when the patrol interval variable is unset, empty or unparsable,
// as the DueTimes cases show.
constexpr std::uint64_t kPatrolEvery = 14400;
// Default maintenance interval; the loop's start line reports it as interval=86400s.
constexpr std::uint64_t kMaintainEvery = 86400;

// One tick at a time on a fixed clock, with a patrol and a pass that only record themselves.
// The pass takes `pass_secs` of the fake clock and may do something while it "runs".
class GuardianTick : public ::testing::Test {
 protected:
  // Clears the tick variable and both interval variables, so a test gets the default intervals
  // unless it sets them itself.
  GuardianTick() {
    for (const char* v :
         {care::kGuardianTickVar, care::kGuardianIntervalVar, care::kGuardianM4IntervalVar})
      box.set_env(v, std::nullopt);
  }
  // The lambdas capture this, so counters, the hook and clock moves all land in the fixture.
  care::GuardianWork work() {
    return {[this] {
              ++patrols;
              return Lines{"[流氓软件巡检] P"};
            },
            [this] {
              ++passes;
              during_pass();
              // clock_now keeps the running time, so a second pass in the same test ends pass_secs
              // after the first.
              box.clock().set(clock_now += pass_secs);
              // The pass returns the patrol line too, which is why a pass also stamps the stored
              // patrol time.
              return Lines{"[垃圾清理] A", "[流氓软件巡检] P"};
            }};
  }
  base::Status tick() { return care::guardian_tick(app, work()); }
  void put(const GuardianState& s) { ASSERT_TRUE(care::save_guardian_state(s)); }

  test_support::CloudSandbox box;
  std::int64_t clock_now = kStart;
  test_support::RecordingApp app;
  int patrols = 0;
  int passes = 0;
  std::uint64_t pass_secs = 7;
  // Work done while a pass runs; empty unless a test sets it.
  std::function<void()> during_pass = [] {};
};

// With no saved state both times read as never, so both run. The patrol is stamped kStart and the
// pass kStart + 7, giving two history runs, the pass lines as the last summary, and the pass end
// as both stored times.
TEST_F(GuardianTick, FirstStartPatrolsThenMaintainsWithTheEndTime) {
  ASSERT_TRUE(tick());
  EXPECT_EQ(patrols, 1);
  EXPECT_EQ(passes, 1);
  const Lines pass{"[垃圾清理] A", "[流氓软件巡检] P"};
  EXPECT_EQ(
      care::load_guardian_state(),
      (GuardianState{
          kStart + 7, pass, {{kStart, {"[流氓软件巡检] P"}}, {kStart + 7, pass}}, 0, kStart + 7}));
  // The maintenance-done event carries the pass lines as one JSON array.
  auto events = app.events(base::events::kGuardianMaintenanceDone);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(base::dump_compact(events[0]), R"(["[垃圾清理] A","[流氓软件巡检] P"])");
  // The patrol's own line is logged by the tick (the pass logs its own lines itself).
  EXPECT_EQ(box.messages(Level::Info, care::kGuardianTarget), Lines{"[guardian] [流氓软件巡检] P"});
}

TEST_F(GuardianTick, DueTimes) {
  struct Case {
    const char* name;
    std::uint64_t last_patrol;
    std::uint64_t last_maintenance;
    std::vector<std::pair<const char*, std::string>> env;
    bool patrol;
    bool pass;
  };
  // A job is due once now reaches its stored time plus its interval; one second short is not. In
  // the plus case the patrol interval is 60 and is reached exactly, while the maintenance interval
  // is 61 and is one second short.
  const Case cases[] = {
      {"both just done", kStart, kStart, {}, false, false},
      {"patrol one second early", kStart - kPatrolEvery + 1, kStart, {}, false, false},
      {"patrol exactly due", kStart - kPatrolEvery, kStart, {}, true, false},
      {"pass one second early", kStart, kStart - kMaintainEvery + 1, {}, false, false},
      {"pass exactly due", kStart, kStart - kMaintainEvery, {}, false, true},
      {"both never", 0, 0, {}, true, true},
      {"clock set back: not due before the stored time plus the interval",
       kStart + 100,
       kStart + 100,
       {},
       false,
       false},
      {"interval 0: due on every tick, even with the clock set back",
       kStart + 100,
       kStart,
       {{care::kGuardianM4IntervalVar, "0"}},
       true,
       false},
      {"a leading plus is accepted",
       kStart - 60,
       kStart - 60,
       {{care::kGuardianM4IntervalVar, "+60"}, {care::kGuardianIntervalVar, "+61"}},
       true,
       false},
      {"unparsable values give the defaults",
       kStart - 60,
       kStart - 60,
       {{care::kGuardianM4IntervalVar, " 60"}, {care::kGuardianIntervalVar, "-1"}},
       false,
       false},
      {"an empty value gives the default",
       kStart - kPatrolEvery,
       kStart - 60,
       {{care::kGuardianM4IntervalVar, ""}, {care::kGuardianIntervalVar, "sixty"}},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the variables at the end of each case, so a value set for one case does not reach
    // the next.
    test_support::ScopedEnv env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    patrols = passes = 0;
    // The clock and clock_now are reset together, since the pass advances from clock_now.
    box.clock().set(clock_now = kStart);
    app.clear();
    // The summary "old" is only replaced by a pass. History starts empty, so afterwards its size
    // counts the runs of this one tick.
    GuardianState before{c.last_maintenance, {"old"}, {}, 0, c.last_patrol};
    put(before);
    ASSERT_TRUE(tick());
    EXPECT_EQ(patrols, c.patrol ? 1 : 0);
    EXPECT_EQ(passes, c.pass ? 1 : 0);
    const GuardianState after = care::load_guardian_state();
    const std::uint64_t end = c.pass ? kStart + pass_secs : 0;
    EXPECT_EQ(after.last_maintenance_at, c.pass ? end : c.last_maintenance);
    // A pass stamps its end as the patrol time; a patrol alone stamps the tick's start.
    EXPECT_EQ(after.last_m4_patrol_at, c.pass ? end : c.patrol ? kStart : c.last_patrol);
    EXPECT_EQ(after.history.size(), std::size_t(c.patrol) + std::size_t(c.pass));
    EXPECT_EQ(app.events(base::events::kGuardianMaintenanceDone).size(), c.pass ? 1u : 0u);
  }
}

TEST_F(GuardianTick, APausedTickOnlyLogs) {
  struct Case {
    std::uint64_t paused_until;
    bool paused;
    std::string line;
  };
  // Remaining time is shown in whole minutes rounded down: 3599 seconds give 59, and 1 second
  // gives 0.
  const Case cases[] = {
      {kStart + 3599, true, "[guardian] 守护已暂停（剩余约 59 分钟），本轮跳过"},
      {kStart + 1, true, "[guardian] 守护已暂停（剩余约 0 分钟），本轮跳过"},
      {kStart, false, ""},  // a pause that ends now is over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paused_until);
    patrols = passes = 0;
    box.clock().set(clock_now = kStart);
    box.clear_logs();
    // Both stored times are zero, so an unpaused tick runs a patrol and a pass; the last case
    // counts those as 2.
    put(GuardianState{0, {}, {}, c.paused_until, 0});
    ASSERT_TRUE(tick());
    EXPECT_EQ(patrols + passes, c.paused ? 0 : 2);
    EXPECT_EQ(box.messages(Level::Debug, care::kGuardianTarget),
              c.paused ? Lines{c.line} : Lines{});
    if (c.paused) {
      // A paused tick leaves the saved state exactly as it was put.
      EXPECT_EQ(care::load_guardian_state(), (GuardianState{0, {}, {}, c.paused_until, 0}));
    }
  }
}

// The tray pauses while a long pass runs: the pass's save keeps the pause.
TEST_F(GuardianTick, APauseSetDuringAPassSurvivesIt) {
  pass_secs = 600;
  // The pause is taken while the clock still reads kStart, so 24 hours put its end at kStart +
  // 86400.
  during_pass = [] { ASSERT_TRUE(care::pause_guardian(24)); };
  ASSERT_TRUE(tick());
  const GuardianState after = care::load_guardian_state();
  // The pass saves after the pause was written, yet the pause stays alongside the pass's own time
  // and two history runs.
  EXPECT_EQ(after.paused_until, kStart + 86400);
  EXPECT_EQ(after.last_maintenance_at, kStart + 600);
  EXPECT_EQ(after.history.size(), 2u);
  // ...and the next tick honours it.
  patrols = passes = 0;
  // The times are cleared so both jobs would be due, leaving the pause as the only reason nothing
  // runs.
  put(GuardianState{0, {}, {}, after.paused_until, 0});
  ASSERT_TRUE(tick());
  EXPECT_EQ(patrols + passes, 0);
}

TEST_F(GuardianTick, TheHistoryKeepsThirtyRuns) {
  // A default state has zero times, so this tick adds a patrol and a pass. That makes 32 runs, cut
  // back to 30 by dropping the oldest two, runs 1 and 2.
  GuardianState full;
  for (std::uint64_t i = 1; i <= 30; ++i) full.history.push_back({i, {std::to_string(i)}});
  put(full);
  ASSERT_TRUE(tick());
  const auto history = care::load_guardian_state().history;
  ASSERT_EQ(history.size(), 30u);
  EXPECT_EQ(history[0], (GuardianRun{3, {"3"}}));
  EXPECT_EQ(history[28].lines, Lines{"[流氓软件巡检] P"});
  EXPECT_EQ(history[29].at, kStart + 7);
}

// A failed save ends the tick: after the patrol no pass is tried, and the loop warns and
// goes on.
TEST_F(GuardianTick, AFailedSaveEndsTheTick) {
  // A regular file where the data folder should be makes every save fail.
  std::filesystem::create_directories(box.data_dir().parent_path());
  { std::ofstream(box.data_dir()) << "x"; }
  // The leading plus is accepted, so the tick is 5 seconds.
  box.set_env(care::kGuardianTickVar, "+5");
  std::vector<std::uint64_t> pauses;
  // The sleeper receives the tick length. Returning false ends the loop after its first sleep, as
  // the single recorded pause shows.
  care::run_guardian(app, work(), [&](std::uint64_t secs) {
    pauses.push_back(secs);
    return false;
  });
  EXPECT_EQ(patrols, 1);
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(pauses, std::vector<std::uint64_t>{5});
  EXPECT_EQ(box.messages(Level::Info, care::kGuardianTarget)[0],
            "[guardian] 主动维护线程启动，tick=5s interval=86400s");
  auto warns = box.messages(Level::Warn, care::kGuardianTarget);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("[guardian] tick 失败（下轮重试）: ")) << warns[0];
  // No event reaches the app, since the tick ended before any pass.
  EXPECT_TRUE(app.calls().empty());
}

// With findings, patrol_outcome drops the first evidence line and puts a count and the finding
// names joined by 、 in its place. It appends the remaining evidence after ；, then the advice.
// names keeps only the findings the predicate accepts.
TEST(GuardianPatrol, Outcomes) {
  auto finding = [](std::string name) {
    care::ScanFinding f;
    f.name = std::move(name);
    return f;
  };
  // Only names starting with Driver are accepted, so of the two findings only DriverBoost is
  // listed.
  const auto uninstall = [](std::string_view name) { return name.starts_with("Driver"); };
  struct Case {
    const char* name;
    care::SecurityScan scan;
    std::string summary;
    Lines names;
  };
  const std::string advice =
      "。建议：打开客户端「体检」页复核后一键处理（自动卸载需您确认，不会静默执行）";
  const Case cases[] = {
      {"nothing", {"low", {}, {}, false}, "未发现流氓软件，安全防护状态正常", {}},
      {"two findings, the first evidence line left out",
       {"high",
        {"检测到 2 个可疑软件", "另有说明"},
        {finding("DriverBoost"), finding("baidu")},
        true},
       "发现 2 个可疑进程（DriverBoost、baidu）；另有说明" + advice,
       {"DriverBoost"}},
      {"evidence only", {"high", {"信誉库命中"}, {}, true}, "信誉库命中" + advice, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = care::patrol_outcome(c.scan, uninstall);
    EXPECT_EQ(out.summary, c.summary);
    EXPECT_EQ(out.names, c.names);
  }
}

// m4_patrol tags the summary, stores it as the m4_malware module of the check-up cache, and sends
// a severe-hit event with the finding names and nothing treated.
TEST(GuardianPatrol, StoresItsModuleAndTellsThePage) {
  test_support::CloudSandbox box;
  test_support::RecordingApp app;
  care::ScanFinding hit;
  hit.name = "DriverBoosterHelper";
  const care::SecurityScan scan{"high", {"检测到 1 个可疑软件"}, {hit}, true};
  auto lines = care::m4_patrol(app, [&] { return scan; });
  const std::string summary =
      "发现 1 "
      "个可疑进程（DriverBoosterHelper）。建议：打开客户端「体检」页复核后一键处理（自动卸载需"
      "您确认，不会静默执行）";
  EXPECT_EQ(lines, Lines{"[流氓软件巡检] " + summary});
  auto cache = care::load_checkup_cache();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->modules,
            (std::vector<care::ModuleState>{{"m4_malware", true, "high", summary}}));
  auto events = app.events(base::events::kM4SevereHit);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(base::dump_compact(events[0]),
            R"({"names":["DriverBoosterHelper"],"auto_treated":false,"treated":[]})");

  // Nothing found: the normal line, no event.
  app.clear();
  // With nothing found there is only the normal line, and no app call at all.
  lines = care::m4_patrol(app, [] { return care::SecurityScan{"low", {}, {}, false}; });
  EXPECT_EQ(lines, Lines{"[流氓软件巡检] 未发现流氓软件，安全防护状态正常"});
  EXPECT_TRUE(app.calls().empty());
}

// maintenance_lines gives one line per area in a fixed order: cleanup, startup audit, patches,
// disk, then the patrol lines as given.
TEST(GuardianMaintenance, Lines) {
  care::MaintenanceFindings normal;
  normal.cleanup = {true, 3,  "治疗完成", {"磁盘清理仅支持 Windows；当前环境跳过（安全保护）"},
                    true, {}, {}};
  normal.startup.notes = {"stub"};
  // check_patches really runs here, so its line is the non-Windows skip message.
  normal.patches = care::check_patches();
  normal.patrol = {"[流氓软件巡检] 未发现流氓软件，安全防护状态正常"};
  EXPECT_EQ(care::maintenance_lines(normal),
            (Lines{"[垃圾清理] 磁盘清理仅支持 Windows；当前环境跳过（安全保护）",
                   "[开机项审计] 自启项 0 个，数量正常",
                   "[补丁检查] 补丁检查仅支持 Windows；当前环境跳过（开发模式）",
                   "[磁盘预警] 磁盘空间正常", "[流氓软件巡检] 未发现流氓软件，安全防护状态正常"}));

  care::MaintenanceFindings troubled = normal;
  // An unfinished cleanup shows its message after 未完成：.
  troubled.cleanup = {false, 3, "需要用户明确同意才能执行治疗", {}, false, {}, {}};
  troubled.startup.detected = true;
  troubled.startup.evidence = {"自启项 3 个", "其中 2 个第三方"};
  // Three findings with one kept: the line counts 3 items and 2 suspected third-party ones, with
  // the evidence joined by ；.
  troubled.startup.findings.resize(3);
  troubled.startup.findings[0].keep = true;
  // A detected disk shows its evidence joined by ；, then its severity in brackets, then the
  // advice.
  troubled.disk.detected = true;
  troubled.disk.severity = "critical";
  troubled.disk.evidence = {"C 盘已用 96%", "剩余 4 GB"};
  EXPECT_EQ(
      care::maintenance_lines(troubled),
      (Lines{"[垃圾清理] 未完成：需要用户明确同意才能执行治疗",
             "[开机项审计] 检测到 3 个自启项（自启项 3 个；其中 2 个第三方），其中 2 个疑似第三方"
             "塞入；已在体检报告列出，禁用需您确认后执行",
             "[补丁检查] 补丁检查仅支持 Windows；当前环境跳过（开发模式）",
             "[磁盘预警] C 盘已用 96%；剩余 4 GB（critical）。垃圾清理已执行，如仍紧张建议在客户端"
             "查看搬家方案",
             "[流氓软件巡检] 未发现流氓软件，安全防护状态正常"}));
}

}  // namespace
