// The identity commands, run through their table rows.
#include <gtest/gtest.h>

#include "base/time.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "ipc/commands.h"

namespace {

using Sandbox = test_support::CloudSandbox;

// Finds the named row among the identity commands and runs its body with empty arguments and a
// fresh context; an unknown name yields a failed result, so a mistyped name trips ASSERT_TRUE
// rather than passing.
ipc::CommandResult run(std::string_view name) {
  for (auto& c : ipc::identity_commands()) {
    if (c.name != name) continue;
    ipc::Context ctx;
    return c.body(ipc::Args(), ctx);
  }
  return base::fail("no such command");
}

TEST(IdentityCommands, LoginStateAndLogout) {
  // The stored credentials, files and captured log lines checked below all belong to this sandbox.
  Sandbox box;
  auto logged_out = run("get_login_state");
  ASSERT_TRUE(logged_out);
  EXPECT_EQ(
      base::dump_compact(*logged_out),
      R"({"logged_in":false,"account_id":null,"device_id":null,"token_remaining_sec":null,"managed":false})");

  // 20 * 86400 = 1,728,000 seconds of remaining life, so token_remaining_sec must come out
  // positive.
  box.store(Sandbox::machine_creds(20 * 86400));
  auto logged_in = run("get_login_state");
  ASSERT_TRUE(logged_in);
  EXPECT_EQ((*logged_in)["logged_in"], true);
  EXPECT_EQ((*logged_in)["device_id"], "dev-1");
  EXPECT_GT((*logged_in)["token_remaining_sec"].get<std::int64_t>(), 0);

  auto out = run("logout");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_null());
  // Logout must both delete the credentials file and leave exactly one info line.
  EXPECT_FALSE(std::filesystem::exists(box.creds_file()));
  EXPECT_EQ(box.messages(base::log::Level::Info),
            std::vector<std::string>{"[device_auth] logged out, local credentials cleared"});
}

TEST(IdentityCommands, HardwareIdIsCachedInRecordOrder) {
  Sandbox box;
  auto id = run("get_hardware_id");
  ASSERT_TRUE(id);
  auto cache = box.data_dir() / "hardware.json";
  auto text = base::read_file(cache);
  ASSERT_TRUE(text);
  auto stored = base::parse_as<cloud::HardwareFingerprint>(*text);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*id, stored->id);
  // The cache is exactly the pretty dump of the parsed record, so the writer adds nothing beyond
  // the record's own fields.
  EXPECT_EQ(*text, base::dump_pretty(base::to_json(*stored)));
  std::vector<std::string> order;
  // ordered_json keeps members in file order, which lets the loop below see the order the record
  // was written in.
  const auto parsed = nlohmann::ordered_json::parse(*text);
  for (const auto& [k, v] : parsed.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"id", "motherboard_serial", "cpu_id", "raw_components",
                                             "collected_at"}));
  EXPECT_EQ(box.messages(base::log::Level::Info),
            std::vector<std::string>{"[hardware] cached to " + cache.string()});
  // The cache now answers, however the machine changes.
  ASSERT_TRUE(base::write_file_atomic(cache,
                                      [&] {
                                        // Only the id changes, so the file stays a valid record
                                        // and the new value can only come back if the cache is
                                        // read.
                                        auto changed = *stored;
                                        changed.id = "ffffffffffffffffffffffffffffffff";
                                        return base::dump_pretty(base::to_json(changed));
                                      }())
                  .has_value());
  // Answered from the cache file, not recomputed from the machine.
  EXPECT_EQ(cloud::current_hardware_id(), "ffffffffffffffffffffffffffffffff");
}

TEST(IdentityCommands, HardwareIdWithoutDataFolder) {
  Sandbox box;
  // With no data folder there is nowhere to cache: the id is still computed (32 characters) and
  // the cached-to line is never logged.
  box.set_env("HOME", std::nullopt);
  box.set_env("XDG_DATA_HOME", std::nullopt);
  auto id = run("get_hardware_id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->get<std::string>().size(), 32u);
  EXPECT_TRUE(box.logs().empty());
}

TEST(IdentityCommands, FixedAnswers) {
  // Checked without a sandbox: the health report here is a fixed unsupported report, and the
  // device name only has to be a non-empty string.
  auto report = run("get_hardware_health");
  ASSERT_TRUE(report);
  EXPECT_EQ(
      base::dump_compact(*report),
      R"({"supported":false,"disks":[],"battery":null,"memory":[],"memory_total_gb":0,"gpus":[],"baseboard":null,"warnings":[],"summary":"硬件检测仅支持 Windows；当前环境跳过（开发模式安全保护）","notes":["在 Windows 设备上可查看硬盘 SMART、电池损耗、内存/显卡/主板信息"]})");
  auto name = run("get_device_name");
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->is_string());
  EXPECT_FALSE(name->get<std::string>().empty());
}

}  // namespace
