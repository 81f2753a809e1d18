/*
 * Tests how pending send tasks are fetched from the cloud, how they are written as JSON, and how
 * an incoming transfer is read back. The fixture logs the sandbox device in, so later calls carry
 * its token. FetchAnswers gives one cloud reply per table case and compares the whole result or
 * the failure text. It then checks the requests recorded across all cases. Without credentials for
 * the id asked, nothing reaches the cloud.
 */
#include "linkage/pending.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "cloud_sandbox.h"

namespace {

using linkage::PendingSendTask;

// A task in cloud form. The extra "note" key must be dropped, and a negative total_bytes is still
// read as a signed value.
const char* kTask =
    R"({"task_id":"t1","root_label":"photos","file_count":3,"total_bytes":-5,"status":"approved",)"
    R"("target_device_id":"d2","target_pubkey":"AAAA","note":"ignored"})";

class PendingTest : public ::testing::Test {
 protected:
  // Logging in before each test stores the credentials that the fetch looks up and turns into the
  // bearer token checked below.
  void SetUp() override { box.log_in(); }
  test_support::CloudSandbox box{test_support::Clock::System};
};

TEST_F(PendingTest, FetchAnswers) {
  // The parsed form of kTask; the ignored "note" has no field here.
  const PendingSendTask t1{"t1", "photos", 3, -5, "approved", "d2", "AAAA"};
  // total_bytes is the largest i64, 9223372036854775807, and a JSON null target_pubkey becomes
  // std::nullopt.
  const PendingSendTask t2{"t2", "docs", 0, 9223372036854775807, "ready", "d3", std::nullopt};
  using List = std::vector<PendingSendTask>;
  struct Case {
    const char* name;
    fake_cloud::Reply reply;
    base::Result<List> expected;
  };
  const Case cases[] = {
      {"empty object", fake_cloud::json(200, "{}"), List{}},
      {"empty list", fake_cloud::json(200, R"({"tasks":[]})"), List{}},
      {"tasks in cloud order",
       fake_cloud::json(200, std::string(R"({"tasks":[)") + kTask +
                                 R"(,{"task_id":"t2","root_label":"docs",)"
                                 R"("file_count":0,"total_bytes":9223372036854775807,)"
                                 R"("status":"ready","target_device_id":"d3",)"
                                 R"("target_pubkey":null}]})"),
       List{t1, t2}},
      {"tasks null", fake_cloud::json(200, R"({"tasks":null})"),
       base::fail("pending-send 解析失败: invalid type: null, expected a sequence")},
      {"one element without status",
       fake_cloud::json(200, std::string(R"({"tasks":[)") + kTask +
                                 R"(,{"task_id":"t2","root_label":"r","file_count":1,)"
                                 R"("total_bytes":1,"target_device_id":"d"}]})"),
       base::fail("pending-send 解析失败: missing field `status`")},
      {"fractional count",
       fake_cloud::json(200, R"({"tasks":[{"task_id":"t","root_label":"r","file_count":3.0,)"
                             R"("total_bytes":1,"status":"s","target_device_id":"d"}]})"),
       base::fail("pending-send 解析失败: invalid type: floating point `3.0`, expected i64")},
      {"count beyond i64",
       fake_cloud::json(200, R"({"tasks":[{"task_id":"t","root_label":"r","file_count":1,)"
                             R"("total_bytes":9223372036854775808,"status":"s",)"
                             R"("target_device_id":"d"}]})"),
       base::fail("pending-send 解析失败: invalid value: integer `9223372036854775808`, "
                  "expected i64")},
      {"refused with detail", fake_cloud::json(500, R"({"detail":"队列繁忙"})"),
       base::fail("队列繁忙（500 Internal Server Error）")},
      {"not JSON", fake_cloud::json(200, "<html>"), base::fail("error decoding response body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the reply for the same path, so every fetch sees only its own case's
    // reply.
    box.cloud().on("GET", linkage::kPendingSendPath, c.reply);
    // The fingerprint id is the one log_in stored credentials under; the test below uses another
    // id and gets the not-logged-in failure.
    EXPECT_EQ(linkage::fetch_pending_sends(cloud::compute_hardware_fingerprint().id), c.expected);
  }
  // Requests build up across every case. All of them go to one path, so the first stands for the
  // rest.
  auto sent = box.cloud().requests(linkage::kPendingSendPath);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/v1/device/linkage/pending-send");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
}

TEST_F(PendingTest, FetchWithoutCredentialsSendsNothing) {
  // No credentials exist for "another-computer", so the fetch fails before any request is made.
  EXPECT_EQ(
      linkage::fetch_pending_sends("another-computer"),
      base::Result<std::vector<PendingSendTask>>(base::fail("未登录，请先用手机号 + 验证码登录")));
  // Called with no path, requests() covers every path, so this proves nothing was sent at all.
  EXPECT_TRUE(box.cloud().requests().empty());
}

TEST(PendingRecords, WrittenForms) {
  // An empty list is written as "[]", not as an object.
  EXPECT_EQ(linkage::serialize_pending_sends({}), "[]");
  // An absent target_pubkey is written as an explicit null, and the fields come out in declaration
  // order.
  EXPECT_EQ(
      linkage::serialize_pending_sends({{"t1", "photos", 3, -5, "approved", "d2", std::nullopt}}),
      R"([{"task_id":"t1","root_label":"photos","file_count":3,"total_bytes":-5,)"
      R"("status":"approved","target_device_id":"d2","target_pubkey":null}])");
  // Keys arrive out of order and with an unknown "x"; parsing must still succeed.
  auto incoming = base::parse_as<linkage::IncomingTransfer>(
      R"({"total_bytes":10,"root_label":"r","task_id":"t","file_count":2,"x":1})");
  ASSERT_TRUE(incoming);
  // The dump uses field order, not input order, and writes the absent source_device_name as null.
  EXPECT_EQ(base::dump_compact(base::to_json(*incoming)),
            R"({"task_id":"t","root_label":"r","file_count":2,"total_bytes":10,)"
            R"("source_device_name":null})");
}

}  // namespace
