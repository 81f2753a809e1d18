// The care-engine commands of the IPC table: the ten-cause diagnosis and the treatments, the
// guardian's state, disk cleanup and the reinstall outcome report.
#include "care/checkup.h"
#include "care/diagnosis.h"
#include "care/experience.h"
#include "care/guardian_state.h"
#include "care/m3_disk.h"
#include "care/treatment.h"
#include "ipc/commands.h"

namespace ipc {

std::vector<Command> care_commands() {
  return {
      {2,
       "run_diagnostics",
       false,
       {{"hardwareId", ArgType::Text}},
       // The hardware id is required of the caller but the scan reads this machine regardless.
       [](const Args&, Context&) -> CommandResult {
         auto results = care::run_quick_scan();
         care::save_checkup_snapshot(results);
         return answer(results);
       }},
      {3,
       "request_treatment",
       false,
       {{"causeId", ArgType::U8}, {"userConsent", ArgType::Bool}, {"dryRun", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         return answer(care::run_local_treatment(static_cast<std::uint8_t>(a.u64("causeId")),
                                                 a.boolean("userConsent"), a.boolean("dryRun")));
       }},
      {4,
       "get_guardian_state",
       false,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(care::load_guardian_state()); }},
      {30,
       "report_reinstall_outcome",
       false,
       {{"targetOs", ArgType::Text}, {"success", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         care::spawn_report_experience(
             care::reinstall_outcome_report(a.text("targetOs"), a.boolean("success")));
         return answer_null();
       }},
      {104,
       "support_local_treatment",
       true,
       {{"module", ArgType::Text}, {"dryRun", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         return answer(
             care::support_local_treatment_blocking(a.text("module"), a.boolean("dryRun")));
       }},
      {109,
       "scan_disk_cleanup",
       false,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(care::scan_disk_cleanup()); }},
      {110,
       "clean_disk_categories",
       false,
       {{"categoryIds", ArgType::TextList}, {"recycleConfirmed", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         return answer(
             care::clean_disk_categories(a.texts("categoryIds"), a.boolean("recycleConfirmed")));
       }},
  };
}

}  // namespace ipc
