// Paid orders: every order that spends the account's credit (a subscription, a service, a
// bundle, the reinstall order) is answered with HTTP 402 when the credit does not cover it and
// with 2xx when it was placed. This turns such an answer into a `PurchaseOutcome`, writes it for
// the UI. Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"
#include "net/http.h"

namespace cloud {

// The detail of a 402 answer that carries none of its own.
inline constexpr std::string_view kInsufficientBalance = "余额不足，请先充值";

// Only two forms are ever built: placed (ok, data = the answer) and refused for lack of credit
// (insufficient_balance, detail, no data). Every other outcome is an error text.
struct PurchaseOutcome {
  bool ok = false;
  bool insufficient_balance = false;
  std::string detail;              // empty when ok
  std::optional<base::Json> data;  // written as null when none
  static constexpr auto fields() {
    return std::tuple{base::field("ok", &PurchaseOutcome::ok),
                      base::field("insufficient_balance", &PurchaseOutcome::insufficient_balance),
                      base::field("detail", &PurchaseOutcome::detail),
                      base::field("data", &PurchaseOutcome::data)};
  }
};

// The answer of a paid order after the request function dealt with transport failures and 401:
// 402 → refused for lack of credit, with the answer's "detail" as compact JSON without the
// double quotes at both ends (kInsufficientBalance when the body has none); 2xx → placed, the
// body parsed as any JSON value (a body that is not JSON is net::kDecodeError); any other
// status → net::server_error_text.
base::Result<PurchaseOutcome> read_purchase_outcome(const net::Response& response);

// The IPC answer of a paid-order command: the outcome as {ok, insufficient_balance, detail,
// data} (objects inside data with their members sorted by name), or the error text unchanged.
base::Result<base::OJson> write_purchase_outcome(const base::Result<PurchaseOutcome>& outcome);

}  // namespace cloud
