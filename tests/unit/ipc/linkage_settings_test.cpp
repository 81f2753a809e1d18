/*
 * Tests the linkage settings and location rows: reading and writing settings for this device or
 * another one, the location list, and the locate request. SetUp logs in and scripts GET and PUT on
 * the settings path with the same reply, so every settings call answers kSorted. Tests then read
 * the recorded requests to see which token and query the row chose. The 401 test shows how each
 * token kind behaves after a refused or successful renewal.
 */
#include <gtest/gtest.h>

#include "cloud_sandbox.h"
#include "cloud_scripts.h"
#include "linkage/settings.h"
#include "linkage_command_rows.h"

namespace {

using fake_cloud::json;
using linkage_test::run_command;

class LinkageSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.log_in();
    // One reply for both methods means the answer cannot tell GET from PUT, so the cases check the
    // method separately.
    for (const char* method : {"GET", "PUT"})
      box.cloud().on(
          method, linkage::kLinkageSettingsPath,
          json(200, R"({"transfer":true,"ring":false,"location":true,"x":{"b":1,"a":2}})"));
  }
  test_support::CloudSandbox box{test_support::Clock::System};
};

// The scripted reply with keys sorted at every level: the row re-dumps the cloud's object rather
// than a typed record, so x survives.
const std::string kSorted = R"({"location":true,"ring":false,"transfer":true,"x":{"a":2,"b":1}})";

// No device id: this device, with the device token and no query. Any id (empty, or this
// device's own): the account token, the id in the query.
TEST_F(LinkageSettingsTest, TokenAndTargetFollowTheDeviceId) {
  struct Case {
    const char* command;
    const char* args;
    std::string target;
    std::string bearer;
    std::string body;  // PUT only
  };
  const std::string path(linkage::kLinkageSettingsPath);
  // A null deviceId counts as absent, but an empty string counts as given and yields device_id=
  // with the account token. PUT bodies hold only the non-null settings in sorted key order and
  // never deviceId, so {deviceId:null, location:null, transfer:false} sends just
  // {"transfer":false}.
  const Case cases[] = {
      {"get_linkage_settings", "{}", path, "Bearer device-token", ""},
      {"get_linkage_settings", R"({"deviceId":null})", path, "Bearer device-token", ""},
      {"get_linkage_settings", R"({"deviceId":""})", path + "?device_id=", "Bearer account-token",
       ""},
      {"get_linkage_settings", R"({"deviceId":"dev-1"})", path + "?device_id=dev-1",
       "Bearer account-token", ""},
      {"get_linkage_settings", R"({"deviceId":"a b&c=d#"})", path + "?device_id=a%20b%26c%3Dd%23",
       "Bearer account-token", ""},
      {"put_linkage_settings", R"({"ring":false})", path, "Bearer device-token",
       R"({"ring":false})"},
      {"put_linkage_settings", R"({"transfer":true,"ring":false,"location":true})", path,
       "Bearer device-token", R"({"location":true,"ring":false,"transfer":true})"},
      {"put_linkage_settings", "{}", path, "Bearer device-token", "{}"},
      {"put_linkage_settings", R"({"deviceId":null,"location":null,"transfer":false})", path,
       "Bearer device-token", R"({"transfer":false})"},
      {"put_linkage_settings", R"({"deviceId":"d2","location":false})", path + "?device_id=d2",
       "Bearer account-token", R"({"location":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    box.cloud().clear_requests();
    EXPECT_EQ(run_command(c.command, c.args), kSorted);
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].header("authorization"), c.bearer);
    // Only PUT sends a content type; GET goes out with an empty body and no content-type header.
    bool put = std::string_view(c.command) == "put_linkage_settings";
    EXPECT_EQ(sent[0].method, put ? "PUT" : "GET");
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("content-type"),
              put ? std::optional<std::string>("application/json") : std::nullopt);
  }
}

TEST_F(LinkageSettingsTest, RefusedAndUnreadableAnswers) {
  box.cloud().on("GET", linkage::kLinkageSettingsPath, json(403, R"({"detail":"无权查看"})"));
  // The detail text comes back with the status appended.
  EXPECT_EQ(run_command("get_linkage_settings"), "error: 无权查看（403 Forbidden）");
  box.cloud().on("GET", linkage::kLinkageSettingsPath, json(200, "ok"));
  // A body that is not JSON gives the same error on the account-token path that d2 selects.
  EXPECT_EQ(run_command("get_linkage_settings", R"({"deviceId":"d2"})"),
            "error: error decoding response body");
}

// A device-token PUT refused again after the renewal leaves no credentials and answers the
// second refusal; an account-token PUT renewed once answers the retry's value.
TEST_F(LinkageSettingsTest, PutAfter401) {
  const std::string path(linkage::kLinkageSettingsPath);
  cloud_scripts::device_401(box.cloud(), "PUT", path, cloud_scripts::RetryOutcome::RetryRefused);
  EXPECT_EQ(run_command("put_linkage_settings", R"({"ring":true})"),
            "error: unauthorized（401 Unauthorized）");
  EXPECT_FALSE(std::filesystem::exists(box.data_dir() / "device_token.json"));
  EXPECT_EQ(box.cloud().requests(path).size(), 2u);

  // The refused device renewal removed the stored credentials, so the sandbox must log in again
  // before the account-token part.
  box.log_in();
  box.clear_logs();
  box.cloud().clear_requests();
  // The renewal returns the token renewed, so the retried PUT must carry Bearer renewed and resend
  // the same body; the answer is the retry's reply, re-dumped sorted.
  cloud_scripts::account_401(box.cloud(), "PUT", path, cloud_scripts::RetryOutcome::RetrySucceeds,
                             "renewed", "acc-1", R"({"ring":true,"location":false})");
  EXPECT_EQ(run_command("put_linkage_settings", R"({"deviceId":"d2","ring":true})"),
            R"({"location":false,"ring":true})");
  // The warning names the full target, device_id query included.
  EXPECT_EQ(box.messages(base::log::Level::Warn),
            std::vector<std::string>{"[self_service] PUT " + path +
                                     "?device_id=d2 401, 尝试刷新 account_token 重试一次"});
  auto sent = box.cloud().requests(path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer renewed");
  EXPECT_EQ(sent[1].body, R"({"ring":true})");
}

TEST_F(LinkageSettingsTest, LocationAnswers) {
  // Entries keep the cloud's order, and location is passed through as it comes: an object with
  // sorted keys or a plain string. A missing entitled becomes false, a null or absent location
  // becomes null, and unknown members are dropped. Mistyped members fail the whole list, while a
  // 500 with no detail gives the generic server-error text.
  linkage_test::expect_answers(
      box, "get_linkage_locations", linkage::kLinkageLocationsPath,
      {
          {"entries in the cloud's order, location passed on as it comes",
           json(200, R"({"devices":[{"device_id":"d2","entitled":true,"location":)"
                     R"({"text":"杭州","ip":"1.2.*.*","lat":30.2,"at":"2026-12-01"},"x":1},)"
                     R"({"device_id":"d1","location":"unknown"}]})"),
           R"([{"device_id":"d2","entitled":true,"location":{"at":"2026-12-01","ip":"1.2.*.*",)"
           R"("lat":30.2,"text":"杭州"}},{"device_id":"d1","entitled":false,"location":"unknown"}])"},
          {"location null or absent",
           json(200, R"({"devices":[{"device_id":"d1","location":null},{"device_id":"d2"}]})"),
           R"([{"device_id":"d1","entitled":false,"location":null},)"
           R"({"device_id":"d2","entitled":false,"location":null}])"},
          {"no devices member", json(200, "{}"), "[]"},
          {"devices not a list", json(200, R"({"devices":{}})"),
           "error: 位置列表解析失败: invalid type: map, expected a sequence"},
          {"entitled null", json(200, R"({"devices":[{"device_id":"d1","entitled":null}]})"),
           "error: 位置列表解析失败: invalid type: null, expected a boolean"},
          {"device id not a string", json(200, R"({"devices":[{"device_id":5}]})"),
           "error: 位置列表解析失败: invalid type: integer `5`, expected a string"},
          {"not JSON", json(200, "<html>"), "error: error decoding response body"},
          {"refused", json(500, "{}"), "error: 服务端错误 500 Internal Server Error"},
      },
      "/api/v1/me/linkage/locations");
}

TEST_F(LinkageSettingsTest, LocateDevice) {
  // A wildcard, so the recorded target shows how deviceId was escaped before /locate was appended.
  box.cloud().handle("POST", "/api/v1/me/linkage/devices/*", [](const fake_cloud::Recorded&) {
    return json(200, R"({"queued":true,"note":"将在一分钟内响铃"})");
  });
  // The space and slash in the id become %20 and %2F, and the answer is the cloud's object with
  // sorted keys.
  EXPECT_EQ(run_command("locate_device", R"({"deviceId":"d 2/x"})"),
            R"({"note":"将在一分钟内响铃","queued":true})");
  auto sent = box.cloud().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/me/linkage/devices/d%202%2Fx/locate");
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
}

}  // namespace
