/*
 * Reads an environment variable fresh on each call and turns a seconds value into a number, or the
 * caller's fallback.
 */
#include "base/env.h"

#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace base {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::uint64_t env_seconds(const char* name, std::uint64_t fallback) {
  auto v = env_var(name);
  if (!v) return fallback;
  std::string_view s = *v;
  // Only one leading "+" is removed before parsing; any text that parse_decimal refuses yields
  // `fallback` through value_or.
  if (s.starts_with('+')) s.remove_prefix(1);
  return parse_decimal<std::uint64_t>(s).value_or(fallback);
}

}  // namespace base
