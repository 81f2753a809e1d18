// The endpoint table of the account services: one row per cloud call of the account commands
// (endpoint.h tells what a row says). A command that only sends its row is a route in the IPC
// account group; the commands in services.h build the call themselves. Any thread.
// The rows are defined in endpoints.cpp: each decoded answer instantiates the record reader and
// writer of its type, which is worth compiling once rather than in every unit that names a row.
#pragma once
#include "account/endpoint.h"

namespace account {

// ---- account overview and subscriptions ------------------------------------------------
extern const Endpoint kMeOverview;
extern const Endpoint kMeSubscriptions;

// ---- billing overview, top-up and ledger -----------------------------------------------
extern const Endpoint kBillingOverview;
// Body {"amount"}: create_topup.
extern const Endpoint kTopup;
extern const Endpoint kBillingLedger;

// ---- purchases, trials and price lists -------------------------------------------------
extern const Endpoint kBillingPurchases;
// Body {"hardware_id", "tier"}: purchase_subscription.
extern const Endpoint kPurchaseSubscription;
// Bodies of purchase_request_body: purchase_service.
extern const Endpoint kPurchaseService;
extern const Endpoint kPurchaseServiceBatch;
extern const Endpoint kPurchaseBundle;
// Body {"device_id" (trimmed, when not blank), "service_key"}: start_trial.
extern const Endpoint kStartTrial;
extern const Endpoint kSubscriptionTiers;
extern const Endpoint kPricing;

// ---- refunds ---------------------------------------------------------------------------
// Body RefundRequest, answer the string "refund_id": request_refund.
extern const Endpoint kRefundRequest;

// ---- referral --------------------------------------------------------------------------
extern const Endpoint kReferralMine;
extern const Endpoint kBindReferral;

// ---- device activity and service requests ---------------------------------------------
extern const Endpoint kDeviceActivity;
extern const Endpoint kNotifyAdminService;
extern const Endpoint kDeviceServiceRequests;
extern const Endpoint kManagerServiceRequests;
extern const Endpoint kDismissServiceRequest;

// ---- to-dos ----------------------------------------------------------------------------
extern const Endpoint kTodos;

// ---- feedback --------------------------------------------------------------------------
// Body of feedback_body: submit_feedback.
extern const Endpoint kSubmitFeedback;
extern const Endpoint kMyFeedback;

// ---- account devices -------------------------------------------------------------------
extern const Endpoint kMyDevices;
extern const Endpoint kDeviceDetail;
// Body {"device_name" (trimmed, not blank)}: rename_device.
extern const Endpoint kRenameDevice;

// ---- device tasks and reports ----------------------------------------------------------
extern const Endpoint kDeviceTasks;
extern const Endpoint kDeviceTaskReport;
extern const Endpoint kDeviceTreatments;
extern const Endpoint kTaskPostmortem;

// ---- teams -----------------------------------------------------------------------------
extern const Endpoint kTeams;
extern const Endpoint kCreateTeam;
extern const Endpoint kTeam;
extern const Endpoint kTeamDevices;
extern const Endpoint kTeamReport;
extern const Endpoint kAddTeamMember;
extern const Endpoint kRemoveTeamMember;
extern const Endpoint kAssignTeamDevice;
extern const Endpoint kUnassignTeamDevice;

// ---- task dispatch and servers ---------------------------------------------------------
// Bodies of pc_dispatch_body and server_dispatch_body: dispatch_pc_task, dispatch_server_task.
extern const Endpoint kDispatch;
extern const Endpoint kDispatchOptions;
extern const Endpoint kMyServers;
extern const Endpoint kServerAgentUpgrade;
extern const Endpoint kReleases;

// ---- approvals -------------------------------------------------------------------------
extern const Endpoint kPendingGates;
extern const Endpoint kApprovalCard;
extern const Endpoint kApproveTask;

// ---- periodic reports ------------------------------------------------------------------
extern const Endpoint kFirstCheckup;
// Without a month (none, or empty): get_wow_monthly_report.
extern const Endpoint kMonthlyReport;
extern const Endpoint kMonthlyReportOf;
extern const Endpoint kHealthRadar;
extern const Endpoint kWowReports;

// ---- learning-engine metrics and skills ------------------------------------------------
extern const Endpoint kSorvelMetrics;
extern const Endpoint kValueLedger;
extern const Endpoint kSkillsSummary;
// ---- support chat and sessions ---------------------------------------------------------
// The support service's answers are passed through; "{label}响应解析失败: {}" names the call.
// Body {"message", "page_context", "session_id"}: support_chat (a 429 answers as data).
extern const Endpoint kSupportChat;
// The same body; the answer is read line by line: support_chat_stream.
extern const Endpoint kSupportChatStream;
extern const Endpoint kSupportSessions;
extern const Endpoint kSupportSessionMessages;
// Body {"reason" (trimmed, when not empty), "session_id"}: support_escalate.
extern const Endpoint kSupportEscalate;
extern const Endpoint kSupportDeleteSession;
extern const Endpoint kSupportCardOutcome;
extern const Endpoint kSupportEmbedTicket;
extern const Endpoint kSupportRenameSession;

}  // namespace account
