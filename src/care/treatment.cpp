/*
 * Runs one root cause's treatment from the cause table, turns its action lines and metrics into a
 * TreatmentResult, and hands an experience report to the world after a real run of a cause marked
 * for it. On this system the default TreatmentWorld reads its own process id and the browser
 * homepage probe. It answers the two Windows-only actions, disabling a startup entry and restoring
 * the homepage, with fixed failure texts.
 */
#include "care/treatment.h"

#include <fmt/format.h>
#include <unistd.h>

#include "care/causes.h"

namespace care {

namespace {

constexpr std::string_view kStartupWindowsOnly = "启动项管理仅支持 Windows，当前环境跳过";
constexpr std::string_view kHomepageWindowsOnly = "浏览器首页修复仅支持 Windows";

}  // namespace

TreatmentWorld::TreatmentWorld()
    : own_pid([] { return static_cast<std::uint32_t>(::getpid()); }),
      browser([] { return probe_browser_homepage(); }),
      disable_startup_item([](const ScanFinding&) -> base::Status {
        return base::fail(std::string(kStartupWindowsOnly));
      }),
      restore_homepage([](std::string_view) -> base::Status {
        return base::fail(std::string(kHomepageWindowsOnly));
      }) {}

TreatmentResult run_local_treatment(std::uint8_t cause, TreatmentRequest request,
                                    const TreatmentWorld& world) {
  const bool dry_run = request.dry_run;
  TreatmentResult result;
  result.cause_id = cause;
  // Consent is checked first. Without it, nothing runs even for a try-out, and success stays
  // false.
  if (!request.user_consent) {
    result.message = kNoConsentText;
    return result;
  }
  const RootCause* row = find_cause(cause);
  // An unknown cause id still succeeds, with one unsupported line and no metrics. It sends no
  // experience report because row is null.
  TreatmentActions actions =
      row != nullptr ? row->treat(world, dry_run) : TreatmentActions::line("暂不支持治疗");
  result.success = true;
  result.rollback_available = true;
  result.message = dry_run ? "试装预览完成" : "治疗完成";
  result.actions_taken = std::move(actions.lines);
  result.metric_before = std::move(actions.before);
  result.metric_after = std::move(actions.after);
  // A try-out never reports experience; only a real run of a known cause whose row sets
  // reports_experience does.
  if (!dry_run && row != nullptr && row->reports_experience) {
    ExperienceReport report;
    report.symptom_summary = row->title;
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
  // The module key replaces the numeric id. Consent is always given here, so only dry_run varies.
  return run_local_treatment(cause->id, {.user_consent = true, .dry_run = dry_run}, world);
}

}  // namespace care
