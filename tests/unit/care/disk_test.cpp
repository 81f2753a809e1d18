#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "base/file.h"
#include "care/m3_disk.h"
#include "cloud_sandbox.h"
#include "peak_rss.h"
#include "reader_scope.h"
#include "system_tree.h"

namespace {

namespace fs = std::filesystem;
using test_support::SystemTree;

using test_support::kGiB;
constexpr std::uint64_t kMiB = 1ull << 20;

// A home with user folders, its user-dirs configuration and a system disk whose mount point
// and sizes a test chooses.
class DiskTest : public ::testing::Test {
 protected:
  DiskTest() { box.set_env("XDG_CONFIG_HOME", (box.root() / "config").string()); }

  // Writes the user-dirs configuration; `dirs` maps DESKTOP... to the quoted value.
  void user_dirs(const std::map<std::string, std::string>& dirs) {
    std::string text = "# written by a test\n";
    for (const auto& [name, value] : dirs) text += "XDG_" + name + "_DIR=\"" + value + "\"\n";
    ASSERT_TRUE(base::write_file_atomic(box.root() / "config" / "user-dirs.dirs", text));
  }
  fs::path home(const std::string& rel) const { return box.home() / rel; }
  void folder(const std::string& rel) { fs::create_directories(home(rel)); }
  // A sparse file: its size without its blocks.
  void file(const std::string& rel, std::uint64_t size) {
    fs::create_directories(home(rel).parent_path());
    { std::ofstream(home(rel)).put('x'); }
    fs::resize_file(home(rel), size);
  }
  void mount(const std::string& mount_point, std::uint64_t total, std::uint64_t available) {
    tree.put("proc/self/mounts",
             "/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 " + mount_point + " ntfs3 rw 0 0\n");
    sizes = {{"/", {500 * kGiB, 400 * kGiB}}, {mount_point, {total, available}}};
  }
  std::unique_ptr<care_test::ReaderScope> reader() {
    auto s = sizes;
    return std::make_unique<care_test::ReaderScope>(
        tree, [s](const fs::path& m) -> std::optional<base::DiskSpace> {
          auto it = s.find(m.string());
          if (it == s.end()) return std::nullopt;
          return it->second;
        });
  }

  test_support::CloudSandbox box{test_support::Clock::System};
  SystemTree tree;
  std::map<std::string, base::DiskSpace> sizes;
};

TEST_F(DiskTest, WithoutADriveCNothingIsWalkedOrRecorded) {
  tree.put("proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /home xfs rw 0 0\n");
  sizes = {{"/", {500 * kGiB, 10 * kGiB}}, {"/home", {500 * kGiB, 1 * kGiB}}};
  user_dirs({{"DOCUMENTS", "$HOME/Documents"}});
  folder("Documents");
  auto r = reader();
  auto scan = care::scan_disk();
  EXPECT_EQ(scan.severity, "low");
  EXPECT_FALSE(scan.detected);
  EXPECT_TRUE(scan.evidence.empty());
  EXPECT_TRUE(scan.large_files.empty());
  EXPECT_EQ(scan.total_gb, 0u);
  EXPECT_EQ(scan.used_pct, 0u);
  EXPECT_TRUE(box.messages(base::log::Level::Warn).empty());
  EXPECT_FALSE(fs::exists(box.data_dir() / "acl_audit.jsonl"));
}

TEST_F(DiskTest, UsedShareAndSeverity) {
  struct Case {
    const char* name;
    std::string mount;
    std::uint64_t total, available;
    std::uint64_t total_gb, free_gb;
    std::uint8_t used;
    std::string severity;
    std::vector<std::string> evidence;  // empty: not detected
  };
  const Case cases[] = {
      {"84 %", "C:", 100 * kGiB, 16 * kGiB, 100, 16, 84, "medium", {}},
      {"85 %",
       "/mnt/c:",
       100 * kGiB,
       15 * kGiB,
       100,
       15,
       85,
       "medium",
       {"C 盘剩余 15 GB", "已用 85%", "发现 0 个大文件可搬迁"}},
      {"90 %",
       "/media/c:",
       100 * kGiB,
       10 * kGiB,
       100,
       10,
       90,
       "high",
       {"C 盘剩余 10 GB", "已用 90%", "发现 0 个大文件可搬迁"}},
      {"94 %",
       "/mnt/c:",
       100 * kGiB,
       6 * kGiB + kGiB / 2,
       100,
       6,
       94,
       "high",
       {"C 盘剩余 6 GB", "已用 94%", "发现 0 个大文件可搬迁"}},
      {"95 %",
       "/mnt/c:",
       100 * kGiB,
       5 * kGiB,
       100,
       5,
       95,
       "critical",
       {"C 盘剩余 5 GB", "已用 95%", "发现 0 个大文件可搬迁"}},
      {"half a GiB: whole GiB only, divisor 1",
       "/mnt/c:",
       kGiB / 2,
       kGiB / 4,
       0,
       0,
       0,
       "medium",
       {}},
      {"more free than total space", "/mnt/c:", 100 * kGiB, 200 * kGiB, 100, 200, 0, "medium", {}},
      {"no drive letter: no system disk", "/mnt/c", 100 * kGiB, 1 * kGiB, 0, 0, 0, "low", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mount(c.mount, c.total, c.available);
    auto r = reader();
    auto scan = care::scan_disk();
    EXPECT_EQ(scan.total_gb, c.total_gb);
    EXPECT_EQ(scan.free_gb, c.free_gb);
    EXPECT_EQ(scan.used_pct, c.used);
    EXPECT_EQ(scan.severity, c.severity);
    EXPECT_EQ(scan.detected, !c.evidence.empty());
    EXPECT_EQ(scan.evidence, c.evidence);
  }
}

TEST_F(DiskTest, LargeFilesUnderThePolicyWithoutFollowingLinks) {
  mount("/mnt/c:", 100 * kGiB, 10 * kGiB);
  const std::string h = box.home().string();
  user_dirs({{"DESKTOP", "$HOME/Desktop"},
             {"DOWNLOAD", "$HOME/Downloads"},
             {"DOCUMENTS", "$HOME/Documents"},
             {"PICTURES", "$HOME/Documents"},  // the same folder twice
             {"VIDEOS", h + "/Videos"}});
  for (auto d : {"Desktop", "Documents"}) folder(d);
  file("Desktop/hidden.iso", 3000 * kMiB);
  file("Downloads/a.iso", 600 * kMiB);
  file("Downloads/deep/er/b.iso", 900 * kMiB);
  file("Downloads/c.mkv", 2000 * kMiB);
  file("Downloads/small.txt", 10);
  file("Downloads/proj/.gnupg/secret.bin", 2100 * kMiB);  // refused below an allowed folder
  file("Videos/d.mkv", 900 * kMiB);
  file("Videos/e.mkv", 700 * kMiB);
  file("Videos/x/f.mkv", 550 * kMiB);
  file("Videos/y/g.mkv", 800 * kMiB);
  file("outside/huge.bin", 5000 * kMiB);
  // Links are looked at, never followed: a loop, a link to a large file, one to a folder.
  fs::create_directory_symlink(home("Downloads"), home("Downloads/loop"));
  fs::create_directory_symlink("..", home("Downloads/deep/up"));
  fs::create_symlink(home("outside/huge.bin"), home("Downloads/huge-link"));
  fs::create_directory_symlink(home("outside"), home("Videos/outside"));
  ASSERT_EQ(::mkfifo(home("Downloads/pipe").c_str(), 0600), 0);

  auto r = reader();
  auto scan = care::scan_disk();
  EXPECT_EQ(scan.large_files,
            (std::vector<std::string>{
                h + "/Downloads/c.mkv（2000 MB）", h + "/Downloads/deep/er/b.iso（900 MB）",
                h + "/Videos/d.mkv（900 MB）", h + "/Videos/y/g.mkv（800 MB）",
                h + "/Videos/e.mkv（700 MB）"}));
  EXPECT_EQ(scan.severity, "high");
  EXPECT_EQ(scan.evidence,
            (std::vector<std::string>{"C 盘剩余 10 GB", "已用 90%", "发现 5 个大文件可搬迁"}));

  // The two refused user folders are recorded once each, their paths masked.
  std::string masked = (box.root() / "home").string();
  masked = masked.substr(0, masked.rfind('/')) + "/home/***";
  std::vector<std::string> refusals;
  for (const auto& m : box.messages(base::log::Level::Warn, "kestrune_client::acl"))
    if (m.starts_with("[acl] 拦截 read")) refusals.push_back(m);
  EXPECT_EQ(refusals, (std::vector<std::string>{"[acl] 拦截 read: rule=~/Desktop path=" + masked +
                                                    " module=pc.repair.m3_disk（已跳过，留痕）",
                                                "[acl] 拦截 read: rule=~/Documents path=" + masked +
                                                    " module=pc.repair.m3_disk（已跳过，留痕）"}));
  auto audit = base::read_file(box.data_dir() / "acl_audit.jsonl");
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(std::count(audit->begin(), audit->end(), '\n'), 2);
  // The uploads of both refusals end (without credentials) before the test does.
  EXPECT_TRUE(box.wait_for_log("[acl] 拦截事件上报", 2));
}

TEST_F(DiskTest, SizeLimitOfALargeFile) {
  mount("/mnt/c:", 100 * kGiB, 50 * kGiB);
  user_dirs({{"DOWNLOAD", "$HOME/Downloads"}});
  file("Downloads/exact.bin", care::LARGE_FILE_MIN_BYTES);
  file("Downloads/short.bin", care::LARGE_FILE_MIN_BYTES - 1);
  auto r = reader();
  auto scan = care::scan_disk();
  EXPECT_EQ(scan.large_files,
            std::vector<std::string>{box.home().string() + "/Downloads/exact.bin（500 MB）"});
  EXPECT_FALSE(scan.detected);
  EXPECT_TRUE(scan.evidence.empty());
}

// One count of examined entries runs over all folders: a large file in the folder walked after
// exactly the bound's number of entries is not seen; one entry fewer and it is.
TEST_F(DiskTest, TheWalkStopsAtItsEntryBound) {
  const std::string h = box.home().string();
  for (int i = 0; i < 8; ++i) file("Downloads/many/" + std::to_string(i), 1);
  file("Videos/late.mkv", 600 * kMiB);
  const std::vector<std::string> folders = {h + "/Downloads", h + "/Videos"};
  // Downloads holds 9 entries: "many" and the files in it.
  EXPECT_EQ(care::find_large_files(folders, 10).size(), 1u);
  file("Downloads/one-more", 1);
  EXPECT_TRUE(care::find_large_files(folders, 10).empty());
  EXPECT_EQ(care::find_large_files(folders).size(), 1u);
}

// A folder below a user folder is checked by its whole path as the policy sees it: lower-cased,
// with "\" as a separator and dot segments resolved, also across the folder above it.
TEST_F(DiskTest, FoldersBelowAUserFolderAreCheckedByTheirWholePath) {
  struct Case {
    const char* folder;  // below Downloads, holding a large file
    bool walked;
  };
  const Case cases[] = {
      {".GnuPG", false},        {"a\\.gnupg", false},  // "a/.gnupg"
      {"a\\..\\.gnupg", false},                        // Downloads/.gnupg
      {".gnupg\\..\\c", true},                         // Downloads/c
      {"..\\Documents", false},  // the home's Documents, refused by "~/Documents"
      {"Documents", true},       // Downloads/Documents is another folder
      {"x.gnupg", true},        {"Σ/ΣΟΦΟΣ/.GNUPG", false}, {"Σ/ΣΟΦΟΣ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(home("Downloads"));
    file(std::string("Downloads/") + c.folder + "/big.iso", 600 * kMiB);
    auto found = care::find_large_files({home("Downloads").string()});
    EXPECT_EQ(found.size(), c.walked ? 1u : 0u);
  }
}

// A tree deeper than the descriptors a process may hold: a folder waiting beside every level
// of the way down must not cost a descriptor per level, or the bottom is skipped unseen.
TEST_F(DiskTest, DeepTreesAreWalkedWithFewDescriptors) {
  constexpr int kLevels = 600;  // with at most 256 descriptors
  folder("Downloads");
  // Made level by level relative to the one above: whole paths would cost a walk each.
  int fd = ::open(home("Downloads").c_str(), O_RDONLY | O_DIRECTORY);
  std::string rel = "Downloads";
  for (int level = 0; level < kLevels && fd >= 0; ++level) {
    for (const char* name : {"0", "d", "z"})
      ::mkdirat(fd, name, 0755);  // siblings around the way down
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    rel += "/d";
  }
  ASSERT_GE(fd, 0);
  int big = ::openat(fd, "big.iso", O_WRONLY | O_CREAT, 0644);
  ::close(fd);
  ASSERT_GE(big, 0);
  ASSERT_EQ(::ftruncate(big, 600 * kMiB), 0);  // sparse
  ::close(big);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto found = care::find_large_files({home("Downloads").string()});
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(found, std::vector<std::string>{home(rel).string() + "/big.iso（600 MB）"});
}

// Removes a tree deeper than a path may be long, which the sandbox's removal by whole paths
// leaves behind: down by names, back up through "..".
void remove_deep_tree(const fs::path& top) {
  base::UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> way;  // the names from `top` down to fd
  while (fd) {
    std::optional<std::string> sub;
    DIR* dir = ::fdopendir(::dup(fd.get()));
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        sub = name;
      else
        ::unlinkat(fd.get(), name.c_str(), 0);
    }
    ::closedir(dir);
    if (sub) {
      fd = base::UniqueFd(::openat(fd.get(), sub->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
      way.push_back(*sub);
    } else if (way.empty()) {
      fd.reset();
      ::rmdir(top.c_str());
    } else {
      fd = base::UniqueFd(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY));
      ::unlinkat(fd.get(), way.back().c_str(), AT_REMOVEDIR);
      way.pop_back();
    }
  }
}

// The names in a folder as the walk lists them.
std::vector<std::string> listed(int dir_fd) {
  std::vector<std::string> out;
  DIR* dir = ::fdopendir(::dup(dir_fd));
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      out.emplace_back(e->d_name);
  ::closedir(dir);
  return out;
}

// The walk's memory and time grow with the depth of a tree, not with its square: no folder
// waiting beside a level of the way down, and no large file found, holds the whole path of its
// level.
TEST_F(DiskTest, DeepTreesAreWalkedInMemoryLinearInTheirDepth) {
  constexpr int kLevels = 3000;
  constexpr auto kKept = static_cast<int>(care::LARGE_FILE_LIST_MAX);
  // Long names make every level's path 65 bytes longer: 195 KB at the bottom.
  auto name_of = [](int level, char which) { return fmt::format("{:0>63}{}", level, which); };
  struct Case {
    const char* what;
    bool sibling;  // a folder beside every level, listed before the way down: read after it
    bool file;     // a large file at every level, each larger than the one above
  };
  const Case cases[] = {
      {"a folder waiting beside every level", true, false},
      {"a large file at every level, each larger than the one above", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder("Downloads");
    base::UniqueFd fd(::open(home("Downloads").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(fd);
    std::string path = home("Downloads").string();
    std::vector<std::string> largest;  // what the walk lists, largest first
    auto sparse = [](int at, const std::string& name, std::uint64_t mib) {
      base::UniqueFd file(::openat(at, name.c_str(), O_WRONLY | O_CREAT, 0644));
      return file && ::ftruncate(file.get(), static_cast<off_t>(mib * kMiB)) == 0;
    };
    for (int level = 0; level < kLevels; ++level) {
      std::string down = name_of(level, 'd');
      ASSERT_EQ(::mkdirat(fd.get(), down.c_str(), 0755), 0);
      const std::string big = name_of(level, 'f');
      if (c.sibling) {
        // Subfolders are read last listed first: of the two, the way down is the last listed.
        ASSERT_EQ(::mkdirat(fd.get(), name_of(level, 's').c_str(), 0755), 0);
        auto names = listed(fd.get());
        ASSERT_EQ(names.size(), 2u);
        down = names[1];
        // The top ones are read last, once the walk has come back up from the bottom.
        if (level < kKept) {
          base::UniqueFd beside(::openat(fd.get(), names[0].c_str(), O_RDONLY | O_DIRECTORY));
          const std::uint64_t mib = 600 + kKept - level;
          ASSERT_TRUE(sparse(beside.get(), big, mib));
          largest.push_back(fmt::format("{}/{}/{}（{} MB）", path, names[0], big, mib));
        }
      }
      if (c.file) {
        const std::uint64_t mib = 600 + level;
        ASSERT_TRUE(sparse(fd.get(), big, mib));
        if (level >= kLevels - kKept)
          largest.insert(largest.begin(), fmt::format("{}/{}（{} MB）", path, big, mib));
      }
      fd = base::UniqueFd(::openat(fd.get(), down.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_TRUE(fd);
      path += "/" + down;
    }
    fd.reset();

    test_support::PeakRss peak;
    ASSERT_TRUE(peak.usable());
    auto found = care::find_large_files({home("Downloads").string()});
    EXPECT_LT(peak.rise(), 100 * test_support::kMiB * test_support::kSanitizerRoom)
        << peak.rise() / test_support::kMiB << " MiB";
    EXPECT_EQ(found, largest);
    remove_deep_tree(home("Downloads"));
    ASSERT_FALSE(fs::exists(home("Downloads")));
  }
}

TEST_F(DiskTest, UserFolders) {
  const std::string h = box.home().string();
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"scan order, whatever the file's order",
       "XDG_VIDEOS_DIR=\"/srv/videos\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       {h + "/Desktop", h + "/Downloads", "/srv/videos"}},
      {"escapes, comments, the home itself switched off",
       "# XDG_DESKTOP_DIR=\"$HOME/Old\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\nXDG_PICTURES_DIR=\"$HOME\"\n",
       {h + "/My \"Docs\""}},
      {"forms that are neither $HOME nor absolute",
       "XDG_DESKTOP_DIR=Desktop\nXDG_DOWNLOAD_DIR=\"~/Downloads\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\nXDG_VIDEOS_DIR=\"//srv//v/\"\n",
       {"/srv/v"}},
      {"no configuration", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = box.root() / "config" / "user-dirs.dirs";
    if (c.config.empty())
      (void)base::remove_file(file);
    else
      ASSERT_TRUE(base::write_file_atomic(file, c.config));
    std::vector<std::string> got;
    for (const auto& p : care::xdg_user_folders()) got.push_back(p.string());
    EXPECT_EQ(got, c.folders);
  }
}

// Every state of a tree that a cleanup could change: kind, size, time and mode of each entry.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    out[it->path().string()] =
        fmt::format("{} {} {} {}", st.st_mode, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  return out;
}

TEST_F(DiskTest, NoCleanupEntryPointChangesAFile) {
  mount("/mnt/c:", 100 * kGiB, 2 * kGiB);
  user_dirs({{"DOWNLOAD", "$HOME/Downloads"}, {"DESKTOP", "$HOME/.cache"}});
  file("Downloads/big.iso", 900 * kMiB);
  file("Downloads/tmp/x.tmp", 5);
  file(".cache/thumbnails/a.png", 100);
  file(".local/share/Trash/files/old.txt", 7);
  fs::create_directories(box.root() / "tmp" / "junk");
  { std::ofstream(box.root() / "tmp" / "junk" / "t.log") << "log"; }
  auto before = snapshot(box.root());
  auto r = reader();

  auto report = care::clean_disk();
  EXPECT_EQ(report.lines,
            std::vector<std::string>{"磁盘清理仅支持 Windows；当前环境跳过（安全保护）"});
  EXPECT_FALSE(report.freed_mb.has_value());
  auto page = care::scan_disk_cleanup();
  EXPECT_TRUE(page.categories.empty());
  EXPECT_EQ(page.total_cleanable_bytes, 0u);
  EXPECT_EQ(page.notes,
            std::vector<std::string>{"磁盘清理仅支持 Windows；当前环境跳过（开发模式安全保护）"});
  auto outcome =
      care::clean_disk_categories({"temp", "x", "temp", "browser_cache", "thumbnail_cache",
                                   "win_logs", "delivery_optimization", "recycle_bin"},
                                  true);
  std::vector<std::string> names;
  for (const auto& res : outcome.results) {
    names.push_back(res.name);
    EXPECT_EQ(res.freed_bytes, 0u);
    EXPECT_EQ(res.files_removed, 0u);
    EXPECT_EQ(res.note, "磁盘清理仅支持 Windows；当前环境跳过（安全保护）");
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"系统临时文件", "未知类别", "系统临时文件", "浏览器缓存",
                                      "缩略图缓存", "Windows 日志", "系统更新下载缓存", "回收站"}));
  EXPECT_EQ(outcome.results[1].id, "x");
  EXPECT_EQ(outcome.total_freed_bytes, 0u);

  // The data folder is the program's own (the audit log may grow); everything else is as it was.
  auto after = snapshot(box.root());
  std::erase_if(after,
                [&](const auto& e) { return e.first.starts_with((box.root() / "data").string()); });
  std::erase_if(before,
                [&](const auto& e) { return e.first.starts_with((box.root() / "data").string()); });
  EXPECT_EQ(after, before);
}

}  // namespace
