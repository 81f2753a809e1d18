/*
 * Drives the device's task poller against a scripted fake cloud. Each poll fetches the pending
 * list, and each task then posts progress states numbered one past its previous seq, followed by a
 * final report. The fixture feeds fixed playbook results through a PlaybookWorld and records
 * snapshots and experience reports instead of sending them. The tests cover the path taken for
 * each task state and danger level, failures that end a task or a whole poll, and percent-encoding
 * of ids in paths. They also cover the on-disk once-per-task experience set, output truncation and
 * the poll loop's interval.
 */
#include "care/tasks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "base/file.h"
#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using care::ExperienceReport;
using Lines = std::vector<std::string>;

// This is the stdout of the patch-check step on a non-Windows development machine, and it appears
// verbatim as the report's single step.
const std::string kPatchLine = "补丁检查仅支持 Windows；当前环境跳过（开发模式）";

// A logged-in device whose cloud answers `pending` with a list and accepts every progress and
// report (unless a test scripts otherwise); the playbooks run on fixtures.
class TaskPolling : public ::testing::Test {
 protected:
  TaskPolling() {
    box.log_in();
    // Result 1 carries the boot metrics that the checkup report copies out (40 s, 12 items).
    // Result 3 is the detected one, and its evidence lines are appended to its step's stdout.
    world.quick_scan = [] {
      care::DiagnosticsResult one;
      one.id = 1;
      one.name = "开机自启泛滥";
      one.severity = "low";
      one.summary = "s1";
      one.boot_seconds = 40;
      one.startup_items = 12;
      care::DiagnosticsResult three;
      three.id = 3;
      three.name = "系统盘空间不足";
      three.severity = "critical";
      three.detected = true;
      three.summary = "s3";
      three.evidence = {"C 盘已用 96%", "剩余 4 GB"};
      return std::vector<care::DiagnosticsResult>{one, three};
    };
    // Only the number of results is kept, so a test can check that the whole scan was stored.
    world.save_snapshot = [this](const std::vector<care::DiagnosticsResult>& r) {
      snapshots.push_back(r.size());
    };
    world.clean = [] {
      return care::CleanDiskReport{{"磁盘清理仅支持 Windows；当前环境跳过（安全保护）"}, {}};
    };
    world.startup_items = [] {
      care::ModuleScan scan;
      scan.evidence = {"自启项 2 个"};
      // The fifth field is true only for Audio, and the audit output marks only Updater as
      // third-party, counting 1 of the 2 entries.
      scan.findings = {{"Updater", "", "", 0, false, 0}, {"Audio", "", "", 0, true, 0}};
      scan.detected = true;
      return scan;
    };
    world.report = [this](ExperienceReport r) { reports.push_back(std::move(r)); };
    // This is the default answer for every progress and report post. FailuresEndTheTaskOrThePoll
    // installs its own handler to refuse some of them.
    box.cloud().on("POST", "/api/v1/execution/tasks/*", fake_cloud::json(200, "{}"));
  }
  void pending(const std::string& list) {
    // A later call scripts a new list for the next poll, as the loop in
    // FailuresEndTheTaskOrThePoll and the c2 step rely on.
    box.cloud().on("GET", care::kPendingTasksPath, fake_cloud::json(200, list));
  }
  // Every request after the poll, as "METHOD target body".
  Lines sent() {
    // Poll requests are dropped so an expectation lists only what the tasks themselves sent, in
    // the order they were sent.
    Lines out;
    for (const auto& r : box.cloud().requests())
      if (r.path != care::kPendingTasksPath)
        out.push_back(r.method + " " + r.target + " " + r.body);
    return out;
  }
  static std::string task(const std::string& id, const std::string& playbook,
                          const std::string& state, std::int64_t seq, const std::string& danger) {
    // Builds one list element with every field the poller reads. An element missing danger_level
    // fails the whole poll, as FailuresEndTheTaskOrThePoll shows.
    return R"({"task_id":")" + id + R"(","playbook":")" + playbook + R"(","version":1,"state":")" +
           state + R"(","seq":)" + std::to_string(seq) + R"(,"danger_level":")" + danger + R"("})";
  }
  static std::string progress(const std::string& id, std::int64_t seq, const std::string& state,
                              const std::string& note = "null") {
    // note defaults to the JSON literal null, so a caller passing text must add the quotes itself,
    // as the refusal case does. Keys appear in sorted order: note, seq, state.
    return "POST /api/v1/execution/tasks/" + id + "/progress {\"note\":" + note +
           ",\"seq\":" + std::to_string(seq) + ",\"state\":\"" + state + "\"}";
  }

  // Uses the real clock. The constructor logs this device in, which gives every request the bearer
  // token checked later.
  test_support::CloudSandbox box{test_support::Clock::System};
  care::PlaybookWorld world;
  std::vector<std::size_t> snapshots;
  std::vector<ExperienceReport> reports;
};

TEST_F(TaskPolling, APatchCheckFromQueuedToDone) {
  // Starting from seq 10, a queued low-danger task posts five states at seq 11 to 15, each one
  // above the last, then a report whose single step holds kPatchLine.
  pending("[" + task("t-1", "pc_patch_check", "queued", 10, "low") + "]");
  care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
  EXPECT_EQ(sent(),
            (Lines{progress("t-1", 11, "precheck"), progress("t-1", 12, "snapshot"),
                   progress("t-1", 13, "running"), progress("t-1", 14, "verifying"),
                   progress("t-1", 15, "done"),
                   "POST /api/v1/execution/tasks/t-1/report "
                   R"({"error":null,"final_state":"done","steps":[{"action":"pc_patch_check",)"
                   R"("exit_code":0,"stdout":")" +
                       kPatchLine + R"(","stderr":"","duration_ms":0}]})"}));
  EXPECT_EQ(box.cloud().requests(care::kPendingTasksPath)[0].header("authorization"),
            "Bearer device-token");
  EXPECT_EQ(box.messages(Level::Info, care::kTasksTarget),
            (Lines{"[tasks] 领取任务 t-1 playbook=pc_patch_check state=queued seq=10 danger=low",
                   "[tasks] 任务 t-1 终态 done"}));
  // A patch check makes no experience report even when it ends done.
  EXPECT_TRUE(reports.empty());
}

TEST_F(TaskPolling, EachStateItsPath) {
  // There is one task per path. Their seqs start at 0, 5, 7, 1 and -3 to show that each task
  // counts on from its own seq, negative values included.
  pending("[" + task("a", "pc_clean", "queued", 0, "LOW") + "," +
          task("b", "pc_clean", "queued", 5, "medium") + "," +
          task("c", "pc_reinstall", "running", 7, "low") + "," +
          task("d", "pc_clean", "done", 1, "low") + "," +
          task("e", "pc_startup_audit", "running", -3, "high") + "]");
  care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
  const std::string refusal =
      "客户端当前版本暂不支持自动执行剧本 pc_reinstall（重装请从客户端首页发起）";
  EXPECT_EQ(
      sent(),
      (Lines{
          // Anything but exactly "low" waits for an approval and is not run.
          progress("a", 1, "precheck"), progress("a", 2, "snapshot"), progress("a", 3, "gate"),
          progress("a", 4, "awaiting_approval"), progress("b", 6, "precheck"),
          progress("b", 7, "snapshot"), progress("b", 8, "gate"),
          progress("b", 9, "awaiting_approval"),
          // A playbook this client does not run fails with its refusal.
          progress("c", 8, "failed", "\"" + refusal + "\""),
          "POST /api/v1/execution/tasks/c/report {\"error\":\"" + refusal +
              R"(","final_state":"failed","steps":[]})",
          // "done" is not for this client; a running task runs at once.
          progress("e", -2, "verifying"), progress("e", -1, "done"),
          "POST /api/v1/execution/tasks/e/report "
          R"({"error":null,"final_state":"done","steps":[{"action":"pc_startup_audit:m1_startup",)"
          R"("exit_code":0,"stdout":"自启项共 2 个（自启项 2 个），疑似第三方塞入 1 个\n  · Updater（第三方）\n  · Audio",)"
          R"("stderr":"","duration_ms":0}]})"}));
  // Task d gets only this warning and sends no request at all.
  EXPECT_EQ(box.messages(Level::Warn, care::kTasksTarget),
            Lines{"[tasks] 任务 d 状态 done 不在处理范围"});
  auto infos = box.messages(Level::Info, care::kTasksTarget);
  // A gated task logs that it is waiting for approval instead of logging a final state.
  EXPECT_NE(std::find(infos.begin(), infos.end(), "[tasks] 任务 a 已挂起待审批"), infos.end());
  EXPECT_NE(std::find(infos.begin(), infos.end(), "[tasks] 任务 c 终态 failed"), infos.end());
  EXPECT_TRUE(reports.empty());
}

TEST_F(TaskPolling, TheCheckupPlaybookStoresItsScanAndReportsItsMetrics) {
  // The checkup runs straight from running and stores the two-result scan once. Its report lifts
  // boot_seconds and startup_items from result 1 to the top level, beside one pc_scan:m<id> step
  // per result.
  pending("[" + task("k", "pc_checkup", "running", 0, "low") + "]");
  care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
  EXPECT_EQ(snapshots, std::vector<std::size_t>{2});
  auto report = box.cloud().requests("/api/v1/execution/tasks/k/report");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(
      report[0].body,
      R"({"boot_seconds":40,"error":null,"final_state":"done","startup_items":12,"steps":[)"
      R"({"action":"pc_scan:m1","exit_code":0,"stdout":"[low] 开机自启泛滥（正常）\ns1\n",)"
      R"("stderr":"","duration_ms":0},)"
      R"({"action":"pc_scan:m3","exit_code":0,"stdout":"[critical] 系统盘空间不足（发现问题）\ns3\n)"
      R"(C 盘已用 96%\n剩余 4 GB","stderr":"","duration_ms":0}]})");
}

TEST_F(TaskPolling, FailuresEndTheTaskOrThePoll) {
  // The snapshot progress is refused: nothing after it for that task; the next task runs.
  box.cloud().handle("POST", "/api/v1/execution/tasks/*", [](const fake_cloud::Recorded& r) {
    if (r.body.find("\"snapshot\"") != std::string::npos) return fake_cloud::json(500, "{}");
    if (r.path == "/api/v1/execution/tasks/r/report") return fake_cloud::json(409, "{}");
    return fake_cloud::json(200, "{}");
  });
  pending(
      "[" + task("s", "pc_clean", "queued", 0, "low") + "," +
      task("r", "pc_clean", "running", 0, "low") + "," +
      task("m", "pc_patch_check", "running", std::numeric_limits<std::int64_t>::max() - 1, "low") +
      "]");
  care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
  // s stops after precheck and the refused snapshot (2 requests). r sends verifying, done and its
  // refused report (3). m starts at max-1, sends verifying at the maximum, then cannot number done
  // (1).
  EXPECT_EQ(sent().size(), 2u + 3u + 1u);
  EXPECT_EQ(box.messages(Level::Warn, care::kTasksTarget),
            (Lines{"[tasks] 任务 s 处理失败: progress snapshot 返回 500 Internal Server Error",
                   "[tasks] 任务 r 处理失败: report 返回 409 Conflict",
                   // The counter never wraps: the task ends at the top of the range.
                   "[tasks] 任务 m 处理失败: progress done 序号溢出（seq=9223372036854775807）"}));
  EXPECT_TRUE(reports.empty());  // a refused report makes no experience report

  struct Case {
    const char* name;
    fake_cloud::Reply reply;
    std::string warning;
  };
  // Each case breaks the poll itself, giving exactly one warning and no progress or report, even
  // for a well-formed element in the list.
  const Case cases[] = {
      {"a refused poll", fake_cloud::json(503, "{}"),
       "[tasks] 轮询失败（下轮重试）: pending 返回 503 Service Unavailable"},
      {"not JSON", fake_cloud::json(200, "<html>"), "[tasks] 轮询失败（下轮重试）: "},
      {"an object", fake_cloud::json(200, "{}"), "[tasks] 轮询失败（下轮重试）: "},
      {"an element without its danger level",
       fake_cloud::json(
           200, R"([{"task_id":"x","playbook":"pc_clean","version":1,"state":"running","seq":0}])"),
       "[tasks] 轮询失败（下轮重试）: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logs and recorded requests are reset so that each case counts only its own warning and
    // requests.
    box.clear_logs();
    box.cloud().clear_requests();
    box.cloud().on("GET", care::kPendingTasksPath, c.reply);
    care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
    auto warns = box.messages(Level::Warn, care::kTasksTarget);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with(c.warning)) << warns[0];
    EXPECT_TRUE(sent().empty());
  }
}

// Ids from the cloud only ever reach their own encoded path.
TEST_F(TaskPolling, HostileTaskIdsStayInTheirSegment) {
  // All three tasks start from running, so each id gets two progress posts and a report. Even a
  // lone pair of dots is encoded, as %2E%2E.
  pending("[" + task("..", "pc_patch_check", "running", 0, "low") + "," +
          task("../../../api/home/experience", "pc_patch_check", "running", 0, "low") + "," +
          task("a/b?c#d", "pc_patch_check", "running", 0, "low") + "]");
  care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
  Lines targets;
  for (const auto& r : box.cloud().requests())
    if (r.method == "POST") targets.push_back(r.target);
  const std::string base = "/api/v1/execution/tasks/";
  const std::string ids[] = {"%2E%2E", "..%2F..%2F..%2Fapi%2Fhome%2Fexperience", "a%2Fb%3Fc%23d"};
  Lines want;
  for (const auto& id : ids)
    for (const char* tail : {"/progress", "/progress", "/report"}) want.push_back(base + id + tail);
  EXPECT_EQ(targets, want);
  // The raw id stays in the log.
  auto infos = box.messages(Level::Info, care::kTasksTarget);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "[tasks] 任务 .. 终态 done"), infos.end());
}

TEST_F(TaskPolling, ACleanupIsReportedOncePerTaskAcrossRestarts) {
  // c1 is polled three times: twice by one poller, and once by a fresh poller after the first is
  // destroyed.
  pending("[" + task("c1", "pc_clean", "running", 0, "low") + "]");
  const std::string id = cloud::compute_hardware_fingerprint().id;
  {
    care::TaskPoller poller(id, world);
    poller.poll_once();
    poller.poll_once();  // the cloud left it running: run and reported again, no second report
  }
  care::TaskPoller(id, world).poll_once();  // a restart reads the list back
  // The cloud gets a report on every run, but the experience report goes out only the first time.
  // Its key is "task:" plus the id, and it is kept in the file that the fresh poller reads back.
  EXPECT_EQ(box.cloud().requests("/api/v1/execution/tasks/c1/report").size(), 3u);
  ASSERT_EQ(reports.size(), 1u);
  // The clean stub reported no freed amount, so this report carries no metric_after.
  ExperienceReport want;
  want.symptom_summary = "垃圾清理";
  want.symptom_tags = {"disk.system_space_low"};
  want.action_taken = "pc_clean/m3_disk";
  want.outcome = "success";
  EXPECT_EQ(reports[0], want);
  EXPECT_EQ(*base::read_file(care::experience_reported_path()), R"(["task:c1"])");
  EXPECT_EQ(box.messages(Level::Info, care::kExperienceTarget),
            (Lines{"[experience] 任务 c1 已上报过经验，本次跳过（幂等）",
                   "[experience] 任务 c1 已上报过经验，本次跳过（幂等）"}));

  // Metrics go along as the report's after-measurement.
  world.clean = [] { return care::CleanDiskReport{{"freed"}, 300}; };
  // The new task's clean frees 300 MB, and that figure travels as metric_after under
  // space_freed_mb.
  pending("[" + task("c2", "pc_clean", "running", 0, "low") + "]");
  care::TaskPoller(id, world).poll_once();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].metric_after, (base::Json{{"space_freed_mb", 300}}));
}

TEST_F(TaskPolling, TheReportedListKeepsTheNewest512) {
  const std::string id = cloud::compute_hardware_fingerprint().id;
  base::Json keys = base::Json::array();
  // Fills the file to its 512-entry limit. Because old1 is among the keys, that task counts as
  // already reported.
  for (int i = 0; i < 512; ++i) keys.push_back("task:old" + std::to_string(i));
  ASSERT_TRUE(base::write_file_atomic(care::experience_reported_path(), base::dump_compact(keys)));
  pending("[" + task("old1", "pc_clean", "running", 0, "low") + "," +
          task("new", "pc_clean", "running", 0, "low") + "]");
  // Only new is reported. Adding it evicts the oldest key, old0, so old1 moves to the front and
  // the list stays at 512. Seeing old1 again does not move it to the back.
  care::TaskPoller(id, world).poll_once();
  EXPECT_EQ(reports.size(), 1u);
  auto stored = base::parse_as<Lines>(*base::read_file(care::experience_reported_path()));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 512u);
  EXPECT_EQ(stored->front(), "task:old1");
  EXPECT_EQ(stored->back(), "task:new");

  // A file that is not a list of texts counts as empty; one that cannot be written only warns.
  for (const char* text : {R"({"task:new": true})", R"([1])", "nope"}) {
    // An object, a list of numbers and non-JSON text are each read as an empty set, so both old1
    // and new are reported again.
    SCOPED_TRACE(text);
    reports.clear();
    ASSERT_TRUE(base::write_file_atomic(care::experience_reported_path(), text));
    care::TaskPoller(id, world).poll_once();
    EXPECT_EQ(reports.size(), 2u);
  }
  reports.clear();
  std::filesystem::remove(care::experience_reported_path());
  // With a directory at the file's path the write fails. The poller warns and keeps the keys in
  // memory, so its second poll reports nothing new.
  std::filesystem::create_directories(care::experience_reported_path());  // a folder in its place
  care::TaskPoller poller(id, world);
  poller.poll_once();
  poller.poll_once();
  EXPECT_EQ(reports.size(), 2u);  // the memory still knows them the second time
  auto warns = box.messages(Level::Warn, care::kExperienceTarget);
  ASSERT_FALSE(warns.empty());
  EXPECT_TRUE(warns[0].starts_with("[experience] 幂等去重集合写盘失败（仅内存去重）: "))
      << warns[0];
}

TEST_F(TaskPolling, StepOutputIsCutByCharacters) {
  std::string long_line;
  // The line is 3801 characters of three UTF-8 bytes each. The step keeps the first 3800
  // characters, 11400 bytes, and never cuts a character in half.
  for (int i = 0; i < 3801; ++i) long_line += "字";
  world.patches = [&] { return Lines{long_line}; };
  pending("[" + task("p", "pc_patch_check", "running", 0, "low") + "]");
  care::TaskPoller(cloud::compute_hardware_fingerprint().id, world).poll_once();
  auto report = box.cloud().requests("/api/v1/execution/tasks/p/report");
  ASSERT_EQ(report.size(), 1u);
  auto body = base::parse_json(report[0].body);
  ASSERT_TRUE(body.has_value());
  const std::string out = (*body)["steps"][0]["stdout"];
  EXPECT_EQ(out, long_line.substr(0, 3800 * 3));
}

TEST_F(TaskPolling, TheLoopPollsThenPausesForItsInterval) {
  // The leading plus sign is accepted, giving an interval of 2 seconds.
  box.set_env(care::kTaskPollVar, "+2");
  pending("[]");
  std::vector<std::uint64_t> pauses;
  // Each pass polls once and then calls the pause with the interval. The loop ends when the pause
  // returns false, here at the second pause, which gives two polls and two pauses.
  care::poll_tasks(
      cloud::compute_hardware_fingerprint().id,
      [&](std::uint64_t secs) {
        pauses.push_back(secs);
        return pauses.size() < 2;
      },
      world);
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(box.cloud().requests(care::kPendingTasksPath).size(), 2u);
  EXPECT_TRUE(sent().empty());  // an empty list: nothing but the poll
  EXPECT_EQ(box.messages(Level::Info, care::kTasksTarget), Lines{"[tasks] 任务轮询启动，间隔 2s"});
}

}  // namespace
