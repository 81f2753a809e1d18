/*
 * Defines the account rows declared in endpoints.h as constant cloud::Endpoint values built with
 * designated initializers, so any member a row leaves out keeps the default that cloud::Endpoint
 * gives it. Each row gives a path, where brace placeholders such as {deviceId} stand for values
 * supplied with the call. A row may also set a method, token kind, body key pairs, answer reader,
 * refusal style, detail mode, size cap and a message template with a {} slot for decode failures.
 * C++ requires designated initializers in declaration order, so a member added to a row must keep
 * the order the other rows use. kMeOverview hands mask_overview_phone to its record reader along
 * with MeOverview.
 */
#include "account/endpoints.h"

#include "account/activity.h"
#include "account/billing.h"
#include "account/devices.h"
#include "account/execution.h"
#include "account/overview.h"
#include "account/reports.h"

namespace account {

// ---- account overview and subscriptions ------------------------------------------------
const cloud::Endpoint kMeOverview{.path = "/api/v1/me/overview",
                                  .answer = cloud::record<MeOverview, &mask_overview_phone>()};
// Unlike kMeOverview, this record is read with no hook, so the subscriptions pass through as
// decoded.
const cloud::Endpoint kMeSubscriptions{.path = "/api/v1/me/subscriptions",
                                       .answer = cloud::record<MeSubscriptions>()};

// ---- billing overview, top-up and ledger -----------------------------------------------
const cloud::Endpoint kBillingOverview{.path = "/api/v1/billing/overview",
                                       .answer = cloud::record<BillingOverview>()};
// No .body pairs are set, so the row maps no keys itself and the amount body comes from its
// caller.
const cloud::Endpoint kTopup{.method = net::Method::Post,
                             .path = "/api/v1/billing/topup",
                             .answer = cloud::record<TopupResult>()};
// The page size is not fixed here: the {size} placeholder in the query string takes the caller's
// value.
const cloud::Endpoint kBillingLedger{.path = "/api/v1/billing/ledger?size={size}",
                                     .answer = cloud::record<LedgerResponse>()};

// ---- purchases, trials and price lists -------------------------------------------------
const cloud::Endpoint kBillingPurchases{.path = "/api/v1/billing/purchases",
                                        .answer = cloud::record<PurchasesResponse>()};
// This is the only purchase row under /api/home and the only one sent with the device token; the
// other three use the /api/v1 billing paths with the default token. All four decode through the
// shared cloud::kPurchase answer.
const cloud::Endpoint kPurchaseSubscription{.method = net::Method::Post,
                                            .path = "/api/home/subscription/create",
                                            .token = cloud::Token::Device,
                                            .answer = cloud::kPurchase};
// The single purchase and the batch purchase differ only in their path; both take their bodies
// from the caller.
const cloud::Endpoint kPurchaseService{
    .method = net::Method::Post, .path = "/api/v1/billing/purchase", .answer = cloud::kPurchase};
// Posts several purchases in one request to the batch path, decoded by the same kPurchase answer
// as the single purchase.
const cloud::Endpoint kPurchaseServiceBatch{.method = net::Method::Post,
                                            .path = "/api/v1/billing/purchase/batch",
                                            .answer = cloud::kPurchase};
// Of the purchase rows, only this one maps a body key itself: the pair links bundle_key and
// bundleKey.
const cloud::Endpoint kPurchaseBundle{.method = net::Method::Post,
                                      .path = "/api/v1/billing/purchase/bundle",
                                      .body = {{"bundle_key", "bundleKey"}},
                                      .answer = cloud::kPurchase};
// No .answer is given, so the answer falls back to cloud::Endpoint's default reader.
const cloud::Endpoint kStartTrial{.method = net::Method::Post,
                                  .path = "/api/v1/billing/trial/start"};
// Token::None sends no account or device token, so the tier list can be fetched before login;
// kPricing and kReleases are set the same way.
const cloud::Endpoint kSubscriptionTiers{.path = "/api/home/subscription/tiers",
                                         .token = cloud::Token::None};
const cloud::Endpoint kPricing{.path = "/api/v1/pricing", .token = cloud::Token::None};

// ---- refunds ---------------------------------------------------------------------------
const cloud::Endpoint kRefundRequest{.method = net::Method::Post,
                                     .path = "/api/home/refund/request",
                                     .token = cloud::Token::Device,
                                     .refusal = cloud::Refusal::StatusLine};

// ---- referral --------------------------------------------------------------------------
const cloud::Endpoint kReferralMine{.path = "/api/v1/billing/referral/mine",
                                    .answer = cloud::record<ReferralMine>(),
                                    .parse_error = "邀请信息解析失败: {}"};
// The invite code is the only body key, and cloud::kNull marks that no record is decoded from the
// answer.
const cloud::Endpoint kBindReferral{.method = net::Method::Post,
                                    .path = "/api/v1/billing/referral/bind",
                                    .body = {{"invite_code", "inviteCode"}},
                                    .answer = cloud::kNull};

// ---- device activity and service requests ---------------------------------------------
const cloud::Endpoint kDeviceActivity{.path = "/api/home/device/activity",
                                      .token = cloud::Token::Device,
                                      .answer = cloud::member_of<&ActivityResponse::items>()};
// Posts to the same path that kDeviceServiceRequests reads, so the two rows differ only by method;
// both use the device token.
const cloud::Endpoint kNotifyAdminService{.method = net::Method::Post,
                                          .path = "/api/home/device/service-requests",
                                          .token = cloud::Token::Device,
                                          .body = {{"service_key", "serviceKey"}},
                                          .answer = cloud::record<ServiceRequestResult>()};
// member_of hands back only the items member of DeviceServiceRequestsResponse, not the wrapper
// around it.
const cloud::Endpoint kDeviceServiceRequests{
    .path = "/api/home/device/service-requests",
    .token = cloud::Token::Device,
    .answer = cloud::member_of<&DeviceServiceRequestsResponse::items>()};
// The manager's list lives under /api/v1/me with the default token, unlike the device-side list
// under /api/home; again only the items member is returned.
const cloud::Endpoint kManagerServiceRequests{
    .path = "/api/v1/me/service-requests",
    .answer = cloud::member_of<&ManagerServiceRequestsResponse::items>()};
// The {requestId} placeholder picks the request to dismiss; kNull means nothing is decoded from
// the answer.
const cloud::Endpoint kDismissServiceRequest{
    .method = net::Method::Post,
    .path = "/api/v1/me/service-requests/{requestId}/dismiss",
    .answer = cloud::kNull};

// ---- to-dos ----------------------------------------------------------------------------
const cloud::Endpoint kTodos{.path = "/api/v1/me/todos", .answer = cloud::record<TodosView>()};

// ---- feedback --------------------------------------------------------------------------
const cloud::Endpoint kSubmitFeedback{.method = net::Method::Post,
                                      .path = "/api/v1/feedback",
                                      .answer = cloud::record<FeedbackSubmitResponse>(),
                                      .parse_error = "反馈提交响应解析失败: {}"};
// Reads the account's own feedback list; a decode failure is reported through this row's own
// message template.
const cloud::Endpoint kMyFeedback{.path = "/api/v1/me/feedback",
                                  .answer = cloud::record<MyFeedbackList>(),
                                  .parse_error = "反馈列表解析失败: {}"};

// ---- account devices -------------------------------------------------------------------
const cloud::Endpoint kMyDevices{
    .path = cloud::kMyDevicesPath,
    .answer = cloud::list_in<DeviceOverview, "devices", cloud::Unlisted::Empty>(),
    .parse_error = "设备列表解析失败: {}",
    .detail = cloud::Detail::Reader,
    .max_body_bytes = cloud::kMaxDeviceListBytes};
// Decodes the same DeviceOverview record that each entry of the kMyDevices list holds, for the one
// device named by {deviceId}.
const cloud::Endpoint kDeviceDetail{.path = "/api/v1/me/devices/{deviceId}",
                                    .answer = cloud::record<DeviceOverview>(),
                                    .parse_error = "设备详情解析失败: {}"};
// Only this row and kSupportRenameSession use PATCH; the name travels in the body and kNull skips
// decoding the answer.
const cloud::Endpoint kRenameDevice{.method = net::Method::Patch,
                                    .path = "/api/v1/me/devices/{deviceId}/name",
                                    .answer = cloud::kNull};

// ---- device tasks and reports ----------------------------------------------------------
const cloud::Endpoint kDeviceTasks{
    .path = "/api/v1/me/devices/{deviceId}/tasks",
    .answer = cloud::list_in<DeviceTask, "tasks", cloud::Unlisted::Whole>(),
    .parse_error = "运维记录解析失败: {}",
    .detail = cloud::Detail::Reader};
// No answer, token or parse_error is set, so the report is read with every default of
// cloud::Endpoint; kTaskPostmortem and kTeamReport are the same.
const cloud::Endpoint kDeviceTaskReport{.path = "/api/v1/me/tasks/{taskId}"};
// The limit is fixed at 20 in the query string; only {deviceId} is filled from the call.
const cloud::Endpoint kDeviceTreatments{.path =
                                            "/api/v1/me/devices/{deviceId}/treatments?limit=20"};
// Shares the {taskId} placeholder with kDeviceTaskReport and kApprovalCard, so the same task id
// can reach all three.
const cloud::Endpoint kTaskPostmortem{.path = "/api/v1/me/tasks/{taskId}/postmortem"};

// ---- teams -----------------------------------------------------------------------------
const cloud::Endpoint kTeams{
    .path = "/api/v1/me/teams",
    .answer = cloud::list_in<TeamSummary, "teams", cloud::Unlisted::BareOrEmpty>(),
    .parse_error = "团队列表解析失败: {}",
    .detail = cloud::Detail::Reader};
// Posts to the same path that kTeams reads, so the method alone tells creation from listing; the
// body has a single name key.
const cloud::Endpoint kCreateTeam{
    .method = net::Method::Post, .path = "/api/v1/me/teams", .body = {{"name", "name"}}};
// Decodes one team as TeamDetail; the list rows decode TeamSummary entries instead.
const cloud::Endpoint kTeam{.path = "/api/v1/me/teams/{teamId}",
                            .answer = cloud::record<TeamDetail>(),
                            .parse_error = "团队详情解析失败: {}"};
// Like kTeams, this reads the array under its key with Unlisted::BareOrEmpty. kMyDevices and
// kDeviceTasks choose Empty and Whole instead, and only kMyDevices caps the body at
// kMaxDeviceListBytes.
const cloud::Endpoint kTeamDevices{
    .path = "/api/v1/me/teams/{teamId}/devices",
    .answer = cloud::list_in<TeamDevice, "devices", cloud::Unlisted::BareOrEmpty>(),
    .parse_error = "车队设备解析失败: {}",
    .detail = cloud::Detail::Reader};
// Uses only the {teamId} placeholder and every default, like the other report rows.
const cloud::Endpoint kTeamReport{.path = "/api/v1/me/teams/{teamId}/report"};
// Both body pairs use the same name on each side, phone and role.
const cloud::Endpoint kAddTeamMember{.method = net::Method::Post,
                                     .path = "/api/v1/me/teams/{teamId}/members",
                                     .body = {{"phone", "phone"}, {"role", "role"}}};
// Needs both {teamId} and {accountId} filled; kNull skips decoding the answer to the removal.
const cloud::Endpoint kRemoveTeamMember{.method = net::Method::Delete,
                                        .path = "/api/v1/me/teams/{teamId}/members/{accountId}",
                                        .answer = cloud::kNull};
// Assignment and kUnassignTeamDevice share one path and differ only by method, so changing the
// path of one without the other splits them.
const cloud::Endpoint kAssignTeamDevice{.method = net::Method::Post,
                                        .path = "/api/v1/me/teams/{teamId}/devices/{deviceId}"};
// DELETE undoes kAssignTeamDevice on the same path; unlike assignment, kNull skips decoding the
// answer.
const cloud::Endpoint kUnassignTeamDevice{.method = net::Method::Delete,
                                          .path = "/api/v1/me/teams/{teamId}/devices/{deviceId}",
                                          .answer = cloud::kNull};

// ---- task dispatch and servers ---------------------------------------------------------
const cloud::Endpoint kDispatch{.method = net::Method::Post,
                                .path = "/api/v1/me/dispatch",
                                .answer = cloud::record<DispatchResponse>(),
                                .parse_error = "下发响应解析失败: {}"};
// No .answer is set, so the default reader is used, yet a decode failure still gets its own
// message template.
const cloud::Endpoint kDispatchOptions{.path = "/api/v1/me/dispatch/options",
                                       .parse_error = "下发选项解析失败: {}"};
// This is the only /api/home row that keeps the default token: every other /api/home row sets
// Device or None.
const cloud::Endpoint kMyServers{.path = "/api/home/servers",
                                 .parse_error = "服务器列表解析失败: {}"};
// The server is picked by {serverDbId}; the answer uses the default reader with its own failure
// message.
const cloud::Endpoint kServerAgentUpgrade{.method = net::Method::Post,
                                          .path = "/api/v1/me/servers/{serverDbId}/agent-upgrade",
                                          .parse_error = "升级响应解析失败: {}"};
// Needs no token, like kPricing and kSubscriptionTiers.
const cloud::Endpoint kReleases{
    .path = "/api/v1/releases", .token = cloud::Token::None, .parse_error = "版本目录解析失败: {}"};

// ---- approvals -------------------------------------------------------------------------
// A bare array of gates; an object that wraps them is no list.
const cloud::Endpoint kPendingGates{.path = "/api/v1/me/pending-gates",
                                    .answer = cloud::record<std::vector<PendingGate>>(),
                                    .parse_error = "审批列表解析失败: {}"};
// Decodes the one ApprovalCard for {taskId}.
const cloud::Endpoint kApprovalCard{.path = "/api/v1/me/approval-card/{taskId}",
                                    .answer = cloud::record<ApprovalCard>(),
                                    .parse_error = "审批卡解析失败: {}"};
// The approved body key carries the owner's decision on the task named by {taskId}.
const cloud::Endpoint kApproveTask{.method = net::Method::Post,
                                   .path = "/api/v1/me/tasks/{taskId}/approve",
                                   .body = {{"approved", "approved"}}};

// ---- periodic reports ------------------------------------------------------------------
const cloud::Endpoint kFirstCheckup{.path = "/api/v1/wow/first-checkup",
                                    .answer = cloud::record<FirstCheckup>(),
                                    .parse_error = "首检对比解析失败: {}"};
// kMonthlyReport and kMonthlyReportOf decode the same MonthlyReport record with the same failure
// message.
const cloud::Endpoint kMonthlyReport{.path = "/api/v1/wow/monthly-report",
                                     .answer = cloud::record<MonthlyReport>(),
                                     .parse_error = "月报解析失败: {}"};
// The month goes into the query string through the {month} placeholder.
const cloud::Endpoint kMonthlyReportOf{.path = "/api/v1/wow/monthly-report?month={month}",
                                       .answer = cloud::record<MonthlyReport>(),
                                       .parse_error = "月报解析失败: {}"};
// Sets only a path and a failure message; the answer uses the default reader.
const cloud::Endpoint kHealthRadar{.path = "/api/v1/wow/health-radar",
                                   .parse_error = "健康雷达解析失败: {}"};
// Like kHealthRadar, only the path and failure message are set.
const cloud::Endpoint kWowReports{.path = "/api/v1/wow/reports",
                                  .parse_error = "wow 卡片解析失败: {}"};

// ---- learning-engine metrics and skills ------------------------------------------------
const cloud::Endpoint kSorvelMetrics{.path = "/api/v1/me/sorvel/metrics",
                                     .answer = cloud::record<SorvelMetrics>(),
                                     .parse_error = "成绩单解析失败: {}"};
// Decodes a ValueLedger record from the same path group as kSorvelMetrics.
const cloud::Endpoint kValueLedger{.path = "/api/v1/me/sorvel/value-ledger",
                                   .answer = cloud::record<ValueLedger>(),
                                   .parse_error = "价值账本解析失败: {}"};
// Only this row and kRefundRequest set a refusal style, both as Refusal::StatusLine, and both are
// sent with the device token.
const cloud::Endpoint kSkillsSummary{.path = "/api/home/skills/summary",
                                     .token = cloud::Token::Device,
                                     .answer = cloud::record<SkillsSummary>(),
                                     .refusal = cloud::Refusal::StatusLine};
// ---- support chat and sessions ---------------------------------------------------------
const cloud::Endpoint kSupportChat{.method = net::Method::Post,
                                   .path = "/api/v1/support/chat",
                                   .token = cloud::Token::Support,
                                   .parse_error = "客服对话响应解析失败: {}"};
// Unlike kSupportChat it sets no parse_error, since its answer is read line by line instead of
// decoded as one record.
const cloud::Endpoint kSupportChatStream{.method = net::Method::Post,
                                         .path = "/api/v1/support/chat/stream",
                                         .token = cloud::Token::Support};
// All nine support rows use Token::Support, unlike every other row here.
const cloud::Endpoint kSupportSessions{.path = "/api/v1/support/sessions",
                                       .token = cloud::Token::Support,
                                       .parse_error = "会话列表响应解析失败: {}"};
// kSupportSessionMessages, kSupportDeleteSession and kSupportRenameSession share one path and
// differ only in method: GET by default, DELETE and PATCH.
const cloud::Endpoint kSupportSessionMessages{.path = "/api/v1/support/sessions/{sessionId}",
                                              .token = cloud::Token::Support,
                                              .parse_error = "会话详情响应解析失败: {}"};
// The escalation body comes from the caller; the row itself maps no keys.
const cloud::Endpoint kSupportEscalate{.method = net::Method::Post,
                                       .path = "/api/v1/support/escalate",
                                       .token = cloud::Token::Support,
                                       .parse_error = "转人工响应解析失败: {}"};
// kNull means nothing is decoded from the answer to the deletion.
const cloud::Endpoint kSupportDeleteSession{.method = net::Method::Delete,
                                            .path = "/api/v1/support/sessions/{sessionId}",
                                            .token = cloud::Token::Support,
                                            .answer = cloud::kNull};
// The outcome goes in the result body key for the card named by {cardId}; kNull skips decoding the
// answer.
const cloud::Endpoint kSupportCardOutcome{.method = net::Method::Post,
                                          .path = "/api/v1/support/cards/{cardId}/outcome",
                                          .token = cloud::Token::Support,
                                          .body = {{"result", "result"}},
                                          .answer = cloud::kNull};
// The only row that sets no_body, so this POST goes out without a request body.
const cloud::Endpoint kSupportEmbedTicket{.method = net::Method::Post,
                                          .path = "/api/v1/support/embed-ticket",
                                          .token = cloud::Token::Support,
                                          .no_body = true,
                                          .parse_error = "面板票据响应解析失败: {}"};
// Maps only the title key; unlike the delete on the same path, its answer is decoded and has its
// own failure message.
const cloud::Endpoint kSupportRenameSession{.method = net::Method::Patch,
                                            .path = "/api/v1/support/sessions/{sessionId}",
                                            .token = cloud::Token::Support,
                                            .body = {{"title", "title"}},
                                            .parse_error = "重命名会话响应解析失败: {}"};

}  // namespace account
