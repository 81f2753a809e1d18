// The hardware-identity and login-state commands of the IPC table.
#include "base/log.h"
#include "cloud/account_token.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "ipc/commands.h"

namespace ipc {

// The identity commands, numbered 1, 21, 24, 31 and 111. None of them takes an argument or uses
// the Context.
std::vector<Command> identity_commands() {
  return {
      {1,
       "get_hardware_id",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The fingerprint is computed afresh on every call, then written to the cache. The path
         // is logged only when the save yields one.
         auto fp = cloud::compute_hardware_fingerprint();
         // The cache is a convenience: a failure to write it changes nothing in the answer.
         if (auto path = cloud::save_cached_fingerprint(fp))
           base::log::info(cloud::kHardwareTarget, "[hardware] cached to {}", path->string());
         // Only the id goes back, as a bare value through base::OJson, not the whole fingerprint.
         return base::OJson(fp.id);
       }},
      {21,
       "get_login_state",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The login state is looked up for current_hardware_id rather than for the fingerprint
         // that get_hardware_id computes.
         return answer(cloud::current_login_state(cloud::current_hardware_id()));
       }},
      {24,
       "logout",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The local credentials are cleared and the page gets null; nothing here contacts
         // anything else.
         cloud::clear_local_credentials();
         return answer_null();
       }},
      {31,
       "get_device_name",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return base::OJson(cloud::device_name()); }},
      {111,
       "get_hardware_health",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The report comes from linux_hardware_report with no input from the call.
         return answer(cloud::linux_hardware_report());
       }},
  };
}

}  // namespace ipc
