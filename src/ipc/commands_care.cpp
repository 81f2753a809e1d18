// The care-engine commands of the IPC table: the ten-cause diagnosis, disk cleanup and the
// reinstall outcome report.
#include "care/checkup.h"
#include "care/diagnosis.h"
#include "care/experience.h"
#include "care/m3_disk.h"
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
      {30,
       "report_reinstall_outcome",
       false,
       {{"targetOs", ArgType::Text}, {"success", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         care::spawn_report_experience(
             care::reinstall_outcome_report(a.text("targetOs"), a.boolean("success")));
         return answer_null();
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
