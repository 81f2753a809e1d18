/*
 * Drives Addons through handle with a fixture built from a recording app, an updater aimed at a
 * loopback port, an autostart entry in a sandboxed home, two runners that run each job at once,
 * and a restart hook that counts and fails. The rows of the big table share one fixture and run in
 * order, so each autostart row sees the effect of the one before.
 */
#include "shell/addons.h"

#include <gtest/gtest.h>

#include "recording_app.h"
#include "shell_sandbox.h"

namespace shell {
namespace {

struct Answer {
  bool ok = false;
  std::string json;
};

class AddonCalls : public ::testing::Test {
 protected:
  testing::HomeSandbox box;
  std::shared_ptr<test_support::RecordingApp> app = std::make_shared<test_support::RecordingApp>();
  int restarts = 0;
  Addons addons{AddonDeps{
      app,
      Updater(UpdaterSettings{"http://127.0.0.1:9/latest.json", "", "1.1.0", "linux-x86_64",
                              box.root() / "program"}),
      Autostart("/opt/kestrune/kestrune-client", "cn.kestrune.pennowe", "Vintaro Quorrel"),
      [](std::function<void()> job) { job(); },
      [](std::function<void()> job) { job(); },
      [this]() -> base::Status {
        ++restarts;
        return base::fail("exec refused");
      },
  }};

  // Returns nullopt when handle leaves the command unclaimed. Otherwise it returns the answer from
  // the first callback, which must already be set when handle returns. The second callback's
  // arguments are ignored.
  std::optional<Answer> call(std::string_view cmd, base::Json args = base::Json::object()) {
    std::optional<Answer> answer;
    bool handled = addons.handle(
        cmd, args,
        [&](bool ok, std::string json) {
          answer = Answer{ok, std::move(json)};
        },
        [](std::uint64_t, std::string) {});
    if (!handled) return std::nullopt;
    EXPECT_TRUE(answer) << cmd << " was not answered";
    return answer;
  }
};

TEST_F(AddonCalls, AnswersTheGrantedOperations) {
  // An exit code that is not an integer, or that doesn't fit, is refused; 4294967296 is 2 to the
  // 32nd. Restart answers with the hook's failure text.
  struct Case {
    std::string_view cmd;
    base::Json args;
    bool ok;
    std::string json;
  } cases[] = {
      {"plugin:app|version", {}, true, "\"1.1.0\""},
      {"plugin:app|name", {}, true, "\"Vintaro Quorrel\""},
      {"plugin:autostart|is_enabled", {}, true, "false"},
      {"plugin:autostart|enable", {}, true, "null"},
      {"plugin:autostart|is_enabled", {}, true, "true"},
      {"plugin:autostart|disable", {}, true, "null"},
      {"plugin:autostart|is_enabled", {}, true, "false"},
      {"plugin:window|maximize",
       {},
       false,
       "\"plugin:window|maximize not allowed by the capability of this window\""},
      {"plugin:updater|download_and_install",
       {},
       false,
       "\"no update to install: check for an update first\""},
      {"plugin:process|exit", {{"code", "zero"}}, false, "\"process exit needs an integer code\""},
      {"plugin:process|exit",
       {{"code", 4294967296LL}},
       false,
       "\"process exit needs an integer code\""},
      {"plugin:process|restart", {}, false, "\"exec refused\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    // A row written with {} holds a null Json, which is swapped for an empty object here.
    auto a = call(c.cmd, c.args.is_null() ? base::Json::object() : c.args);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ok, c.ok);
    EXPECT_EQ(a->json, c.json);
  }
  // Only the restart row reached the hook, and no row in the table reached the recording app.
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(app->calls().empty());
}

TEST_F(AddonCalls, ExitEndsTheAppWithTheCode) {
  auto a = call("plugin:process|exit", {{"code", 0}});
  ASSERT_TRUE(a && a->ok);
  auto b = call("plugin:process|exit", {{"code", 3}});
  ASSERT_TRUE(b && b->ok);
  auto exits = app->calls_of("exit");
  ASSERT_EQ(exits.size(), 2u);
  // The app records each exit with its code as text in the event field.
  EXPECT_EQ(exits[0].event, "0");
  EXPECT_EQ(exits[1].event, "3");
}

TEST_F(AddonCalls, AppCommandsAreLeftToTheDispatcher) {
  // Commands without the plugin: prefix are not claimed, so call gives nullopt.
  EXPECT_FALSE(call("get_hardware_id"));
  EXPECT_FALSE(call("x"));
}

TEST_F(AddonCalls, FailedCheckRejectsWithItsText) {
  auto a = call("plugin:updater|check", {{"timeout", 1000}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  // Nothing answers on port 9 of the loopback address, so the check fails with text naming that
  // address. A negative timeout is refused as well.
  EXPECT_NE(a->json.find("127.0.0.1:9"), std::string::npos);
  auto bad = call("plugin:updater|check", {{"timeout", -5}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
}

}  // namespace
}  // namespace shell
