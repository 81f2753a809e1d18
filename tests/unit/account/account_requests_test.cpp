// Account-token requests (TokenKind::Account of cloud::request): one renewal of the account
// token and one retry after HTTP 401, for every method.
#include <gtest/gtest.h>

#include <functional>

#include "cloud/account_token.h"
#include "cloud/request.h"
#include "cloud_sandbox.h"
#include "cloud_scripts.h"

namespace {

using base::log::Level;
using cloud_scripts::RetryOutcome;
using fake_cloud::json;
using test_support::CloudSandbox;
using test_support::kHw;

using cloud::kAccountRefreshPath;
constexpr const char* kView = "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再查看";
constexpr const char* kOperate = "账号凭证已过期或失效，请重新用手机号 + 验证码登录后再操作";

struct Op {
  const char* method;
  bool has_body;
  const char* second_401_text;
  std::function<base::Result<net::Response>(std::string_view path)> send;
};

// An account-token request of this machine, with an empty JSON object as the body of a
// POST, PUT or PATCH.
base::Result<net::Response> account_request(net::Method method, std::string_view path) {
  bool body =
      method == net::Method::Post || method == net::Method::Put || method == net::Method::Patch;
  return cloud::request(
      {.token = cloud::TokenKind::Account,
       .hardware_id = kHw,
       .method = method,
       .path = path,
       .body = body ? std::optional(net::json_body(base::OJson::object())) : std::nullopt});
}

std::vector<Op> ops() {
  auto op = [](const char* name, net::Method method, const char* second_401_text) {
    return Op{name, method != net::Method::Get && method != net::Method::Delete, second_401_text,
              [method](auto p) { return account_request(method, p); }};
  };
  return {op("GET", net::Method::Get, kView), op("POST", net::Method::Post, kOperate),
          op("PUT", net::Method::Put, kOperate), op("PATCH", net::Method::Patch, kOperate),
          op("DELETE", net::Method::Delete, kOperate)};
}

TEST(AccountRequests, RetryAfter401) {
  struct Case {
    RetryOutcome outcome;
    base::Result<long> result;
    std::size_t sent;
    const char* account_token_after;
  };
  for (const auto& op : ops()) {
    const Case cases[] = {
        {RetryOutcome::RetrySucceeds, 200, 2, "renewed-account-token"},
        {RetryOutcome::RenewalFails,
         base::fail("账号凭证已过期且无法自动续期，请重新用手机号 + 验证码登录（device "
                    "unbound（401 Unauthorized））"),
         1, "account-token"},
        {RetryOutcome::RenewalDown,
         base::fail("账号凭证已过期且无法自动续期，请重新用手机号 + 验证码登录（服务端错误 503 "
                    "Service Unavailable）"),
         1, "account-token"},
        {RetryOutcome::RetryRefused, base::fail(op.second_401_text), 2, "renewed-account-token"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.method) + " outcome " + std::to_string(int(c.outcome)));
      CloudSandbox box;
      box.store(CloudSandbox::creds());
      cloud_scripts::account_401(box.cloud(), op.method, "/api/v1/me/thing", c.outcome);
      auto r = op.send("/api/v1/me/thing?x=1&y=2");
      base::Result<long> got = r ? base::Result<long>(r->status) : base::fail(r.error());
      EXPECT_EQ(got, c.result);
      auto sent = box.cloud().requests("/api/v1/me/thing");
      ASSERT_EQ(sent.size(), c.sent);
      EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
      if (c.sent == 2) {
        EXPECT_EQ(sent[1].header("authorization"), "Bearer renewed-account-token");
      }
      for (const auto& s : sent) {
        EXPECT_EQ(s.method, op.method);
        EXPECT_EQ(s.target, "/api/v1/me/thing?x=1&y=2");
        EXPECT_EQ(s.body, op.has_body ? "{}" : "");
        EXPECT_EQ(s.header("content-type").has_value(), op.has_body);
        if (op.has_body) {
          EXPECT_EQ(s.header("content-type"), "application/json");
        }
      }
      auto warns = box.messages(Level::Warn);
      // A failed renewal adds its own warning; otherwise the 401 is warned about once.
      ASSERT_EQ(warns.size(), c.sent == 1 ? 2u : 1u);
      EXPECT_EQ(
          warns[0],
          fmt::format(
              "[self_service] {} /api/v1/me/thing?x=1&y=2 401, 尝试刷新 account_token 重试一次",
              op.method));
      // A refused account token never removes the credentials.
      ASSERT_TRUE(box.stored());
      EXPECT_EQ(box.stored()->account_token, c.account_token_after);
      EXPECT_EQ(box.stored()->device_token, "device-token");
    }
  }
}

TEST(AccountRequests, OtherStatusesReturnWithoutRenewal) {
  struct Case {
    int status;
    bool cut;  // the body breaks off after the status
    const char* server_error;
  };
  const Case cases[] = {
      {403, false, "refused（403 Forbidden）"},
      {404, false, "refused（404 Not Found）"},
      {500, false, "refused（500 Internal Server Error）"},
      {500, true, "服务端错误 500 Internal Server Error"},
      {200, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} cut={}", c.status, c.cut));
    CloudSandbox box;
    box.store(CloudSandbox::creds());
    auto reply = json(c.status, R"({"detail":"refused"})");
    reply.drop_mid_body = c.cut;
    box.cloud().on("GET", "/api/v1/me/overview", reply);
    auto r = account_request(net::Method::Get, "/api/v1/me/overview");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body_error.has_value(), c.cut);
    if (c.server_error) {
      EXPECT_EQ(net::server_error_text(*r), c.server_error);
    }
    EXPECT_TRUE(box.cloud().requests(kAccountRefreshPath).empty());
    EXPECT_TRUE(box.messages(Level::Warn).empty());
  }
}

TEST(AccountRequests, ErrorsBeforeAnyRequest) {
  CloudSandbox box;
  EXPECT_EQ(account_request(net::Method::Get, "/api/v1/me/overview").error(),
            "未登录，请先用手机号 + 验证码登录");
  box.store(CloudSandbox::creds());
  box.set_env("HOME_API_BASE", "http://127.0.0.1:1");
  auto r = account_request(net::Method::Delete, "/api/v1/me/x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("网络错误: ")) << r.error();
}

}  // namespace
