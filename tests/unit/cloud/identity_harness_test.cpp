// The identity commands end to end: the headless harness runs them from the real table through
// the dispatcher, in the sandbox's home.
#ifdef KESTRUNE_HARNESS_PATH
#include <gtest/gtest.h>

#include "base/time.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "harness.h"

namespace {

using Sandbox = test_support::CloudSandbox;

const std::map<std::string, std::string> kLogEnv = {{"KESTRUNE_LOG", "info"}};

TEST(IdentityHarness, LoginStateAndLogout) {
  Sandbox box{test_support::Clock::System};  // the harness runs on the real clock
  auto out = test_support::run_harness("get_login_state", "{}");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(
      out.out,
      R"({"logged_in":false,"account_id":null,"device_id":null,"token_remaining_sec":null,"managed":false})");

  auto creds = Sandbox::machine_creds(20 * 86400);
  creds.managed = true;
  box.store(creds);
  auto in = test_support::run_harness("get_login_state", "{}");
  EXPECT_EQ(in.exit_code, 0);
  auto state = base::parse_json(in.out);
  ASSERT_TRUE(state) << in.out;
  EXPECT_EQ((*state)["logged_in"], true);
  EXPECT_EQ((*state)["account_id"], "acc-1");
  EXPECT_EQ((*state)["device_id"], "dev-1");
  EXPECT_EQ((*state)["managed"], true);
  auto left = (*state)["token_remaining_sec"].get<std::int64_t>();
  EXPECT_GT(left, 19 * 86400);
  EXPECT_LE(left, 20 * 86400);

  auto logout = test_support::run_harness("logout", "{}", kLogEnv);
  EXPECT_EQ(logout.exit_code, 0);
  EXPECT_EQ(logout.out, "null");
  EXPECT_NE(logout.err.find("[device_auth] logged out, local credentials cleared"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(box.creds_file()));
  EXPECT_TRUE(box.cloud().requests().empty());
}

TEST(IdentityHarness, HardwareIdIsCached) {
  Sandbox box;
  auto run = test_support::run_harness("get_hardware_id", "{}", kLogEnv);
  EXPECT_EQ(run.exit_code, 0);
  auto cache = box.data_dir() / "hardware.json";
  auto text = base::read_file(cache);
  ASSERT_TRUE(text);
  auto stored = base::parse_as<cloud::HardwareFingerprint>(*text);
  ASSERT_TRUE(stored);
  EXPECT_EQ(run.out, "\"" + stored->id + "\"");
  EXPECT_EQ(stored->id, cloud::compute_hardware_fingerprint().id);
  EXPECT_EQ(*text, base::dump_pretty(base::to_json(*stored)));
  EXPECT_NE(run.err.find("[hardware] cached to " + cache.string()), std::string::npos);
  // hardware.json keeps the record's member order.
  const auto parsed = base::OJson::parse(*text);
  std::vector<std::string> order;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"id", "motherboard_serial", "cpu_id", "raw_components",
                                             "collected_at"}));
}

}  // namespace
#endif
