// The account commands with logic of their own: argument checks that answer without a request,
// computed paths and bodies, and answers picked out of the cloud's. Each sends its endpoint row
// (endpoints.h) through the runner. Any thread; blocking.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace account {

// kTopupAmountInvalid for an amount that is not finite and above 0, else POST {"amount"}.
base::Result<base::OJson> create_topup(std::string_view hardware_id, double amount);

// GET the ledger page of ledger_page_size(size) entries.
base::Result<base::OJson> get_billing_ledger(std::string_view hardware_id,
                                             std::optional<std::uint32_t> size);

// POST {"hardware_id", "tier"} with the device token.
base::Result<base::OJson> purchase_subscription(std::string_view hardware_id,
                                                std::string_view tier);

// No device: kNoDeviceChosen. One: its purchase body to the single purchase. More: {"items":
// [one body per id, in order, repeats kept]} to the batch purchase.
base::Result<base::OJson> purchase_service(std::string_view hardware_id,
                                           std::string_view service_key,
                                           const std::vector<std::string>& device_ids,
                                           const std::optional<std::string>& period);

// POST {"device_id" (trimmed; only when given and not blank), "service_key"}.
base::Result<base::OJson> start_trial(std::string_view hardware_id, std::string_view service_key,
                                      const std::optional<std::string>& device_id);

// POST RefundRequest with the device token of `hardware_id` (the caller's, not the current
// one); the answer's string "refund_id", else kRefundIdMissing.
base::Result<std::string> request_refund(std::string_view hardware_id, std::string_view payment_id,
                                         std::string_view reason);

// POST {"app_version", "contact" (trimmed; only when not blank), "content", "image" (the same),
// "platform": "windows", "title", "type"}; title, content and type go as given.
base::Result<base::OJson> submit_feedback(std::string_view hardware_id,
                                          std::string_view feedback_type, std::string_view title,
                                          std::string_view content,
                                          const std::optional<std::string>& contact,
                                          const std::optional<std::string>& image);

// kDeviceNameEmpty for a name that is blank once trimmed, else PATCH {"device_name": trimmed}.
base::Result<base::OJson> rename_device(std::string_view hardware_id, std::string_view device_id,
                                        std::string_view name);

// Dispatches the playbook to this device: kDispatchNeedsLogin without a bound device id, else
// POST {"carrier": "pc", "device_id", "playbook_name", "playbook_version": null}.
base::Result<base::OJson> dispatch_pc_task(const std::string& hardware_id,
                                           std::string_view playbook_name);

// POST {"carrier": "server", "playbook_name", "playbook_version" (integer or null),
// "server_id"}.
base::Result<base::OJson> dispatch_server_task(std::string_view hardware_id,
                                               std::string_view playbook_name,
                                               std::optional<std::int64_t> playbook_version,
                                               std::int64_t server_id);

// The monthly report of `month`, or of the month the service picks when none or empty.
base::Result<base::OJson> get_wow_monthly_report(std::string_view hardware_id,
                                                 const std::optional<std::string>& month);

}  // namespace account
