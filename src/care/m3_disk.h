// Root cause 3: the system disk. `scan_disk` measures the disk whose mount point names drive
// "C:", and looks for very large files in the user's own folders under the access policy;
// cleanup exists only on Windows, so its entry points answer fixed texts and touch no file.
// Any thread; the scan blocks for its walk.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace care {

// A regular file at least this big is a large file (500 MiB).
inline constexpr std::uint64_t LARGE_FILE_MIN_BYTES = 524'288'000;
// The most directory entries one scan examines, over all folders.
inline constexpr std::uint64_t DISK_WALK_MAX_ENTRIES = 299'999;
inline constexpr std::size_t LARGE_FILE_LIST_MAX = 5;
// Who asks the access policy, in refusals.
inline constexpr std::string_view kDiskModule = "pc.repair.m3_disk";
// The root cause whose treatment is the disk cleanup.
inline constexpr std::uint8_t kDiskCause = 3;
inline constexpr std::string_view kCleanupWindowsOnly =
    "磁盘清理仅支持 Windows；当前环境跳过（安全保护）";

struct DiskScan {
  std::string severity;
  std::vector<std::string> evidence;     // three lines when detected
  std::vector<std::string> large_files;  // "{path}（{MiB} MB）", largest first, at most five
  std::uint64_t total_gb = 0;
  std::uint64_t free_gb = 0;
  std::uint8_t used_pct = 0;
  bool detected = false;  // used_pct >= 85
};

struct CleanDiskReport {
  std::vector<std::string> lines;
  std::optional<std::uint64_t> freed_mb;
};

// ---- the disk-cleanup page's records ---------------------------------------------------

struct CleanCategory {
  std::string id;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t file_count = 0;
  bool auto_safe = false;
  bool needs_confirm = false;
  std::string note;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &CleanCategory::id),
                      base::field("name", &CleanCategory::name),
                      base::field("size_bytes", &CleanCategory::size_bytes),
                      base::field("file_count", &CleanCategory::file_count),
                      base::field("auto_safe", &CleanCategory::auto_safe),
                      base::field("needs_confirm", &CleanCategory::needs_confirm),
                      base::field("note", &CleanCategory::note)};
  }
};

struct LargeFileEntry {
  std::string path;
  std::uint64_t size_mb = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("path", &LargeFileEntry::path),
                      base::field("size_mb", &LargeFileEntry::size_mb)};
  }
};

struct DiskCleanupScan {
  std::vector<CleanCategory> categories;
  std::uint64_t total_cleanable_bytes = 0;
  std::vector<LargeFileEntry> large_files;
  std::vector<std::string> notes;
  static constexpr auto fields() {
    return std::tuple{base::field("categories", &DiskCleanupScan::categories),
                      base::field("total_cleanable_bytes", &DiskCleanupScan::total_cleanable_bytes),
                      base::field("large_files", &DiskCleanupScan::large_files),
                      base::field("notes", &DiskCleanupScan::notes)};
  }
};

struct CleanResult {
  std::string id;
  std::string name;
  std::uint64_t freed_bytes = 0;
  std::uint64_t files_removed = 0;
  std::string note;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &CleanResult::id), base::field("name", &CleanResult::name),
                      base::field("freed_bytes", &CleanResult::freed_bytes),
                      base::field("files_removed", &CleanResult::files_removed),
                      base::field("note", &CleanResult::note)};
  }
};

struct CleanOutcome {
  std::vector<CleanResult> results;
  std::uint64_t total_freed_bytes = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("results", &CleanOutcome::results),
                      base::field("total_freed_bytes", &CleanOutcome::total_freed_bytes)};
  }
};

// ---- operations ------------------------------------------------------------------------

// The user folders in scan order (desktop, downloads, documents, pictures, videos) as the
// user-dirs configuration sets them; unset ones and ones set to the home folder itself (which
// the configuration uses to switch a folder off) are left out.
std::vector<std::filesystem::path> xdg_user_folders();

// Never fails: unreadable folders are skipped, a missing system disk gives "low". Records an
// access violation for each user folder the policy refuses (once per folder).
DiskScan scan_disk();

// The large files below `folders` as the scan lists them ("{path}（{MiB} MB）", largest first,
// equal sizes in walking order, at most LARGE_FILE_LIST_MAX). The folders are walked in order,
// depth-first, metadata only, examining at most `max_entries` directory entries over all of
// them; a subfolder the access policy refuses is not entered (nor recorded: only the user
// folders themselves are).
std::vector<std::string> find_large_files(const std::vector<std::string>& folders,
                                          std::uint64_t max_entries = DISK_WALK_MAX_ENTRIES);

// Runs the scan for its access checks and answers the Windows-only line; deletes nothing.
CleanDiskReport clean_disk();

// The disk-cleanup page's scan on this system: no categories, one note. Reads nothing.
DiskCleanupScan scan_disk_cleanup();

// One result per requested id, in order and with repetitions; nothing is deleted.
CleanOutcome clean_disk_categories(const std::vector<std::string>& category_ids,
                                   bool recycle_confirmed);

// "系统临时文件" ... "回收站", or "未知类别".
std::string_view clean_category_name(std::string_view id);

}  // namespace care
