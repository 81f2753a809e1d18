// Environment helpers. Any thread; reads the environment on every call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace base {

// The variable's value when it is set (may be empty); nothing when unset.
std::optional<std::string> env_var(const char* name);

// An interval in seconds: an optional leading "+", decimal digits, 0 allowed.
// Unset or unparsable gives `fallback`.
std::uint64_t env_seconds(const char* name, std::uint64_t fallback);

}  // namespace base
