// What the cloud does for this computer and what waits for the owner: the device's activity,
// service requests between a managed device and its manager, the to-do list, and feedback.
// Read strictly from the cloud, written to the UI in declared order. Any thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace account {

// ---- device activity and service requests ---------------------------------------------

struct ActivityItem {
  // The string members are read with field and have no fallback, while the optional ones may be
  // absent and then stay empty.
  std::string task_id;
  std::string playbook_name;
  std::string state;
  std::optional<std::string> state_label;
  std::optional<std::string> summary;
  // Optional like summary and created_at; only task_id, playbook_name and state lack a fallback.
  std::optional<std::string> gate_reason;
  std::optional<std::string> created_at;
  // Maps each JSON key to the member it fills; these key strings are what is read from the cloud
  // and written to the UI, so renaming one changes both sides.
  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &ActivityItem::task_id),
                      base::field("playbook_name", &ActivityItem::playbook_name),
                      base::field("state", &ActivityItem::state),
                      base::field("state_label", &ActivityItem::state_label),
                      base::field("summary", &ActivityItem::summary),
                      base::field("gate_reason", &ActivityItem::gate_reason),
                      base::field("created_at", &ActivityItem::created_at)};
  }
};

struct ActivityResponse {
  // items is read with field, not field_default as in MyFeedbackList, so the key has no empty-list
  // fallback.
  std::vector<ActivityItem> items;
  static constexpr auto fields() {
    return std::tuple{base::field("items", &ActivityResponse::items)};
  }
};

struct ServiceRequestResult {
  // request_id and status have no fallback; deduped is the one member that does.
  std::string request_id;
  std::string status;
  bool deduped = false;  // the cloud took it as a repeat of a request it holds
  std::optional<std::string> message;
  static constexpr auto fields() {
    // A reply without deduped leaves it false, so a repeat shows only when the cloud says so.
    return std::tuple{base::field("request_id", &ServiceRequestResult::request_id),
                      base::field("status", &ServiceRequestResult::status),
                      base::field_default("deduped", &ServiceRequestResult::deduped),
                      base::field("message", &ServiceRequestResult::message)};
  }
};

struct DeviceServiceRequestItem {
  std::string request_id;
  std::string service_key;  // a key of the price list
  std::optional<std::string> service_name;
  std::optional<std::string> price_text;
  std::string status;  // "pending" is still open
  // May be absent; status has no fallback, so a test for an open request reads status, not this
  // label.
  std::optional<std::string> status_label;
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("request_id", &DeviceServiceRequestItem::request_id),
                      base::field("service_key", &DeviceServiceRequestItem::service_key),
                      base::field("service_name", &DeviceServiceRequestItem::service_name),
                      base::field("price_text", &DeviceServiceRequestItem::price_text),
                      base::field("status", &DeviceServiceRequestItem::status),
                      base::field("status_label", &DeviceServiceRequestItem::status_label),
                      base::field("created_at", &DeviceServiceRequestItem::created_at)};
  }
};

// Wraps the device's list; as in ActivityResponse, items is read with field.
struct DeviceServiceRequestsResponse {
  std::vector<DeviceServiceRequestItem> items;
  static constexpr auto fields() {
    return std::tuple{base::field("items", &DeviceServiceRequestsResponse::items)};
  }
};

// Same keys as DeviceServiceRequestItem without status and status_label, plus device_id and
// device_name for the device that asked.
struct ManagerServiceRequestItem {
  std::string request_id;
  std::string device_id;  // the device that asked
  std::optional<std::string> device_name;
  std::string service_key;
  std::optional<std::string> service_name;
  std::optional<std::string> price_text;
  std::optional<std::string> created_at;
  static constexpr auto fields() {
    return std::tuple{base::field("request_id", &ManagerServiceRequestItem::request_id),
                      base::field("device_id", &ManagerServiceRequestItem::device_id),
                      base::field("device_name", &ManagerServiceRequestItem::device_name),
                      base::field("service_key", &ManagerServiceRequestItem::service_key),
                      base::field("service_name", &ManagerServiceRequestItem::service_name),
                      base::field("price_text", &ManagerServiceRequestItem::price_text),
                      base::field("created_at", &ManagerServiceRequestItem::created_at)};
  }
};

struct ManagerServiceRequestsResponse {
  std::vector<ManagerServiceRequestItem> items;
  static constexpr auto fields() {
    return std::tuple{base::field("items", &ManagerServiceRequestsResponse::items)};
  }
};

// ---- to-dos ----------------------------------------------------------------------------

struct TodoItem {
  std::string kind;    // "gate", "failed", "expiring", "request", "location", ...
  std::string ref_id;  // what it concerns; for "request", the service request's id
  // Everything after ref_id is optional, so a to-do may arrive with only its kind and ref_id.
  std::optional<std::string> severity;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> device_name;
  std::optional<std::string> created_at;
  // kind has no fallback; a kind outside those listed above is still read as a plain string.
  static constexpr auto fields() {
    return std::tuple{base::field("kind", &TodoItem::kind),
                      base::field("ref_id", &TodoItem::ref_id),
                      base::field("severity", &TodoItem::severity),
                      base::field("title", &TodoItem::title),
                      base::field("body", &TodoItem::body),
                      base::field("device_name", &TodoItem::device_name),
                      base::field("created_at", &TodoItem::created_at)};
  }
};

// `counts` and `total` are the cloud's; nothing is recounted against `items`.
struct TodosView {
  std::vector<TodoItem> items;
  std::map<std::string, std::uint32_t> counts;  // per kind
  // A reply without total leaves 0 even when items is not empty.
  std::uint32_t total = 0;
  static constexpr auto fields() {
    // counts and total fall back to an empty map and 0; items has no fallback.
    return std::tuple{base::field("items", &TodosView::items),
                      base::field_default("counts", &TodosView::counts),
                      base::field_default("total", &TodosView::total)};
  }
};

// ---- feedback --------------------------------------------------------------------------

struct FeedbackSubmitResponse {
  std::string id;
  // id and status have no fallback, while reward_eligible stays false when the key is absent.
  std::string status;
  bool reward_eligible = false;
  static constexpr auto fields() {
    return std::tuple{
        base::field("id", &FeedbackSubmitResponse::id),
        base::field("status", &FeedbackSubmitResponse::status),
        base::field_default("reward_eligible", &FeedbackSubmitResponse::reward_eligible)};
  }
};

// content and rewarded fall back to an empty string and false; id, type, title and status have
// none.
struct FeedbackItem {
  std::string id;
  std::string type;
  std::string title;
  std::string content;
  std::string status;  // "pending", "adopted", "verified", "rejected"
  bool rewarded = false;
  std::optional<std::string> created_at;
  std::optional<std::string> review_note;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &FeedbackItem::id),
                      base::field("type", &FeedbackItem::type),
                      base::field("title", &FeedbackItem::title),
                      base::field_default("content", &FeedbackItem::content),
                      base::field("status", &FeedbackItem::status),
                      base::field_default("rewarded", &FeedbackItem::rewarded),
                      base::field("created_at", &FeedbackItem::created_at),
                      base::field("review_note", &FeedbackItem::review_note)};
  }
};

struct MyFeedbackList {
  std::vector<FeedbackItem> items;
  static constexpr auto fields() {
    // The only list in this file read with field_default: a reply without items gives an empty
    // list.
    return std::tuple{base::field_default("items", &MyFeedbackList::items)};
  }
};

}  // namespace account
