#include "cloud/purchase.h"

#include "base/text.h"

namespace cloud {
namespace {

// The detail of a refusal as the UI shows it: the member's compact JSON text with every double
// quote at its start and end removed, so a string gives its characters (escapes stay escaped),
// a number its digits and null the text "null".
std::string refusal_detail(const net::Response& response) {
  auto body = response.json();
  if (!body || !body->is_object() || !body->contains("detail"))
    return std::string(kInsufficientBalance);
  std::string text = base::dump_compact((*body)["detail"]);
  auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

}  // namespace

base::Result<PurchaseOutcome> read_purchase_outcome(const net::Response& response) {
  if (response.status == 402)
    return PurchaseOutcome{false, true, refusal_detail(response), std::nullopt};
  if (!response.ok()) return base::fail(net::server_error_text(response));
  auto data = KESTRUNE_TRY(response.json());
  return PurchaseOutcome{true, false, {}, std::move(data)};
}

base::Result<base::OJson> write_purchase_outcome(const base::Result<PurchaseOutcome>& outcome) {
  if (!outcome) return base::fail(outcome.error());
  return base::to_json(*outcome);
}

}  // namespace cloud
