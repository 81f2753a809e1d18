/*
 * Keeps the per-module check-up cache on disk. A full quick-scan result replaces it wholesale,
 * while a single module's state is merged into whatever is stored. Both writers hand the finished
 * cache to store, which serialises it through write_checkup_cache_json and replaces the file
 * atomically, logging failures instead of returning them. The merge loads and stores while holding
 * g_checkup_lock, and the full save takes the same lock before it writes, so neither can overwrite
 * the other in the middle of a change.
 */
#include "care/checkup.h"

#include <algorithm>
#include <mutex>

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/time.h"

namespace care {
namespace {

// Held across every read-change-write of the file, so that a merge of the patrol and a full save
// of a diagnosis cannot undo each other.
std::mutex g_checkup_lock;

// Writes the cache; the two writers differ only in their log texts.
void store(const CheckupCache& cache, std::string_view serialise_failed,
           std::string_view write_failed) {
  auto path = checkup_cache_path();
  // No data folder: nothing is written and nothing is logged, which matches load_checkup_cache
  // reading nothing.
  if (!path) return;
  auto text = write_checkup_cache_json(cache);
  if (!text) {
    base::log::warn(kHealthSnapshotTarget, "[health_snapshot] {}: {}", serialise_failed,
                    text.error());
    return;
  }
  if (auto written = base::write_file_atomic(*path, *text); !written)
    base::log::warn(kHealthSnapshotTarget, "[health_snapshot] {}: {}", write_failed,
                    written.error());
}

}  // namespace

std::optional<std::filesystem::path> checkup_cache_path() {
  return base::data_file("last_checkup.json");
}

std::optional<CheckupCache> load_checkup_cache() {
  auto path = checkup_cache_path();
  if (!path) return std::nullopt;
  auto cache = base::read_record<CheckupCache>(*path);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

void save_checkup_snapshot(const std::vector<DiagnosticsResult>& results) {
  CheckupCache cache;
  cache.at = base::now_unix_secs();
  for (const auto& r : results)
    cache.modules.push_back({std::string(module_key(r.id)), r.detected, r.severity, r.summary});
  // The lock is taken only after the cache has been built from `results`, so it covers just the
  // write.
  std::lock_guard lock(g_checkup_lock);
  store(cache, "体检缓存序列化失败", "体检缓存写入失败");
}

void merge_checkup_module(const ModuleState& state) {
  std::lock_guard lock(g_checkup_lock);
  // Loading inside the lock means an entry stored by the other writer cannot slip in between this
  // load and the store and then be lost.
  CheckupCache cache = load_checkup_cache().value_or(CheckupCache{});
  cache.at = base::now_unix_secs();
  // Entries are matched by module key; only the first match is replaced.
  auto it = std::find_if(cache.modules.begin(), cache.modules.end(),
                         [&](const ModuleState& m) { return m.module == state.module; });
  if (it != cache.modules.end())
    *it = state;
  else
    cache.modules.push_back(state);
  store(cache, "模块缓存序列化失败", "模块缓存并入失败");
}

base::Result<std::string> write_checkup_cache_json(const CheckupCache& cache) {
  return base::record_text(cache);
}

}  // namespace care
