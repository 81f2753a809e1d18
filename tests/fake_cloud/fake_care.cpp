/*
 * Registers a fixed popup-rule list and two reinstall routes that share an Orders table. Create
 * checks the token, the body and the target system, then records one open order per hardware id,
 * so a second create for the same id replaces the first. Fail refunds and removes the open order
 * for that id, and a further fail answers 404.
 */
#include "fake_care.h"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "replies.h"

namespace fake_cloud {
namespace {

using Json = nlohmann::json;

// The third rule's process is only spaces, which is why kSampleUsablePopupRules is 2.
const Json kPopupRules = {
    {"version", 4},
    {"rules",
     {{{"process", "flashcenter.exe"}, {"title_keywords", {"FlashCenter", "热点资讯"}}},
      {{"process", "kugou.exe"}, {"title_keywords", {"今日推荐"}}, {"source", "remote"}},
      {{"process", "  "}, {"title_keywords", {"广告"}}}}}};

struct Orders {
  std::mutex mu;
  std::map<std::string, std::string> open;  // hardware id -> order id, until refunded
  int next = 1;
};

}  // namespace

void add_care_routes(FakeCloud& cloud) {
  // Registered as a canned reply, so this route has no token check.
  cloud.on("GET", "/api/home/popup_rules", fake_cloud::json(200, kPopupRules.dump()));

  auto orders = std::make_shared<Orders>();
  cloud.handle("POST", "/api/home/reinstall/create", [orders](const Recorded& r) {
    if (!authorised(r)) return reply_of(401, {{"detail", "unauthorized"}});
    auto body = body_of(r);
    // The checks run in order, so a bad token wins over a bad body, and a bad body wins over a
    // missing backup acknowledgement.
    if (!body["hardware_id"].is_string()) return reply_of(422, {{"detail", "请求格式错误"}});
    if (body["backup_acknowledged"] != true)
      return reply_of(400, {{"detail", "请先确认已备份数据"}});
    auto target = body["target_os"];
    // A missing target_os is null and matches neither system, so it gets 400.
    if (target != "win11_22h2" && target != "win10_ltsc_2021")
      return reply_of(400, {{"detail", "不支持的目标系统"}});
    std::lock_guard lock(orders->mu);
    auto id = "ro-" + std::to_string(orders->next++);
    orders->open[body["hardware_id"].get<std::string>()] = id;
    return reply_of(200, {{"order_id", id},
                          {"payment_id", "pay-" + id},
                          {"target_os", target},
                          {"amount", 49},
                          {"status", "paid"}});
  });
  cloud.handle("POST", "/api/home/reinstall/fail", [orders](const Recorded& r) {
    if (!authorised(r)) return reply_of(401, {{"detail", "unauthorized"}});
    auto body = body_of(r);
    if (!body["hardware_id"].is_string() || !body["reason"].is_string())
      return reply_of(422, {{"detail", "请求格式错误"}});
    std::lock_guard lock(orders->mu);
    auto it = orders->open.find(body["hardware_id"].get<std::string>());
    if (it == orders->open.end()) return reply_of(404, {{"detail", "no_active_order"}});
    // The refund id is derived from the order id, e.g. "ro-1" gives "rf-ro-1"; the amount matches
    // create's fixed 49.
    auto refund = "rf-" + it->second;
    orders->open.erase(it);
    return reply_of(200, {{"refund_id", refund}, {"amount", 49}});
  });
}

}  // namespace fake_cloud
