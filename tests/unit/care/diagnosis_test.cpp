/*
 * Checks the root-cause table lookups, including ids and module keys outside it, and the JSON form
 * of a diagnosis result. A quick scan of a fixture machine is compared with a golden answer.
 * SystemTree supplies the files the scan reads, ReaderScope routes the scan's readers to that tree
 * and a fixed disk size, and FakePing answers the network probe.
 */
#include "care/diagnosis.h"

#include <gtest/gtest.h>

#include "care/causes.h"
#include "cloud_sandbox.h"
#include "fake_ping.h"
#include "reader_scope.h"
#include "system_tree.h"

namespace {

TEST(RootCauses, Table) {
  // Ids 0 and 11 lie outside 1 to 10 and get the unknown title; module lookup is case sensitive.
  EXPECT_EQ(care::cause_title(0), "未知");
  EXPECT_EQ(care::cause_title(11), "未知");
  EXPECT_EQ(care::cause_title(3), "C 盘爆红");
  EXPECT_EQ(care::module_key(10), "m10_browser");
  EXPECT_EQ(care::module_key(0), "unknown");
  EXPECT_NE(care::find_cause_by_module("m3_disk"), nullptr);
  EXPECT_EQ(care::find_cause_by_module("M3_DISK"), nullptr);
  EXPECT_EQ(care::startup_kind_label(4), "自启动服务");
  // Each cause's module finds that very table entry, and a cause is fixable exactly when it has a
  // nonzero time estimate.
  for (const auto& c : care::root_causes()) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(care::find_cause_by_module(c.module), &c);
    EXPECT_EQ(c.fixable, c.estimated_time_sec != 0);
  }
  // Without a boot estimate the two optional members are left out, not written as null.
  care::DiagnosticsResult r;
  // A default result writes all nine members, in this order.
  EXPECT_EQ(base::dump_compact(base::to_json(r)),
            R"({"id":0,"name":"","detected":false,"severity":"","summary":"","evidence":[],)"
            R"("fixable":false,"requires_user_consent":false,"estimated_time_sec":0})");
  // Once set, both members appear, even a zero count.
  r.boot_seconds = 15;
  r.startup_items = 0;
  EXPECT_TRUE(
      base::dump_compact(base::to_json(r)).ends_with(R"("boot_seconds":15,"startup_items":0})"));
}

// A whole quick scan of a fixture machine: four CPUs at 2400 MHz, 8 GiB, a busy renderer and a
// rogue helper, no drive C:, a ping of 23 ms.
TEST(QuickScan, GoldenAnswer) {
  test_support::CloudSandbox box{test_support::Clock::System};
  test_support::FakePing ping("64 bytes from 8.8.8.8: icmp_seq=1 ttl=117 time=23ms\n");
  test_support::SystemTree tree;
  std::string cpuinfo;
  // Four processors at 2400 MHz and 8 GiB in total; the mount table has only /, so there is no C:
  // drive.
  for (int i = 0; i < 4; ++i)
    cpuinfo += fmt::format("processor\t: {}\nmodel name\t: X\ncpu MHz\t\t: 2400.000\n\n", i);
  tree.put("proc/cpuinfo", cpuinfo);
  tree.put("proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 4000000 kB\n");
  tree.put("proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  tree.cpu_times(0, 0, 4);
  tree.process({7, "blender", "/opt/none/blender", 0, 1, 0});
  tree.process({8, "DriverBoosterHe", "/opt/none/DriverBoosterHelper", 0, 1, 0});
  // The callback moves the counters the scan reads. CPU times go from 0 and 0 to 100 and 300,
  // reported as 25 % total use, and blender's count reaches 60, which makes one high-use process.
  care_test::ReaderScope reader(
      tree,
      [](const std::filesystem::path&) {
        return base::DiskSpace{100ull << 30, 1ull << 30};
      },
      [&] {
        tree.cpu_times(100, 300, 4);  // a quarter of all CPU time busy
        tree.process({7, "blender", "/opt/none/blender", 60, 1, 0});  // 60 % of one CPU
      });

  auto results = care::run_quick_scan();
  // Only cause 2, the busy renderer, and cause 4, the helper, are detected, both high. Cause 6
  // still carries a note that the temperature could not be read. Causes 5 and 6 are not fixable
  // and estimate 0 seconds.
  EXPECT_EQ(
      base::dump_compact(base::to_json(results)),
      R"([{"id":1,"name":"开机自启泛滥","detected":false,"severity":"low","summary":"您电脑开机时偷偷启动了一堆软件，像 5 个人同时抢一扇门，谁都进不去。","evidence":[],"fixable":true,"requires_user_consent":true,"estimated_time_sec":30},)"
      R"({"id":2,"name":"后台进程偷资源","detected":true,"severity":"high","summary":"有些软件表面关了，实际还在后台吃 CPU 和内存，像房间里有看不见的人在用电。","evidence":["检测到 1 个高占用进程","当前总 CPU 使用率 25%"],"fixable":true,"requires_user_consent":true,"estimated_time_sec":20},)"
      R"({"id":3,"name":"C 盘爆红","detected":false,"severity":"low","summary":"C 盘快满了，电脑会变得很卡。我们可以帮您把大文件搬到 D 盘。","evidence":[],"fixable":true,"requires_user_consent":true,"estimated_time_sec":60},)"
      R"({"id":4,"name":"流氓软件","detected":true,"severity":"high","summary":"您的电脑上有一些不该装的软件，可能会弹广告或偷数据。","evidence":["检测到 1 个可疑软件"],"fixable":true,"requires_user_consent":true,"estimated_time_sec":60},)"
      R"({"id":5,"name":"老电脑跑新系统","detected":false,"severity":"low","summary":"您的电脑硬件跑这个新系统比较吃力，建议您考虑升级硬件或换 Win10。","evidence":[],"fixable":false,"requires_user_consent":false,"estimated_time_sec":0},)"
      R"({"id":6,"name":"散热老化","detected":false,"severity":"low","summary":"电脑温度过高，可能需要清灰或换硅脂。","evidence":["无法读取 CPU 温度（传感器权限不足或本机无温度传感器），可用鲁大师等工具人工确认散热状态"],"fixable":false,"requires_user_consent":false,"estimated_time_sec":0},)"
      R"({"id":7,"name":"驱动/系统小故障","detected":false,"severity":"low","summary":"您的电脑系统有些小问题，可能是驱动或系统更新引起的。","evidence":[],"fixable":true,"requires_user_consent":true,"estimated_time_sec":30},)"
      R"({"id":8,"name":"网络问题","detected":false,"severity":"low","summary":"您的电脑网络可能有问题，DNS 配置或网卡驱动可能异常。","evidence":[],"fixable":true,"requires_user_consent":true,"estimated_time_sec":20},)"
      R"({"id":9,"name":"外设问题","detected":false,"severity":"low","summary":"您的外设（打印机/U 盘/键鼠）可能有问题，驱动或识别异常。","evidence":[],"fixable":true,"requires_user_consent":true,"estimated_time_sec":30},)"
      R"({"id":10,"name":"浏览器劫持","detected":false,"severity":"low","summary":"您的浏览器首页或插件被改了，可能装了恶意扩展。","evidence":[],"fixable":true,"requires_user_consent":true,"estimated_time_sec":30}])");
  // The rogue helper's upload has ended (without credentials) before the sandbox goes.
  EXPECT_TRUE(box.wait_for_log("[security_intel] 样本上报"));

  // An id outside the table scans as nothing found: low, not detected, no evidence.
  auto other = care::run_scan_module(11);
  EXPECT_EQ(other.severity, "low");
  EXPECT_FALSE(other.detected);
  EXPECT_TRUE(other.evidence.empty());
}

}  // namespace
