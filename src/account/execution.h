// Care playbooks dispatched to the account's machines and the approvals that high-risk ones wait
// for: the task a dispatch created, the pending gates and the card the owner decides on. Read
// strictly from the cloud, written to the UI in declared order. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"

namespace account {

struct DispatchResponse {
  std::string task_id;
  std::string playbook;
  std::string carrier;  // "pc" or "server"
  std::optional<std::string> device_id;
  std::string state;
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &DispatchResponse::task_id),
                      base::field("playbook", &DispatchResponse::playbook),
                      base::field("carrier", &DispatchResponse::carrier),
                      base::field("device_id", &DispatchResponse::device_id),
                      base::field("state", &DispatchResponse::state),
                      base::field("created_at", &DispatchResponse::created_at)};
  }
};

// A PC dispatch targets this device: without a bound device id (no credentials, or an expired
// device token) it is refused before any request.
inline constexpr std::string_view kDispatchNeedsLogin = "未登录或凭证已过期，请先短信登录后再操作";

struct PendingGate {
  std::string task_id;
  std::string playbook;
  std::string carrier;
  std::optional<base::Json> server_id;  // whatever JSON the cloud names the server with
  std::optional<std::string> state;
  std::string danger_level;  // "low", "medium", "high"
  std::optional<std::string> gate_reason;
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &PendingGate::task_id),
                      base::field("playbook", &PendingGate::playbook),
                      base::field("carrier", &PendingGate::carrier),
                      base::field("server_id", &PendingGate::server_id),
                      base::field("state", &PendingGate::state),
                      base::field("danger_level", &PendingGate::danger_level),
                      base::field("gate_reason", &PendingGate::gate_reason),
                      base::field("created_at", &PendingGate::created_at)};
  }
};

struct ApprovalCard {
  std::string task_id;
  std::string playbook;
  std::string carrier;
  std::optional<base::Json> server_id;
  std::string danger_level;
  std::int64_t step_count = 0;
  bool has_rollback = false;
  std::optional<std::string> gate_reason;
  std::string body_yaml;  // the playbook; the UI lists its steps' names from it
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &ApprovalCard::task_id),
                      base::field("playbook", &ApprovalCard::playbook),
                      base::field("carrier", &ApprovalCard::carrier),
                      base::field("server_id", &ApprovalCard::server_id),
                      base::field("danger_level", &ApprovalCard::danger_level),
                      base::field("step_count", &ApprovalCard::step_count),
                      base::field("has_rollback", &ApprovalCard::has_rollback),
                      base::field("gate_reason", &ApprovalCard::gate_reason),
                      base::field("body_yaml", &ApprovalCard::body_yaml),
                      base::field("created_at", &ApprovalCard::created_at)};
  }
};

}  // namespace account
