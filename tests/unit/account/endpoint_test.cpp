#include "cloud/endpoint.h"

#include <gtest/gtest.h>

#include "account/endpoints.h"
#include "account/overview.h"
#include "account_sandbox.h"

namespace {

using account_test::CredentialsSandbox;
using account_test::run_text;
using cloud::Endpoint;
using fake_cloud::json;

TEST(EndpointPath, EveryValueIsOneEncodedSegment) {
  struct Case {
    const char* path;
    base::Json values;
    const char* expanded;  // nullptr: refused
  } cases[] = {
      {"/api/v1/me/devices", {}, "/api/v1/me/devices"},
      {"/a/{id}/b", {{"id", "dev-1_x.y~z"}}, "/a/dev-1_x.y~z/b"},
      {"/a/{id}/b", {{"id", "x/y"}}, "/a/x%2Fy/b"},
      {"/a/{id}/b", {{"id", ".."}}, "/a/%2E%2E/b"},
      {"/a/{id}/b", {{"id", "."}}, "/a/%2E/b"},
      {"/a/{id}/b", {{"id", "..."}}, "/a/.../b"},
      {"/a/{id}/b", {{"id", "a?b#c"}}, "/a/a%3Fb%23c/b"},
      {"/a/{id}/b", {{"id", "%41 +"}}, "/a/%2541%20%2B/b"},
      {"/a/{id}/b", {{"id", "空"}}, "/a/%E7%A9%BA/b"},
      {"/a/{id}/b", {{"id", ""}}, "/a//b"},
      {"/t/{team}/m/{account}", {{"team", "t1"}, {"account", "a/1"}}, "/t/t1/m/a%2F1"},
      {"/r?month={month}", {{"month", "2025-06"}}, "/r?month=2025-06"},
      {"/r?month={month}", {{"month", "06&size=1000"}}, "/r?month=06%26size%3D1000"},
      {"/s/{id}/up", {{"id", 42}}, "/s/42/up"},
      {"/s/{id}/up", {{"id", -7}}, "/s/-7/up"},
      {"/a/{id}/b", {}, nullptr},
      {"/a/{id}/b", {{"id", nullptr}}, nullptr},
      {"/a/{id}/b", {{"id", 1.5}}, nullptr},
      {"/a/{id", {{"id", "x"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + c.values.dump());
    auto out = cloud::expand_path(c.path, c.values);
    if (c.expanded == nullptr) {
      EXPECT_FALSE(out.has_value()) << *out;
    } else {
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_EQ(*out, c.expanded);
    }
  }
}

TEST(EndpointPath, AnIdReachesOnlyItsOwnPath) {
  const Endpoint row{.path = "/api/v1/me/devices/{deviceId}"};
  for (const char* id : {"../overview", "x/../../billing/overview", "a?b=1", ".."}) {
    SCOPED_TRACE(id);
    CredentialsSandbox box;
    box.cloud().handle("GET", "/*", [](const fake_cloud::Recorded&) { return json(200, "{}"); });
    EXPECT_EQ(run_text(row, {.values = {{"deviceId", id}}}), "{}");
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 1u);
    auto segment = sent[0].target.substr(std::string_view("/api/v1/me/devices/").size());
    EXPECT_TRUE(sent[0].target.starts_with("/api/v1/me/devices/")) << sent[0].target;
    EXPECT_EQ(segment.find_first_of("/?"), std::string::npos) << sent[0].target;
    EXPECT_EQ(segment, net::percent_encode(id));
  }
}

// One row of each wording family: how a transport failure, a refusal and an answer that does not
// read are told.
TEST(EndpointFamilies, EachFamilyWordsItsFailures) {
  const Endpoint reader_row{.path = "/api/v1/me/devices",
                            .answer = cloud::record<account::MeSubscriptions>(),
                            .parse_error = "设备列表解析失败: {}",
                            .detail = cloud::Detail::Reader};
  fake_cloud::Reply kCut = json(200, R"({"invite_code":"K1","registered_count":1})");
  kCut.drop_mid_body = true;
  fake_cloud::Reply kCutRefusal = json(402, R"({"detail":"差 5 元，请先充值后再购买"})");
  kCutRefusal.drop_mid_body = true;
  struct Case {
    const char* what;
    const Endpoint* row;
    fake_cloud::Reply reply;  // status 0: nothing listens
    std::string answer;       // a prefix when it ends in "…"
  } cases[] = {
      {"account, no answer", &account::kReferralMine, {.status = 0}, "error: 网络错误: …"},
      {"public, no answer", &account::kPricing, {.status = 0}, "error: 网络错误: …"},
      {"device, no answer",
       &account::kPurchaseSubscription,
       {.status = 0},
       "error: error sending request for url …"},
      {"device status line, no answer",
       &account::kRefundRequest,
       {.status = 0},
       "error: error sending request for url …"},
      {"account, refused", &account::kReferralMine, json(409, R"({"detail":"冲突"})"),
       "error: 冲突（409 Conflict）"},
      {"public, refused", &account::kPricing, json(503, "down"),
       "error: 服务端错误 503 Service Unavailable"},
      {"device, refused", &account::kPurchaseSubscription, json(500, R"({"detail":"x"})"),
       "error: x（500 Internal Server Error）"},
      {"device status line, refused", &account::kRefundRequest,
       json(409, R"({"detail":"already refunded"})"), "error: server returned 409 Conflict"},
      {"client detail, with prefix", &account::kReferralMine, json(200, "{}"),
       "error: 邀请信息解析失败: error decoding response body"},
      {"client detail, not JSON", &account::kReferralMine, json(200, "<html>"),
       "error: 邀请信息解析失败: error decoding response body"},
      {"client detail, no prefix", &account::kBillingOverview, json(200, R"({"balance":null})"),
       "error: error decoding response body"},
      {"reader detail, not JSON", &reader_row, json(200, "<html>"),
       "error: error decoding response body"},
      {"reader detail, does not fit", &reader_row, json(200, R"({"subscriptions":null})"),
       "error: 设备列表解析失败: invalid type: null, expected a sequence"},
      {"passed through, not JSON", &account::kPricing, json(200, "nope"),
       "error: error decoding response body"},
      // A body cut short is the client's text for the failed read, wherever a body is read.
      {"client detail, cut short", &account::kReferralMine, kCut,
       "error: 邀请信息解析失败: error reading a body from connection: …"},
      {"client detail, cut short, no prefix", &account::kBillingOverview, kCut,
       "error: error reading a body from connection: …"},
      {"reader detail, cut short", &reader_row, kCut,
       "error: error reading a body from connection: …"},
      {"passed through, cut short", &account::kPricing, kCut,
       "error: error reading a body from connection: …"},
      {"null answer, cut short", &account::kBindReferral, kCut, "null"},
      {"purchase placed, cut short", &account::kPurchaseBundle, kCut,
       "error: error reading a body from connection: …"},
      {"purchase refused, cut short", &account::kPurchaseBundle, kCutRefusal,
       R"({"ok":false,"insufficient_balance":true,"detail":"余额不足，请先充值","data":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CredentialsSandbox box;
    if (c.reply.status == 0) {
      box.set_env("HOME_API_BASE", "http://127.0.0.1:1");
    } else {
      box.cloud().handle(net::method_name(c.row->method), std::string(c.row->path),
                         [r = c.reply](const fake_cloud::Recorded&) { return r; });
    }
    auto got = run_text(*c.row);
    if (c.answer.ends_with("…")) {
      auto prefix = c.answer.substr(0, c.answer.size() - std::string_view("…").size());
      EXPECT_TRUE(got.starts_with(prefix)) << got;
    } else {
      EXPECT_EQ(got, c.answer);
    }
  }
}

TEST(EndpointFamilies, PublicRowsSendNoCredential) {
  test_support::FolderSandbox plain("kestrune-account");
  fake_cloud::FakeCloud cloud;
  plain.set_env("HOME_API_BASE", cloud.base());
  plain.set_env("XDG_DATA_HOME", (plain.root() / "data").string());
  cloud.on("GET", "/api/v1/pricing", json(200, R"({"services":{"b":2,"a":1},"bundles":[]})"));
  // No credentials are stored: a public list needs none.
  EXPECT_EQ(account_test::text_of(cloud::run(account::kPricing, "", {})),
            R"({"bundles":[],"services":{"a":1,"b":2}})");
  auto sent = cloud.requests("/api/v1/pricing");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("authorization").has_value());
}

}  // namespace

namespace {

// A route's call: the arguments fill the path, and the row's body members come from them
// unchanged (an absent or null argument leaves its member out).
TEST(EndpointCall, BodyMembersComeFromTheArguments) {
  const Endpoint row{.method = net::Method::Post,
                     .path = "/api/v1/me/teams/{teamId}/members",
                     .body = {{"phone", "phone"}, {"role", "role"}, {"note", "note"}}};
  CredentialsSandbox box;
  box.cloud().handle("POST", "/*", [](const fake_cloud::Recorded&) { return json(200, "{}"); });
  base::Json args = {{"teamId", "t 1"}, {"role", " admin "}, {"phone", ""}, {"note", nullptr}};
  EXPECT_EQ(run_text(row, cloud::call_from(row, args)), "{}");
  auto sent = box.cloud().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/v1/me/teams/t%201/members");
  EXPECT_EQ(sent[0].body, R"({"phone":"","role":" admin "})");
}

TEST(EndpointCall, ReferralBinding) {
  struct Case {
    fake_cloud::Reply reply;
    std::string answer;
  } cases[] = {
      {json(200, "not json"), "null"},
      {json(204, ""), "null"},
      {json(400, R"({"detail":"不能绑定自己的邀请码"})"),
       "error: 不能绑定自己的邀请码（400 Bad Request）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    CredentialsSandbox box;
    box.cloud().on("POST", "/api/v1/billing/referral/bind", c.reply);
    const auto& row = account::kBindReferral;
    EXPECT_EQ(run_text(row, cloud::call_from(row, {{"inviteCode", " K1 "}})), c.answer);
    auto sent = box.cloud().requests("/api/v1/billing/referral/bind");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"invite_code":" K1 "})");  // not trimmed
  }
}

}  // namespace
