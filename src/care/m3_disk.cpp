#include "care/m3_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/ascii.h"
#include "base/env.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/utf8.h"
#include "care/acl.h"
#include "care/causes.h"

namespace care {
namespace {

// ---- user folders ----------------------------------------------------------------------

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// XDG_<NAME>_DIR="$HOME/..." or "/...": the value with its quotes and backslash escapes
// removed and $HOME resolved; nothing for any other form.
std::filesystem::path same_form(std::filesystem::path p) {
  p = p.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

// XDG_<NAME>_DIR="$HOME/..." or "/...": the value with its quotes and backslash escapes
// removed and $HOME resolved; nothing for any other form.
std::optional<std::filesystem::path> user_dir_value(std::string_view raw, const std::string& home) {
  raw = trim(raw);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value.push_back(raw[i]);
  }
  if (value.starts_with("$HOME")) {
    auto rest = std::string_view(value).substr(5);
    if (home.empty() || (!rest.empty() && rest.front() != '/')) return std::nullopt;
    return same_form(home + std::string(rest));
  }
  if (value.starts_with('/')) return same_form(value);
  return std::nullopt;
}

// The path as text for messages, files and the access policy; invalid UTF-8 replaced.
std::string path_text(std::string_view bytes) { return base::lossy_utf8(bytes); }

// ---- the walk --------------------------------------------------------------------------

class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd() { ::close(fd_); }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A folder waiting on the walk's stack: opened later relative to its parent, which stays open
// until its last waiting child has been opened.
struct Pending {
  std::shared_ptr<DirFd> parent;  // none for a walk's root
  std::string name;               // relative to parent; the whole path for a root
  std::string path;
};

struct LargeFile {
  std::string path;
  std::uint64_t size_mb;
};

// Metadata only, and no file is opened. Below a user folder no link is followed: every folder is
// opened relative to its parent with O_NOFOLLOW, so no component of its path can be swapped
// for a link between the listing and the opening.
class Walk {
 public:
  Walk(std::uint64_t max_entries, std::vector<LargeFile>& found)
      : max_(max_entries), found_(found) {}

  // Walks one allowed folder depth-first; subfolders the policy refuses are not entered.
  void folder(const std::string& root, const ReadRules& rules) {
    std::vector<Pending> stack;
    stack.push_back({nullptr, root, root});
    while (!stack.empty()) {
      if (examined_ > max_) return;
      Pending dir = std::move(stack.back());
      stack.pop_back();
      // The user folder itself is opened as configured (it may be a link to another disk);
      // below it no link is followed.
      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.parent ? O_NOFOLLOW : 0);
      int fd = ::openat(dir.parent ? dir.parent->get() : AT_FDCWD, dir.name.c_str(), flags);
      dir.parent.reset();
      if (fd < 0) continue;
      auto self = std::make_shared<DirFd>(fd);
      read_entries(self, dir.path, rules, stack);
    }
  }

 private:
  void read_entries(const std::shared_ptr<DirFd>& dir, const std::string& path,
                    const ReadRules& rules, std::vector<Pending>& stack) {
    alignas(dirent64) char buf[32 * 1024];
    for (;;) {
      ssize_t n = ::getdents64(dir->get(), buf, sizeof buf);
      if (n <= 0) return;  // the end, or entries that cannot be read
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + off);
        off += e->d_reclen;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (examined_ == max_) {
          examined_ = max_ + 1;
          return;
        }
        entry(dir, path, e->d_name, e->d_type, rules, stack);
        ++examined_;
      }
    }
  }

  void entry(const std::shared_ptr<DirFd>& dir, const std::string& path, const char* name,
             unsigned char type, const ReadRules& rules, std::vector<Pending>& stack) {
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      have_stat = ::fstatat(dir->get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!have_stat) return;  // its type cannot be read: counted, nothing else
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      std::string child = path + "/" + name;
      if (!rules.denied(path_text(child))) stack.push_back({dir, name, std::move(child)});
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(dir->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_size = 0;
      auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
      if (size >= LARGE_FILE_MIN_BYTES)
        found_.push_back({path_text(path + "/" + name), size >> 20});
    }
  }

  // One count over all folders of a scan.
  std::uint64_t examined_ = 0;
  const std::uint64_t max_;
  std::vector<LargeFile>& found_;
};

// The first disk whose mount point, upper-cased, contains "C:".
std::optional<base::DiskInfo> system_disk() {
  for (auto& disk : base::system_info().disks()) {
    if (base::ascii::to_upper(path_text(disk.mount_point)).find("C:") != std::string::npos)
      return disk;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> xdg_user_folders() {
  std::filesystem::path config;
  if (auto xdg = base::env_var("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/'))
    config = *xdg;
  else if (auto home = base::home_dir())
    config = std::filesystem::path(*home) / ".config";
  else
    return {};
  auto text = base::read_file(config / "user-dirs.dirs");
  if (!text) return {};
  std::string home = base::home_dir().value_or("");
  static constexpr std::array<std::string_view, 5> kNames = {"DESKTOP", "DOWNLOAD", "DOCUMENTS",
                                                             "PICTURES", "VIDEOS"};
  std::array<std::optional<std::filesystem::path>, 5> found;
  std::size_t pos = 0;
  while (pos < text->size()) {
    auto end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line = trim(std::string_view(*text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      std::string key = fmt::format("XDG_{}_DIR=", kNames[i]);
      if (line.starts_with(key)) found[i] = user_dir_value(line.substr(key.size()), home);
    }
  }
  std::vector<std::filesystem::path> out;
  auto home_form = home.empty() ? std::filesystem::path() : same_form(home);
  for (auto& f : found)
    if (f && *f != home_form) out.push_back(std::move(*f));
  return out;
}

DiskScan scan_disk() {
  DiskScan scan;
  scan.severity = kLow;
  auto disk = system_disk();
  if (!disk) return scan;

  scan.total_gb = disk->total_bytes >> 30;
  scan.free_gb = disk->available_bytes >> 30;
  // A file system reporting more free than total space is full of nothing, not of 2^64 GB.
  std::uint64_t used_gb = scan.total_gb > scan.free_gb ? scan.total_gb - scan.free_gb : 0;
  scan.used_pct =
      static_cast<std::uint8_t>(used_gb * 100 / std::max<std::uint64_t>(scan.total_gb, 1));

  // Each folder is checked once: a folder named twice is neither walked nor refused twice.
  std::vector<std::filesystem::path> checked;
  std::vector<std::string> allowed;
  for (const auto& folder : xdg_user_folders()) {
    if (std::find(checked.begin(), checked.end(), folder) != checked.end()) continue;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    checked.push_back(folder);
    if (acl_allows_read(path_text(folder.string()), kDiskModule))
      allowed.push_back(folder.string());
  }

  scan.large_files = find_large_files(allowed);

  scan.severity = scan.used_pct < 90 ? kMedium : scan.used_pct < 95 ? kHigh : kCritical;
  scan.detected = scan.used_pct >= 85;
  if (scan.detected)
    scan.evidence = {fmt::format("C 盘剩余 {} GB", scan.free_gb),
                     fmt::format("已用 {}%", scan.used_pct),
                     fmt::format("发现 {} 个大文件可搬迁", scan.large_files.size())};
  return scan;
}

std::vector<std::string> find_large_files(const std::vector<std::string>& folders,
                                          std::uint64_t max_entries) {
  std::vector<LargeFile> found;
  Walk walk(max_entries, found);
  for (const auto& folder : folders) walk.folder(folder, ReadRules(acl_policy_or_default()));
  std::stable_sort(found.begin(), found.end(),
                   [](const LargeFile& a, const LargeFile& b) { return a.size_mb > b.size_mb; });
  if (found.size() > LARGE_FILE_LIST_MAX) found.resize(LARGE_FILE_LIST_MAX);
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(fmt::format("{}（{} MB）", f.path, f.size_mb));
  return out;
}

CleanDiskReport clean_disk() {
  (void)scan_disk();
  return {{std::string(kCleanupWindowsOnly)}, std::nullopt};
}

DiskCleanupScan scan_disk_cleanup() {
  DiskCleanupScan out;
  out.notes = {"磁盘清理仅支持 Windows；当前环境跳过（开发模式安全保护）"};
  return out;
}

CleanOutcome clean_disk_categories(const std::vector<std::string>& category_ids,
                                   bool /*recycle_confirmed: no recycle bin is emptied here*/) {
  CleanOutcome out;
  for (const auto& id : category_ids)
    out.results.push_back(
        {id, std::string(clean_category_name(id)), 0, 0, std::string(kCleanupWindowsOnly)});
  return out;
}

std::string_view clean_category_name(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames = {{
      {"temp", "系统临时文件"},
      {"browser_cache", "浏览器缓存"},
      {"thumbnail_cache", "缩略图缓存"},
      {"win_logs", "Windows 日志"},
      {"delivery_optimization", "系统更新下载缓存"},
      {"recycle_bin", "回收站"},
  }};
  for (const auto& [key, name] : kNames)
    if (key == id) return name;
  return "未知类别";
}

}  // namespace care
