/*
 * Checks local treatment for cause ids 1 to 10 in three settings: a fixture computer whose probes
 * all find something, this system's own probes, and single changed probes. run_local_treatment
 * needs user consent, previews on a dry run and acts otherwise, and returns action lines with
 * optional before and after metrics. Real runs of most causes also go to the world's report
 * callback as an experience report. An ACL policy can refuse a startup entry and leaves an audit
 * line when it does. support_local_treatment_blocking maps a module key such as m3_disk to its
 * cause.
 */
#include "care/treatment.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/file.h"
#include "care/acl.h"
#include "cloud_sandbox.h"

namespace {

using care::ExperienceReport;
using care::TreatmentResult;
using care::TreatmentWorld;
using Lines = std::vector<std::string>;

// These are the labels for startup kinds 0 and 1, the last field of each startup finding. The
// expected lines embed them.
const std::string kL0{care::startup_kind_label(0)};
const std::string kL1{care::startup_kind_label(1)};

// A computer with something to find for every cause; the Windows-only steps fail as on this
// system unless a test says otherwise. Reports are recorded, not sent.
struct FixtureWorld {
  std::vector<ExperienceReport> reports;
  TreatmentWorld world;
  FixtureWorld() {
    // Updater (kind 0) and BadTool (kind 1) are the disable candidates, and ThirdSvc (kind 4) gets
    // only a service hint. Helper and Defender are kept, giving "keep 2".
    world.startup_items = [] {
      care::ModuleScan scan;
      scan.findings = {{"Updater", "/opt/up/updater", "", 0, false, 0},
                       {"BadTool", "/opt/bad", "", 0, false, 1},
                       {"Helper", "", "", 0, true, 0},
                       {"ThirdSvc", "/opt/svc", "", 0, false, 4},
                       {"Defender", "/opt/defender", "", 0, false, 0}};
      return scan;
    };
    world.heavy_processes = [] {
      care::HeavyProcessScan scan;
      scan.heavy = {
          {"chrome", 600, 100, 35.26f}, {"svchost", 10, 4, 50.0f}, {"self", 1, 777, 90.0f}};
      return scan;
    };
    world.own_pid = [] { return 777u; };
    // The cleanup lines are the same dry or real, and only a real run gets space_freed_mb 42.
    world.clean = [] { return care::CleanDiskReport{{"清理 A", "清理 B"}, 42}; };
    world.security = [] {
      care::SecurityScan scan;
      scan.findings = {{"BadApp", "", "", 12, false, 0}, {"Adw", "/tmp/adw", "", 13, false, 0}};
      scan.detected = true;
      return scan;
    };
    world.hardware = [] {
      care::HardwareScore score;
      score.detected = true;
      score.score = 41;
      score.advice = {"加内存到 8 GB"};
      return score;
    };
    world.thermal = [] { return care::ThermalProbe{"high", {}, 92, true}; };
    world.drivers = [] { return care::DriverProbe{"medium", {}, {"显卡驱动崩溃 3 次"}, true}; };
    world.peripherals = [] {
      care::PeripheralProbe probe;
      probe.devices = {{"Printer", "打印机", "error", "队列堵塞"},
                       {"Mouse", "鼠标", "ok", ""},
                       {"Cam", "摄像头", "missing", ""}};
      return probe;
    };
    world.browser = [] {
      // The hao123 start page counts as hijacked, and only one of the two extensions is counted as
      // suspicious.
      return care::probe_browser_homepage("http://www.hao123.com/?tn=x",
                                          {"Video Downloader Pro", "Grammar"});
    };
    world.report = [this](ExperienceReport r) { reports.push_back(std::move(r)); };
  }
};

const Lines kRogueAdvice = {
    "本机未检测到 winget：到「软件管理」页按引导安装「应用安装器」后，可一键卸载流氓软件",
    "建议 1：打开 Windows 安全中心 → 病毒和威胁防护 → 完全扫描，由 Defender 清除威胁",
    "建议 2：设置 → 应用 → 安装的应用，卸载上面列出的可疑软件后重启电脑",
    "建议 3：扫描完成前，不要在这些软件里输入账号密码",
    "指引：设置 → 隐私和安全性 → Windows 安全中心，确认实时防护已开启、病毒库已更新（留给您亲手"
    "确认，不自动启动扫描）"};
const Lines kDriverAdvice = {
    "建议 1：右键开始菜单 → 设备管理器，对最近出问题的设备选“属性 → 回退驱动程序”",
    "建议 2：搜索“创建还原点”→ 系统还原，把系统退回出问题之前的状态（不影响个人文件）",
    "建议 3：运行 Windows Update 安装经过微软签名的稳定驱动",
    "以上均需您手动确认执行，本程序不自动回滚/卸载任何驱动"};
const Lines kPeripheralAdvice = {"建议 1：拔掉设备换一个 USB 口重插；U 盘/键鼠可先换口试试",
                                 "建议 2：设备管理器中找到带黄色感叹号的设备 → 右键“更新驱动程序”",
                                 "建议 3：打印任务堆积时，重启电脑通常即可清空打印队列",
                                 "以上均需您手动操作，本程序不自动重装/卸载外设驱动"};
const std::string kBrowserLast =
    "建议：在浏览器设置中确认默认搜索引擎未被篡改；若仍被劫持，使用浏览器自带的“重置设置”功能";

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Describes one expected run: the cause, the mode, the action lines, and the metrics a real
// startup run measures.
struct Golden {
  std::uint8_t cause;
  bool dry_run;
  Lines actions;
  std::optional<base::Json> before;
  std::optional<base::Json> after;
};

// Every cause, try-out and real, on the fixture computer; the policy refuses "BadTool".
TEST(Treatment, GoldenActionsOnAComputerWithFindings) {
  test_support::CloudSandbox box{test_support::Clock::System};
  care::AclPolicy policy;
  // BadTool's name is denied. With an empty name also listed, the audit still ends with a single
  // line, for BadTool.
  policy.deny_process_names = {"", "BadTool"};
  ASSERT_TRUE(care::store_acl_policy(policy));
  // For cause 1 the estimate counts all five findings: max(2×5+8, 15) = 18 s. Nothing is actually
  // disabled here, so the saving is 0 and the time after stays 18.
  const Golden cases[] = {
      {1,
       true,
       {"试装：将禁用 2 个偷偷塞入的第三方自启项（先备份原值，可恢复）",
        "保留 2 个自启项（您常要的 / 系统与安全软件）", "  · 将禁用：Updater（" + kL0 + "）",
        "  · 将禁用：BadTool（" + kL1 + "）",
        "  · 建议手动检查第三方服务：ThirdSvc（/opt/svc）——服务不自动禁用"},
       {},
       {}},
      {1,
       false,
       {"跳过 Updater：禁用失败（启动项管理仅支持 Windows，当前环境跳过），未做改动",
        "跳过 BadTool：命中 ACL 进程黑名单（已留痕）",
        "建议手动检查第三方服务：ThirdSvc（/opt/svc）——服务项影响面大，请确认后自行在服务管理器中"
        "禁用"},
       base::Json{{"boot_seconds", 18}},
       base::Json{{"boot_seconds", 18}, {"boot_saved_seconds", 0}, {"startup_items_cleaned", 0}}},
      {2,
       true,
       {"试装：将停用 1 个高占用的非关键进程", "保留 2 个系统关键/受保护进程不动",
        "  · 将停用：chrome (PID 100, CPU 35.3%)"},
       {},
       {}},
      {2, false, {"进程清理仅支持 Windows；当前环境跳过真实终止（安全保护）"}, {}, {}},
      {3, true, {"清理 A", "清理 B"}, {}, {}},
      {3, false, {"清理 A", "清理 B"}, {}, base::Json{{"space_freed_mb", 42}}},
      {4,
       true,
       {"试装：将复核 2 个可疑软件（本机无 winget，暂不能一键卸载）",
        "将给出 Windows Defender 全盘扫描与手动卸载指引",
        "将给出安全防护状态检查指引（只指引，不代替用户操作）"},
       {},
       {}},
      {4,
       false,
       concat({"发现可疑软件：BadApp（PID 12，路径：未知）——为安全不自动删除",
               "发现可疑软件：Adw（PID 13，路径：/tmp/adw）——为安全不自动删除"},
              kRogueAdvice),
       {},
       {}},
      {5, true, {"试装：将评估硬件并给出升级/降级建议（不改动任何设置）"}, {}, {}},
      {5,
       false,
       {"硬件评分 41/100", "建议：加内存到 8 GB",
        "加内存/换固态是性价比最高的提速方式；换机前可先试轻量版系统",
        "以上均为建议，硬件升级是物理操作，本程序不自动执行"},
       {},
       {}},
      {6, true, {"试装：将读取温度并给出散热建议（不改动任何设置）"}, {}, {}},
      {6,
       false,
       {"当前 CPU 温度约 92°C", "温度偏高，建议：关机后清理出风口灰尘（台式机/笔记本清灰）",
        "建议：使用 2 年以上可考虑更换 CPU 导热硅脂（找专业维修操作）",
        "建议：别把笔记本放在床上/沙发等软面上用，垫高底部帮助进风",
        "临时缓解：关闭暂时不用的高占用程序；以上均为建议，不自动执行"},
       {},
       {}},
      {7, true, {"试装：将复核系统/驱动异常（回滚驱动风险高，只给安全操作指引）"}, {}, {}},
      {7, false, concat({"发现异常：显卡驱动崩溃 3 次"}, kDriverAdvice), {}, {}},
      {8, true, {"网络修复仅支持 Windows；当前环境跳过"}, {}, {}},
      {8, false, {"网络修复仅支持 Windows；当前环境跳过"}, {}, {}},
      {9, true, {"试装：将复核 2 个异常外设（驱动操作风险高，只给安全修复指引）"}, {}, {}},
      {9,
       false,
       concat({"异常外设：Printer（打印机），原因：队列堵塞", "异常外设：Cam（摄像头）"},
              kPeripheralAdvice),
       {},
       {}},
      {10,
       true,
       {"试装：将恢复被劫持的首页（当前为 http://www.hao123.com/?tn=x），原值先备份、可还原",
        "试装：发现 1 个可疑扩展（自动卸载风险高，将给出手动移除指引）"},
       {},
       {}},
      {10,
       false,
       {"首页恢复失败：浏览器首页修复仅支持 Windows（已跳过，未造成不可逆改动）",
        "发现 1 个可疑扩展：直接删扩展文件可能损坏浏览器配置，请手动移除——浏览器菜单 → "
        "扩展/插件管理 → 移除不认识的扩展",
        kBrowserLast},
       {},
       {}},
      {0, true, {"暂不支持治疗"}, {}, {}},
      {0, false, {"暂不支持治疗"}, {}, {}},
      {11, false, {"暂不支持治疗"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cause " << int(c.cause) << (c.dry_run ? " dry" : " real"));
    // Each case gets a fresh fixture, so reports from one case never carry into the next.
    FixtureWorld fx;
    const TreatmentResult r =
        care::run_local_treatment(c.cause, {.user_consent = true, .dry_run = c.dry_run}, fx.world);
    // Every id succeeds with rollback available, including 0 and 11, which give the unsupported
    // message whether dry or real.
    EXPECT_EQ(r, (TreatmentResult{true, c.cause, c.dry_run ? "试装预览完成" : "治疗完成", c.actions,
                                  true, c.before, c.after}));
    // Reports: real runs only, never for the advice-only causes or an unknown id.
    const bool reported =
        !c.dry_run && c.cause >= 1 && c.cause <= 10 && c.cause != 5 && c.cause != 6;
    ASSERT_EQ(fx.reports.size(), reported ? 1u : 0u);
    if (reported) {
      ExperienceReport want;
      want.symptom_summary = care::cause_title(c.cause);
      want.symptom_tags = care::cause_symptom_tags(c.cause);
      want.action_taken = "repair/m" + std::to_string(c.cause);
      want.outcome = "success";
      // A real run sends safety level 1 and the same metrics that the result carries.
      want.safety_level = 1;
      want.metric_before = c.before;
      want.metric_after = c.after;
      EXPECT_EQ(fx.reports[0], want);
    }
  }
  // The refusal's upload runs on the upload thread; it must be over before the sandbox, and
  // then the process with its crypto library, goes away under it. Its outcome line comes after
  // the hashing of the hardware id and the request.
  EXPECT_TRUE(box.wait_for_log("[acl] 拦截事件上报", 1, std::chrono::seconds(30)));
  // The refused entry left one trace in the audit.
  auto audit = base::read_file(box.data_dir() / "acl_audit.jsonl");
  ASSERT_TRUE(audit.has_value());
  // Only the refused entry is audited, so the file holds exactly one line.
  EXPECT_EQ(std::count(audit->begin(), audit->end(), '\n'), 1);
  EXPECT_NE(audit->find(R"("rule":"deny_process_names:BadTool")"), std::string::npos) << *audit;
  EXPECT_EQ(care::cause_symptom_tags(3), Lines{"disk.system_space_low"});
  EXPECT_EQ(care::cause_symptom_tags(10), Lines{"browser.hijacked"});
}

// This system's own probes and steps, where they do not depend on the machine.
TEST(Treatment, ThisSystemsFixedAnswers) {
  test_support::CloudSandbox box{test_support::Clock::System};
  struct Case {
    std::uint8_t cause;
    bool dry_run;
    Lines actions;
  };
  // With no probe set, the world uses this system's own probes. These find an empty startup list,
  // no temperature, no driver events, nothing wrong with peripherals and a normal homepage.
  const Case cases[] = {
      {1,
       true,
       {"试装：将禁用 0 个偷偷塞入的第三方自启项（先备份原值，可恢复）",
        "保留 0 个自启项（您常要的 / 系统与安全软件）", "当前没有可安全禁用的第三方自启项"}},
      {1, false, {"没有可安全禁用的自启项（已全部保留或需管理员权限）"}},
      {3, false, {"磁盘清理仅支持 Windows；当前环境跳过（安全保护）"}},
      {6,
       false,
       {"无法读取 CPU 温度（传感器权限不足），本项不做自动判断",
        "建议：用鲁大师 / HWiNFO 等工具看实时温度，待机长期 >70°C 或满载 >90°C 需清灰/换硅脂"}},
      {7, false, concat({"未检测到明显的驱动/系统异常事件"}, kDriverAdvice)},
      {9, false, {"外设状态均正常，无需处理"}},
      {10, true, {"首页正常，无需改动", "未发现可疑扩展"}},
      {10, false, {"首页正常，未做改动", kBrowserLast}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cause " << int(c.cause) << (c.dry_run ? " dry" : " real"));
    std::vector<ExperienceReport> reports;
    TreatmentWorld world;
    world.report = [&](ExperienceReport r) { reports.push_back(std::move(r)); };
    const TreatmentResult r =
        care::run_local_treatment(c.cause, {.user_consent = true, .dry_run = c.dry_run}, world);
    EXPECT_EQ(r.actions_taken, c.actions);
    // No estimate without a real startup scan, so no metrics at all.
    EXPECT_FALSE(r.metric_before.has_value());
    EXPECT_FALSE(r.metric_after.has_value());
    // Every real run here reports except cause 6, and dry runs never do.
    EXPECT_EQ(reports.size(), c.dry_run || c.cause == 6 ? 0u : 1u);
  }
}

// Variants the fixture computer does not show.
TEST(Treatment, OtherFindings) {
  struct Case {
    const char* name;
    std::uint8_t cause;
    std::function<void(TreatmentWorld&)> set;
    Lines actions;
  };
  const Case cases[] = {
      {"browser: listed extensions",
       10,
       [](TreatmentWorld& w) {
         w.browser = [] {
           return care::probe_browser_homepage("https://example.org", {"Grammar", "Notes"});
         };
       },
       {"首页正常，未做改动",
        "以下扩展不在安全白名单内，请自行确认是否为本人安装（浏览器菜单 → 扩展管理可查看详情）：",
        "  · Grammar", "  · Notes", kBrowserLast}},
      {"browser: a restored homepage says nothing",
       10,
       [](TreatmentWorld& w) {
         w.browser = [] { return care::probe_browser_homepage("https://www.2345.com", {}); };
         // A homepage restore that succeeds adds no line of its own, leaving only the closing
         // advice.
         w.restore_homepage = [](std::string_view) -> base::Status { return {}; };
       },
       {kBrowserLast}},
      {"drivers: evidence without anomalies", 7,
       [](TreatmentWorld& w) {
         w.drivers = [] {
           // With no anomalies but some evidence, the evidence lines take the anomalies' place,
           // followed by the driver advice.
           return care::DriverProbe{"medium", {"蓝屏 2 次", "事件 41"}, {}, false};
         };
       },
       concat({"蓝屏 2 次", "事件 41"}, kDriverAdvice)},
      {"cooling: a normal temperature",
       6,
       [](TreatmentWorld& w) {
         w.thermal = [] { return care::ThermalProbe{"low", {}, 45, false}; };
       },
       {"当前 CPU 温度约 45°C", "散热正常，无需处理"}},
      {"hardware: good enough",
       5,
       [](TreatmentWorld& w) {
         w.hardware = [] {
           // A score of 88 prints no advice lines, even with advice present.
           care::HardwareScore s;
           s.score = 88;
           s.advice = {"unused"};
           return s;
         };
       },
       {"硬件评分 88/100", "硬件性能尚可，暂无需升级"}},
      {"rogue software: none running", 4,
       [](TreatmentWorld& w) {
         w.security = [] { return care::SecurityScan{"low", {}, {}, false}; };
       },
       concat({"当前未发现正在运行的可疑软件"}, kRogueAdvice)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureWorld fx;
    c.set(fx.world);
    // The options name only consent, so these are real runs.
    EXPECT_EQ(care::run_local_treatment(c.cause, {.user_consent = true}, fx.world).actions_taken,
              c.actions);
  }
}

// Disabled entries shorten the boot estimate: at least 3 s, 2 s per entry.
TEST(Treatment, StartupSavings) {
  test_support::CloudSandbox box{test_support::Clock::System};
  struct Case {
    std::size_t disabled;
    std::uint64_t estimate;  // max(2n + 8, 15)
    std::uint64_t saved;
  };
  // For 5 entries the estimate is max(10+8, 15) = 18 and the saving is max(2×5, 3) = 10, leaving
  // 8. For one entry the minimums give 15 and 3.
  const Case cases[] = {{1, 15, 3}, {2, 15, 4}, {5, 18, 10}, {10, 28, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disabled);
    FixtureWorld fx;
    fx.world.startup_items = [n = c.disabled] {
      care::ModuleScan scan;
      for (std::size_t i = 0; i < n; ++i)
        scan.findings.push_back({"Item" + std::to_string(i), "/opt/x", "", 0, false, 0});
      return scan;
    };
    // Every disable succeeds, so each entry gets one line, plus the closing saving line.
    fx.world.disable_startup_item = [](const care::ScanFinding&) -> base::Status { return {}; };
    auto r = care::run_local_treatment(1, {.user_consent = true}, fx.world);
    ASSERT_EQ(r.actions_taken.size(), c.disabled + 1);
    EXPECT_EQ(r.actions_taken[0], "已禁用自启项：Item0（" + kL0 + "；原值已备份，可恢复）");
    EXPECT_EQ(r.actions_taken.back(), "开机耗时预计减少 " + std::to_string(c.saved) + " 秒");
    EXPECT_EQ(r.metric_before, (base::Json{{"boot_seconds", c.estimate}}));
    EXPECT_EQ(r.metric_after, (base::Json{{"boot_seconds", c.estimate - c.saved},
                                          {"boot_saved_seconds", c.saved},
                                          {"startup_items_cleaned", c.disabled}}));
  }
}

TEST(Treatment, WithoutConsentNothingRuns) {
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run);
    FixtureWorld fx;
    int probed = 0;
    // Counts calls to the probe, since without consent the cleanup must not even be probed.
    fx.world.clean = [&] {
      ++probed;
      return care::CleanDiskReport{};
    };
    auto r = care::run_local_treatment(3, {.user_consent = false, .dry_run = dry_run}, fx.world);
    EXPECT_EQ(probed, 0);
    EXPECT_TRUE(fx.reports.empty());
    // The refusal has no metrics, and unset metrics are left out of the JSON.
    EXPECT_EQ(base::dump_compact(base::to_json(r)),
              R"({"success":false,"cause_id":3,"message":"需要用户明确同意才能执行治疗",)"
              R"("actions_taken":[],"rollback_available":false})");
  }
}

TEST(Treatment, SupportTreatmentByModuleKey) {
  FixtureWorld fx;
  // Keys must match exactly, so upper case, a bare cause number, a trailing space and an empty key
  // all fail.
  for (const char* wrong : {"M3_disk", "m3", "m3_disk ", ""}) {
    SCOPED_TRACE(wrong);
    auto r = care::support_local_treatment_blocking(wrong, false, fx.world);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("未知的根因模块：") + wrong + "（只支持 10 根因白名单）");
  }
  EXPECT_TRUE(fx.reports.empty());
  auto r = care::support_local_treatment_blocking("m3_disk", false, fx.world);
  ASSERT_TRUE(r.has_value());
  // The key maps to cause 3 and runs it for real, giving the same result and the one report that
  // run_local_treatment gives.
  EXPECT_EQ(*r, (TreatmentResult{true,
                                 3,
                                 "治疗完成",
                                 {"清理 A", "清理 B"},
                                 true,
                                 {},
                                 base::Json{{"space_freed_mb", 42}}}));
  EXPECT_EQ(fx.reports.size(), 1u);
  // A dry run through a module key still makes no report.
  auto dry = care::support_local_treatment_blocking("m10_browser", true, fx.world);
  ASSERT_TRUE(dry.has_value());
  EXPECT_EQ(dry->cause_id, 10);
  EXPECT_EQ(dry->message, "试装预览完成");
  EXPECT_EQ(fx.reports.size(), 1u);
}

}  // namespace
