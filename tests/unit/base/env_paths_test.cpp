/*
 * Table-driven tests of the environment and path helpers. Each case sets or unsets variables
 * through a ScopedEnv, calls the helper and compares its result with the expected value. The
 * data-folder cases check three things: XDG_DATA_HOME is used only when it is absolute and
 * non-empty, HOME is the fallback, and data_file and state_file are built from the same folder.
 * Other tests pin down how env_seconds parses a number, that an empty variable is not an unset
 * one, and that int64 arithmetic saturates.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/paths.h"
#include "base/time.h"
#include "sandbox.h"

namespace {

TEST(UserDataDir, FollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> dir;
  };
  // A relative or empty XDG_DATA_HOME is treated as unset, so the folder comes from HOME. When
  // HOME is also unset or empty, no folder is chosen and the expected value is nullopt.
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg/kestrune"},
      {"/data/xdg", std::nullopt, "/data/xdg/kestrune"},
      {"relative/xdg", "/home/u", "/home/u/.local/share/kestrune"},
      {"", "/home/u", "/home/u/.local/share/kestrune"},
      {std::nullopt, "/home/u", "/home/u/.local/share/kestrune"},
      {"relative/xdg", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("XDG_DATA_HOME=" + c.xdg.value_or("<unset>") +
                 " HOME=" + c.home.value_or("<unset>"));
    test_support::ScopedEnv env;
    // A nullopt value leaves the variable unset, as the EnvVar test below confirms; this is how
    // the <unset> cases are built.
    env.set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
    auto dir = base::user_data_dir();
    // user_data_dir returns an empty result when no folder can be chosen, and that result is
    // mapped to nullopt here so it can be compared with the table.
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.dir);
    auto file = base::data_file("guardian_state.json");
    EXPECT_EQ(file ? std::optional<std::string>(file->string()) : std::nullopt,
              c.dir ? std::optional<std::string>(*c.dir + "/guardian_state.json") : std::nullopt);
    // A state file is kept under the working directory when there is no data folder.
    EXPECT_EQ(base::state_file("guardian_state.json").string(),
              c.dir ? *c.dir + "/guardian_state.json" : "kestrune/guardian_state.json");
  }
}

TEST(EnvSeconds, ParsesOrFallsBack) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t seconds;
  };
  // Only plain decimal digits are read, with at most one leading plus. A suffix, leading space,
  // minus sign, bare or doubled plus, or any value past 2^64-1 gives the fallback 77.
  const Case cases[] = {
      {"+5", 5},
      {"5", 5},
      {"0", 0},
      {"+0", 0},
      {"", 77},
      {"abc", 77},
      {std::nullopt, 77},
      {"5s", 77},
      {" 5", 77},
      {"-5", 77},
      {"+", 77},
      {"++5", 77},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test_support::ScopedEnv env;
    env.set("TARVO_TASK_POLL_SEC", c.value);
    EXPECT_EQ(base::env_seconds("TARVO_TASK_POLL_SEC", 77), c.seconds);
  }
}

TEST(EnvVar, SetEmptyIsNotUnset) {
  test_support::ScopedEnv env;
  env.set("HOME_API_BASE", "");
  // An empty value still counts as set: env_var returns an empty string, not nullopt.
  EXPECT_EQ(base::env_var("HOME_API_BASE"), std::optional<std::string>(""));
  env.set("HOME_API_BASE", std::nullopt);
  EXPECT_EQ(base::env_var("HOME_API_BASE"), std::nullopt);
}

TEST(Time, SaturatingArithmetic) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t a, b, sum, diff;
  };
  // Results clamp instead of wrapping. kMax+1 stays kMax, and 0-kMin, whose true value is kMax+1,
  // also gives kMax.
  const Case cases[] = {
      {1, 2, 3, -1},
      {kMax, 1, kMax, kMax - 1},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},
      {0, kMin, kMin, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(base::saturating_add(c.a, c.b), c.sum);
    EXPECT_EQ(base::saturating_sub(c.a, c.b), c.diff);
  }
}

}  // namespace
