// The relay of directory transfers in the fake cloud: devices told apart by their bearer
// tokens, transfer tasks with a source and a target device, the chunk store with its two finish
// calls, the public keys the devices register and the renewal of their tokens; and faults that
// make it answer or tamper the ways a faulty or hostile relay could. Beside it, the account side
// of a task's life: the account's device list, creating a task and its actions (accept, reject,
// abort), the source's pending sends and the heartbeat that offers an uploaded task to its
// target. While the relay knows no device, the account-side routes, the pending sends and the
// heartbeat answer as an unscripted route does, and a device token it does not know gets that
// answer from the latter two, so runs with other credentials see no change. Thread-safe; the
// routes stay usable after the FakeRelay object is gone (they then keep what they held).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake_cloud.h"

namespace fake_cloud {

inline constexpr std::string_view kRelayTransfersPrefix = "/api/v1/device/linkage/transfers/";
inline constexpr std::string_view kRelayRegisterPath = "/api/v1/device/linkage/register-pubkey";
inline constexpr std::string_view kRelayRefreshPath = "/api/home/device/refresh";
inline constexpr std::string_view kChunkDigestHeader = "X-Chunk-SHA256";
inline constexpr std::string_view kRelayDevicesPath = "/api/v1/me/devices";
inline constexpr std::string_view kRelayTasksPath = "/api/v1/me/linkage/transfers";
inline constexpr std::string_view kRelayPendingSendPath = "/api/v1/device/linkage/pending-send";
inline constexpr std::string_view kRelayHeartbeatPath = "/api/home/device/heartbeat";

// One way of misbehaving, applied to the chunk requests it matches.
struct RelayFault {
  enum class Kind {
    Status,       // answers `status` with {"detail": `detail`} instead
    FlipByte,     // serves the chunk with byte `offset` flipped
    Serve,        // serves chunk `other_chunk` of `other_task` (empty: the same task) instead
    NoDigest,     // serves the chunk without its digest header
    UpperDigest,  // the digest header in upper-case hex
    Truncate,     // serves the first half of the chunk
    Oversize,     // serves the chunk with `extra` bytes after it
    Hold,         // holds the answer until release() (or the relay ends)
  };
  Kind kind = Kind::Status;
  std::string method = "GET";  // "GET" (download) or "POST" (upload)
  std::string task;            // empty: every task
  std::uint64_t chunk = 0;
  int status = 500;
  std::string detail;
  std::uint64_t offset = 0;
  std::string other_task;
  std::uint64_t other_chunk = 0;
  std::uint64_t extra = 1;
  int times = -1;  // how many answers it changes; -1: all of them
};

struct RelayTask {
  std::string source;  // device ids
  std::string target;
  // "pending_approval" (created) -> "approved" (accepted; tasks added by add_task start here)
  // -> "uploaded" (finish-upload) -> "completed" (finish-download); or "rejected", "aborted".
  std::string status = "approved";
  std::string root_label;  // as created
  std::int64_t file_count = 0;
  std::int64_t total_bytes = 0;
  std::map<std::uint64_t, std::string> chunks;  // as uploaded
  std::optional<std::string> manifest_hash;     // set by finish-upload
  bool downloaded = false;                      // finish-download arrived
  std::uint64_t upload_order = 0;               // finish-uploads so far when this one arrived
};

class FakeRelay {
 public:
  // Adds the relay's routes to `cloud`: chunk upload and download, finish-upload and
  // finish-download under kRelayTransfersPrefix, register-pubkey and the device-token renewal;
  // the device list, task creation ("lt-1", "lt-2", ...) and actions, pending sends and the
  // heartbeat. A script of the same route replaces the relay's.
  explicit FakeRelay(FakeCloud& cloud);
  ~FakeRelay();  // releases held answers
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // `name` is the device's name in the device list and in the offers of its sends.
  void add_device(std::string device_id, std::string token, std::string name = {});
  void add_task(std::string task_id, std::string source_device, std::string target_device);

  void add_fault(RelayFault fault);
  void clear_faults();
  // Lets held answers go, and every later one that a Hold fault matches.
  void release();

  // The device's current token (renewals replace it), or "" for an unknown device.
  std::string token(std::string_view device_id) const;
  std::optional<std::string> pubkey(std::string_view device_id) const;
  std::optional<RelayTask> task(std::string_view task_id) const;
  // Stores a chunk as if the source had uploaded it (forged manifests), and marks the upload
  // finished.
  void put_chunk(std::string_view task_id, std::uint64_t n, std::string bytes);
  void finish_upload(std::string_view task_id, std::string manifest_hash);

  // The control of the standalone server: a JSON object with any of
  //   "devices": [{"id","token","name"}], "tasks": [{"id","source","target"}],
  //   "faults": [{"kind": "status"|"flip_byte"|"serve"|"no_digest"|"upper_digest"|"truncate"|
  //              "oversize"|"hold", "method", "task", "chunk", "status", "detail", "offset",
  //              "other_task", "other_chunk", "extra", "times"}],
  //   "clear_faults": true, "release": true
  // applied in that order; and its state for GET: {"tasks": {id: {"source","target","status",
  // "chunks": [n...], "manifest_hash", "downloaded"}}, "pubkeys": {device: key},
  // "tokens": {device: token}}.
  Reply control(std::string_view body);
  std::string state_json() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fake_cloud
