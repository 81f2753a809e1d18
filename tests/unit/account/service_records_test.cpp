// The records of activity, service requests, to-dos, feedback, devices, tasks, teams, dispatch,
// approvals, reports and metrics as their commands answer them: where a list is found, what an
// absent or null member gives, which numbers are refused, and how floats are written.
#include <gtest/gtest.h>

#include "account/endpoints.h"
#include "account_sandbox.h"
#include "net/http.h"
#include "peak_rss.h"

namespace {

using account_test::answer_to;
using cloud::Endpoint;
using fake_cloud::json;

using account_test::kDecode;

struct Case {
  const char* what;
  std::string body;
  std::string answer;
};

// A value for every placeholder of the rows here.
const cloud::RowCall kIds{.values = {{"deviceId", "d1"}, {"taskId", "t1"}, {"teamId", "t1"}}};

void check(const Endpoint& row, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_to(row, json(200, c.body), kIds), c.answer);
  }
}

TEST(ServiceRecords, DeviceActivity) {
  const std::string sound = R"({"task_id":"t1","playbook_name":"p","state":"done"})";
  check(
      account::kDeviceActivity,
      {
          {"empty items", R"({"items":[]})", "[]"},
          {"no items", "{}", kDecode},
          {"null items", R"({"items":null})", kDecode},
          {"a bare array is no answer", "[" + sound + "]", kDecode},
          {"one element without state",
           R"({"items":[)" + sound + R"(,{"task_id":"t2","playbook_name":"p"}]})", kDecode},
          {"task id as a number", R"({"items":[{"task_id":1,"playbook_name":"p","state":"s"}]})",
           kDecode},
          {"all members, in order",
           R"({"items":[{"created_at":"c","gate_reason":"g","summary":"s","state_label":"l","state":"st","playbook_name":"p","task_id":"t"}]})",
           R"([{"task_id":"t","playbook_name":"p","state":"st","state_label":"l","summary":"s","gate_reason":"g","created_at":"c"}])"},
      });
  check(account::kNotifyAdminService,
        {
            {"deduped", R"({"request_id":"r","status":"s","deduped":true,"message":"m"})",
             R"({"request_id":"r","status":"s","deduped":true,"message":"m"})"},
            {"deduped null", R"({"request_id":"r","status":"s","deduped":null})", kDecode},
        });
  // The answer of a dismissal is never read.
  EXPECT_EQ(answer_to(account::kDismissServiceRequest, {.status = 204, .body = ""},
                      {.values = {{"requestId", "r1"}}}),
            "null");
}

TEST(ServiceRecords, Todos) {
  const std::string item = R"({"kind":"request","ref_id":"r1"})";
  check(
      account::kTodos,
      {
          {"only empty items", R"({"items":[]})", R"({"items":[],"counts":{},"total":0})"},
          {"no items", R"({"counts":{},"total":0})", kDecode},
          {"total kept as sent", R"({"items":[)" + item + "," + item + R"(],"total":5})",
           R"({"items":[{"kind":"request","ref_id":"r1","severity":null,"title":null,"body":null,"device_name":null,"created_at":null},{"kind":"request","ref_id":"r1","severity":null,"title":null,"body":null,"device_name":null,"created_at":null}],"counts":{},"total":5})"},
          {"largest total", R"({"items":[],"total":4294967295})",
           R"({"items":[],"counts":{},"total":4294967295})"},
          {"negative total", R"({"items":[],"total":-1})", kDecode},
          {"fractional total", R"({"items":[],"total":1.5})", kDecode},
          {"whole float total", R"({"items":[],"total":3.0})", kDecode},
          {"total too big", R"({"items":[],"total":4294967296})", kDecode},
          {"null total", R"({"items":[],"total":null})", kDecode},
          {"null counts", R"({"items":[],"counts":null})", kDecode},
          {"count as a string", R"({"items":[],"counts":{"gate":"1"}})", kDecode},
          {"to-do without ref_id", R"({"items":[{"kind":"gate"}]})", kDecode},
      });
}

TEST(ServiceRecords, Feedback) {
  check(account::kSubmitFeedback,
        {
            {"reward eligible", R"({"id":"f","status":"s","reward_eligible":true})",
             R"({"id":"f","status":"s","reward_eligible":true})"},
            {"no status", R"({"id":"f"})",
             "error: 反馈提交响应解析失败: error decoding response body"},
        });
  check(
      account::kMyFeedback,
      {
          {"defaults", R"({"items":[{"id":"f","type":"bug","title":"t","status":"pending"}]})",
           R"({"items":[{"id":"f","type":"bug","title":"t","content":"","status":"pending","rewarded":false,"created_at":null,"review_note":null}]})"},
          {"no title", R"({"items":[{"id":"f","type":"bug","status":"pending"}]})",
           "error: 反馈列表解析失败: error decoding response body"},
          {"rewarded null",
           R"({"items":[{"id":"f","type":"bug","title":"t","status":"s","rewarded":null}]})",
           "error: 反馈列表解析失败: error decoding response body"},
          {"items null", R"({"items":null})",
           "error: 反馈列表解析失败: error decoding response body"},
      });
}

TEST(ServiceRecords, Devices) {
  const std::string device = R"({"device_id":"d1","carrier":"pc","status":"online"})";
  const std::string written =
      R"({"device_id":"d1","carrier":"pc","device_name":null,"os_info":null,"status":"online","last_seen_at":null,"bound_at":null,"last_rebind_at":null,"fingerprint_masked":null,"subscriptions":[]})";
  check(
      account::kMyDevices,
      {
          {"empty list", R"({"devices":[]})", "[]"},
          {"no devices member", "{}", "[]"},
          {"a bare array is not read", "[" + device + "]", "[]"},
          {"wrapped", R"({"devices":[)" + device + "]}", "[" + written + "]"},
          {"null devices", R"({"devices":null})",
           "error: 设备列表解析失败: invalid type: null, expected a sequence"},
          {"null subscriptions",
           R"({"devices":[{"device_id":"d1","carrier":"pc","status":"s","subscriptions":null}]})",
           "error: 设备列表解析失败: invalid type: null, expected a sequence"},
          {"no carrier", R"({"devices":[)" + device + R"(,{"device_id":"d2","status":"s"}]})",
           "error: 设备列表解析失败: missing field `carrier`"},
          {"members beyond the ten",
           R"({"devices":[{"device_id":"d1","carrier":"pc","status":"online","secret":"x","ip":"10.0.0.1"}]})",
           "[" + written + "]"},
          {"subscription prices",
           R"({"devices":[{"device_id":"d1","carrier":"pc","status":"s","subscriptions":[{"subscription_id":"a","tier":"t","price_cny":30,"active":true},{"subscription_id":"b","tier":"t","price_cny":null,"active":false},{"subscription_id":"c","tier":"t","price_cny":9.9,"active":false}]}]})",
           R"([{"device_id":"d1","carrier":"pc","device_name":null,"os_info":null,"status":"s","last_seen_at":null,"bound_at":null,"last_rebind_at":null,"fingerprint_masked":null,"subscriptions":[{"subscription_id":"a","tier":"t","price_cny":30.0,"started_at":null,"expires_at":null,"active":true},{"subscription_id":"b","tier":"t","price_cny":null,"started_at":null,"expires_at":null,"active":false},{"subscription_id":"c","tier":"t","price_cny":9.9,"started_at":null,"expires_at":null,"active":false}]}])"},
          {"subscription without active",
           R"({"devices":[{"device_id":"d1","carrier":"pc","status":"s","subscriptions":[{"subscription_id":"a","tier":"t"}]}]})",
           "error: 设备列表解析失败: missing field `active`"},
          {"not JSON", "<html>", kDecode},
      });
  check(
      account::kDeviceDetail,
      {
          {"subscription without active",
           R"({"device_id":"d1","carrier":"pc","status":"s","subscriptions":[{"subscription_id":"a","tier":"t"}]})",
           "error: 设备详情解析失败: error decoding response body"},
          {"a list is no device", "[]", "error: 设备详情解析失败: error decoding response body"},
      });
}

// The device list goes through a plain value and records before it is written for the UI: any
// answer the list admits stays within the memory bound, also its densest (bare devices), while
// the longest list of the general answer limit (8 MB, 160,000 devices) is refused as unreadable.
TEST(ServiceRecords, DeviceListMemoryStaysBounded) {
  const std::string bare = R"({"device_id":"","carrier":"","status":""})";
  const std::string written =
      R"({"device_id":"","carrier":"","device_name":null,"os_info":null,"status":"","last_seen_at":null,"bound_at":null,"last_rebind_at":null,"fingerprint_masked":null,"subscriptions":[]})";
  auto list_of = [&](std::size_t n) {
    std::string body = R"({"devices":[)";
    for (std::size_t i = 0; i < n; ++i) body += (i == 0 ? "" : ",") + bare;
    return body + "]}";
  };
  // As many bare devices as the list's limit admits.
  const std::size_t fitting = (cloud::kMaxDeviceListBytes - list_of(0).size()) / (bare.size() + 1);
  struct Case {
    const char* what;
    std::size_t devices;
    bool answered;
  };
  const Case cases[] = {
      {"as many as the list admits", fitting, true},
      {"160,000 devices", 160'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    account_test::CredentialsSandbox box;
    auto body = list_of(c.devices);
    ASSERT_LT(body.size(), net::kMaxAnswerBytes);
    box.cloud().on("GET", cloud::kMyDevicesPath, json(200, std::move(body)));
    test_support::PeakRss peak;
    ASSERT_TRUE(peak.usable());
    // As the dispatcher answers the page: the value written as text.
    auto answer = cloud::run(account::kMyDevices, account_test::kHw, {});
    auto text = answer ? base::dump_checked(*answer) : base::fail(answer.error());
    EXPECT_LT(peak.rise(), 100 * test_support::kMiB * test_support::kSanitizerRoom);
    if (!c.answered) {
      ASSERT_FALSE(text) << text->size() << " bytes answered";
      EXPECT_EQ(text.error(),
                net::body_unreadable_text(net::body_too_large_text(cloud::kMaxDeviceListBytes)));
      continue;
    }
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->size(), 2 + c.devices * (written.size() + 1) - 1);
    EXPECT_TRUE(text->starts_with("[" + written + ",")) << text->substr(0, 300);
  }
}

TEST(ServiceRecords, DeviceTasks) {
  const std::string task = R"({"task_id":"t1","playbook_name":"p","state":"done","extra":1})";
  const std::string written =
      R"([{"task_id":"t1","playbook_name":"p","state":"done","state_label":null,"created_at":null,"updated_at":null,"gate_reason":null,"note":null,"has_report":false,"summary_text":null,"fallback_status":null}])";
  check(account::kDeviceTasks,
        {
            {"bare array", "[" + task + "]", written},
            {"wrapped", R"({"tasks":[)" + task + "]}", written},
            {"empty list", R"({"tasks":[]})", "[]"},
            {"no tasks member", "{}",
             "error: 运维记录解析失败: invalid type: map, expected a sequence"},
            {"null tasks", R"({"tasks":null})",
             "error: 运维记录解析失败: invalid type: null, expected a sequence"},
            {"no state", R"([{"task_id":"t1","playbook_name":"p"}])",
             "error: 运维记录解析失败: missing field `state`"},
            {"has_report null",
             R"([{"task_id":"t1","playbook_name":"p","state":"s","has_report":null}])",
             "error: 运维记录解析失败: invalid type: null, expected a boolean"},
        });
  check(account::kDeviceTaskReport, {
                                        {"null", "null", "null"},
                                        {"empty body", "", kDecode},
                                        {"a text", R"("done")", R"("done")"},
                                    });
}

TEST(ServiceRecords, Teams) {
  check(account::kTeams, {
                             {"bare array", R"([{"id":"t1","name":"a"}])",
                              R"([{"id":"t1","name":"a","created_at":null}])"},
                             {"wrapped", R"({"teams":[{"id":"t1","name":"a"}]})",
                              R"([{"id":"t1","name":"a","created_at":null}])"},
                             {"no teams member", "{}", "[]"},
                             {"neither list nor object", R"("teams")", "[]"},
                             {"null teams", R"({"teams":null})",
                              "error: 团队列表解析失败: invalid type: null, expected a sequence"},
                             {"null name", R"([{"id":"t1","name":null}])",
                              "error: 团队列表解析失败: invalid type: null, expected a string"},
                         });
  check(
      account::kTeamDevices,
      {
          {"bare array", R"([{"id":"d1","carrier":"pc"}])",
           R"([{"id":"d1","device_name":null,"carrier":"pc","status":null,"last_seen_at":null}])"},
          {"no devices member", "{}", "[]"},
          {"device without id", R"({"devices":[{"device_name":"x"}]})",
           "error: 车队设备解析失败: missing field `id`"},
      });
  check(
      account::kTeam,
      {
          {"member defaults", R"({"id":"t1","name":"a","members":[{"account_id":"a1"}]})",
           R"({"id":"t1","name":"a","created_at":null,"owner_account_id":null,"members":[{"account_id":"a1","phone":null,"role":""}]})"},
          {"member without account_id", R"({"members":[{"role":"admin"}]})",
           "error: 团队详情解析失败: error decoding response body"},
          {"null members", R"({"members":null})",
           "error: 团队详情解析失败: error decoding response body"},
          {"null name", R"({"name":null})",
           "error: 团队详情解析失败: error decoding response body"},
      });
  // A removal answers null whatever the body holds.
  EXPECT_EQ(answer_to(account::kRemoveTeamMember, json(200, R"({"removed":1})"),
                      {.values = {{"teamId", "t"}, {"accountId", "a"}}}),
            "null");
}

TEST(ServiceRecords, DispatchAndApprovals) {
  check(
      account::kDispatch,
      {
          {"all members",
           R"({"task_id":"t","playbook":"p","carrier":"server","device_id":"d","state":"s","created_at":"c"})",
           R"({"task_id":"t","playbook":"p","carrier":"server","device_id":"d","state":"s","created_at":"c"})"},
          {"no state", R"({"task_id":"t","playbook":"p","carrier":"pc"})",
           "error: 下发响应解析失败: error decoding response body"},
      });
  const std::string gate =
      R"("task_id":"t","playbook":"p","carrier":"server","danger_level":"high")";
  const std::string rest =
      R"("state":null,"danger_level":"high","gate_reason":null,"created_at":null)";
  check(
      account::kPendingGates,
      {
          {"empty", "[]", "[]"},
          {"wrapped list", R"({"gates":[]})",
           "error: 审批列表解析失败: error decoding response body"},
          {"server ids",
           "[{" + gate + R"(,"server_id":42},{)" + gate + R"(,"server_id":"s-42"},{)" + gate +
               R"(,"server_id":{"b":1,"a":2}},{)" + gate + "}]",
           R"([{"task_id":"t","playbook":"p","carrier":"server","server_id":42,)" + rest +
               R"(},{"task_id":"t","playbook":"p","carrier":"server","server_id":"s-42",)" + rest +
               R"(},{"task_id":"t","playbook":"p","carrier":"server","server_id":{"a":2,"b":1},)" +
               rest + R"(},{"task_id":"t","playbook":"p","carrier":"server","server_id":null,)" +
               rest + "}]"},
          {"one gate without danger_level",
           "[{" + gate + R"(},{"task_id":"t","playbook":"p","carrier":"pc"}])",
           "error: 审批列表解析失败: error decoding response body"},
      });
  const std::string card =
      R"("task_id":"t","playbook":"p","carrier":"pc","danger_level":"low","body_yaml":"")";
  check(
      account::kApprovalCard,
      {
          {"no has_rollback", "{" + card + R"(,"step_count":2})",
           "error: 审批卡解析失败: error decoding response body"},
          {"no step_count", "{" + card + R"(,"has_rollback":false})",
           "error: 审批卡解析失败: error decoding response body"},
          {"step_count 2.0", "{" + card + R"(,"step_count":2.0,"has_rollback":false})",
           "error: 审批卡解析失败: error decoding response body"},
          {"negative step_count", "{" + card + R"(,"step_count":-1,"has_rollback":false})",
           R"({"task_id":"t","playbook":"p","carrier":"pc","server_id":null,"danger_level":"low","step_count":-1,"has_rollback":false,"gate_reason":null,"body_yaml":"","created_at":null})"},
      });
}

TEST(ServiceRecords, PeriodicReports) {
  const std::string none =
      R"("boot_seconds_after":null,"space_freed_mb":null,"startup_items_cleaned":null)";
  check(
      account::kFirstCheckup,
      {
          {"no has_data", R"({"device_id":"d"})",
           "error: 首检对比解析失败: error decoding response body"},
          {"metrics", R"({"has_data":true,"metrics":{"boot_seconds_before":95,"repairs_count":3}})",
           R"({"has_data":true,"device_id":null,"device_name":null,"checked_at":null,"metrics":{"boot_seconds_before":95.0,)" +
               none + R"(,"repairs_count":3}})"},
          {"negative repairs", R"({"has_data":true,"metrics":{"repairs_count":-1}})",
           "error: 首检对比解析失败: error decoding response body"},
          {"fractional repairs", R"({"has_data":true,"metrics":{"repairs_count":2.5}})",
           "error: 首检对比解析失败: error decoding response body"},
          {"checked_at as text", R"({"has_data":true,"checked_at":"2025-06-01"})",
           R"({"has_data":true,"device_id":null,"device_name":null,"checked_at":"2025-06-01","metrics":null})"},
          {"checked_at as number", R"({"has_data":true,"checked_at":1717200000})",
           R"({"has_data":true,"device_id":null,"device_name":null,"checked_at":1717200000,"metrics":null})"},
          {"checked_at as object", R"({"has_data":true,"checked_at":{"z":1,"a":[2]}})",
           R"({"has_data":true,"device_id":null,"device_name":null,"checked_at":{"a":[2],"z":1},"metrics":null})"},
      });
  const std::string tail =
      R"("threats_blocked":null,"money_saved_cents":null,"money_saved_basis":null})";
  const std::string head =
      R"({"month":"","devices_count":null,"total_repairs":null,"treatments_count":null,"space_freed_mb":null,"boot_saved_seconds":null,)";
  check(
      account::kMonthlyReport,
      {
          {"element defaults", R"({"by_device":[{}],"top_actions":[]})",
           head +
               R"("top_actions":[],"by_device":[{"device_id":"","device_name":null,"repairs":0,"space_freed_mb":null}],)" +
               tail},
          {"null lists", R"({"top_actions":null,"by_device":null})",
           head + R"("top_actions":null,"by_device":null,)" + tail},
          {"one bad action", R"({"top_actions":[{"action":"a","count":1},{"count":-1}]})",
           "error: 月报解析失败: error decoding response body"},
          {"null month", R"({"month":null})", "error: 月报解析失败: error decoding response body"},
      });
  check(account::kHealthRadar, {{"null", "null", "null"}});
}

TEST(ServiceRecords, MetricsAndSkills) {
  check(
      account::kSorvelMetrics,
      {
          {"defaults", "{}",
           R"({"total_experiences":0,"first_try_success_rate":null,"avg_resolution_seconds":null,"skills_learned":0,"skill_reuse_count":0,"top_symptom_tags":[]})"},
          {"tags", R"({"top_symptom_tags":[{"tag":"slow","count":4},{"tag":"noisy"}]})",
           R"({"total_experiences":0,"first_try_success_rate":null,"avg_resolution_seconds":null,"skills_learned":0,"skill_reuse_count":0,"top_symptom_tags":[{"tag":"slow","count":4},{"tag":"noisy","count":0}]})"},
          {"null tags", R"({"top_symptom_tags":null})",
           "error: 成绩单解析失败: error decoding response body"},
          {"tag without tag", R"({"top_symptom_tags":[{"count":1}]})",
           "error: 成绩单解析失败: error decoding response body"},
      });
  check(account::kValueLedger, {{"negative handled", R"({"handled":-1})",
                                 "error: 价值账本解析失败: error decoding response body"}});
  auto skill = [](const std::string& confidence) {
    return R"({"learned_count":0,"skills":[{"skill_key":"k","confidence":)" + confidence +
           R"(,"times_used":0,"symptom_tags":[],"status":""}],"top_improvement":null})";
  };
  check(account::kSkillsSummary,
        {
            {"defaults", "{}", R"({"learned_count":0,"skills":[],"top_improvement":null})"},
            {"null skills", R"({"skills":null})", kDecode},
            {"learned_count too big", R"({"learned_count":4294967296})", kDecode},
            {"skill without key", R"({"skills":[{"confidence":0.5}]})", kDecode},
            {"key only", R"({"skills":[{"skill_key":"k"}]})", skill("0.0")},
            {"0.85", R"({"skills":[{"skill_key":"k","confidence":0.85}]})", skill("0.85")},
            {"rounded to f32", R"({"skills":[{"skill_key":"k","confidence":0.123456789}]})",
             skill("0.12345679")},
            {"whole", R"({"skills":[{"skill_key":"k","confidence":1}]})", skill("1.0")},
            {"beyond f32", R"({"skills":[{"skill_key":"k","confidence":1e39}]})", skill("null")},
            {"below -f32", R"({"skills":[{"skill_key":"k","confidence":-1e39}]})", skill("null")},
            {"largest f32", R"({"skills":[{"skill_key":"k","confidence":3.4028235e38}]})",
             skill("3.4028235e+38")},
            {"null confidence", R"({"skills":[{"skill_key":"k","confidence":null}]})", kDecode},
        });
}

}  // namespace
