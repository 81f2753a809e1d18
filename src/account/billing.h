// The account's credit and what it bought: balances and tier, top-up orders, the ledger, the
// purchases and trials, and the referral results. Read strictly from the cloud, written to the
// UI in declared order (numbers as floating point where the record says so). Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace account {

// Every member falls back to an empty string or 0, so a partial object still reads.
struct NextTier {
  std::string tier;
  std::string name;
  double threshold = 0;
  double gap = 0;
  static constexpr auto fields() {
    return std::tuple{base::field_default("tier", &NextTier::tier),
                      base::field_default("name", &NextTier::name),
                      base::field_default("threshold", &NextTier::threshold),
                      base::field_default("gap", &NextTier::gap)};
  }
};

// All numbers and both tier strings fall back to 0 or empty, so a missing key looks the same as a
// real zero balance.
struct BillingOverview {
  double balance = 0;
  // balance, reward_balance and paid_balance are read separately; nothing here checks that they
  // add up or relate to spendable.
  double reward_balance = 0;
  double paid_balance = 0;
  double spendable = 0;  // what purchases can spend now
  std::string tier;
  std::string tier_name;
  double discount = 0;
  double cumulative_12m = 0;
  // May be absent; when present, its own members all have fallbacks.
  std::optional<NextTier> next_tier;
  std::optional<bool> b_features;  // handed to the UI unchanged
  static constexpr auto fields() {
    return std::tuple{base::field_default("balance", &BillingOverview::balance),
                      base::field_default("reward_balance", &BillingOverview::reward_balance),
                      base::field_default("paid_balance", &BillingOverview::paid_balance),
                      base::field_default("spendable", &BillingOverview::spendable),
                      base::field_default("tier", &BillingOverview::tier),
                      base::field_default("tier_name", &BillingOverview::tier_name),
                      base::field_default("discount", &BillingOverview::discount),
                      base::field_default("cumulative_12m", &BillingOverview::cumulative_12m),
                      base::field("next_tier", &BillingOverview::next_tier),
                      base::field("b_features", &BillingOverview::b_features)};
  }
};

struct TopupResult {
  std::string order_id;
  std::string out_trade_no;
  double amount = 0;
  std::string status;
  std::string pay_url;  // empty: the UI treats the order as failed
  std::optional<std::string> error;
  static constexpr auto fields() {
    // amount, order_id, out_trade_no and status have no fallback, while pay_url falls back to
    // empty and error is optional.
    return std::tuple{base::field("order_id", &TopupResult::order_id),
                      base::field("out_trade_no", &TopupResult::out_trade_no),
                      base::field("amount", &TopupResult::amount),
                      base::field("status", &TopupResult::status),
                      base::field_default("pay_url", &TopupResult::pay_url),
                      base::field("error", &TopupResult::error)};
  }
};

// An amount that is 0, negative or not finite is refused before any request.
inline constexpr std::string_view kTopupAmountInvalid = "充值金额必须大于 0";
// True only for a finite amount above 0; NaN, infinities, 0 and negatives give false.
bool valid_topup_amount(double amount);

// id is a 64-bit integer; balance_after, note and created_at may be absent.
struct LedgerEntry {
  std::int64_t id = 0;
  std::string entry_type;
  double amount = 0;
  // Optional, unlike amount, so an entry may come without a running balance.
  std::optional<double> balance_after;
  std::optional<std::string> note;
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &LedgerEntry::id),
                      base::field("entry_type", &LedgerEntry::entry_type),
                      base::field("amount", &LedgerEntry::amount),
                      base::field("balance_after", &LedgerEntry::balance_after),
                      base::field("note", &LedgerEntry::note),
                      base::field("created_at", &LedgerEntry::created_at)};
  }
};

// Every member falls back to 0 or empty, so a reply of {} reads as total 0 with no items.
struct LedgerResponse {
  // total is 64-bit, while page and size are 32-bit like the return of ledger_page_size.
  std::uint64_t total = 0;
  std::uint32_t page = 0;
  // This is what the cloud reports; nothing here checks it against the size that was asked for.
  std::uint32_t size = 0;
  std::vector<LedgerEntry> items;
  static constexpr auto fields() {
    return std::tuple{base::field_default("total", &LedgerResponse::total),
                      base::field_default("page", &LedgerResponse::page),
                      base::field_default("size", &LedgerResponse::size),
                      base::field_default("items", &LedgerResponse::items)};
  }
};

// The page size asked of the ledger: 20 when none is given, else the size kept within 1..100.
std::uint32_t ledger_page_size(std::optional<std::uint32_t> size);

// kind and status fall back to empty strings; id and service_key have none, and period, the dates
// and paid_amount are optional.
struct PurchaseItem {
  std::string id;
  std::string service_key;
  std::string kind;
  std::optional<std::string> period;
  std::string status;
  std::optional<std::string> start_at;
  std::optional<std::string> end_at;
  std::optional<double> paid_amount;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &PurchaseItem::id),
                      base::field("service_key", &PurchaseItem::service_key),
                      base::field_default("kind", &PurchaseItem::kind),
                      base::field("period", &PurchaseItem::period),
                      base::field_default("status", &PurchaseItem::status),
                      base::field("start_at", &PurchaseItem::start_at),
                      base::field("end_at", &PurchaseItem::end_at),
                      base::field("paid_amount", &PurchaseItem::paid_amount)};
  }
};

// Like PurchaseItem without kind, period and paid_amount; status falls back to an empty string.
struct TrialItem {
  std::string id;
  std::string service_key;
  std::string status;
  std::optional<std::string> start_at;
  std::optional<std::string> end_at;
  static constexpr auto fields() {
    return std::tuple{
        base::field("id", &TrialItem::id), base::field("service_key", &TrialItem::service_key),
        base::field_default("status", &TrialItem::status),
        base::field("start_at", &TrialItem::start_at), base::field("end_at", &TrialItem::end_at)};
  }
};

// Either list may be missing and is then empty.
struct PurchasesResponse {
  // Purchases and trials stay in two lists; nothing here joins them by service_key.
  std::vector<PurchaseItem> purchases;
  std::vector<TrialItem> trials;
  static constexpr auto fields() {
    return std::tuple{base::field_default("purchases", &PurchasesResponse::purchases),
                      base::field_default("trials", &PurchasesResponse::trials)};
  }
};

// `purchase_service` with no device ids is refused before any request.
inline constexpr std::string_view kNoDeviceChosen = "至少选择一台设备";

// invite_code and both counts have no fallback, while reward_total falls back to 0.
struct ReferralMine {
  std::string invite_code;
  // The counts are unsigned 64-bit; reward_total is floating point like the balances.
  std::uint64_t registered_count = 0;
  std::uint64_t first_pay_count = 0;
  double reward_total = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("invite_code", &ReferralMine::invite_code),
                      base::field("registered_count", &ReferralMine::registered_count),
                      base::field("first_pay_count", &ReferralMine::first_pay_count),
                      base::field_default("reward_total", &ReferralMine::reward_total)};
  }
};

}  // namespace account
