// The receiving half of a directory transfer: `linkage_receive` checks its arguments, registers
// the transfer and starts its thread; the thread waits for the sender's manifest, checks it,
// then downloads, checks, decrypts and writes every data chunk into a new folder of the save
// folder, with progress events, and reports the download finished. The command runs on the
// command thread; the transfer on a detached thread of its own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/periodic.h"
#include "base/result.h"

namespace linkage {

inline constexpr std::string_view kRecvTarget = "kestrune_client::linkage::transfer_recv";

// Chunk 0 is asked for at most this often, this many seconds apart (two hours).
inline constexpr std::uint64_t MANIFEST_WAIT_ATTEMPTS = 480;
inline constexpr std::uint64_t MANIFEST_WAIT_INTERVAL_SECS = 15;

// The relay's header with the lower-case hex SHA-256 of a data chunk's body.
inline constexpr std::string_view kChunkDigestHeader = "X-Chunk-SHA256";

struct ReceiveJob {
  base::AppHandlePtr app;
  std::string task_id;   // trimmed
  std::string save_dir;  // as given
};

// The command: "任务 ID 为空", "请选择保存目录", "该任务已在传输中", or the system's text when no
// thread can be started (the transfer is then unregistered again). Success: the thread runs.
base::Status linkage_receive(base::AppHandlePtr app, std::string_view task_id,
                             std::string save_dir);

// One whole receive on the calling thread: the download, the "transfer-progress" events, the
// log lines and, last, the unregistration of the transfer.
// `sleep` makes the pauses between two asks for chunk 0; false from it ends the wait.
void receive_transfer(ReceiveJob job, const base::Sleeper& sleep = base::sleep_secs);

}  // namespace linkage
