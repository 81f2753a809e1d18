// The one clock of the program, with a test override, and saturating arithmetic for expiry
// values. Any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace base {

// Unsigned seconds since the epoch (care engine); 0 before the epoch.
std::uint64_t now_unix_secs();
// Signed seconds since the epoch (credential expiry, records' time stamps).
std::int64_t now_timestamp();

// Tests: both readings above come from `clock` (signed seconds since the epoch) until it is
// replaced; an empty function puts the system clock back. Prefer test_support::ScopedClock.
void set_clock_for_tests(std::function<std::int64_t()> clock);

// `unix_secs` as local month, day and time, "%m-%d %H:%M" ("03-03 14:05"), in the zone of TZ
// when it is set, else the system's. The seconds are taken as a signed number (a value of 2^63
// or more is a moment before 1970). "未知时间" beyond the calendar's range (years -262143 to
// 262143) or when the time cannot be written.
std::string format_local_time(std::uint64_t unix_secs);

// Saturating arithmetic for expiry values that come from the cloud.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace base
