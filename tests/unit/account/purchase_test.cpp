#include "account/purchase.h"

#include <gtest/gtest.h>

namespace {

TEST(PurchaseOutcome, BodyOfOneServicePurchase) {
  struct Case {
    std::optional<std::string> period;
    const char* body;
  } cases[] = {
      {std::nullopt, R"({"device_id":"d 1","service_key":"pc_maintenance"})"},
      {"", R"({"device_id":"d 1","service_key":"pc_maintenance"})"},
      {" \u3000 ", R"({"device_id":"d 1","service_key":"pc_maintenance"})"},
      {"  year ", R"({"device_id":"d 1","period":"year","service_key":"pc_maintenance"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period.value_or("(none)"));
    EXPECT_EQ(base::dump_compact(account::purchase_request_body("pc_maintenance", "d 1", c.period)),
              c.body);
  }
}

}  // namespace
