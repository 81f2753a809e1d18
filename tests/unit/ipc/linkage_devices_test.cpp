/*
 * Tests the linkage rows that act for the logged-in account: the device list, creating a transfer
 * from a local directory, and accepting, rejecting or aborting a transfer. Each test runs a row
 * through run_command against a sandbox whose fake cloud is scripted per path. It then checks the
 * command's text answer and the recorded request: target with escaped path segments, bearer token,
 * content type and body. The fixture logs in before each test, so requests carry the account
 * token.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/time.h"
#include "cloud/endpoint.h"
#include "cloud_sandbox.h"
#include "cloud_scripts.h"
#include "linkage/devices.h"
#include "linkage_command_rows.h"
#include "net/http.h"

namespace {

using fake_cloud::json;
using linkage_test::run_command;

// A well-formed Base64 key, used where a device needs a key the command can fingerprint.
const std::string kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

class LinkageAccountTest : public ::testing::Test {
 protected:
  void SetUp() override { box.log_in(); }

  // Creates missing parent folders first, then writes in binary mode so the file sizes stay exact;
  // 3 and 5 bytes below give total_bytes 8.
  void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  test_support::CloudSandbox box{test_support::Clock::System};
};

TEST_F(LinkageAccountTest, DeviceListAnswers) {
  // The fingerprint is always recomputed from linkage_pubkey and the cloud's own is ignored. No
  // key means a null fingerprint. Missing carrier and status become empty strings, and unknown
  // members are dropped. A missing devices member or a body that is not an object gives an empty
  // list. A null list, an entry without device_id, a null carrier or a mistyped fingerprint fails
  // the whole list with the parse message.
  linkage_test::expect_answers(
      box, "linkage_list_devices", cloud::kMyDevicesPath,
      {
          {"a bogus fingerprint is replaced, unknown members dropped",
           json(200, R"({"devices":[{"device_id":"d1","device_name":"书房","carrier":"pc",)"
                     R"("status":"online","linkage_pubkey":")" +
                         kZeroKey + R"(","pubkey_fingerprint":"ffff","os":"x"}]})"),
           R"([{"device_id":"d1","device_name":"书房","carrier":"pc","status":"online",)"
           R"("linkage_pubkey":")" +
               kZeroKey + R"(","pubkey_fingerprint":"2925"}])"},
          {"no key: no fingerprint, whatever the cloud sent; defaults for carrier and status",
           json(200, R"({"devices":[{"device_id":"d2","pubkey_fingerprint":"2925"}]})"),
           R"([{"device_id":"d2","device_name":null,"carrier":"","status":"",)"
           R"("linkage_pubkey":null,"pubkey_fingerprint":null}])"},
          {"empty and non-Base64 keys still get one, in the cloud's order",
           json(200, R"({"devices":[{"device_id":"b","linkage_pubkey":"abc"},)"
                     R"({"device_id":"a","linkage_pubkey":"","device_name":null}]})"),
           R"([{"device_id":"b","device_name":null,"carrier":"","status":"","linkage_pubkey":"abc",)"
           R"("pubkey_fingerprint":"15ad"},{"device_id":"a","device_name":null,"carrier":"",)"
           R"("status":"","linkage_pubkey":"","pubkey_fingerprint":"b855"}])"},
          {"no devices member", json(200, R"({"total":0})"), "[]"},
          {"an answer that is no object", json(200, "[1,2]"), "[]"},
          {"devices null", json(200, R"({"devices":null})"),
           "error: 设备列表解析失败: invalid type: null, expected a sequence"},
          {"one device without an id fails the list",
           json(200, R"({"devices":[{"device_id":"d1"},{"carrier":"pc"}]})"),
           "error: 设备列表解析失败: missing field `device_id`"},
          {"carrier null is refused",
           json(200, R"({"devices":[{"device_id":"d1","carrier":null}]})"),
           "error: 设备列表解析失败: invalid type: null, expected a string"},
          {"a fingerprint of the wrong type is refused",
           json(200, R"({"devices":[{"device_id":"d1","pubkey_fingerprint":7}]})"),
           "error: 设备列表解析失败: invalid type: integer `7`, expected a string"},
          {"not JSON", json(200, "<html>"), "error: error decoding response body"},
          // Held to the account list's own limit, as the account's device list is.
          {"a list longer than its limit",
           json(200, R"({"devices":[)" + std::string(cloud::kMaxDeviceListBytes, ' ') + "]}"),
           "error: " +
               net::body_unreadable_text(net::body_too_large_text(cloud::kMaxDeviceListBytes))},
          {"refused", json(503, R"({"detail":"维护中"})"),
           "error: 维护中（503 Service Unavailable）"},
      },
      "/api/v1/me/devices");
}

// The directory holds a.txt (3 bytes), sub/b.bin (5 bytes) and a symbolic link to a.txt; the
// summary must count 2 files and 8 bytes, so the link is neither followed nor counted.
TEST_F(LinkageAccountTest, CreateTransferSendsTheDirectorysSummary) {
  auto docs = box.home() / "docs";
  write_file(docs / "a.txt", "abc");
  write_file(docs / "sub" / "b.bin", "12345");
  std::filesystem::create_symlink(docs / "a.txt", docs / "link");
  box.cloud().on(
      "POST", linkage::kTransfersPath,
      json(200, R"({"total_bytes":8,"id":"task-9","root_label":"docs","x":{"b":1,"a":2}})"));

  // The trailing slash on dir still yields root_label docs, and d/2 goes into the JSON body
  // unescaped because it is not part of a path.
  base::Json args = {{"targetDeviceId", "d/2"}, {"dir", docs.string() + "/"}};
  // The answer is the cloud's object re-dumped with keys sorted at every level, x included, not a
  // typed record.
  EXPECT_EQ(run_command("linkage_create_transfer", args.dump()),
            R"({"id":"task-9","root_label":"docs","total_bytes":8,"x":{"a":2,"b":1}})");
  auto sent = box.cloud().requests(linkage::kTransfersPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // Body keys come out alphabetically, and source_device_id is this device's id from the sandbox
  // login (dev-1).
  EXPECT_EQ(sent[0].body, R"({"file_count":2,"root_label":"docs","source_device_id":"dev-1",)"
                          R"("target_device_id":"d/2","total_bytes":8})");
}

TEST_F(LinkageAccountTest, CreateTransferRefusals) {
  auto root = box.home();
  write_file(root / "file.txt", "x");
  std::filesystem::create_directories(root / "empty");
  std::filesystem::create_directories(root / "links");
  std::filesystem::create_symlink(root / "file.txt", root / "links" / "l");
  write_file(root / "full" / "f", "data");

  struct Case {
    const char* name;
    std::string dir;
    std::string answer;
  };
  // dir must name an existing directory exactly as given, so a file, a missing path and a trailing
  // space all get the not-a-directory refusal. A directory with no regular files, even one holding
  // only symbolic links, gets the no-files refusal.
  const Case cases[] = {
      {"a regular file", (root / "file.txt").string(), "error: 所选路径不是目录"},
      {"a missing path", (root / "nothing").string(), "error: 所选路径不是目录"},
      {"the path is used untrimmed", (root / "full").string() + " ", "error: 所选路径不是目录"},
      {"an empty directory", (root / "empty").string(), "error: 目录里没有可传文件"},
      {"only symbolic links", (root / "links").string(), "error: 目录里没有可传文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Json args = {{"targetDeviceId", "d2"}, {"dir", c.dir}};
    EXPECT_EQ(run_command("linkage_create_transfer", args.dump()), c.answer);
  }

  // The login is looked at after the scan: an empty directory still says so.
  base::Json empty = {{"targetDeviceId", "d2"}, {"dir", (root / "empty").string()}};
  base::Json full = {{"targetDeviceId", "d2"}, {"dir", (root / "full").string()}};
  // device_left=-1 stores credentials whose device part has already run out, so the full directory
  // fails on the login, not on the scan.
  box.store(box.machine_creds(/*device_left=*/-1));
  EXPECT_EQ(run_command("linkage_create_transfer", full.dump()), "error: 未登录，请先登录绑定本机");
  cloud::clear_local_credentials();
  // With no credentials at all the empty directory still reports no files, and none of these
  // refusals sends a request.
  EXPECT_EQ(run_command("linkage_create_transfer", empty.dump()), "error: 目录里没有可传文件");
  EXPECT_EQ(run_command("linkage_create_transfer", full.dump()), "error: 未登录，请先登录绑定本机");
  EXPECT_TRUE(box.cloud().requests().empty());

  box.log_in();
  // The cloud's detail text is passed on with the status appended in brackets.
  box.cloud().on("POST", linkage::kTransfersPath, json(409, R"({"detail":"目标设备未启用互传"})"));
  EXPECT_EQ(run_command("linkage_create_transfer", full.dump()),
            "error: 目标设备未启用互传（409 Conflict）");
  // A 200 reply that is not JSON is an error, not an empty answer.
  box.cloud().on("POST", linkage::kTransfersPath, json(200, "created"));
  EXPECT_EQ(run_command("linkage_create_transfer", full.dump()),
            "error: error decoding response body");
}

TEST_F(LinkageAccountTest, TransferActions) {
  const std::string prefix = "/api/v1/me/linkage/transfers/";
  struct Case {
    const char* command;
    std::string task_id;
    fake_cloud::Reply reply;
    std::string target;
    std::string answer;
  };
  // Each action answers null for any 2xx reply and ignores its body, even non-JSON text or an
  // empty 204; each sends an empty JSON object.
  const Case cases[] = {
      {"linkage_accept", "t-1", json(200, "not read"), prefix + "t-1/accept", "null"},
      {"linkage_reject", "t-1", json(204, ""), prefix + "t-1/reject", "null"},
      {"linkage_abort", "t-1", json(202, "{}"), prefix + "t-1/abort", "null"},
      // Path characters in an id stay inside its segment.
      {"linkage_accept", "a b/../c?d#", json(200, "{}"), prefix + "a%20b%2F..%2Fc%3Fd%23/accept",
       "null"},
      {"linkage_abort", "..", json(200, "{}"), prefix + "%2E%2E/abort", "null"},
      {"linkage_reject", "t-2", json(404, R"({"detail":"任务不存在"})"), prefix + "t-2/reject",
       "error: 任务不存在（404 Not Found）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.task_id);
    // Cleared per case, so exactly one request per command can be asserted.
    box.cloud().clear_requests();
    // The wildcard answers every action path, so only the recorded target shows where the request
    // went.
    box.cloud().handle("POST", prefix + "*", [&](const fake_cloud::Recorded&) { return c.reply; });
    base::Json args = {{"taskId", c.task_id}};
    EXPECT_EQ(run_command(c.command, args.dump()), c.answer);
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  }
}

TEST_F(LinkageAccountTest, ActionRenewsTheAccountTokenOnce) {
  const std::string path = "/api/v1/me/linkage/transfers/t-1/abort";
  // The script answers 401 and refuses the renewal; the command gives the re-login message, and a
  // single warning records the one retry.
  cloud_scripts::account_401(box.cloud(), "POST", path, cloud_scripts::RetryOutcome::RetryRefused);
  EXPECT_EQ(run_command("linkage_abort", R"({"taskId":"t-1"})"),
            "error: 账号凭证已过期或失效，请重新用手机号 + 验证码登录后再操作");
  EXPECT_EQ(box.messages(base::log::Level::Warn),
            std::vector<std::string>{"[self_service] POST " + path +
                                     " 401, 尝试刷新 account_token 重试一次"});
}

}  // namespace
