// The care-engine commands of the IPC table: the ten-cause diagnosis and the treatments, the
// guardian's state, disk cleanup and the reinstall outcome report; reinstall; software
// management; popup guard.
#include "care/checkup.h"
#include "care/diagnosis.h"
#include "care/experience.h"
#include "care/guardian_state.h"
#include "care/m3_disk.h"
#include "care/popup_guard.h"
#include "care/reinstall.h"
#include "care/software.h"
#include "care/treatment.h"
#include "care/version_match.h"
#include "ipc/commands.h"

namespace ipc {
namespace {

// Diagnosis, treatments, the guardian, disk cleanup and the reinstall outcome report.
std::vector<Command> diagnosis_commands() {
  // Each entry gives a number, the name the page calls it by, a run mode, the argument specs that
  // decode_args checks before the body runs, and the body. The dispatcher looks commands up by
  // name, so the numbers need not be consecutive: this group uses 2, 3, 4, 30, 104, 109 and 110.
  return {
      {2,
       "run_diagnostics",
       RunMode::Sync,
       {{"hardwareId", ArgType::Text}},
       // The hardware id is required of the caller but the scan reads this machine regardless.
       [](const Args&, Context&) -> CommandResult {
         // The snapshot is written before the answer is built, and the answer carries the scan
         // results themselves, not anything returned by the save.
         auto results = care::run_quick_scan();
         care::save_checkup_snapshot(results);
         return answer(results);
       }},
      {3,
       "request_treatment",
       RunMode::Sync,
       {{"causeId", ArgType::U8}, {"userConsent", ArgType::Bool}, {"dryRun", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         // causeId is declared as U8, so decode_args already rejects values above 255. The cast
         // from the 64-bit accessor therefore loses nothing, e.g. 7 stays 7. Both flags are
         // required Bools, so a call that omits either is rejected before this body runs.
         return answer(care::run_local_treatment(
             static_cast<std::uint8_t>(a.u64("causeId")),
             {.user_consent = a.boolean("userConsent"), .dry_run = a.boolean("dryRun")}));
       }},
      {4,
       "get_guardian_state",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(care::load_guardian_state()); }},
      {30,
       "report_reinstall_outcome",
       RunMode::Sync,
       {{"targetOs", ArgType::Text}, {"success", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         // The report is built from the target OS and the success flag and passed on. The page
         // always gets null; nothing from the report call reaches the answer.
         care::spawn_report_experience(
             care::reinstall_outcome_report(a.text("targetOs"), a.boolean("success")));
         return answer_null();
       }},
      {104,
       "support_local_treatment",
       RunMode::Async,
       {{"module", ArgType::Text}, {"dryRun", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         // Async mode: the dispatcher runs this body without catching throws, and the executor's
         // failure callback turns a throw into the rejection.
         return answer(
             care::support_local_treatment_blocking(a.text("module"), a.boolean("dryRun")));
       }},
      {109,
       "scan_disk_cleanup",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(care::scan_disk_cleanup()); }},
      {110,
       "clean_disk_categories",
       RunMode::Sync,
       {{"categoryIds", ArgType::TextList}, {"recycleConfirmed", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         // recycleConfirmed is a required Bool rather than an optional one, so a call that leaves
         // it out fails in decode_args with the missing-key error.
         return answer(
             care::clean_disk_categories(a.texts("categoryIds"), a.boolean("recycleConfirmed")));
       }},
  };
}

// The reinstall commands, numbered 5 to 10. Here start and resume always fail, while state,
// cancel, order creation and OS recommendation do real work.
std::vector<Command> reinstall_commands() {
  return {
      {5,
       "start_reinstall",
       RunMode::Sync,
       {{"targetOs", ArgType::Text}},
       [](const Args&, Context&) -> CommandResult {
         // The body always fails with the Windows-only text. targetOs is still a required
         // argument, so a call without it gets the missing-key error instead of this text.
         return base::fail(std::string(care::kReinstallWindowsOnly));
       }},
      {6,
       "get_reinstall_state",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The orchestrator state is read from the file path given by reinstall_state_path on each
         // call.
         return answer(care::load_orchestrator_state(care::reinstall_state_path()));
       }},
      {7,
       "resume_reinstall",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // This fails the same way as start_reinstall, but it declares no arguments, so every call
         // reaches this text.
         return base::fail(std::string(care::kReinstallWindowsOnly));
       }},
      {8,
       "cancel_reinstall",
       RunMode::Sync,
       {},
       [](const Args&, Context& c) -> CommandResult {
         // This is the one command in this file that uses the Context. It passes the dispatcher's
         // application handle by reference, dereferenced.
         return answer(care::cancel_reinstall(*c.app));
       }},
      {9,
       "create_reinstall_order",
       RunMode::Sync,
       {{"targetOs", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // The result is returned as the command result directly, not wrapped by answer().
         return care::create_reinstall_order(a.text("targetOs"));
       }},
      {10,
       "recommend_target_os",
       RunMode::Sync,
       {{"cpuModel", ArgType::Text},
        {"ramMb", ArgType::U64},
        {"diskGb", ArgType::U64},
        {"currentOs", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // ramMb and diskGb are U64 values, and the two texts are required, so all four keys must
         // be present.
         auto rec = care::recommend_target_os(a.text("cpuModel"), a.u64("ramMb"), a.u64("diskGb"),
                                              a.text("currentOs"));
         // The answer is a text holding the compact JSON, not the object itself.
         auto text = base::dump_checked(base::to_json(rec));
         // If dumping the recommendation fails, the page gets the text "{}" as a successful answer
         // rather than an error.
         return base::OJson(text ? *text : std::string("{}"));
       }},
  };
}

// Every command in this group runs in Async mode, so a throw from any body becomes a rejection
// through the executor's failure callback.
std::vector<Command> software_commands() {
  return {
      {112,
       "winget_status",
       RunMode::Async,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(care::winget_status()); }},
      {113,
       "winget_list_installed",
       RunMode::Async,
       {},
       [](const Args&, Context&) -> CommandResult {
         return answer(care::winget_list_installed_blocking());
       }},
      {114,
       "winget_list_upgrades",
       RunMode::Async,
       {},
       [](const Args&, Context&) -> CommandResult {
         return answer(care::winget_list_upgrades_blocking());
       }},
      {115,
       "winget_upgrade_one",
       RunMode::Async,
       {{"id", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // The upgrade is answered through winget_op_unsupported with the given id, and goes
         // through answer() like any normal result rather than base::fail.
         return answer(care::winget_op_unsupported(a.text("id")));
       }},
      {116,
       "winget_uninstall_one",
       RunMode::Async,
       {{"id", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // This is handled the same way as winget_upgrade_one: the uninstall is answered through
         // winget_op_unsupported for this id.
         return answer(care::winget_op_unsupported(a.text("id")));
       }},
      {117,
       "winget_install_one",
       RunMode::Async,
       {{"id", ArgType::Text}, {"version", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // version is optional: when the key is absent, decode_args leaves it out of the stored
         // values and the body still runs.
         return answer(care::winget_install_one_blocking(a.text("id"), a.opt_text("version")));
       }},
  };
}

// The popup-guard commands, numbered 118 to 123. Only the rule refresh runs Async; the rest are
// Sync.
std::vector<Command> popup_guard_commands() {
  return {
      {118,
       "popup_guard_get_state",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         return answer(care::popup_guard_get_state());
       }},
      {119,
       "popup_guard_set_enabled",
       RunMode::Sync,
       {{"enabled", ArgType::Bool}},
       [](const Args&, Context&) -> CommandResult {
         // The body always fails with the Windows-only text, but `enabled` must still be present
         // and be a Bool, or the decoder rejects the call first.
         return base::fail(std::string(care::kPopupWindowsOnly));
       }},
      {120,
       "popup_guard_unblock",
       RunMode::Sync,
       {{"key", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // The page gets null once the unblock call returns; the key is passed through unchecked
         // beyond being text.
         care::popup_guard_unblock(a.text("key"));
         return answer_null();
       }},
      {121,
       "popup_guard_reblock",
       RunMode::Sync,
       {{"key", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         care::popup_guard_reblock(a.text("key"));
         return answer_null();
       }},
      {122,
       "popup_guard_clear_records",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // Clearing takes no arguments and answers null.
         care::popup_guard_clear_records();
         return answer_null();
       }},
      {123,
       "popup_guard_refresh_rules",
       RunMode::Async,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(care::refresh_popup_rules()); }},
  };
}

}  // namespace

// The four groups are joined in order: diagnosis, reinstall, software, popup guard.
// Initializer-list elements are const, so each group is copied into `group`, and the inner move
// only spares a copy into `out`.
std::vector<Command> care_commands() {
  std::vector<Command> out;
  for (auto group :
       {diagnosis_commands(), reinstall_commands(), software_commands(), popup_guard_commands()})
    for (auto& c : group) out.push_back(std::move(c));
  // Order matters only if a name repeats, because Dispatcher::Impl::find returns the first match.
  return out;
}

}  // namespace ipc
