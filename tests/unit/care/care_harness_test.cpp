// The care commands end to end: the headless harness runs them from the real table through the
// dispatcher, on this machine, in the sandbox's home and against the fake cloud.
#ifdef KESTRUNE_HARNESS_PATH
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "care/checkup.h"
#include "care/experience.h"
#include "care/guardian_state.h"
#include "cloud_sandbox.h"
#include "fake_ping.h"
#include "harness.h"

namespace {

// A ping that never ends: the diagnosis still answers, after the probe's limit.
TEST(CareHarness, DiagnosisAnswersTenResultsAndStoresThem) {
  test_support::CloudSandbox box{test_support::Clock::System};
  test_support::FakePing ping("64 bytes from 8.8.8.8: icmp_seq=1 ttl=117 time=31ms\n", true);
  // Any hardware id string is accepted.
  auto run = test_support::run_harness("run_diagnostics", R"({"hardwareId":"anything"})");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto results = base::parse_json(run.out);
  ASSERT_TRUE(results.has_value()) << run.out;
  // Ten results, one per root cause, in table order. The cache written by the same run has one
  // entry per result, holding its module key and the answer's detected and severity.
  ASSERT_EQ(results->size(), 10u);
  auto cache = care::load_checkup_cache();
  ASSERT_TRUE(cache.has_value());
  ASSERT_EQ(cache->modules.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& r = (*results)[i];
    const auto& cause = care::root_causes()[i];
    SCOPED_TRACE(cause.module);
    EXPECT_EQ(r["id"], cause.id);
    EXPECT_EQ(r["name"], cause.title);
    EXPECT_EQ(r["summary"], cause.summary);
    EXPECT_EQ(r["fixable"], cause.fixable);
    // There is no boot estimate, so boot_seconds is left out.
    EXPECT_EQ(r.contains("boot_seconds"), false);
    EXPECT_EQ(cache->modules[i], (care::ModuleState{std::string(cause.module), r["detected"],
                                                    r["severity"], std::string(cause.summary)}));
  }
  // This machine has no drive C:; the ping's 31 ms is low.
  EXPECT_EQ((*results)[2]["severity"], "low");
  // Index 2 is cause 3, the C: drive, and index 7 is cause 8, the network; with a 31 ms ping the
  // network is not detected.
  EXPECT_EQ((*results)[7]["severity"], "low");
  EXPECT_EQ((*results)[7]["detected"], false);
}

TEST(CareHarness, ReinstallOutcomeAnswersBeforeTheCloud) {
  test_support::CloudSandbox box{test_support::Clock::System};
  box.log_in();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // The handler for the experience upload blocks for up to 30 seconds until released; BeforeAnswer
  // records the request before the handler replies.
  box.cloud().handle(
      "POST", std::string(care::kExperiencePath),
      [&](const fake_cloud::Recorded&) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        return fake_cloud::json(200, "{}");
      },
      fake_cloud::LogRequest::BeforeAnswer);
  // run_harness returns only after the harness exits. Reaching the lock with released still false
  // shows the command answered while the upload was still waiting.
  auto run = test_support::run_harness("report_reinstall_outcome",
                                       R"({"targetOs":"Win11","success":false})");
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(released);  // the answer came while the cloud had not answered
    // Releasing lets the blocked handler answer instead of waiting out its 30 seconds.
    released = true;
  }
  cv.notify_all();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "null");
}

TEST(CareHarness, DiskCleanupAnswersItsFixedResults) {
  test_support::CloudSandbox box{test_support::Clock::System};
  // Without Windows, the scan answers a fixed empty result with one note.
  auto scan = test_support::run_harness("scan_disk_cleanup", "{}");
  EXPECT_EQ(scan.exit_code, 0);
  EXPECT_EQ(scan.out, R"({"categories":[],"total_cleanable_bytes":0,"large_files":[],)"
                      R"("notes":["磁盘清理仅支持 Windows；当前环境跳过（开发模式安全保护）"]})");
  // Each requested id gets one result, in order and with duplicates kept: temp appears twice, and
  // x gets the unknown-category name. recycleConfirmed false is accepted, and nothing is freed.
  auto clean = test_support::run_harness(
      "clean_disk_categories", R"({"categoryIds":["temp","x","temp"],"recycleConfirmed":false})");
  EXPECT_EQ(clean.exit_code, 0);
  const std::string note = "磁盘清理仅支持 Windows；当前环境跳过（安全保护）";
  EXPECT_EQ(clean.out,
            R"({"results":[{"id":"temp","name":"系统临时文件","freed_bytes":0,"files_removed":0,)"
            R"("note":")" +
                note +
                R"("},{"id":"x","name":"未知类别","freed_bytes":0,)"
                R"("files_removed":0,"note":")" +
                note +
                R"("},{"id":"temp","name":"系统临时文件",)"
                R"("freed_bytes":0,"files_removed":0,"note":")" +
                note + R"("}],"total_freed_bytes":0})");
  // categoryIds must be a list; a single string fails decoding with exit 1.
  auto wrong = test_support::run_harness("clean_disk_categories",
                                         R"({"categoryIds":"temp","recycleConfirmed":true})");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(
      wrong.out.starts_with("invalid args `categoryIds` for command `clean_disk_categories`"))
      << wrong.out;
}

TEST(CareHarness, GuardianStateAndTreatments) {
  test_support::CloudSandbox box{test_support::Clock::System};
  constexpr auto kStart = test_support::HarnessCase::Start;
  // Module keys are compared exactly, so M3_disk is unknown while m8_network maps to cause 8.
  test_support::expect_harness_cases({
      // No state file: the default
      {"get_guardian_state", "{}", 0,
       R"({"last_maintenance_at":0,"last_summary":[],"history":[],"paused_until":0,)"
       R"("last_m4_patrol_at":0})",
       kStart},
      // No consent, even for a try-out
      {"request_treatment", R"({"causeId":8,"userConsent":false,"dryRun":true})", 0,
       R"({"success":false,"cause_id":8,"message":"需要用户明确同意才能执行治疗",)"
       R"("actions_taken":[],"rollback_available":false})",
       kStart},
      // An id outside the ten
      {"request_treatment", R"({"causeId":11,"userConsent":true,"dryRun":false})", 0,
       R"({"success":true,"cause_id":11,"message":"治疗完成","actions_taken":["暂不支持治疗"],)"
       R"("rollback_available":true})",
       kStart},
      // A cause id beyond 8 bits
      {"request_treatment", R"({"causeId":256,"userConsent":true,"dryRun":false})", 1,
       "invalid args `causeId` for command `request_treatment`", kStart},
      // Module keys match exactly
      {"support_local_treatment", R"({"module":"M3_disk","dryRun":false})", 1,
       "未知的根因模块：M3_disk（只支持 10 根因白名单）", kStart},
      // A known module runs with consent
      {"support_local_treatment", R"({"module":"m8_network","dryRun":true})", 0,
       R"({"success":true,"cause_id":8,"message":"试装预览完成",)"
       R"("actions_taken":["网络修复仅支持 Windows；当前环境跳过"],"rollback_available":true})",
       kStart},
  });
  // A stored state is answered as stored, runs in order.
  ASSERT_TRUE(care::save_guardian_state({5, {"a"}, {{4, {"b"}}, {5, {"a"}}}, 9, 5}));
  // The saved fields come back in the answer's order: maintenance time 5, the summary, both
  // history runs in stored order, paused until 9 and patrol time 5.
  auto run = test_support::run_harness("get_guardian_state", "{}");
  EXPECT_EQ(run.out,
            R"({"last_maintenance_at":5,"last_summary":["a"],"history":[{"at":4,"lines":["b"]},)"
            R"({"at":5,"lines":["a"]}],"paused_until":9,"last_m4_patrol_at":5})");
}

}  // namespace
#endif
