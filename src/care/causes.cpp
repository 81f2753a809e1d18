#include "care/causes.h"

#include <algorithm>

namespace care {

const std::array<RootCause, 10>& root_causes() {
  static constexpr std::array<RootCause, 10> kCauses = {{
      {1, "m1_startup", "开机自启泛滥",
       "您电脑开机时偷偷启动了一堆软件，像 5 个人同时抢一扇门，谁都进不去。", 30, true},
      {2, "m2_process", "后台进程偷资源",
       "有些软件表面关了，实际还在后台吃 CPU 和内存，像房间里有看不见的人在用电。", 20, true},
      {3, "m3_disk", "C 盘爆红", "C 盘快满了，电脑会变得很卡。我们可以帮您把大文件搬到 D 盘。", 60,
       true},
      {4, "m4_malware", "流氓软件", "您的电脑上有一些不该装的软件，可能会弹广告或偷数据。", 60,
       true},
      {5, "m5_upgrade", "老电脑跑新系统",
       "您的电脑硬件跑这个新系统比较吃力，建议您考虑升级硬件或换 Win10。", 0, false},
      {6, "m6_thermal", "散热老化", "电脑温度过高，可能需要清灰或换硅脂。", 0, false},
      {7, "m7_driver", "驱动/系统小故障", "您的电脑系统有些小问题，可能是驱动或系统更新引起的。",
       30, true},
      {8, "m8_network", "网络问题", "您的电脑网络可能有问题，DNS 配置或网卡驱动可能异常。", 20,
       true},
      {9, "m9_peripheral", "外设问题", "您的外设（打印机/U 盘/键鼠）可能有问题，驱动或识别异常。",
       30, true},
      {10, "m10_browser", "浏览器劫持", "您的浏览器首页或插件被改了，可能装了恶意扩展。", 30, true},
  }};
  return kCauses;
}

const RootCause* find_cause(std::uint8_t id) {
  if (id < 1 || id > root_causes().size()) return nullptr;
  return &root_causes()[id - 1];
}

const RootCause* find_cause_by_module(std::string_view module) {
  const auto& all = root_causes();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.module == module; });
  return it == all.end() ? nullptr : &*it;
}

std::string_view cause_title(std::uint8_t id) {
  const auto* c = find_cause(id);
  return c ? c->title : "未知";
}

std::string_view module_key(std::uint8_t id) {
  const auto* c = find_cause(id);
  return c ? c->module : "unknown";
}

std::string_view startup_kind_label(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 5> kLabels = {
      "注册表·当前用户", "注册表·全机", "启动文件夹", "计划任务", "自启动服务"};
  return kind < kLabels.size() ? kLabels[kind] : "未知";
}

}  // namespace care
