/*
 * Tests the account-token lookup, its renewal through the device token against a fake cloud in a
 * sandboxed home, and the login state derived from stored credentials. Each case stores
 * credentials with a chosen time left and scripts the refresh endpoint's reply or handler. It then
 * checks the returned token, the requests sent, the credential file written back and its 0600
 * mode. Handlers that rewrite or delete the file mid-request model a concurrent login, logout or
 * device-token rotation, and the expectations fix which of these the renewal must respect.
 */
#include "cloud/account_token.h"

#include <gtest/gtest.h>

#include "cloud/credentials.h"
#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using test_support::kHw;
using test_support::kNow;
using Sandbox = test_support::CloudSandbox;
using fake_cloud::json;

using cloud::kAccountRefreshPath;

// A token with 1 s left is used as is, while 0 or less triggers one POST with the device token as
// bearer. Without expires_in the new expiry is now plus 7200, and an expires_in of INT64_MAX
// clamps to the maximum instead of overflowing. A refused or undecodable answer, including one
// with a duplicate key, leaves the stored account id and expiry untouched.
TEST(AccountToken, LookupAndRenewal) {
  struct Case {
    const char* name;
    std::int64_t account_left;
    fake_cloud::Reply refresh;
    base::Result<std::string> token;
    std::string account_id_after;
    std::int64_t expiry_after;
    bool renewal_sent;
  };
  const Case cases[] = {
      {"1 s left", 1, json(200, "{}"), "account-token", "acc-1", kNow + 1, false},
      {"expires now, renewed with expires_in", 0,
       json(200, R"({"account_token":"new-acc","account_id":"acc-1","expires_in":60})"), "new-acc",
       "acc-1", kNow + 60, true},
      {"renewed without expires_in", -5,
       json(200, R"({"account_token":"new-acc","account_id":"acc-1"})"), "new-acc", "acc-1",
       kNow + 7200, true},
      {"renewed for another account id", 0,
       json(200, R"({"account_token":"new-acc","account_id":"acc-2","expires_in":60})"), "new-acc",
       "acc-2", kNow + 60, true},
      {"huge expires_in saturates", 0,
       json(200,
            R"({"account_token":"new-acc","account_id":"acc-1","expires_in":9223372036854775807})"),
       "new-acc", "acc-1", std::numeric_limits<std::int64_t>::max(), true},
      {"renewal refused", 0, json(401, R"({"detail":"设备已解绑"})"),
       base::fail("账号凭证已过期且无法自动续期，请重新用手机号 + 验证码登录（设备已解绑（401 "
                  "Unauthorized））"),
       "acc-1", kNow, true},
      {"renewal answer lacks account_id", 0, json(200, R"({"account_token":"x"})"),
       base::fail("error decoding response body"), "acc-1", kNow, true},
      {"renewal answer gives the token twice", 0,
       json(200, R"({"account_token":"x","account_id":"acc-1","account_token":"y"})"),
       base::fail("error decoding response body"), "acc-1", kNow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Thirty days on the device token, so only the account token's remaining time varies between
    // rows.
    box.store(Sandbox::creds(30 * 86400, c.account_left));
    box.cloud().on("POST", kAccountRefreshPath, c.refresh);
    EXPECT_EQ(cloud::current_account_token(kHw), c.token);
    auto sent = box.cloud().requests(kAccountRefreshPath);
    ASSERT_EQ(sent.size(), c.renewal_sent ? 1u : 0u);
    if (c.renewal_sent) {
      EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
    }
    auto stored = box.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->account_id, c.account_id_after);
    EXPECT_EQ(stored->account_token_expires_at, c.expiry_after);
    EXPECT_EQ(stored->device_token, "device-token");
    // Checked on every row, failed renewals included, so no path may leave the file readable by
    // others.
    EXPECT_EQ(box.mode_of(box.creds_file()), 0600u);
  }
}

// The sandbox clears logs after storing, so exactly these three Info lines come from the renewal:
// the expiry notice, the save, then the new expiry.
TEST(AccountToken, RenewalLogLines) {
  Sandbox box;
  box.store(Sandbox::creds(30 * 86400, 0));
  box.cloud().on("POST", kAccountRefreshPath,
                 json(200, R"({"account_token":"new-acc","account_id":"acc-1","expires_in":60})"));
  ASSERT_TRUE(cloud::current_account_token(kHw));
  EXPECT_EQ(box.messages(Level::Info),
            (std::vector<std::string>{
                fmt::format(
                    "[device_auth] account_token 已过期（expires_at={}），尝试用 device_token 刷新",
                    kNow),
                fmt::format("[device_auth] credentials cached, device_token expires_at={}",
                            kNow + 30 * 86400),
                fmt::format("[device_auth] account_token 已刷新，expires_at={}", kNow + 60)}));
}

// The handler changes the file while the request is in flight. A renewed device token under the
// same login is merged with the new account token. A changed account or device id, or a removed
// file, means the answer is dropped and refresh returns no token, and the file is not recreated
// after a logout.
TEST(AccountToken, RenewalKeepsWhatChangedDuringTheRequest) {
  struct Case {
    const char* name;
    std::function<void(cloud::StoredCredentials&)> change;  // applied while the request runs
    bool remove = false;
    bool written_back;
  };
  const Case cases[] = {
      {"device token renewed meanwhile", [](auto& c) { c.device_token = "renewed-device"; }, false,
       true},
      {"another login meanwhile",
       [](auto& c) {
         c.account_id = "acc-9";
         c.device_id = "dev-9";
       },
       false, false},
      {"logout meanwhile", nullptr, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto original = Sandbox::creds(30 * 86400, 0);
    box.store(original);
    box.cloud().handle("POST", kAccountRefreshPath, [&](const fake_cloud::Recorded&) {
      if (c.remove) {
        std::filesystem::remove(box.creds_file());
      } else {
        auto changed = original;
        c.change(changed);
        EXPECT_TRUE(base::write_file_atomic(box.creds_file(),
                                            base::dump_pretty(base::to_json(changed)), 0600));
      }
      return json(200, R"({"account_token":"new-acc","account_id":"acc-1","expires_in":60})");
    });
    auto token = cloud::refresh_account_token(kHw);
    EXPECT_EQ(token.has_value(), c.written_back);
    auto stored = box.stored();
    if (c.remove) {
      EXPECT_FALSE(stored);
      continue;
    }
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->account_token == "new-acc", c.written_back);
    if (c.written_back) {
      EXPECT_EQ(stored->device_token, "renewed-device");
    }
  }
}

// A device-token renewal that rotates the token while the account-token renewal is under way:
// the cloud refuses the copied token, and the renewal tries once more with the stored one.
TEST(AccountToken, RefusedRenewalRetriedOnceWithARotatedDeviceToken) {
  // The same refusal text as in LookupAndRenewal; a retry that is skipped or refused again must
  // surface it unchanged.
  const std::string refused_text =
      "账号凭证已过期且无法自动续期，请重新用手机号 + 验证码登录（设备已解绑（401 "
      "Unauthorized））";
  struct Case {
    const char* name;
    std::function<void(cloud::StoredCredentials&)> change;  // applied during the first request
    fake_cloud::Reply second;
    std::vector<std::string> bearers;
    base::Result<std::string> token;
  };
  const auto rotate = [](cloud::StoredCredentials& c) { c.device_token = "rotated-device"; };
  const auto renewed =
      json(200, R"({"account_token":"new-acc","account_id":"acc-1","expires_in":60})");
  const auto refused = json(401, R"({"detail":"设备已解绑"})");
  // A second request is sent only when the file's device token changed but its device id did not,
  // and it carries the stored token. An unchanged token or a different device id ends after the
  // first refusal.
  const Case cases[] = {
      {"rotated meanwhile",
       rotate,
       renewed,
       {"Bearer device-token", "Bearer rotated-device"},
       "new-acc"},
      {"rotated meanwhile and refused again",
       rotate,
       refused,
       {"Bearer device-token", "Bearer rotated-device"},
       base::fail(refused_text)},
      {"unchanged", [](auto&) {}, renewed, {"Bearer device-token"}, base::fail(refused_text)},
      {"another login meanwhile",
       [](auto& c) {
         c.device_id = "dev-9";
         c.device_token = "dev-9-token";
       },
       renewed,
       {"Bearer device-token"},
       base::fail(refused_text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto original = Sandbox::creds(30 * 86400, 0);
    box.store(original);
    int calls = 0;
    box.cloud().handle("POST", kAccountRefreshPath, [&](const fake_cloud::Recorded&) {
      // The first call rewrites the file and refuses; every later call returns the row's second
      // reply, so any extra request would show up in bearers.
      if (++calls > 1) return c.second;
      auto changed = original;
      c.change(changed);
      EXPECT_TRUE(base::write_file_atomic(box.creds_file(),
                                          base::dump_pretty(base::to_json(changed)), 0600));
      return refused;
    });
    EXPECT_EQ(cloud::refresh_account_token(kHw), c.token);
    std::vector<std::string> bearers;
    for (const auto& r : box.cloud().requests(kAccountRefreshPath))
      bearers.push_back(r.header("authorization").value_or(""));
    EXPECT_EQ(bearers, c.bearers);
    auto stored = box.stored();
    ASSERT_TRUE(stored);
    // The stored account token changes only when the retry succeeds.
    EXPECT_EQ(stored->account_token, c.token ? "new-acc" : "account-token");
  }
}

// A user counts as logged in only with a strictly positive remaining time and a matching hardware
// id. An expired token, an absent file or another hardware id all give the same all-null
// logged-out JSON, with managed false.
TEST(LoginState, FromStoredCredentials) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> left;
    const char* hardware_id;
    std::string json_text;
  };
  const std::string logged_out =
      R"({"logged_in":false,"account_id":null,"device_id":null,"token_remaining_sec":null,"managed":false})";
  const Case cases[] = {
      {"nothing stored", std::nullopt, kHw, logged_out},
      {"1 s left", 1, kHw,
       R"({"logged_in":true,"account_id":"acc-1","device_id":"dev-1","token_remaining_sec":1,"managed":true})"},
      {"expires now", 0, kHw, logged_out},
      {"another computer", 3600, "another-hardware-id", logged_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.left) {
      auto creds = Sandbox::creds(*c.left);
      creds.managed = true;
      box.store(creds);
    }
    EXPECT_EQ(base::dump_compact(base::to_json(cloud::current_login_state(c.hardware_id))),
              c.json_text);
  }
}

}  // namespace
