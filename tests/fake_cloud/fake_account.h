// The account-service routes of the fake cloud: one sample account with an overview and its
// subscriptions, a credit pool that a top-up fills once its checkout page is opened and that
// purchases spend (HTTP 402 when it is short), a ledger that honours "?size=", the purchases
// and trials made, the public price and tier lists, referral and refunds. Routes with a token
// refuse a request without "Authorization" (401); any bearer is accepted. Tests replace single
// routes with FakeCloud::on as usual. Thread-safe.
#pragma once
#include "fake_cloud.h"

namespace fake_cloud {

inline constexpr double kSampleBalance = 35.0;  // the credit pool at the start, in yuan

void add_account_routes(FakeCloud& cloud);

// The care side of the same account (added by add_account_routes): two devices with their
// tasks, this device's activity and service requests (the manager sees and dismisses them),
// to-dos, feedback, dispatch with an approval gate for high-risk playbooks, servers and
// releases, teams, reports, and the learning engine's metrics and skills.
void add_service_routes(FakeCloud& cloud);

}  // namespace fake_cloud
