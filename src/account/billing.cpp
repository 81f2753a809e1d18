/*
 * Local billing rules: masking the overview's phone, checking top-up amounts and ledger page
 * sizes, and deciding refund eligibility from whole days since purchase and reinstall use.
 */
#include "account/billing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "account/overview.h"
#include "account/refund.h"
#include "account/text.h"
#include "base/time.h"

namespace account {

void mask_overview_phone(MeOverview& overview) { overview.phone = mask_phone(overview.phone); }

// NaN and infinities fail isfinite: 0.01 passes, while 0 and -5 do not.
bool valid_topup_amount(double amount) { return std::isfinite(amount) && amount > 0; }

std::uint32_t ledger_page_size(std::optional<std::uint32_t> size) {
  // No size gives 20; 0 becomes 1 and 500 becomes 100.
  return std::clamp<std::uint32_t>(size.value_or(20), 1, 100);
}

std::uint32_t days_since(std::int64_t now, std::int64_t purchase_at) {
  // The difference of two 64-bit times can overflow; saturated, it still gives the right count
  // of days or one beyond the range of days.
  std::int64_t seconds = base::saturating_sub(now, purchase_at);
  // A purchase time after now counts as day 0.
  if (seconds <= 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Truncates: 86399 seconds is day 0 and 86400 is day 1.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(seconds / 86400, kMax));
}

RefundEligibility refund_eligibility(std::int64_t now, std::int64_t purchase_at,
                                     bool reinstall_used) {
  RefundEligibility out;
  out.days_since_purchase = days_since(now, purchase_at);
  out.reinstall_used = reinstall_used;
  // Strictly greater, so day kRefundPeriodDays itself is still inside. Expiry is tested first, so
  // an old purchase reports only its age even if reinstall was used.
  if (out.days_since_purchase > kRefundPeriodDays) {
    out.reason = fmt::format("已超过 7 天退款期（已 {} 天）", out.days_since_purchase);
  } else if (reinstall_used) {
    out.reason = "已使用一键重装系统服务，不符合退款条件";
  } else {
    out.eligible = true;
    out.reason = "符合 7 天退款条件";
  }
  return out;
}

}  // namespace account
