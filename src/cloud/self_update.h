// The self-update check: asks the cloud whether a newer client version is offered and logs the
// answer; it never downloads or installs anything. Runs on its own detached thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/periodic.h"

namespace cloud {

inline constexpr std::uint64_t UPDATE_CHECK_INTERVAL_SECS = 21'600;

struct UpdateInfo {
  std::string latest;
  bool mandatory = false;
  std::uint8_t rollout_pct = 0;  // percent
  std::string download_url;      // read for the answer's shape, not used
  std::optional<std::string> changelog;
  std::optional<std::string> signature;

  static constexpr auto fields() {
    return std::tuple{base::field("latest", &UpdateInfo::latest),
                      base::field("mandatory", &UpdateInfo::mandatory),
                      base::field_default("rollout_pct", &UpdateInfo::rollout_pct),
                      base::field("download_url", &UpdateInfo::download_url),
                      base::field("changelog", &UpdateInfo::changelog),
                      base::field("signature", &UpdateInfo::signature)};
  }
};

struct UpdateCheckResponse {
  bool update_available = false;
  std::optional<UpdateInfo> info;
  bool in_rollout = false;

  static constexpr auto fields() {
    return std::tuple{base::field("update_available", &UpdateCheckResponse::update_available),
                      base::field("info", &UpdateCheckResponse::info),
                      base::field_default("in_rollout", &UpdateCheckResponse::in_rollout)};
  }
};

enum class UpdateCheckOutcome {
  UpToDate,    // the cloud says this version is current: no further check in this process
  CheckLater,  // failed, unreadable, or an update is offered: check again after the interval
};

// Asked with the query ver=APP_VERSION.
inline constexpr std::string_view kUpdateCheckPath = "/api/home/update/check";

// One check: the request for the current hardware id and the log lines of its answer.
UpdateCheckOutcome check_self_update_once();

// The loop: logs its start, checks, and sleeps the interval after every check that was not
// answered "up to date". Returns when the cloud says the client is current (or `sleep` ends
// the loop).
void check_self_update(const base::Sleeper& sleep);

// The thread's body: check_self_update with a plain sleep of the thread.
void check_self_update_thread();

}  // namespace cloud
