/*
 * Checks how an experience report reaches the cloud: report_experience turns an ExperienceReport
 * into a JSON body, posts it to kExperiencePath with the device token and logs one info line once
 * the cloud accepts it. A failure, whether missing credentials, an error status or text that
 * cannot be serialized, ends in exactly one warning marked as not blocking.
 * spawn_report_experience does the same work on a thread of its own. Each case builds a fresh
 * CloudSandbox, so the requests and logs it checks belong to that case alone.
 */
#include "care/experience.h"

#include <gtest/gtest.h>

#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using care::ExperienceReport;

TEST(ExperienceReport, BodiesByteForByte) {
  ExperienceReport treatment;
  treatment.symptom_summary = "开机自启泛滥";
  treatment.symptom_tags = {"boot.slow", "startup.items_excess"};
  treatment.action_taken = "repair/m1";
  treatment.outcome = "success";
  treatment.metric_before = base::Json{{"boot_seconds", 16}};
  // Given out of order on purpose: the expected body lists metric_after's members sorted by name,
  // so the order comes from serialization, not from insertion.
  treatment.metric_after =
      base::Json{{"startup_items_cleaned", 1}, {"boot_seconds", 13}, {"boot_saved_seconds", 3}};
  struct Case {
    const char* name;
    ExperienceReport report;
    std::string body;
  };
  // The reinstall report has no metrics, and both metric members are then left out of its body; it
  // carries safety level 2 where the treatment, which sets none, carries 1.
  const Case cases[] = {
      {"a failed reinstall", care::reinstall_outcome_report("Win11", false),
       R"({"symptom_summary":"系统问题需一键重装（Win11）","symptom_tags":["system.reinstall"],)"
       R"("action_taken":"reinstall/full_12step","outcome":"failed","safety_level":2,)"
       R"("user_confirmed":true})"},
      {"a treatment with metrics, their members by name", treatment,
       R"({"symptom_summary":"开机自启泛滥","symptom_tags":["boot.slow","startup.items_excess"],)"
       R"("action_taken":"repair/m1","outcome":"success","safety_level":1,)"
       R"("metric_before":{"boot_seconds":16},"metric_after":{"boot_saved_seconds":3,)"
       R"("boot_seconds":13,"startup_items_cleaned":1},"user_confirmed":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CloudSandbox box{test_support::Clock::System};
    box.log_in();
    box.cloud().on("POST", std::string(care::kExperiencePath), fake_cloud::json(200, "{}"));
    care::report_experience(c.report);
    auto sent = box.cloud().requests(care::kExperiencePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
    EXPECT_EQ(box.messages(Level::Info, care::kExperienceTarget),
              std::vector<std::string>{"[experience] reported, action=" + c.report.action_taken +
                                       " outcome=" + c.report.outcome});
  }
  // The success flag alone picks the outcome, here "success" instead of the "failed" above.
  EXPECT_EQ(care::reinstall_outcome_report("Win10", true).outcome, "success");
}

TEST(ExperienceReport, FailuresAreLoggedAsNotBlocking) {
  struct Case {
    const char* name;
    bool logged_in;
    int status;
    std::string summary;
    std::string warning;  // empty: no request at all
  };
  const Case cases[] = {
      {"no credentials", false, 200, "x",
       "[experience] report failed: 未登录，请先用手机号 + 验证码登录（不阻断）"},
      {"server failure", true, 500, "x",
       "[experience] server returned 500 Internal Server Error（不阻断）"},
      {"text that is not UTF-8 is not sent", true, 200, "\xff", "[experience] serialize failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CloudSandbox box{test_support::Clock::System};
    if (c.logged_in) box.log_in();
    box.cloud().on("POST", std::string(care::kExperiencePath), fake_cloud::json(c.status, "{}"));
    ExperienceReport r = care::reinstall_outcome_report("Win11", true);
    r.symptom_summary = c.summary;
    care::report_experience(r);
    auto warns = box.messages(Level::Warn, care::kExperienceTarget);
    ASSERT_EQ(warns.size(), 1u);
    // Only the prefix is compared because the serializer's own error text follows it.
    EXPECT_TRUE(warns[0].starts_with(c.warning)) << warns[0];
    // Missing credentials and unserializable text stop before anything is sent; a server error
    // still costs exactly one request.
    EXPECT_EQ(box.cloud().requests(care::kExperiencePath).size(),
              c.summary == "\xff" || !c.logged_in ? 0u : 1u);
  }
}

// The report goes out on a thread of its own: the caller is back before the cloud answers.
TEST(ExperienceReport, SpawnReturnsBeforeTheCloudAnswers) {
  test_support::CloudSandbox box{test_support::Clock::System};
  box.log_in();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // The handler holds its answer until `release` is set; BeforeAnswer records the request before
  // the handler blocks, so wait_for can see it while the answer is still pending.
  box.cloud().handle(
      "POST", std::string(care::kExperiencePath),
      [&](const fake_cloud::Recorded&) {
        std::unique_lock lock(mu);
        // The time limit keeps a broken test from hanging the run forever.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        return fake_cloud::json(200, "{}");
      },
      fake_cloud::LogRequest::BeforeAnswer);
  care::spawn_report_experience(care::reinstall_outcome_report("Win11", true));
  ASSERT_TRUE(box.cloud().wait_for(care::kExperiencePath, 1, std::chrono::seconds(20)));
  // No info line yet: the reporting thread is still waiting for the answer, while this caller has
  // already returned.
  EXPECT_TRUE(box.messages(Level::Info, care::kExperienceTarget).empty());
  {
    // Set under the mutex so the handler's predicate cannot miss the notification.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(box.wait_for_log("[experience] reported"));
}

}  // namespace
