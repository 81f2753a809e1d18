// What the service reports about the account's devices: the first check-up, the monthly
// report, and the learning engine's score card, value ledger and learned skills. Nothing is
// computed here: the records are read strictly and written to the UI in declared order, floats
// as floats. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace account {

// ---- periodic reports ------------------------------------------------------------------

struct FirstCheckupMetrics {
  // Every measure is optional, so one the service left out stays empty instead of reading as zero.
  // The before and after boot times are kept apart, and their difference is not taken here.
  std::optional<double> boot_seconds_before;
  std::optional<double> boot_seconds_after;
  std::optional<double> space_freed_mb;
  // Counts are unsigned 64-bit integers, while sizes and times are doubles.
  std::optional<std::uint64_t> startup_items_cleaned;
  std::optional<std::uint64_t> repairs_count;
  static constexpr auto fields() {
    return std::tuple{
        base::field("boot_seconds_before", &FirstCheckupMetrics::boot_seconds_before),
        base::field("boot_seconds_after", &FirstCheckupMetrics::boot_seconds_after),
        base::field("space_freed_mb", &FirstCheckupMetrics::space_freed_mb),
        base::field("startup_items_cleaned", &FirstCheckupMetrics::startup_items_cleaned),
        base::field("repairs_count", &FirstCheckupMetrics::repairs_count)};
  }
};

// has_data is the only non-optional member and is read with base::field rather than field_default,
// so it gets no fallback from field_default. metrics is read as a nested object through
// FirstCheckupMetrics::fields.
struct FirstCheckup {
  bool has_data = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<base::Json> checked_at;  // the service's form, passed on as it came
  std::optional<FirstCheckupMetrics> metrics;
  static constexpr auto fields() {
    return std::tuple{base::field("has_data", &FirstCheckup::has_data),
                      base::field("device_id", &FirstCheckup::device_id),
                      base::field("device_name", &FirstCheckup::device_name),
                      base::field("checked_at", &FirstCheckup::checked_at),
                      base::field("metrics", &FirstCheckup::metrics)};
  }
};

// Both members go through field_default, so {} reads as action "" with count 0.
struct MonthlyTopAction {
  std::string action;
  std::uint64_t count = 0;
  static constexpr auto fields() {
    return std::tuple{base::field_default("action", &MonthlyTopAction::action),
                      base::field_default("count", &MonthlyTopAction::count)};
  }
};

// device_id and repairs fall back to "" and 0. device_name and space_freed_mb stay empty when
// absent, so a device with no measured space is told apart from one that freed 0 MB.
struct MonthlyByDevice {
  std::string device_id;
  std::optional<std::string> device_name;
  std::uint64_t repairs = 0;
  std::optional<double> space_freed_mb;
  static constexpr auto fields() {
    return std::tuple{base::field_default("device_id", &MonthlyByDevice::device_id),
                      base::field("device_name", &MonthlyByDevice::device_name),
                      base::field_default("repairs", &MonthlyByDevice::repairs),
                      base::field("space_freed_mb", &MonthlyByDevice::space_freed_mb)};
  }
};

// Every member has a default or is optional: {} is a report.
struct MonthlyReport {
  // month falls back to "" through field_default, and nothing here checks its form.
  std::string month;
  std::optional<std::uint64_t> devices_count;
  std::optional<std::uint64_t> total_repairs;
  std::optional<std::uint64_t> treatments_count;
  std::optional<double> space_freed_mb;
  std::optional<double> boot_saved_seconds;
  // The lists are optional vectors, so a missing list stays nullopt, distinct from a list the
  // service sent with no entries.
  std::optional<std::vector<MonthlyTopAction>> top_actions;
  std::optional<std::vector<MonthlyByDevice>> by_device;
  std::optional<std::uint64_t> threats_blocked;
  // Money is whole cents in an unsigned integer, with money_saved_basis beside it as the service's
  // own text.
  std::optional<std::uint64_t> money_saved_cents;
  std::optional<std::string> money_saved_basis;
  static constexpr auto fields() {
    return std::tuple{base::field_default("month", &MonthlyReport::month),
                      base::field("devices_count", &MonthlyReport::devices_count),
                      base::field("total_repairs", &MonthlyReport::total_repairs),
                      base::field("treatments_count", &MonthlyReport::treatments_count),
                      base::field("space_freed_mb", &MonthlyReport::space_freed_mb),
                      base::field("boot_saved_seconds", &MonthlyReport::boot_saved_seconds),
                      base::field("top_actions", &MonthlyReport::top_actions),
                      base::field("by_device", &MonthlyReport::by_device),
                      base::field("threats_blocked", &MonthlyReport::threats_blocked),
                      base::field("money_saved_cents", &MonthlyReport::money_saved_cents),
                      base::field("money_saved_basis", &MonthlyReport::money_saved_basis)};
  }
};

// ---- learning-engine metrics and skills ------------------------------------------------

struct SymptomTag {
  // Unlike count, tag is read with base::field, so it gets no fallback from field_default.
  std::string tag;
  std::uint64_t count = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("tag", &SymptomTag::tag),
                      base::field_default("count", &SymptomTag::count)};
  }
};

// Counts and the tag list fall back to 0 and empty through field_default. The rate and the average
// stay optional, so a rate that was not reported is not shown as 0.
struct SorvelMetrics {
  std::uint64_t total_experiences = 0;
  std::optional<double> first_try_success_rate;  // a fraction
  std::optional<double> avg_resolution_seconds;
  std::uint64_t skills_learned = 0;
  std::uint64_t skill_reuse_count = 0;
  // Each entry is read through SymptomTag::fields, and an absent list reads as empty.
  std::vector<SymptomTag> top_symptom_tags;
  static constexpr auto fields() {
    return std::tuple{base::field_default("total_experiences", &SorvelMetrics::total_experiences),
                      base::field("first_try_success_rate", &SorvelMetrics::first_try_success_rate),
                      base::field("avg_resolution_seconds", &SorvelMetrics::avg_resolution_seconds),
                      base::field_default("skills_learned", &SorvelMetrics::skills_learned),
                      base::field_default("skill_reuse_count", &SorvelMetrics::skill_reuse_count),
                      base::field_default("top_symptom_tags", &SorvelMetrics::top_symptom_tags)};
  }
};

// All counts default to 0 and month defaults to "", and nothing here checks that fixed is at most
// handled.
struct ValueLedger {
  std::string month;
  std::uint64_t handled = 0;
  std::uint64_t fixed = 0;  // of those handled, fixed at the first try
  std::uint64_t skills_learned = 0;
  // Only the estimate is optional, so an absent estimate is not written as 0 hours.
  std::optional<double> hours_saved_estimate;
  static constexpr auto fields() {
    return std::tuple{base::field_default("month", &ValueLedger::month),
                      base::field_default("handled", &ValueLedger::handled),
                      base::field_default("fixed", &ValueLedger::fixed),
                      base::field_default("skills_learned", &ValueLedger::skills_learned),
                      base::field("hours_saved_estimate", &ValueLedger::hours_saved_estimate)};
  }
};

// skill_key is read with base::field and every other member with field_default, so a missing
// confidence reads as 0 and a missing status as "".
struct SkillItem {
  std::string skill_key;
  // A fraction, kept as the 32-bit float it is: written in its shortest form (0.85), and as
  // null when the cloud's number lies beyond the f32 range.
  float confidence = 0;
  // times_used is unsigned 32-bit, narrower than the 64-bit counts of the reports.
  std::uint32_t times_used = 0;
  std::vector<std::string> symptom_tags;
  std::string status;  // "candidate", "active", "disabled"
  static constexpr auto fields() {
    return std::tuple{base::field("skill_key", &SkillItem::skill_key),
                      base::field_default("confidence", &SkillItem::confidence),
                      base::field_default("times_used", &SkillItem::times_used),
                      base::field_default("symptom_tags", &SkillItem::symptom_tags),
                      base::field_default("status", &SkillItem::status)};
  }
};

// learned_count is a member of its own, not derived from skills.size(), and nothing here keeps the
// two equal.
struct SkillsSummary {
  std::uint32_t learned_count = 0;
  std::vector<SkillItem> skills;
  // top_improvement stays empty when the service gives none.
  std::optional<std::string> top_improvement;
  static constexpr auto fields() {
    return std::tuple{base::field_default("learned_count", &SkillsSummary::learned_count),
                      base::field_default("skills", &SkillsSummary::skills),
                      base::field("top_improvement", &SkillsSummary::top_improvement)};
  }
};

}  // namespace account
