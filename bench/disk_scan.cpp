// Disk-scan benchmark: generates a nested tree of more than 200,000 entries (files, folders,
// links to files and folders, a link loop, a few large sparse files), then times the care
// engine's disk scan of it beside `du -s` over the same tree, in turns, and prints both medians
// and their ratio (goal: the scan at most 0.9x du's time). Then the same for single chains of
// 500 to 8,000 folders, with the time per level, which stays flat when the scan's cost grows
// linearly with the depth, and the scan's peak memory; and for chains with a folder waiting
// beside every level until the walk comes back up. Figures for reading, never a pass or a fail.
//
//   disk_scan [runs] [folder to build the tree in]
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "care/m3_disk.h"
#include "peak_rss.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTop = 40, kMiddle = 25, kFiles = 200;

// kTop x kMiddle folders with kFiles files each, a deeper chain in every tenth, links to a file
// and to a folder in each, and a loop at the top.
std::uint64_t build_tree(const fs::path& root) {
  std::uint64_t entries = 0;
  fs::create_directories(root);
  for (int t = 0; t < kTop; ++t) {
    auto top = root / fmt::format("top{:02}", t);
    fs::create_directory(top);
    ++entries;
    for (int m = 0; m < kMiddle; ++m) {
      auto mid = top / fmt::format("dir{:02}", m);
      fs::create_directory(mid);
      ++entries;
      int dir = ::open(mid.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
      for (int f = 0; f < kFiles; ++f) {
        int fd = ::openat(dir, fmt::format("file{:03}.dat", f).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
          if (f % 50 == 0 && ::write(fd, "0123456789", 10) < 0) std::perror("write");
          ::close(fd);
        }
        ++entries;
      }
      ::close(dir);
      fs::create_symlink(mid / "file000.dat", mid / "link-to-file");
      fs::create_directory_symlink(top, mid / "link-to-parent");
      entries += 2;
      if (m % 10 == 0) {
        auto deep = mid;
        for (int d = 0; d < 12; ++d) {
          deep /= fmt::format("level{}", d);
          fs::create_directory(deep);
          std::ofstream(deep / "note.txt") << "x";
          entries += 2;
        }
      }
    }
  }
  fs::create_directory_symlink(root, root / "loop");
  ++entries;
  for (int i = 0; i < 3; ++i) {
    auto big = root / fmt::format("top0{}", i) / fmt::format("video{}.mkv", i);
    { std::ofstream(big).put('x'); }
    fs::resize_file(big, (600ull + 100 * i) << 20);
    ++entries;
  }
  return entries;
}

// The subfolder listed last in the folder `dir`: the walk reads it first.
std::string listed_last(int dir) {
  std::string last;
  DIR* listing = ::fdopendir(::dup(dir));
  if (listing == nullptr) return last;
  while (const dirent* e = ::readdir(listing))
    if (e->d_type == DT_DIR && std::string_view(e->d_name) != "." &&
        std::string_view(e->d_name) != "..")
      last = e->d_name;
  ::closedir(listing);
  return last;
}

// A chain of `levels` folders below `root`, made level by level relative to the one above (a
// whole path per level would cost the making the square of the depth), a file in each; with
// `beside`, also an empty folder beside the way down at every level, which the walk reads only
// once it has come back up from the bottom.
bool build_chain(const fs::path& root, int levels, bool beside) {
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    auto name = fmt::format("level{}", level);
    ::mkdirat(fd, name.c_str(), 0755);
    int file = ::openat(fd, "note.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (file >= 0) ::close(file);
    if (beside) {
      ::mkdirat(fd, fmt::format("beside{}", level).c_str(), 0755);
      name = listed_last(fd);
    }
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The scan of one chain below the home in `work`, its median time beside du's and its peak
// memory (the rise of the process's resident memory during the first scan).
bool deep_chain(const fs::path& work, int levels, bool beside, int runs) {
  const fs::path home = work / "home";
  auto name = fmt::format("Deep{}{}", beside ? "Beside" : "", levels);
  auto chain = home / name;
  if (!build_chain(chain, levels, beside)) {
    std::fprintf(stderr, "cannot build a chain of %d levels\n", levels);
    return false;
  }
  (void)base::write_file_atomic(work / "config" / "user-dirs.dirs",
                                fmt::format("XDG_DOWNLOAD_DIR=\"$HOME/{}\"\n", name));
  (void)base::run_program({"du", "-s", chain.string()}, std::chrono::minutes(10));
  test_support::PeakRss peak;
  (void)care::scan_disk();
  // Memory freed meanwhile can leave the peak below the resident memory at the start.
  const double peak_mib =
      static_cast<double>(std::max<std::int64_t>(peak.rise(), 0)) / test_support::kMiB;
  std::vector<double> deep_ms, deep_du_ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    (void)base::run_program({"du", "-s", chain.string()}, std::chrono::minutes(10));
    auto t1 = Clock::now();
    (void)care::scan_disk();
    auto t2 = Clock::now();
    deep_du_ms.push_back(millis(t1 - t0));
    deep_ms.push_back(millis(t2 - t1));
  }
  double ds = median(deep_ms), dd = median(deep_du_ms);
  std::printf("%8d %9.1f ms %11.2f us %9.1f ms %9.2fx %8.1f MiB%s\n", levels, ds,
              ds * 1000 / levels, dd, ds / dd, peak_mib, peak.usable() ? "" : " (no reset)");
  (void)base::run_program({"rm", "-rf", chain.string()}, std::chrono::minutes(10));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string tmpl = (base / "kestrune-disk-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path work = tmpl;
  fs::path home = work / "home";
  fs::path tree = home / "Downloads";

  // The scan's inputs: a home whose download folder is the tree, and a system disk "C:".
  fs::create_directories(work / "config");
  (void)base::write_file_atomic(work / "config" / "user-dirs.dirs",
                                "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  (void)base::write_file_atomic(work / "sys" / "proc" / "self" / "mounts",
                                "/dev/sdc1 /mnt/c: ntfs3 rw 0 0\n");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  base::set_system_info_for_tests(
      base::make_system_info(work / "sys", [](const fs::path&) -> std::optional<base::DiskSpace> {
        return base::DiskSpace{100ull << 30, 5ull << 30};
      }));

  auto started = Clock::now();
  std::uint64_t entries = build_tree(tree);
  std::printf("tree: %llu entries under %s (built in %.0f ms)\n",
              static_cast<unsigned long long>(entries), tree.c_str(),
              millis(Clock::now() - started));

  // Warm the caches for both.
  (void)base::run_program({"du", "-s", tree.string()}, std::chrono::minutes(10));
  auto warm = care::scan_disk();
  std::printf("scan: %zu large files, severity %s\n", warm.large_files.size(),
              warm.severity.c_str());

  std::vector<double> scan_ms, du_ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto du = base::run_program({"du", "-s", tree.string()}, std::chrono::minutes(10));
    auto t1 = Clock::now();
    auto scan = care::scan_disk();
    auto t2 = Clock::now();
    if (!du || du->exit_code != 0) {
      std::fprintf(stderr, "du failed\n");
      return 1;
    }
    du_ms.push_back(millis(t1 - t0));
    scan_ms.push_back(millis(t2 - t1));
  }
  double s = median(scan_ms), d = median(du_ms);
  std::printf("runs: %d, in turns\n", runs);
  std::printf("scan_disk  median %8.1f ms  (fastest %.1f ms)\n", s,
              *std::min_element(scan_ms.begin(), scan_ms.end()));
  std::printf("du -s      median %8.1f ms  (fastest %.1f ms)\n", d,
              *std::min_element(du_ms.begin(), du_ms.end()));
  std::printf("scan / du: %.2fx (goal: at most 0.9x) %s\n", s / d,
              s / d <= 0.9 ? "within the goal" : "above the goal");

  // Deep chains: the scan's download folder becomes each chain in turn.
  bool built = true;
  for (bool beside : {false, true}) {
    std::printf("\ndeep chains%s, %d runs each, in turns with du -s:\n",
                beside ? " with a folder waiting beside every level" : "", runs);
    std::printf("%8s %12s %14s %12s %10s %12s\n", "levels", "scan_disk", "per level", "du -s",
                "scan / du", "scan peak");
    for (int levels : {500, 1000, 2000, 4000, 8000})
      if (built) built = deep_chain(work, levels, beside, runs);
  }

  // A chain deeper than a path may be long is removed by rm, which does not need whole paths.
  (void)base::run_program({"rm", "-rf", work.string()}, std::chrono::minutes(10));
  return built ? 0 : 1;
}
