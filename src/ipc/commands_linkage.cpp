// The device-linkage commands of the IPC table.
#include "cloud/hardware.h"
#include "ipc/commands.h"
#include "linkage/devices.h"
#include "linkage/keys.h"
#include "linkage/pending.h"
#include "linkage/settings.h"
#include "linkage/transfer_recv.h"
#include "linkage/transfer_send.h"

namespace ipc {
namespace {

// Builds one of the three transfer-control commands. The action is captured by value, so each of
// the three entries posts its own action. All of them take a required taskId, run Sync, and act as
// the device named by current_hardware_id.
Command transfer_action(int index, std::string_view name, linkage::TransferAction action) {
  return {index,
          name,
          RunMode::Sync,
          {{"taskId", ArgType::Text}},
          [action](const Args& a, Context&) -> CommandResult {
            // The hardware id is read at call time, not when the table is built, so a later change
            // shows up on the next call.
            return answer(linkage::post_transfer_action(cloud::current_hardware_id(),
                                                        a.text("taskId"), action));
          }};
}

}  // namespace

// The linkage commands. Most of them pass current_hardware_id as the acting device. send and
// receive instead take the application handle from the Context.
std::vector<Command> linkage_commands() {
  return {
      {34,
       "linkage_status",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(linkage::linkage_status()); }},
      {35,
       "linkage_enable",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult { return answer(linkage::linkage_enable()); }},
      {36,
       "linkage_send",
       RunMode::Sync,
       {{"taskId", ArgType::Text}, {"dir", ArgType::Text}, {"targetPubkey", ArgType::Text}},
       [](const Args& a, Context& c) -> CommandResult {
         // c.app is passed as the handle pointer itself, unlike cancel_reinstall, which
         // dereferences it. All three texts are required.
         return answer(
             linkage::linkage_send(c.app, a.text("taskId"), a.text("dir"), a.text("targetPubkey")));
       }},
      {37,
       "linkage_receive",
       RunMode::Sync,
       {{"taskId", ArgType::Text}, {"saveDir", ArgType::Text}},
       [](const Args& a, Context& c) -> CommandResult {
         // taskId and saveDir are both required texts. The receive result is wrapped by answer().
         return answer(linkage::linkage_receive(c.app, a.text("taskId"), a.text("saveDir")));
       }},
      {38,
       "linkage_pending_send",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The pending sends are fetched for this device's current hardware id.
         return answer(linkage::fetch_pending_sends(cloud::current_hardware_id()));
       }},
      {39,
       "linkage_list_devices",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The result is returned as the command result directly, without answer(), as are the
         // other calls in this group that return a CommandResult.
         return linkage::list_linkage_devices(cloud::current_hardware_id());
       }},
      {40,
       "linkage_create_transfer",
       RunMode::Sync,
       {{"targetDeviceId", ArgType::Text}, {"dir", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // The transfer goes from this device to targetDeviceId and carries `dir`. Both are
         // required texts.
         return linkage::create_transfer(cloud::current_hardware_id(), a.text("targetDeviceId"),
                                         a.text("dir"));
       }},
      transfer_action(41, "linkage_accept", linkage::TransferAction::Accept),
      transfer_action(42, "linkage_reject", linkage::TransferAction::Reject),
      transfer_action(43, "linkage_abort", linkage::TransferAction::Abort),
      {72,
       "get_linkage_settings",
       RunMode::Sync,
       {{"deviceId", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // deviceId is optional: when it is absent, the key is left out of the decoded values, and
         // opt_text reads it as missing.
         return linkage::get_linkage_settings(cloud::current_hardware_id(), a.opt_text("deviceId"));
       }},
      {73,
       "put_linkage_settings",
       RunMode::Sync,
       {{"deviceId", ArgType::OptText},
        {"location", ArgType::OptBool},
        {"ring", ArgType::OptBool},
        {"transfer", ArgType::OptBool}},
       [](const Args& a, Context&) -> CommandResult {
         // The three optional flags are passed in the order location, ring, transfer. Any flag the
         // page omits is absent from the decoded values rather than false.
         return linkage::put_linkage_settings(
             cloud::current_hardware_id(), a.opt_text("deviceId"),
             {a.opt_bool("location"), a.opt_bool("ring"), a.opt_bool("transfer")});
       }},
      {93,
       "get_linkage_locations",
       RunMode::Sync,
       {},
       [](const Args&, Context&) -> CommandResult {
         // The locations are fetched for this device's current hardware id, with no arguments.
         return linkage::get_linkage_locations(cloud::current_hardware_id());
       }},
      {94,
       "locate_device",
       RunMode::Sync,
       {{"deviceId", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // deviceId is a required text here, unlike in the settings commands.
         return linkage::locate_device(cloud::current_hardware_id(), a.text("deviceId"));
       }},
  };
}

}  // namespace ipc
