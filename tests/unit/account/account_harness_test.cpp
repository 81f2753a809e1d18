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
  // The harness runs as its own program on the real clock, so the sandbox uses the system clock
  // too. Registering the account routes before logging in means every test built on Box starts
  // with stored machine credentials and a fake cloud that answers with the sample account.
  Box() : CloudSandbox(test_support::Clock::System) {
    fake_cloud::add_account_routes(cloud());
    log_in();
  }
};

using test_support::expect_harness_cases;
using test_support::HarnessCase;

// kOverview is what the fake cloud replies; kMasked is what the command prints. The phone keeps
// its first three and last four digits with the middle replaced by asterisks ("13812345678"
// becomes "138****5678"), and every field the reply lacks is filled in as false or null.
const std::string kOverview = R"({"account_id":"a1","phone":"13812345678","device_count":2})";
const std::string kMasked =
    R"({"account_id":"a1","phone":"138****5678","device_count":2,"has_active_subscription":false,"active_subscription":null,"latest_payment":null,"attribution":null})";

// The script answers the first overview GET with 401. It lets the single refresh succeed with the
// token "renewed" and then answers the retry with kOverview. So one command must produce exactly
// one refresh, one retry, a masked answer and updated stored credentials.
TEST(AccountHarness, OverviewRenewsTheAccountTokenOnce) {
  Box box;
  cloud_scripts::account_401(box.cloud(), "GET", "/api/v1/me/overview",
                             cloud_scripts::RetryOutcome::RetrySucceeds, "renewed", "acc-1",
                             kOverview);
  // The log level is set to warn so the retry notice reaches stderr, which is searched for the
  // exact message below.
  auto run = test_support::run_harness("get_me_overview", "{}", {{"KESTRUNE_LOG", "warn"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kMasked);
  EXPECT_NE(
      run.err.find("[self_service] GET /api/v1/me/overview 401, 尝试刷新 account_token 重试一次"),
      std::string::npos)
      << run.err;
  // Exactly two overview requests are expected: the original with the old bearer token and the
  // retry with the renewed one. A third request would mean the client retried more than once.
  auto sent = box.cloud().requests("/api/v1/me/overview");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer renewed");
  EXPECT_EQ(box.cloud().requests(cloud::kAccountRefreshPath).size(), 1u);
  ASSERT_TRUE(box.stored());
  EXPECT_EQ(box.stored()->account_token, "renewed");
}

// When the retry is refused as well, the command exits with 1 and the re-login message. Two
// overview requests still go out, and the stored device_token must be left as it was.
TEST(AccountHarness, TwoRefusalsKeepTheCredentials) {
  Box box;
  cloud_scripts::account_401(box.cloud(), "GET", "/api/v1/me/overview",
                             cloud_scripts::RetryOutcome::RetryRefused);
  expect_harness_cases(
      {{"get_me_overview", "{}", 1, "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看"}});
  EXPECT_EQ(box.cloud().requests("/api/v1/me/overview").size(), 2u);
  ASSERT_TRUE(box.stored());
  EXPECT_EQ(box.stored()->device_token, "device-token");
}

// The first case is a 402 with a detail, which is passed through with insufficient_balance set.
// The second is a 402 without a detail, which gets the default message instead. The third is a
// 200, whose body becomes data; its keys come out in sorted order (bundle_key before renewed)
// whatever order the reply used.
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
    // Each case builds its own Box, so the request count below starts at zero every round.
    Box box;
    box.cloud().on("POST", "/api/v1/billing/purchase/bundle", c.reply);
    expect_harness_cases({{"purchase_bundle", R"({"bundleKey":"home_guard"})", 0, c.out}});
    auto sent = box.cloud().requests("/api/v1/billing/purchase/bundle");
    ASSERT_EQ(sent.size(), 1u);
    // The camelCase argument bundleKey goes out as the snake_case body key bundle_key.
    EXPECT_EQ(sent[0].body, R"({"bundle_key":"home_guard"})");
  }
}

// An empty deviceIds list is refused by the command itself with exit 1. The second call trims "
// month " to "month" and sends one item per device in a single batch request.
TEST(AccountHarness, ServicePurchaseBodies) {
  Box box;
  box.cloud().on("POST", "/api/v1/billing/purchase/batch", json(200, R"({"count":2})"));
  expect_harness_cases({
      {"purchase_service", R"({"serviceKey":"pc_maintenance","deviceIds":[],"period":"month"})", 1,
       "至少选择一台设备"},
      {"purchase_service",
       R"({"serviceKey":"pc_maintenance","deviceIds":["d1","d2"],"period":" month "})", 0,
       R"({"ok":true,"insufficient_balance":false,"detail":"","data":{"count":2}})"},
  });
  // The single-purchase path must stay unused; a service purchase goes only through the batch
  // path, even for the items built here.
  EXPECT_TRUE(box.cloud().requests("/api/v1/billing/purchase").empty());
  auto sent = box.cloud().requests("/api/v1/billing/purchase/batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].body,
      R"({"items":[{"device_id":"d1","period":"month","service_key":"pc_maintenance"},{"device_id":"d2","period":"month","service_key":"pc_maintenance"}]})");
}

// The table shows how size is decoded and clamped. A missing or null size means the default 20, 0
// is raised to 1, and anything over 100 is cut to 100, so 500 becomes 100. A negative, fractional
// or string size fails argument decoding, and the table marks it with nullptr.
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
    // One Box serves every case, so the recorded requests are cleared each round and only this
    // case's request is counted.
    box.cloud().clear_requests();
    auto run = test_support::run_harness("get_billing_ledger", c.args);
    auto sent = box.cloud().requests("/api/v1/billing/ledger");
    // A refused size must exit with 1, print the decoding error for the size argument and send
    // nothing at all.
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
    // The answer echoes the same clamped size that was put into the query string.
    EXPECT_EQ((*answer)["size"].dump(), c.size);
  }
}

TEST(AccountHarness, BillingOverviewDefaults) {
  Box box;
  // An empty reply object must still produce every field: numbers as 0.0, strings empty, and the
  // nested objects null.
  box.cloud().on("GET", "/api/v1/billing/overview", json(200, "{}"));
  expect_harness_cases(
      {{"get_billing_overview", "{}", 0,
        R"({"balance":0.0,"reward_balance":0.0,"paid_balance":0.0,"spendable":0.0,"tier":"","tier_name":"","discount":0.0,"cumulative_12m":0.0,"next_tier":null,"b_features":null})"}});
}

// A plain CloudSandbox with nobody logged in is used, because refund eligibility is worked out
// locally and no request may be sent. days_since_purchase counts whole days of 86400 seconds. For
// example, now minus 8 days plus 60 s is 7 days and 23:59, which gives 7 and is eligible; now
// minus 8 days minus 60 s gives 8 and is refused.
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
  // A reinstall that was used refuses the refund even 2 days after purchase, well inside the
  // window.
  EXPECT_EQ(
      check(now - 2 * day, true),
      R"({"eligible":false,"reason":"已使用一键重装系统服务，不符合退款条件","days_since_purchase":2,"reinstall_used":true})");
  // The extreme timestamps must not break the arithmetic. The oldest one is refused with the fixed
  // day count shown, and one far in the future counts as 0 days and stays eligible.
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
  // None of the eligibility checks above may reach the cloud.
  EXPECT_TRUE(box.cloud().requests().empty());
}

// Every command of the account overview, billing, purchases, refunds and referral answers the
// fake cloud's sample account through the real table; a top-up is credited once its checkout
// page is opened, as the payment dialog expects.
TEST(AccountHarness, EveryCommandAgainstTheSampleAccount) {
  Box box;
  // request_refund is given this machine's hardware fingerprint, the same id the harness reads for
  // itself.
  const auto hw = cloud::compute_hardware_fingerprint().id;
  // With Contains, each expected text only has to appear somewhere in the output instead of
  // matching it whole.
  constexpr auto kIn = test_support::HarnessCase::Contains;
  // The cases run in order against one fake cloud. create_topup stays last because its output is
  // parsed below.
  const std::vector<test_support::HarnessCase> tour = {
      {"get_me_overview", "{}", 0, R"("phone":"138****5678")", kIn},
      {"get_me_subscriptions", "{}", 0, R"("price_cny":30.0)", kIn},
      {"get_billing_overview", "{}", 0, R"("spendable":35.0)", kIn},
      {"get_pricing", "{}", 0, R"("home_guard":{)", kIn},
      {"get_subscription_tiers", "{}", 0, R"("label":"月付")", kIn},
      {"purchase_service", R"({"serviceKey":"pc_maintenance","deviceIds":["d1"]})", 0,
       R"("ok":true)", kIn},
      {"purchase_subscription", R"({"tier":"monthly"})", 0, R"("insufficient_balance":true)", kIn},
      {"purchase_bundle", R"({"bundleKey":"home_guard"})", 0, R"("insufficient_balance":true)",
       kIn},
      {"start_trial", R"({"serviceKey":"pc_maintenance"})", 0, R"("status":"active")", kIn},
      {"get_billing_purchases", "{}", 0, R"("service_key":"pc_maintenance")", kIn},
      {"get_billing_ledger", R"({"size":1})", 0, R"("size":1,)", kIn},
      {"get_referral_mine", "{}", 0, R"("reward_total":15.0)", kIn},
      {"bind_referral_code", R"({"inviteCode":"FRIEND1"})", 0, "null", kIn},
      {"check_refund_eligibility", R"({"purchaseAt":0,"reinstallUsed":false})", 0,
       R"("eligible":false)", kIn},
      {"request_refund",
       fmt::format(R"({{"hardwareId":"{}","paymentId":"pay-1","reason":"within_7_days"}})", hw), 0,
       R"("rf-)", kIn},
      {"create_topup", R"({"amount":50})", 0, R"("pay_url":"http://127.0.0.1:)", kIn},
  };
  // expect_harness_cases returns the finished runs, and the last one carries the top-up's pay_url.
  // Opening that URL with an ordinary HTTP client stands in for the payment page, and the fake
  // cloud credits the top-up then. The overview fetched afterwards must therefore show the larger
  // spendable balance.
  const std::string last = expect_harness_cases(tour).back().out;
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
  // The order of this tour carries its checks. The second notify_admin_service must come back
  // deduped. get_todos drops from one request to zero once req-1 is dismissed. The server dispatch
  // waits at its gate until approve_task, after which no gates are pending. The team's member and
  // device are added before they are listed and removed.
  Box box;
  constexpr auto kIn = test_support::HarnessCase::Contains;
  const std::vector<test_support::HarnessCase> tour = {
      {"get_skills_summary", R"({"hardwareId":"ignored"})", 0, R"("confidence":0.85,)", kIn},
      {"get_device_activity", "{}", 0, R"("playbook_name":"清理垃圾")", kIn},
      {"notify_admin_service", R"({"serviceKey":"pc_maintenance"})", 0, R"("deduped":false)", kIn},
      {"notify_admin_service", R"({"serviceKey":"pc_maintenance"})", 0, R"("deduped":true)", kIn},
      {"list_device_service_requests", "{}", 0, R"("status":"pending")", kIn},
      {"get_todos", "{}", 0, R"("counts":{"request":1},"total":1})", kIn},
      {"list_manager_service_requests", "{}", 0,
       R"("request_id":"req-1","device_id":"dev-sample-1")", kIn},
      {"dismiss_service_request", R"({"requestId":"req-1"})", 0, "null", kIn},
      {"get_todos", "{}", 0, R"("total":0)", kIn},
      {"submit_feedback",
       R"({"feedbackType":"bug","title":"卡顿","content":"开机慢","contact":" "})", 0,
       R"("reward_eligible":true)", kIn},
      {"list_my_feedback", "{}", 0, R"("content":"开机慢","status":"pending","rewarded":false)",
       kIn},
      {"list_my_devices", "{}", 0, R"("price_cny":30.0)", kIn},
      {"rename_device", R"({"deviceId":"dev-sample-1","name":" 客厅电脑 "})", 0, "null", kIn},
      {"get_device_detail", R"({"deviceId":"dev-sample-1"})", 0, R"("device_name":"客厅电脑")",
       kIn},
      {"list_device_tasks", R"({"deviceId":"dev-sample-1"})", 0, R"("has_report":true)", kIn},
      {"get_device_task_report", R"({"taskId":"task-1"})", 0, R"("steps":[)", kIn},
      {"get_device_treatments", R"({"deviceId":"dev-sample-1"})", 0, R"("treatments":[)", kIn},
      {"get_task_postmortem", R"({"taskId":"task-1"})", 0, R"("helped":true)", kIn},
      {"get_dispatch_options", "{}", 0, R"("server_id":7)", kIn},
      {"dispatch_pc_task", R"({"playbookName":"清理垃圾"})", 0,
       R"("carrier":"pc","device_id":"dev-1","state":"queued")", kIn},
      {"dispatch_server_task",
       R"({"playbookName":"重建系统索引","playbookVersion":1,"serverId":7})", 0,
       R"("state":"awaiting_approval")", kIn},
      {"get_pending_gates", "{}", 0, R"("carrier":"server","server_id":7,)", kIn},
      {"get_approval_card", R"({"taskId":"task-4"})", 0, R"("step_count":2,"has_rollback":false)",
       kIn},
      {"approve_task", R"({"taskId":"task-4","approved":true})", 0, R"("state":"queued")", kIn},
      {"get_pending_gates", "{}", 0, "[]", kIn},
      {"list_my_servers", "{}", 0, R"("agent_version":"1.9.0")", kIn},
      {"server_agent_upgrade", R"({"serverDbId":7})", 0, R"("target_version":"2.0.1")", kIn},
      {"get_releases", "{}", 0, R"("edge_agent":{)", kIn},
      {"biz_create_team", R"({"name":"运维组"})", 0, R"({"id":"team-5","name":"运维组"})", kIn},
      {"biz_list_teams", "{}", 0, R"("name":"运维组")", kIn},
      {"biz_add_team_member", R"({"teamId":"team-5","phone":"13900000000","role":"member"})", 0,
       R"("account_id":"acc-6")", kIn},
      {"biz_assign_team_device", R"({"teamId":"team-5","deviceId":"dev-sample-1"})", 0,
       R"("assigned":true)", kIn},
      {"biz_list_team_devices", R"({"teamId":"team-5"})", 0, R"([{"id":"dev-sample-1",)", kIn},
      {"biz_get_team", R"({"teamId":"team-5"})", 0, R"("role":"member")", kIn},
      {"biz_get_team_report", R"({"teamId":"team-5"})", 0, R"("succeeded":4)", kIn},
      {"biz_remove_team_member", R"({"teamId":"team-5","accountId":"acc-6"})", 0, "null", kIn},
      {"biz_unassign_team_device", R"({"teamId":"team-5","deviceId":"dev-sample-1"})", 0, "null",
       kIn},
      {"biz_list_team_devices", R"({"teamId":"team-5"})", 0, "[]", kIn},
      {"get_wow_first_checkup", "{}", 0, R"("boot_seconds_before":95.0,)", kIn},
      {"get_wow_monthly_report", R"({"month":"2025-04"})", 0, R"({"month":"2025-04",)", kIn},
      {"get_wow_health_radar", "{}", 0, R"("warning":[{)", kIn},
      {"get_wow_reports", "{}", 0, R"("kind":"monthly")", kIn},
      {"get_sorvel_metrics", "{}", 0, R"("avg_resolution_seconds":340.0,)", kIn},
      {"get_sorvel_value_ledger", "{}", 0, R"("hours_saved_estimate":6.5)", kIn},
  };
  expect_harness_cases(tour);
  // Exactly one feedback request is sent. feedbackType goes out as type, the contact of a single
  // space is left out, and platform and app_version are added. The expected body passes through
  // account_test::with_version before the comparison.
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
  constexpr auto kStart = HarnessCase::Start;
  expect_harness_cases({
      {"dispatch_server_task", R"({"playbookName":"p","serverId":"7"})", 1,
       "invalid args `serverId` for command `dispatch_server_task`: ", kStart},
      {"dispatch_server_task", R"({"playbookName":"p","playbookVersion":"3","serverId":7})", 1,
       "invalid args `playbookVersion` for command `dispatch_server_task`: ", kStart},
      {"approve_task", R"({"taskId":"t1"})", 1,
       "invalid args `approved` for command `approve_task`: command approve_task missing required "
       "key approved",
       kStart},
      {"get_wow_monthly_report", R"({"month":202506})", 1,
       "invalid args `month` for command `get_wow_monthly_report`: ", kStart},
      {"server_agent_upgrade", R"({"serverDbId":1.5})", 1,
       "invalid args `serverDbId` for command `server_agent_upgrade`: ", kStart},
      {"submit_feedback", R"({"feedbackType":"bug","title":"t","content":"c","image":5})", 1,
       "invalid args `image` for command `submit_feedback`: ", kStart},
      {"biz_add_team_member", R"({"teamId":"t1","phone":"139"})", 1,
       "invalid args `role` for command `biz_add_team_member`: ", kStart},
      {"rename_device", R"({"deviceId":"d1","name":" \u3000"})", 1, "设备名不能为空", kStart},
  });
  // No case may have sent any request to the fake cloud.
  EXPECT_TRUE(box.cloud().requests().empty());
}

}  // namespace
#endif
