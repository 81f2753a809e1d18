// The heartbeat: every 60 s the device tells the cloud it is alive; the answer may replace
// the access policy, call the main window to the front and announce transfers; after each
// beat the pending sends are fetched and the page told when they change. Runs on its own
// detached thread; `send_heartbeat` may be called from any thread with a state of its own
// (tests call it directly).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/periodic.h"
#include "base/result.h"

namespace heartbeat {

inline constexpr std::string_view kHeartbeatTarget = "kestrune_client::core::heartbeat";
inline constexpr std::string_view kHeartbeatPath = "/api/home/device/heartbeat";
// Measured from the end of one beat to the start of the next.
inline constexpr std::uint64_t HEARTBEAT_INTERVAL_SECS = 60;

// The body of a beat.
struct HeartbeatRequest {
  std::string os_info;
  std::string app_version;
  static constexpr auto fields() {
    return std::tuple{base::field("os_info", &HeartbeatRequest::os_info),
                      base::field("app_version", &HeartbeatRequest::app_version)};
  }
};

// What the heartbeat remembers from one beat to the next, for as long as its loop runs (a
// restart announces everything afresh). The loop owns it and hands it to every beat.
struct HeartbeatState {
  // Task ids whose "incoming-transfer" was emitted; only ever grows.
  std::set<std::string> announced_incoming_tasks;
  // The JSON text of the pending-send list last emitted; empty until the first fetch.
  std::string last_pending_send_json;
};

// One beat: the request, then what its answer carries ("acl", "locate_ping",
// "incoming_transfer"), then the pending sends. Gives the beat's error text when the request
// could not be made or was refused ("status={}"); what follows a successful request never
// fails the beat. Blocking (network); never called under a lock.
base::Status send_heartbeat(base::AppHandle& app, HeartbeatState& state);

// One beat at once, then one every HEARTBEAT_INTERVAL_SECS after the end of the previous;
// failed beats are logged at debug level and change nothing else. Returns only when `sleep`
// says so.
void heartbeat_loop(base::AppHandlePtr app, const base::Sleeper& sleep);

// The heartbeat thread's entry: heartbeat_loop with the real sleep; never returns.
void heartbeat_loop_thread(base::AppHandlePtr app);

}  // namespace heartbeat
