// Transfers that wait for this device: the pending sends it must upload (asked of the cloud)
// and the incoming transfers the heartbeat announces. Any thread; no state of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace linkage {

// A transfer the cloud waits for this device to encrypt and upload.
struct PendingSendTask {
  std::string task_id;
  std::string root_label;
  std::int64_t file_count = 0;
  std::int64_t total_bytes = 0;
  std::string status;  // the cloud's own word, passed on unchanged
  std::string target_device_id;
  std::optional<std::string> target_pubkey;  // standard Base64 of 32 bytes

  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &PendingSendTask::task_id),
                      base::field("root_label", &PendingSendTask::root_label),
                      base::field("file_count", &PendingSendTask::file_count),
                      base::field("total_bytes", &PendingSendTask::total_bytes),
                      base::field("status", &PendingSendTask::status),
                      base::field("target_device_id", &PendingSendTask::target_device_id),
                      base::field("target_pubkey", &PendingSendTask::target_pubkey)};
  }
  bool operator==(const PendingSendTask&) const = default;
};

// A transfer announced to this device as its receiver.
struct IncomingTransfer {
  std::string task_id;
  std::string root_label;
  std::int64_t file_count = 0;
  std::int64_t total_bytes = 0;
  std::optional<std::string> source_device_name;

  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &IncomingTransfer::task_id),
                      base::field("root_label", &IncomingTransfer::root_label),
                      base::field("file_count", &IncomingTransfer::file_count),
                      base::field("total_bytes", &IncomingTransfer::total_bytes),
                      base::field("source_device_name", &IncomingTransfer::source_device_name)};
  }
  bool operator==(const IncomingTransfer&) const = default;
};

inline constexpr std::string_view kPendingSendPath = "/api/v1/device/linkage/pending-send";

// GET the pending-send list with the device token of `hardware_id`. Errors: the request's own
// text, server_error_text for a refused status, the client's decoding text for a body that is
// not JSON, "pending-send 解析失败: {}" for a "tasks" member that does not read. Blocking.
base::Result<std::vector<PendingSendTask>> fetch_pending_sends(const std::string& hardware_id);

// The list as compact JSON ("[]" when empty), or the writer's error text.
base::Result<std::string> serialize_pending_sends(const std::vector<PendingSendTask>& tasks);

}  // namespace linkage
