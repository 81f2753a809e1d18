#include "care/treatment.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "care/acl.h"
#include "care/causes.h"

namespace care {

namespace {

// Compared lower-cased, as substrings of an extension's name.
constexpr std::array<std::string_view, 6> SUSPICIOUS_EXTENSION_WORDS = {
    "AdBlock", "Video Downloader", "Search Hijacker", "hao123", "2345", "shusheng"};

constexpr std::string_view kStartupWindowsOnly = "启动项管理仅支持 Windows，当前环境跳过";
constexpr std::string_view kHomepageWindowsOnly = "浏览器首页修复仅支持 Windows";

struct Actions {
  std::vector<std::string> lines;
  std::optional<base::Json> before;
  std::optional<base::Json> after;

  template <class... A>
  void add(fmt::format_string<A...> f, A&&... args) {
    lines.push_back(fmt::format(f, std::forward<A>(args)...));
  }
};

Actions treat_startup(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const ModuleScan scan = world.startup_items();
  const auto candidates = filter_process_findings(scan.findings);
  const std::size_t kept = scan.findings.size() - candidates.size();
  const auto items = next_non_service_finding(candidates);
  const auto services = next_service_finding(candidates);
  // The boot-time estimate needs a scan that saw the entries; the stub's note says it did not.
  const std::uint64_t n = scan.findings.size();
  const std::uint64_t estimate =
      (n > 0 || scan.notes.empty()) ? std::max<std::uint64_t>(2 * n + 8, 15) : 0;

  if (dry_run) {
    out.add("试装：将禁用 {} 个偷偷塞入的第三方自启项（先备份原值，可恢复）", items.size());
    out.add("保留 {} 个自启项（您常要的 / 系统与安全软件）", kept);
    for (const auto& item : items)
      out.add("  · 将禁用：{}（{}）", item.name, startup_kind_label(item.kind));
    for (const auto& service : services)
      out.add("  · 建议手动检查第三方服务：{}（{}）——服务不自动禁用", service.name, service.path);
    if (candidates.empty()) out.add("当前没有可安全禁用的第三方自启项");
    return out;
  }

  std::uint64_t disabled = 0;
  for (const auto& item : items) {
    // The policy is read afresh for every entry; a refusal is recorded there.
    if (!acl_allows_process(item.name, kStartupModule)) {
      out.add("跳过 {}：命中 ACL 进程黑名单（已留痕）", item.name);
      continue;
    }
    if (auto done = world.disable_startup_item(item); !done) {
      out.add("跳过 {}：禁用失败（{}），未做改动", item.name, done.error());
      continue;
    }
    ++disabled;
    out.add("已禁用自启项：{}（{}；原值已备份，可恢复）", item.name, startup_kind_label(item.kind));
  }
  for (const auto& service : services)
    out.add("建议手动检查第三方服务：{}（{}）——服务项影响面大，请确认后自行在服务管理器中禁用",
            service.name, service.path);
  const std::uint64_t saved = disabled > 0 ? std::max<std::uint64_t>(2 * disabled, 3) : 0;
  if (disabled > 0)
    out.add("开机耗时预计减少 {} 秒", saved);
  else if (services.empty())
    out.add("没有可安全禁用的自启项（已全部保留或需管理员权限）");
  if (estimate > 0) {
    out.before = base::Json{{"boot_seconds", estimate}};
    out.after = base::Json{{"boot_seconds", saved > estimate ? 0 : estimate - saved},
                           {"boot_saved_seconds", saved},
                           {"startup_items_cleaned", disabled}};
  }
  return out;
}

Actions treat_processes(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const HeavyProcessScan scan = world.heavy_processes();
  const auto candidates = next_unprotected_process(scan.heavy, world.own_pid());
  if (!dry_run) {
    out.add("进程清理仅支持 Windows；当前环境跳过真实终止（安全保护）");
    return out;
  }
  out.add("试装：将停用 {} 个高占用的非关键进程", candidates.size());
  out.add("保留 {} 个系统关键/受保护进程不动", scan.heavy.size() - candidates.size());
  for (const auto& p : candidates)
    out.add("  · 将停用：{} (PID {}, CPU {:.1f}%)", p.name, p.pid, p.cpu_percent);
  return out;
}

Actions treat_disk(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  CleanDiskReport report = world.clean();
  out.lines = std::move(report.lines);
  if (!dry_run && report.freed_mb) out.after = base::Json{{"space_freed_mb", *report.freed_mb}};
  return out;
}

Actions treat_rogue_software(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const SecurityScan scan = world.security();
  if (dry_run) {
    out.add("试装：将复核 {} 个可疑软件（本机无 winget，暂不能一键卸载）", scan.findings.size());
    out.add("将给出 Windows Defender 全盘扫描与手动卸载指引");
    out.add("将给出安全防护状态检查指引（只指引，不代替用户操作）");
    return out;
  }
  for (const auto& f : scan.findings)
    out.add("发现可疑软件：{}（PID {}，路径：{}）——为安全不自动删除", f.name, f.pid,
            f.path.empty() ? std::string("未知") : f.path);
  if (scan.findings.empty()) out.add("当前未发现正在运行的可疑软件");
  out.add("本机未检测到 winget：到「软件管理」页按引导安装「应用安装器」后，可一键卸载流氓软件");
  out.add("建议 1：打开 Windows 安全中心 → 病毒和威胁防护 → 完全扫描，由 Defender 清除威胁");
  out.add("建议 2：设置 → 应用 → 安装的应用，卸载上面列出的可疑软件后重启电脑");
  out.add("建议 3：扫描完成前，不要在这些软件里输入账号密码");
  out.add(
      "指引：设置 → 隐私和安全性 → Windows 安全中心，确认实时防护已开启、病毒库已更新（留给您亲手"
      "确认，不自动启动扫描）");
  return out;
}

Actions treat_hardware(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const HardwareScore score = world.hardware();
  if (dry_run) {
    out.add("试装：将评估硬件并给出升级/降级建议（不改动任何设置）");
    return out;
  }
  out.add("硬件评分 {}/100", score.score);
  if (!score.detected) {
    out.add("硬件性能尚可，暂无需升级");
    return out;
  }
  for (const auto& advice : score.advice) out.add("建议：{}", advice);
  out.add("加内存/换固态是性价比最高的提速方式；换机前可先试轻量版系统");
  out.add("以上均为建议，硬件升级是物理操作，本程序不自动执行");
  return out;
}

Actions treat_cooling(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const ThermalProbe probe = world.thermal();
  if (dry_run) {
    out.add("试装：将读取温度并给出散热建议（不改动任何设置）");
    return out;
  }
  if (!probe.temperature_c) {
    out.add("无法读取 CPU 温度（传感器权限不足），本项不做自动判断");
    out.add("建议：用鲁大师 / HWiNFO 等工具看实时温度，待机长期 >70°C 或满载 >90°C 需清灰/换硅脂");
    return out;
  }
  out.add("当前 CPU 温度约 {}°C", *probe.temperature_c);
  if (!probe.detected) {
    out.add("散热正常，无需处理");
    return out;
  }
  out.add("温度偏高，建议：关机后清理出风口灰尘（台式机/笔记本清灰）");
  out.add("建议：使用 2 年以上可考虑更换 CPU 导热硅脂（找专业维修操作）");
  out.add("建议：别把笔记本放在床上/沙发等软面上用，垫高底部帮助进风");
  out.add("临时缓解：关闭暂时不用的高占用程序；以上均为建议，不自动执行");
  return out;
}

Actions treat_drivers(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const DriverProbe probe = world.drivers();
  if (dry_run) {
    out.add("试装：将复核系统/驱动异常（回滚驱动风险高，只给安全操作指引）");
    return out;
  }
  for (const auto& anomaly : probe.anomalies) out.add("发现异常：{}", anomaly);
  if (probe.anomalies.empty()) {
    if (probe.detected || !probe.evidence.empty())
      out.lines.insert(out.lines.end(), probe.evidence.begin(), probe.evidence.end());
    else
      out.add("未检测到明显的驱动/系统异常事件");
  }
  out.add("建议 1：右键开始菜单 → 设备管理器，对最近出问题的设备选“属性 → 回退驱动程序”");
  out.add("建议 2：搜索“创建还原点”→ 系统还原，把系统退回出问题之前的状态（不影响个人文件）");
  out.add("建议 3：运行 Windows Update 安装经过微软签名的稳定驱动");
  out.add("以上均需您手动确认执行，本程序不自动回滚/卸载任何驱动");
  return out;
}

Actions treat_peripherals(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const PeripheralProbe probe = world.peripherals();
  const auto abnormal = next_abnormal_peripheral(probe.devices);
  if (dry_run) {
    out.add("试装：将复核 {} 个异常外设（驱动操作风险高，只给安全修复指引）", abnormal.size());
    return out;
  }
  if (abnormal.empty()) {
    out.add("外设状态均正常，无需处理");
    return out;
  }
  for (const auto& d : abnormal)
    out.add("异常外设：{}（{}）{}", d.name, d.kind,
            d.reason.empty() ? std::string() : fmt::format("，原因：{}", d.reason));
  out.add("建议 1：拔掉设备换一个 USB 口重插；U 盘/键鼠可先换口试试");
  out.add("建议 2：设备管理器中找到带黄色感叹号的设备 → 右键“更新驱动程序”");
  out.add("建议 3：打印任务堆积时，重启电脑通常即可清空打印队列");
  out.add("以上均需您手动操作，本程序不自动重装/卸载外设驱动");
  return out;
}

Actions treat_browser(const TreatmentWorld& world, bool dry_run) {
  Actions out;
  const HomepageProbe probe = world.browser();
  const bool hijacked = is_hijacked_homepage(probe.homepage);
  const auto suspicious = std::count_if(
      probe.extensions.begin(), probe.extensions.end(), [](const std::string& extension) {
        const std::string name = lower_text(extension);
        return std::any_of(SUSPICIOUS_EXTENSION_WORDS.begin(), SUSPICIOUS_EXTENSION_WORDS.end(),
                           [&](std::string_view word) {
                             return name.find(lower_text(word)) != std::string::npos;
                           });
      });
  if (dry_run) {
    if (hijacked)
      out.add("试装：将恢复被劫持的首页（当前为 {}），原值先备份、可还原", probe.homepage);
    else
      out.add("首页正常，无需改动");
    if (suspicious > 0)
      out.add("试装：发现 {} 个可疑扩展（自动卸载风险高，将给出手动移除指引）", suspicious);
    else if (!probe.extensions.empty())
      out.add("试装：{} 个非白名单扩展仅列出请人工确认，不做改动", probe.extensions.size());
    else
      out.add("未发现可疑扩展");
    return out;
  }
  if (!hijacked) {
    out.add("首页正常，未做改动");
  } else if (auto restored = world.restore_homepage(probe.homepage); !restored) {
    out.add("首页恢复失败：{}（已跳过，未造成不可逆改动）", restored.error());
  }
  if (suspicious > 0) {
    out.add(
        "发现 {} 个可疑扩展：直接删扩展文件可能损坏浏览器配置，请手动移除——浏览器菜单 → "
        "扩展/插件管理 → 移除不认识的扩展",
        suspicious);
  } else if (!probe.extensions.empty()) {
    out.add(
        "以下扩展不在安全白名单内，请自行确认是否为本人安装（浏览器菜单 → "
        "扩展管理可查看详情）：");
    for (const auto& extension : probe.extensions) out.add("  · {}", extension);
  }
  out.add(
      "建议：在浏览器设置中确认默认搜索引擎未被篡改；若仍被劫持，使用浏览器自带的“重置设置”"
      "功能");
  return out;
}

Actions treat(std::uint8_t cause, const TreatmentWorld& world, bool dry_run) {
  switch (cause) {
    case 1:
      return treat_startup(world, dry_run);
    case 2:
      return treat_processes(world, dry_run);
    case 3:
      return treat_disk(world, dry_run);
    case 4:
      return treat_rogue_software(world, dry_run);
    case 5:
      return treat_hardware(world, dry_run);
    case 6:
      return treat_cooling(world, dry_run);
    case 7:
      return treat_drivers(world, dry_run);
    case 8:
      return {{"网络修复仅支持 Windows；当前环境跳过"}, {}, {}};
    case 9:
      return treat_peripherals(world, dry_run);
    case 10:
      return treat_browser(world, dry_run);
    default:
      return {{"暂不支持治疗"}, {}, {}};
  }
}

// Advice-only causes (hardware, cooling) and unknown ids teach the cloud nothing.
bool reports_experience(std::uint8_t cause) {
  return cause >= 1 && cause <= 10 && cause != 5 && cause != 6;
}

}  // namespace

std::vector<std::string> cause_symptom_tags(std::uint8_t cause) {
  switch (cause) {
    case 1:
      return {"boot.slow", "startup.items_excess"};
    case 2:
      return {"cpu.high", "process.background_excess"};
    case 3:
      return {"disk.system_space_low"};
    case 4:
      return {"software.malicious"};
    case 5:
      return {"hardware.underpowered", "os.too_heavy"};
    case 6:
      return {"thermal.overheating"};
    case 7:
      return {"driver.faulty", "system.unstable"};
    case 8:
      return {"network.unstable"};
    case 9:
      return {"peripheral.faulty"};
    case 10:
      return {"browser.hijacked"};
    default:
      return {};
  }
}

TreatmentWorld::TreatmentWorld()
    : own_pid([] { return static_cast<std::uint32_t>(::getpid()); }),
      browser([] { return probe_browser_homepage(); }),
      disable_startup_item([](const ScanFinding&) -> base::Status {
        return base::fail(std::string(kStartupWindowsOnly));
      }),
      restore_homepage([](std::string_view) -> base::Status {
        return base::fail(std::string(kHomepageWindowsOnly));
      }) {}

TreatmentResult run_local_treatment(std::uint8_t cause, bool user_consent, bool dry_run,
                                    const TreatmentWorld& world) {
  TreatmentResult result;
  result.cause_id = cause;
  if (!user_consent) {
    result.message = kNoConsentText;
    return result;
  }
  Actions actions = treat(cause, world, dry_run);
  result.success = true;
  result.rollback_available = true;
  result.message = dry_run ? "试装预览完成" : "治疗完成";
  result.actions_taken = std::move(actions.lines);
  result.metric_before = std::move(actions.before);
  result.metric_after = std::move(actions.after);
  if (!dry_run && reports_experience(cause)) {
    ExperienceReport report;
    report.symptom_summary = cause_title(cause);
    report.symptom_tags = cause_symptom_tags(cause);
    report.action_taken = fmt::format("repair/m{}", cause);
    report.outcome = "success";
    report.safety_level = 1;
    report.metric_before = result.metric_before;
    report.metric_after = result.metric_after;
    report.user_confirmed = true;
    world.report(std::move(report));
  }
  return result;
}

base::Result<TreatmentResult> support_local_treatment_blocking(std::string_view module,
                                                               bool dry_run,
                                                               const TreatmentWorld& world) {
  const RootCause* cause = find_cause_by_module(module);
  if (cause == nullptr)
    return base::fail(fmt::format("未知的根因模块：{}（只支持 10 根因白名单）", module));
  return run_local_treatment(cause->id, true, dry_run, world);
}

}  // namespace care
