/*
 * Keeps the keys of the running transfers in a vector guarded by one mutex, and sends the progress
 * events that both directions report. A command adds its key before it starts a transfer thread,
 * and that thread removes the key when it ends. The lookup and the insert happen under the same
 * lock, so when two adds of one key race, only one of them succeeds.
 */
#include "linkage/registry.h"

#include <algorithm>

#include "base/events.h"
#include "base/thread.h"

namespace linkage {

ActiveTransfers ACTIVE_TRANSFERS;

// The prefix keeps the two directions apart: task "abc" gives "send:abc" and "recv:abc", so one
// task can be sent and received at the same time.
std::string send_key(std::string_view task_id) { return "send:" + std::string(task_id); }
std::string recv_key(std::string_view task_id) { return "recv:" + std::string(task_id); }

base::Status ActiveTransfers::add(const std::string& key) {
  std::lock_guard lock(mu_);
  // The search is linear, because only a few transfers run at once.
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end())
    return base::fail("该任务已在传输中");
  keys_.push_back(key);
  return {};
}

void ActiveTransfers::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  // This erases every equal element; add refuses duplicates, so there is at most one.
  std::erase(keys_, key);
}

bool ActiveTransfers::contains(const std::string& key) const {
  std::lock_guard lock(mu_);
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

base::Status register_active_transfer(const std::string& key) { return ACTIVE_TRANSFERS.add(key); }

void unregister_active_transfer(const std::string& key) { ACTIVE_TRANSFERS.remove(key); }

void emit_transfer_progress(base::AppHandle& app, std::string_view task_id,
                            std::string_view direction, std::uint64_t sent_bytes,
                            std::uint64_t total_bytes, std::string_view status,
                            std::optional<std::string> error) {
  TransferProgress progress{std::string(task_id), std::string(direction), sent_bytes,
                            total_bytes,          std::string(status),    std::move(error)};
  // A progress report never ends a transfer.
  (void)base::run_catching(
      [&] { app.emit(base::events::kTransferProgress, base::to_json(progress)); });
}

}  // namespace linkage
