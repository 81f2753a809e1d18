#include "cloud/device_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "cloud/bootstrap.h"
#include "cloud/request.h"
#include "cloud_sandbox.h"
#include "cloud_scripts.h"

namespace {

using base::log::Level;
using cloud_scripts::RetryOutcome;
using test_support::kHw;
using test_support::kNow;
using Sandbox = test_support::CloudSandbox;
using fake_cloud::json;

using cloud::kDeviceRefreshPath;

TEST(DeviceToken, RenewalWindow) {
  struct Case {
    const char* name;
    std::int64_t left;
    fake_cloud::Reply refresh;
    base::Result<std::string> token;
    std::int64_t stored_expiry;  // expires_at afterwards
    std::vector<std::string> info;
    std::vector<std::string> warn;
  };
  const auto renewed = json(200, R"({"device_token":"new-token","expires_in_days":10})");
  const auto renewed_default = json(200, R"({"device_token":"new-token"})");
  const Case cases[] = {
      {"604801 s left", 604801, renewed, "device-token", kNow + 604801, {}, {}},
      {"604800 s left",
       604800,
       renewed,
       "new-token",
       kNow + 10 * 86400,
       {"[device_auth] device_token 临期（剩余 604800s），尝试 refresh",
        "[device_auth] credentials cached, device_token expires_at=" +
            std::to_string(kNow + 10 * 86400)},
       {}},
      {"no expires_in_days",
       3600,
       renewed_default,
       "new-token",
       kNow + 30 * 86400,
       {"[device_auth] device_token 临期（剩余 3600s），尝试 refresh",
        "[device_auth] credentials cached, device_token expires_at=" +
            std::to_string(kNow + 30 * 86400)},
       {}},
      {"1 s left, renewal refused",
       1,
       json(403, R"({"detail":"no"})"),
       "device-token",
       kNow + 1,
       {"[device_auth] device_token 临期（剩余 1s），尝试 refresh"},
       {"[device_auth] refresh failed: refresh returned 403 Forbidden, 暂用旧 token"}},
      {"1 s left, renewal answer unreadable",
       1,
       json(200, R"({"expires_in_days":3})"),
       "device-token",
       kNow + 1,
       {"[device_auth] device_token 临期（剩余 1s），尝试 refresh"},
       {"[device_auth] refresh failed: error decoding response body, 暂用旧 token"}},
      {"1 s left, renewal answer gives the token twice",
       1,
       json(200, R"({"device_token":"new-token","device_token":"other-token"})"),
       "device-token",
       kNow + 1,
       {"[device_auth] device_token 临期（剩余 1s），尝试 refresh"},
       {"[device_auth] refresh failed: error decoding response body, 暂用旧 token"}},
      {"expired",
       0,
       renewed,
       base::fail("设备凭证已过期，请重新用手机号 + 验证码登录"),
       kNow,
       {},
       {}},
      {"long expired",
       -100,
       renewed,
       base::fail("设备凭证已过期，请重新用手机号 + 验证码登录"),
       kNow - 100,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.store(Sandbox::creds(c.left));
    box.cloud().on("POST", kDeviceRefreshPath, c.refresh);
    EXPECT_EQ(cloud::current_device_token(kHw), c.token);
    auto refreshes = box.cloud().requests(kDeviceRefreshPath);
    if (!c.info.empty()) {
      ASSERT_EQ(refreshes.size(), 1u);
      EXPECT_EQ(refreshes[0].header("authorization"), "Bearer device-token");
      EXPECT_EQ(refreshes[0].body, "");
    } else {
      EXPECT_TRUE(refreshes.empty());
    }
    EXPECT_EQ(box.stored()->expires_at, c.stored_expiry);
    EXPECT_EQ(box.mode_of(box.creds_file()), 0600u);
    EXPECT_EQ(box.messages(Level::Info), c.info);
    EXPECT_EQ(box.messages(Level::Warn), c.warn);
  }
}

TEST(DeviceToken, NotLoggedInSendsNothing) {
  Sandbox box;
  EXPECT_EQ(cloud::current_device_token(kHw),
            base::Result<std::string>(base::fail("未登录，请先用手机号 + 验证码登录")));
  box.store(Sandbox::creds());
  auto r = cloud::post_json_authed("another-hardware-id", "/api/home/x", base::Json::object());
  EXPECT_EQ(r.error(), "未登录，请先用手机号 + 验证码登录");
  EXPECT_TRUE(box.cloud().requests().empty());
}

TEST(DeviceToken, ConcurrentLookupsRenewOnce) {
  Sandbox box;
  box.store(Sandbox::creds(3600));
  // The renewal takes a moment, so the other threads queue on the lock meanwhile.
  auto slow = json(200, R"({"device_token":"new-token","expires_in_days":30})");
  slow.delay = std::chrono::milliseconds(50);
  box.cloud().on("POST", kDeviceRefreshPath, slow);
  std::vector<std::thread> threads;
  std::atomic<int> fresh{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      if (cloud::current_device_token(kHw) == base::Result<std::string>("new-token")) ++fresh;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(box.cloud().requests(kDeviceRefreshPath).size(), 1u);
  EXPECT_EQ(fresh.load(), 16);
}

// One device-token request of each kind, with the answer reduced to status or error.
struct Call {
  const char* method;
  const char* path;  // as the fake cloud sees it
  std::function<base::Result<long>()> send;
};

std::vector<Call> calls() {
  auto status = [](base::Result<net::Response> r) -> base::Result<long> {
    if (!r) return base::fail(r.error());
    return r->status;
  };
  return {
      {"POST", "/api/home/post",
       [=] {
         return status(cloud::post_json_authed(kHw, "/api/home/post", base::Json{{"a", 1}}));
       }},
      {"GET", "/api/home/get",
       [=] {
         return status(cloud::get_authed(kHw, "/api/home/get", {{"ver", "1.1.0"}, {"a b", "x&y"}}));
       }},
      {"PUT", "/api/home/put",
       [=] {
         return status(cloud::request({.token = cloud::TokenKind::Device,
                                       .hardware_id = kHw,
                                       .method = net::Method::Put,
                                       .path = "/api/home/put",
                                       .body = net::json_body(base::OJson::object())}));
       }},
      {"POST(raw)", "/api/v1/device/linkage/transfers/t1/chunks/7",
       [] {
         auto r = cloud::upload_linkage_chunk(kHw, "t1", 7, std::string("\0\xff", 2));
         if (!r) return base::Result<long>(base::fail(r.error()));
         return base::Result<long>(200);
       }},
  };
}

TEST(DeviceRequests, RetryAfter401) {
  struct Case {
    RetryOutcome outcome;
    bool file_kept;
    const char* token_after;  // stored device token afterwards
    long status;              // the caller's answer (chunk upload: 401 is its error)
    std::vector<std::string> warn_tail;
  };
  const Case cases[] = {
      {RetryOutcome::RenewalFails,
       true,
       "device-token",
       401,
       {"[device_auth] 401 后 refresh failed: refresh returned 401 Unauthorized"}},
      {RetryOutcome::RenewalDown,
       true,
       "device-token",
       401,
       {"[device_auth] 401 后 refresh failed: refresh returned 503 Service Unavailable"}},
      {RetryOutcome::RetryRefused,
       false,
       nullptr,
       401,
       {"[device_auth] {} 401 after refresh retry, token dead（已解绑/失效），清除本地凭证"}},
      {RetryOutcome::RetrySucceeds, true, "renewed-device-token", 200, {}},
  };
  for (const auto& call : calls()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(call.method) + " outcome " + std::to_string(int(c.outcome)));
      Sandbox box;
      box.store(Sandbox::creds());
      std::string method = std::string(call.method) == "POST(raw)" ? "POST" : call.method;
      cloud_scripts::device_401(box.cloud(), method, call.path, c.outcome);
      auto r = call.send();
      if (std::string(call.method) == "POST(raw)" && c.status == 401) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "块 7 上传被拒: unauthorized（401 Unauthorized）");
      } else {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.status);
      }
      auto sent = box.cloud().requests(call.path);
      ASSERT_EQ(sent.size(), c.file_kept && c.status == 401 ? 1u : 2u);
      EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
      if (sent.size() == 2) {
        EXPECT_EQ(sent[1].header("authorization"), "Bearer renewed-device-token");
        EXPECT_EQ(sent[1].body, sent[0].body);
        EXPECT_EQ(sent[1].target, sent[0].target);
      }
      EXPECT_EQ(box.cloud().requests(kDeviceRefreshPath).size(), 1u);
      auto stored = box.stored();
      ASSERT_EQ(stored.has_value(), c.file_kept);
      if (stored) {
        EXPECT_EQ(stored->device_token, c.token_after);
        EXPECT_EQ(box.mode_of(box.creds_file()), 0600u);
      }

      const std::string logged_path = call.path;
      std::vector<std::string> warn = {
          fmt::format("[device_auth] {} {} 401, 尝试 refresh 重试一次", call.method, logged_path)};
      for (auto w : c.warn_tail) {
        if (auto at = w.find("{}"); at != std::string::npos) w.replace(at, 2, logged_path);
        warn.push_back(w);
      }
      EXPECT_EQ(box.messages(Level::Warn), warn);
      if (!c.file_kept) {
        EXPECT_EQ(box.messages(Level::Info).back(),
                  "[device_auth] logged out, local credentials cleared");
        EXPECT_EQ(cloud::current_device_token(kHw).error(), "未登录，请先用手机号 + 验证码登录");
      }
    }
  }
}

TEST(DeviceRequests, RequestShape) {
  Sandbox box;
  box.store(Sandbox::creds());
  box.cloud().on("GET", "/api/home/get", json(200, "{}"));
  box.cloud().on("POST", "/api/home/post", json(200, "{}"));
  box.cloud().on("POST", "/api/v1/device/linkage/transfers/*", json(201, ""));
  for (const auto& call : calls()) {
    if (std::string(call.method) == "PUT") continue;
    SCOPED_TRACE(call.method);
    ASSERT_TRUE(call.send());
  }
  // A task id that is not a plain id cannot change the path it goes to.
  ASSERT_TRUE(cloud::upload_linkage_chunk(kHw, "../x?y", 8, "z"));
  auto get = box.cloud().requests("/api/home/get").at(0);
  EXPECT_EQ(get.target, "/api/home/get?ver=1.1.0&a+b=x%26y");
  EXPECT_EQ(get.body, "");
  auto post = box.cloud().requests("/api/home/post").at(0);
  EXPECT_EQ(post.body, R"({"a":1})");
  EXPECT_EQ(post.header("content-type"), "application/json");
  auto chunk = box.cloud().requests("/api/v1/device/linkage/transfers/t1/chunks/7").at(0);
  EXPECT_EQ(chunk.body, std::string("\0\xff", 2));
  EXPECT_EQ(chunk.header("content-type"), "application/octet-stream");
  EXPECT_EQ(box.cloud().requests().back().target,
            "/api/v1/device/linkage/transfers/..%2Fx%3Fy/chunks/8");
}

TEST(DeviceRequests, ChunkRefusedWithDetail) {
  Sandbox box;
  box.store(Sandbox::creds());
  box.cloud().on("POST", "/api/v1/device/linkage/transfers/t1/chunks/7",
                 json(413, R"({"detail":"chunk too large"})"));
  EXPECT_EQ(cloud::upload_linkage_chunk(kHw, "t1", 7, "xyz").error(),
            "块 7 上传被拒: chunk too large（413 Payload Too Large）");
}

TEST(DeviceRequests, TransportFailureGivesTheClientText) {
  Sandbox box;
  box.store(Sandbox::creds());
  box.set_env("HOME_API_BASE", "http://127.0.0.1:1");
  auto r = cloud::get_authed(kHw, "/api/home/get");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(r.error().find("网络错误"), std::string::npos);
}

TEST(DeviceRequests, LoginDuringTheRetryIsKept) {
  Sandbox box;
  box.store(Sandbox::creds());
  cloud_scripts::device_401(box.cloud(), "POST", "/api/home/post", RetryOutcome::RetrySucceeds);
  // The retry is refused, but a new login stored other credentials before the answer came.
  int seen = 0;
  box.cloud().handle("POST", "/api/home/post", [&](const fake_cloud::Recorded&) {
    if (++seen == 2) {
      auto fresh = Sandbox::creds();
      fresh.device_token = "token-of-a-new-login";
      EXPECT_TRUE(
          base::write_file_atomic(box.creds_file(), base::dump_pretty(base::to_json(fresh)), 0600));
    }
    return json(401, "{}");
  });
  auto r = cloud::post_json_authed(kHw, "/api/home/post", base::Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  ASSERT_TRUE(box.stored());
  EXPECT_EQ(box.stored()->device_token, "token-of-a-new-login");
}

TEST(Bootstrap, LooksOnceAtTheCredentials) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> left;  // none: logged out
    std::size_t refreshes;
    std::vector<test_support::LogLine> lines;
    const char* hardware_id = kHw;  // the id the bootstrap looks with
    bool data_folder = true;
  };
  const std::string target = "kestrune_client::device_auth";
  const Case cases[] = {
      {"logged out",
       std::nullopt,
       0,
       {{Level::Info, target, "[device_auth] 未登录，等待用户短信登录"}}},
      {"no data folder",
       std::nullopt,
       0,
       {{Level::Info, target, "[device_auth] 未登录，等待用户短信登录"}},
       kHw,
       false},
      {"stored for another computer",
       6 * 86400,
       0,
       {{Level::Warn, target, "[device_auth] stored credentials hardware mismatch, discarding"},
        {Level::Info, target, "[device_auth] 未登录，等待用户短信登录"}},
       "another-hardware-id"},
      {"eight days left", 8 * 86400, 0, {}},
      {"six days left",
       6 * 86400,
       1,
       {{Level::Info, target, "[device_auth] device_token 临期（剩余 518400s），尝试 refresh"},
        {Level::Info, target,
         "[device_auth] credentials cached, device_token expires_at=" +
             std::to_string(kNow + 30 * 86400)}}},
      {"expired",
       0,
       0,
       {{Level::Warn, "kestrune_client",
         "[device_auth] bootstrap failed: 设备凭证已过期，请重新用手机号 + 验证码登录"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.left) box.store(Sandbox::creds(*c.left));
    if (!c.data_folder) {
      box.set_env("HOME", std::nullopt);
      box.set_env("XDG_DATA_HOME", std::nullopt);
    }
    box.cloud().on("POST", kDeviceRefreshPath, json(200, R"({"device_token":"new-token"})"));
    cloud::bootstrap_device_auth(c.hardware_id);
    EXPECT_EQ(box.cloud().requests(kDeviceRefreshPath).size(), c.refreshes);
    auto lines = box.logs();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].level, c.lines[i].level);
      EXPECT_EQ(lines[i].target, c.lines[i].target);
      EXPECT_EQ(lines[i].message, c.lines[i].message);
    }
  }
}

}  // namespace
