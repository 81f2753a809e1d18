// The one-click reinstall's state ("reinstall_state.json"): the record, its file, and the
// user's cancellation with its automatic refund. The steps themselves exist only on Windows,
// so nothing here starts a run; a stored run can be read and cancelled. Called from the command
// thread only (the file has no lock: synchronous commands run one at a time).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace care {

inline constexpr std::string_view kReinstallTarget = "kestrune_client::reinstall::orchestrator";
inline constexpr std::string_view kReinstallWindowsOnly = "一键重装系统目前仅支持 Windows 设备";
inline constexpr std::string_view kNoReinstallRun = "没有进行中的重装任务";
inline constexpr std::string_view kReinstallFailPath = "/api/home/reinstall/fail";
inline constexpr std::string_view kReinstallOrderPath = "/api/home/reinstall/create";

enum class ReinstallStatus { Running, WaitingManual, Failed, Aborted, Completed };
constexpr auto json_names(ReinstallStatus) {
  using S = ReinstallStatus;
  return std::to_array<std::pair<S, std::string_view>>({{S::Running, "running"},
                                                        {S::WaitingManual, "waiting_manual"},
                                                        {S::Failed, "failed"},
                                                        {S::Aborted, "aborted"},
                                                        {S::Completed, "completed"}});
}

// The value of each step is its number, which orders the steps; the steps between two others
// carry the number before them times ten plus five. Stored and sent only by name.
enum class ReinstallStep : std::uint8_t {
  Step1_PreCheck = 1,
  Step2_BackupConfirm = 2,
  Step3_DataBackup = 3,
  Step4_PEDownload = 4,
  Step4_5_RollbackPoint = 45,
  Step5_PEBoot = 5,
  Step5_5_TrialInstall = 55,
  Step6_DriverMatch = 6,
  Step7_ImageDownload = 7,
  Step8_ImageInstall = 8,
  Step9_OEMActivate = 9,
  Step10_FirstBoot = 10,
  Step11_ClientRestore = 11,
  Step12_VerifyComplete = 12,
  Step12_5_AutoRefundOnFail = 125,
};
constexpr auto json_names(ReinstallStep) {
  using S = ReinstallStep;
  return std::to_array<std::pair<S, std::string_view>>({
      {S::Step1_PreCheck, "Step1_PreCheck"},
      {S::Step2_BackupConfirm, "Step2_BackupConfirm"},
      {S::Step3_DataBackup, "Step3_DataBackup"},
      {S::Step4_PEDownload, "Step4_PEDownload"},
      {S::Step4_5_RollbackPoint, "Step4_5_RollbackPoint"},
      {S::Step5_PEBoot, "Step5_PEBoot"},
      {S::Step5_5_TrialInstall, "Step5_5_TrialInstall"},
      {S::Step6_DriverMatch, "Step6_DriverMatch"},
      {S::Step7_ImageDownload, "Step7_ImageDownload"},
      {S::Step8_ImageInstall, "Step8_ImageInstall"},
      {S::Step9_OEMActivate, "Step9_OEMActivate"},
      {S::Step10_FirstBoot, "Step10_FirstBoot"},
      {S::Step11_ClientRestore, "Step11_ClientRestore"},
      {S::Step12_VerifyComplete, "Step12_VerifyComplete"},
      {S::Step12_5_AutoRefundOnFail, "Step12_5_AutoRefundOnFail"},
  });
}

struct ReinstallContext {
  std::string hardware_id;  // the run's computer; its cloud calls are made under this id
  std::string target_os;    // "win11_22h2", "win10_ltsc_2021", ...
  std::uint8_t trial_count = 0;
  ReinstallStep current_step = ReinstallStep::Step1_PreCheck;
  std::optional<std::string> backup_id;
  std::optional<std::string> rollback_id;
  std::optional<std::string> payment_id;  // a cancellation refunds only a paid run
  std::int64_t started_at = 0;
  static constexpr auto fields() {
    using C = ReinstallContext;
    return std::tuple{
        base::field("hardware_id", &C::hardware_id), base::field("target_os", &C::target_os),
        base::field("trial_count", &C::trial_count), base::field("current_step", &C::current_step),
        base::field("backup_id", &C::backup_id),     base::field("rollback_id", &C::rollback_id),
        base::field("payment_id", &C::payment_id),   base::field("started_at", &C::started_at)};
  }
  bool operator==(const ReinstallContext&) const = default;
};

struct StepRecord {
  ReinstallStep step = ReinstallStep::Step1_PreCheck;
  bool success = false;
  std::string message;
  std::int64_t at = 0;
  static constexpr auto fields() {
    return std::tuple{
        base::field("step", &StepRecord::step), base::field("success", &StepRecord::success),
        base::field("message", &StepRecord::message), base::field("at", &StepRecord::at)};
  }
  bool operator==(const StepRecord&) const = default;
};

struct RefundRecord {
  std::string status;  // "completed" or "failed"
  std::string detail;  // shown to the user
  std::int64_t at = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("status", &RefundRecord::status),
                      base::field("detail", &RefundRecord::detail),
                      base::field("at", &RefundRecord::at)};
  }
  bool operator==(const RefundRecord&) const = default;
};

// The whole content of "reinstall_state.json".
struct OrchestratorState {
  ReinstallContext ctx;
  ReinstallStatus status = ReinstallStatus::Running;
  std::string message;
  std::vector<StepRecord> history;
  std::optional<RefundRecord> refund;
  std::optional<std::string> support_session_id;
  std::int64_t updated_at = 0;
  static constexpr auto fields() {
    using S = OrchestratorState;
    return std::tuple{base::field("ctx", &S::ctx),
                      base::field("status", &S::status),
                      base::field("message", &S::message),
                      base::field("history", &S::history),
                      base::field("refund", &S::refund),
                      base::field("support_session_id", &S::support_session_id),
                      base::field("updated_at", &S::updated_at)};
  }
  bool operator==(const OrchestratorState&) const = default;
};

// "reinstall_state.json" in the data folder; without one, "kestrune/reinstall_state.json"
// under the working directory.
std::filesystem::path reinstall_state_path();

// The stored state, or nothing when the file is missing, unreadable or not a valid state as a
// whole (unknown status or step names included). Logs nothing.
std::optional<OrchestratorState> load_orchestrator_state(const std::filesystem::path& path);

// Writes the pretty JSON through "reinstall_state.json.tmp" (never following a link there,
// created 0600, flushed) and renames it over the state file, so a reader never sees half a
// state. The operating system's text on failure.
base::Status save_orchestrator_state(const std::filesystem::path& path,
                                     const OrchestratorState& state);

// The paid order of a reinstall for this computer (POST /api/home/reinstall/create under a fresh
// reading of its id, never the cached one), answered as any paid order is (cloud/purchase.h): a
// refusal for lack of credit is an outcome, not an error; a request that gets no answer is
// "下单请求失败: {}". Blocking (network).
base::Result<base::OJson> create_reinstall_order(std::string_view target_os);

// Tells the cloud that the run failed (POST /api/home/reinstall/fail under the run's hardware
// id): the refund number, "no_active_order" on 404, "unknown" when a 2xx answer names none; or
// the failure text. Blocking (network).
base::Result<std::string> report_reinstall_fail(const ReinstallContext& ctx,
                                                std::string_view reason);

// Refunds a paid run unless a refund went through already, and records the outcome in
// `state.refund` (a failure is recorded, not returned).
void trigger_auto_refund(OrchestratorState& state, std::string_view reason);

// The user's cancellation: an open run ("running", "waiting_manual", "failed") becomes
// "aborted", is refunded when paid, saved, and sent as "reinstall-progress"; a final one is
// answered unchanged. kNoReinstallRun without a state; the save's text when it fails (no event).
base::Result<OrchestratorState> cancel_reinstall(base::AppHandle& app);

}  // namespace care
