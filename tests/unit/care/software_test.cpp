/*
 * Checks the winget wrappers on a platform without winget support. An install request has its id
 * validated first and then its version, and only input that passes both gets the platform refusal.
 * Status, the two listings and the unsupported-operation helper answer with that same refusal.
 * Every expected OpResult carries false and echoes the requested id.
 */
#include "care/software.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every install case whose id and version both pass validation expects this refusal rather than an
// error message.
constexpr const char* kWindowsOnly = "软件管理目前仅支持 Windows 设备";

// The id is echoed exactly as given inside the message, including an empty id or one with
// non-ASCII letters.
std::string bad_id(const std::string& id) {
  return "「" + id + "」不是合法的 winget 包 ID（应为 发布者.包名）";
}
std::string bad_version(const std::string& v) {
  return "「" + v + "」不是合法的版本号（只允许字母数字与 ._-）";
}

TEST(Software, InstallValidatesIdThenVersion) {
  // The table fixes the id rules. Each side of the first dot holds at most 64 bytes: seg64 passes,
  // 65 bytes fail. The whole id holds at most 128 bytes. A later dot stays in the package part. A
  // leading underscore, a space, a semicolon or a non-ASCII letter fails. For versions, "-1", an
  // empty one, one with a space and 65 characters all fail, while "v2" and "1.2.3-beta_4" pass.
  const std::string seg64(64, 'a');
  const std::string id128 = std::string(63, 'p') + "." + seg64;  // 128 bytes, both halves valid
  struct Case {
    std::string id;
    std::optional<std::string> version;
    std::string message;
  } cases[] = {
      {"Vendor.Suite.2024", std::nullopt, kWindowsOnly},  // the package keeps its dot
      {"abc.def", "1.2.3", kWindowsOnly},
      {"vendor.pkg_2-x", "1.2.3-beta_4", kWindowsOnly},
      {"7zip.7zip", "v2", kWindowsOnly},
      {id128, std::nullopt, kWindowsOnly},
      {id128 + "x", std::nullopt, bad_id(id128 + "x")},  // 129 bytes, whatever its halves
      {seg64 + ".x", std::nullopt, kWindowsOnly},
      {seg64 + "a.x", std::nullopt, bad_id(seg64 + "a.x")},
      {"x." + seg64 + "a", std::nullopt, bad_id("x." + seg64 + "a")},
      {"vendor", std::nullopt, bad_id("vendor")},
      {"abc", "1.0", bad_id("abc")},
      {".pkg", std::nullopt, bad_id(".pkg")},
      {"vendor.", std::nullopt, bad_id("vendor.")},
      {"vendor..pkg", std::nullopt, bad_id("vendor..pkg")},
      {"_vendor.pkg", std::nullopt, bad_id("_vendor.pkg")},
      {"vendor.pkg name", std::nullopt, bad_id("vendor.pkg name")},
      {"vendor.café", std::nullopt, bad_id("vendor.café")},
      {"vendor.pkg;rm", std::nullopt, bad_id("vendor.pkg;rm")},
      {"", std::nullopt, bad_id("")},
      {"vendor.pkg", "", bad_version("")},
      {"vendor.pkg", "-1", bad_version("-1")},
      {"vendor.pkg", "v 2", bad_version("v 2")},
      {"vendor.pkg", "1.2 beta", bad_version("1.2 beta")},
      {"vendor.pkg", std::string(65, '1'), bad_version(std::string(65, '1'))},
      {"vendor", "v 2", bad_id("vendor")},  // both malformed: the id is named
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " / " + c.version.value_or("(none)"));
    auto r = care::winget_install_one_blocking(c.id, c.version);
    EXPECT_EQ(r, (care::OpResult{false, c.id, c.message}));
  }
}

TEST(Software, EveryOtherOperationIsWindowsOnly) {
  EXPECT_EQ(base::dump_compact(base::to_json(care::winget_status())),
            R"({"supported":false,"available":false,"version":null})");
  auto installed = care::winget_list_installed_blocking();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), kWindowsOnly);
  auto upgrades = care::winget_list_upgrades_blocking();
  ASSERT_FALSE(upgrades.has_value());
  EXPECT_EQ(upgrades.error(), kWindowsOnly);
  // The helper does not validate the id, so an empty or malformed id still gets the platform
  // refusal rather than a bad-id message.
  EXPECT_EQ(care::winget_op_unsupported(""), (care::OpResult{false, "", kWindowsOnly}));
  EXPECT_EQ(care::winget_op_unsupported("not an id at all"),
            (care::OpResult{false, "not an id at all", kWindowsOnly}));
}

}  // namespace
