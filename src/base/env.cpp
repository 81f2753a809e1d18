#include "base/env.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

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
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return fallback;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size()) return fallback;
  return out;
}

}  // namespace base
