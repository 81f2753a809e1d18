// Clock helpers. Any thread.
#pragma once
#include <cstdint>

namespace base {

// Unsigned seconds since the epoch (care engine).
std::uint64_t now_unix_secs();
// Signed seconds since the epoch (credential expiry).
std::int64_t now_timestamp();

// Saturating arithmetic for expiry values that come from the cloud.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace base
