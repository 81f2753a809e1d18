// The key commands end to end: the headless harness runs them from the real table through the
// dispatcher, in the sandbox's home, against the fake cloud.
#ifdef KESTRUNE_HARNESS_PATH
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cloud_sandbox.h"

namespace {

// Covers status before any key file exists, then enable twice after logging in. The second run
// must reuse the stored pair and still register it.
TEST(LinkageHarness, StatusThenEnableTwice) {
  test_support::CloudSandbox box{test_support::Clock::System};
  // No key file exists yet, so status exits 0 and reports only enabled false. This runs before
  // log_in and before any cloud route is set up.
  auto empty = test_support::run_harness("linkage_status", "{}");
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, R"({"enabled":false})");

  box.log_in();
  const std::string path = "/api/v1/device/linkage/register-pubkey";
  box.cloud().on("POST", path, fake_cloud::json(200, "{}"));
  auto first = test_support::run_harness("linkage_enable", "{}", {{"KESTRUNE_LOG", "info"}});
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_NE(first.err.find("[linkage] 新互传密钥对已生成并落盘"), std::string::npos);
  auto answer = base::parse_json(first.out);
  ASSERT_TRUE(answer) << first.out;
  ASSERT_EQ((*answer)["enabled"], true);
  const auto pubkey = (*answer)["pubkey_b64"].get<std::string>();
  // A 32-byte X25519 public key in padded Base64 takes 4 * ceil(32 / 3) = 44 characters.
  EXPECT_EQ(pubkey.size(), 44u);

  struct stat st {};
  ASSERT_EQ(::stat((box.data_dir() / "linkage_keys.json").c_str(), &st), 0);
  // The key file holds both secrets, so only owner read and write may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = test_support::run_harness("linkage_enable", "{}", {{"KESTRUNE_LOG", "info"}});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, first.out);
  // A second enable that finds a loadable key file logs no creation line.
  EXPECT_EQ(second.err.find("新互传密钥对"), std::string::npos);  // the same pair, reused
  auto sent = box.cloud().requests(path);
  // Existing keys do not skip registration: each enable posts the same public key, so the route
  // sees two identical bodies.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"pubkey":")" + pubkey + R"("})");
  EXPECT_EQ(sent[1].body, sent[0].body);

  EXPECT_EQ(test_support::run_harness("linkage_status", "{}").out, first.out);
}

}  // namespace
#endif
