// The machine context of a support message: the check-up, then the maintenance record, then a
// reading of a fixture machine, each cut to its length; the CPU share from two counter readings.
#include "care/machine_context.h"

#include <gtest/gtest.h>

#include <map>

#include "base/file.h"
#include "base/record_file.h"
#include "base/utf8.h"
#include "sandbox.h"

namespace {

using care::CheckupCache;
using care::GuardianState;
using care::ModuleState;

using test_support::kGiB;
constexpr std::uint64_t kMarch3At1405 = 1'772'546'700;  // 2026-03-03 14:05 UTC

// Builds count undetected modules named m1 to mN with empty severity and summary, the normal part
// of a check-up.
std::vector<ModuleState> normal_modules(int count) {
  std::vector<ModuleState> out;
  for (int i = 1; i <= count; ++i) out.push_back({"m" + std::to_string(i), false, "", ""});
  return out;
}

// utf8_prefix cuts by characters, so this holds only for a text of exactly 700 characters: the
// 700-character prefix is the whole text, and the 699-character one is shorter.
bool has_700_chars(const std::string& text) {
  return base::utf8_prefix(text, 700).size() == text.size() &&
         base::utf8_prefix(text, 699).size() < text.size();
}

class Context : public ::testing::Test {
 protected:
  // Fixing TZ makes the month-day and hour-minute in the expected texts the same on any machine;
  // env_ restores it afterwards.
  Context() { env_.set("TZ", "UTC0"); }
  test_support::ScopedEnv env_;
};

TEST_F(Context, CheckupTellsWhatWasFound) {
  // Forty characters of three UTF-8 bytes each, so substr(0, 39 * 3) is the first 39 characters.
  const std::string forty =
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // Puts detected modules at the given positions among ten normal ones; the text lists them in
  // position order.
  auto modules_with = [](std::vector<std::pair<std::size_t, ModuleState>> detected) {
    auto modules = normal_modules(10);
    for (auto& [at, m] : detected) modules[at] = m;
    return modules;
  };
  struct Case {
    const char* what;
    std::vector<ModuleState> modules;
    std::optional<std::string> text;
  };
  // Known module ids get display names, and unknown ones are shown as they are. An empty severity
  // reads as low. A summary over 40 characters is cut to 39 plus …, while one of exactly 40 is
  // kept whole.
  const Case cases[] = {
      {"all normal", normal_modules(10), "本机体检（03-03 14:05）：10 项正常，未发现异常"},
      {"two found, in file order",
       modules_with({{2, {"m1_startup", true, "high", "自启项 12 个"}},
                     {5, {"m3_disk", true, "critical", forty + "多"}}}),
       "本机体检（03-03 14:05）：8 项正常，2 项异常：开机自启（高）：自启项 12 个；C "
       "盘爆红（严重）：" +
           forty.substr(0, 39 * 3) + "…"},
      {"an unknown module, a low and an empty severity, a summary of exactly 40",
       modules_with({{0, {"m42_future", true, "low", forty}},
                     {1, {"m8_network", true, "", "断网"}},
                     {2, {"m10_browser", true, "medium", ""}}}),
       "本机体检（03-03 14:05）：7 项正常，3 项异常：m42_future（低）：" + forty +
           "；网络问题（低）：断网；浏览器劫持（中）："},
      {"no modules", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(care::checkup_context({kMarch3At1405, c.modules}), c.text);
  }
  // Many long summaries: cut to exactly 700 characters, the last one the ellipsis.
  std::vector<ModuleState> many(30, {"m6_thermal", true, "high", forty});
  auto text = care::checkup_context({kMarch3At1405, many});
  ASSERT_TRUE(text);
  EXPECT_TRUE(has_700_chars(*text));
  EXPECT_TRUE(text->ends_with("…"));
}

TEST_F(Context, MaintenanceOnlyWithATimeAndLines) {
  // The lines are joined by ；.
  EXPECT_EQ(care::maintenance_context({kMarch3At1405, {"清理 2 GB", "停用 3 个自启项"}}),
            "本机最近维护（03-03 14:05）：清理 2 GB；停用 3 个自启项");
  // Either no lines or a zero time gives no text.
  EXPECT_EQ(care::maintenance_context({kMarch3At1405, {}}), std::nullopt);
  EXPECT_EQ(care::maintenance_context({0, {"清理 2 GB"}}), std::nullopt);
  // One 800-character line is cut like the check-up text, to 700 characters ending in ….
  auto long_text = care::maintenance_context({kMarch3At1405, {std::string(800, 'x')}});
  ASSERT_TRUE(long_text);
  EXPECT_TRUE(has_700_chars(*long_text));
  EXPECT_TRUE(long_text->ends_with("…"));
}

// A fixture machine: files of its tree, its disks' sizes by mount point, and the /proc/stat
// counters of the second reading (written during the pause).
struct Machine {
  std::map<std::string, std::string> files;
  // Mount point to its space; a mount not listed reads as unknown.
  std::map<std::string, base::DiskSpace> disks;
  // Empty means /proc/stat is not rewritten, so both readings are the same.
  std::string second_stat;
};

// Writes the fixture files under a temporary root and builds the reader on it, with the fixture
// disks and a pause hook that rewrites /proc/stat. It then reads the live context and checks that
// the reader paused exactly once, for the CPU sample interval.
std::string live_text(const Machine& m) {
  test_support::FolderSandbox tree("kestrune-machine");
  for (const auto& [rel, text] : m.files)
    EXPECT_TRUE(base::write_file_atomic(tree.root() / rel, text).has_value());
  auto disks = m.disks;
  std::vector<std::chrono::milliseconds> pauses;
  auto reader = base::make_system_info(
      tree.root(),
      [disks](const std::filesystem::path& mount) -> std::optional<base::DiskSpace> {
        // Lookup is by the mount's path string as the reader passes it; the second case shows it
        // arrives with \040 already turned into a space.
        auto it = disks.find(mount.string());
        if (it == disks.end()) return std::nullopt;
        return it->second;
      },
      [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        if (!m.second_stat.empty()) {
          EXPECT_TRUE(
              base::write_file_atomic(tree.root() / "proc/stat", m.second_stat).has_value());
        }
      });
  auto text = care::live_context(*reader);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{base::kCpuSampleInterval});
  return text;
}

TEST(LiveContext, MeasuresTheMachine) {
  const std::string os_release = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  // 16 GiB and a bit, 10.9 GiB available: 5 of 16 GiB used (31%).
  const std::string meminfo = "MemTotal:       16777300 kB\nMemAvailable:   11429478 kB\n";
  // First counters: 200 busy ticks from user, nice and system, against 800 from idle and iowait.
  const std::string stat1 = "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3\n";
  // 150 of 200 ticks busy, iowait counted as idle: 75%; then fewer busy ticks than before.
  const std::string stat2 = "cpu  200 10 140 740 110 0 0 0 0 0\n";
  // / is listed after /boot, yet it is the disk that is reported.
  const std::string mounts = "/dev/sda2 /boot ext4 rw 0 0\n/dev/sda1 / ext4 rw 0 0\n";
  struct Case {
    const char* what;
    Machine machine;
    std::string text;
  };
  // In the second case no / is mounted, so the first listed mount is used and its 0xFF byte shows
  // as U+FFFD. No OS file gives plain linux, and counters that go back read as 0%. Shares come
  // from whole-GiB figures: 900000 kB of memory and a disk one byte short of 1 GiB are both 0 GiB,
  // which gives 0%.
  const Case cases[] = {
      {"the root disk among others",
       {{{"etc/os-release", os_release},
         {"proc/meminfo", meminfo},
         {"proc/stat", stat1},
         {"proc/self/mounts", mounts}},
        {{"/boot", {kGiB, kGiB / 2}}, {"/", {100 * kGiB + kGiB / 2, 57 * kGiB + kGiB / 2}}},
        stat2},
       "本机系统：Linux 12 Debian GNU/Linux；CPU 占用 75%；内存 5/16GB（31%）/，磁盘已用 43%"},
      {"no root disk: the first listed; no OS text; counters going back",
       {{{"proc/meminfo", meminfo},
         {"proc/stat", stat2},
         {"proc/self/mounts",
          "/dev/sdb1 /data\\040\xFF xfs rw 0 0\n/dev/sdc1 /home ext4 rw 0 0\n"}},
        {{"/data \xFF", {10 * kGiB, 0}}, {"/home", {kGiB, kGiB}}},
        stat1},
       "本机系统：linux；CPU 占用 0%；内存 5/16GB（31%）/data \uFFFD，磁盘已用 100%"},
      {"nothing readable: zeros and no disk part",
       {{}, {}, ""},
       "本机系统：linux；CPU 占用 0%；内存 0/0GB（0%）"},
      {"under 1 GiB of memory, a disk under 1 GiB",
       {{{"proc/meminfo", "MemTotal: 900000 kB\nMemAvailable: 100 kB\n"},
         {"proc/self/mounts", mounts}},
        {{"/", {kGiB - 1, 0}}},
        ""},
       "本机系统：linux；CPU 占用 0%；内存 0/0GB（0%）/，磁盘已用 0%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(live_text(c.machine), c.text);
  }
}

// The first source that is there, read afresh on every call.
TEST(LocalContext, TakesTheFirstSourceThereIs) {
  // XDG_DATA_HOME moves the data folder into the sandbox, where the check-up and guardian files
  // are written.
  test_support::FolderSandbox home("kestrune-context");
  home.set_env("XDG_DATA_HOME", (home.root() / "data").string());
  home.set_env("TZ", "UTC0");
  auto dir = home.root() / "data" / "kestrune";
  auto put = [&](const char* name, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(dir / name, text).has_value());
  };
  put("last_checkup.json", R"({"at":1772546700,"modules":[{"module":"m3_disk","detected":false,)"
                           R"("severity":"","summary":""}]})");
  put("guardian_state.json", R"({"last_maintenance_at":1772546700,"last_summary":["清理"],)"
                             R"("history":[],"paused_until":0})");
  EXPECT_EQ(care::local_machine_context(), "本机体检（03-03 14:05）：1 项正常，未发现异常");
  // A check-up with no modules gives no text, so the maintenance record is used.
  put("last_checkup.json", R"({"at":1772546700,"modules":[]})");
  EXPECT_EQ(care::local_machine_context(), "本机最近维护（03-03 14:05）：清理");
  // A module missing its other members fails to parse, so the maintenance record is used again.
  put("last_checkup.json", R"({"at":1,"modules":[{"module":"m3_disk"}]})");  // does not fit
  EXPECT_EQ(care::local_machine_context(), "本机最近维护（03-03 14:05）：清理");
  // With the guardian file broken too, the live reading of the real machine is what is left.
  put("guardian_state.json", "{not json");
  auto live = care::local_machine_context();  // this machine, measured on the spot
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->starts_with("本机系统：")) << *live;
}

}  // namespace
