/*
 * Polls the cloud for pending tasks and walks each one through its progress states, runs one of
 * four built-in playbooks through a replaceable PlaybookWorld, posts the outcome report and, after
 * a successful cleanup, hands on one experience report per task. poll_tasks calls
 * TaskPoller::poll_once on a period. poll_once fetches the list and calls handle for each task in
 * order. handle sends progress through report_task_progress with a local seq counter, then calls
 * run_playbook, then posts the report. The only state kept between polls is the list of reported
 * task keys, guarded by reported_lock_ and mirrored to a state file.
 */
#include "care/tasks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "base/env.h"
#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/utf8.h"
#include "care/checkup.h"
#include "care/diagnosis.h"
#include "care/guardian.h"
#include "care/probes.h"
#include "cloud/device_requests.h"
#include "cloud/endpoint.h"
#include "net/http.h"

namespace care {

namespace lg = base::log;

namespace {

// Only the action and output are set; exit code, stderr and duration keep their zero or empty
// defaults. The output is cut by base::utf8_prefix to at most kStepOutputMaxChars characters.
ReportStep step(std::string action, std::string_view output) {
  ReportStep s;
  s.action = std::move(action);
  s.stdout_text = std::string(base::utf8_prefix(output, kStepOutputMaxChars));
  return s;
}

// The snapshot is saved before any step is formatted. Each scan result becomes one step named
// "pc_scan:m<id>", holding the severity, name, a detected-or-normal mark, the summary and the
// evidence lines.
PlaybookRun checkup_playbook(const PlaybookWorld& world) {
  PlaybookRun run;
  const auto results = world.quick_scan();
  world.save_snapshot(results);
  for (const auto& r : results)
    run.steps.push_back(step(fmt::format("pc_scan:m{}", r.id),
                             fmt::format("[{}] {}{}\n{}\n{}", r.severity, r.name,
                                         r.detected ? "（发现问题）" : "（正常）", r.summary,
                                         fmt::join(r.evidence, "\n"))));
  // Only the result with id 1 supplies metrics. boot_seconds and startup_items each go in only
  // when present, so a missing result or field leaves that metric out instead of writing null.
  auto first = std::find_if(results.begin(), results.end(),
                            [](const DiagnosticsResult& r) { return r.id == 1; });
  if (first != results.end()) {
    if (first->boot_seconds) run.metrics["boot_seconds"] = *first->boot_seconds;
    if (first->startup_items) run.metrics["startup_items"] = *first->startup_items;
  }
  return run;
}

PlaybookRun clean_playbook(const PlaybookWorld& world) {
  PlaybookRun run;
  const CleanDiskReport report = world.clean();
  // The cleaner's lines are joined by newlines into one step; space_freed_mb is added only when
  // the report carries a freed amount.
  run.steps.push_back(step("pc_clean:m3_disk", fmt::format("{}", fmt::join(report.lines, "\n"))));
  if (report.freed_mb) run.metrics["space_freed_mb"] = *report.freed_mb;
  return run;
}

PlaybookRun startup_audit_playbook(const PlaybookWorld& world) {
  PlaybookRun run;
  const ModuleScan scan = world.startup_items();
  // Findings not marked keep are counted as third party. The heading carries the total, the scan's
  // evidence and this count, and the listing below tags the same findings.
  const auto third_party = std::count_if(scan.findings.begin(), scan.findings.end(),
                                         [](const ScanFinding& f) { return !f.keep; });
  std::vector<std::string> entries;
  for (const auto& f : scan.findings)
    entries.push_back(fmt::format("  · {}{}", f.name, f.keep ? "" : "（第三方）"));
  run.steps.push_back(
      step("pc_startup_audit:m1_startup",
           fmt::format("自启项共 {} 个（{}），疑似第三方塞入 {} 个\n{}", scan.findings.size(),
                       fmt::join(scan.evidence, "；"), third_party, fmt::join(entries, "\n"))));
  return run;
}

PlaybookRun patch_check_playbook(const PlaybookWorld& world) {
  PlaybookRun run;
  // The patch lines go into one step with no metrics, so the report body holds no metric members.
  run.steps.push_back(step("pc_patch_check", fmt::format("{}", fmt::join(world.patches(), "\n"))));
  return run;
}

std::vector<std::string> load_reported_keys() {
  auto keys = base::read_record<std::vector<std::string>>(experience_reported_path());
  // When read_record yields nothing, the list starts empty, so the first use begins with no
  // reported keys.
  return keys ? std::move(*keys) : std::vector<std::string>{};
}

base::Result<std::string> task_path(std::string_view pattern, std::string_view task_id) {
  // Fills {taskId} in a path template; a failed expansion comes back as the error.
  return cloud::expand_path(pattern, {{"taskId", task_id}});
}

}  // namespace

// The defaults wire in the real scan, snapshot, cleaner, startup scan, patch check and background
// experience report. Each member can be replaced on its own.
PlaybookWorld::PlaybookWorld()
    : quick_scan(run_quick_scan),
      save_snapshot(save_checkup_snapshot),
      clean(clean_disk),
      startup_items(scan_startup_items),
      patches(check_patches),
      report(spawn_report_experience) {}

// Read anew on every call, so each pause of poll_tasks uses the current value; 60 is the default.
std::uint64_t task_poll_secs() { return base::env_seconds(kTaskPollVar, 60); }

std::filesystem::path experience_reported_path() {
  return base::state_file("experience_reported.json");
}

// Dispatches on the exact playbook name. Any other name runs nothing and returns a run with no
// steps and only an error, which handle reports as a failed task.
PlaybookRun run_playbook(std::string_view playbook, const PlaybookWorld& world) {
  if (playbook == "pc_checkup") return checkup_playbook(world);
  if (playbook == "pc_clean") return clean_playbook(world);
  if (playbook == "pc_startup_audit") return startup_audit_playbook(world);
  if (playbook == "pc_patch_check") return patch_check_playbook(world);
  PlaybookRun refused;
  refused.error =
      fmt::format("客户端当前版本暂不支持自动执行剧本 {}（重装请从客户端首页发起）", playbook);
  return refused;
}

// Metrics and the fixed members share one sorted map, so the members are inserted in name order. A
// metric named steps, error or final_state is overwritten by the fixed member, because the fixed
// members are assigned afterwards.
base::OJson task_report_body(const PlaybookRun& run, std::string_view final_state) {
  // A body the program builds: members by name, the metrics among them.
  std::map<std::string, base::OJson> members;
  for (const auto& [name, value] : run.metrics) members[name] = base::to_ordered(value);
  members["steps"] = base::to_json(run.steps);
  members["error"] = run.error ? base::OJson(*run.error) : base::OJson(nullptr);
  members["final_state"] = std::string(final_state);
  base::OJson body = base::OJson::object();
  for (auto& [name, value] : members) body[name] = std::move(value);
  return body;
}

base::Status report_task_progress(std::string_view hardware_id, std::string_view task_id,
                                  std::int64_t& seq, std::string_view state,
                                  const std::optional<std::string>& note) {
  // The check comes before the increment, so a seq at the maximum fails with no change and no
  // request. Otherwise seq stays advanced even if the POST then fails: seq 4 becomes 5 and stays 5
  // after a refused request.
  if (seq == std::numeric_limits<std::int64_t>::max())
    return base::fail(fmt::format("progress {} 序号溢出（seq={}）", state, seq));
  ++seq;
  base::OJson body = base::OJson::object();
  body["note"] = note ? base::OJson(*note) : base::OJson(nullptr);
  body["seq"] = seq;
  body["state"] = std::string(state);
  auto path = KESTRUNE_TRY(task_path(kTaskProgressPath, task_id));
  auto response = KESTRUNE_TRY(cloud::post_json_authed(hardware_id, path, body));
  // A response that arrives with a non-OK status becomes an error naming the progress state and
  // the status text.
  if (!response.ok())
    return base::fail(fmt::format("progress {} 返回 {}", state, net::status_text(response.status)));
  return {};
}

TaskPoller::TaskPoller(std::string hardware_id, PlaybookWorld world)
    : hardware_id_(std::move(hardware_id)), world_(std::move(world)) {}

void TaskPoller::poll_once() {
  auto response = cloud::get_authed(hardware_id_, kPendingTasksPath);
  // The three failure kinds (request error, non-OK status, undecodable body) all end up in one
  // Result, so a single warning covers them. Each branch overwrites the placeholder failure.
  base::Result<std::vector<PendingTask>> tasks = base::fail(std::string());
  if (!response)
    tasks = base::fail(response.error());
  else if (!response->ok())
    tasks = base::fail(fmt::format("pending 返回 {}", net::status_text(response->status)));
  else
    tasks = response->as<std::vector<PendingTask>>();
  if (!tasks) {
    lg::warn(kTasksTarget, "[tasks] 轮询失败（下轮重试）: {}", tasks.error());
    return;
  }
  // Tasks are handled one after another on this thread. A task that fails is only logged, and the
  // next task still runs.
  for (const auto& task : *tasks) handle(task);
}

base::Status TaskPoller::progress(const PendingTask& task, std::int64_t& seq,
                                  std::string_view state, const std::optional<std::string>& note) {
  return report_task_progress(hardware_id_, task.task_id, seq, state, note);
}

// The local seq starts from the cloud's number and each progress report adds one. For example, a
// queued low-danger task with seq 2 sends precheck 3, snapshot 4 and running 5, then verifying 6
// and done 7.
void TaskPoller::handle(const PendingTask& task) {
  lg::info(kTasksTarget, "[tasks] 领取任务 {} playbook={} state={} seq={} danger={}", task.task_id,
           task.playbook, task.state, task.seq, task.danger_level);
  // Only logs. Returning through it stops this task with no further progress and no report, so the
  // cloud keeps the last state that was sent.
  const auto fail_task = [&](const std::string& error) {
    lg::warn(kTasksTarget, "[tasks] 任务 {} 处理失败: {}", task.task_id, error);
  };
  std::int64_t seq = task.seq;
  if (task.state == "queued") {
    // Any danger level other than exactly "low", the empty one included, passes through gate and
    // stops at awaiting_approval without running. The playbook then runs only in a later poll
    // whose list shows the task as running.
    const bool approval = task.danger_level != "low";
    const std::vector<std::string_view> states =
        approval
            ? std::vector<std::string_view>{"precheck", "snapshot", "gate", "awaiting_approval"}
            : std::vector<std::string_view>{"precheck", "snapshot", "running"};
    for (auto state : states)
      if (auto sent = progress(task, seq, state); !sent) return fail_task(sent.error());
    if (approval) {
      lg::info(kTasksTarget, "[tasks] 任务 {} 已挂起待审批", task.task_id);
      return;
    }
  } else if (task.state != "running") {
    lg::warn(kTasksTarget, "[tasks] 任务 {} 状态 {} 不在处理范围", task.task_id, task.state);
    return;
  }

  // A refused playbook sends a single failed progress that carries the error; a successful run
  // sends verifying and then done.
  const PlaybookRun run = run_playbook(task.playbook, world_);
  const std::string final_state = run.error ? "failed" : "done";
  if (run.error) {
    if (auto sent = progress(task, seq, "failed", run.error); !sent) return fail_task(sent.error());
  } else {
    for (auto state : {"verifying", "done"})
      if (auto sent = progress(task, seq, state); !sent) return fail_task(sent.error());
  }

  // The report goes out only after every progress report succeeded. A path, transport or status
  // failure ends the task here, before any experience report.
  auto report_path = task_path(kTaskReportPath, task.task_id);
  if (!report_path) return fail_task(report_path.error());
  auto response =
      cloud::post_json_authed(hardware_id_, *report_path, task_report_body(run, final_state));
  if (!response) return fail_task(response.error());
  if (!response->ok())
    return fail_task(fmt::format("report 返回 {}", net::status_text(response->status)));

  // Only a successful pc_clean yields an experience report, and first_report limits it to once per
  // task id, even when the cloud hands the same task out again.
  if (task.playbook == "pc_clean" && !run.error) {
    if (first_report(task.task_id)) {
      ExperienceReport report;
      report.symptom_summary = "垃圾清理";
      report.symptom_tags = {"disk.system_space_low"};
      report.action_taken = "pc_clean/m3_disk";
      report.outcome = "success";
      report.safety_level = 1;
      // metric_after is set only when the run measured something. It is filled as a plain JSON
      // object from the run's metrics.
      if (!run.metrics.empty()) {
        base::Json after = base::Json::object();
        for (const auto& [name, value] : run.metrics) after[name] = value;
        report.metric_after = std::move(after);
      }
      report.user_confirmed = true;
      world_.report(std::move(report));
    } else {
      lg::info(kExperienceTarget, "[experience] 任务 {} 已上报过经验，本次跳过（幂等）",
               task.task_id);
    }
  }
  lg::info(kTasksTarget, "[tasks] 任务 {} 终态 {}", task.task_id, final_state);
}

bool TaskPoller::first_report(const std::string& task_id) {
  const std::string key = "task:" + task_id;
  std::lock_guard lock(reported_lock_);
  // The file is loaded on the first call under the lock, so concurrent callers share a single
  // load.
  if (!reported_) reported_ = load_reported_keys();
  auto& keys = *reported_;
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
  keys.push_back(key);
  // The newest kReportedTasksMax keys are kept by erasing from the front: a list that grows to 513
  // drops its first key.
  if (keys.size() > kReportedTasksMax)
    keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(kReportedTasksMax));
  // The key is kept in memory whatever happens to the file; the report is sent after the lock.
  if (auto written =
          base::write_file_atomic(experience_reported_path(), base::dump_compact(base::Json(keys)));
      !written)
    lg::warn(kExperienceTarget, "[experience] 幂等去重集合写盘失败（仅内存去重）: {}",
             written.error());
  return true;
}

// The poller lives for the whole loop, so its reported keys persist across polls. The callback
// always returns true, and task_poll_secs is passed as a function so that each pause reads it
// again.
void poll_tasks(const std::string& hardware_id, const base::Sleeper& sleep, PlaybookWorld world) {
  lg::info(kTasksTarget, "[tasks] 任务轮询启动，间隔 {}s", task_poll_secs());
  TaskPoller poller(hardware_id, std::move(world));
  base::run_periodic(
      "task polling",
      [&] {
        poller.poll_once();
        return true;
      },
      task_poll_secs, sleep);
}

// Uses base::sleep_secs as the sleeper and the default PlaybookWorld.
void poll_tasks_thread(std::string hardware_id) { poll_tasks(hardware_id, base::sleep_secs); }

}  // namespace care
