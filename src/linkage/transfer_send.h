// The sending half of a directory transfer: `linkage_send` checks its arguments, registers the
// transfer and starts its thread; the thread scans and signs the directory and uploads the
// sealed manifest and data chunks to the relay, one after another, with progress events.
// The command runs on the command thread; the transfer on a detached thread of its own.
#pragma once
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"

namespace linkage {

inline constexpr std::string_view kSendTarget = "kestrune_client::linkage::transfer_send";

struct SendJob {
  base::AppHandlePtr app;
  std::string task_id;        // trimmed
  std::string dir;            // as given
  std::string target_pubkey;  // as given; trimmed by the thread
};

// The command: "请填写任务 ID（从 Portal 互传任务详情复制）", "所选路径不是目录",
// "该任务已在传输中", or the system's text when no thread can be started (the transfer is then
// unregistered again). Success: the thread runs.
base::Status linkage_send(base::AppHandlePtr app, std::string_view task_id, std::string dir,
                          std::string target_pubkey);

// One whole send on the calling thread: the upload, the "transfer-progress" events, the log
// lines and, last, the unregistration of the transfer.
void send_transfer(SendJob job);

}  // namespace linkage
