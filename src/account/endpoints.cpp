#include "account/endpoints.h"

#include "account/activity.h"
#include "account/billing.h"
#include "account/devices.h"
#include "account/execution.h"
#include "account/overview.h"
#include "account/reports.h"

namespace account {

// ---- account overview and subscriptions ------------------------------------------------
const Endpoint kMeOverview{.path = "/api/v1/me/overview",
                           .answer = record<MeOverview, &mask_overview_phone>()};
const Endpoint kMeSubscriptions{.path = "/api/v1/me/subscriptions",
                                .answer = record<MeSubscriptions>()};

// ---- billing overview, top-up and ledger -----------------------------------------------
const Endpoint kBillingOverview{.path = "/api/v1/billing/overview",
                                .answer = record<BillingOverview>()};
const Endpoint kTopup{
    .method = net::Method::Post, .path = "/api/v1/billing/topup", .answer = record<TopupResult>()};
const Endpoint kBillingLedger{.path = "/api/v1/billing/ledger?size={size}",
                              .answer = record<LedgerResponse>()};

// ---- purchases, trials and price lists -------------------------------------------------
const Endpoint kBillingPurchases{.path = "/api/v1/billing/purchases",
                                 .answer = record<PurchasesResponse>()};
const Endpoint kPurchaseSubscription{.method = net::Method::Post,
                                     .path = "/api/home/subscription/create",
                                     .token = Token::Device,
                                     .answer = kPurchase};
const Endpoint kPurchaseService{
    .method = net::Method::Post, .path = "/api/v1/billing/purchase", .answer = kPurchase};
const Endpoint kPurchaseServiceBatch{
    .method = net::Method::Post, .path = "/api/v1/billing/purchase/batch", .answer = kPurchase};
const Endpoint kPurchaseBundle{.method = net::Method::Post,
                               .path = "/api/v1/billing/purchase/bundle",
                               .body = {{"bundle_key", "bundleKey"}},
                               .answer = kPurchase};
const Endpoint kStartTrial{.method = net::Method::Post, .path = "/api/v1/billing/trial/start"};
const Endpoint kSubscriptionTiers{.path = "/api/home/subscription/tiers", .token = Token::None};
const Endpoint kPricing{.path = "/api/v1/pricing", .token = Token::None};

// ---- refunds ---------------------------------------------------------------------------
const Endpoint kRefundRequest{.method = net::Method::Post,
                              .path = "/api/home/refund/request",
                              .token = Token::Device,
                              .refusal = Refusal::StatusLine};

// ---- referral --------------------------------------------------------------------------
const Endpoint kReferralMine{.path = "/api/v1/billing/referral/mine",
                             .answer = record<ReferralMine>(),
                             .parse_error = "邀请信息解析失败: {}"};
const Endpoint kBindReferral{.method = net::Method::Post,
                             .path = "/api/v1/billing/referral/bind",
                             .body = {{"invite_code", "inviteCode"}},
                             .answer = kNull};

// ---- device activity and service requests ---------------------------------------------
const Endpoint kDeviceActivity{.path = "/api/home/device/activity",
                               .token = Token::Device,
                               .answer = member_of<&ActivityResponse::items>()};
const Endpoint kNotifyAdminService{.method = net::Method::Post,
                                   .path = "/api/home/device/service-requests",
                                   .token = Token::Device,
                                   .body = {{"service_key", "serviceKey"}},
                                   .answer = record<ServiceRequestResult>()};
const Endpoint kDeviceServiceRequests{.path = "/api/home/device/service-requests",
                                      .token = Token::Device,
                                      .answer = member_of<&DeviceServiceRequestsResponse::items>()};
const Endpoint kManagerServiceRequests{
    .path = "/api/v1/me/service-requests",
    .answer = member_of<&ManagerServiceRequestsResponse::items>()};
const Endpoint kDismissServiceRequest{.method = net::Method::Post,
                                      .path = "/api/v1/me/service-requests/{requestId}/dismiss",
                                      .answer = kNull};

// ---- to-dos ----------------------------------------------------------------------------
const Endpoint kTodos{.path = "/api/v1/me/todos", .answer = record<TodosView>()};

// ---- feedback --------------------------------------------------------------------------
const Endpoint kSubmitFeedback{.method = net::Method::Post,
                               .path = "/api/v1/feedback",
                               .answer = record<FeedbackSubmitResponse>(),
                               .parse_error = "反馈提交响应解析失败: {}"};
const Endpoint kMyFeedback{.path = "/api/v1/me/feedback",
                           .answer = record<MyFeedbackList>(),
                           .parse_error = "反馈列表解析失败: {}"};

// ---- account devices -------------------------------------------------------------------
const Endpoint kMyDevices{.path = "/api/v1/me/devices",
                          .answer = list_in<DeviceOverview, "devices", Unlisted::Empty>(),
                          .parse_error = "设备列表解析失败: {}",
                          .detail = Detail::Reader};
const Endpoint kDeviceDetail{.path = "/api/v1/me/devices/{deviceId}",
                             .answer = record<DeviceOverview>(),
                             .parse_error = "设备详情解析失败: {}"};
const Endpoint kRenameDevice{
    .method = net::Method::Patch, .path = "/api/v1/me/devices/{deviceId}/name", .answer = kNull};

// ---- device tasks and reports ----------------------------------------------------------
const Endpoint kDeviceTasks{.path = "/api/v1/me/devices/{deviceId}/tasks",
                            .answer = list_in<DeviceTask, "tasks", Unlisted::Whole>(),
                            .parse_error = "运维记录解析失败: {}",
                            .detail = Detail::Reader};
const Endpoint kDeviceTaskReport{.path = "/api/v1/me/tasks/{taskId}"};
const Endpoint kDeviceTreatments{.path = "/api/v1/me/devices/{deviceId}/treatments?limit=20"};
const Endpoint kTaskPostmortem{.path = "/api/v1/me/tasks/{taskId}/postmortem"};

// ---- teams -----------------------------------------------------------------------------
const Endpoint kTeams{.path = "/api/v1/me/teams",
                      .answer = list_in<TeamSummary, "teams", Unlisted::BareOrEmpty>(),
                      .parse_error = "团队列表解析失败: {}",
                      .detail = Detail::Reader};
const Endpoint kCreateTeam{
    .method = net::Method::Post, .path = "/api/v1/me/teams", .body = {{"name", "name"}}};
const Endpoint kTeam{.path = "/api/v1/me/teams/{teamId}",
                     .answer = record<TeamDetail>(),
                     .parse_error = "团队详情解析失败: {}"};
const Endpoint kTeamDevices{.path = "/api/v1/me/teams/{teamId}/devices",
                            .answer = list_in<TeamDevice, "devices", Unlisted::BareOrEmpty>(),
                            .parse_error = "车队设备解析失败: {}",
                            .detail = Detail::Reader};
const Endpoint kTeamReport{.path = "/api/v1/me/teams/{teamId}/report"};
const Endpoint kAddTeamMember{.method = net::Method::Post,
                              .path = "/api/v1/me/teams/{teamId}/members",
                              .body = {{"phone", "phone"}, {"role", "role"}}};
const Endpoint kRemoveTeamMember{.method = net::Method::Delete,
                                 .path = "/api/v1/me/teams/{teamId}/members/{accountId}",
                                 .answer = kNull};
const Endpoint kAssignTeamDevice{.method = net::Method::Post,
                                 .path = "/api/v1/me/teams/{teamId}/devices/{deviceId}"};
const Endpoint kUnassignTeamDevice{.method = net::Method::Delete,
                                   .path = "/api/v1/me/teams/{teamId}/devices/{deviceId}",
                                   .answer = kNull};

// ---- task dispatch and servers ---------------------------------------------------------
const Endpoint kDispatch{.method = net::Method::Post,
                         .path = "/api/v1/me/dispatch",
                         .answer = record<DispatchResponse>(),
                         .parse_error = "下发响应解析失败: {}"};
const Endpoint kDispatchOptions{.path = "/api/v1/me/dispatch/options",
                                .parse_error = "下发选项解析失败: {}"};
const Endpoint kMyServers{.path = "/api/home/servers", .parse_error = "服务器列表解析失败: {}"};
const Endpoint kServerAgentUpgrade{.method = net::Method::Post,
                                   .path = "/api/v1/me/servers/{serverDbId}/agent-upgrade",
                                   .parse_error = "升级响应解析失败: {}"};
const Endpoint kReleases{
    .path = "/api/v1/releases", .token = Token::None, .parse_error = "版本目录解析失败: {}"};

// ---- approvals -------------------------------------------------------------------------
// A bare array of gates; an object that wraps them is no list.
const Endpoint kPendingGates{.path = "/api/v1/me/pending-gates",
                             .answer = record<std::vector<PendingGate>>(),
                             .parse_error = "审批列表解析失败: {}"};
const Endpoint kApprovalCard{.path = "/api/v1/me/approval-card/{taskId}",
                             .answer = record<ApprovalCard>(),
                             .parse_error = "审批卡解析失败: {}"};
const Endpoint kApproveTask{.method = net::Method::Post,
                            .path = "/api/v1/me/tasks/{taskId}/approve",
                            .body = {{"approved", "approved"}}};

// ---- periodic reports ------------------------------------------------------------------
const Endpoint kFirstCheckup{.path = "/api/v1/wow/first-checkup",
                             .answer = record<FirstCheckup>(),
                             .parse_error = "首检对比解析失败: {}"};
const Endpoint kMonthlyReport{.path = "/api/v1/wow/monthly-report",
                              .answer = record<MonthlyReport>(),
                              .parse_error = "月报解析失败: {}"};
const Endpoint kMonthlyReportOf{.path = "/api/v1/wow/monthly-report?month={month}",
                                .answer = record<MonthlyReport>(),
                                .parse_error = "月报解析失败: {}"};
const Endpoint kHealthRadar{.path = "/api/v1/wow/health-radar",
                            .parse_error = "健康雷达解析失败: {}"};
const Endpoint kWowReports{.path = "/api/v1/wow/reports", .parse_error = "wow 卡片解析失败: {}"};

// ---- learning-engine metrics and skills ------------------------------------------------
const Endpoint kSorvelMetrics{.path = "/api/v1/me/sorvel/metrics",
                              .answer = record<SorvelMetrics>(),
                              .parse_error = "成绩单解析失败: {}"};
const Endpoint kValueLedger{.path = "/api/v1/me/sorvel/value-ledger",
                            .answer = record<ValueLedger>(),
                            .parse_error = "价值账本解析失败: {}"};
const Endpoint kSkillsSummary{.path = "/api/home/skills/summary",
                              .token = Token::Device,
                              .answer = record<SkillsSummary>(),
                              .refusal = Refusal::StatusLine};
// ---- support chat and sessions ---------------------------------------------------------
const Endpoint kSupportChat{.method = net::Method::Post,
                            .path = "/api/v1/support/chat",
                            .token = Token::Support,
                            .parse_error = "客服对话响应解析失败: {}"};
const Endpoint kSupportChatStream{
    .method = net::Method::Post, .path = "/api/v1/support/chat/stream", .token = Token::Support};
const Endpoint kSupportSessions{.path = "/api/v1/support/sessions",
                                .token = Token::Support,
                                .parse_error = "会话列表响应解析失败: {}"};
const Endpoint kSupportSessionMessages{.path = "/api/v1/support/sessions/{sessionId}",
                                       .token = Token::Support,
                                       .parse_error = "会话详情响应解析失败: {}"};
const Endpoint kSupportEscalate{.method = net::Method::Post,
                                .path = "/api/v1/support/escalate",
                                .token = Token::Support,
                                .parse_error = "转人工响应解析失败: {}"};
const Endpoint kSupportDeleteSession{.method = net::Method::Delete,
                                     .path = "/api/v1/support/sessions/{sessionId}",
                                     .token = Token::Support,
                                     .answer = kNull};
const Endpoint kSupportCardOutcome{.method = net::Method::Post,
                                   .path = "/api/v1/support/cards/{cardId}/outcome",
                                   .token = Token::Support,
                                   .body = {{"result", "result"}},
                                   .answer = kNull};
const Endpoint kSupportEmbedTicket{.method = net::Method::Post,
                                   .path = "/api/v1/support/embed-ticket",
                                   .token = Token::Support,
                                   .no_body = true,
                                   .parse_error = "面板票据响应解析失败: {}"};
const Endpoint kSupportRenameSession{.method = net::Method::Patch,
                                     .path = "/api/v1/support/sessions/{sessionId}",
                                     .token = Token::Support,
                                     .body = {{"title", "title"}},
                                     .parse_error = "重命名会话响应解析失败: {}"};

}  // namespace account
