// The ten root causes by which the care engine explains a troubled computer, and the records
// its scans share: one result per cause, the startup scan's result and one finding of a scan.
// A cause's row holds all that is known of it, its probe and its treatment too. Any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace care {

// Severity words of every probe; "critical" only for the disk.
inline constexpr std::string_view kLow = "low";
inline constexpr std::string_view kMedium = "medium";
inline constexpr std::string_view kHigh = "high";
inline constexpr std::string_view kCritical = "critical";

// What the diagnosis keeps of a probe.
struct ModuleOutcome {
  std::string severity;
  bool detected = false;
  std::vector<std::string> evidence;
};

struct TreatmentWorld;    // treatment.h
struct TreatmentActions;  // treatment.h

struct RootCause {
  std::uint8_t id;
  std::string_view module;  // "m1_startup" ... "m10_browser"
  std::string_view title;
  std::string_view summary;  // the plain-language explanation shown with every result
  std::uint32_t estimated_time_sec;
  bool fixable;  // also whether the treatment needs the user's consent
  // The symptom tags of its experience reports: one or two (an empty second one is none).
  std::array<std::string_view, 2> symptom_tags;
  // Whether a real treatment run reports how it went; advice-only causes teach the cloud
  // nothing.
  bool reports_experience;
  // This system's probe of the cause, reduced to an outcome (the diagnosis's).
  ModuleOutcome (*scan)();
  // The actions of a dry or a real treatment run, the probe read from `world` (the engine
  // around it is treatment.h).
  TreatmentActions (*treat)(const TreatmentWorld& world, bool dry_run);
};

// Ids 1 to 10, in order.
const std::array<RootCause, 10>& root_causes();
// The cause with that id, or nothing.
const RootCause* find_cause(std::uint8_t id);
// The cause whose module key is exactly `module` (case matters), or nothing.
const RootCause* find_cause_by_module(std::string_view module);

// The title, or "未知" for an id outside 1 to 10.
std::string_view cause_title(std::uint8_t id);
// The module key, or "unknown" for an id outside 1 to 10.
std::string_view module_key(std::uint8_t id);
// The symptom tags of a cause in experience reports; empty outside 1 to 10.
std::vector<std::string> cause_symptom_tags(std::uint8_t cause);

// "注册表·当前用户" ... "自启动服务" for kinds 0 to 4; "未知" otherwise.
std::string_view startup_kind_label(std::uint8_t kind);

// One cause's result of the quick scan.
struct DiagnosticsResult {
  std::uint8_t id = 0;
  std::string name;
  bool detected = false;
  std::string severity;
  std::string summary;
  std::vector<std::string> evidence;
  bool fixable = false;
  bool requires_user_consent = false;
  std::uint32_t estimated_time_sec = 0;
  std::optional<std::uint32_t> boot_seconds;   // cause 1 only
  std::optional<std::uint32_t> startup_items;  // present exactly when boot_seconds is
  static constexpr auto fields() {
    return std::tuple{
        base::field("id", &DiagnosticsResult::id),
        base::field("name", &DiagnosticsResult::name),
        base::field("detected", &DiagnosticsResult::detected),
        base::field("severity", &DiagnosticsResult::severity),
        base::field("summary", &DiagnosticsResult::summary),
        base::field("evidence", &DiagnosticsResult::evidence),
        base::field("fixable", &DiagnosticsResult::fixable),
        base::field("requires_user_consent", &DiagnosticsResult::requires_user_consent),
        base::field("estimated_time_sec", &DiagnosticsResult::estimated_time_sec),
        base::field_skip_none("boot_seconds", &DiagnosticsResult::boot_seconds),
        base::field_skip_none("startup_items", &DiagnosticsResult::startup_items)};
  }
  bool operator==(const DiagnosticsResult&) const = default;
};

// One entry found by a scan: a startup entry (startup scan) or a process (process scan).
struct ScanFinding {
  std::string name;
  std::string path;    // command line or executable path; may be empty
  std::string detail;  // the process scan's reason
  std::uint32_t pid = 0;
  bool keep = false;      // a startup entry never to be disabled
  std::uint8_t kind = 0;  // startup entry kind (startup_kind_label); 4 is a service
  bool operator==(const ScanFinding&) const = default;
};

// The startup-item scan's result.
struct ModuleScan {
  std::string severity;
  std::vector<std::string> evidence;
  std::vector<ScanFinding> findings;
  std::vector<std::string> notes;  // remarks about the scan itself
  bool detected = false;
};

}  // namespace care
