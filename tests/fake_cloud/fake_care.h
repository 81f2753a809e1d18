// The popup-rule and reinstall routes of the fake cloud: a sample rule list (one rule in it is
// blank and is dropped by the client), reinstall orders for the two systems the UI offers
// (paid at once; 400 for another system or without the backup acknowledged), and the fail
// report that refunds a placed order once and answers 404 "no_active_order" when there is
// none. Routes with a token refuse a request without "Authorization" (401). Tests replace
// single routes with FakeCloud::on as usual. Thread-safe.
#pragma once
#include "fake_cloud.h"

namespace fake_cloud {

inline constexpr int kSampleUsablePopupRules = 2;

void add_care_routes(FakeCloud& cloud);

}  // namespace fake_cloud
