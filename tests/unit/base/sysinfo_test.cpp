#include "base/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "system_tree.h"

namespace {

using test_support::FakeProcess;
using test_support::SystemTree;

const std::uint64_t kPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

struct Seen {
  std::string name;
  std::optional<std::string> exe;
  std::uint64_t rss_bytes;
  bool operator==(const Seen&) const = default;
};

std::map<std::uint32_t, Seen> by_pid(const std::vector<base::ProcessInfo>& list) {
  std::map<std::uint32_t, Seen> out;
  for (const auto& p : list) out[p.pid] = {p.name, p.exe, p.rss_bytes};
  return out;
}

TEST(ProcessTable, NamesPathsAndMemory) {
  SystemTree tree;
  const std::string bad_path = "/opt/caf\xe9/run";  // Latin-1 bytes, not UTF-8
  const FakeProcess procs[] = {
      // The kernel cut the name at 15 bytes: the executable's base name is the whole name.
      {4200, "DriverBoosterHe", "/opt/iobit/DriverBoosterHelper", 0, 1, 10},
      // Cut, but the executable is another program (an interpreter): the cut name stays.
      {31, "long-script-nam", "/usr/bin/python3.11", 0, 1, 0},
      // 15 bytes that are the whole base name: nothing longer to take.
      {32, "exactly15bytes_", "/bin/exactly15bytes_", 0, 1, 0},
      // Parentheses and blanks inside the name; a kernel thread has no executable.
      {2, "kworker/0:1 (x)", std::nullopt, 0, 1, 0},
      // A name that is not UTF-8 is replaced; the path is kept as the raw bytes.
      {77, "caf\xe9", bad_path, 0, 1, 3},
  };
  for (const auto& p : procs) tree.process(p);
  // A folder whose process ended before its stat could be read, and folders that are no pids.
  std::filesystem::create_directories(tree.root() / "proc" / "555");
  std::filesystem::create_directories(tree.root() / "proc" / "self");
  std::filesystem::create_directories(tree.root() / "proc" / "12ab");

  auto list = base::make_system_info(tree.root())->processes();
  std::vector<std::uint32_t> order;
  for (const auto& p : list) order.push_back(p.pid);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 31, 32, 77, 4200}));
  const std::map<std::uint32_t, Seen> expected = {
      {4200, {"DriverBoosterHelper", "/opt/iobit/DriverBoosterHelper", 10 * kPage}},
      {31, {"long-script-nam", "/usr/bin/python3.11", 0}},
      {32, {"exactly15bytes_", "/bin/exactly15bytes_", 0}},
      {2, {"kworker/0:1 (x)", std::nullopt, 0}},
      {77, {"caf\xef\xbf\xbd", bad_path, 3 * kPage}},
  };
  EXPECT_EQ(by_pid(list), expected);
  for (const auto& p : list) EXPECT_EQ(p.cpu_percent, 0.0f) << p.pid;
}

TEST(ProcessTable, CpuUseBetweenTwoReadings) {
  SystemTree tree;
  // Four CPUs; 400 ticks pass in all between the readings, 100 per CPU, 75 % of them busy.
  tree.cpu_times(200, 800, 4);
  tree.process({10, "steady", "/bin/steady", 10, 5, 0});
  tree.process({11, "threads", "/bin/threads", 0, 5, 0});
  tree.process({12, "ends", "/bin/ends", 0, 5, 0});
  tree.process({13, "reused", "/bin/reused", 0, 5, 0});
  tree.process({14, "idle", "/bin/idle", 7, 5, 0});
  std::vector<std::chrono::milliseconds> sleeps;
  auto reader = base::make_system_info(tree.root(), {}, [&](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    tree.cpu_times(500, 900, 4);
    tree.process({10, "steady", "/bin/steady", 60, 5, 0});     // 50 ticks of 100: 50 %
    tree.process({11, "threads", "/bin/threads", 250, 5, 0});  // more than one CPU: 250 %
    tree.remove_process(12);
    tree.process({13, "reused", "/bin/reused", 1, 9, 0});  // another process on that pid
    tree.process({15, "new", "/bin/new", 3, 9, 0});
  });

  auto snap = reader->measure_processes();
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{base::kCpuSampleInterval});
  EXPECT_FLOAT_EQ(snap.cpu_usage, 75.0f);
  std::map<std::uint32_t, float> cpu;
  for (const auto& p : snap.processes) cpu[p.pid] = p.cpu_percent;
  EXPECT_EQ(cpu, (std::map<std::uint32_t, float>{{10, 50.0f}, {11, 250.0f}, {14, 0.0f}}));
}

TEST(ProcessTable, GlobalCpuUse) {
  struct Case {
    const char* name;
    std::uint64_t busy1, idle1, busy2, idle2;
    float usage;
  };
  const Case cases[] = {
      {"a quarter busy", 100, 100, 150, 250, 25.0f},
      {"all idle", 100, 100, 100, 300, 0.0f},
      {"no time passed", 100, 100, 100, 100, 0.0f},
      {"counters going back", 500, 500, 100, 100, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemTree tree;
    tree.cpu_times(c.busy1, c.idle1, 2);
    auto reader = base::make_system_info(
        tree.root(), {}, [&](std::chrono::milliseconds) { tree.cpu_times(c.busy2, c.idle2, 2); });
    EXPECT_FLOAT_EQ(reader->cpu_usage(), c.usage);
  }
  SystemTree empty;
  EXPECT_EQ(base::make_system_info(empty.root(), {}, [](auto) {})->cpu_usage(), 0.0f);
}

TEST(ProcessTable, CpuFrequency) {
  SystemTree tree;
  tree.put("proc/cpuinfo",
           "processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2893.202\n\n"
           "processor\t: 1\nmodel name\t: X\n\n"
           "processor\t: 2\nmodel name\t: X\n\n");
  // Without "cpu MHz" cpufreq's current value (kHz) is used.
  tree.put("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "1800000\n");
  auto cpus = base::make_system_info(tree.root())->cpus();
  ASSERT_EQ(cpus.size(), 3u);
  EXPECT_EQ(cpus[0].frequency_mhz, 2893u);
  EXPECT_EQ(cpus[1].frequency_mhz, 1800u);
  EXPECT_EQ(cpus[2].frequency_mhz, 0u);
}

// The live reader finds this very process, with its own executable and a real name.
TEST(ProcessTable, LiveSystemListsThisProcess) {
  auto list = base::make_system_info()->processes();
  auto me = static_cast<std::uint32_t>(::getpid());
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.pid == me; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->name, "base_tests");
  ASSERT_TRUE(it->exe.has_value());
  EXPECT_TRUE(it->exe->ends_with("/base_tests"));
  EXPECT_GT(it->rss_bytes, 0u);
}

}  // namespace
