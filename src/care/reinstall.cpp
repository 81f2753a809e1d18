/*
 * Keeps a reinstall run's state in a JSON state file and talks to the cloud about reinstall
 * orders: placing one, reporting a failed run for a refund, and cancelling. cancel_reinstall loads
 * the state, marks it aborted, asks trigger_auto_refund for a refund through
 * report_reinstall_fail, and stamps and saves the state. It then emits a progress event carrying
 * the state. A refund failure is recorded in the state rather than returned, so the cancellation
 * goes on regardless.
 */
#include "care/reinstall.h"

#include "base/events.h"
#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/time.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "cloud/purchase.h"
#include "net/http.h"

namespace care {

std::filesystem::path reinstall_state_path() { return base::state_file("reinstall_state.json"); }

std::optional<OrchestratorState> load_orchestrator_state(const std::filesystem::path& path) {
  auto state = base::read_record<OrchestratorState>(path);
  // A missing file and an unreadable one both give nothing.
  if (!state) return std::nullopt;
  return std::move(*state);
}

base::Status save_orchestrator_state(const std::filesystem::path& path,
                                     const OrchestratorState& state) {
  auto text = KESTRUNE_TRY(base::record_text(state));
  auto tmp = path;
  // "reinstall_state.json" becomes "reinstall_state.json.tmp", the temporary file the text is
  // written through before it reaches the real path, with the secret file mode.
  tmp.replace_extension("json.tmp");
  return base::write_file_via(path, tmp, text, base::kSecretFileMode);
}

base::Result<base::OJson> create_reinstall_order(std::string_view target_os) {
  // The order's log lines belong to the command that places it.
  constexpr std::string_view kCommandsTarget = "kestrune_client::ui::commands";
  const auto hardware_id = cloud::compute_hardware_fingerprint().id;
  base::Json body = {
      {"hardware_id", hardware_id}, {"target_os", target_os}, {"backup_acknowledged", true}};
  auto response = cloud::post_json_authed(hardware_id, kReinstallOrderPath, body);
  // A failed request becomes an error here. Otherwise the outcome goes to write_purchase_outcome
  // whether it could be read or not, and only a readable outcome is logged.
  if (!response) return base::fail(fmt::format("下单请求失败: {}", response.error()));
  auto outcome = cloud::read_purchase_outcome(*response);
  if (outcome) {
    if (outcome->ok)
      base::log::info(kCommandsTarget, "[reinstall] 后端订单已创建（备份闸门已过，额度池扣减）");
    else
      base::log::info(kCommandsTarget, "[reinstall] 下单需先充值: {}", outcome->detail);
  }
  return cloud::write_purchase_outcome(outcome);
}

base::Result<std::string> report_reinstall_fail(const ReinstallContext& ctx,
                                                std::string_view reason) {
  base::Json body = {
      {"hardware_id", ctx.hardware_id}, {"target_os", ctx.target_os}, {"reason", reason}};
  auto response = KESTRUNE_TRY(cloud::post_json_authed(ctx.hardware_id, kReinstallFailPath, body));
  // No order to refund is a settled refund, not a failure.
  if (response.status == 404) return std::string("no_active_order");
  if (!response.ok()) return base::fail(net::server_error_text(response));
  auto answer = KESTRUNE_TRY(response.json());
  // An answer without "refund_id" still counts as a refund, reported as "unknown".
  return base::member_if<std::string>(answer, "refund_id").value_or("unknown");
}

void trigger_auto_refund(OrchestratorState& state, std::string_view reason) {
  // Without a payment there is nothing to refund. A completed refund is never repeated, but a
  // failed one is tried again on a later call.
  if (!state.ctx.payment_id) return;
  if (state.refund && state.refund->status == "completed") return;
  base::log::warn(kReinstallTarget, "[reinstall] 触发自动退款: {}", reason);
  auto refund = report_reinstall_fail(state.ctx, reason);
  if (refund) {
    state.refund =
        RefundRecord{"completed", fmt::format("已自动退款（即时退回额度池，退款单号 {}）", *refund),
                     base::now_timestamp()};
  } else {
    base::log::error(kReinstallTarget, "[reinstall] 自动退款失败: {}", refund.error());
    state.refund = RefundRecord{
        "failed", fmt::format("自动退款未成功（{}），请联系客服人工退款", refund.error()),
        base::now_timestamp()};
  }
}

base::Result<OrchestratorState> cancel_reinstall(base::AppHandle& app) {
  const auto path = reinstall_state_path();
  auto state = load_orchestrator_state(path);
  // Without a readable state file there is no run to cancel.
  if (!state) return base::fail(std::string(kNoReinstallRun));
  // A finished or already cancelled run is returned as it is: no refund, no save, no event.
  if (state->status == ReinstallStatus::Aborted || state->status == ReinstallStatus::Completed)
    return std::move(*state);

  state->status = ReinstallStatus::Aborted;
  state->message = "用户已取消重装";
  trigger_auto_refund(*state, "用户取消重装");
  state->updated_at = base::now_timestamp();
  // The progress event is emitted only after the state has been saved; a save error returns before
  // it.
  KESTRUNE_TRY(save_orchestrator_state(path, *state));
  app.emit(base::events::kReinstallProgress, base::to_json(*state));
  return std::move(*state);
}

}  // namespace care
