// The account-service commands of the IPC table: routes that send one endpoint row as it
// stands, and the commands with logic of their own (account/services.h).
#include "account/endpoints.h"
#include "account/refund.h"
#include "account/services.h"
#include "base/time.h"
#include "cloud/hardware.h"
#include "ipc/commands.h"

namespace ipc {
namespace {

// A command that sends `row` with its arguments: they fill the path's placeholders and the
// row's body members. Calls with a token take the current hardware id first.
Command route(int index, std::string_view name, std::vector<ArgSpec> args,
              const account::Endpoint& row) {
  return {index, name, false, std::move(args), [&row](const Args& a, Context&) -> CommandResult {
            auto hardware_id =
                row.token == account::Token::None ? std::string() : cloud::current_hardware_id();
            return account::run(row, hardware_id, account::call_from(row, a.values()));
          }};
}

}  // namespace

std::vector<Command> account_commands() {
  return {
      {11,
       "request_refund",
       false,
       {{"hardwareId", ArgType::Text}, {"paymentId", ArgType::Text}, {"reason", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         return answer(
             account::request_refund(a.text("hardwareId"), a.text("paymentId"), a.text("reason")));
       }},
      {16,
       "check_refund_eligibility",
       false,
       {{"purchaseAt", ArgType::I64}, {"reinstallUsed", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         return answer(account::refund_eligibility(base::now_timestamp(), a.i64("purchaseAt"),
                                                   a.boolean("reinstallUsed")));
       }},
      route(32, "get_me_overview", {}, account::kMeOverview),
      route(33, "get_me_subscriptions", {}, account::kMeSubscriptions),
      route(44, "get_billing_overview", {}, account::kBillingOverview),
      {45,
       "create_topup",
       false,
       {{"amount", ArgType::F64}},
       [](const Args& a, Context&) -> CommandResult {
         auto hardware_id = cloud::current_hardware_id();
         return account::create_topup(hardware_id, a.f64("amount"));
       }},
      {46,
       "purchase_subscription",
       false,
       {{"tier", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         return account::purchase_subscription(cloud::current_hardware_id(), a.text("tier"));
       }},
      route(47, "get_subscription_tiers", {}, account::kSubscriptionTiers),
      route(48, "get_billing_purchases", {}, account::kBillingPurchases),
      {49,
       "get_billing_ledger",
       false,
       {{"size", ArgType::OptU32}},
       [](const Args& a, Context&) -> CommandResult {
         return account::get_billing_ledger(cloud::current_hardware_id(), a.opt_u32("size"));
       }},
      route(71, "get_pricing", {}, account::kPricing),
      route(74, "get_referral_mine", {}, account::kReferralMine),
      route(75, "bind_referral_code", {{"inviteCode", ArgType::Text}}, account::kBindReferral),
      {105,
       "start_trial",
       false,
       {{"serviceKey", ArgType::Text}, {"deviceId", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         return account::start_trial(cloud::current_hardware_id(), a.text("serviceKey"),
                                     a.opt_text("deviceId"));
       }},
      {106,
       "purchase_service",
       false,
       {{"serviceKey", ArgType::Text},
        {"deviceIds", ArgType::TextList},
        {"period", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         return account::purchase_service(cloud::current_hardware_id(), a.text("serviceKey"),
                                          a.texts("deviceIds"), a.opt_text("period"));
       }},
      route(107, "purchase_bundle", {{"bundleKey", ArgType::Text}}, account::kPurchaseBundle),
  };
}

}  // namespace ipc
