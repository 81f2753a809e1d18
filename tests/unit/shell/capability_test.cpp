/*
 * Checks the shell's gate on addon calls: parse_addon_call splits a command of the form
 * plugin:addon|op into its two names, and capability_allows grants only a fixed list of
 * operations, with the window addon limited to queries.
 */
#include "shell/capability.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ShellCapability, GrantsOnlyTheListedAddonOperations) {
  struct Case {
    std::string_view cmd;
    bool allowed;
  } cases[] = {
      {"plugin:app|version", true},
      {"plugin:process|exit", true},
      {"plugin:process|restart", true},
      {"plugin:autostart|is_enabled", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:window|is_visible", true},
      {"plugin:window|maximize", false},  // window set: queries only
      {"plugin:window|set_title", false},
      {"plugin:shell|open", false},
      {"plugin:fs|read_file", false},
      {"plugin:updater", false},  // malformed
      {"plugin:|version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto call = parse_addon_call(c.cmd);
    // Even the malformed commands, one without a bar and one with an empty addon name, still
    // parse, so their refusal has to come from capability_allows.
    ASSERT_TRUE(call);
    EXPECT_EQ(capability_allows(*call), c.allowed);
  }
}

TEST(ShellCapability, AppCommandsAreNotAddonCalls) {
  EXPECT_FALSE(parse_addon_call("get_hardware_id"));
  EXPECT_FALSE(parse_addon_call("plugin"));
  auto call = parse_addon_call("plugin:updater|check");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->addon, "updater");
  EXPECT_EQ(call->op, "check");
}

}  // namespace
}  // namespace shell
