// Pairing with an owner's account: a pairing code from the cloud, then polls until the owner
// approves, when the managed device's credentials are stored. Any thread; the commands run on
// the command thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"

namespace cloud {

inline constexpr std::string_view kPairPath = "/api/home/device/pair";
inline constexpr std::string_view kPairStatusPath = "/api/home/device/pair/status";

struct PairSession {
  std::string pair_code;   // never empty
  std::string poll_token;  // never empty
  std::int64_t expires_in_sec = 600;
  static constexpr auto fields() {
    return std::tuple{base::field("pair_code", &PairSession::pair_code),
                      base::field("poll_token", &PairSession::poll_token),
                      base::field("expires_in_sec", &PairSession::expires_in_sec)};
  }
};

struct PairPoll {
  std::string status;                    // as the cloud sent it, "pending" when it sent none
  std::optional<std::string> device_id;  // only for "approved"
  static constexpr auto fields() {
    return std::tuple{base::field("status", &PairPoll::status),
                      base::field("device_id", &PairPoll::device_id)};
  }
};

// POST /api/home/device/pair without a token; stores nothing.
base::Result<PairSession> pair_create_session();

// GET /api/home/device/pair/status?poll_token=...; on "approved" stores the managed device's
// credentials (replacing any earlier ones). A save that fails is an error, not an approval.
base::Result<PairPoll> pair_poll_status(const std::string& poll_token);

}  // namespace cloud
