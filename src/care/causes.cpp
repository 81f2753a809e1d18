/*
 * Holds the fixed table of the ten root causes and the lookups over it. Each row pairs a cause's
 * texts and tags with two function pointers: a scan, which runs a probe and reduces it to a
 * ModuleOutcome through outcome_of (cause 8's probe is used as it stands), and a treatment.
 * Lookups by id rely on the rows sitting in id order, so row k holds id k + 1. Lookups by module
 * key search the rows instead. Lookups answer a pointer into the static table or a fixed fallback
 * text.
 */
#include "care/causes.h"

#include <algorithm>

#include "care/m3_disk.h"
#include "care/probes.h"
#include "care/security_intel.h"

namespace care {

const std::array<RootCause, 10>& root_causes() {
  // The lambdas capture nothing, so each one converts to the plain function pointer that `scan`
  // holds. The rows must stay in id order, because find_cause indexes by id - 1. A row moved out
  // of place would make id lookups answer another cause.
  static constexpr std::array<RootCause, 10> kCauses = {{
      {.id = 1,
       .module = "m1_startup",
       .title = "开机自启泛滥",
       .summary = "您电脑开机时偷偷启动了一堆软件，像 5 个人同时抢一扇门，谁都进不去。",
       .estimated_time_sec = 30,
       .fixable = true,
       .symptom_tags = {"boot.slow", "startup.items_excess"},
       .reports_experience = true,
       .scan = [] { return outcome_of(scan_startup_items()); },
       .treat = treat_startup},
      {.id = 2,
       .module = "m2_process",
       .title = "后台进程偷资源",
       .summary = "有些软件表面关了，实际还在后台吃 CPU 和内存，像房间里有看不见的人在用电。",
       .estimated_time_sec = 20,
       .fixable = true,
       .symptom_tags = {"cpu.high", "process.background_excess"},
       .reports_experience = true,
       .scan = [] { return outcome_of(probe_heavy_processes()); },
       .treat = treat_processes},
      {.id = 3,
       .module = "m3_disk",
       .title = "C 盘爆红",
       .summary = "C 盘快满了，电脑会变得很卡。我们可以帮您把大文件搬到 D 盘。",
       .estimated_time_sec = 60,
       .fixable = true,
       .symptom_tags = {"disk.system_space_low"},
       .reports_experience = true,
       .scan = [] { return outcome_of(scan_disk()); },
       .treat = treat_disk},
      {.id = 4,
       .module = "m4_malware",
       .title = "流氓软件",
       .summary = "您的电脑上有一些不该装的软件，可能会弹广告或偷数据。",
       .estimated_time_sec = 60,
       .fixable = true,
       .symptom_tags = {"software.malicious"},
       .reports_experience = true,
       .scan = [] { return outcome_of(scan_security_processes()); },
       .treat = treat_rogue_software},
      {.id = 5,
       .module = "m5_upgrade",
       .title = "老电脑跑新系统",
       .summary = "您的电脑硬件跑这个新系统比较吃力，建议您考虑升级硬件或换 Win10。",
       .estimated_time_sec = 0,
       .fixable = false,
       .symptom_tags = {"hardware.underpowered", "os.too_heavy"},
       .reports_experience = false,
       .scan = [] { return outcome_of(hardware_score()); },
       .treat = treat_hardware},
      {.id = 6,
       .module = "m6_thermal",
       .title = "散热老化",
       .summary = "电脑温度过高，可能需要清灰或换硅脂。",
       .estimated_time_sec = 0,
       .fixable = false,
       .symptom_tags = {"thermal.overheating"},
       .reports_experience = false,
       .scan = [] { return outcome_of(probe_cpu_temperature()); },
       .treat = treat_cooling},
      {.id = 7,
       .module = "m7_driver",
       .title = "驱动/系统小故障",
       .summary = "您的电脑系统有些小问题，可能是驱动或系统更新引起的。",
       .estimated_time_sec = 30,
       .fixable = true,
       .symptom_tags = {"driver.faulty", "system.unstable"},
       .reports_experience = true,
       .scan = [] { return outcome_of(empty_probe<DriverProbe>()); },
       .treat = treat_drivers},
      {.id = 8,
       .module = "m8_network",
       .title = "网络问题",
       .summary = "您的电脑网络可能有问题，DNS 配置或网卡驱动可能异常。",
       .estimated_time_sec = 20,
       .fixable = true,
       .symptom_tags = {"network.unstable"},
       .reports_experience = true,
       .scan = probe_network,
       .treat = treat_network},
      {.id = 9,
       .module = "m9_peripheral",
       .title = "外设问题",
       .summary = "您的外设（打印机/U 盘/键鼠）可能有问题，驱动或识别异常。",
       .estimated_time_sec = 30,
       .fixable = true,
       .symptom_tags = {"peripheral.faulty"},
       .reports_experience = true,
       .scan = [] { return outcome_of(empty_probe<PeripheralProbe>()); },
       .treat = treat_peripherals},
      {.id = 10,
       .module = "m10_browser",
       .title = "浏览器劫持",
       .summary = "您的浏览器首页或插件被改了，可能装了恶意扩展。",
       .estimated_time_sec = 30,
       .fixable = true,
       .symptom_tags = {"browser.hijacked"},
       .reports_experience = true,
       .scan = [] { return outcome_of(probe_browser_homepage()); },
       .treat = treat_browser},
  }};
  return kCauses;
}

const RootCause* find_cause(std::uint8_t id) {
  // Id 0 and any id above 10 answer nullptr. For example, id 3 passes the check and returns the
  // row at index 2.
  if (id < 1 || id > root_causes().size()) return nullptr;
  return &root_causes()[id - 1];
}

const RootCause* find_cause_by_module(std::string_view module) {
  const auto& all = root_causes();
  // This is a linear search that compares bytes exactly, so "M3_disk" finds nothing. With
  // duplicate keys the first row would win. "m3_disk" finds the row with id 3.
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.module == module; });
  return it == all.end() ? nullptr : &*it;
}

std::string_view cause_title(std::uint8_t id) {
  const auto* c = find_cause(id);
  // The fallback is a string literal, so the returned view stays valid for the whole program, just
  // as the table's own titles do.
  return c ? c->title : "未知";
}

std::string_view module_key(std::uint8_t id) {
  const auto* c = find_cause(id);
  return c ? c->module : "unknown";
}

std::vector<std::string> cause_symptom_tags(std::uint8_t cause) {
  std::vector<std::string> tags;
  // Empty tags are dropped. Cause 3 has only one tag, so it yields the single
  // "disk.system_space_low" rather than a trailing empty string.
  if (const auto* c = find_cause(cause))
    for (auto tag : c->symptom_tags)
      if (!tag.empty()) tags.emplace_back(tag);
  return tags;
}

std::string_view startup_kind_label(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 5> kLabels = {
      "注册表·当前用户", "注册表·全机", "启动文件夹", "计划任务", "自启动服务"};
  // The kind indexes the labels directly. Kind 4, a service, gives "自启动服务", and kind 5 or above
  // gives "未知".
  return kind < kLabels.size() ? kLabels[kind] : "未知";
}

}  // namespace care
