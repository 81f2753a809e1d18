// The records of the account overview, billing, purchases and referral as the commands answer
// them: read strictly from the cloud's answer, written anew in declared order.
#include <gtest/gtest.h>

#include "account/endpoints.h"
#include "account_sandbox.h"

namespace {

using account_test::answer_to;
using cloud::Endpoint;

using account_test::kDecode;

struct RecordCase {
  const char* what;
  const Endpoint* row;
  std::string body;
  std::string answer;
};

void run_cases(const std::vector<RecordCase>& cases, const cloud::RowCall& call = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_to(*c.row, fake_cloud::json(200, c.body), call), c.answer);
  }
}

TEST(AccountRecords, Overview) {
  const auto* row = &account::kMeOverview;
  run_cases({
      {"defaults", row, R"({"account_id":"a1","phone":"13812345678","extra":1})",
       R"({"account_id":"a1","phone":"138****5678","device_count":0,"has_active_subscription":false,"active_subscription":null,"latest_payment":null,"attribution":null})"},
      {"all members", row,
       R"({"attribution":"ad","latest_payment":{"payment_id":"p1","amount_cny":30,"tier":null},"active_subscription":{"tier":"pro","subscription_id":"s1"},"has_active_subscription":true,"device_count":4294967295,"phone":"1234567","account_id":"a1"})",
       R"({"account_id":"a1","phone":"123****4567","device_count":4294967295,"has_active_subscription":true,"active_subscription":{"subscription_id":"s1","tier":"pro","expires_at":null},"latest_payment":{"payment_id":"p1","out_trade_no":null,"tier":null,"amount_cny":30.0,"status":null,"created_at":null,"paid_at":null},"attribution":"ad"})"},
      {"empty phone", row, R"({"account_id":"a1","phone":""})",
       R"({"account_id":"a1","phone":"*","device_count":0,"has_active_subscription":false,"active_subscription":null,"latest_payment":null,"attribution":null})"},
      {"no phone", row, R"({"account_id":"a1"})", kDecode},
      {"payment without id", row, R"({"account_id":"a1","phone":"1","latest_payment":{}})",
       kDecode},
      {"device_count null", row, R"({"account_id":"a1","phone":"1","device_count":null})", kDecode},
      {"device_count fraction", row, R"({"account_id":"a1","phone":"1","device_count":3.0})",
       kDecode},
      {"device_count negative", row, R"({"account_id":"a1","phone":"1","device_count":-1})",
       kDecode},
      {"device_count too big", row, R"({"account_id":"a1","phone":"1","device_count":4294967296})",
       kDecode},
      {"a key twice", row, R"({"account_id":"a1","phone":"1","phone":"2"})", kDecode},
      {"array form", row, R"(["a1","13812345678",2])",
       R"({"account_id":"a1","phone":"138****5678","device_count":2,"has_active_subscription":false,"active_subscription":null,"latest_payment":null,"attribution":null})"},
      {"too deep", row, std::string(200, '[') + std::string(200, ']'), kDecode},
  });
}

TEST(AccountRecords, Subscriptions) {
  const auto* row = &account::kMeSubscriptions;
  run_cases({
      {"empty object", row, "{}", R"({"subscriptions":[],"attribution":null})"},
      {"active without is_active", row,
       R"({"subscriptions":[{"subscription_id":"s1","tier":"pro","price_cny":30,"active":true}]})",
       R"({"subscriptions":[{"subscription_id":"s1","tier":"pro","price_cny":30.0,"started_at":null,"expires_at":null,"is_active":false,"active":true,"source":null}],"attribution":null})"},
      {"one bad element", row,
       R"({"subscriptions":[{"subscription_id":"s1","tier":"pro"},{"subscription_id":"s2"}]})",
       kDecode},
      {"list null", row, R"({"subscriptions":null})", kDecode},
  });
}

TEST(AccountRecords, Billing) {
  run_cases({
      {"overview of {}", &account::kBillingOverview, "{}",
       R"({"balance":0.0,"reward_balance":0.0,"paid_balance":0.0,"spendable":0.0,"tier":"","tier_name":"","discount":0.0,"cumulative_12m":0.0,"next_tier":null,"b_features":null})"},
      {"overview integers", &account::kBillingOverview,
       R"({"balance":12,"spendable":7.5,"next_tier":{"gap":3},"b_features":true})",
       R"({"balance":12.0,"reward_balance":0.0,"paid_balance":0.0,"spendable":7.5,"tier":"","tier_name":"","discount":0.0,"cumulative_12m":0.0,"next_tier":{"tier":"","name":"","threshold":0.0,"gap":3.0},"b_features":true})"},
      {"overview next_tier null", &account::kBillingOverview, R"({"next_tier":null})",
       R"({"balance":0.0,"reward_balance":0.0,"paid_balance":0.0,"spendable":0.0,"tier":"","tier_name":"","discount":0.0,"cumulative_12m":0.0,"next_tier":null,"b_features":null})"},
      {"overview balance null", &account::kBillingOverview, R"({"balance":null})", kDecode},
      {"overview balance text", &account::kBillingOverview, R"({"balance":"1"})", kDecode},
      {"top-up without pay_url", &account::kTopup,
       R"({"order_id":"o1","out_trade_no":"t1","amount":50,"status":"pending"})",
       R"({"order_id":"o1","out_trade_no":"t1","amount":50.0,"status":"pending","pay_url":"","error":null})"},
      {"top-up without status", &account::kTopup,
       R"({"order_id":"o1","out_trade_no":"t1","amount":50})", kDecode},
      {"purchases of {}", &account::kBillingPurchases, "{}", R"({"purchases":[],"trials":[]})"},
      {"purchase without kind", &account::kBillingPurchases,
       R"({"purchases":[{"id":"p1","service_key":"k","paid_amount":9}],"trials":[{"id":"t1","service_key":"k"}]})",
       R"({"purchases":[{"id":"p1","service_key":"k","kind":"","period":null,"status":"","start_at":null,"end_at":null,"paid_amount":9.0}],"trials":[{"id":"t1","service_key":"k","status":"","start_at":null,"end_at":null}]})"},
      {"purchase without service_key", &account::kBillingPurchases,
       R"({"purchases":[{"id":"p1"}]})", kDecode},
  });
}

TEST(AccountRecords, Ledger) {
  const auto* row = &account::kBillingLedger;
  run_cases(
      {
          {"without items", row, R"({"total":3})", R"({"total":3,"page":0,"size":0,"items":[]})"},
          {"entries", row,
           R"({"total":18446744073709551615,"page":1,"size":20,"items":[{"id":-5,"entry_type":"topup","amount":50,"balance_after":null}]})",
           R"({"total":18446744073709551615,"page":1,"size":20,"items":[{"id":-5,"entry_type":"topup","amount":50.0,"balance_after":null,"note":null,"created_at":null}]})"},
          {"entry without amount", row, R"({"items":[{"id":1,"entry_type":"topup"}]})", kDecode},
          {"id fraction", row, R"({"items":[{"id":1.5,"entry_type":"t","amount":1}]})", kDecode},
          {"page negative", row, R"({"page":-1})", kDecode},
          {"size too big", row, R"({"size":4294967296})", kDecode},
      },
      {.values = {{"size", 20}}});
}

TEST(AccountRecords, Referral) {
  const auto* row = &account::kReferralMine;
  constexpr const char* kFailed = "error: 邀请信息解析失败: error decoding response body";
  run_cases({
      {"without reward_total", row,
       R"({"invite_code":"K1","registered_count":3,"first_pay_count":1})",
       R"({"invite_code":"K1","registered_count":3,"first_pay_count":1,"reward_total":0.0})"},
      {"without first_pay_count", row, R"({"invite_code":"K1","registered_count":3})", kFailed},
      {"count fraction", row, R"({"invite_code":"K1","registered_count":3.5,"first_pay_count":1})",
       kFailed},
      {"count negative", row, R"({"invite_code":"K1","registered_count":-1,"first_pay_count":1})",
       kFailed},
      {"count beyond 64 bits", row,
       R"({"invite_code":"K1","registered_count":18446744073709551616,"first_pay_count":1})",
       kFailed},
      {"reward null", row,
       R"({"invite_code":"K1","registered_count":3,"first_pay_count":1,"reward_total":null})",
       kFailed},
      {"bind answers null whatever the body", &account::kBindReferral, "not json", "null"},
  });
}

TEST(AccountRecords, PassedThroughValues) {
  for (const auto* row :
       {&account::kPricing, &account::kSubscriptionTiers, &account::kStartTrial}) {
    run_cases({
        {"object", row, R"( {"z":{"b":[1,{"d":0,"c":1.50}],"a":null},"a":"空"} )",
         R"({"a":"空","z":{"a":null,"b":[1,{"c":1.5,"d":0}]}})"},
        {"array", row, "[3, 2]", "[3,2]"},
        {"number", row, "7", "7"},
        {"null", row, "null", "null"},
        {"not JSON", row, "", kDecode},
    });
  }
}

}  // namespace
