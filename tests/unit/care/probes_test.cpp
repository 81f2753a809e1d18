/*
 * Checks the check-up probes against a fake system tree and a fake ping. The heavy-process probe
 * gets two readings, the second written while the reader pauses, and is judged by CPU share and
 * memory. The filters for treatment candidates, startup findings and peripherals are checked by
 * the names they keep, in order. The hardware score is read from fake cpuinfo and meminfo, and the
 * network probe from ping output, including a ping that cannot start or never ends.
 */
#include "care/probes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_ping.h"
#include "reader_scope.h"
#include "system_tree.h"

namespace {

using care::HeavyProcess;
using care::ScanFinding;
using test_support::FakeProcess;
using test_support::SystemTree;

// Resident memory is written in pages, so MiB are turned into pages with the real page size.
const std::uint64_t kPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
// mib << 20 is the byte count; with 4096-byte pages, 500 MiB gives 128000 pages.
std::uint64_t pages(std::uint64_t mib) { return (mib << 20) / kPage; }

struct Load {
  std::uint32_t pid;
  std::string name;
  std::uint64_t ticks;  // CPU use between the two readings, in thousandths of the one CPU
  std::uint64_t mib;
};

// Heavy means above 200 thousandths of a CPU (20%) or above 500 MiB; exactly at either limit is
// not. The excluded names match regardless of case, as the upper-case one shows. A process above
// 50% makes the severity high; otherwise it is medium, even when nothing is heavy.
TEST(HeavyProcesses, Boundaries) {
  struct Case {
    const char* name;
    std::vector<Load> loads;
    std::vector<HeavyProcess> heavy;
    std::string severity;
    std::vector<std::string> evidence;
  };
  const Case cases[] = {
      {"the limits themselves are not heavy; past them, and excluded names, are",
       {{10, "at-limits", 200, 500},
        {11, "memory", 0, 501},
        {12, "cpu", 201, 0},
        {13, "CHROME.EXE", 900, 900},
        {14, "Teams.exe", 600, 0}},
       {{"memory", 501, 11, 0.0f}, {"cpu", 0, 12, 20.1f}},
       "medium",
       {"检测到 2 个高占用进程", "当前总 CPU 使用率 33.333332%"}},
      {"one process above half a CPU makes it high",
       {{10, "busy", 510, 0}, {11, "memory", 0, 600}},
       {{"busy", 0, 10, 51.0f}, {"memory", 600, 11, 0.0f}},
       "high",
       {"检测到 2 个高占用进程", "当前总 CPU 使用率 33.333332%"}},
      {"nothing heavy: medium, not detected", {{10, "quiet", 5, 10}}, {}, "medium", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemTree tree;
    // The first reading starts the one CPU's counters at zero.
    tree.cpu_times(0, 0, 1);
    for (const auto& l : c.loads)
      tree.process({l.pid, l.name, "/bin/" + l.name, 0, 1, pages(l.mib)});
    // The callback runs during the reader's pause and writes the second reading.
    care_test::ReaderScope reader(tree, {}, [&] {
      // The one CPU has 3000 ticks between the readings, a third of them busy.
      tree.cpu_times(1000, 2000, 1);
      for (const auto& l : c.loads)
        tree.process({l.pid, l.name, "/bin/" + l.name, l.ticks * 3, 1, pages(l.mib)});
    });
    auto scan = care::probe_heavy_processes();
    EXPECT_EQ(scan.heavy.size(), c.heavy.size());
    for (std::size_t i = 0; i < std::min(scan.heavy.size(), c.heavy.size()); ++i) {
      EXPECT_EQ(scan.heavy[i].name, c.heavy[i].name);
      EXPECT_EQ(scan.heavy[i].pid, c.heavy[i].pid);
      EXPECT_EQ(scan.heavy[i].memory_mb, c.heavy[i].memory_mb);
      EXPECT_NEAR(scan.heavy[i].cpu_percent, c.heavy[i].cpu_percent, 1e-4);
    }
    EXPECT_EQ(scan.severity, c.severity);
    EXPECT_EQ(scan.detected, !c.heavy.empty());
    // The evidence gives the count and the total CPU share, 1000 of 3000 busy, printed as a float.
    EXPECT_EQ(scan.evidence, c.evidence);
  }
}

TEST(HeavyProcesses, TreatmentCandidatesLeaveProtectedNamesAndThisProgram) {
  const std::uint32_t me = 4242;
  std::vector<HeavyProcess> heavy = {{"ServicesHost", 0, 1, 30},   {"kestrune", 0, me, 30},
                                     {"SystemSettings", 0, 2, 30}, {"nisd", 0, 3, 30},
                                     {"Steam", 0, 4, 30},          {"MSMPENG.exe", 0, 5, 30},
                                     {"blender", 0, 6, 30}};
  // Drops the protected names, and the entry whose pid equals me whatever its name; the rest keep
  // their order.
  auto out = care::next_unprotected_process(heavy, me);
  std::vector<std::string> names;
  for (const auto& h : out) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Steam", "blender"}));
}

TEST(StartupFindings, CandidateFilters) {
  std::vector<ScanFinding> findings = {
      {"Kept", "C:\\tools\\kept.exe", "", 0, true, 0},
      {"NVIDIA Overlay", "C:\\apps\\overlay.exe", "", 0, false, 0},
      {"Helper", "C:\\Program Files\\Intel\\helper.exe", "", 0, false, 3},
      {"Updater", "c:\\windows\\system32\\upd.exe", "", 0, false, 1},
      {"Tool", "D:\\WinApps\\SysWOW64\\tool.exe", "", 0, false, 1},
      {"Toolbar", "C:\\Games\\Toolbar\\tb.exe", "", 0, false, 2},
      {"BadSvc", "C:\\svc\\bad.exe", "", 0, false, 4},
      {"Pusher", "C:\\Users\\u\\AppData\\push.exe", "", 0, false, 0},
  };
  auto names = [](const std::vector<ScanFinding>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.name);
    return out;
  };
  // Leaves out the kept entry and four others, among them system folders written in lower case or
  // on another drive; the three left keep their order.
  auto candidates = care::filter_process_findings(findings);
  EXPECT_EQ(names(candidates), (std::vector<std::string>{"Toolbar", "BadSvc", "Pusher"}));
  // The two next_ functions split the candidates between them, each keeping the order.
  EXPECT_EQ(names(care::next_service_finding(candidates)), (std::vector<std::string>{"BadSvc"}));
  EXPECT_EQ(names(care::next_non_service_finding(candidates)),
            (std::vector<std::string>{"Toolbar", "Pusher"}));
  // Off Windows the startup scan finds nothing and only says so in a note.
  auto scan = care::scan_startup_items();
  EXPECT_EQ(scan.severity, "low");
  EXPECT_FALSE(scan.detected);
  EXPECT_TRUE(scan.findings.empty());
  EXPECT_EQ(scan.notes, std::vector<std::string>{"启动项扫描仅支持 Windows，当前环境安全跳过"});
}

TEST(HardwareScore, Examples) {
  struct Case {
    const char* name;
    int cpus;
    int mhz;  // 0: no "cpu MHz" line
    std::uint64_t memory_kib;
    std::uint8_t score;
    std::string severity;
    std::vector<std::string> advice;
    std::vector<std::string> evidence;
  };
  // As the case names show, the score is the sum of the CPU-count, clock and memory terms, halved
  // and rounded down. For example, 80 + 15 + 96 = 191 gives 95, and 20 + 8 + 24 = 52 gives 26.
  const Case cases[] = {
      {"strong: 80 + 15 + 96 points", 8, 3000, 16 << 20, 95, "low", {}, {}},
      {"weak: 20 + 8 + 24 points",
       2,
       1600,
       4 << 20,
       26,
       "high",
       {"升级内存到 8GB+", "考虑升级 CPU 或换电脑"},
       {"硬件评分 26/100", "建议升级项：升级内存到 8GB+、考虑升级 CPU 或换电脑"}},
      {"medium without advice of its own: 40 + 10 + 48 points",
       4,
       2000,
       8 << 20,
       49,
       "medium",
       {"建议降级到 Win10 LTSC"},
       {"硬件评分 49/100", "建议升级项：建议降级到 Win10 LTSC"}},
      {"every term at its cap", 16, 9000, 64 << 20, 98, "low", {}, {}},
      {"nothing known",
       0,
       0,
       0,
       0,
       "high",
       {"升级内存到 8GB+", "考虑升级 CPU 或换电脑"},
       {"硬件评分 0/100", "建议升级项：升级内存到 8GB+、考虑升级 CPU 或换电脑"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemTree tree;
    std::string cpuinfo;
    for (int i = 0; i < c.cpus; ++i)
      cpuinfo += fmt::format("processor\t: {}\nmodel name\t: X\ncpu MHz\t\t: {}.250\n\n", i, c.mhz);
    // With no CPUs or no memory the file is left out altogether, which is the nothing-known case.
    if (c.cpus > 0) tree.put("proc/cpuinfo", cpuinfo);
    if (c.memory_kib > 0) tree.put("proc/meminfo", fmt::format("MemTotal: {} kB\n", c.memory_kib));
    care_test::ReaderScope reader(tree);
    auto s = care::hardware_score();
    EXPECT_EQ(s.score, c.score);
    EXPECT_EQ(s.severity, c.severity);
    // Every severity but low counts as detected.
    EXPECT_EQ(s.detected, c.severity != "low");
    EXPECT_EQ(s.advice, c.advice);
    EXPECT_EQ(s.evidence, c.evidence);
  }
}

TEST(NetworkProbe, PingOutputsThroughTheFakePing) {
  struct Case {
    const char* name;
    std::string output;
    std::uint32_t latency;
    std::string severity;
    bool detected;
  };
  // ping_latency takes the whole number after time=, up to ms or else to the end, trimmed. A
  // fraction or a timeout gives 0, and output with neither gives 50. 0 is high and detected, over
  // 500 ms is medium and detected, 230 is medium but not detected, and 23, 45 and 50 are low.
  const Case cases[] = {
      {"a fast answer", "64 bytes from 8.8.8.8: icmp_seq=1 ttl=117 time=23ms\n", 23, "low", false},
      {"slow, still not detected here", "Reply from 8.8.8.8: bytes=32 time=230ms TTL=117", 230,
       "medium", false},
      {"above 500 ms", "Reply from 8.8.8.8: bytes=32 time=620ms TTL=117", 620, "medium", true},
      {"a fraction is no whole number", "icmp_seq=1 ttl=117 time=14.2 ms", 0, "high", true},
      {"no \"ms\" after it: up to the end, trimmed", "time= 45 \n", 45, "low", false},
      {"timed out", "Request timed out.\n", 0, "high", true},
      {"neither", "ping: connect: Network is unreachable\n", 50, "low", false},
      {"no output", "", 50, "low", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(care::ping_latency(c.output), c.latency);
    test_support::FakePing ping(c.output);
    auto out = care::probe_network();
    // The probe pings once, with -n 1, to one fixed server.
    EXPECT_EQ(ping.args(), (std::vector<std::string>{"-n", "1", "8.8.8.8"}));
    EXPECT_EQ(out.severity, c.severity);
    EXPECT_EQ(out.detected, c.detected);
    if (c.detected) {
      // Detected results carry the DNS server, an unknown driver and the measured latency.
      EXPECT_EQ(out.evidence,
                (std::vector<std::string>{"DNS 服务器 8.8.8.8", "网卡驱动：unknown",
                                          fmt::format("8.8.8.8 延迟 {} ms", c.latency)}));
    } else
      EXPECT_TRUE(out.evidence.empty());
  }
}

TEST(NetworkProbe, APingThatCannotStartCountsAs50) {
  // A PATH holding only an empty folder keeps ping from starting, which counts as 50 ms and so as
  // low.
  test_support::FolderSandbox empty("kestrune-nopath");
  test_support::ScopedEnv env;
  env.set("PATH", empty.root().string());
  auto out = care::probe_network();
  EXPECT_EQ(out.severity, "low");
  EXPECT_FALSE(out.detected);
}

// The ping never ends by itself: the probe stops it at the limit and judges what it printed.
TEST(NetworkProbe, APingThatNeverEndsIsStoppedAtTheLimit) {
  // true keeps the fake ping running after it prints its line.
  test_support::FakePing ping("Reply from 8.8.8.8: bytes=32 time=620ms TTL=117\n", true);
  auto out = care::probe_network();
  EXPECT_EQ(out.severity, "medium");
  EXPECT_TRUE(out.detected);
}

TEST(BrowserProbe, Homepages) {
  // The given homepage is judged high and quoted as the only evidence line.
  auto hijacked = care::probe_browser_homepage("http://www.DaoHang.example/?from=x", {});
  EXPECT_EQ(hijacked.severity, "high");
  EXPECT_TRUE(hijacked.detected);
  EXPECT_EQ(hijacked.evidence,
            std::vector<std::string>{"当前首页：http://www.DaoHang.example/?from=x"});
  // Without arguments the probe uses kDefaultHomepage and judges it low, with no evidence or
  // extensions.
  auto normal = care::probe_browser_homepage();
  EXPECT_EQ(normal.homepage, care::kDefaultHomepage);
  EXPECT_EQ(normal.severity, "low");
  EXPECT_FALSE(normal.detected);
  EXPECT_TRUE(normal.evidence.empty());
  EXPECT_TRUE(normal.extensions.empty());
}

TEST(Stubs, ThermalDriversAndPeripherals) {
  auto thermal = care::probe_cpu_temperature();
  EXPECT_EQ(thermal.severity, "low");
  EXPECT_FALSE(thermal.temperature_c.has_value());
  EXPECT_EQ(thermal.evidence.size(), 1u);
  auto drivers = care::empty_probe<care::DriverProbe>();
  EXPECT_EQ(drivers.severity, "low");
  EXPECT_FALSE(drivers.detected);
  std::vector<care::PeripheralEntry> devices = {{"printer", "printer", "ok", ""},
                                                {"usb", "storage", "OK", ""},
                                                {"mouse", "input", "error", "x"}};
  // Only a status of ok in lower case counts as normal: OK is abnormal just like error, and the
  // order is kept.
  auto abnormal = care::next_abnormal_peripheral(devices);
  ASSERT_EQ(abnormal.size(), 2u);
  EXPECT_EQ(abnormal[0].name, "usb");
  EXPECT_EQ(abnormal[1].name, "mouse");
}

}  // namespace
