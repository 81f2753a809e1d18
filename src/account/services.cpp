#include "account/services.h"

#include "account/endpoints.h"
#include "account/purchase.h"
#include "account/refund.h"
#include "account/text.h"

namespace account {

base::Result<base::OJson> create_topup(std::string_view hardware_id, double amount) {
  if (!valid_topup_amount(amount)) return base::fail(std::string(kTopupAmountInvalid));
  return run(kTopup, hardware_id, {.body = base::OJson{{"amount", amount}}});
}

base::Result<base::OJson> get_billing_ledger(std::string_view hardware_id,
                                             std::optional<std::uint32_t> size) {
  return run(kBillingLedger, hardware_id, {.values = {{"size", ledger_page_size(size)}}});
}

base::Result<base::OJson> purchase_subscription(std::string_view hardware_id,
                                                std::string_view tier) {
  base::Json body = {{"hardware_id", hardware_id}, {"tier", tier}};
  return run(kPurchaseSubscription, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> purchase_service(std::string_view hardware_id,
                                           std::string_view service_key,
                                           const std::vector<std::string>& device_ids,
                                           const std::optional<std::string>& period) {
  if (device_ids.empty()) return base::fail(std::string(kNoDeviceChosen));
  if (device_ids.size() == 1) {
    auto body = purchase_request_body(service_key, device_ids.front(), period);
    return run(kPurchaseService, hardware_id, {.body = base::to_ordered(body)});
  }
  base::Json items = base::Json::array();
  for (const auto& id : device_ids) items.push_back(purchase_request_body(service_key, id, period));
  base::Json body = {{"items", std::move(items)}};
  return run(kPurchaseServiceBatch, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<base::OJson> start_trial(std::string_view hardware_id, std::string_view service_key,
                                      const std::optional<std::string>& device_id) {
  base::Json body = {{"service_key", service_key}};
  if (device_id) {
    if (auto trimmed = trim_white_space(*device_id); !trimmed.empty()) body["device_id"] = trimmed;
  }
  return run(kStartTrial, hardware_id, {.body = base::to_ordered(body)});
}

base::Result<std::string> request_refund(std::string_view hardware_id, std::string_view payment_id,
                                         std::string_view reason) {
  RefundRequest body{std::string(hardware_id), std::string(payment_id), std::string(reason)};
  auto answer = run(kRefundRequest, hardware_id, {.body = base::to_json(body)});
  if (!answer) return base::fail(answer.error());
  auto id = answer->find("refund_id");  // end() for anything but an object
  if (id == answer->end() || !id->is_string()) return base::fail(std::string(kRefundIdMissing));
  return id->get<std::string>();
}

}  // namespace account
