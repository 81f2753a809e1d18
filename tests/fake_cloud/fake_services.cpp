/*
 * Registers in-memory routes for the sample account's care side on a FakeCloud: device activity
 * and service requests, the manager's request list and to-dos, feedback, devices and tasks,
 * dispatch with approval gates, teams, and fixed reports. add_service_routes seeds one shared
 * Services object, and every handler that reads or changes it holds its mutex while doing so.
 * Every route except GET /api/v1/releases goes through a wrapper that answers 401 when no
 * authorization header is sent. State flows between routes: dispatching a high-danger playbook
 * creates a gate that shows up in to-dos, pending gates, approval cards and the team report until
 * a task decision removes it.
 */
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_account.h"
#include "replies.h"

namespace fake_cloud {
namespace {

using Json = nlohmann::json;

// Empty 204 answer for routes that change state and return no body.
Reply no_content() { return {.status = 204, .body = "", .content_type = "text/plain"}; }
// 404 whose detail is the given noun followed by a fixed suffix, so each route names what it
// failed to find.
Reply not_found(const std::string& what) { return reply_of(404, {{"detail", what + "不存在"}}); }

// The path's segments after `prefix` ("/api/v1/me/teams/t1/members/a1" -> {"t1", "members",
// "a1"}).
std::vector<std::string> segments_after(const std::string& path, std::string_view prefix) {
  std::vector<std::string> out;
  // Cuts by length without checking that the path starts with prefix; the route pattern has
  // already matched it. A path no longer than the prefix leaves an empty rest and so no segments.
  std::string rest = path.substr(std::min(path.size(), prefix.size()));
  std::size_t start = 0;
  // The <= lets the last piece be taken with end set to rest.size(); start then steps past the end
  // and the loop stops.
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    // Empty pieces from doubled or trailing slashes are skipped: "t1//members/" gives {"t1",
    // "members"}.
    if (end > start) out.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The playbooks dispatch accepts by name; danger_level "high" is what makes a dispatched task wait
// for approval.
const Json kPlaybooks = {{{"name", "清理垃圾"}, {"version", 3}, {"danger_level", "low"}},
                         {{"name", "修复网络"}, {"version", 2}, {"danger_level", "medium"}},
                         {{"name", "重建系统索引"}, {"version", 1}, {"danger_level", "high"}}};

// What the sample account's care side holds: devices, tasks and gates, service requests,
// teams and feedback.
struct Services {
  // Guards every field below; each handler locks it before touching the lists.
  std::mutex mu;
  // One counter shared by every id kind, so ids are unique within a run but not consecutive per
  // kind: after "req-1" the next feedback item gets "fb-2".
  int next = 1;
  Json devices = Json::array();
  Json tasks = Json::array();  // each with "device_id" and "carrier"
  // Open approvals, one per high-danger task, keyed by "task_id"; removed when that task is
  // approved or rejected.
  Json gates = Json::array();
  Json requests = Json::array();  // service requests of the managed device
  Json teams = Json::array();     // each with "members" and "device_ids"
  Json feedback = Json::array();

  std::string next_id(const char* prefix) { return prefix + std::to_string(next++); }

  // Linear search by a string field. The pointer points into the list, so it stays usable only
  // until that list gains or loses elements.
  Json* find(Json& list, const char* key, const std::string& id) {
    for (auto& e : list)
      if (e.value(key, "") == id) return &e;
    return nullptr;
  }

  // Strips the internal fields that routes use for filtering, so clients never see them.
  Json task_view(const Json& t) const {
    Json v = t;
    v.erase("device_id");
    v.erase("carrier");
    return v;
  }

  // Builds the manager's to-do list: every open gate, then each pending service request, then
  // per-kind counts. With one gate and two pending requests, counts is {"gate":1,"request":2} and
  // total is 3; dismissed requests are left out.
  Json todos() const {
    Json items = Json::array();
    Json counts = Json::object();
    for (const auto& g : gates) {
      items.push_back({{"kind", "gate"},
                       {"ref_id", g["task_id"]},
                       {"severity", g["danger_level"]},
                       {"title", "待审批：" + g["playbook"].get<std::string>()},
                       {"created_at", g["created_at"]}});
    }
    for (const auto& r : requests) {
      if (r["status"] != "pending") continue;
      items.push_back({{"kind", "request"},
                       {"ref_id", r["request_id"]},
                       {"title", "设备申请开通：" + r["service_name"].get<std::string>()},
                       {"device_name", "书房电脑"},
                       {"created_at", r["created_at"]}});
    }
    for (const auto& i : items)
      counts[i["kind"].get<std::string>()] = counts.value(i["kind"].get<std::string>(), 0) + 1;
    return {{"items", items}, {"counts", counts}, {"total", items.size()}};
  }
};

}  // namespace

void add_service_routes(FakeCloud& cloud) {
  // Every handler below captures this shared_ptr, so the state lives as long as the registered
  // routes do.
  auto s = std::make_shared<Services>();
  // Seed devices: the pc "dev-sample-1" that the device-side routes refer to, and the server
  // "srv-7" that non-pc dispatches target.
  s->devices = Json::parse(R"([
    {"device_id":"dev-sample-1","carrier":"pc","device_name":"书房电脑","os_info":"Debian 12",
     "status":"online","last_seen_at":"2025-06-01T08:00:00Z","bound_at":"2025-05-01T08:00:00Z",
     "fingerprint_masked":"a1b2****c3d4",
     "subscriptions":[{"subscription_id":"sub-1","tier":"monthly","price_cny":30,
                       "started_at":"2025-06-01","expires_at":"2025-07-01","active":true}]},
    {"device_id":"srv-7","carrier":"server","device_name":"家庭 NAS","os_info":"Ubuntu 22.04",
     "status":"offline","last_seen_at":"2025-05-30T22:10:00Z"}])");
  // One finished pc task, so the activity and device task lists are not empty at start.
  s->tasks = Json::parse(R"([
    {"task_id":"task-1","device_id":"dev-sample-1","carrier":"pc","playbook_name":"清理垃圾",
     "state":"succeeded","state_label":"已完成","created_at":"2025-06-01T08:00:00Z",
     "updated_at":"2025-06-01T08:03:00Z","has_report":true,"summary_text":"释放 1.2 GB"}])");

  // Wraps a handler so that a request without an authorization header gets 401; any header value
  // passes. cloud is only used here to register the route; the stored handler holds just the
  // answer.
  auto authed = [&cloud](const char* method, const char* path, auto answer) {
    cloud.handle(method, path, [answer](const Recorded& r) -> Reply {
      if (!r.header("authorization")) return reply_of(401, {{"detail", "unauthorized"}});
      return answer(r);
    });
  };

  // ---- this device: activity, service requests, skills
  authed("GET", "/api/home/device/activity", [s](const Recorded&) {
    // Only pc tasks are listed, because the device side is the sample pc; server tasks from
    // dispatch stay out.
    std::lock_guard lock(s->mu);
    Json items = Json::array();
    for (const auto& t : s->tasks)
      if (t["carrier"] == "pc") items.push_back(s->task_view(t));
    return reply_of(200, {{"items", items}});
  });
  authed("POST", "/api/home/device/service-requests", [s](const Recorded& r) {
    // The body is checked before the lock; a missing or empty service_key gets 422.
    auto key = body_of(r).value("service_key", "");
    if (key.empty()) return reply_of(422, {{"detail", "service_key 不能为空"}});
    std::lock_guard lock(s->mu);
    // A pending request for the same key is answered with its id and deduped true instead of
    // adding another; once that request is dismissed, the key can be requested again.
    for (const auto& q : s->requests)
      if (q["service_key"] == key && q["status"] == "pending")
        return reply_of(200, {{"request_id", q["request_id"]},
                              {"status", "pending"},
                              {"deduped", true},
                              {"message", "已提醒管理员，请耐心等待"}});
    // Only "pc_maintenance" has a display name; any other key is shown as itself.
    Json q = {{"request_id", s->next_id("req-")},
              {"device_id", "dev-sample-1"},
              {"service_key", key},
              {"service_name", key == "pc_maintenance" ? "电脑日常维护" : key},
              {"price_text", "¥9.9/月"},
              {"status", "pending"},
              {"status_label", "等待管理员处理"},
              {"created_at", "2025-06-02T09:00:00Z"}};
    s->requests.push_back(q);
    return reply_of(200,
                    {{"request_id", q["request_id"]}, {"status", "pending"}, {"deduped", false}});
  });
  authed("GET", "/api/home/device/service-requests", [s](const Recorded&) {
    std::lock_guard lock(s->mu);
    // The device sees all its requests, dismissed ones included, minus the device_id.
    Json items = s->requests;
    for (auto& q : items) q.erase("device_id");
    return reply_of(200, {{"items", items}});
  });
  authed("GET", "/api/home/skills/summary", [](const Recorded&) {
    return reply_of(200, Json::parse(R"({"learned_count":2,"top_improvement":"开机时间",
      "skills":[{"skill_key":"startup_trim","confidence":0.85,"times_used":12,
                 "symptom_tags":["开机慢"],"status":"active"},
                {"skill_key":"dns_reset","confidence":0.4,"times_used":1,
                 "symptom_tags":["断网","网页打不开"],"status":"candidate"}]})"));
  });

  // ---- the manager's side: service requests and to-dos
  authed("GET", "/api/v1/me/service-requests", [s](const Recorded&) {
    // The manager sees pending requests only, with the status fields dropped and the device name
    // added.
    std::lock_guard lock(s->mu);
    Json items = Json::array();
    for (const auto& q : s->requests) {
      if (q["status"] != "pending") continue;
      Json v = q;
      v.erase("status");
      v.erase("status_label");
      v["device_name"] = "书房电脑";
      items.push_back(v);
    }
    return reply_of(200, {{"items", items}});
  });
  authed("POST", "/api/v1/me/service-requests/*", [s](const Recorded& r) {
    // Only "{request_id}/dismiss" is accepted; any other shape or an unknown id gets 404. A
    // dismissed request leaves the manager list and the to-dos but stays on the device's list.
    auto seg = segments_after(r.path, "/api/v1/me/service-requests/");
    std::lock_guard lock(s->mu);
    auto* q = seg.size() == 2 && seg[1] == "dismiss" ? s->find(s->requests, "request_id", seg[0])
                                                     : nullptr;
    if (q == nullptr) return not_found("申请");
    (*q)["status"] = "dismissed";
    (*q)["status_label"] = "管理员已忽略";
    return no_content();
  });
  authed("GET", "/api/v1/me/todos", [s](const Recorded&) {
    std::lock_guard lock(s->mu);
    return reply_of(200, s->todos());
  });

  // ---- feedback
  authed("POST", "/api/v1/feedback", [s](const Recorded& r) {
    // Missing fields are stored as empty strings; reward_eligible is true only for type "bug".
    auto b = body_of(r);
    std::lock_guard lock(s->mu);
    Json item = {{"id", s->next_id("fb-")},
                 {"type", b.value("type", "")},
                 {"title", b.value("title", "")},
                 {"content", b.value("content", "")},
                 {"status", "pending"},
                 {"rewarded", false},
                 {"created_at", "2025-06-02T10:00:00Z"}};
    s->feedback.push_back(item);
    return reply_of(
        200,
        {{"id", item["id"]}, {"status", "pending"}, {"reward_eligible", item["type"] == "bug"}});
  });
  authed("GET", "/api/v1/me/feedback", [s](const Recorded&) {
    std::lock_guard lock(s->mu);
    // Returns every stored item whole, including status and rewarded.
    return reply_of(200, {{"items", s->feedback}});
  });

  // ---- devices and their tasks
  authed("GET", "/api/v1/me/devices", [s](const Recorded&) {
    std::lock_guard lock(s->mu);
    return reply_of(200, {{"devices", s->devices}});
  });
  authed("GET", "/api/v1/me/devices/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/devices/");
    std::lock_guard lock(s->mu);
    // Handles "{id}", "{id}/tasks" and "{id}/treatments". An unknown device gets 404 before the
    // suffix is looked at, and an unknown suffix gets 404 after.
    auto* d = seg.empty() ? nullptr : s->find(s->devices, "device_id", seg[0]);
    if (d == nullptr) return not_found("设备");
    if (seg.size() == 1) return reply_of(200, *d);
    Json tasks = Json::array();
    for (const auto& t : s->tasks)
      if (t["device_id"] == seg[0]) tasks.push_back(s->task_view(t));
    if (seg[1] == "tasks") return reply_of(200, {{"tasks", tasks}});
    // A fixed sample, the same for every device.
    if (seg[1] == "treatments")
      return reply_of(200, {{"treatments",
                             {{{"module", "m3_disk"}, {"action", "清理临时文件"}, {"ok", true}}}}});
    return not_found("资源");
  });
  authed("PATCH", "/api/v1/me/devices/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/devices/");
    auto name = body_of(r).value("device_name", "");
    std::lock_guard lock(s->mu);
    // Only "{id}/name" is patched. The device is looked up before the name is checked, so an
    // unknown id gets 404 even when the name is empty.
    auto* d =
        seg.size() == 2 && seg[1] == "name" ? s->find(s->devices, "device_id", seg[0]) : nullptr;
    if (d == nullptr) return not_found("设备");
    if (name.empty()) return reply_of(422, {{"detail", "设备名不能为空"}});
    (*d)["device_name"] = name;
    return no_content();
  });
  authed("GET", "/api/v1/me/tasks/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/tasks/");
    std::lock_guard lock(s->mu);
    // "{id}" returns a fixed report, and "{id}/<anything>" returns a fixed root-cause answer
    // whatever the suffix; only the task's existence is checked.
    auto* t = seg.empty() ? nullptr : s->find(s->tasks, "task_id", seg[0]);
    if (t == nullptr) return not_found("任务");
    if (seg.size() == 1)
      return reply_of(200, {{"task_id", seg[0]},
                            {"report",
                             {{"steps",
                               {{{"name", "扫描临时文件"}, {"ok", true}},
                                {{"name", "删除临时文件"}, {"ok", true}}}}}}});
    return reply_of(200, {{"task_id", seg[0]}, {"root_cause", "临时文件堆积"}, {"helped", true}});
  });

  // ---- dispatch, servers and approvals
  authed("GET", "/api/v1/me/dispatch/options", [](const Recorded&) {
    // Server 7 here matches the id the agent-upgrade route accepts and the id in the servers list.
    return reply_of(
        200, {{"playbooks", kPlaybooks}, {"servers", {{{"server_id", 7}, {"name", "家庭 NAS"}}}}});
  });
  authed("POST", "/api/v1/me/dispatch", [s](const Recorded& r) {
    auto b = body_of(r);
    // Looked up before locking because kPlaybooks is constant; an unknown name gets 404 and
    // nothing is stored.
    auto name = b.value("playbook_name", "");
    Json playbook;
    for (const auto& p : kPlaybooks)
      if (p["name"] == name) playbook = p;
    if (playbook.is_null()) return not_found("剧本");
    // Any carrier other than "pc", including none, makes a server task on "srv-7" and ignores
    // device_id; for pc the given device_id is stored without checking it exists.
    bool pc = b.value("carrier", "") == "pc";
    std::lock_guard lock(s->mu);
    // High danger gives "awaiting_approval", otherwise "queued": the third playbook waits for
    // approval, while the first two queue directly.
    Json task = {{"task_id", s->next_id("task-")},
                 {"device_id", pc ? b.value("device_id", "") : std::string("srv-7")},
                 {"carrier", pc ? "pc" : "server"},
                 {"playbook_name", name},
                 {"state", playbook["danger_level"] == "high" ? "awaiting_approval" : "queued"},
                 {"created_at", "2025-06-02T11:00:00Z"},
                 {"has_report", false}};
    s->tasks.push_back(task);
    // Only an awaiting task gets a gate; its server_id is null for pc, and otherwise the body's
    // server_id, or 0 when absent.
    if (task["state"] == "awaiting_approval") {
      s->gates.push_back({{"task_id", task["task_id"]},
                          {"playbook", name},
                          {"carrier", task["carrier"]},
                          {"server_id", pc ? Json(nullptr) : Json(b.value("server_id", 0))},
                          {"state", "awaiting_approval"},
                          {"danger_level", "high"},
                          {"gate_reason", "高危操作需要人工确认"},
                          {"created_at", task["created_at"]}});
    }
    return reply_of(200, {{"task_id", task["task_id"]},
                          {"playbook", name},
                          {"carrier", task["carrier"]},
                          {"device_id", task["device_id"]},
                          {"state", task["state"]},
                          {"created_at", task["created_at"]}});
  });
  // Reports agent 1.9.0 for the server, while the releases route reports 2.0.1.
  authed("GET", "/api/home/servers", [](const Recorded&) {
    return reply_of(200, {{"servers",
                           {{{"id", 7},
                             {"device_id", "srv-7"},
                             {"name", "家庭 NAS"},
                             {"agent_version", "1.9.0"}}}}});
  });
  authed("POST", "/api/v1/me/servers/*", [](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/servers/");
    // Only server "7" with "agent-upgrade" is accepted; the answer names the release version and
    // changes no state.
    if (seg.size() != 2 || seg[1] != "agent-upgrade" || seg[0] != "7") return not_found("服务器");
    return reply_of(200, {{"queued", true}, {"target_version", "2.0.1"}});
  });
  // Registered without the token wrapper, so it answers with or without an authorization header.
  cloud.handle("GET", "/api/v1/releases", [](const Recorded&) {
    return reply_of(200, {{"edge_agent", {{"version", "2.0.1"}, {"released_at", "2025-05-20"}}}});
  });
  authed("GET", "/api/v1/me/pending-gates", [s](const Recorded&) {
    std::lock_guard lock(s->mu);
    // Returned as a bare JSON array, not wrapped in an object.
    return reply_of(200, s->gates);
  });
  authed("GET", "/api/v1/me/approval-card/*", [s](const Recorded& r) {
    // The id is the whole rest of the path, not split on slashes, so "task-4/x" matches no gate.
    auto id = r.path.substr(std::string_view("/api/v1/me/approval-card/").size());
    std::lock_guard lock(s->mu);
    auto* g = s->find(s->gates, "task_id", id);
    if (g == nullptr) return not_found("审批");
    // The gate minus its state, plus step fields that are the same for every gate.
    Json card = *g;
    card.erase("state");
    card["step_count"] = 2;
    card["has_rollback"] = false;
    card["body_yaml"] = "steps:\n  - name: 停止索引服务\n  - name: 重建索引\n";
    return reply_of(200, card);
  });
  authed("POST", "/api/v1/me/tasks/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/tasks/");
    auto b = body_of(r);
    // A boolean approved is required before anything is looked up, so a bad body gets 422 even for
    // an unknown task.
    if (!b.contains("approved") || !b["approved"].is_boolean())
      return reply_of(422, {{"detail", "approved required"}});
    std::lock_guard lock(s->mu);
    auto* t =
        seg.size() == 2 && seg[1] == "approve" ? s->find(s->tasks, "task_id", seg[0]) : nullptr;
    // Both the task and its gate must exist, so only awaiting tasks can be decided and a second
    // decision on the same task gets 404. true moves the task to queued, false to rejected.
    if (t == nullptr || !s->find(s->gates, "task_id", seg[0])) return not_found("审批");
    (*t)["state"] = b["approved"].get<bool>() ? "queued" : "rejected";
    // Removing the gate drops it from the to-dos, pending gates, approval cards and the team
    // report count.
    auto& gates = s->gates;
    for (auto it = gates.begin(); it != gates.end(); ++it)
      if ((*it)["task_id"] == seg[0]) {
        gates.erase(it);
        break;
      }
    // t is still valid here, because only gates changed, not tasks.
    return reply_of(200, {{"task_id", seg[0]}, {"state", (*t)["state"]}});
  });

  // ---- teams
  authed("GET", "/api/v1/me/teams", [s](const Recorded&) {
    // Summary only: members and device_ids are left out.
    std::lock_guard lock(s->mu);
    Json teams = Json::array();
    for (const auto& t : s->teams)
      teams.push_back({{"id", t["id"]}, {"name", t["name"]}, {"created_at", t["created_at"]}});
    return reply_of(200, {{"teams", teams}});
  });
  authed("POST", "/api/v1/me/teams", [s](const Recorded& r) {
    auto name = body_of(r).value("name", "");
    if (name.empty()) return reply_of(422, {{"detail", "团队名不能为空"}});
    std::lock_guard lock(s->mu);
    // A new team starts with the sample account as its owner and no devices.
    Json team = {
        {"id", s->next_id("team-")},
        {"name", name},
        {"created_at", "2025-06-02T12:00:00Z"},
        {"owner_account_id", "acc-sample"},
        {"members", {{{"account_id", "acc-sample"}, {"phone", "138****5678"}, {"role", "owner"}}}},
        {"device_ids", Json::array()}};
    s->teams.push_back(team);
    return reply_of(200, {{"id", team["id"]}, {"name", name}});
  });
  authed("GET", "/api/v1/me/teams/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/teams/");
    std::lock_guard lock(s->mu);
    // Handles "{id}", "{id}/devices" and "{id}/report"; an unknown team gets 404 first.
    auto* t = seg.empty() ? nullptr : s->find(s->teams, "id", seg[0]);
    if (t == nullptr) return not_found("团队");
    if (seg.size() == 1) {
      Json v = *t;
      // The detail shows members but not the raw device ids.
      v.erase("device_ids");
      return reply_of(200, v);
    }
    if (seg[1] == "devices") {
      Json devices = Json::array();
      // Ids are resolved against the device list; an id no longer found is skipped rather than
      // failing the request.
      for (const auto& id : (*t)["device_ids"]) {
        if (auto* d = s->find(s->devices, "device_id", id.get<std::string>())) {
          devices.push_back({{"id", id},
                             {"device_name", (*d)["device_name"]},
                             {"carrier", (*d)["carrier"]},
                             {"status", (*d)["status"]},
                             {"last_seen_at", (*d)["last_seen_at"]}});
        }
      }
      return reply_of(200, {{"devices", devices}});
    }
    // All counts are fixed except awaiting_approval, which counts every open gate, not only this
    // team's.
    if (seg[1] == "report")
      return reply_of(200, {{"days", 30},
                            {"succeeded", 4},
                            {"failed", 1},
                            {"running", 0},
                            {"awaiting_approval", static_cast<int>(s->gates.size())}});
    return not_found("资源");
  });
  authed("POST", "/api/v1/me/teams/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/teams/");
    auto b = body_of(r);
    std::lock_guard lock(s->mu);
    // Needs at least "{id}/<something>". The team is found first, then the shape picks a member
    // add (2 segments) or a device assignment (3 segments).
    auto* t = seg.size() >= 2 ? s->find(s->teams, "id", seg[0]) : nullptr;
    if (t == nullptr) return not_found("团队");
    if (seg.size() == 2 && seg[1] == "members") {
      auto phone = b.value("phone", "");
      if (phone.empty()) return reply_of(422, {{"detail", "手机号不能为空"}});
      // Takes a fresh "acc-" id from the shared counter; role defaults to "member", and the phone
      // is not compared with existing members.
      Json m = {{"account_id", s->next_id("acc-")},
                {"phone", phone},
                {"role", b.value("role", "member")}};
      (*t)["members"].push_back(m);
      return reply_of(200, m);
    }
    if (seg.size() == 3 && seg[1] == "devices") {
      // The device must exist. Its id is appended without checking the team's list, so assigning
      // the same device twice lists it twice.
      if (!s->find(s->devices, "device_id", seg[2])) return not_found("设备");
      (*t)["device_ids"].push_back(seg[2]);
      return reply_of(200, {{"team_id", seg[0]}, {"device_id", seg[2]}, {"assigned", true}});
    }
    return not_found("资源");
  });
  authed("DELETE", "/api/v1/me/teams/*", [s](const Recorded& r) {
    auto seg = segments_after(r.path, "/api/v1/me/teams/");
    std::lock_guard lock(s->mu);
    // Only "{id}/members/{account_id}" and "{id}/devices/{device_id}" are accepted.
    auto* t = seg.size() == 3 ? s->find(s->teams, "id", seg[0]) : nullptr;
    if (t == nullptr) return not_found("团队");
    const char* list = seg[1] == "members"   ? "members"
                       : seg[1] == "devices" ? "device_ids"
                                             : nullptr;
    if (list == nullptr) return not_found("资源");
    auto& items = (*t)[list];
    for (auto it = items.begin(); it != items.end(); ++it) {
      // device_ids holds plain strings while members holds objects, so the match compares the
      // string itself or its account_id; only the first match is removed.
      bool hit = it->is_string() ? *it == seg[2] : (*it)["account_id"] == seg[2];
      if (hit) {
        items.erase(it);
        return no_content();
      }
    }
    return not_found(seg[1] == "members" ? "成员" : "设备");
  });

  // ---- reports and the learning engine
  authed("GET", "/api/v1/wow/first-checkup", [](const Recorded&) {
    // A fixed first-checkup sample for the seed pc.
    return reply_of(200, Json::parse(R"({"has_data":true,"device_id":"dev-sample-1",
      "device_name":"书房电脑","checked_at":"2025-05-01T09:00:00Z",
      "metrics":{"boot_seconds_before":95,"boot_seconds_after":41.5,"space_freed_mb":1228.8,
                 "startup_items_cleaned":6,"repairs_count":3}})"));
  });
  authed("GET", "/api/v1/wow/monthly-report", [](const Recorded& r) {
    // Echoes the month query, falling back to a fixed month; the rest of the report is fixed.
    return reply_of(200, {{"month", r.query("month").value_or("2025-05")},
                          {"devices_count", 2},
                          {"total_repairs", 9},
                          {"treatments_count", 14},
                          {"space_freed_mb", 3072},
                          {"boot_saved_seconds", 54},
                          {"top_actions", {{{"action", "清理垃圾"}, {"count", 6}}}},
                          {"by_device",
                           {{{"device_id", "dev-sample-1"},
                             {"device_name", "书房电脑"},
                             {"repairs", 7},
                             {"space_freed_mb", 2048}}}},
                          {"threats_blocked", 2},
                          {"money_saved_cents", 12800},
                          {"money_saved_basis", "按上门服务均价估算"}});
  });
  authed("GET", "/api/v1/wow/health-radar", [](const Recorded&) {
    // No critical entries; the one warning names the seed server.
    return reply_of(200, {{"critical", Json::array()},
                          {"warning", {{{"device_id", "srv-7"}, {"hazard", "磁盘剩余不足 10%"}}}}});
  });
  authed("GET", "/api/v1/wow/reports", [](const Recorded&) {
    return reply_of(200, {{{"kind", "monthly"}, {"title", "5 月报告"}, {"month", "2025-05"}}});
  });
  authed("GET", "/api/v1/me/sorvel/metrics", [](const Recorded&) {
    // Fixed learning-engine figures; skills_learned equals the learned_count of the device-side
    // skills summary.
    return reply_of(200, {{"total_experiences", 128},
                          {"first_try_success_rate", 0.82},
                          {"avg_resolution_seconds", 340},
                          {"skills_learned", 2},
                          {"skill_reuse_count", 13},
                          {"top_symptom_tags", {{{"tag", "开机慢"}, {"count", 31}}}}});
  });
  authed("GET", "/api/v1/me/sorvel/value-ledger", [](const Recorded&) {
    return reply_of(200, {{"month", "2025-05"},
                          {"handled", 14},
                          {"fixed", 12},
                          {"skills_learned", 1},
                          {"hours_saved_estimate", 6.5}});
  });
}

}  // namespace fake_cloud
