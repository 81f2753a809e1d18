// The account-service commands end to end: the headless harness runs them from the real table
// through the dispatcher (argument decoding included) against the fake cloud, on the real clock
// and hardware id.
#ifdef KESTRUNE_HARNESS_PATH
#include <gtest/gtest.h>

#include <limits>

#include "account_sandbox.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "cloud_scripts.h"
#include "fake_account.h"
#include "harness.h"
#include "net/http.h"

namespace {

using fake_cloud::json;

// The cloud sandbox on the real clock (the harness's) with this machine logged in, and the
// sample account of the fake cloud.
class Box : public test_support::CloudSandbox {
 public:
  Box() : CloudSandbox(test_support::Clock::System) {
    fake_cloud::add_account_routes(cloud());
    log_in();
  }
};

struct Step {
  std::string command;
  std::string args;
  int exit_code;    // 0 resolved, 1 rejected
  std::string out;  // the answer's JSON text or the rejection text
};

void run_steps(const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command + " " + s.args);
    auto run = test_support::run_harness(s.command, s.args);
    EXPECT_EQ(run.exit_code, s.exit_code) << run.err;
    EXPECT_EQ(run.out, s.out);
  }
}

const std::string kOverview = R"({"account_id":"a1","phone":"13812345678","device_count":2})";
const std::string kMasked =
    R"({"account_id":"a1","phone":"138****5678","device_count":2,"has_active_subscription":false,"active_subscription":null,"latest_payment":null,"attribution":null})";

TEST(AccountHarness, OverviewRenewsTheAccountTokenOnce) {
  Box box;
  cloud_scripts::account_401(box.cloud(), "GET", "/api/v1/me/overview",
                             cloud_scripts::RetryOutcome::RetrySucceeds, "renewed", "acc-1",
                             kOverview);
  auto run = test_support::run_harness("get_me_overview", "{}", {{"KESTRUNE_LOG", "warn"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kMasked);
  EXPECT_NE(
      run.err.find("[self_service] GET /api/v1/me/overview 401, 尝试刷新 account_token 重试一次"),
      std::string::npos)
      << run.err;
  auto sent = box.cloud().requests("/api/v1/me/overview");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer renewed");
  EXPECT_EQ(box.cloud().requests(cloud::kAccountRefreshPath).size(), 1u);
  ASSERT_TRUE(box.stored());
  EXPECT_EQ(box.stored()->account_token, "renewed");
}

TEST(AccountHarness, TwoRefusalsKeepTheCredentials) {
  Box box;
  cloud_scripts::account_401(box.cloud(), "GET", "/api/v1/me/overview",
                             cloud_scripts::RetryOutcome::RetryRefused);
  run_steps(
      {{"get_me_overview", "{}", 1, "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看"}});
  EXPECT_EQ(box.cloud().requests("/api/v1/me/overview").size(), 2u);
  ASSERT_TRUE(box.stored());
  EXPECT_EQ(box.stored()->device_token, "device-token");
}

TEST(AccountHarness, BundlePurchaseOutcomes) {
  struct Case {
    fake_cloud::Reply reply;
    std::string out;
  } cases[] = {
      {json(402, R"({"detail":"额度不足，还差 ¥164"})"),
       R"({"ok":false,"insufficient_balance":true,"detail":"额度不足，还差 ¥164","data":null})"},
      {json(402, "{}"),
       R"({"ok":false,"insufficient_balance":true,"detail":"余额不足，请先充值","data":null})"},
      {json(200, R"({"renewed":true,"bundle_key":"home_guard"})"),
       R"({"ok":true,"insufficient_balance":false,"detail":"","data":{"bundle_key":"home_guard","renewed":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    Box box;
    box.cloud().on("POST", "/api/v1/billing/purchase/bundle", c.reply);
    run_steps({{"purchase_bundle", R"({"bundleKey":"home_guard"})", 0, c.out}});
    auto sent = box.cloud().requests("/api/v1/billing/purchase/bundle");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"bundle_key":"home_guard"})");
  }
}

TEST(AccountHarness, ServicePurchaseBodies) {
  Box box;
  box.cloud().on("POST", "/api/v1/billing/purchase/batch", json(200, R"({"count":2})"));
  run_steps({
      {"purchase_service", R"({"serviceKey":"pc_maintenance","deviceIds":[],"period":"month"})", 1,
       "至少选择一台设备"},
      {"purchase_service",
       R"({"serviceKey":"pc_maintenance","deviceIds":["d1","d2"],"period":" month "})", 0,
       R"({"ok":true,"insufficient_balance":false,"detail":"","data":{"count":2}})"},
  });
  EXPECT_TRUE(box.cloud().requests("/api/v1/billing/purchase").empty());
  auto sent = box.cloud().requests("/api/v1/billing/purchase/batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].body,
      R"({"items":[{"device_id":"d1","period":"month","service_key":"pc_maintenance"},{"device_id":"d2","period":"month","service_key":"pc_maintenance"}]})");
}

TEST(AccountHarness, LedgerSizeIsClamped) {
  Box box;
  struct Case {
    const char* args;
    const char* size;  // nullptr: refused, nothing sent
  } cases[] = {{"{}", "20"},
               {R"({"size":null})", "20"},
               {R"({"size":0})", "1"},
               {R"({"size":100})", "100"},
               {R"({"size":500})", "100"},
               {R"({"size":-1})", nullptr},
               {R"({"size":2.5})", nullptr},
               {R"({"size":"5"})", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    box.cloud().clear_requests();
    auto run = test_support::run_harness("get_billing_ledger", c.args);
    auto sent = box.cloud().requests("/api/v1/billing/ledger");
    if (c.size == nullptr) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(run.out.starts_with("invalid args `size` for command `get_billing_ledger`: "))
          << run.out;
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.out;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, std::string("/api/v1/billing/ledger?size=") + c.size);
    auto answer = base::parse_json(run.out);
    ASSERT_TRUE(answer) << run.out;
    EXPECT_EQ((*answer)["size"].dump(), c.size);
  }
}

TEST(AccountHarness, BillingOverviewDefaults) {
  Box box;
  box.cloud().on("GET", "/api/v1/billing/overview", json(200, "{}"));
  run_steps(
      {{"get_billing_overview", "{}", 0,
        R"({"balance":0.0,"reward_balance":0.0,"paid_balance":0.0,"spendable":0.0,"tier":"","tier_name":"","discount":0.0,"cumulative_12m":0.0,"next_tier":null,"b_features":null})"}});
}

TEST(AccountHarness, RefundEligibilityOnTheRealClock) {
  test_support::CloudSandbox box;
  const auto now = test_support::ScopedClock::system_now();
  const auto day = 86400;
  auto check = [](std::int64_t purchase_at, bool reinstall) {
    auto run = test_support::run_harness(
        "check_refund_eligibility",
        fmt::format(R"({{"purchaseAt":{},"reinstallUsed":{}}})", purchase_at, reinstall));
    EXPECT_EQ(run.exit_code, 0) << run.out;
    return run.out;
  };
  // A minute inside either side of the boundary, so the clock moving on changes nothing.
  EXPECT_EQ(
      check(now - 8 * day + 60, false),
      R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":7,"reinstall_used":false})");
  EXPECT_EQ(
      check(now - 8 * day - 60, false),
      R"({"eligible":false,"reason":"已超过 7 天退款期（已 8 天）","days_since_purchase":8,"reinstall_used":false})");
  EXPECT_EQ(
      check(now - 2 * day, true),
      R"({"eligible":false,"reason":"已使用一键重装系统服务，不符合退款条件","days_since_purchase":2,"reinstall_used":true})");
  EXPECT_EQ(
      check(std::numeric_limits<std::int64_t>::min(), false),
      R"({"eligible":false,"reason":"已超过 7 天退款期（已 4294967295 天）","days_since_purchase":4294967295,"reinstall_used":false})");
  EXPECT_EQ(
      check(std::numeric_limits<std::int64_t>::max(), false),
      R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":0,"reinstall_used":false})");
  // Beyond the signed range, or a fraction: refused before any work.
  for (const char* args : {R"({"purchaseAt":9223372036854775808,"reinstallUsed":false})",
                           R"({"purchaseAt":1.5,"reinstallUsed":false})"}) {
    auto run = test_support::run_harness("check_refund_eligibility", args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(
        run.out.starts_with("invalid args `purchaseAt` for command "
                            "`check_refund_eligibility`: "))
        << run.out;
  }
  EXPECT_TRUE(box.cloud().requests().empty());
}

// Every command of the account overview, billing, purchases, refunds and referral answers the
// fake cloud's sample account through the real table; a top-up is credited once its checkout
// page is opened, as the payment dialog expects.
TEST(AccountHarness, EveryCommandAgainstTheSampleAccount) {
  Box box;
  const auto hw = cloud::compute_hardware_fingerprint().id;
  struct Tour {
    const char* command;
    std::string args;
    const char* expect;  // a piece of the answer
  } tour[] = {
      {"get_me_overview", "{}", R"("phone":"138****5678")"},
      {"get_me_subscriptions", "{}", R"("price_cny":30.0)"},
      {"get_billing_overview", "{}", R"("spendable":35.0)"},
      {"get_pricing", "{}", R"("home_guard":{)"},
      {"get_subscription_tiers", "{}", R"("label":"月付")"},
      {"purchase_service", R"({"serviceKey":"pc_maintenance","deviceIds":["d1"]})", R"("ok":true)"},
      {"purchase_subscription", R"({"tier":"monthly"})", R"("insufficient_balance":true)"},
      {"purchase_bundle", R"({"bundleKey":"home_guard"})", R"("insufficient_balance":true)"},
      {"start_trial", R"({"serviceKey":"pc_maintenance"})", R"("status":"active")"},
      {"get_billing_purchases", "{}", R"("service_key":"pc_maintenance")"},
      {"get_billing_ledger", R"({"size":1})", R"("size":1,)"},
      {"get_referral_mine", "{}", R"("reward_total":15.0)"},
      {"bind_referral_code", R"({"inviteCode":"FRIEND1"})", "null"},
      {"check_refund_eligibility", R"({"purchaseAt":0,"reinstallUsed":false})",
       R"("eligible":false)"},
      {"request_refund",
       fmt::format(R"({{"hardwareId":"{}","paymentId":"pay-1","reason":"within_7_days"}})", hw),
       R"("rf-)"},
      {"create_topup", R"({"amount":50})", R"("pay_url":"http://127.0.0.1:)"},
  };
  std::string last;
  for (const auto& t : tour) {
    SCOPED_TRACE(t.command);
    auto run = test_support::run_harness(t.command, t.args);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find(t.expect), std::string::npos) << run.out;
    last = run.out;
  }
  auto order = base::parse_json(last);
  ASSERT_TRUE(order) << last;
  ASSERT_TRUE(net::build_http_client().send({.url = (*order)["pay_url"].get<std::string>()}));
  auto after = test_support::run_harness("get_billing_overview", "{}");
  EXPECT_NE(after.out.find(R"("spendable":75.1)"), std::string::npos) << after.out;
}

// The care side of the sample account through the real table: a managed device asks for a
// service and the manager dismisses it, a high-risk dispatch waits at its gate until approved,
// a team gets a member and a device, and every report, list and metric answers.
TEST(AccountHarness, CareSideAgainstTheSampleAccount) {
  Box box;
  struct Tour {
    const char* command;
    const char* args;
    const char* expect;  // a piece of the answer
  } tour[] = {
      {"get_skills_summary", R"({"hardwareId":"ignored"})", R"("confidence":0.85,)"},
      {"get_device_activity", "{}", R"("playbook_name":"清理垃圾")"},
      {"notify_admin_service", R"({"serviceKey":"pc_maintenance"})", R"("deduped":false)"},
      {"notify_admin_service", R"({"serviceKey":"pc_maintenance"})", R"("deduped":true)"},
      {"list_device_service_requests", "{}", R"("status":"pending")"},
      {"get_todos", "{}", R"("counts":{"request":1},"total":1})"},
      {"list_manager_service_requests", "{}", R"("request_id":"req-1","device_id":"dev-sample-1")"},
      {"dismiss_service_request", R"({"requestId":"req-1"})", "null"},
      {"get_todos", "{}", R"("total":0)"},
      {"submit_feedback",
       R"({"feedbackType":"bug","title":"卡顿","content":"开机慢","contact":" "})",
       R"("reward_eligible":true)"},
      {"list_my_feedback", "{}", R"("content":"开机慢","status":"pending","rewarded":false)"},
      {"list_my_devices", "{}", R"("price_cny":30.0)"},
      {"rename_device", R"({"deviceId":"dev-sample-1","name":" 客厅电脑 "})", "null"},
      {"get_device_detail", R"({"deviceId":"dev-sample-1"})", R"("device_name":"客厅电脑")"},
      {"list_device_tasks", R"({"deviceId":"dev-sample-1"})", R"("has_report":true)"},
      {"get_device_task_report", R"({"taskId":"task-1"})", R"("steps":[)"},
      {"get_device_treatments", R"({"deviceId":"dev-sample-1"})", R"("treatments":[)"},
      {"get_task_postmortem", R"({"taskId":"task-1"})", R"("helped":true)"},
      {"get_dispatch_options", "{}", R"("server_id":7)"},
      {"dispatch_pc_task", R"({"playbookName":"清理垃圾"})",
       R"("carrier":"pc","device_id":"dev-1","state":"queued")"},
      {"dispatch_server_task",
       R"({"playbookName":"重建系统索引","playbookVersion":1,"serverId":7})",
       R"("state":"awaiting_approval")"},
      {"get_pending_gates", "{}", R"("carrier":"server","server_id":7,)"},
      {"get_approval_card", R"({"taskId":"task-4"})", R"("step_count":2,"has_rollback":false)"},
      {"approve_task", R"({"taskId":"task-4","approved":true})", R"("state":"queued")"},
      {"get_pending_gates", "{}", "[]"},
      {"list_my_servers", "{}", R"("agent_version":"1.9.0")"},
      {"server_agent_upgrade", R"({"serverDbId":7})", R"("target_version":"2.0.1")"},
      {"get_releases", "{}", R"("edge_agent":{)"},
      {"biz_create_team", R"({"name":"运维组"})", R"({"id":"team-5","name":"运维组"})"},
      {"biz_list_teams", "{}", R"("name":"运维组")"},
      {"biz_add_team_member", R"({"teamId":"team-5","phone":"13900000000","role":"member"})",
       R"("account_id":"acc-6")"},
      {"biz_assign_team_device", R"({"teamId":"team-5","deviceId":"dev-sample-1"})",
       R"("assigned":true)"},
      {"biz_list_team_devices", R"({"teamId":"team-5"})", R"([{"id":"dev-sample-1",)"},
      {"biz_get_team", R"({"teamId":"team-5"})", R"("role":"member")"},
      {"biz_get_team_report", R"({"teamId":"team-5"})", R"("succeeded":4)"},
      {"biz_remove_team_member", R"({"teamId":"team-5","accountId":"acc-6"})", "null"},
      {"biz_unassign_team_device", R"({"teamId":"team-5","deviceId":"dev-sample-1"})", "null"},
      {"biz_list_team_devices", R"({"teamId":"team-5"})", "[]"},
      {"get_wow_first_checkup", "{}", R"("boot_seconds_before":95.0,)"},
      {"get_wow_monthly_report", R"({"month":"2025-04"})", R"({"month":"2025-04",)"},
      {"get_wow_health_radar", "{}", R"("warning":[{)"},
      {"get_wow_reports", "{}", R"("kind":"monthly")"},
      {"get_sorvel_metrics", "{}", R"("avg_resolution_seconds":340.0,)"},
      {"get_sorvel_value_ledger", "{}", R"("hours_saved_estimate":6.5)"},
  };
  for (const auto& t : tour) {
    SCOPED_TRACE(std::string(t.command) + " " + t.args);
    auto run = test_support::run_harness(t.command, t.args);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find(t.expect), std::string::npos) << run.out;
  }
  auto feedback = box.cloud().requests("/api/v1/feedback");
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(
      feedback[0].body,
      account_test::with_version(
          R"({"app_version":"@VERSION@","content":"开机慢","platform":"windows","title":"卡顿","type":"bug"})"));
}

// Arguments that do not decode, and the checks of the commands themselves, answer before any
// request is sent.
TEST(AccountHarness, RefusedBeforeAnyRequest) {
  Box box;
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // a prefix
  } cases[] = {
      {"dispatch_server_task", R"({"playbookName":"p","serverId":"7"})",
       "invalid args `serverId` for command `dispatch_server_task`: "},
      {"dispatch_server_task", R"({"playbookName":"p","playbookVersion":"3","serverId":7})",
       "invalid args `playbookVersion` for command `dispatch_server_task`: "},
      {"approve_task", R"({"taskId":"t1"})",
       "invalid args `approved` for command `approve_task`: command approve_task missing required "
       "key approved"},
      {"get_wow_monthly_report", R"({"month":202506})",
       "invalid args `month` for command `get_wow_monthly_report`: "},
      {"server_agent_upgrade", R"({"serverDbId":1.5})",
       "invalid args `serverDbId` for command `server_agent_upgrade`: "},
      {"submit_feedback", R"({"feedbackType":"bug","title":"t","content":"c","image":5})",
       "invalid args `image` for command `submit_feedback`: "},
      {"biz_add_team_member", R"({"teamId":"t1","phone":"139"})",
       "invalid args `role` for command `biz_add_team_member`: "},
      {"rename_device", R"({"deviceId":"d1","name":" \u3000"})", "设备名不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto run = test_support::run_harness(c.command, c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.starts_with(c.answer)) << run.out;
  }
  EXPECT_TRUE(box.cloud().requests().empty());
}

}  // namespace
#endif
