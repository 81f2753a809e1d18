/*
 * Runs the guardian's periodic work. run_guardian loops through base::run_periodic and calls
 * guardian_tick each round. The tick reads the stored state, skips while paused, runs the patrol
 * once its interval has passed and the maintenance pass once the daily interval has passed, and
 * saves each step through update_guardian_state. m4_patrol scans processes, turns the scan into a
 * summary via patrol_outcome, merges it into the check-up cache and emits an event when names are
 * marked for uninstallation. maintenance_lines formats the pass's step results. Intervals come
 * from environment variables read on every call.
 */
#include "care/guardian.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/env.h"
#include "base/events.h"
#include "base/log.h"
#include "base/time.h"
#include "care/checkup.h"
#include "care/guardian_state.h"

namespace care {

namespace lg = base::log;

namespace {

// Seconds from `since` to `now`; 0 when the clock was set back below `since`.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
  return now > since ? now - since : 0;
}

bool due(std::uint64_t last, std::uint64_t now, std::uint64_t interval) {
  // A last time of 0 means never run, so the work is due at once. Example: last 1000, now 15400,
  // interval 14400 gives 14400 elapsed, so it is due.
  return last == 0 || elapsed(now, last) >= interval;
}

void log_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) lg::info(kGuardianTarget, "[guardian] {}", line);
}

std::vector<std::string> maintenance_pass(base::AppHandle& app) {
  MaintenanceFindings found;
  // The cleanup runs for real, with consent given, rather than as a dry run.
  found.cleanup = run_local_treatment(kDiskCause, {.user_consent = true, .dry_run = false});
  found.startup = scan_startup_items();
  found.patches = check_patches();
  found.disk = scan_disk();
  // This patrol also merges into the check-up cache and may emit its event, just like a standalone
  // patrol.
  found.patrol = m4_patrol(app);
  auto lines = maintenance_lines(found);
  log_lines(lines);
  return lines;
}

}  // namespace

std::uint64_t guardian_tick_secs() { return base::env_seconds(kGuardianTickVar, 1800); }
std::uint64_t guardian_interval_secs() { return base::env_seconds(kGuardianIntervalVar, 86400); }
std::uint64_t guardian_m4_interval_secs() {
  return base::env_seconds(kGuardianM4IntervalVar, 14400);
}

std::vector<std::string> check_patches() {
  return {"补丁检查仅支持 Windows；当前环境跳过（开发模式）"};
}

PatrolOutcome patrol_outcome(const SecurityScan& scan,
                             const std::function<bool(std::string_view)>& auto_uninstall) {
  PatrolOutcome out;
  std::vector<std::string> found;
  for (const auto& f : scan.findings) {
    found.push_back(f.name);
    // `auto_uninstall` is asked once per finding. Names are collected even when the scan is not
    // flagged as detected.
    if (auto_uninstall(f.name)) out.names.push_back(f.name);
  }
  if (!scan.detected) {
    out.summary = "未发现流氓软件，安全防护状态正常";
    return out;
  }
  std::vector<std::string> parts;
  if (!found.empty())
    parts.push_back(fmt::format("发现 {} 个可疑进程（{}）", found.size(), fmt::join(found, "、")));
  // With findings the first evidence line counts them again.
  const std::size_t skip = found.empty() ? 0 : 1;
  for (std::size_t i = skip; i < scan.evidence.size(); ++i) parts.push_back(scan.evidence[i]);
  out.summary =
      fmt::format("{}。建议：打开客户端「体检」页复核后一键处理（自动卸载需您确认，不会静默执行）",
                  fmt::join(parts, "；"));
  return out;
}

std::vector<std::string> m4_patrol(base::AppHandle& app,
                                   const std::function<SecurityScan()>& scan) {
  const SecurityScan found = scan();
  PatrolOutcome outcome = patrol_outcome(found, is_auto_uninstall);
  merge_checkup_module({"m4_malware", found.detected, found.severity, outcome.summary});
  // The event fires only for names marked for uninstallation; it states that nothing was treated
  // automatically.
  if (!outcome.names.empty()) {
    base::OJson hit = base::OJson::object();
    hit["names"] = outcome.names;
    hit["auto_treated"] = false;
    hit["treated"] = base::OJson::array();
    app.emit(base::events::kM4SevereHit, hit);
  }
  return {fmt::format("[流氓软件巡检] {}", outcome.summary)};
}

std::vector<std::string> maintenance_lines(const MaintenanceFindings& found) {
  std::vector<std::string> lines;
  if (found.cleanup.success) {
    for (const auto& action : found.cleanup.actions_taken)
      lines.push_back(fmt::format("[垃圾清理] {}", action));
  } else {
    lines.push_back(fmt::format("[垃圾清理] 未完成：{}", found.cleanup.message));
  }
  const auto& startup = found.startup;
  if (startup.detected) {
    // Third-party entries are the findings not marked keep.
    const auto third_party = std::count_if(startup.findings.begin(), startup.findings.end(),
                                           [](const ScanFinding& f) { return !f.keep; });
    lines.push_back(
        fmt::format("[开机项审计] 检测到 {} 个自启项（{}），其中 {} "
                    "个疑似第三方塞入；已在体检报告列出，禁用需您"
                    "确认后执行",
                    startup.findings.size(), fmt::join(startup.evidence, "；"), third_party));
  } else {
    lines.push_back(fmt::format("[开机项审计] 自启项 {} 个，数量正常", startup.findings.size()));
  }
  for (const auto& patch : found.patches) lines.push_back(fmt::format("[补丁检查] {}", patch));
  if (found.disk.detected)
    lines.push_back(
        fmt::format("[磁盘预警] {}（{}）。垃圾清理已执行，如仍紧张建议在客户端查看搬家方案",
                    fmt::join(found.disk.evidence, "；"), found.disk.severity));
  else
    lines.push_back("[磁盘预警] 磁盘空间正常");
  // The patrol's lines always come last.
  lines.insert(lines.end(), found.patrol.begin(), found.patrol.end());
  return lines;
}

GuardianWork guardian_work(base::AppHandlePtr app) {
  // Each lambda captures its own copy of the handle pointer.
  return {[app] { return m4_patrol(*app); }, [app] { return maintenance_pass(*app); }};
}

base::Status guardian_tick(base::AppHandle& app, const GuardianWork& work) {
  const GuardianState state = load_guardian_state();
  std::uint64_t now = base::now_unix_secs();
  // paused_until 0 is never greater than now, so 0 never pauses. Example: paused_until = now +
  // 3600 logs 60 minutes.
  if (state.paused_until > now) {
    lg::debug(kGuardianTarget, "[guardian] 守护已暂停（剩余约 {} 分钟），本轮跳过",
              (state.paused_until - now) / 60);
    return {};
  }

  // The due checks use the state read at the start of the tick, not the state saved by the patrol.
  if (due(state.last_m4_patrol_at, now, guardian_m4_interval_secs())) {
    auto lines = work.patrol();
    log_lines(lines);
    // The timestamp is taken after the patrol, so it records when the patrol finished.
    const std::uint64_t at = base::now_unix_secs();
    KESTRUNE_TRY(update_guardian_state([&](GuardianState& s) {
      s.last_m4_patrol_at = at;
      push_guardian_run(s, at, lines);
    }));
  }

  // The clock is read again because the patrol may have taken a while.
  now = base::now_unix_secs();
  if (!due(state.last_maintenance_at, now, guardian_interval_secs())) return {};
  auto lines = work.maintenance();
  const std::uint64_t at = base::now_unix_secs();
  KESTRUNE_TRY(update_guardian_state([&](GuardianState& s) {
    s.last_maintenance_at = at;
    // The pass contains a patrol, so the patrol time is reset too, which pushes the next
    // standalone patrol back by a full patrol interval.
    s.last_m4_patrol_at = at;
    s.last_summary = lines;
    push_guardian_run(s, at, lines);
  }));
  // The page receives the pass's lines as a JSON array.
  base::OJson payload = lines;
  app.emit(base::events::kGuardianMaintenanceDone, payload);
  return {};
}

void run_guardian(base::AppHandle& app, const GuardianWork& work, const base::Sleeper& sleep) {
  lg::info(kGuardianTarget, "[guardian] 主动维护线程启动，tick={}s interval={}s",
           guardian_tick_secs(), guardian_interval_secs());
  base::run_periodic(
      "guardian",
      [&] {
        if (auto ticked = guardian_tick(app, work); !ticked)
          lg::warn(kGuardianTarget, "[guardian] tick 失败（下轮重试）: {}", ticked.error());
        // The callback always answers true; whether the loop ends is left to the sleeper.
        return true;
      },
      guardian_tick_secs, sleep);
}

void run_guardian_thread(base::AppHandlePtr app) {
  run_guardian(*app, guardian_work(app), base::sleep_secs);
}

}  // namespace care
