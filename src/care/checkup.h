// The check-up cache "last_checkup.json": the outcome of the last check-up per root cause, so
// later readers can tell what was found without scanning again. Any thread: every read-change-
// write of the file happens under one process-wide lock, so concurrent writers lose nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "care/causes.h"

namespace care {

inline constexpr std::string_view kHealthSnapshotTarget = "kestrune_client::health_snapshot";

struct ModuleState {
  std::string module;  // "m1_startup" ... "m10_browser", or "unknown"
  bool detected = false;
  std::string severity;
  std::string summary;
  static constexpr auto fields() {
    return std::tuple{base::field("module", &ModuleState::module),
                      base::field("detected", &ModuleState::detected),
                      base::field("severity", &ModuleState::severity),
                      base::field("summary", &ModuleState::summary)};
  }
  bool operator==(const ModuleState&) const = default;
};

struct CheckupCache {
  std::uint64_t at = 0;  // Unix seconds of the last write
  std::vector<ModuleState> modules;
  static constexpr auto fields() {
    return std::tuple{base::field_default("at", &CheckupCache::at),
                      base::field_default("modules", &CheckupCache::modules)};
  }
  bool operator==(const CheckupCache&) const = default;
};

// "last_checkup.json" in the data folder; nothing without a data folder (then nothing is
// read or written).
std::optional<std::filesystem::path> checkup_cache_path();

// The cache; nothing when there is no location, no readable file, or its content does not fit
// (not JSON, a wrong type, a member given twice, a module entry lacking a member). Never logs.
std::optional<CheckupCache> load_checkup_cache();

// Replaces the whole cache with one entry per result, in order, stamped now. Failures are
// logged, not returned.
void save_checkup_snapshot(const std::vector<DiagnosticsResult>& results);

// Puts one module's state into the cache: in place of the first entry with its module key,
// else at the end; stamps the cache now. A missing or damaged cache counts as empty. Failures
// are logged, not returned.
void merge_checkup_module(const ModuleState& state);

// The cache as the file holds it (pretty JSON, two-space indent), or the serialisation error.
base::Result<std::string> write_checkup_cache_json(const CheckupCache& cache);

}  // namespace care
