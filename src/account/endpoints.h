// The endpoint table of the account services: one row per cloud call of the account commands
// (cloud/endpoint.h tells what a row says). A command that only sends its row is a route in the
// IPC account group; the commands in services.h build the call themselves. Any thread.
// The rows are defined in endpoints.cpp: each decoded answer instantiates the record reader and
// writer of its type, which is worth compiling once rather than in every unit that names a row.
#pragma once
#include "cloud/endpoint.h"

namespace account {

// ---- account overview and subscriptions ------------------------------------------------
extern const cloud::Endpoint kMeOverview;
extern const cloud::Endpoint kMeSubscriptions;

// ---- billing overview, top-up and ledger -----------------------------------------------
extern const cloud::Endpoint kBillingOverview;
// Body {"amount"}: create_topup.
extern const cloud::Endpoint kTopup;
extern const cloud::Endpoint kBillingLedger;

// ---- purchases, trials and price lists -------------------------------------------------
extern const cloud::Endpoint kBillingPurchases;
// Body {"hardware_id", "tier"}: purchase_subscription.
extern const cloud::Endpoint kPurchaseSubscription;
// Bodies of purchase_request_body: purchase_service.
extern const cloud::Endpoint kPurchaseService;
extern const cloud::Endpoint kPurchaseServiceBatch;
extern const cloud::Endpoint kPurchaseBundle;
// Body {"device_id" (trimmed, when not blank), "service_key"}: start_trial.
extern const cloud::Endpoint kStartTrial;
extern const cloud::Endpoint kSubscriptionTiers;
extern const cloud::Endpoint kPricing;

// ---- refunds ---------------------------------------------------------------------------
// Body RefundRequest, answer the string "refund_id": request_refund.
extern const cloud::Endpoint kRefundRequest;

// ---- referral --------------------------------------------------------------------------
extern const cloud::Endpoint kReferralMine;
extern const cloud::Endpoint kBindReferral;

// ---- device activity and service requests ---------------------------------------------
extern const cloud::Endpoint kDeviceActivity;
extern const cloud::Endpoint kNotifyAdminService;
extern const cloud::Endpoint kDeviceServiceRequests;
extern const cloud::Endpoint kManagerServiceRequests;
extern const cloud::Endpoint kDismissServiceRequest;

// ---- to-dos ----------------------------------------------------------------------------
extern const cloud::Endpoint kTodos;

// ---- feedback --------------------------------------------------------------------------
// Body of feedback_body: submit_feedback.
extern const cloud::Endpoint kSubmitFeedback;
extern const cloud::Endpoint kMyFeedback;

// ---- account devices -------------------------------------------------------------------
extern const cloud::Endpoint kMyDevices;
extern const cloud::Endpoint kDeviceDetail;
// Body {"device_name" (trimmed, not blank)}: rename_device.
extern const cloud::Endpoint kRenameDevice;

// ---- device tasks and reports ----------------------------------------------------------
extern const cloud::Endpoint kDeviceTasks;
extern const cloud::Endpoint kDeviceTaskReport;
extern const cloud::Endpoint kDeviceTreatments;
extern const cloud::Endpoint kTaskPostmortem;

// ---- teams -----------------------------------------------------------------------------
extern const cloud::Endpoint kTeams;
extern const cloud::Endpoint kCreateTeam;
extern const cloud::Endpoint kTeam;
extern const cloud::Endpoint kTeamDevices;
extern const cloud::Endpoint kTeamReport;
extern const cloud::Endpoint kAddTeamMember;
extern const cloud::Endpoint kRemoveTeamMember;
extern const cloud::Endpoint kAssignTeamDevice;
extern const cloud::Endpoint kUnassignTeamDevice;

// ---- task dispatch and servers ---------------------------------------------------------
// Bodies of pc_dispatch_body and server_dispatch_body: dispatch_pc_task, dispatch_server_task.
extern const cloud::Endpoint kDispatch;
extern const cloud::Endpoint kDispatchOptions;
extern const cloud::Endpoint kMyServers;
extern const cloud::Endpoint kServerAgentUpgrade;
extern const cloud::Endpoint kReleases;

// ---- approvals -------------------------------------------------------------------------
extern const cloud::Endpoint kPendingGates;
extern const cloud::Endpoint kApprovalCard;
extern const cloud::Endpoint kApproveTask;

// ---- periodic reports ------------------------------------------------------------------
extern const cloud::Endpoint kFirstCheckup;
// Without a month (none, or empty): get_wow_monthly_report.
extern const cloud::Endpoint kMonthlyReport;
extern const cloud::Endpoint kMonthlyReportOf;
extern const cloud::Endpoint kHealthRadar;
extern const cloud::Endpoint kWowReports;

// ---- learning-engine metrics and skills ------------------------------------------------
extern const cloud::Endpoint kSorvelMetrics;
extern const cloud::Endpoint kValueLedger;
extern const cloud::Endpoint kSkillsSummary;
// ---- support chat and sessions ---------------------------------------------------------
// The support service's answers are passed through; "{label}响应解析失败: {}" names the call.
// Body {"message", "page_context", "session_id"}: support_chat (a 429 answers as data).
extern const cloud::Endpoint kSupportChat;
// The same body; the answer is read line by line: support_chat_stream.
extern const cloud::Endpoint kSupportChatStream;
extern const cloud::Endpoint kSupportSessions;
extern const cloud::Endpoint kSupportSessionMessages;
// Body {"reason" (trimmed, when not empty), "session_id"}: support_escalate.
extern const cloud::Endpoint kSupportEscalate;
extern const cloud::Endpoint kSupportDeleteSession;
extern const cloud::Endpoint kSupportCardOutcome;
extern const cloud::Endpoint kSupportEmbedTicket;
extern const cloud::Endpoint kSupportRenameSession;

}  // namespace account
