// The self-update check: the log lines of one check per answer, and when the loop ends.
#include "cloud/self_update.h"

#include <gtest/gtest.h>

#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "cloud_scripts.h"

namespace {

using base::log::Level;
using cloud::UpdateCheckOutcome;
using Sandbox = test_support::CloudSandbox;

constexpr std::string_view kPath = cloud::kUpdateCheckPath;
// Warning logged when a check gets no usable answer. The 500, refused-renewal and logged-out cases
// all share it.
constexpr const char* kNoAnswer = "[downgrade] 服务端无响应, 跳过本次检查";

struct LogLine {
  Level level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

// Keeps only the downgrade target's lines, as level and message in order, so lines logged by other
// targets never affect the comparison.
std::vector<LogLine> downgrade_lines(const Sandbox& box) {
  std::vector<LogLine> out;
  for (const auto& l : box.logs())
    if (l.target == "kestrune_client::downgrade") out.push_back({l.level, l.message});
  return out;
}

// Builds an offer of version 1.2.0. pct_member is inserted just before download_url, so a case can
// add "rollout_pct":N followed by its own trailing comma. The doubled braces are fmt escapes for
// literal braces.
std::string offered(bool mandatory, bool in_rollout, std::string pct_member = "") {
  return fmt::format(
      R"({{"update_available":true,"in_rollout":{},"info":{{"latest":"1.2.0","mandatory":{},{}"download_url":"https://example.invalid/p","changelog":null}}}})",
      in_rollout, mandatory, pct_member);
}

// The client is version 1.1.0 throughout. A missing rollout percentage is logged as 0%. A
// percentage of 256 or -1 makes the whole answer fail to decode, as does a missing download_url.
// An offer without info logs nothing. Only the "update_available":false answer yields UpToDate;
// every other answer yields CheckLater.
TEST(LoginSelfUpdate, OneCheckPerAnswer) {
  const LogLine found_50{Level::Info,
                         "[downgrade] 发现新版本: 1.1.0 → 1.2.0, mandatory=true, rollout=50%"};
  const LogLine found_0{Level::Info,
                        "[downgrade] 发现新版本: 1.1.0 → 1.2.0, mandatory=false, rollout=0%"};
  const LogLine undecodable{Level::Error, "[downgrade] 检查失败: error decoding response body"};
  struct Case {
    const char* name;
    bool logged_in;
    int status;
    std::string body;
    bool renewal_refused;  // a 401 whose renewal fails
    UpdateCheckOutcome outcome;
    std::vector<LogLine> lines;
  };
  const std::vector<Case> cases = {
      {"up to date",
       true,
       200,
       R"({"update_available":false})",
       false,
       UpdateCheckOutcome::UpToDate,
       {{Level::Info, "[downgrade] 已是最新 v1.1.0"}}},
      {"mandatory wins over rollout",
       true,
       200,
       offered(true, true, R"("rollout_pct":50,)"),
       false,
       UpdateCheckOutcome::CheckLater,
       {found_50,
        {Level::Warn, "[downgrade] 强制升级 (V1.0 mock: 写日志, Sprint 5.7.x 真实下载)"}}},
      {"in rollout, no percentage",
       true,
       200,
       offered(false, true),
       false,
       UpdateCheckOutcome::CheckLater,
       {found_0, {Level::Info, "[downgrade] 在灰度范围内, 静默下载 (V1.0 mock)"}}},
      {"outside the rollout",
       true,
       200,
       offered(false, false),
       false,
       UpdateCheckOutcome::CheckLater,
       {found_0, {Level::Info, "[downgrade] 不在灰度范围, 等待下次检查"}}},
      {"offered without info",
       true,
       200,
       R"({"update_available":true,"in_rollout":true})",
       false,
       UpdateCheckOutcome::CheckLater,
       {}},
      {"not JSON", true, 200, "<html>", false, UpdateCheckOutcome::CheckLater, {undecodable}},
      {"percentage above 255",
       true,
       200,
       offered(false, true, R"("rollout_pct":256,)"),
       false,
       UpdateCheckOutcome::CheckLater,
       {undecodable}},
      {"negative percentage",
       true,
       200,
       offered(false, true, R"("rollout_pct":-1,)"),
       false,
       UpdateCheckOutcome::CheckLater,
       {undecodable}},
      {"no download_url",
       true,
       200,
       R"({"update_available":true,"info":{"latest":"1.2.0","mandatory":false}})",
       false,
       UpdateCheckOutcome::CheckLater,
       {undecodable}},
      {"server error",
       true,
       500,
       R"({"detail":"down"})",
       false,
       UpdateCheckOutcome::CheckLater,
       {{Level::Warn, kNoAnswer}}},
      {"401, renewal refused",
       true,
       401,
       R"({"detail":"unauthorized"})",
       true,
       UpdateCheckOutcome::CheckLater,
       {{Level::Warn, kNoAnswer}}},
      {"not logged in",
       false,
       200,
       R"({"update_available":false})",
       false,
       UpdateCheckOutcome::CheckLater,
       {{Level::Warn, "[downgrade] authed request failed: 未登录，请先用手机号 + 验证码登录"},
        {Level::Warn, kNoAnswer}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.logged_in) box.store(Sandbox::machine_creds());
    if (c.renewal_refused)
      cloud_scripts::device_401(box.cloud(), "GET", kPath,
                                cloud_scripts::RetryOutcome::RenewalFails);
    else
      box.cloud().on("GET", kPath, fake_cloud::json(c.status, c.body));

    EXPECT_EQ(cloud::check_self_update_once(), c.outcome);
    EXPECT_EQ(downgrade_lines(box), c.lines);
    // A logged-out check sends nothing worth inspecting, so the request checks apply only to
    // logged-in cases.
    if (!c.logged_in) continue;
    auto sent = box.cloud().requests(kPath);
    ASSERT_FALSE(sent.empty());
    // The installed version is sent as the ver query parameter, with the device token.
    EXPECT_EQ(sent[0].target, "/api/home/update/check?ver=1.1.0");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
  }
}

// The loop keeps checking until a check returns UpToDate. It sleeps 21,600 seconds (six hours)
// between checks and not after the last one. In the second case the queued 500, the offer outside
// the rollout and the up-to-date answer give three checks and two sleeps.
TEST(LoginSelfUpdate, LoopSleepsAfterEveryCheckUntilUpToDate) {
  struct Case {
    const char* name;
    std::vector<fake_cloud::Reply> replies;
    std::size_t checks;
  };
  const std::vector<Case> cases = {
      {"up to date at once", {fake_cloud::json(200, R"({"update_available":false})")}, 1},
      {"failure and offer first",
       {fake_cloud::json(500, "{}"), fake_cloud::json(200, offered(false, false)),
        fake_cloud::json(200, R"({"update_available":false})")},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.store(Sandbox::machine_creds());
    box.cloud().queue("GET", kPath, c.replies);
    std::vector<std::uint64_t> sleeps;
    cloud::check_self_update([&](std::uint64_t secs) {
      sleeps.push_back(secs);
      return true;
    });

    EXPECT_EQ(box.cloud().requests(kPath).size(), c.checks);
    // One sleep fewer than checks, each asking for 21,600 seconds.
    EXPECT_EQ(sleeps, std::vector<std::uint64_t>(c.checks - 1, 21'600));
    auto lines = downgrade_lines(box);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (LogLine{Level::Info, "[downgrade] 自我进化检查启动, 当前 v1.1.0"}));
    EXPECT_EQ(lines.back(), (LogLine{Level::Info, "[downgrade] 已是最新 v1.1.0"}));
  }
}

}  // namespace
