// The one request function: what each token kind sends, how a request with no answer reads,
// the body limit, and answers whose body breaks off after the status, across the callers.
#include "cloud/request.h"

#include <gtest/gtest.h>

#include "cloud/account_token.h"
#include "cloud/device_requests.h"
#include "cloud/login.h"
#include "cloud_sandbox.h"
#include "cloud_scripts.h"

namespace {

using base::log::Level;
using cloud::TokenKind;
using test_support::kHw;
using Sandbox = test_support::CloudSandbox;
using fake_cloud::json;

using cloud::kAccountRefreshPath;
using cloud::kCaptchaPath;
using cloud::kDeviceRefreshPath;

// Builds a JSON reply that the fake cloud breaks off partway through the body, after the status
// has been sent, so a test can check what a cut body does to the status and to the caller's
// result.
fake_cloud::Reply cut(int status, std::string body) {
  auto r = json(status, std::move(body));
  r.drop_mid_body = true;
  return r;
}

// Each case runs in a fresh sandbox holding the standard credentials, whose device and account
// tokens are sent as "device-token" and "account-token". A call with no token kind sends an
// Authorization header only when the caller passes a bearer of its own. Support sends the account
// token here because these credentials belong to a logged-in account on this hardware.
TEST(Request, EachKindCarriesItsTokenAndTheQuery) {
  struct Case {
    const char* what;
    cloud::Call call;
    std::optional<std::string> authorization;
  };
  // Checks query encoding and order: the space in "a b&c" becomes "+" and the ampersand becomes
  // "%26", giving q=a+b%26c after page=2.
  const net::Pairs query = {{"page", "2"}, {"q", "a b&c"}};
  const Case cases[] = {
      {"none", {.path = "/api/v1/pricing", .query = query}, std::nullopt},
      {"none with a token the caller holds",
       {.path = "/api/v1/pricing", .query = query, .bearer = "held-token"},
       "Bearer held-token"},
      {"device",
       {.token = TokenKind::Device, .hardware_id = kHw, .path = "/api/v1/pricing", .query = query},
       "Bearer device-token"},
      {"account",
       {.token = TokenKind::Account, .hardware_id = kHw, .path = "/api/v1/pricing", .query = query},
       "Bearer account-token"},
      {"support",
       {.token = TokenKind::Support, .hardware_id = kHw, .path = "/api/v1/pricing", .query = query},
       "Bearer account-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.store(Sandbox::creds());
    box.cloud().on("GET", "/api/v1/pricing", json(200, "[]"));
    auto r = cloud::request(c.call);
    ASSERT_TRUE(r) << r.error();
    auto sent = box.cloud().requests("/api/v1/pricing");
    // Exactly one request proves that a 200 answer causes no renewal, retry or second send.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v1/pricing?page=2&q=a+b%26c");
    EXPECT_EQ(sent[0].header("authorization"), c.authorization);
  }
}

// Every call fails before any status arrives. The case decides only whether the error begins with
// the network-error prefix: calls with no token kind, and account and support calls, add it.
// Device calls, and no-token calls with network_error_prefix set to false, do not.
TEST(Request, NoAnswerReadsByKind) {
  struct Case {
    const char* what;
    cloud::Call call;
    bool prefixed;
  };
  const Case cases[] = {
      {"none", {.path = "/x"}, true},
      {"none, plain on request", {.path = "/x", .network_error_prefix = false}, false},
      {"device", {.token = TokenKind::Device, .hardware_id = kHw, .path = "/x"}, false},
      {"account", {.token = TokenKind::Account, .hardware_id = kHw, .path = "/x"}, true},
      {"support", {.token = TokenKind::Support, .hardware_id = kHw, .path = "/x"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.store(Sandbox::creds());
    // The base URL is pointed at port 1 on loopback, where the send fails, so no call gets an
    // answer.
    box.set_env("HOME_API_BASE", "http://127.0.0.1:1");
    auto r = cloud::request(c.call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().starts_with("网络错误: error sending request for url"), c.prefixed)
        << r.error();
    // Checks the transport's own text whether or not the prefix was added, so an unprefixed error
    // still says why the send failed.
    EXPECT_NE(r.error().find("error sending request for url"), std::string::npos) << r.error();
  }
}

// The support service's token: the account token of a logged-in account, else the device
// token, none when logged out; whatever the cloud answers, nothing is renewed or sent again.
TEST(Request, SupportChoosesItsTokenAndNeverRenews) {
  struct Case {
    const char* what;
    std::optional<cloud::StoredCredentials> stored;
    // When set, this reply is registered for the account-token renewal, and the test then expects
    // exactly one renewal request.
    std::optional<fake_cloud::Reply> account_renewal;  // the answer to the renewal, if asked
    std::optional<std::string> authorization;
  };
  // Managed credentials make support send the device token even though an account token is stored.
  auto managed = Sandbox::creds();
  managed.managed = true;
  auto other_computer = Sandbox::creds();
  // A hardware id other than kHw: these credentials don't match this machine, so no token is sent,
  // yet they stay stored.
  other_computer.hardware_id = "ffffffffffffffffffffffffffffffff";
  // Sandbox::creds(0) leaves the device token with no time, and support then sends nothing.
  // creds(30 * 86400, 0) gives the device token 30 days and the account token none, so the account
  // token is renewed first; when that renewal is refused, support falls back to the device token.
  const Case cases[] = {
      {"logged out", std::nullopt, std::nullopt, std::nullopt},
      {"credentials of another computer", other_computer, std::nullopt, std::nullopt},
      {"logged in", Sandbox::creds(), std::nullopt, "Bearer account-token"},
      {"managed, with an account token stored", managed, std::nullopt, "Bearer device-token"},
      {"device token expired, account token valid", Sandbox::creds(0), std::nullopt, std::nullopt},
      {"account token expired and renewed", Sandbox::creds(30 * 86400, 0),
       json(200, R"({"account_token":"renewed","account_id":"acc-1","expires_in":60})"),
       "Bearer renewed"},
      {"account token expired, renewal refused", Sandbox::creds(30 * 86400, 0),
       json(401, R"({"detail":"device unbound"})"), "Bearer device-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (c.stored) box.store(*c.stored);
    if (c.account_renewal) box.cloud().on("POST", kAccountRefreshPath, *c.account_renewal);
    // The support path always answers 401. The call still succeeds with that 401 as its response,
    // and only one request goes out, so support never retries.
    box.cloud().on("GET", "/api/v1/support/sessions", json(401, R"({"detail":"unauthorized"})"));
    auto r = cloud::request(
        {.token = TokenKind::Support, .hardware_id = kHw, .path = "/api/v1/support/sessions"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 401);
    auto sent = box.cloud().requests("/api/v1/support/sessions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), c.authorization);
    EXPECT_EQ(box.cloud().requests(kAccountRefreshPath).size(), c.account_renewal ? 1u : 0u);
    // The device token is never renewed for support, not even when it has expired.
    EXPECT_TRUE(box.cloud().requests(kDeviceRefreshPath).empty());
    // A support call never adds or removes stored credentials, whether the answer is a 401 or the
    // renewal is refused.
    EXPECT_EQ(box.stored().has_value(), c.stored.has_value());
  }
}

TEST(Request, BodyLimitOfTheCaller) {
  Sandbox box;
  box.store(Sandbox::creds());
  box.cloud().on("GET", "/api/v1/files/chunk", json(200, std::string(2048, 'x')));
  // A 1024-byte limit against a 2048-byte body. The request still succeeds with status 200, and
  // the overflow is reported in body_error rather than as a failed call.
  auto limited = cloud::request({.token = TokenKind::Device,
                                 .hardware_id = kHw,
                                 .path = "/api/v1/files/chunk",
                                 .max_body_bytes = 1024});
  ASSERT_TRUE(limited) << limited.error();
  EXPECT_EQ(limited->status, 200);
  EXPECT_EQ(limited->body_error, net::body_unreadable_text(net::body_too_large_text(1024)));
  // With no limit named, the same 2048 bytes arrive whole, because the default limit is larger.
  auto whole = cloud::request(
      {.token = TokenKind::Device, .hardware_id = kHw, .path = "/api/v1/files/chunk"});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body.size(), 2048u);
  // A caller that names no limit still has one: an answer that never ends is not held.
  fake_cloud::Reply endless{.content_type = "application/json"};
  // Three billion bytes sent chunked, so no length is announced in advance. Reading stops at
  // net::kMaxAnswerBytes, and that limit is what body_error reports.
  endless.generated_bytes = 3'000'000'000;
  endless.chunked = true;
  box.cloud().on("GET", "/api/v1/me/overview", endless);
  auto unbounded = cloud::request(
      {.token = TokenKind::Device, .hardware_id = kHw, .path = "/api/v1/me/overview"});
  ASSERT_TRUE(unbounded) << unbounded.error();
  EXPECT_EQ(unbounded->body_error,
            net::body_unreadable_text(net::body_too_large_text(net::kMaxAnswerBytes)));
}

TEST(Request, StreamedLinesAfterTheRetry) {
  Sandbox box;
  box.store(Sandbox::creds());
  // Scripts a 401 on the first attempt, then an account renewal to "renewed-account-token" and a
  // successful retry that answers with two lines.
  cloud_scripts::account_401(box.cloud(), "POST", "/api/v1/me/stream",
                             cloud_scripts::RetryOutcome::RetrySucceeds, "renewed-account-token",
                             "acc-1", "data: 1\ndata: 2\n");
  std::vector<std::string> lines;
  auto r = cloud::request({.token = TokenKind::Account,
                           .hardware_id = kHw,
                           .method = net::Method::Post,
                           .path = "/api/v1/me/stream",
                           .body = net::json_body(base::OJson::object()),
                           .on_line = [&](std::string_view line) {
                             lines.emplace_back(line);
                             return true;
                           }});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // When on_line is set, the lines go to the callback and the response body stays empty.
  EXPECT_EQ(r->body, "");
  // The refused first attempt hands over nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"data: 1", "data: 2"}));
}

// An answer whose body breaks off still counts by its status, for every kind of caller.
TEST(Request, CutBodyKeepsTheStatus) {
  struct Case {
    const char* what;
    std::function<void(fake_cloud::FakeCloud&)> script;
    std::function<std::string()> call;  // the caller's answer, reduced to a text
    std::string answer;                 // "..." at the end: a prefix
    std::size_t renewals;               // requests to the device-token renewal
    bool credentials_kept = true;
    std::int64_t device_left = 30 * 86400;  // seconds the stored device token has left
  };
  // Errors pass through as their text. Otherwise the result is the status plus "cut" when
  // body_error is set, or "whole" when it is not. For example, a 200 reply cut midway gives "200
  // cut".
  auto status_of = [](base::Result<net::Response> r) {
    if (!r) return r.error();
    return fmt::format("{} {}", r->status, r->body_error ? "cut" : "whole");
  };
  const Case cases[] = {
      {"device GET, 2xx",
       [](auto& cloud) { cloud.on("GET", "/api/home/a", cut(200, R"({"tasks":[1,2,3]})")); },
       [=] { return status_of(cloud::get_authed(kHw, "/api/home/a")); }, "200 cut", 0},
      {"device POST, 500 reads as a server error",
       [](auto& cloud) { cloud.on("POST", "/api/home/a", cut(500, R"({"detail":"boom"})")); },
       [] {
         auto r = cloud::post_json_authed(kHw, "/api/home/a", base::OJson::object());
         return r ? net::server_error_text(*r) : r.error();
       },
       "服务端错误 500 Internal Server Error", 0},
      {"device POST, 401 still renews and retries",
       [](auto& cloud) {
         // Queued replies are used in order: a cut 401, then a whole 200. The device renewal
         // succeeds, so the retry gets the 200 and the renewal count is 1.
         cloud.queue("POST", "/api/home/a",
                     {cut(401, R"({"detail":"unauthorized"})"), json(200, "{}")});
         cloud.on("POST", kDeviceRefreshPath,
                  json(200, R"({"device_token":"renewed","expires_in_days":30})"));
       },
       [=] {
         return status_of(cloud::post_json_authed(kHw, "/api/home/a", base::OJson::object()));
       },
       "200 whole", 1},
      {"device POST, 401 twice still clears the credentials",
       [](auto& cloud) {
         // Registered with on rather than queue, so every attempt gets the cut 401. After one
         // successful renewal the retry is refused again, the stored credentials are cleared, and
         // the answer is "401 cut".
         cloud.on("POST", "/api/home/a", cut(401, R"({"detail":"unauthorized"})"));
         cloud.on("POST", kDeviceRefreshPath,
                  json(200, R"({"device_token":"renewed","expires_in_days":30})"));
       },
       [=] {
         return status_of(cloud::post_json_authed(kHw, "/api/home/a", base::OJson::object()));
       },
       "401 cut", 1, false},
      {"account GET, 500",
       [](auto& cloud) { cloud.on("GET", "/api/v1/me/a", cut(500, R"({"detail":"boom"})")); },
       [] {
         auto r = cloud::request(
             {.token = TokenKind::Account, .hardware_id = kHw, .path = "/api/v1/me/a"});
         return r ? net::server_error_text(*r) : r.error();
       },
       "服务端错误 500 Internal Server Error", 0},
      {"account GET, 401 still renews and retries",
       [](auto& cloud) {
         // The renewals field counts only device-token renewals, so it stays 0 here even though
         // the account token is renewed before the retry.
         cloud.queue("GET", "/api/v1/me/a",
                     {cut(401, R"({"detail":"unauthorized"})"), json(200, "{}")});
         cloud.on("POST", kAccountRefreshPath,
                  json(200, R"({"account_token":"renewed","account_id":"acc-1"})"));
       },
       [=] {
         return status_of(cloud::request(
             {.token = TokenKind::Account, .hardware_id = kHw, .path = "/api/v1/me/a"}));
       },
       "200 whole", 0},
      {"no token: captcha 200",
       [](auto& cloud) {
         // A call with no token treats a cut 200 body as a parse failure. The error is compared
         // only by its prefix, through the "..." rule below.
         cloud.on("GET", kCaptchaPath, cut(200, R"({"captcha_id":"c","svg":"<svg/>"})"));
       },
       [] {
         auto r = cloud::fetch_captcha();
         return r ? std::string("captcha") : r.error();
       },
       "响应解析失败: error reading a body from connection...", 0},
      {"device renewal answer cut: the old token is used",
       [](auto& cloud) {
         // With device_left set to 3600 the device token is renewed. The renewal answer is cut, so
         // the old token is still used and the credentials stay.
         cloud.on("POST", kDeviceRefreshPath, cut(200, R"({"device_token":"renewed"})"));
       },
       [] { return cloud::current_device_token(kHw).value_or("no token"); }, "device-token", 1,
       true, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.store(Sandbox::creds(c.device_left));
    c.script(box.cloud());
    auto answer = c.call();
    // An expected answer ending in "..." is a prefix: the three dots are stripped, and the actual
    // answer must start with what remains.
    if (c.answer.ends_with("...")) {
      EXPECT_TRUE(answer.starts_with(c.answer.substr(0, c.answer.size() - 3))) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(box.cloud().requests(kDeviceRefreshPath).size(), c.renewals);
    EXPECT_EQ(box.stored().has_value(), c.credentials_kept);
  }
}

}  // namespace
