#include "account/refund.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(Refund, EligibilityAcrossThePeriod) {
  struct Case {
    std::int64_t now;
    std::int64_t purchase_at;
    bool reinstall_used;
    const char* answer;
  } cases[] = {
      {kNow, kNow, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":0,"reinstall_used":false})"},
      {kNow, kNow - 7 * kDay, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":7,"reinstall_used":false})"},
      // 7 days and 23 hours: still day 7.
      {kNow, kNow - 8 * kDay + 3600, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":7,"reinstall_used":false})"},
      {kNow, kNow - 8 * kDay, false,
       R"({"eligible":false,"reason":"已超过 7 天退款期（已 8 天）","days_since_purchase":8,"reinstall_used":false})"},
      {kNow, kNow - 3 * kDay, true,
       R"({"eligible":false,"reason":"已使用一键重装系统服务，不符合退款条件","days_since_purchase":3,"reinstall_used":true})"},
      // The period is judged first.
      {kNow, kNow - 30 * kDay, true,
       R"({"eligible":false,"reason":"已超过 7 天退款期（已 30 天）","days_since_purchase":30,"reinstall_used":true})"},
      // A purchase in the future counts no days.
      {kNow, kNow + kDay / 2, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":0,"reinstall_used":false})"},
      {kNow, kNow + 5 * kDay, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":0,"reinstall_used":false})"},
      {kNow, kMax, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":0,"reinstall_used":false})"},
      // Further back than the days can count: the top of the range, without overflow.
      {kNow, kMin, false,
       R"({"eligible":false,"reason":"已超过 7 天退款期（已 4294967295 天）","days_since_purchase":4294967295,"reinstall_used":false})"},
      {kMax, kMin, false,
       R"({"eligible":false,"reason":"已超过 7 天退款期（已 4294967295 天）","days_since_purchase":4294967295,"reinstall_used":false})"},
      {kMin, kMax, false,
       R"({"eligible":true,"reason":"符合 7 天退款条件","days_since_purchase":0,"reinstall_used":false})"},
      {kNow, kNow - 4294967295LL * kDay, false,
       R"({"eligible":false,"reason":"已超过 7 天退款期（已 4294967295 天）","days_since_purchase":4294967295,"reinstall_used":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purchase_at);
    EXPECT_EQ(base::dump_compact(base::to_json(
                  account::refund_eligibility(c.now, c.purchase_at, c.reinstall_used))),
              c.answer);
  }
}

}  // namespace
