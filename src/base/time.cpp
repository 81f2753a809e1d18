#include "base/time.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>

namespace base {
namespace {

std::atomic<bool> g_overridden{false};
std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::int64_t now_timestamp() {
  // The flag keeps the lock off the path of a program that never overrides the clock.
  if (g_overridden.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return system_seconds();
}

std::uint64_t now_unix_secs() {
  auto s = now_timestamp();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void set_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_overridden.store(static_cast<bool>(clock), std::memory_order_release);
  g_clock = std::move(clock);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string format_local_time(std::uint64_t unix_secs) {
  constexpr long kMaxYear = 262143;
  // About 366 days a year beyond the range: enough to keep localtime far from its own limits.
  constexpr std::int64_t kMaxSecs = (kMaxYear + 1) * 366LL * 86400;
  const std::string unknown = "未知时间";
  auto secs = static_cast<std::int64_t>(unix_secs);
  if (secs > kMaxSecs || secs < -kMaxSecs) return unknown;
  // TZ is read again, so a zone set after start-up is honoured (localtime_r alone need not).
  static std::mutex tz_mutex;
  std::tm tm{};
  auto t = static_cast<time_t>(secs);
  {
    std::lock_guard lock(tz_mutex);
    tzset();
    if (localtime_r(&t, &tm) == nullptr) return unknown;
  }
  long year = static_cast<long>(tm.tm_year) + 1900;
  if (year > kMaxYear || year < -kMaxYear) return unknown;
  char out[32];
  if (std::strftime(out, sizeof out, "%m-%d %H:%M", &tm) == 0) return unknown;
  return out;
}

}  // namespace base
