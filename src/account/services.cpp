/*
 * Implements the account commands that need their own logic before or after a request. Each builds
 * a JSON body or path values from its arguments and passes an endpoint row and a cloud::RowCall to
 * cloud::run, which answers with the cloud's JSON. Four checks refuse without any request by
 * returning base::fail with a text constant: the top-up amount, an empty device list, a blank name
 * and a missing bound device. Bodies are built as base::Json and turned into base::OJson with
 * base::to_ordered before sending. Only request_refund picks a member out of the answer.
 */
#include "account/services.h"

#include "account/billing.h"
#include "account/devices.h"
#include "account/endpoints.h"
#include "account/execution.h"
#include "account/purchase.h"
#include "account/refund.h"
#include "account/text.h"
#include "base/text.h"
#include "base/version.h"
#include "cloud/login.h"

namespace account {

base::Result<base::OJson> create_topup(std::string_view hardware_id, double amount) {
  // The check comes from billing.h, and a refused amount returns before any request is made.
  if (!valid_topup_amount(amount)) return base::fail(std::string(kTopupAmountInvalid));
  return cloud::run(kTopup, hardware_id, {.body = base::OJson{{"amount", amount}}});
}

base::Result<base::OJson> get_billing_ledger(std::string_view hardware_id,
                                             std::optional<std::uint32_t> size) {
  // The page size reaches the runner as the path value "size", and what an absent size becomes is
  // left to ledger_page_size.
  return cloud::run(kBillingLedger, hardware_id, {.values = {{"size", ledger_page_size(size)}}});
}

base::Result<base::OJson> purchase_subscription(std::string_view hardware_id,
                                                std::string_view tier) {
  base::Json body = {{"hardware_id", hardware_id}, {"tier", tier}};
  // hardware_id is sent twice: once inside the body, and once as the runner's device argument.
  return cloud::run(kPurchaseSubscription, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> purchase_service(std::string_view hardware_id,
                                           std::string_view service_key,
                                           const std::vector<std::string>& device_ids,
                                           const std::optional<std::string>& period) {
  if (device_ids.empty()) return base::fail(std::string(kNoDeviceChosen));
  // A single device goes to kPurchaseService with its body unwrapped, so the batch form is used
  // only for two or more ids.
  if (device_ids.size() == 1) {
    auto body = purchase_request_body(service_key, device_ids.front(), period);
    return cloud::run(kPurchaseService, hardware_id, {.body = base::to_ordered(body)});
  }
  base::Json items = base::Json::array();
  // Every item shares the same service_key and period, and purchase_request_body trims the period
  // again for each item.
  for (const auto& id : device_ids) items.push_back(purchase_request_body(service_key, id, period));
  base::Json body = {{"items", std::move(items)}};
  return cloud::run(kPurchaseServiceBatch, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> start_trial(std::string_view hardware_id, std::string_view service_key,
                                      const std::optional<std::string>& device_id) {
  base::Json body = {{"service_key", service_key}};
  if (device_id) {
    // The id is trimmed, and a whitespace-only id leaves the key out rather than sending an empty
    // string.
    if (auto trimmed = base::trim_white_space(*device_id); !trimmed.empty())
      body["device_id"] = trimmed;
  }
  return cloud::run(kStartTrial, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<std::string> request_refund(std::string_view hardware_id, std::string_view payment_id,
                                         std::string_view reason) {
  // The body is serialized through RefundRequest::fields with every text untrimmed.
  RefundRequest body{std::string(hardware_id), std::string(payment_id), std::string(reason)};
  auto answer =
      KESTRUNE_TRY(cloud::run(kRefundRequest, hardware_id, {.body = base::to_json(body)}));
  // A runner failure has already returned through KESTRUNE_TRY. An accepted request whose answer
  // holds no refund_id string still fails with kRefundIdMissing.
  auto id = base::member_if<std::string>(answer, "refund_id");
  if (!id) return base::fail(std::string(kRefundIdMissing));
  return std::move(*id);
}

base::Result<base::OJson> submit_feedback(std::string_view hardware_id,
                                          std::string_view feedback_type, std::string_view title,
                                          std::string_view content,
                                          const std::optional<std::string>& contact,
                                          const std::optional<std::string>& image) {
  base::Json body = {{"type", feedback_type},
                     {"title", title},
                     {"content", content},
                     {"app_version", base::APP_VERSION},
                     {"platform", "windows"}};
  // Both optionals are visited through pointers. An absent one is skipped, and so is one that is
  // blank after trimming, which leaves its key out of the body.
  for (const auto& [member, value] : {std::pair{"contact", &contact}, std::pair{"image", &image}}) {
    if (!*value) continue;
    if (auto trimmed = base::trim_white_space(**value); !trimmed.empty()) body[member] = trimmed;
  }
  return cloud::run(kSubmitFeedback, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> rename_device(std::string_view hardware_id, std::string_view device_id,
                                        std::string_view name) {
  auto trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return base::fail(std::string(kDeviceNameEmpty));
  base::Json body = {{"device_name", trimmed}};
  // device_id goes untrimmed into the path value "deviceId", while only the name is trimmed.
  return cloud::run(kRenameDevice, hardware_id,
                    {.values = {{"deviceId", device_id}}, .body = base::to_ordered(body)});
}

base::Result<base::OJson> dispatch_pc_task(const std::string& hardware_id,
                                           std::string_view playbook_name) {
  // The device id comes from the login binding, never from the caller.
  auto device_id = cloud::bound_device_id(hardware_id);
  if (!device_id) return base::fail(std::string(kDispatchNeedsLogin));
  base::Json body = {{"carrier", "pc"},
                     {"device_id", *device_id},
                     {"playbook_name", playbook_name},
                     {"playbook_version", nullptr}};
  return cloud::run(kDispatch, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> dispatch_server_task(std::string_view hardware_id,
                                               std::string_view playbook_name,
                                               std::optional<std::int64_t> playbook_version,
                                               std::int64_t server_id) {
  base::Json body = {{"carrier", "server"},
                     {"playbook_name", playbook_name},
                     {"playbook_version", nullptr},
                     {"server_id", server_id}};
  // The null written above stays when no version is given, so the key is always sent.
  if (playbook_version) body["playbook_version"] = *playbook_version;
  return cloud::run(kDispatch, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> get_wow_monthly_report(std::string_view hardware_id,
                                                 const std::optional<std::string>& month) {
  // An empty month counts as no month. A month of spaces is not trimmed and goes to
  // kMonthlyReportOf as it is.
  if (!month || month->empty()) return cloud::run(kMonthlyReport, hardware_id, {});
  return cloud::run(kMonthlyReportOf, hardware_id, {.values = {{"month", *month}}});
}

}  // namespace account
