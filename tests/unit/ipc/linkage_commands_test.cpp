// The linkage command rows that answer from the keys and the pending sends: their places in the
// table and their answers, run with already decoded arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/json.h"
#include "cloud_sandbox.h"
#include "ipc/commands.h"
#include "linkage/keys.h"
#include "linkage/pending.h"

namespace {

// The endpoint linkage_enable posts to; KeyRows scripts it to answer 404.
constexpr const char* kRegisterPath = "/api/v1/device/linkage/register-pubkey";
// One pending task as the cloud sends it: note is dropped from the command's answer, and
// total_bytes of -5 is passed on unchanged.
const char* kTask =
    R"({"task_id":"t1","root_label":"photos","file_count":3,"total_bytes":-5,"status":"approved",)"
    R"("target_device_id":"d2","target_pubkey":"AAAA","note":"ignored"})";

class LinkageCommands : public ::testing::Test {
 protected:
  void SetUp() override { box.log_in(); }
  // SetUp logs this sandbox in, so the rows reach the fake cloud with credentials.
  test_support::CloudSandbox box{test_support::Clock::System};
};

TEST_F(LinkageCommands, KeyRows) {
  auto rows = ipc::linkage_commands();
  auto find = [&](std::string_view name) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const ipc::Command& c) { return c.name == name; });
    EXPECT_NE(it, rows.end()) << name;
    return it;
  };
  auto status = find("linkage_status");
  auto enable = find("linkage_enable");
  ASSERT_NE(status, rows.end());
  ASSERT_NE(enable, rows.end());
  // Positions in the command index, which table_test compares with the whole table.
  EXPECT_EQ(status->index, 34);
  EXPECT_EQ(enable->index, 35);
  EXPECT_TRUE(status->args.empty() && enable->args.empty());
  EXPECT_TRUE(status->mode != ipc::RunMode::Async && enable->mode != ipc::RunMode::Async);

  ipc::Context ctx;
  // Before enabling, status carries only enabled:false and no key member.
  EXPECT_EQ(base::dump_compact(*status->body(ipc::Args{}, ctx)), R"({"enabled":false})");
  box.cloud().on("POST", kRegisterPath, fake_cloud::json(404, "{}"));
  // Enable fails because the cloud refused the registration, yet status then reports enabled with
  // the locally stored public key, so the keys are kept even when registration fails.
  EXPECT_EQ(enable->body(ipc::Args{}, ctx),
            ipc::CommandResult(base::fail("服务端错误 404 Not Found")));
  auto shown = status->body(ipc::Args{}, ctx);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["enabled"], true);
  EXPECT_EQ((*shown)["pubkey_b64"], linkage::load_linkage_keys()->x25519_public_b64);
}

TEST_F(LinkageCommands, PendingSendRow) {
  auto rows = ipc::linkage_commands();
  auto row = std::find_if(rows.begin(), rows.end(),
                          [](const ipc::Command& c) { return c.name == "linkage_pending_send"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->index, 38);
  EXPECT_NE(row->mode, ipc::RunMode::Async);
  EXPECT_TRUE(row->args.empty());

  ipc::Context ctx;
  box.cloud().on("GET", linkage::kPendingSendPath,
                 fake_cloud::json(200, std::string(R"({"tasks":[)") + kTask + "]}"));
  auto ok = row->body(ipc::Args{}, ctx);
  ASSERT_TRUE(ok);
  // Members come in a fixed record order rather than sorted, and the unknown note member is gone.
  EXPECT_EQ(base::dump_compact(*ok),
            R"([{"task_id":"t1","root_label":"photos","file_count":3,"total_bytes":-5,)"
            R"("status":"approved","target_device_id":"d2","target_pubkey":"AAAA"}])");

  box.cloud().on("GET", linkage::kPendingSendPath, fake_cloud::json(200, "{}"));
  // A reply without a tasks member gives an empty list, not an error.
  EXPECT_EQ(base::dump_compact(*row->body(ipc::Args{}, ctx)), "[]");

  box.cloud().on("GET", linkage::kPendingSendPath, fake_cloud::json(404, "{}"));
  EXPECT_EQ(row->body(ipc::Args{}, ctx),
            ipc::CommandResult(base::fail("服务端错误 404 Not Found")));
}

}  // namespace
