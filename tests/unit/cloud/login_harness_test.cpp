// The login, pairing and agreement commands end to end: the headless harness runs each command
// of the real table through the dispatcher (argument decoding included) against the fake cloud.
#include <gtest/gtest.h>

#include <functional>

#include "base/time.h"
#include "cloud/hardware.h"
#include "cloud/login.h"
#include "cloud/pairing.h"
#include "cloud_sandbox.h"
#include "harness.h"

namespace {

using Sandbox = test_support::CloudSandbox;
using fake_cloud::json;

using cloud::kAppealPath;
using cloud::kBindPath;
using cloud::kPairStatusPath;
using cloud::kSmsLoginPath;

// One end-to-end story. A fresh sandbox optionally gets a stored record, the script installs
// fake-cloud routes, the harness steps run in order, and check receives the sandbox together with
// the credentials text as it stood before the script ran.
struct Scenario {
  const char* name;
  bool logged_in;  // credentials stored before the first step
  // Runs after the optional log-in and after `before` is read, so routes never affect that
  // snapshot.
  std::function<void(fake_cloud::FakeCloud&)> script;
  std::vector<test_support::HarnessCase> steps;
  // `before` is nullopt when no credentials file existed, so checks comparing against it also
  // prove that no file was created.
  std::function<void(Sandbox&, const std::optional<std::string>& before)> check;
};

// Canned login answer. Its account_type "home" is what `summary` echoes, and it has no
// is_new_account member, so the summary reports false.
const std::string kLoginOk = R"({"account_token":"at","account_id":"a1","account_type":"home"})";
// Gives the device token "dt" that the checks look for in the stored record.
const std::string kBindOk = R"({"device_id":"d1","device_token":"dt","expires_in_days":30})";

// The login route always answers 200, so scenarios differ only in the bind outcome they pass in
// (200 with a token, or 409 for a conflict).
void login_routes(fake_cloud::FakeCloud& cloud, fake_cloud::Reply bind) {
  cloud.on("POST", kSmsLoginPath, json(200, kLoginOk));
  cloud.on("POST", kBindPath, std::move(bind));
}

// Raw text or nullopt when the file can't be read. Comparing these strings byte for byte catches
// any rewrite, including a reordering of members.
std::optional<std::string> file_text(const Sandbox& box) {
  auto text = base::read_file(box.creds_file());
  return text ? std::optional(*text) : std::nullopt;
}

// The member names of the stored record, in file order.
std::vector<std::string> member_order(const Sandbox& box) {
  // Empty when no file exists.
  std::vector<std::string> out;
  auto text = file_text(box);
  if (!text) return out;
  // Parsed without exceptions. Because `is_object()` is tested in the loop condition, malformed or
  // non-object text yields an empty list instead of throwing.
  auto value = base::OJson::parse(*text, nullptr, false);
  for (auto it = value.begin(); value.is_object() && it != value.end(); ++it)
    out.push_back(it.key());
  return out;
}

TEST(LoginHarness, Scenarios) {
  // Expected answer of both sms_login_and_bind and appeal_and_rebind when fed kLoginOk and
  // kBindOk.
  const std::string summary =
      R"({"account_id":"a1","device_id":"d1","is_new_account":false,"account_type":"home"})";
  // Shared by the scenarios that start logged in and only need a login that succeeds.
  const std::string login_args = R"({"phone":"13800000000","code":"1234"})";
  const std::vector<Scenario> scenarios = {
      {"captcha, code, login and bind, logout",
       false,
       [](fake_cloud::FakeCloud& cloud) {
         // The captcha answer is passed back unchanged by the first step, so the svg text is not
         // filtered.
         cloud.on("GET", cloud::kCaptchaPath, json(200, R"({"captcha_id":"c1","svg":"<svg/>"})"));
         cloud.on("POST", cloud::kSmsSendPath, json(200, "{}"));
         // Bind succeeds here, so the third step both answers `summary` and writes the record.
         login_routes(cloud, json(200, kBindOk));
       },
       {{"fetch_captcha", "{}", 0, R"({"captcha_id":"c1","svg":"<svg/>"})"},
        {"sms_send_code", R"({"phone":"13800000000","captchaId":"c1","captchaCode":"ab12"})", 0,
         "null"},
        {"sms_login_and_bind", R"({"phone":"13800000000","code":"1234","accountType":null})", 0,
         summary}},
       [](Sandbox& box, const std::optional<std::string>&) {
         // The stored record must be readable by its owner only.
         EXPECT_EQ(box.mode_of(box.creds_file()), 0600u);
         // Pins the exact member layout of the written file, not just its values.
         EXPECT_EQ(member_order(box),
                   (std::vector<std::string>{
                       "account_id", "account_token", "account_token_expires_at", "device_id",
                       "device_token", "hardware_id", "expires_at", "managed", "account_type"}));
         auto stored = box.stored();
         ASSERT_TRUE(stored);
         EXPECT_EQ(stored->device_token, "dt");
         // The harness and the test compute the same fingerprint, so the record is tied to this
         // machine.
         EXPECT_EQ(stored->hardware_id, cloud::compute_hardware_fingerprint().id);
         EXPECT_EQ(stored->account_type, "home");
         auto login = box.cloud().requests(kSmsLoginPath);
         ASSERT_EQ(login.size(), 1u);
         // The harness argument `accountType: null` adds no account_type member. The remaining
         // members go out in alphabetical order.
         EXPECT_EQ(login[0].body, R"({"code":"1234","phone":"13800000000"})");
         // Logout runs after the other checks, because it deletes the file they read.
         auto logout = test_support::run_harness("logout", "{}");
         EXPECT_EQ(logout.out, "null");
         EXPECT_FALSE(std::filesystem::exists(box.creds_file()));
       }},
      {"bound to another account",
       true,
       [](fake_cloud::FakeCloud& cloud) { login_routes(cloud, json(409, R"({"detail":"x"})")); },
       {{"sms_login_and_bind", login_args, 1, "DEVICE_BOUND_CONFLICT"}},
       [](Sandbox& box, const std::optional<std::string>& before) {
         // A 409 from bind leaves the earlier record untouched, byte for byte.
         EXPECT_EQ(file_text(box), before);
       }},
      {"appeal answered 404 binds",
       true,
       [](fake_cloud::FakeCloud& cloud) {
         // The bind route still succeeds, so only the appeal status decides the outcome.
         login_routes(cloud, json(200, kBindOk));
         // A 404 from the appeal is still treated as done, and the rebind goes ahead.
         cloud.on("POST", kAppealPath, json(404, "{}"));
       },
       {{"appeal_and_rebind", login_args, 0, summary}},
       [](Sandbox& box, const std::optional<std::string>&) {
         EXPECT_EQ(box.stored()->device_token, "dt");
       }},
      {"appeal answered 403 does not bind",
       true,
       [](fake_cloud::FakeCloud& cloud) {
         login_routes(cloud, json(200, kBindOk));
         // The error text is the server's detail followed by the status in full-width parentheses.
         cloud.on("POST", kAppealPath, json(403, R"({"detail":"申诉被拒"})"));
       },
       {{"appeal_and_rebind", login_args, 1, "申诉被拒（403 Forbidden）"}},
       [](Sandbox& box, const std::optional<std::string>& before) {
         // A refused appeal stops before any bind request is made.
         EXPECT_TRUE(box.cloud().requests(kBindPath).empty());
         EXPECT_EQ(file_text(box), before);
       }},
      {"account type Business is home",
       true,
       [](fake_cloud::FakeCloud& cloud) {
         // "Business" with a capital B is not the business type; both sync and get normalize it to
         // "home" and store "home".
         cloud.on("GET", "/api/v1/identity/me", json(200, R"({"account_type":"Business"})"));
       },
       {{"sync_account_type", "{}", 0, R"("home")"}, {"get_account_type", "{}", 0, R"("home")"}},
       [](Sandbox& box, const std::optional<std::string>&) {
         EXPECT_EQ(box.stored()->account_type, "home");
       }},
      {"account type business",
       true,
       [](fake_cloud::FakeCloud& cloud) {
         // Only the exact lowercase spelling is kept as "business".
         cloud.on("GET", "/api/v1/identity/me", json(200, R"({"account_type":"business"})"));
       },
       {{"sync_account_type", "{}", 0, R"("business")"},
        {"get_account_type", "{}", 0, R"("business")"}},
       [](Sandbox& box, const std::optional<std::string>&) {
         EXPECT_EQ(box.stored()->account_type, "business");
       }},
      {"pairing polled to approved",
       false,
       [](fake_cloud::FakeCloud& cloud) {
         // The answer has no expires_in_sec, so the step expects the default of 600 to be filled
         // in.
         cloud.on("POST", cloud::kPairPath,
                  json(200, R"({"pair_code":"482913","poll_token":"pt"})"));
         // Queued answers are consumed in order: the first poll sees pending, the second sees
         // approved.
         cloud.queue("GET", kPairStatusPath,
                     {json(200, R"({"status":"pending"})"),
                      json(200, R"({"status":"approved","device_id":"m1","device_token":"mt"})")});
       },
       {{"pair_create_session", "{}", 0,
         R"({"pair_code":"482913","poll_token":"pt","expires_in_sec":600})"},
        {"pair_poll_status", R"({"pollToken":"pt"})", 0,
         R"({"status":"pending","device_id":null})"},
        {"pair_poll_status", R"({"pollToken":"pt"})", 0,
         R"({"status":"approved","device_id":"m1"})"},
        {"device_rebind", "{}", 1, "重绑需要账号登录态（托管设备请让主人在手机/Portal 上操作）"}},
       [](Sandbox& box, const std::optional<std::string>&) {
         // The approved poll stored a managed record with no account token (see the last check).
         // That is why device_rebind fails with the login-required text.
         auto stored = box.stored();
         ASSERT_TRUE(stored);
         EXPECT_TRUE(stored->managed);
         EXPECT_EQ(stored->device_token, "mt");
         EXPECT_EQ(stored->account_token, "");
       }},
      {"unbind removes the credentials",
       true,
       [](fake_cloud::FakeCloud& cloud) {
         // The stored record's device id is dev-1. The first unbind succeeds and deletes the file,
         // so the second finds nothing and fails without a request.
         cloud.on("POST", "/api/v1/me/devices/dev-1/unbind", json(200, "{}"));
       },
       {{"device_unbind", "{}", 0, "null"}, {"device_unbind", "{}", 1, "未绑定或凭证已过期"}},
       [](Sandbox& box, const std::optional<std::string>&) {
         EXPECT_FALSE(std::filesystem::exists(box.creds_file()));
       }},
      {"agreement",
       false,
       [](fake_cloud::FakeCloud&) {},
       {{"check_install_protocol", "{}", 0, "false"},
        {"save_protocol_acceptance",
         R"({"hardwareId":"hw","durationSec":4294967296,"scrolledToBottom":true})", 1, "",
         test_support::HarnessCase::Any},
        {"check_install_protocol", "{}", 0, "false"},
        {"save_protocol_acceptance",
         R"({"hardwareId":"hw","durationSec":35,"scrolledToBottom":true})", 0, "null"},
        {"check_install_protocol", "{}", 0, "true"}},
       [](Sandbox&, const std::optional<std::string>&) {}},
  };
  // Each scenario gets its own sandbox, so no routes, records or requests leak between them.
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    Sandbox box{test_support::Clock::System};  // the harness runs on the real clock
    if (s.logged_in) box.log_in();
    // Taken after the log-in and before any step, so it is the state that failing steps must
    // preserve.
    auto before = file_text(box);
    s.script(box.cloud());
    // Runs every step through the dispatcher, checking exit code and output in order.
    test_support::expect_harness_cases(s.steps);
    // Runs last, so it sees the state left by all steps.
    s.check(box, before);
  }
}

TEST(LoginHarness, LoginWhoseSaveFailsAnswersAnError) {
  Sandbox box;
  // The data folder's path is a regular file: no record can be written, also as root.
  ASSERT_TRUE(base::write_file_atomic(box.data_dir(), "not a folder"));
  // Login and bind both succeed, so the only failure left is the save.
  login_routes(box.cloud(), json(200, kBindOk));
  auto run =
      test_support::run_harness("sms_login_and_bind", R"({"phone":"13800000000","code":"1234"})");
  // The cloud calls succeeded, yet the command must report failure rather than a summary.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.starts_with("登录凭证保存失败")) << run.out;
}

}  // namespace
