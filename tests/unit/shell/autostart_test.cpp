/*
 * Tests the autostart desktop entry. It covers how the program path is quoted for the Exec line
 * and how enable and disable write and remove the entry in a sandboxed home. It checks that the
 * written entry passes desktop-file-validate, and how the config folder is chosen from
 * XDG_CONFIG_HOME and HOME.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "harness.h"
#include "shell_sandbox.h"

namespace shell {
namespace {

TEST(ShellAutostart, ExecValueIsQuotedAndEscaped) {
  // The path goes in double quotes. A quote, $, backtick or backslash first gets a backslash, then
  // each backslash is doubled at the string level, so a quote becomes \\" and one backslash
  // becomes four. A % is doubled and a tab is written as \t.
  struct Case {
    std::string_view exe, value;
  } cases[] = {
      {"/opt/kestrune/kestrune-client", R"("/opt/kestrune/kestrune-client")"},
      {"/home/a b/app", R"("/home/a b/app")"},
      {"/x/\"q\"", R"("/x/\\"q\\"")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%", R"("/x/100%%")"},
      {"/x/a\tb", R"("/x/a\tb")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    auto v = desktop_exec_value(c.exe);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.value);
  }
  // A desktop-entry string has no escape for these: the entry would not be valid.
  const std::string_view refused[] = {"/x/evil\nExec=rm", "/x/cr\r", "/x/\x01",
                                      "/x/esc\x1b[0m",    "/x/\x7f", {"/x/nul\0", 7}};
  // The last entry is built with an explicit length so that it keeps the NUL byte a plain literal
  // would stop at.
  for (std::string_view exe : refused) {
    SCOPED_TRACE(exe);
    EXPECT_FALSE(desktop_exec_value(exe));
  }
}

TEST(ShellAutostart, EnableWritesTheEntryDisableRemovesIt) {
  testing::HomeSandbox box;
  Autostart a("/opt/kestrune/kestrune-client", "cn.kestrune.pennowe", "Vintaro Quorrel");
  auto entry = box.root() / "config" / "autostart" / "cn.kestrune.pennowe.desktop";

  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_TRUE(a.enable());
  EXPECT_EQ(a.is_enabled(), true);
  auto text = base::read_file(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"/opt/kestrune/kestrune-client\"\n"), std::string::npos);
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  ASSERT_TRUE(a.enable());  // again: still one entry, same text
  EXPECT_EQ(base::read_file(entry), text);

  ASSERT_TRUE(a.disable());
  EXPECT_EQ(a.is_enabled(), false);
  EXPECT_TRUE(a.disable());  // nothing to remove is not an error
}

// The entry as desktop-file-validate (desktop-file-utils) reads it, for program paths that
// need quoting and escaping.
TEST(ShellAutostart, EntryPassesDesktopFileValidate) {
  testing::HomeSandbox box;
  auto entry = box.root() / "config" / "autostart" / "cn.kestrune.pennowe.desktop";
  for (std::string_view exe :
       {"/opt/kestrune/kestrune-client", "/home/a user/My Apps/kestrune client",
        "/x/\"q\" $HOME `id` 100% back\\slash", "/x/tab\there"}) {
    SCOPED_TRACE(exe);
    ASSERT_TRUE(Autostart(std::string(exe), "cn.kestrune.pennowe", "Vintaro Quorrel").enable());
    auto run = test_support::run_program({"desktop-file-validate", entry.string()});
    if (!run.started) GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup)";
    EXPECT_EQ(run.exit_code, 0);
    // Every path rewrites the same entry file, and the tool must print nothing, not even a
    // warning.
    EXPECT_EQ(run.out + run.err, "");
  }
}

TEST(ShellAutostart, ConfigFolderFollowsXdgThenHome) {
  testing::HomeSandbox box;
  // A relative XDG_CONFIG_HOME is ignored, so the folder comes from HOME, which here is the
  // sandbox root.
  box.set_env("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(autostart_dir(), box.root() / ".config" / "autostart");
  box.set_env("HOME", std::nullopt);
  box.set_env("XDG_CONFIG_HOME", std::nullopt);
  // With neither variable set there is no folder, so enable fails and is_enabled reports false.
  EXPECT_FALSE(autostart_dir());
  Autostart a("/bin/x", "id", "name");
  EXPECT_FALSE(a.enable());
  EXPECT_FALSE(a.is_enabled());
}

}  // namespace
}  // namespace shell
