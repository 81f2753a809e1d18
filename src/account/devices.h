// The account's devices, the care tasks the cloud ran on them, and the teams that group people
// and devices of a business account. Read strictly from the cloud, written to the UI in
// declared order. Any thread.
#pragma once
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace account {

// ---- devices ---------------------------------------------------------------------------

struct DeviceSubscription {
  // subscription_id, tier and active have no fallback, while the price and the dates may be
  // absent.
  std::string subscription_id;
  std::string tier;
  std::optional<double> price_cny;  // yuan
  // started_at and expires_at stay strings; nothing here compares expires_at with the clock or
  // with active.
  std::optional<std::string> started_at;
  std::optional<std::string> expires_at;
  // Read with field, not field_default, although it starts as false.
  bool active = false;
  static constexpr auto fields() {
    return std::tuple{base::field("subscription_id", &DeviceSubscription::subscription_id),
                      base::field("tier", &DeviceSubscription::tier),
                      base::field("price_cny", &DeviceSubscription::price_cny),
                      base::field("started_at", &DeviceSubscription::started_at),
                      base::field("expires_at", &DeviceSubscription::expires_at),
                      base::field("active", &DeviceSubscription::active)};
  }
};

// device_id, carrier and status have no fallback; subscriptions falls back to an empty list and
// the rest are optional.
struct DeviceOverview {
  std::string device_id;
  std::string carrier;  // "pc", ...
  std::optional<std::string> device_name;
  std::optional<std::string> os_info;
  std::string status;
  std::optional<std::string> last_seen_at;
  // bound_at and last_rebind_at are kept as the cloud's strings and are not parsed here.
  std::optional<std::string> bound_at;
  std::optional<std::string> last_rebind_at;
  std::optional<std::string> fingerprint_masked;  // masked by the cloud
  // A reply without subscriptions gives an empty list.
  std::vector<DeviceSubscription> subscriptions;
  static constexpr auto fields() {
    return std::tuple{base::field("device_id", &DeviceOverview::device_id),
                      base::field("carrier", &DeviceOverview::carrier),
                      base::field("device_name", &DeviceOverview::device_name),
                      base::field("os_info", &DeviceOverview::os_info),
                      base::field("status", &DeviceOverview::status),
                      base::field("last_seen_at", &DeviceOverview::last_seen_at),
                      base::field("bound_at", &DeviceOverview::bound_at),
                      base::field("last_rebind_at", &DeviceOverview::last_rebind_at),
                      base::field("fingerprint_masked", &DeviceOverview::fingerprint_masked),
                      base::field_default("subscriptions", &DeviceOverview::subscriptions)};
  }
};

// `rename_device` with a name that is empty once trimmed is refused before any request.
inline constexpr std::string_view kDeviceNameEmpty = "设备名不能为空";

// ---- device tasks ----------------------------------------------------------------------

struct DeviceTask {
  // Only task_id, playbook_name and state lack a fallback; has_report falls back to false and the
  // rest are optional.
  std::string task_id;
  std::string playbook_name;
  // state is a string as the cloud names it; state_label is optional text beside it.
  std::string state;
  std::optional<std::string> state_label;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> gate_reason;  // why it waits at an approval gate
  std::optional<std::string> note;
  bool has_report = false;
  // Optional even when has_report is true; nothing here ties the two together.
  std::optional<std::string> summary_text;
  std::optional<std::string> fallback_status;  // manual follow-up, as the cloud names it
  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &DeviceTask::task_id),
                      base::field("playbook_name", &DeviceTask::playbook_name),
                      base::field("state", &DeviceTask::state),
                      base::field("state_label", &DeviceTask::state_label),
                      base::field("created_at", &DeviceTask::created_at),
                      base::field("updated_at", &DeviceTask::updated_at),
                      base::field("gate_reason", &DeviceTask::gate_reason),
                      base::field("note", &DeviceTask::note),
                      base::field_default("has_report", &DeviceTask::has_report),
                      base::field("summary_text", &DeviceTask::summary_text),
                      base::field("fallback_status", &DeviceTask::fallback_status)};
  }
};

// ---- teams -----------------------------------------------------------------------------

struct TeamSummary {
  // id and name have no fallback here, unlike TeamDetail, where the same keys do.
  std::string id;
  std::string name;
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &TeamSummary::id), base::field("name", &TeamSummary::name),
                      base::field("created_at", &TeamSummary::created_at)};
  }
};

// role falls back to an empty string; account_id has none.
struct TeamMember {
  std::string account_id;
  std::optional<std::string> phone;  // as the cloud gives it
  std::string role;
  static constexpr auto fields() {
    return std::tuple{base::field("account_id", &TeamMember::account_id),
                      base::field("phone", &TeamMember::phone),
                      base::field_default("role", &TeamMember::role)};
  }
};

// Every member has a default: any object is a team.
struct TeamDetail {
  std::string id;
  std::string name;
  std::optional<std::string> created_at;
  // May be absent; nothing here checks it against the members' account_id.
  std::optional<std::string> owner_account_id;
  // Falls back to an empty list; each member is read as a TeamMember.
  std::vector<TeamMember> members;
  static constexpr auto fields() {
    // With every key falling back, an empty id or name may mean the cloud sent none.
    return std::tuple{base::field_default("id", &TeamDetail::id),
                      base::field_default("name", &TeamDetail::name),
                      base::field("created_at", &TeamDetail::created_at),
                      base::field("owner_account_id", &TeamDetail::owner_account_id),
                      base::field_default("members", &TeamDetail::members)};
  }
};

// Only id lacks a fallback; carrier and status are optional here, although DeviceOverview gives
// them none.
struct TeamDevice {
  std::string id;
  std::optional<std::string> device_name;
  std::optional<std::string> carrier;
  std::optional<std::string> status;
  std::optional<std::string> last_seen_at;
  static constexpr auto fields() {
    return std::tuple{
        base::field("id", &TeamDevice::id), base::field("device_name", &TeamDevice::device_name),
        base::field("carrier", &TeamDevice::carrier), base::field("status", &TeamDevice::status),
        base::field("last_seen_at", &TeamDevice::last_seen_at)};
  }
};

}  // namespace account
