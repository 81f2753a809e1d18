#include "care/m3_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <list>
#include <memory>

#include "base/ascii.h"
#include "base/env.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/sysinfo.h"
#include "base/text.h"
#include "base/utf8.h"
#include "care/acl.h"
#include "care/causes.h"
#include "care/treatment.h"

namespace care {
namespace {

// ---- user folders ----------------------------------------------------------------------

// Blanks of a user-dirs line: spaces, tabs and the carriage return of a CRLF file.
std::string_view trim(std::string_view s) { return base::trim(s, " \t\r"); }

// The one spelling of a folder that folders are compared in: lexically normal and without a
// trailing slash ("/" itself stays "/"), so "$HOME/Music/" and "$HOME/./Music" are one folder.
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

// At most this many folders of a walk are open at once, whatever the depth of the tree: a
// descriptor per level would run into the process's limit (1024 is usual) a thousand levels
// down, skipping the rest unseen and starving other threads of descriptors meanwhile.
constexpr std::size_t kOpenFolders = 32;

// A folder of the walk: its name and its parent, never its whole path or policy form. A folder
// waits on the stack beside every level of the way down a tree; holding its path, each would
// cost as much as its depth, and the tree's walk the square of it. The walk keeps one path and
// one form, grown when it enters a folder and cut back to the parent's when it enters the next.
//
// Its descriptor stays open while it is among the last kOpenFolders opened; one closed
// meanwhile is opened again name by name from its nearest open ancestor, or through ".." from
// the nearest open folder below it on the way to the one read last, without following a link,
// and must be the folder it was (device and inode).
struct Folder {
  Folder(std::shared_ptr<Folder> parent_folder, std::string folder_name, bool alone,
         ReadRules::Clues found)
      : parent(std::move(parent_folder)),
        name(std::move(folder_name)),
        depth(parent ? parent->depth + 1 : 0),
        form_alone(alone),
        clues(found) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    close();
    // Ancestors that go with it are let go one by one: a chain as deep as the tree would
    // otherwise unwind by recursion.
    auto up = std::move(parent);
    while (up && up.use_count() == 1) {
      auto next = std::move(up->parent);
      up = std::move(next);
    }
  }

  void close() {
    if (!fd) return;
    open_list->erase(in_list);
    fd.reset();
  }

  std::shared_ptr<Folder> parent;  // none for a walk's root
  std::string name;                // relative to parent; the whole path for a root
  std::size_t depth = 0;           // 0 for a root
  // Its form is acl_folder_form of its whole path, not its parent's with its name appended (a
  // name that is no plain segment, such as one with a "\"): no extension of the parent's form.
  bool form_alone = false;
  ReadRules::Clues clues = 0;  // what the policy check of its form learned
  // The sizes of the walk's path and form while this folder is entered.
  std::size_t path_size = 0;
  std::size_t form_size = 0;
  bool seen = false;  // opened before: dev and ino hold what it was
  dev_t dev = 0;
  ino_t ino = 0;
  base::UniqueFd fd;
  std::list<Folder*>* open_list = nullptr;  // while fd is open: its place among the open ones
  std::list<Folder*>::iterator in_list;
};

// A large file among the largest so far. Its path is made once the walk is over: made when it is
// found, a tree whose files grow larger level by level would make every level's whole path.
struct LargeFile {
  std::shared_ptr<Folder> folder;
  std::string name;
  std::uint64_t size_mb;
};

// Metadata only, and no file is opened. Below a user folder no link is followed: every folder is
// opened relative to its parent with O_NOFOLLOW, so no component of its path can be swapped
// for a link between the listing and the opening.
class Walk {
 public:
  explicit Walk(std::uint64_t max_entries) : max_(max_entries) {}

  // Walks one allowed folder depth-first; subfolders the policy refuses are not entered.
  void folder(const std::string& root, const ReadRules& rules) {
    std::vector<std::shared_ptr<Folder>> stack;
    stack.push_back(std::make_shared<Folder>(nullptr, root, true, 0));
    while (!stack.empty() && examined_ <= max_) {
      auto dir = std::move(stack.back());
      stack.pop_back();
      enter(*dir, rules);
      const bool opened = open(*dir);
      last_ = dir;
      if (!opened) continue;
      read_entries(dir, rules, stack);
    }
    stack.clear();
    last_.reset();
  }

  // The largest files found, largest first, equal sizes in walking order: "{path}（{MiB} MB）".
  std::vector<std::string> large_files() const {
    std::vector<std::string> out;
    for (const auto& f : found_) {
      std::vector<const std::string*> names{&f.name};
      for (const Folder* up = f.folder.get(); up != nullptr; up = up->parent.get())
        names.push_back(&up->name);
      std::string path;
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) path += '/';
        path += **it;
      }
      out.push_back(fmt::format("{}（{} MB）", path_text(path), f.size_mb));
    }
    return out;
  }

 private:
  // Makes the walk's path and form those of `dir`, whose parent is the folder entered last or
  // one of its ancestors (the stack is depth-first).
  void enter(Folder& dir, const ReadRules& rules) {
    if (!dir.parent) {
      path_ = dir.name;
      form_ = acl_folder_form(path_text(path_));
      form_from_ = 0;
      // The caller checked the folder itself; what this check learns serves its subfolders.
      (void)rules.denied_form(form_, 0, 0, dir.clues);
    } else {
      Folder& up = *dir.parent;
      path_.resize(up.path_size);
      if (up.depth >= form_from_) {
        form_.resize(up.form_size);
      } else {
        // A form made alone below it replaced the parent's: formed again from the path, which
        // gives what growing it did (only names with a "\" in them come here).
        form_ = acl_folder_form(path_text(path_));
        form_from_ = up.depth;
        up.form_size = form_.size();
      }
      path_ += '/';
      path_ += dir.name;
      if (dir.form_alone) {
        form_ = acl_folder_form(path_text(path_));
        form_from_ = dir.depth;
      } else {
        (void)append_acl_child(form_, path_text(dir.name));
      }
    }
    dir.path_size = path_.size();
    dir.form_size = form_.size();
  }

  // Opens `dir` by its name inside its parent (a root by its path), opening the parent again
  // first when it was closed meanwhile.
  bool open(Folder& dir) {
    if (!dir.parent) return open_at(dir, AT_FDCWD, dir.name.c_str());
    if (!dir.parent->fd && !reopen(*dir.parent)) return false;
    return open_at(dir, dir.parent->fd.get(), dir.name.c_str());
  }

  // Opens again `dir`, a folder seen before on the way to the one entered last, from the open
  // folder fewest steps away: an ancestor (name by name down) or a folder below it (".." by
  // ".." up). Going up keeps the cost of coming back up a deep tree, whose folders above the
  // last kOpenFolders have all been closed, at a step per level rather than a walk from the top.
  bool reopen(Folder& dir) {
    Folder* below = nullptr;
    Folder* way = last_.get();
    for (; way != nullptr && way != &dir; way = way->parent.get())
      if (way->fd) below = way;
    if (way == nullptr) below = nullptr;  // not on the way to the last one: none is below it
    const std::size_t up_steps = below ? below->depth - dir.depth : SIZE_MAX;
    // The closed ones from `dir` up, no further than going up would cost.
    std::vector<Folder*> down{&dir};
    for (Folder* f = dir.parent.get(); f != nullptr && !f->fd && down.size() < up_steps;
         f = f->parent.get())
      down.push_back(f);
    if (down.size() >= up_steps) {
      for (Folder* f = below; f != &dir; f = f->parent.get())
        if (!f->parent->fd && !open_at(*f->parent, f->fd.get(), "..")) return false;
      return true;
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
      Folder& f = **it;
      if (!(f.parent ? open_at(f, f.parent->fd.get(), f.name.c_str())
                     : open_at(f, AT_FDCWD, f.name.c_str())))
        return false;
    }
    return true;
  }

  // Opens `f` as `name` relative to `at`. The user folder itself is opened as configured (it may
  // be a link to another disk); below it no link is followed.
  bool open_at(Folder& f, int at, const char* name) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (f.parent ? O_NOFOLLOW : 0);
    base::UniqueFd fd(::openat(at, name, flags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    if (f.seen && (st.st_dev != f.dev || st.st_ino != f.ino)) return false;  // replaced
    f.seen = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.fd = std::move(fd);
    f.open_list = &open_;
    f.in_list = open_.insert(open_.end(), &f);
    // The oldest goes; the one just opened, needed next, is the newest.
    while (open_.size() > kOpenFolders) open_.front()->close();
    return true;
  }

  void read_entries(const std::shared_ptr<Folder>& dir, const ReadRules& rules,
                    std::vector<std::shared_ptr<Folder>>& stack) {
    alignas(dirent64) char buf[32 * 1024];
    for (;;) {
      ssize_t n = ::getdents64(dir->fd.get(), buf, sizeof buf);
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
        entry(dir, e->d_name, e->d_type, rules, stack);
        ++examined_;
      }
    }
  }

  void entry(const std::shared_ptr<Folder>& dir, const char* name, unsigned char type,
             const ReadRules& rules, std::vector<std::shared_ptr<Folder>>& stack) {
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      have_stat = ::fstatat(dir->fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!have_stat) return;  // its type cannot be read: counted, nothing else
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // The child's form grows from its parent's: forming the whole path afresh at every level
      // would make the checks of a deep tree cost the square of its depth.
      const std::size_t known = form_.size();
      const bool alone = !append_acl_child(form_, path_text(name));
      ReadRules::Clues clues = 0;
      bool refused = false;
      if (alone) {
        // A form made afresh may not begin with the parent's: nothing is known of it.
        refused = rules.denied_form(acl_folder_form(path_text(path_ + "/" + name)), 0, 0, clues)
                      .has_value();
      } else {
        refused = rules.denied_form(form_, known, known != 0 ? dir->clues : 0, clues).has_value();
        form_.resize(known);
      }
      if (!refused) stack.push_back(std::make_shared<Folder>(dir, name, alone, clues));
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(dir->fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        st.st_size = 0;
      auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
      if (size >= LARGE_FILE_MIN_BYTES) keep(dir, name, size >> 20);
    }
  }

  // Keeps the file when it is among the LARGE_FILE_LIST_MAX largest so far, after those as
  // large found before it: a tree with a large file at every level would otherwise hold every
  // one's whole path until the end.
  void keep(const std::shared_ptr<Folder>& dir, const char* name, std::uint64_t size_mb) {
    auto at = std::find_if(found_.begin(), found_.end(),
                           [&](const LargeFile& f) { return f.size_mb < size_mb; });
    if (at - found_.begin() >= static_cast<std::ptrdiff_t>(LARGE_FILE_LIST_MAX)) return;
    found_.insert(at, {dir, name, size_mb});
    if (found_.size() > LARGE_FILE_LIST_MAX) found_.pop_back();
  }

  // One count over all folders of a scan.
  std::uint64_t examined_ = 0;
  const std::uint64_t max_;
  // The path and policy form of the folder entered last; forms of folders from depth
  // form_from_ on along its way down are prefixes of form_ (above it, one made alone took over).
  std::string path_;
  std::string form_;
  std::size_t form_from_ = 0;
  // The folders open now, the most recently opened last.
  std::list<Folder*> open_;
  // The folder entered last, which holds the way down to it.
  std::shared_ptr<Folder> last_;
  // Their folders close themselves in open_ as they go, so they go first.
  std::vector<LargeFile> found_;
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
  Walk walk(max_entries);
  for (const auto& folder : folders) walk.folder(folder, ReadRules(acl_policy_or_default()));
  return walk.large_files();
}

CleanDiskReport clean_disk() {
  // Nothing is cleaned here, but the scan still runs for its effects: its access checks, and
  // the violation records of the folders the policy refuses.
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

TreatmentActions treat_disk(const TreatmentWorld& world, bool dry_run) {
  TreatmentActions out;
  CleanDiskReport report = world.clean();
  out.lines = std::move(report.lines);
  if (!dry_run && report.freed_mb) out.after = base::Json{{"space_freed_mb", *report.freed_mb}};
  return out;
}

}  // namespace care
