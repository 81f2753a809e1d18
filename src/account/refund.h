// Refunds: a purchase may be refunded within seven days unless the one-click reinstall was used.
// The judgement is local; the request goes to the cloud with the device token. Pure; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"

namespace account {

inline constexpr std::uint32_t kRefundPeriodDays = 7;
inline constexpr std::string_view kRefundIdMissing = "missing refund_id in response";

struct RefundEligibility {
  bool eligible = false;
  std::string reason;
  std::uint32_t days_since_purchase = 0;
  bool reinstall_used = false;
  static constexpr auto fields() {
    return std::tuple{base::field("eligible", &RefundEligibility::eligible),
                      base::field("reason", &RefundEligibility::reason),
                      base::field("days_since_purchase", &RefundEligibility::days_since_purchase),
                      base::field("reinstall_used", &RefundEligibility::reinstall_used)};
  }
};

// Body of POST /api/home/refund/request, every text as the UI gave it.
struct RefundRequest {
  std::string hardware_id;
  std::string payment_id;
  std::string reason;  // a short code chosen by the UI
  static constexpr auto fields() {
    return std::tuple{base::field("hardware_id", &RefundRequest::hardware_id),
                      base::field("payment_id", &RefundRequest::payment_id),
                      base::field("reason", &RefundRequest::reason)};
  }
};

// Whole days from `purchase_at` to `now` (Unix seconds), truncated. Any pair of values is
// answered without overflow: a purchase in the future gives 0, one further back than the
// unsigned 32-bit range of days gives that range's top.
std::uint32_t days_since(std::int64_t now, std::int64_t purchase_at);

// The period is judged before the reinstall: more than 7 days refuses with the day count, else
// a used reinstall refuses, else the purchase is eligible.
RefundEligibility refund_eligibility(std::int64_t now, std::int64_t purchase_at,
                                     bool reinstall_used);

}  // namespace account
