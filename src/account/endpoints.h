// The endpoint table of the account services: one row per cloud call of the account commands
// (endpoint.h tells what a row says). A command that only sends its row is a route in the IPC
// account group; the commands in services.h build the call themselves. Any thread.
#pragma once
#include "account/billing.h"
#include "account/endpoint.h"
#include "account/overview.h"

namespace account {

// ---- account overview and subscriptions ------------------------------------------------
inline const Endpoint kMeOverview{.path = "/api/v1/me/overview",
                                  .answer = record<MeOverview, &mask_overview_phone>()};
inline const Endpoint kMeSubscriptions{.path = "/api/v1/me/subscriptions",
                                       .answer = record<MeSubscriptions>()};

// ---- billing overview, top-up and ledger -----------------------------------------------
inline const Endpoint kBillingOverview{.path = "/api/v1/billing/overview",
                                       .answer = record<BillingOverview>()};
// Body {"amount"}: create_topup.
inline const Endpoint kTopup{
    .method = net::Method::Post, .path = "/api/v1/billing/topup", .answer = record<TopupResult>()};
inline const Endpoint kBillingLedger{.path = "/api/v1/billing/ledger?size={size}",
                                     .answer = record<LedgerResponse>()};

// ---- purchases, trials and price lists -------------------------------------------------
inline const Endpoint kBillingPurchases{.path = "/api/v1/billing/purchases",
                                        .answer = record<PurchasesResponse>()};
// Body {"hardware_id", "tier"}: purchase_subscription.
inline const Endpoint kPurchaseSubscription{.method = net::Method::Post,
                                            .path = "/api/home/subscription/create",
                                            .token = Token::Device,
                                            .answer = kPurchase};
// Bodies of purchase_request_body: purchase_service.
inline const Endpoint kPurchaseService{
    .method = net::Method::Post, .path = "/api/v1/billing/purchase", .answer = kPurchase};
inline const Endpoint kPurchaseServiceBatch{
    .method = net::Method::Post, .path = "/api/v1/billing/purchase/batch", .answer = kPurchase};
inline const Endpoint kPurchaseBundle{.method = net::Method::Post,
                                      .path = "/api/v1/billing/purchase/bundle",
                                      .body = {{"bundle_key", "bundleKey"}},
                                      .answer = kPurchase};
// Body {"device_id" (trimmed, when not blank), "service_key"}: start_trial.
inline const Endpoint kStartTrial{.method = net::Method::Post,
                                  .path = "/api/v1/billing/trial/start"};
inline const Endpoint kSubscriptionTiers{.path = "/api/home/subscription/tiers",
                                         .token = Token::None};
inline const Endpoint kPricing{.path = "/api/v1/pricing", .token = Token::None};

// ---- refunds ---------------------------------------------------------------------------
// Body RefundRequest, answer the string "refund_id": request_refund.
inline const Endpoint kRefundRequest{.method = net::Method::Post,
                                     .path = "/api/home/refund/request",
                                     .token = Token::Device,
                                     .refusal = Refusal::StatusLine};

// ---- referral --------------------------------------------------------------------------
inline const Endpoint kReferralMine{.path = "/api/v1/billing/referral/mine",
                                    .answer = record<ReferralMine>(),
                                    .parse_error = "邀请信息解析失败: {}"};
inline const Endpoint kBindReferral{.method = net::Method::Post,
                                    .path = "/api/v1/billing/referral/bind",
                                    .body = {{"invite_code", "inviteCode"}},
                                    .answer = kNull};

}  // namespace account
