#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "sandbox.h"

namespace {

// What date(1) writes for `secs` in zone `tz`: the independent judge of the local time.
std::string date_says(const std::string& tz, std::int64_t secs) {
  std::string command = "TZ='" + tz + "' date -d @" + std::to_string(secs) + " '+%m-%d %H:%M'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run date";
  char buf[64] = {0};
  std::string out = std::fgets(buf, sizeof buf, pipe) != nullptr ? buf : "";
  ::pclose(pipe);
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

TEST(Time, LocalTimeAgreesWithDate) {
  struct Case {
    const char* tz;
    std::uint64_t secs;
    const char* expected;
  };
  const Case cases[] = {
      {"CST-8", 1'709'445'900, "03-03 14:05"},
      {"UTC0", 0, "01-01 00:00"},
      {"America/New_York", 1'710'054'000, "03-10 03:00"},  // the hour after the clocks went on
      // 2^64 - 1 is -1 as a signed number: one second before 1970.
      {"UTC0", std::numeric_limits<std::uint64_t>::max(), "12-31 23:59"},
      {"UTC0", 8'210'298'412'740, "12-31 23:59"},  // the last minute of year 262143
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.secs));
    test_support::ScopedEnv env;
    env.set("TZ", c.tz);
    auto shown = base::format_local_time(c.secs);
    EXPECT_EQ(shown, c.expected);
    EXPECT_EQ(shown, date_says(c.tz, static_cast<std::int64_t>(c.secs)));
  }
}

TEST(Time, BeyondTheCalendarIsUnknown) {
  test_support::ScopedEnv env;
  env.set("TZ", "UTC0");
  for (std::uint64_t secs : {std::uint64_t{1'000'000'000'000'000},
                             std::uint64_t{1} << 63,               // the most negative signed value
                             std::uint64_t{8'210'298'412'800}}) {  // year 262144 begins
    SCOPED_TRACE(secs);
    EXPECT_EQ(base::format_local_time(secs), "未知时间");
  }
}

}  // namespace
