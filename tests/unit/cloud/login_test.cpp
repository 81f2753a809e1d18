// SMS login, binding, appeal, rebind, unbind, account type and pairing, called directly with a
// fixed clock: request bodies, stored records, log lines and the error texts.
#include "cloud/login.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "cloud/account_token.h"
#include "cloud/hardware.h"
#include "cloud/install_protocol.h"
#include "cloud/pairing.h"
#include "cloud_sandbox.h"
#include "net/http.h"

namespace {

using base::log::Level;
using test_support::kNow;
using Sandbox = test_support::CloudSandbox;
using fake_cloud::json;

using cloud::kAppealPath;
using cloud::kBindPath;
using cloud::kMePath;
using cloud::kPairPath;
using cloud::kPairStatusPath;
using cloud::kRebindPath;
using cloud::kSmsLoginPath;
// Seconds per day, for building expiry values from kNow.
constexpr std::int64_t kDay = 86'400;

// Each test gets a fresh sandbox, used through box_.
class LoginCommands : public ::testing::Test {
 protected:
  // Computed once per test, and used to build the bodies expected for bind, rebind, appeal and
  // pairing.
  LoginCommands() : hw_(cloud::current_hardware_id()) {}

  // A machine record whose device token has `device_left` seconds left. A value of 0 or -1 gives a
  // token that counts as expired in the Unbind and Rebind cases.
  cloud::StoredCredentials creds(std::int64_t device_left = 30 * kDay) const {
    return Sandbox::machine_creds(device_left);
  }
  // nullopt when the file is absent, so byte-exact before/after comparisons also detect creation.
  std::optional<std::string> file_text() const {
    auto text = base::read_file(box_.creds_file());
    return text ? std::optional(*text) : std::nullopt;
  }
  // The three members that bind and rebind bodies share, in this order. There are no braces, so
  // callers can prepend device_id or wrap the members themselves.
  std::string device_description() const {
    return fmt::format(R"("device_name":"{}","hardware_fingerprint":"{}","os_info":"{}")",
                       cloud::device_name(), hw_, cloud::os_info());
  }

  Sandbox box_;
  std::string hw_;
};

template <class T>
std::string answer_text(const base::Result<T>& r) {
  if (!r) return r.error();
  if constexpr (std::is_void_v<T>)
    return "null";
  else
    return base::dump_compact(base::to_json(*r));
}

TEST_F(LoginCommands, CaptchaAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string answer;
    bool cut = false;  // the body breaks off after the status
    // Above 0: the body is this many bytes, sent with its length, instead of `body`.
    std::uint64_t generated = 0;
  };
  // The complete case drops the unknown member "x", puts captcha_id first, and passes the svg
  // through unchanged, inline handler included.
  const std::vector<Case> cases = {
      {"complete", 200, R"({"svg":"<svg onload=\"x\"/>","captcha_id":"c1","x":1})",
       R"({"captcha_id":"c1","svg":"<svg onload=\"x\"/>"})"},
      {"svg null", 200, R"({"captcha_id":"c1","svg":null})", "图形验证码响应不完整"},
      {"numeric id", 200, R"({"captcha_id":5,"svg":"<svg/>"})", "图形验证码响应不完整"},
      {"empty id", 200, R"({"captcha_id":"","svg":"<svg/>"})", "图形验证码响应不完整"},
      {"not JSON", 200, "<svg/>", "响应解析失败: error decoding response body"},
      {"refused", 429, R"({"detail":"slow down"})", "slow down（429 Too Many Requests）"},
      {"body cut short", 200, R"({"captcha_id":"c1","svg":"<svg/>"})",
       "响应解析失败: error reading a body from connection", true},
      {"over the size limit", 200, "",
       "响应解析失败: " + net::body_unreadable_text(net::body_too_large_text(net::kMaxAnswerBytes)),
       false, net::kMaxAnswerBytes + 1},
  };
  // The same route is replaced each iteration, so only the current case's reply is served.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = json(c.status, c.body);
    reply.drop_mid_body = c.cut;
    reply.generated_bytes = c.generated;
    box_.cloud().on("GET", cloud::kCaptchaPath, reply);
    auto answer = answer_text(cloud::fetch_captcha());
    if (c.cut) {
      // The client's own text for the broken connection follows.
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
}

TEST_F(LoginCommands, SmsSendLogsOnlyThePrefixOfTheNumber) {
  // "not read" is not JSON, yet the call succeeds, so this answer body is never parsed.
  box_.cloud().on("POST", cloud::kSmsSendPath, json(200, "not read"));
  ASSERT_TRUE(cloud::sms_send_code("13912345678", "cid", "ab12"));
  auto sent = box_.cloud().requests(cloud::kSmsSendPath);
  ASSERT_EQ(sent.size(), 1u);
  // Members are sorted alphabetically in the request body.
  EXPECT_EQ(sent[0].body, R"({"captcha_code":"ab12","captcha_id":"cid","phone":"13912345678"})");
  EXPECT_FALSE(sent[0].header("authorization"));
  // The log line keeps only the first three digits: 13912345678 is logged as 139****.
  EXPECT_EQ(box_.messages(Level::Info),
            std::vector<std::string>{"[device_auth] sms code sent to 139****"});
}

TEST_F(LoginCommands, LoginAndBindStoresTheNewRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> account_type;  // the argument
    std::string login_answer;
    std::string login_body;  // what is sent
    std::string summary;
    std::int64_t account_expiry;
  };
  // account_expiry is kNow + 7200 when the login answer has no expires_in, and kNow + 60 when it
  // says 60. An account type of nullopt sends no member, and "Business" goes out and is stored
  // unchanged.
  const std::vector<Case> cases = {
      {"home account, defaults", std::nullopt, R"({"account_token":"at","account_id":"a1"})",
       R"({"code":"1234","phone":"13800000000"})",
       R"({"account_id":"a1","device_id":"d1","is_new_account":false,"account_type":null})",
       kNow + 7200},
      {"new business account", "business",
       R"({"account_token":"at","account_id":"a1","expires_in":60,"is_new_account":true,"account_type":"business"})",
       R"({"account_type":"business","code":"1234","phone":"13800000000"})",
       R"({"account_id":"a1","device_id":"d1","is_new_account":true,"account_type":"business"})",
       kNow + 60},
      {"type stored as received", "Business",
       R"({"account_token":"at","account_id":"a1","account_type":"Business"})",
       R"({"account_type":"Business","code":"1234","phone":"13800000000"})",
       R"({"account_id":"a1","device_id":"d1","is_new_account":false,"account_type":"Business"})",
       kNow + 7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier record is stored first, so each case proves that it gets fully replaced.
    box_.store(creds());
    // Request lists are cleared so that the size checks count this case only.
    box_.cloud().clear_requests();
    box_.cloud().on("POST", kSmsLoginPath, json(200, c.login_answer));
    box_.cloud().on("POST", kBindPath,
                    json(200, R"({"device_id":"d1","device_token":"dt","expires_in_days":10})"));

    auto summary = cloud::sms_login_and_bind("13800000000", "1234", c.account_type);
    EXPECT_EQ(answer_text(summary), c.summary);

    auto login = box_.cloud().requests(kSmsLoginPath);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].body, c.login_body);
    EXPECT_FALSE(login[0].header("authorization"));
    auto bind = box_.cloud().requests(kBindPath);
    ASSERT_EQ(bind.size(), 1u);
    // Bind authenticates with the account token just received from login, not the stored one.
    EXPECT_EQ(bind[0].header("authorization"), "Bearer at");
    EXPECT_EQ(bind[0].body, "{" + device_description() + "}");

    // Nothing of the earlier record survives.
    auto stored = box_.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->account_id, "a1");
    EXPECT_EQ(stored->account_token, "at");
    EXPECT_EQ(stored->account_token_expires_at, c.account_expiry);
    EXPECT_EQ(stored->device_id, "d1");
    EXPECT_EQ(stored->device_token, "dt");
    EXPECT_EQ(stored->hardware_id, hw_);
    // expires_in_days 10 in the bind answer gives kNow + 10 days.
    EXPECT_EQ(stored->expires_at, kNow + 10 * kDay);
    EXPECT_FALSE(stored->managed);
    EXPECT_EQ(stored->account_type, c.account_type);
    EXPECT_EQ(box_.mode_of(box_.creds_file()), 0600u);
    auto info = box_.messages(Level::Info);
    EXPECT_NE(
        std::find(info.begin(), info.end(), "[device_auth] login + bind ok, account=a1 device=d1"),
        info.end());
  }
}

TEST_F(LoginCommands, FailedLoginOrBindLeavesTheFileAsItWas) {
  const std::string ok_login = R"({"account_token":"at","account_id":"a1"})";
  const std::string ok_bind = R"({"device_id":"d1","device_token":"dt"})";
  struct Case {
    const char* name;
    fake_cloud::Reply login;
    fake_cloud::Reply bind;
    std::string error;
    std::size_t binds;
  };
  // binds counts bind requests. A 0 shows that a failed or undecodable login answer stops before
  // binding. Duplicate members and a fractional expires_in are both rejected as decoding errors.
  const std::vector<Case> cases = {
      {"wrong code", json(400, R"({"detail":"验证码错误"})"), json(200, ok_bind),
       "验证码错误（400 Bad Request）", 0},
      {"login answer without account_id", json(200, R"({"account_token":"at"})"),
       json(200, ok_bind), "error decoding response body", 0},
      {"login answer with a member twice",
       json(200, R"({"account_token":"at","account_id":"a1","account_id":"a2"})"),
       json(200, ok_bind), "error decoding response body", 0},
      {"fractional lifetime",
       json(200, R"({"account_token":"at","account_id":"a1","expires_in":1.5})"),
       json(200, ok_bind), "error decoding response body", 0},
      {"bound elsewhere", json(200, ok_login), json(409, R"({"detail":"bound"})"),
       "DEVICE_BOUND_CONFLICT", 1},
      {"bind server error", json(200, ok_login), json(503, "busy"),
       "服务端错误 503 Service Unavailable", 1},
      {"bind answer without token", json(200, ok_login), json(200, R"({"device_id":"d1"})"),
       "error decoding response body", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box_.store(creds());
    auto before = file_text();
    box_.cloud().clear_requests();
    box_.cloud().on("POST", kSmsLoginPath, c.login);
    box_.cloud().on("POST", kBindPath, c.bind);

    auto summary = cloud::sms_login_and_bind("13800000000", "1234", std::nullopt);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), c.error);
    EXPECT_EQ(box_.cloud().requests(kBindPath).size(), c.binds);
    // Whatever failed, the file keeps its exact earlier text.
    EXPECT_EQ(file_text(), before);
    // Only the conflict writes a warning line; every other failure logs none.
    bool conflict = c.error == "DEVICE_BOUND_CONFLICT";
    EXPECT_EQ(
        box_.messages(Level::Warn),
        conflict
            ? std::vector<
                  std::string>{"[device_auth] bind 409 DEVICE_BOUND_CONFLICT（设备已绑定其它账号）"}
            : std::vector<std::string>{});
  }
}

TEST_F(LoginCommands, LoginWhoseSaveFailsIsAnError) {
  // The data folder's path is a regular file, so no record can be written (also as root).
  ASSERT_TRUE(base::write_file_atomic(box_.data_dir(), "not a folder"));
  box_.cloud().on("POST", kSmsLoginPath, json(200, R"({"account_token":"at","account_id":"a1"})"));
  box_.cloud().on("POST", kBindPath, json(200, R"({"device_id":"d1","device_token":"dt"})"));
  // The appeal route is ready too, so appeal_and_rebind also reaches its save.
  box_.cloud().on("POST", kAppealPath, json(200, "{}"));
  auto login = cloud::sms_login_and_bind("13800000000", "1234", std::nullopt);
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().starts_with("登录凭证保存失败")) << login.error();
  auto appeal = cloud::appeal_and_rebind("13800000000", "1234");
  ASSERT_FALSE(appeal);
  EXPECT_TRUE(appeal.error().starts_with("登录凭证保存失败")) << appeal.error();
}

TEST_F(LoginCommands, AppealThenBind) {
  struct Case {
    int appeal_status;
    std::string answer;
  };
  // 200, 404 and 409 from the appeal all continue to the bind. 403 and 500 fail with the detail
  // and the status text.
  const std::vector<Case> cases = {
      {200, R"({"account_id":"a1","device_id":"d1","is_new_account":false,"account_type":"home"})"},
      {404, R"({"account_id":"a1","device_id":"d1","is_new_account":false,"account_type":"home"})"},
      {409, R"({"account_id":"a1","device_id":"d1","is_new_account":false,"account_type":"home"})"},
      {403, "forbidden（403 Forbidden）"},
      {500, "forbidden（500 Internal Server Error）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appeal_status);
    box_.store(creds());
    auto before = file_text();
    box_.cloud().clear_requests();
    box_.cloud().on("POST", kSmsLoginPath,
                    json(200, R"({"account_token":"at","account_id":"a1","account_type":"home"})"));
    box_.cloud().on("POST", kAppealPath, json(c.appeal_status, R"({"detail":"forbidden"})"));
    box_.cloud().on("POST", kBindPath, json(200, R"({"device_id":"d1","device_token":"dt"})"));

    auto summary = cloud::appeal_and_rebind("13800000000", "1234");
    EXPECT_EQ(answer_text(summary), c.answer);

    auto login = box_.cloud().requests(kSmsLoginPath);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].body, R"({"code":"1234","phone":"13800000000"})");
    auto appeal = box_.cloud().requests(kAppealPath);
    ASSERT_EQ(appeal.size(), 1u);
    EXPECT_EQ(appeal[0].header("authorization"), "Bearer at");
    // Doubled braces are literal braces in fmt. The body is carrier "pc" plus the fingerprint.
    EXPECT_EQ(appeal[0].body,
              fmt::format(R"({{"carrier":"pc","hardware_fingerprint":"{}"}})", hw_));
    bool binds = summary.has_value();
    // Bind happens only when the whole command succeeded.
    EXPECT_EQ(box_.cloud().requests(kBindPath).size(), binds ? 1u : 0u);
    if (binds) {
      EXPECT_EQ(box_.stored()->device_token, "dt");
      auto info = box_.messages(Level::Info);
      EXPECT_NE(std::find(info.begin(), info.end(),
                          fmt::format("[device_auth] unbind appeal done (status={}), rebinding",
                                      net::status_text(c.appeal_status))),
                info.end());
      EXPECT_NE(std::find(info.begin(), info.end(),
                          "[device_auth] appeal + rebind ok, account=a1 device=d1"),
                info.end());
    } else {
      // A failed appeal leaves the earlier record exactly as it was.
      EXPECT_EQ(file_text(), before);
    }
  }
}

TEST_F(LoginCommands, AppealStopsAtAConflictingBind) {
  box_.store(creds());
  auto before = file_text();
  box_.cloud().on("POST", kSmsLoginPath, json(200, R"({"account_token":"at","account_id":"a1"})"));
  box_.cloud().on("POST", kAppealPath, json(404, "{}"));
  // The appeal is treated as done (404), but the bind conflicts. The command reports the conflict
  // and keeps the old file.
  box_.cloud().on("POST", kBindPath, json(409, "{}"));
  EXPECT_EQ(answer_text(cloud::appeal_and_rebind("13800000000", "1234")), "DEVICE_BOUND_CONFLICT");
  EXPECT_EQ(file_text(), before);
}

TEST_F(LoginCommands, Rebind) {
  struct Case {
    const char* name;
    std::optional<cloud::StoredCredentials> stored;
    fake_cloud::Reply reply;
    std::string answer;
    std::size_t requests;
    std::optional<std::string> token_after;
    std::int64_t expiry_after;
  };
  // One second past expiry, so it counts as not bound.
  auto expired = creds(-1);
  auto managed = creds();
  // A managed record without an account token. Rebind can only get one by renewal, which the 401
  // route below refuses.
  managed.account_token.clear();
  managed.account_token_expires_at = 0;
  managed.managed = true;
  // requests counts rebind calls. A 200 answer with an empty body, a null token or a numeric token
  // still succeeds, but keeps the stored token. Only an empty string token is an error.
  const std::vector<Case> cases = {
      {"no credentials", std::nullopt, json(200, "{}"), "未绑定或凭证已过期", 0, std::nullopt, 0},
      {"expired device token", expired, json(200, "{}"), "未绑定或凭证已过期", 0, "device-token",
       expired.expires_at},
      {"managed, account token cannot be renewed", managed, json(200, "{}"),
       "重绑需要账号登录态（托管设备请让主人在手机/Portal 上操作）", 0, "device-token",
       managed.expires_at},
      {"new token for 5 days", creds(), json(200, R"({"device_token":"nt","expires_in_days":5})"),
       "null", 1, "nt", kNow + 5 * kDay},
      {"new token, no lifetime", creds(), json(200, R"({"device_token":"nt"})"), "null", 1, "nt",
       kNow + 30 * kDay},
      {"empty answer", creds(), json(200, ""), "null", 1, "device-token", kNow + 30 * kDay},
      // An empty token is refused like the pairing's, and what was stored stays.
      {"empty new token", creds(), json(200, R"({"device_token":"","expires_in_days":5})"),
       "重绑响应不完整", 1, "device-token", kNow + 30 * kDay},
      {"null token", creds(), json(200, R"({"device_token":null,"expires_in_days":5})"), "null", 1,
       "device-token", kNow + 30 * kDay},
      {"numeric token", creds(), json(200, R"({"device_token":7})"), "null", 1, "device-token",
       kNow + 30 * kDay},
      {"refused", creds(), json(403, R"({"detail":"no"})"), "no（403 Forbidden）", 1,
       "device-token", kNow + 30 * kDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no file, so "no credentials" really has none.
    std::filesystem::remove(box_.creds_file());
    if (c.stored) box_.store(*c.stored);
    box_.cloud().clear_requests();
    // Any renewal of the account token is refused with 401. The managed case therefore ends with
    // the login-required text and sends zero rebind requests.
    box_.cloud().on("POST", std::string(cloud::kAccountRefreshPath),
                    json(401, R"({"detail":"revoked"})"));
    box_.cloud().on("POST", kRebindPath, c.reply);

    EXPECT_EQ(answer_text(cloud::device_rebind()), c.answer);
    auto sent = box_.cloud().requests(kRebindPath);
    ASSERT_EQ(sent.size(), c.requests);
    if (!sent.empty()) {
      // The stored, unexpired account token is used as is.
      EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
      EXPECT_EQ(sent[0].body, R"({"device_id":"dev-1",)" + device_description() + "}");
    }
    auto stored = box_.stored();
    // Compares the stored token, or its absence, in one expression.
    EXPECT_EQ(stored ? std::optional(stored->device_token) : std::nullopt, c.token_after);
    if (stored) {
      EXPECT_EQ(stored->expires_at, c.expiry_after);
    }
    // Only successful rebinds log the fingerprint line.
    if (c.answer == "null") {
      auto info = box_.messages(Level::Info);
      EXPECT_NE(std::find(info.begin(), info.end(),
                          "[device_auth] device dev-1 rebound to current fingerprint"),
                info.end());
    }
  }
}

TEST_F(LoginCommands, Unbind) {
  struct Case {
    const char* name;
    bool logged_in;
    std::int64_t device_left;  // seconds left on the stored device token
    int status;
    std::string answer;
    bool file_after;
  };
  // A 500 keeps the file. A device token with 0 seconds left counts as unbound: no request is made
  // and the file is kept.
  const std::vector<Case> cases = {
      {"unbound", true, 30 * kDay, 200, "null", false},
      {"refused", true, 30 * kDay, 500, "服务端错误 500 Internal Server Error", true},
      {"no credentials", false, 30 * kDay, 200, "未绑定或凭证已过期", false},
      {"expired device token", true, 0, 200, "未绑定或凭证已过期", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(box_.creds_file());
    auto stored = creds(c.device_left);
    stored.device_id = "dev/1 x";  // reaches the path encoded
    if (c.logged_in) box_.store(stored);
    box_.cloud().clear_requests();
    // The wildcard answers any device path, so the encoded target can be checked from the
    // recording.
    box_.cloud().handle("POST", "/api/v1/me/devices/*",
                        [&](const fake_cloud::Recorded&) { return json(c.status, "{}"); });

    EXPECT_EQ(answer_text(cloud::device_unbind()), c.answer);
    auto sent = box_.cloud().requests();
    // Only the not-bound text means no request was sent.
    bool sends = c.answer != "未绑定或凭证已过期";
    ASSERT_EQ(sent.size(), sends ? 1u : 0u);
    if (sends) {
      // The slash becomes %2F and the space %20, so the id stays one path segment.
      EXPECT_EQ(sent[0].target, "/api/v1/me/devices/dev%2F1%20x/unbind");
      EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
      // Unbind sends no body.
      EXPECT_EQ(sent[0].body, "");
    }
    // Only a successful unbind deletes the credentials.
    EXPECT_EQ(std::filesystem::exists(box_.creds_file()), c.file_after);
    if (c.answer == "null") {
      auto info = box_.messages(Level::Info);
      EXPECT_NE(std::find(info.begin(), info.end(), "[device_auth] device dev/1 x unbound by user"),
                info.end());
    }
  }
}

TEST_F(LoginCommands, SyncAccountType) {
  struct Case {
    const char* name;
    std::optional<std::string> stored_type;
    fake_cloud::Reply reply;
    std::string answer;
    std::optional<std::string> stored_after;
  };
  // Only the exact "business" stays business; "Business" and null become "home". A missing member,
  // a failed request or non-JSON keeps the stored type. A stored nullopt stays unwritten but reads
  // as "home".
  const std::vector<Case> cases = {
      {"business", std::nullopt, json(200, R"({"account_type":"business"})"), "business",
       "business"},
      {"capital B is home", "business", json(200, R"({"account_type":"Business"})"), "home",
       "home"},
      {"null is home", std::nullopt, json(200, R"({"account_type":null})"), "home", "home"},
      {"no member: the stored type", "business", json(200, R"({"id":"a1"})"), "business",
       "business"},
      {"unreachable: the stored type", "business", json(502, "{}"), "business", "business"},
      {"not JSON: the stored type", std::nullopt, json(200, "<html>"), "home", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = creds();
    stored.account_type = c.stored_type;
    box_.store(stored);
    box_.cloud().on("GET", kMePath, c.reply);
    EXPECT_EQ(cloud::sync_account_type(), c.answer);
    EXPECT_EQ(box_.stored()->account_type, c.stored_after);
    // The getter answers the normalized form of whatever the sync left stored.
    EXPECT_EQ(cloud::get_account_type(), cloud::normalize_account_type(c.stored_after));
  }
  // Without credentials there is no account token to ask with: the answer is "home".
  std::filesystem::remove(box_.creds_file());
  box_.cloud().on("GET", kMePath, json(200, R"({"account_type":"business"})"));
  EXPECT_EQ(cloud::sync_account_type(), "home");
  EXPECT_EQ(cloud::get_account_type(), "home");
  EXPECT_FALSE(std::filesystem::exists(box_.creds_file()));
}

TEST_F(LoginCommands, PairCreateSession) {
  struct Case {
    const char* name;
    fake_cloud::Reply reply;
    std::string answer;
  };
  // A missing or fractional lifetime falls back to 600. A null poll token is incomplete. The
  // answer always lists pair_code, poll_token and expires_in_sec in that order.
  const std::vector<Case> cases = {
      {"complete", json(200, R"({"poll_token":"p","pair_code":"123456","expires_in_sec":300})"),
       R"({"pair_code":"123456","poll_token":"p","expires_in_sec":300})"},
      {"no lifetime", json(200, R"({"pair_code":"123456","poll_token":"p"})"),
       R"({"pair_code":"123456","poll_token":"p","expires_in_sec":600})"},
      {"fractional lifetime",
       json(200, R"({"pair_code":"1","poll_token":"p","expires_in_sec":1.5})"),
       R"({"pair_code":"1","poll_token":"p","expires_in_sec":600})"},
      {"poll token null", json(200, R"({"pair_code":"1","poll_token":null})"), "配对响应不完整"},
      {"not JSON", json(200, "ok"), "error decoding response body"},
      {"refused", json(429, "{}"), "服务端错误 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box_.cloud().clear_requests();
    box_.cloud().on("POST", kPairPath, c.reply);
    EXPECT_EQ(answer_text(cloud::pair_create_session()), c.answer);
    auto sent = box_.cloud().requests(kPairPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("authorization"));
    // Sent without authorization. The members are alphabetical, with carrier and device_type
    // fixed.
    EXPECT_EQ(sent[0].body,
              fmt::format(R"({{"carrier":"pc","device_name":"{}","device_type":"pennowe",)"
                          R"("hardware_fingerprint":"{}","os_info":"{}"}})",
                          cloud::device_name(), hw_, cloud::os_info()));
  }
  // Creating a session never writes credentials.
  EXPECT_FALSE(std::filesystem::exists(box_.creds_file()));
}

TEST_F(LoginCommands, PairPollStatus) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
    bool stores;
    std::int64_t expiry;
  };
  // Only the exact status "approved" with a device_token stores anything. A missing status reads
  // as pending, and every non-approved answer reports device_id null, even when the server sent
  // one.
  const std::vector<Case> cases = {
      {"pending", R"({"status":"pending"})", R"({"status":"pending","device_id":null})", false, 0},
      {"no status", R"({"device_id":"d9","device_token":"t"})",
       R"({"status":"pending","device_id":null})", false, 0},
      {"rejected", R"({"status":"rejected"})", R"({"status":"rejected","device_id":null})", false,
       0},
      {"expired", R"({"status":"expired"})", R"({"status":"expired","device_id":null})", false, 0},
      {"capital A is no approval", R"({"status":"Approved","device_id":"d9","device_token":"t"})",
       R"({"status":"Approved","device_id":null})", false, 0},
      {"approved without token", R"({"status":"approved","device_id":"d9"})", "配对批准响应不完整",
       false, 0},
      {"approved, 7 days",
       R"({"status":"approved","device_id":"d9","device_token":"t","expires_in_days":7})",
       R"({"status":"approved","device_id":"d9"})", true, kNow + 7 * kDay},
      {"approved, no lifetime", R"({"status":"approved","device_id":"d9","device_token":"t"})",
       R"({"status":"approved","device_id":"d9"})", true, kNow + 30 * kDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier SMS-login record. An approval replaces it with a managed record whose account
    // fields are empty.
    box_.store(creds());  // an earlier SMS login
    auto before = file_text();
    box_.cloud().clear_requests();
    box_.cloud().on("GET", kPairStatusPath, json(200, c.body));

    // The space, & and = reach the server intact as one query value, so the token is encoded.
    EXPECT_EQ(answer_text(cloud::pair_poll_status("p t&x=1")), c.answer);
    auto sent = box_.cloud().requests(kPairStatusPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query("poll_token"), "p t&x=1");
    EXPECT_FALSE(sent[0].header("authorization"));
    if (!c.stores) {
      EXPECT_EQ(file_text(), before);
      continue;
    }
    auto stored = box_.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->account_id, "");
    EXPECT_EQ(stored->account_token, "");
    EXPECT_EQ(stored->account_token_expires_at, 0);
    EXPECT_EQ(stored->device_id, "d9");
    EXPECT_EQ(stored->device_token, "t");
    EXPECT_EQ(stored->hardware_id, hw_);
    // Seven days from expires_in_days 7, or kNow + 30 days when the answer has none.
    EXPECT_EQ(stored->expires_at, c.expiry);
    EXPECT_TRUE(stored->managed);
    EXPECT_FALSE(stored->account_type);
    auto info = box_.messages(Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "[device_auth] pair approved, managed device=d9"),
              info.end());
  }
}

// The login commands keep CREDENTIALS_LOCK across their requests, so that no other thread
// stores older credentials in between; the others take it only around their load and save, so
// that token lookups of the background threads never wait for the cloud.
TEST_F(LoginCommands, CredentialsLockAcrossRequests) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string_view>> routes;  // method, path: answered, probed
    std::function<bool()> run;  // true when the command succeeded
    bool held;
  };
  // Only the two login commands expect the lock held during every request. Pairing poll, rebind
  // and the account-type sync expect it free.
  const std::vector<Case> cases = {
      {"login and bind",
       {{"POST", kSmsLoginPath}, {"POST", kBindPath}},
       [] { return cloud::sms_login_and_bind("13800000000", "1234", std::nullopt).has_value(); },
       true},
      {"appeal and bind",
       {{"POST", kSmsLoginPath}, {"POST", kAppealPath}, {"POST", kBindPath}},
       [] { return cloud::appeal_and_rebind("13800000000", "1234").has_value(); },
       true},
      {"pairing poll",
       {{"GET", kPairStatusPath}},
       [] { return cloud::pair_poll_status("p").has_value(); },
       false},
      {"rebind", {{"POST", kRebindPath}}, [] { return cloud::device_rebind().has_value(); }, false},
      {"account type",
       {{"GET", kMePath}},
       [] { return cloud::sync_account_type() == "business"; },
       false},
  };
  // One answer that every route above accepts.
  const std::string answer =
      R"({"account_token":"at","account_id":"a1","device_id":"d1","device_token":"dt",)"
      R"("status":"approved","account_type":"business"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box_.store(creds());
    // Guards probes, because the handlers may run on another thread than the command.
    std::mutex probes_mutex;
    std::vector<std::string> probes;  // "path held" or "path free", in request order
    for (const auto& [method, path] : c.routes)
      box_.cloud().handle(method, path, [&, path](const fake_cloud::Recorded&) {
        // Tried from the thread serving the request: failure means another thread, the command's,
        // holds the lock. A successful try is released at once so the command is not blocked.
        bool held = !cloud::CREDENTIALS_LOCK.try_lock();
        if (!held) cloud::CREDENTIALS_LOCK.unlock();
        std::lock_guard lock(probes_mutex);
        probes.push_back(std::string(path) + (held ? " held" : " free"));
        return json(200, answer);
      });

    // All routes answer 200 with the shared body, so every command must succeed.
    EXPECT_TRUE(c.run());
    std::vector<std::string> expected;
    for (const auto& route : c.routes)
      expected.push_back(std::string(route.second) + (c.held ? " held" : " free"));
    // Taken before reading probes, because handler threads write it under the same mutex.
    std::lock_guard lock(probes_mutex);
    EXPECT_EQ(probes, expected);
  }
}

// No answer at all: the direct requests say "网络错误: {}", the agreement calls give the client's
// own text, the account-type sync falls back to the stored type; nothing stored changes.
TEST_F(LoginCommands, TransportFailures) {
  auto stored = creds();
  stored.account_type = "business";
  box_.store(stored);
  auto before = file_text();
  // Every request goes to port 1 on loopback, where no answer is expected, so each call fails at
  // the transport.
  box_.set_env("HOME_API_BASE", "http://127.0.0.1:1");
  struct Case {
    const char* name;
    std::function<std::string()> run;
    bool prefixed;  // "网络错误: " and the client's text
  };
  const std::vector<Case> cases = {
      {"captcha", [] { return answer_text(cloud::fetch_captcha()); }, true},
      {"sms code", [] { return answer_text(cloud::sms_send_code("138", "c", "x")); }, true},
      {"login", [] { return answer_text(cloud::sms_login_and_bind("138", "1", std::nullopt)); },
       true},
      {"appeal", [] { return answer_text(cloud::appeal_and_rebind("138", "1")); }, true},
      {"pair", [] { return answer_text(cloud::pair_create_session()); }, true},
      {"pair poll", [] { return answer_text(cloud::pair_poll_status("p")); }, true},
      {"rebind", [] { return answer_text(cloud::device_rebind()); }, true},
      {"unbind", [] { return answer_text(cloud::device_unbind()); }, true},
      {"agreement report",
       [&] { return answer_text(cloud::report_protocol_acceptance(hw_, 1, true)); }, false},
      {"agreement version", [] { return answer_text(cloud::check_protocol_version()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = c.run();
    // The agreement calls return the client's text without the prefix.
    EXPECT_EQ(answer.starts_with("网络错误: "), c.prefixed) << answer;
    // The text after the prefix, or the whole answer, must be non-empty.
    EXPECT_GT(answer.size(), c.prefixed ? std::string("网络错误: ").size() : 0u) << answer;
    EXPECT_EQ(file_text(), before);
  }
  // The failed request falls back to the stored "business" and writes nothing.
  EXPECT_EQ(cloud::sync_account_type(), "business");
  EXPECT_EQ(file_text(), before);
}

TEST_F(LoginCommands, ApprovedPairingWhoseSaveFailsIsAnError) {
  // With the data folder's path taken by a file, the approved record cannot be saved.
  ASSERT_TRUE(base::write_file_atomic(box_.data_dir(), "not a folder"));
  box_.cloud().on("GET", kPairStatusPath,
                  json(200, R"({"status":"approved","device_id":"d9","device_token":"t"})"));
  auto poll = cloud::pair_poll_status("p");
  ASSERT_FALSE(poll);
  EXPECT_TRUE(poll.error().starts_with("登录凭证保存失败")) << poll.error();
}

}  // namespace
