// The account commands with logic of their own: what they refuse without a request, and the
// exact request they send otherwise.
#include "account/services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "account/endpoints.h"
#include "account_sandbox.h"

namespace {

using account_test::CredentialsSandbox;
using account_test::text_of;
using fake_cloud::json;
using test_support::kHw;

// Answers every request with `reply`.
void answer_all(CredentialsSandbox& box, const fake_cloud::Reply& reply) {
  for (const char* m : {"GET", "POST"})
    box.cloud().handle(m, "/*", [reply](const fake_cloud::Recorded&) { return reply; });
}

// Zero, negative zero, negative amounts, both infinities and NaN are each refused with the same
// message before any request is made. Positive infinity is refused too, so the command requires a
// finite amount as well as a positive one.
TEST(AccountServices, TopupRefusesAmountsThatAreNoCredit) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Each refused amount gets a fresh sandbox, so an empty request log shows that this amount alone
  // sent nothing.
  for (double amount : {0.0, -0.0, -1.0, kInf, -kInf, std::nan("")}) {
    SCOPED_TRACE(amount);
    CredentialsSandbox box;
    EXPECT_EQ(account::create_topup(kHw, amount).error(), "充值金额必须大于 0");
    EXPECT_TRUE(box.cloud().requests().empty());
  }
  CredentialsSandbox box;
  // The reply's amount of 0 plays no part here, because the loop below checks only that a value
  // came back and what was sent.
  answer_all(box, json(200, R"({"order_id":"o","out_trade_no":"t","amount":0,"status":"s"})"));
  // Any positive finite amount goes through, down to the smallest denormal. One sandbox serves all
  // three amounts, and clear_requests before each keeps the count at exactly one.
  for (double amount : {std::numeric_limits<double>::denorm_min(), 30.0, 0.5}) {
    SCOPED_TRACE(amount);
    box.cloud().clear_requests();
    ASSERT_TRUE(account::create_topup(kHw, amount).has_value());
    auto sent = box.cloud().requests("/api/v1/billing/topup");
    ASSERT_EQ(sent.size(), 1u);
    // The expected body is built with the same base JSON dumper, so the denormal's printed digits
    // need not be spelled out here.
    EXPECT_EQ(sent[0].body, base::dump_compact(base::Json{{"amount", amount}}));
    // A topup goes with the account token, not the device token.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  }
}

// The page size defaults to 20 when absent, and any given size is clamped into 1..100. So 0
// becomes 1, and 101, 500 and the largest uint32 all become 100.
TEST(AccountServices, LedgerPageSize) {
  struct Case {
    std::optional<std::uint32_t> size;
    const char* target;
  } cases[] = {
      {std::nullopt, "/api/v1/billing/ledger?size=20"},
      {0, "/api/v1/billing/ledger?size=1"},
      {1, "/api/v1/billing/ledger?size=1"},
      {100, "/api/v1/billing/ledger?size=100"},
      {101, "/api/v1/billing/ledger?size=100"},
      {500, "/api/v1/billing/ledger?size=100"},
      {4294967295u, "/api/v1/billing/ledger?size=100"},
  };
  // A fresh sandbox for every case keeps each request log to that case's single call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CredentialsSandbox box;
    answer_all(box, json(200, "{}"));
    ASSERT_TRUE(account::get_billing_ledger(kHw, c.size).has_value());
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 1u);
    // `target` is the path with its query, so the exact query string is compared.
    EXPECT_EQ(sent[0].target, c.target);
  }
}

// One device id posts a single object to /purchase. Two or more post an `items` array to
// /purchase/batch, in the given order and with duplicates kept. The period is trimmed and left out
// when blank, while the device id is sent untrimmed; keys come out sorted.
TEST(AccountServices, PurchaseServiceBodies) {
  using Ids = std::vector<std::string>;
  struct Case {
    Ids ids;
    std::optional<std::string> period;
    const char* path;
    const char* body;
  } cases[] = {
      {{"d1"},
       std::nullopt,
       "/api/v1/billing/purchase",
       R"({"device_id":"d1","service_key":"pc_maintenance"})"},
      {{"d1"},
       " \t",
       "/api/v1/billing/purchase",
       R"({"device_id":"d1","service_key":"pc_maintenance"})"},
      {{" d1 "},
       " month ",
       "/api/v1/billing/purchase",
       R"({"device_id":" d1 ","period":"month","service_key":"pc_maintenance"})"},
      {{"d2", "d1", "d2"},
       " year",
       "/api/v1/billing/purchase/batch",
       R"({"items":[{"device_id":"d2","period":"year","service_key":"pc_maintenance"},{"device_id":"d1","period":"year","service_key":"pc_maintenance"},{"device_id":"d2","period":"year","service_key":"pc_maintenance"}]})"},
      {{"d1", "d2"},
       "",
       "/api/v1/billing/purchase/batch",
       R"({"items":[{"device_id":"d1","service_key":"pc_maintenance"},{"device_id":"d2","service_key":"pc_maintenance"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CredentialsSandbox box;
    answer_all(box, json(200, R"({"id":"p1"})"));
    // On a 200 the server's body is wrapped as `data`, next to ok true, insufficient_balance false
    // and an empty detail.
    EXPECT_EQ(text_of(account::purchase_service(kHw, "pc_maintenance", c.ids, c.period)),
              R"({"ok":true,"insufficient_balance":false,"detail":"","data":{"id":"p1"}})");
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].body, c.body);
  }
  // An empty id list is refused before any request, whatever the service key and period.
  CredentialsSandbox box;
  EXPECT_EQ(text_of(account::purchase_service(kHw, "k", {}, "month")), "error: 至少选择一台设备");
  EXPECT_TRUE(box.cloud().requests().empty());
}

// A subscription sends the hardware id in the body under the device token. A 402 is not an error
// here: it yields ok false, insufficient_balance true, the server's detail and null data.
TEST(AccountServices, SubscriptionGoesWithTheDeviceToken) {
  CredentialsSandbox box;
  answer_all(box, json(402, R"({"detail":"差 ¥5"})"));
  EXPECT_EQ(text_of(account::purchase_subscription(kHw, "monthly")),
            R"({"ok":false,"insufficient_balance":true,"detail":"差 ¥5","data":null})");
  auto sent = box.cloud().requests("/api/home/subscription/create");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
  EXPECT_EQ(sent[0].body, fmt::format(R"({{"hardware_id":"{}","tier":"monthly"}})", kHw));
}

// The trial's device id is trimmed of spaces, U+3000 and newlines, and left out when nothing
// remains. The service key "k 1" is sent exactly as given.
TEST(AccountServices, TrialBodies) {
  struct Case {
    std::optional<std::string> device_id;
    const char* body;
  } cases[] = {
      {std::nullopt, R"({"service_key":"k 1"})"},
      {"", R"({"service_key":"k 1"})"},
      {" \u3000", R"({"service_key":"k 1"})"},
      {" d1\n", R"({"device_id":"d1","service_key":"k 1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CredentialsSandbox box;
    answer_all(box, json(200, R"({"trial_id":"t"})"));
    EXPECT_EQ(text_of(account::start_trial(kHw, "k 1", c.device_id)), R"({"trial_id":"t"})");
    auto sent = box.cloud().requests("/api/v1/billing/trial/start");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
  }
  // A 402 is no purchase outcome here.
  CredentialsSandbox box;
  // The error text is the server's detail followed by the status code and reason in full-width
  // brackets.
  answer_all(box, json(402, R"({"detail":"no credit"})"));
  EXPECT_EQ(text_of(account::start_trial(kHw, "k", std::nullopt)),
            "error: no credit（402 Payment Required）");
}

// An empty refund_id string counts as an answer. A numeric id, a top-level array and a missing key
// all fail the same way, and a body that is not JSON fails on decoding. A non-2xx status fails
// with its status line, not the server's detail.
TEST(AccountServices, RefundRequest) {
  struct Case {
    fake_cloud::Reply reply;
    base::Result<std::string> answer;
  } cases[] = {
      {json(200, R"({"refund_id":"rf-9","status":"pending"})"), "rf-9"},
      {json(200, R"({"refund_id":""})"), ""},
      {json(200, R"({"refund_id":17})"), base::fail("missing refund_id in response")},
      {json(200, R"(["refund_id"])"), base::fail("missing refund_id in response")},
      {json(200, R"({})"), base::fail("missing refund_id in response")},
      {json(200, "<html>"), base::fail("error decoding response body")},
      {json(409, R"({"detail":"已退款"})"), base::fail("server returned 409 Conflict")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    CredentialsSandbox box;
    answer_all(box, c.reply);
    // The whole Result is compared, so both the value and the exact error text must match.
    EXPECT_EQ(account::request_refund(kHw, "pay 1", "within_7_days"), c.answer);
    auto sent = box.cloud().requests("/api/home/refund/request");
    ASSERT_EQ(sent.size(), 1u);
    // The refund goes with the device token, and the payment id and reason are sent unchanged,
    // space included.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
    EXPECT_EQ(sent[0].body,
              fmt::format(R"({{"hardware_id":"{}","payment_id":"pay 1","reason":"within_7_days"}})",
                          kHw));
  }
  // The hardware id is the caller's: credentials stored for another one count as absent.
  CredentialsSandbox box;
  EXPECT_EQ(account::request_refund("ffffffffffffffffffffffffffffffff", "p", "r").error(),
            "未登录，请先用手机号 + 验证码登录");
  EXPECT_TRUE(box.cloud().requests().empty());
}

// The feedback title is sent as given, even when blank or padded. Contact and image are trimmed
// and left out when nothing remains, so a whitespace-only image disappears from the body.
TEST(AccountServices, FeedbackBodies) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* title;
    Opt contact;
    Opt image;
    const char* body;
  } cases[] = {
      {" 标题 ", std::nullopt, std::nullopt,
       R"({"app_version":"@VERSION@","content":"内容","platform":"windows","title":" 标题 ","type":"bug"})"},
      {"", "", " \t\u3000\n",
       R"({"app_version":"@VERSION@","content":"内容","platform":"windows","title":"","type":"bug"})"},
      {"t", " qq 123 ", "\ndata:image/png;base64,iVBO=\r\n",
       R"({"app_version":"@VERSION@","contact":"qq 123","content":"内容","image":"data:image/png;base64,iVBO=","platform":"windows","title":"t","type":"bug"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CredentialsSandbox box;
    answer_all(box, json(200, R"({"id":"f1","status":"pending","reward_eligible":true})"));
    EXPECT_EQ(text_of(account::submit_feedback(kHw, "bug", c.title, "内容", c.contact, c.image)),
              R"({"id":"f1","status":"pending","reward_eligible":true})");
    auto sent = box.cloud().requests("/api/v1/feedback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, account_test::with_version(c.body));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  }
}

// A name that trims to nothing, U+3000 included, is refused before any request.
TEST(AccountServices, RenameDevice) {
  for (const char* blank : {"", " ", "\t\u3000\n"}) {
    SCOPED_TRACE(blank);
    CredentialsSandbox box;
    EXPECT_EQ(text_of(account::rename_device(kHw, "d1", blank)), "error: 设备名不能为空");
    EXPECT_TRUE(box.cloud().requests().empty());
  }
  CredentialsSandbox box;
  // PATCH needs its own handler, because answer_all registers only GET and POST. The 204 with an
  // empty body comes back as "null".
  box.cloud().handle("PATCH", "/*", [](const fake_cloud::Recorded&) {
    return fake_cloud::Reply{.status = 204, .body = ""};
  });
  EXPECT_EQ(text_of(account::rename_device(kHw, "d 1", " 书房 电脑\n")), "null");
  auto sent = box.cloud().requests();
  ASSERT_EQ(sent.size(), 1u);
  // The device id is percent-encoded into the path, its space becoming %20, and the name is sent
  // trimmed.
  EXPECT_EQ(sent[0].target, "/api/v1/me/devices/d%201/name");
  EXPECT_EQ(sent[0].body, R"({"device_name":"书房 电脑"})");
}

// A PC task names carrier pc and the device id held in the stored credentials, dev-1 here. A
// server task sends server_id instead, passed through even when negative. playbook_version is
// always present, and is null when none is given.
TEST(AccountServices, DispatchBodies) {
  const char* answer = R"({"task_id":"t1","playbook":"p","carrier":"pc","state":"queued"})";
  struct Case {
    const char* what;
    std::function<base::Result<base::OJson>()> dispatch;
    const char* body;
  } cases[] = {
      {"this pc", [] { return account::dispatch_pc_task(kHw, "清理 垃圾"); },
       R"({"carrier":"pc","device_id":"dev-1","playbook_name":"清理 垃圾","playbook_version":null})"},
      {"server, no version",
       [] { return account::dispatch_server_task(kHw, "p", std::nullopt, 7); },
       R"({"carrier":"server","playbook_name":"p","playbook_version":null,"server_id":7})"},
      {"server, version 3", [] { return account::dispatch_server_task(kHw, "p", 3, -2); },
       R"({"carrier":"server","playbook_name":"p","playbook_version":3,"server_id":-2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CredentialsSandbox box;
    answer_all(box, json(200, answer));
    // Fields missing from the server's reply, device_id and created_at, come back as null. So all
    // three cases read the same text.
    EXPECT_EQ(
        text_of(c.dispatch()),
        R"({"task_id":"t1","playbook":"p","carrier":"pc","device_id":null,"state":"queued","created_at":null})");
    auto sent = box.cloud().requests("/api/v1/me/dispatch");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

// A PC dispatch names this device: without a device id that is still valid it sends nothing.
TEST(AccountServices, PcDispatchNeedsABoundDevice) {
  // The same refusal is expected for both PC cases below.
  const char* refused = "error: 未登录或凭证已过期，请先短信登录后再操作";
  {
    CredentialsSandbox box;
    // Credentials stored with device_left 0 no longer hold a valid device id, so nothing is sent.
    box.store(CredentialsSandbox::creds(/*device_left=*/0));
    EXPECT_EQ(text_of(account::dispatch_pc_task(kHw, "p")), refused);
    EXPECT_TRUE(box.cloud().requests().empty());
  }
  {
    CredentialsSandbox box;
    // Credentials stored for kHw do not apply to another hardware id.
    EXPECT_EQ(text_of(account::dispatch_pc_task("ffffffffffffffffffffffffffffffff", "p")), refused);
    EXPECT_TRUE(box.cloud().requests().empty());
  }
  // A server dispatch has no check of its own: the account request answers.
  CredentialsSandbox box;
  // The refusal here is the account layer's not-logged-in message, not the PC dispatch's own text.
  EXPECT_EQ(text_of(account::dispatch_server_task("ffffffffffffffffffffffffffffffff", "p", 1, 1)),
            "error: 未登录，请先用手机号 + 验证码登录");
  EXPECT_TRUE(box.cloud().requests().empty());
}

// An absent or empty month leaves the query off. Otherwise the month is percent-encoded as a
// single value, so &, = and # add no parameter or fragment, and a leading space stays as %20.
TEST(AccountServices, MonthlyReportQuery) {
  struct Case {
    std::optional<std::string> month;
    const char* target;
  } cases[] = {
      {std::nullopt, "/api/v1/wow/monthly-report"},
      {"", "/api/v1/wow/monthly-report"},
      {"2025-06", "/api/v1/wow/monthly-report?month=2025-06"},
      {" 2025-06", "/api/v1/wow/monthly-report?month=%202025-06"},
      {"06&size=1#x", "/api/v1/wow/monthly-report?month=06%26size%3D1%23x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CredentialsSandbox box;
    answer_all(box, json(200, R"({"month":"2025-06"})"));
    ASSERT_TRUE(account::get_wow_monthly_report(kHw, c.month).has_value());
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
  }
}

// Without stored credentials nothing is sent, whichever token the row needs.
TEST(AccountServices, NoLoginSendsNothing) {
  // Each row runs with empty arguments for a hardware id that has no stored credentials, in a
  // fresh sandbox.
  for (const auto* row : {&account::kDeviceActivity, &account::kTodos, &account::kSkillsSummary}) {
    SCOPED_TRACE(row->path);
    CredentialsSandbox box;
    EXPECT_EQ(text_of(cloud::run(*row, "ffffffffffffffffffffffffffffffff", {})),
              "error: 未登录，请先用手机号 + 验证码登录");
    EXPECT_TRUE(box.cloud().requests().empty());
  }
}

}  // namespace
