// The transfers running in this process (`ACTIVE_TRANSFERS`), so the UI cannot start one twice,
// and the "transfer-progress" events of both directions. Any thread; the registry's lock is
// held only for one comparison, insertion or removal.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace linkage {

// Keys of the registry: "send:{task}" and "recv:{task}", with the task id already trimmed.
std::string send_key(std::string_view task_id);
std::string recv_key(std::string_view task_id);

class ActiveTransfers {
 public:
  // "该任务已在传输中" when `key` is already registered.
  base::Status add(const std::string& key);
  // Removes `key` if present.
  void remove(const std::string& key);
  bool contains(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> keys_;
};

// The process-wide registry: the commands register before they start a transfer thread, the
// thread unregisters as its last step.
extern ActiveTransfers ACTIVE_TRANSFERS;

base::Status register_active_transfer(const std::string& key);
void unregister_active_transfer(const std::string& key);

// The payload of "transfer-progress". `error` is present exactly when `status` is "error".
struct TransferProgress {
  std::string task_id;
  std::string direction;  // "send" or "recv"
  std::uint64_t sent_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string status;  // "running", "done" or "error"
  std::optional<std::string> error;

  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &TransferProgress::task_id),
                      base::field("direction", &TransferProgress::direction),
                      base::field("sent_bytes", &TransferProgress::sent_bytes),
                      base::field("total_bytes", &TransferProgress::total_bytes),
                      base::field("status", &TransferProgress::status),
                      base::field_skip_none("error", &TransferProgress::error)};
  }
};

// Emits "transfer-progress" to every window. Nothing on the way may stop the transfer: a
// failure to deliver is ignored.
void emit_transfer_progress(base::AppHandle& app, std::string_view task_id,
                            std::string_view direction, std::uint64_t sent_bytes,
                            std::uint64_t total_bytes, std::string_view status,
                            std::optional<std::string> error = std::nullopt);

}  // namespace linkage
