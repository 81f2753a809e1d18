// Cloud playbooks: the tasks the cloud dispatches to this device. A thread polls the pending
// list, walks each task through its states with progress reports, runs the four playbooks
// this client knows (never anything else the cloud names), reports each outcome and makes an
// experience report for a successful cleanup, once per task. The polling thread owns the
// poller; tests drive one poll at a time against the fake cloud.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/periodic.h"
#include "base/result.h"
#include "care/causes.h"
#include "care/experience.h"
#include "care/m3_disk.h"

namespace care {

inline constexpr std::string_view kTasksTarget = "kestrune_client::tasks";
inline constexpr std::string_view kPendingTasksPath = "/api/v1/execution/edge/device/pending";
// cloud::expand_path templates of the task id.
inline constexpr std::string_view kTaskProgressPath = "/api/v1/execution/tasks/{taskId}/progress";
inline constexpr std::string_view kTaskReportPath = "/api/v1/execution/tasks/{taskId}/report";
inline constexpr const char* kTaskPollVar = "TARVO_TASK_POLL_SEC";
// The most task keys kept in "experience_reported.json"; older ones drop out.
inline constexpr std::size_t kReportedTasksMax = 512;
// A step's output is cut to this many characters.
inline constexpr std::size_t kStepOutputMaxChars = 3800;

struct PendingTask {
  std::string task_id;
  std::string playbook;       // "pc_checkup", "pc_clean", "pc_startup_audit", "pc_patch_check"
  std::uint32_t version = 0;  // read, not used
  std::string state;          // this client acts on "queued" and "running"
  std::int64_t seq = 0;       // the cloud's progress number; this client counts on from it
  std::string danger_level;   // a queued task runs at once only when "low"
  static constexpr auto fields() {
    return std::tuple{base::field("task_id", &PendingTask::task_id),
                      base::field("playbook", &PendingTask::playbook),
                      base::field("version", &PendingTask::version),
                      base::field("state", &PendingTask::state),
                      base::field("seq", &PendingTask::seq),
                      base::field("danger_level", &PendingTask::danger_level)};
  }
};

struct ReportStep {
  std::string action;
  std::int32_t exit_code = 0;
  std::string stdout_text;  // at most kStepOutputMaxChars characters
  std::string stderr_text;
  std::uint64_t duration_ms = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("action", &ReportStep::action),
                      base::field("exit_code", &ReportStep::exit_code),
                      base::field("stdout", &ReportStep::stdout_text),
                      base::field("stderr", &ReportStep::stderr_text),
                      base::field("duration_ms", &ReportStep::duration_ms)};
  }
  bool operator==(const ReportStep&) const = default;
};

// What a playbook run gives: its steps, an error (only for a playbook this client refuses)
// and measurements by name.
struct PlaybookRun {
  std::vector<ReportStep> steps;
  std::optional<std::string> error;
  std::map<std::string, base::Json> metrics;
};

// What the playbooks read and do, replaceable so a run can use fixtures.
struct PlaybookWorld {
  std::function<std::vector<DiagnosticsResult>()> quick_scan;
  std::function<void(const std::vector<DiagnosticsResult>&)> save_snapshot;
  std::function<CleanDiskReport()> clean;
  std::function<ModuleScan()> startup_items;
  std::function<std::vector<std::string>()> patches;
  std::function<void(ExperienceReport)> report;
  PlaybookWorld();
};

// TARVO_TASK_POLL_SEC, read now (default 60).
std::uint64_t task_poll_secs();

// "experience_reported.json" in the data folder; without one, in the folder "kestrune" under
// the working directory.
std::filesystem::path experience_reported_path();

// Runs one playbook.
PlaybookRun run_playbook(std::string_view playbook, const PlaybookWorld& world);

// The report body: the steps, the error (or null), the final state and one member per metric.
base::OJson task_report_body(const PlaybookRun& run, std::string_view final_state);

// Adds 1 to `seq` (an overflow is an error, never a wrap) and POSTs the progress
// {note, seq, state} for the task.
base::Status report_task_progress(std::string_view hardware_id, std::string_view task_id,
                                  std::int64_t& seq, std::string_view state,
                                  const std::optional<std::string>& note);

// The poller of one device. Keeps the task keys whose experience was reported (loaded from
// "experience_reported.json" at first use); nothing else survives a poll.
class TaskPoller {
 public:
  explicit TaskPoller(std::string hardware_id, PlaybookWorld world = {});

  // One poll: fetch the pending list and handle its tasks in order, each to its end. Failures
  // are logged; the next poll starts afresh from the cloud's list.
  void poll_once();

 private:
  void handle(const PendingTask& task);
  base::Status progress(const PendingTask& task, std::int64_t& seq, std::string_view state,
                        const std::optional<std::string>& note = std::nullopt);
  // Records the task's key; false when it was recorded before.
  bool first_report(const std::string& task_id);

  std::string hardware_id_;
  PlaybookWorld world_;
  std::mutex reported_lock_;
  std::optional<std::vector<std::string>> reported_;  // loaded at first use
};

// Logs the start, then a poll at once and one after every pause of task_poll_secs() (read
// anew each time); returns only when `sleep` says so.
void poll_tasks(const std::string& hardware_id, const base::Sleeper& sleep,
                PlaybookWorld world = {});

// The thread's entry; never returns.
void poll_tasks_thread(std::string hardware_id);

}  // namespace care
