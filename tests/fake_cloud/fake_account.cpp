/*
 * Registers the account and billing routes on a FakeCloud, all backed by one shared Account whose
 * balance, ledger, purchases, trials and pending top-up orders sit behind a single mutex. A top-up
 * only places an order. The balance grows when that order's checkout page under /__fake/pay/ is
 * requested. The purchase, batch, bundle and subscription routes then draw on the balance through
 * Account::spend, which answers 402 when it is short. Routes registered through authed answer 401
 * before their own code runs when authorised rejects the request, and the constant price and tier
 * lists feed both the public list routes and the charges.
 */
#include "fake_account.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "replies.h"

namespace fake_cloud {
namespace {

using Json = nlohmann::json;

// Service entries keyed by service key. price_of reads only "price", so an entry without one, such
// as the linkage service, is bought for 0. Bundles carry their own price, which only the bundle
// route reads.
const Json kPricing = {
    {"services",
     {{"pc_maintenance",
       {{"name", "电脑日常维护"},
        {"body", "pc"},
        {"kind", "maintenance"},
        {"price", 9.9},
        {"unit", "月"},
        {"prices", {{"month", 9.9}, {"year", 99}}},
        {"trial_days", 7},
        {"free_tier", "每月 1 次体检"},
        {"standalone_sale", true}}},
      {"pc_reinstall",
       {{"name", "一键重装系统"},
        {"body", "pc"},
        {"kind", "one_shot"},
        {"price", 49},
        {"unit", "次"}}},
      {"link_sync_backup",
       {{"name", "跨设备互传"},
        {"body", "linkage"},
        {"kind", "linkage"},
        {"standalone_sale", false}}}}},
    {"bundles",
     {{"home_guard",
       {{"name", "家庭守护版"}, {"price", 199}, {"unit", "年"}, {"price_cents", 19900}}}}}};

// Searched in order by the subscription create route, which charges price_cny for the matching
// tier.
const Json kTiers = {
    {"tiers",
     {{{"tier", "monthly"}, {"label", "月付"}, {"price_cny", 30}, {"days", 30}},
      {{"tier", "yearly"}, {"label", "年付"}, {"price_cny", 298}, {"days", 365}}}}};

// Shared by every route lambda through a shared_ptr. The members never lock themselves, so each
// caller holds mu while it touches any of them.
struct Account {
  std::mutex mu;
  double balance = 0;
  // Ids are 1-based positions, so entry n has id n because entries are only ever appended.
  Json ledger = Json::array();  // newest last
  Json purchases = Json::array();
  Json trials = Json::array();
  Json orders = Json::object();  // order id -> amount, until its checkout page is opened
  // One counter serves every prefix, so numbers never repeat across kinds, e.g. "ord-1" followed
  // by "pur-2".
  int next = 1;

  std::string next_id(const char* prefix) { return prefix + std::to_string(next++); }

  // balance changes before the entry is built, so balance_after already includes this amount.
  // Spends pass a negative amount.
  void book(const std::string& type, double amount, const std::string& note) {
    balance += amount;
    ledger.push_back({{"id", static_cast<std::int64_t>(ledger.size() + 1)},
                      {"entry_type", type},
                      {"amount", amount},
                      {"balance_after", balance},
                      {"note", note},
                      {"created_at", "2025-06-01T08:00:00Z"}});
  }

  // Spends `price` for `what`, or the 402 refusal.
  Reply spend(double price, const std::string& what, Json placed) {
    // The small tolerance lets a price equal to the balance pass despite rounding, e.g. a balance
    // of 35.0 and a price of 35.0 succeed and leave 0.
    if (price > balance + 1e-9) return reply_of(402, {{"detail", "额度不足，请先充值"}});
    book("purchase", -price, what);
    // placed is a by-value copy, so balance_after appears only in the reply, not in the caller's
    // own item.
    placed["balance_after"] = balance;
    return reply_of(200, placed);
  }
};

// Returns 0 for an unknown key or a service without a price. Such a purchase then succeeds and
// books a ledger entry of -0.
double price_of(const Json& pricing, const std::string& key) {
  const auto& s = pricing["services"];
  if (s.contains(key) && s[key].contains("price")) return s[key]["price"].get<double>();
  return 0;
}

}  // namespace

void add_account_routes(FakeCloud& cloud) {
  auto account = std::make_shared<Account>();
  // The starting credit is booked as a ledger entry, so the ledger begins with one item and the
  // balance with kSampleBalance.
  account->book("topup", kSampleBalance, "首充");

  // A route with a token: 401 without one.
  auto authed = [&cloud](const char* method, const char* path, auto answer) {
    // authed calls cloud.handle only while this function runs. The installed handler holds its own
    // copy of answer.
    cloud.handle(method, path, [answer](const Recorded& r) -> Reply {
      if (!authorised(r)) return reply_of(401, {{"detail", "unauthorized"}});
      return answer(r);
    });
  };

  authed("GET", "/api/v1/me/overview", [](const Recorded&) {
    return reply_of(
        200, {{"account_id", "acc-sample"},
              {"phone", "13812345678"},
              {"device_count", 2},
              {"has_active_subscription", true},
              {"active_subscription",
               {{"subscription_id", "sub-1"}, {"tier", "monthly"}, {"expires_at", "2025-07-01"}}},
              {"latest_payment",
               {{"payment_id", "pay-1"},
                {"out_trade_no", "T20250601"},
                {"tier", "monthly"},
                {"amount_cny", 30},
                {"status", "paid"},
                {"created_at", "2025-06-01T08:00:00Z"},
                {"paid_at", "2025-06-01T08:01:00Z"}}}});
  });
  authed("GET", "/api/v1/me/subscriptions", [](const Recorded&) {
    return reply_of(200, {{"subscriptions",
                           {{{"subscription_id", "sub-1"},
                             {"tier", "monthly"},
                             {"price_cny", 30},
                             {"started_at", "2025-06-01"},
                             {"expires_at", "2025-07-01"},
                             {"is_active", true},
                             {"active", true},
                             {"source", "purchase"}}}}});
  });
  // reward_balance is always 0 here, so paid_balance and spendable both equal balance; the tier
  // fields are fixed.
  authed("GET", "/api/v1/billing/overview", [account](const Recorded&) {
    std::lock_guard lock(account->mu);
    return reply_of(
        200, {{"balance", account->balance},
              {"reward_balance", 0},
              {"paid_balance", account->balance},
              {"spendable", account->balance},
              {"tier", "silver"},
              {"tier_name", "白银会员"},
              {"discount", 0.95},
              {"cumulative_12m", 320},
              {"next_tier",
               {{"tier", "gold"}, {"name", "黄金会员"}, {"threshold", 1000}, {"gap", 680}}}});
  });
  // Validation happens before the lock. A valid top-up only stores a pending order and leaves the
  // balance unchanged.
  authed("POST", "/api/v1/billing/topup", [account](const Recorded& r) {
    auto body = body_of(r);
    if (!body.is_object() || !body.contains("amount") || !body["amount"].is_number())
      return reply_of(422, {{"detail", "amount required"}});
    std::lock_guard lock(account->mu);
    auto id = account->next_id("ord-");
    account->orders[id] = body["amount"];
    // pay_url uses the request's Host header, so it points back at this server under whatever
    // address the client used.
    auto host = r.header("host").value_or("127.0.0.1");
    return reply_of(200, {{"order_id", id},
                          {"out_trade_no", "T" + id},
                          {"amount", body["amount"]},
                          {"status", "pending"},
                          {"pay_url", "http://" + host + "/__fake/pay/" + id}});
  });
  // The checkout page: opening it pays the order once.
  cloud.handle("GET", "/__fake/pay/*", [account](const Recorded& r) {
    // The id is everything after the prefix, so a later slash stays part of it and matches no
    // order.
    auto id = r.path.substr(std::string_view("/__fake/pay/").size());
    std::lock_guard lock(account->mu);
    // A second open of the same page finds no order and only returns the page, so each order
    // credits the balance once.
    if (account->orders.contains(id)) {
      account->book("topup", account->orders[id].get<double>(), "充值 " + id);
      account->orders.erase(id);
    }
    Reply page;
    page.content_type = "text/html; charset=utf-8";
    page.body = "<!doctype html><meta charset=utf-8><title>支付成功</title><p>支付成功";
    return page;
  });
  authed("GET", "/api/v1/billing/ledger", [account](const Recorded& r) {
    std::size_t size = 20;
    if (auto s = r.query("size")) {
      // Parsed without exceptions. Text that is not a non-negative integer, such as "-1" or "abc",
      // gets 422, and "0" returns no items.
      auto n = Json::parse(*s, nullptr, false);
      if (!n.is_number_unsigned()) return reply_of(422, {{"detail", "size must be a number"}});
      size = n.get<std::size_t>();
    }
    std::lock_guard lock(account->mu);
    Json items = Json::array();
    const auto& all = account->ledger;
    // Walks from the newest entry. With 5 entries and size 2 this returns ids 5 and 4, while total
    // still reports 5.
    for (auto i = all.size(); i > 0 && items.size() < size; --i) items.push_back(all[i - 1]);
    return reply_of(200, {{"total", all.size()}, {"page", 1}, {"size", size}, {"items", items}});
  });
  authed("GET", "/api/v1/billing/purchases", [account](const Recorded&) {
    std::lock_guard lock(account->mu);
    return reply_of(200, {{"purchases", account->purchases}, {"trials", account->trials}});
  });

  // Builds an item without locking and advances the shared id counter, so callers hold
  // account->mu.
  auto buy = [account](const std::string& key, const std::string& device,
                       const std::string& period) {
    Json item = {{"id", account->next_id("pur-")},
                 {"service_key", key},
                 {"kind", "service"},
                 {"status", "active"},
                 {"device_id", device},
                 {"paid_amount", price_of(kPricing, key)}};
    if (!period.empty()) item["period"] = period;
    return item;
  };
  authed("POST", "/api/v1/billing/purchase", [account, buy](const Recorded& r) {
    auto b = body_of(r);
    std::lock_guard lock(account->mu);
    // Missing fields become empty strings, and an unknown key is priced at 0 by price_of.
    auto item = buy(b.value("service_key", ""), b.value("device_id", ""), b.value("period", ""));
    auto reply = account->spend(item["paid_amount"].get<double>(), item["service_key"], item);
    // Only a successful spend records the item, though a refused one still used up an id.
    if (reply.status == 200) account->purchases.push_back(item);
    return reply;
  });
  authed("POST", "/api/v1/billing/purchase/batch", [account, buy](const Recorded& r) {
    auto b = body_of(r);
    std::lock_guard lock(account->mu);
    Json items = Json::array();
    double total = 0;
    // A body without items gives an empty list, so the spend is 0: it succeeds and books a 0
    // ledger entry.
    for (const auto& e : b.value("items", Json::array())) {
      items.push_back(
          buy(e.value("service_key", ""), e.value("device_id", ""), e.value("period", "")));
      total += items.back()["paid_amount"].get<double>();
    }
    // One spend covers the sum. On a 402, none of the items is recorded.
    auto reply = account->spend(total, "批量购买", {{"items", items}});
    if (reply.status == 200)
      for (const auto& i : items) account->purchases.push_back(i);
    return reply;
  });
  authed("POST", "/api/v1/billing/purchase/bundle", [account](const Recorded& r) {
    auto key = body_of(r).value("bundle_key", "");
    // kPricing is constant, so the lookup runs before the lock.
    if (!kPricing["bundles"].contains(key)) return reply_of(404, {{"detail", "套餐不存在"}});
    std::lock_guard lock(account->mu);
    Json item = {{"id", account->next_id("pur-")},
                 {"service_key", key},
                 {"kind", "bundle"},
                 {"status", "active"}};
    // The reply carries bundle_key and renewed, while the stored purchase is item with kind
    // "bundle".
    auto reply = account->spend(kPricing["bundles"][key]["price"].get<double>(), key,
                                {{"bundle_key", key}, {"renewed", false}});
    if (reply.status == 200) account->purchases.push_back(item);
    return reply;
  });
  authed("POST", "/api/home/subscription/create", [account](const Recorded& r) {
    auto tier = body_of(r).value("tier", "");
    for (const auto& t : kTiers["tiers"]) {
      // The lock is taken only for a matching tier. The new subscription is stored nowhere, so
      // /me/subscriptions keeps its fixed answer.
      if (t["tier"] != tier) continue;
      std::lock_guard lock(account->mu);
      return account->spend(t["price_cny"].get<double>(), tier,
                            {{"subscription_id", account->next_id("sub-")}, {"tier", tier}});
    }
    return reply_of(404, {{"detail", "套餐不存在"}});
  });
  // No charge and no duplicate check: each call appends another active trial.
  authed("POST", "/api/v1/billing/trial/start", [account](const Recorded& r) {
    auto b = body_of(r);
    std::lock_guard lock(account->mu);
    Json trial = {{"id", account->next_id("trial-")},
                  {"service_key", b.value("service_key", "")},
                  {"status", "active"},
                  {"start_at", "2025-06-01"},
                  {"end_at", "2025-06-08"}};
    account->trials.push_back(trial);
    return reply_of(200, trial);
  });
  // Unauthenticated: the price and tier lists answer without a token.
  cloud.handle("GET", "/api/v1/pricing", [](const Recorded&) { return reply_of(200, kPricing); });
  cloud.handle("GET", "/api/home/subscription/tiers",
               [](const Recorded&) { return reply_of(200, kTiers); });
  authed("GET", "/api/v1/billing/referral/mine", [](const Recorded&) {
    return reply_of(200, {{"invite_code", "KST8Q2"},
                          {"registered_count", 3},
                          {"first_pay_count", 1},
                          {"reward_total", 15}});
  });
  authed("POST", "/api/v1/billing/referral/bind", [](const Recorded& r) {
    // Refuses only the code this account's own referral/mine returns and accepts any other.
    if (body_of(r).value("invite_code", "") == "KST8Q2")
      return reply_of(400, {{"detail", "不能绑定自己的邀请码"}});
    return reply_of(200, Json::object());
  });
  // Hands out only a refund id; the balance and ledger stay unchanged.
  authed("POST", "/api/home/refund/request", [account](const Recorded&) {
    std::lock_guard lock(account->mu);
    return reply_of(200, {{"refund_id", account->next_id("rf-")}, {"status", "pending"}});
  });
  add_service_routes(cloud);
}

}  // namespace fake_cloud
