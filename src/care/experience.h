// Experience reports: what was done about a symptom on this computer and how it ended, sent to
// the cloud so it learns which treatments help. Informative only: each report goes out on a
// short-lived thread of its own, the caller never waits, failures are only logged.
// Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace care {

inline constexpr std::string_view kExperienceTarget = "kestrune_client::experience";
inline constexpr std::string_view kExperiencePath = "/api/home/experience";

struct ExperienceReport {
  std::string symptom_summary;
  std::vector<std::string> symptom_tags;
  std::string action_taken;
  std::string outcome;  // "success" or "failed"
  std::optional<std::string> root_cause;
  std::uint8_t safety_level = 1;  // 1 treatments and cleanups, 2 a reinstall
  std::optional<base::Json> metric_before;
  std::optional<base::Json> metric_after;
  bool user_confirmed = true;
  // Absent optional members are left out of the body, not sent as null.
  static constexpr auto fields() {
    return std::tuple{base::field("symptom_summary", &ExperienceReport::symptom_summary),
                      base::field("symptom_tags", &ExperienceReport::symptom_tags),
                      base::field("action_taken", &ExperienceReport::action_taken),
                      base::field("outcome", &ExperienceReport::outcome),
                      base::field_skip_none("root_cause", &ExperienceReport::root_cause),
                      base::field("safety_level", &ExperienceReport::safety_level),
                      base::field_skip_none("metric_before", &ExperienceReport::metric_before),
                      base::field_skip_none("metric_after", &ExperienceReport::metric_after),
                      base::field("user_confirmed", &ExperienceReport::user_confirmed)};
  }
  bool operator==(const ExperienceReport&) const = default;
};

// The report of how a one-click reinstall to `target_os` ended.
ExperienceReport reinstall_outcome_report(std::string_view target_os, bool success);

// Sends the report on a thread of its own and returns at once; when no thread can be started
// the report is dropped.
void spawn_report_experience(ExperienceReport report);

// One blocking attempt: POST /api/home/experience with the device token; the outcome is
// logged, nothing is retried or stored.
void report_experience(const ExperienceReport& report);

}  // namespace care
