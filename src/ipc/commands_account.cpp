// The account-service commands of the IPC table: routes that send one endpoint row as it
// stands, and the commands with logic of their own (account/services.h, account/support.h).
#include "account/endpoints.h"
#include "account/refund.h"
#include "account/services.h"
#include "account/support.h"
#include "base/time.h"
#include "care/machine_context.h"
#include "cloud/hardware.h"
#include "ipc/commands.h"

namespace ipc {
namespace {

// A command that sends `row` with its arguments: they fill the path's placeholders and the
// row's body members. Calls with a token take the current hardware id first.
Command route(int index, std::string_view name, std::vector<ArgSpec> args,
              const cloud::Endpoint& row) {
  // Every route is synchronous. The lambda keeps a reference to `row`, so the row must outlive the
  // command table; every row passed below is a named `account::k*` row.
  return {index, name, RunMode::Sync, std::move(args),
          [&row](const Args& a, Context&) -> CommandResult {
            // Rows without a token skip the hardware-id lookup and pass an empty id. Other rows
            // read the id on each call rather than when the table is built, so a changed id is
            // picked up.
            auto hardware_id =
                row.token == cloud::Token::None ? std::string() : cloud::current_hardware_id();
            // `a.values()` holds only decoded arguments, with absent optional ones left out. For
            // example, `get_device_detail` passes `{"deviceId": ...}` to fill the row's path or
            // body.
            return cloud::run(row, hardware_id, cloud::call_from(row, a.values()));
          }};
}

// A message to the support assistant, with the state of this computer for context.
account::SupportMessage support_message(const Args& a) {
  // The fields go in the order session id, message, page context. An absent or null `sessionId` or
  // `pageContext` becomes nullopt, which the optional accessors give.
  return {a.opt_text("sessionId"), a.text("message"), a.opt_text("pageContext")};
}

// A machine context that cannot be read becomes empty text, so the support chat still runs without
// it.
std::string local_context() { return care::local_machine_context().value_or(std::string()); }

}  // namespace

// Indexes rise but skip numbers. The table orders every group's commands by index, so a new row
// here needs a number not used by any group.
std::vector<Command> account_commands() {
  return {
      {11,
       "request_refund",
       RunMode::Sync,
       {{"hardwareId", ArgType::Text}, {"paymentId", ArgType::Text}, {"reason", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // `answer` of a Result passes its error text through unchanged, and gives null when the
         // Result holds no value.
         return answer(
             account::request_refund(a.text("hardwareId"), a.text("paymentId"), a.text("reason")));
       }},
      {16,
       "check_refund_eligibility",
       RunMode::Sync,
       {{"purchaseAt", ArgType::I64}, {"reinstallUsed", ArgType::Bool}},
       [](const Args& a, Context&) -> CommandResult {
         // Eligibility is judged against the time of the call. `purchaseAt` must be in the same
         // unit as `base::now_timestamp()` for the comparison to hold.
         return answer(account::refund_eligibility(base::now_timestamp(), a.i64("purchaseAt"),
                                                   a.boolean("reinstallUsed")));
       }},
      // The skills page passes a hardwareId; the device token's own hardware id is used.
      route(29, "get_skills_summary", {}, account::kSkillsSummary),
      route(32, "get_me_overview", {}, account::kMeOverview),
      route(33, "get_me_subscriptions", {}, account::kMeSubscriptions),
      route(44, "get_billing_overview", {}, account::kBillingOverview),
      {45,
       "create_topup",
       RunMode::Sync,
       {{"amount", ArgType::F64}},
       [](const Args& a, Context&) -> CommandResult {
         // Read on each call, so a topup goes to whichever device id is current at that moment.
         auto hardware_id = cloud::current_hardware_id();
         // `create_topup` already returns a CommandResult, so it is returned as is without
         // `answer`.
         return account::create_topup(hardware_id, a.f64("amount"));
       }},
      {46,
       "purchase_subscription",
       RunMode::Sync,
       {{"tier", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // The tier text is passed on as given; the command does no check of its own.
         return account::purchase_subscription(cloud::current_hardware_id(), a.text("tier"));
       }},
      route(47, "get_subscription_tiers", {}, account::kSubscriptionTiers),
      route(48, "get_billing_purchases", {}, account::kBillingPurchases),
      {49,
       "get_billing_ledger",
       RunMode::Sync,
       {{"size", ArgType::OptU32}},
       [](const Args& a, Context&) -> CommandResult {
         // An absent or null `size` passes nullopt, leaving the page size to `get_billing_ledger`.
         return account::get_billing_ledger(cloud::current_hardware_id(), a.opt_u32("size"));
       }},
      route(50, "get_pending_gates", {}, account::kPendingGates),
      route(51, "get_approval_card", {{"taskId", ArgType::Text}}, account::kApprovalCard),
      route(52, "approve_task", {{"taskId", ArgType::Text}, {"approved", ArgType::Bool}},
            account::kApproveTask),
      {53,
       "dispatch_pc_task",
       RunMode::Sync,
       {{"playbookName", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // Only the playbook name is sent; the device is the current hardware id.
         return account::dispatch_pc_task(cloud::current_hardware_id(), a.text("playbookName"));
       }},
      {54,
       "dispatch_server_task",
       RunMode::Sync,
       {{"playbookName", ArgType::Text},
        {"playbookVersion", ArgType::OptI64},
        {"serverId", ArgType::I64}},
       [](const Args& a, Context&) -> CommandResult {
         // `playbookVersion` is optional: absent or null passes nullopt, while `serverId` is
         // required and must be an integer.
         return account::dispatch_server_task(cloud::current_hardware_id(), a.text("playbookName"),
                                              a.opt_i64("playbookVersion"), a.i64("serverId"));
       }},
      route(55, "list_my_servers", {}, account::kMyServers),
      route(56, "server_agent_upgrade", {{"serverDbId", ArgType::I64}},
            account::kServerAgentUpgrade),
      route(57, "get_dispatch_options", {}, account::kDispatchOptions),
      route(58, "get_releases", {}, account::kReleases),
      route(59, "list_my_devices", {}, account::kMyDevices),
      route(60, "get_device_detail", {{"deviceId", ArgType::Text}}, account::kDeviceDetail),
      route(61, "list_device_tasks", {{"deviceId", ArgType::Text}}, account::kDeviceTasks),
      route(62, "get_device_task_report", {{"taskId", ArgType::Text}}, account::kDeviceTaskReport),
      route(63, "get_device_treatments", {{"deviceId", ArgType::Text}}, account::kDeviceTreatments),
      route(64, "get_task_postmortem", {{"taskId", ArgType::Text}}, account::kTaskPostmortem),
      route(65, "get_device_activity", {}, account::kDeviceActivity),
      route(66, "notify_admin_service", {{"serviceKey", ArgType::Text}},
            account::kNotifyAdminService),
      route(67, "list_device_service_requests", {}, account::kDeviceServiceRequests),
      route(68, "get_todos", {}, account::kTodos),
      route(69, "list_manager_service_requests", {}, account::kManagerServiceRequests),
      route(70, "dismiss_service_request", {{"requestId", ArgType::Text}},
            account::kDismissServiceRequest),
      route(71, "get_pricing", {}, account::kPricing),
      route(74, "get_referral_mine", {}, account::kReferralMine),
      route(75, "bind_referral_code", {{"inviteCode", ArgType::Text}}, account::kBindReferral),
      route(76, "get_sorvel_metrics", {}, account::kSorvelMetrics),
      route(77, "get_sorvel_value_ledger", {}, account::kValueLedger),
      route(78, "get_wow_first_checkup", {}, account::kFirstCheckup),
      {79,
       "get_wow_monthly_report",
       RunMode::Sync,
       {{"month", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // An absent `month` passes nullopt; what that selects is up to `get_wow_monthly_report`.
         return account::get_wow_monthly_report(cloud::current_hardware_id(), a.opt_text("month"));
       }},
      route(80, "get_wow_health_radar", {}, account::kHealthRadar),
      route(81, "get_wow_reports", {}, account::kWowReports),
      {82,
       "submit_feedback",
       RunMode::Sync,
       {{"feedbackType", ArgType::Text},
        {"title", ArgType::Text},
        {"content", ArgType::Text},
        {"contact", ArgType::OptText},
        {"image", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // `contact` and `image` may be absent or null and then pass nullopt; the other three
         // fields must be texts.
         return account::submit_feedback(cloud::current_hardware_id(), a.text("feedbackType"),
                                         a.text("title"), a.text("content"), a.opt_text("contact"),
                                         a.opt_text("image"));
       }},
      route(83, "list_my_feedback", {}, account::kMyFeedback),
      route(84, "biz_list_teams", {}, account::kTeams),
      route(85, "biz_create_team", {{"name", ArgType::Text}}, account::kCreateTeam),
      route(86, "biz_get_team", {{"teamId", ArgType::Text}}, account::kTeam),
      route(87, "biz_list_team_devices", {{"teamId", ArgType::Text}}, account::kTeamDevices),
      route(88, "biz_get_team_report", {{"teamId", ArgType::Text}}, account::kTeamReport),
      route(89, "biz_add_team_member",
            {{"teamId", ArgType::Text}, {"phone", ArgType::Text}, {"role", ArgType::Text}},
            account::kAddTeamMember),
      route(90, "biz_remove_team_member", {{"teamId", ArgType::Text}, {"accountId", ArgType::Text}},
            account::kRemoveTeamMember),
      route(91, "biz_assign_team_device", {{"teamId", ArgType::Text}, {"deviceId", ArgType::Text}},
            account::kAssignTeamDevice),
      route(92, "biz_unassign_team_device",
            {{"teamId", ArgType::Text}, {"deviceId", ArgType::Text}}, account::kUnassignTeamDevice),
      {95,
       "support_chat",
       RunMode::Sync,
       {{"sessionId", ArgType::OptText},
        {"message", ArgType::Text},
        {"pageContext", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // Read before the message is built; the same id and local context are used as in the
         // streamed form below.
         auto hardware_id = cloud::current_hardware_id();
         // The local machine context is gathered again on each message, not cached between calls.
         return account::support_chat(hardware_id, support_message(a), local_context());
       }},
      {96,
       "support_chat_stream",
       RunMode::LongRunning,
       {{"sessionId", ArgType::OptText},
        {"message", ArgType::Text},
        {"pageContext", ArgType::OptText},
        {"onEvent", ArgType::Channel}},
       [](const Args& a, Context&) -> CommandResult {
         // `LongRunning`: the streamed answer may take minutes, so it runs on the blocking pool
         // and later commands are not held behind it.
         auto hardware_id = cloud::current_hardware_id();
         // A reference into `a`, valid only while the body runs. The callback below must not be
         // kept by `support_chat_stream` after it returns.
         const auto& channel = a.channel("onEvent");
         // Each streamed event is converted to ordered JSON and sent to the page. `send` returns
         // false once the page is gone, and that false goes back to `support_chat_stream`.
         return account::support_chat_stream(
             hardware_id, support_message(a), local_context(),
             [&channel](const base::Json& value) { return channel.send(base::to_ordered(value)); });
       }},
      route(97, "support_sessions", {}, account::kSupportSessions),
      route(98, "support_session_messages", {{"sessionId", ArgType::Text}},
            account::kSupportSessionMessages),
      {99,
       "support_escalate",
       RunMode::Sync,
       {{"sessionId", ArgType::Text}, {"reason", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // An absent `reason` passes nullopt; `sessionId` is required.
         return account::support_escalate(cloud::current_hardware_id(), a.text("sessionId"),
                                          a.opt_text("reason"));
       }},
      route(100, "support_delete_session", {{"sessionId", ArgType::Text}},
            account::kSupportDeleteSession),
      route(101, "support_card_outcome", {{"cardId", ArgType::Text}, {"result", ArgType::Text}},
            account::kSupportCardOutcome),
      route(102, "support_embed_ticket", {}, account::kSupportEmbedTicket),
      route(103, "support_rename_session", {{"sessionId", ArgType::Text}, {"title", ArgType::Text}},
            account::kSupportRenameSession),
      {105,
       "start_trial",
       RunMode::Sync,
       {{"serviceKey", ArgType::Text}, {"deviceId", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // Without a `deviceId`, nullopt is passed and `start_trial` decides the device.
         return account::start_trial(cloud::current_hardware_id(), a.text("serviceKey"),
                                     a.opt_text("deviceId"));
       }},
      {106,
       "purchase_service",
       RunMode::Sync,
       {{"serviceKey", ArgType::Text},
        {"deviceIds", ArgType::TextList},
        {"period", ArgType::OptText}},
       [](const Args& a, Context&) -> CommandResult {
         // `texts` reads every element of `deviceIds` as a string. An empty list passes an empty
         // vector.
         return account::purchase_service(cloud::current_hardware_id(), a.text("serviceKey"),
                                          a.texts("deviceIds"), a.opt_text("period"));
       }},
      route(107, "purchase_bundle", {{"bundleKey", ArgType::Text}}, account::kPurchaseBundle),
      {108,
       "rename_device",
       RunMode::Sync,
       {{"deviceId", ArgType::Text}, {"name", ArgType::Text}},
       [](const Args& a, Context&) -> CommandResult {
         // Both the device id and the new name are required texts, passed through unchanged.
         return account::rename_device(cloud::current_hardware_id(), a.text("deviceId"),
                                       a.text("name"));
       }},
  };
}

}  // namespace ipc
