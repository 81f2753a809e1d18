// The account's own records: the overview (who the account is, its devices, the subscription
// in force, the latest payment) and every subscription it has held. Read strictly from the
// cloud, written to the UI in declared order. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace account {

struct ActiveSubscriptionView {
  std::string subscription_id;
  std::string tier;
  std::optional<std::string> expires_at;
  static constexpr auto fields() {
    return std::tuple{base::field("subscription_id", &ActiveSubscriptionView::subscription_id),
                      base::field("tier", &ActiveSubscriptionView::tier),
                      base::field("expires_at", &ActiveSubscriptionView::expires_at)};
  }
};

struct PaymentView {
  std::string payment_id;
  std::optional<std::string> out_trade_no;
  std::optional<std::string> tier;
  std::optional<double> amount_cny;  // yuan
  std::optional<std::string> status;
  std::optional<std::string> created_at;
  std::optional<std::string> paid_at;
  static constexpr auto fields() {
    return std::tuple{base::field("payment_id", &PaymentView::payment_id),
                      base::field("out_trade_no", &PaymentView::out_trade_no),
                      base::field("tier", &PaymentView::tier),
                      base::field("amount_cny", &PaymentView::amount_cny),
                      base::field("status", &PaymentView::status),
                      base::field("created_at", &PaymentView::created_at),
                      base::field("paid_at", &PaymentView::paid_at)};
  }
};

struct MeOverview {
  std::string account_id;
  std::string phone;  // masked before it leaves the core
  std::uint32_t device_count = 0;
  bool has_active_subscription = false;
  std::optional<ActiveSubscriptionView> active_subscription;
  std::optional<PaymentView> latest_payment;
  std::optional<std::string> attribution;
  static constexpr auto fields() {
    return std::tuple{
        base::field("account_id", &MeOverview::account_id),
        base::field("phone", &MeOverview::phone),
        base::field_default("device_count", &MeOverview::device_count),
        base::field_default("has_active_subscription", &MeOverview::has_active_subscription),
        base::field("active_subscription", &MeOverview::active_subscription),
        base::field("latest_payment", &MeOverview::latest_payment),
        base::field("attribution", &MeOverview::attribution)};
  }
};

// The overview as the UI may see it: the phone number masked (text.h).
void mask_overview_phone(MeOverview& overview);

struct SubscriptionView {
  std::string subscription_id;
  std::string tier;
  std::optional<double> price_cny;  // yuan
  std::optional<std::string> started_at;
  std::optional<std::string> expires_at;
  // Two separate members of the cloud's record, each read and written on its own.
  bool is_active = false;
  bool active = false;
  std::optional<std::string> source;
  static constexpr auto fields() {
    return std::tuple{base::field("subscription_id", &SubscriptionView::subscription_id),
                      base::field("tier", &SubscriptionView::tier),
                      base::field("price_cny", &SubscriptionView::price_cny),
                      base::field("started_at", &SubscriptionView::started_at),
                      base::field("expires_at", &SubscriptionView::expires_at),
                      base::field_default("is_active", &SubscriptionView::is_active),
                      base::field_default("active", &SubscriptionView::active),
                      base::field("source", &SubscriptionView::source)};
  }
};

struct MeSubscriptions {
  std::vector<SubscriptionView> subscriptions;
  std::optional<std::string> attribution;
  static constexpr auto fields() {
    return std::tuple{base::field_default("subscriptions", &MeSubscriptions::subscriptions),
                      base::field("attribution", &MeSubscriptions::attribution)};
  }
};

}  // namespace account
