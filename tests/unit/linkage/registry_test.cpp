/*
 * Tests the table of running transfers and the progress events. Keys pair a direction with a task
 * id, so a send and a receive of one task may run together, but not two of either. Adding a key
 * again fails until it is removed. The free functions share one process-wide table. Each progress
 * call emits one "transfer-progress" event, and a window that throws on delivery does not stop the
 * caller.
 */
#include "linkage/registry.h"

#include <gtest/gtest.h>

#include "recording_app.h"

namespace {

TEST(LinkageRegistry, OneTransferPerTaskAndDirection) {
  linkage::ActiveTransfers registry;
  const auto send = linkage::send_key("t-1");
  const auto recv = linkage::recv_key("t-1");
  EXPECT_EQ(send, "send:t-1");
  EXPECT_EQ(recv, "recv:t-1");

  EXPECT_EQ(registry.add(send), base::Status());
  EXPECT_EQ(registry.add(send), base::Status(base::fail("该任务已在传输中")));
  EXPECT_EQ(registry.add(recv), base::Status());  // the other direction is another transfer
  EXPECT_EQ(registry.add(linkage::send_key("t-2")), base::Status());

  registry.remove(send);
  EXPECT_FALSE(registry.contains(send));
  EXPECT_TRUE(registry.contains(recv));
  EXPECT_EQ(registry.add(send), base::Status());  // once ended, it can start again
  registry.remove("send:unknown");                // removing what is not there is harmless

  // The process-wide registry behind the free functions.
  const auto key = linkage::send_key("registry-test-task");
  // The key is unusual because this table is process-wide and is also used by the transfer tests.
  ASSERT_EQ(linkage::register_active_transfer(key), base::Status());
  EXPECT_EQ(linkage::register_active_transfer(key), base::Status(base::fail("该任务已在传输中")));
  linkage::unregister_active_transfer(key);
  EXPECT_EQ(linkage::register_active_transfer(key), base::Status());
  linkage::unregister_active_transfer(key);
  EXPECT_FALSE(linkage::ACTIVE_TRANSFERS.contains(key));
}

TEST(LinkageRegistry, ProgressPayloads) {
  test_support::RecordingApp app;
  // Bytes are cumulative: 0, then 1048576 at halfway, then 2097152 with "done".
  linkage::emit_transfer_progress(app, "t-1", "send", 0, 2097152, "running");
  linkage::emit_transfer_progress(app, "t-1", "send", 1048576, 2097152, "running");
  linkage::emit_transfer_progress(app, "t-1", "send", 2097152, 2097152, "done");
  // Only a call given error text adds an "error" field; the three payloads above have none.
  linkage::emit_transfer_progress(app, "t-2", "recv", 0, 0, "error", "块 3 sha256 校验失败");
  std::vector<std::string> payloads;
  for (const auto& p : app.events("transfer-progress")) payloads.push_back(base::dump_compact(p));
  EXPECT_EQ(
      payloads,
      (std::vector<std::string>{
          R"({"task_id":"t-1","direction":"send","sent_bytes":0,"total_bytes":2097152,"status":"running"})",
          R"({"task_id":"t-1","direction":"send","sent_bytes":1048576,"total_bytes":2097152,"status":"running"})",
          R"({"task_id":"t-1","direction":"send","sent_bytes":2097152,"total_bytes":2097152,"status":"done"})",
          R"({"task_id":"t-2","direction":"recv","sent_bytes":0,"total_bytes":0,"status":"error","error":"块 3 sha256 校验失败"})"}));
  EXPECT_EQ(app.calls().size(), 4u);  // nothing but the events
}

// A window that refuses delivery does not stop the transfer that reports to it.
TEST(LinkageRegistry, ADeliveryFailureIsIgnored) {
  struct Refusing : test_support::RecordingApp {
    // Delivery that always throws; emit_transfer_progress must swallow the exception itself.
    void emit(std::string_view, const base::OJson&) override { throw std::runtime_error("gone"); }
  } app;
  EXPECT_NO_THROW(linkage::emit_transfer_progress(app, "t", "recv", 0, 0, "running"));
}

}  // namespace
