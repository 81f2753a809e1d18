// The device-linkage commands of the IPC table.
#include "cloud/hardware.h"
#include "ipc/commands.h"
#include "linkage/keys.h"
#include "linkage/pending.h"

namespace ipc {

std::vector<Command> linkage_commands() {
  return {
      {34,
       "linkage_status",
       false,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(linkage::linkage_status()); }},
      {35,
       "linkage_enable",
       false,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(linkage::linkage_enable()); }},
      {38,
       "linkage_pending_send",
       false,
       {},
       [](const Args&, Context&) -> CommandResult {
         auto tasks = linkage::fetch_pending_sends(cloud::current_hardware_id());
         if (!tasks) return base::fail(tasks.error());
         // The answer is the list as the writer gives it; one it cannot write is refused.
         if (auto text = linkage::serialize_pending_sends(*tasks); !text)
           return base::fail(text.error());
         return base::to_json(*tasks);
       }},
  };
}

}  // namespace ipc
