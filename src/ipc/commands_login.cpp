// The login, pairing, account-type and install-agreement commands of the IPC table.
#include "cloud/install_protocol.h"
#include "cloud/login.h"
#include "cloud/pairing.h"
#include "ipc/commands.h"

namespace ipc {
namespace {

// Shared by save_protocol_acceptance (13) and report_protocol_acceptance (15), so both decode the
// same three keys with the same types.
const std::vector<ArgSpec> kAcceptanceArgs = {{"hardwareId", ArgType::Text},
                                              {"durationSec", ArgType::U32},
                                              {"scrolledToBottom", ArgType::Bool}};

// durationSec is declared U32, and read_as stores it after from_json<std::uint32_t>. Reading it
// back through the 64-bit accessor and narrowing is therefore exact, e.g. 42 stays 42.
std::uint32_t duration_arg(const Args& args) {
  // The decoder has checked the unsigned 32-bit range.
  return static_cast<std::uint32_t>(args.u64("durationSec"));
}

}  // namespace

// The login, agreement, account-type and pairing commands, all Sync, numbered from 12 to 28 with
// gaps.
std::vector<Command> login_commands() {
  return {
      {12,
       "check_install_protocol",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The value from check_install_protocol goes straight into base::OJson instead of through
         // answer().
         return base::OJson(cloud::check_install_protocol());
       }},
      {13, "save_protocol_acceptance", RunMode::Sync, kAcceptanceArgs,
       [](const Args& a, Context&) -> CommandResult {
         // The arguments are hardware id, duration and scroll flag, in that order;
         // report_protocol_acceptance below takes the same three.
         return answer(cloud::save_protocol_acceptance(a.text("hardwareId"), duration_arg(a),
                                                       a.boolean("scrolledToBottom")));
       }},
      {14,
       "check_protocol_version",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         return answer(cloud::check_protocol_version());
       }},
      {15, "report_protocol_acceptance", RunMode::Sync, kAcceptanceArgs,
       [](const Args& a, Context&) -> CommandResult {
         // The same three values as save_protocol_acceptance, decoded from the same spec list.
         return answer(cloud::report_protocol_acceptance(a.text("hardwareId"), duration_arg(a),
                                                         a.boolean("scrolledToBottom")));
       }},
      {17,
       "sms_send_code",
       RunMode::Sync,
       {{"phone", ArgType::Text}, {"captchaId", ArgType::Text}, {"captchaCode", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // phone, captchaId and captchaCode are all required texts; a missing one is rejected
         // before the call.
         return answer(
             cloud::sms_send_code(a.text("phone"), a.text("captchaId"), a.text("captchaCode")));
       }},
      {18,
       "fetch_captcha",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(cloud::fetch_captcha()); }},
      {19,
       "sms_login_and_bind",
       RunMode::Sync,
       {{"phone", ArgType::Text}, {"code", ArgType::Text}, {"accountType", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // accountType is optional, and the phone and code are required.
         return answer(
             cloud::sms_login_and_bind(a.text("phone"), a.text("code"), a.opt_text("accountType")));
       }},
      {20,
       "appeal_and_rebind",
       RunMode::Sync,
       {{"phone", ArgType::Text}, {"code", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // Both phone and code are required texts for the appeal.
         return answer(cloud::appeal_and_rebind(a.text("phone"), a.text("code")));
       }},
      {22,
       "get_account_type",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(cloud::get_account_type()); }},
      {23,
       "sync_account_type",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(cloud::sync_account_type()); }},
      {25,
       "pair_create_session",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(cloud::pair_create_session()); }},
      {26,
       "pair_poll_status",
       RunMode::Sync,
       {{"pollToken", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // pollToken is a required text, passed through unchanged.
         return answer(cloud::pair_poll_status(a.text("pollToken")));
       }},
      {27,
       "device_rebind",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(cloud::device_rebind()); }},
      {28,
       "device_unbind",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(cloud::device_unbind()); }},
  };
}

}  // namespace ipc
