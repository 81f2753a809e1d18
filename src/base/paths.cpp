/*
 * Builds the per-user data folder from the environment, falling back to the password database for
 * the home folder, and derives state-file paths under it. The environment is read afresh on every
 * call.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include "base/env.h"

namespace base {

std::optional<std::string> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
  // A relative XDG_DATA_HOME is passed over, so a value like "data" falls through to HOME.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg) / "kestrune";
  if (auto home = env_var("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / "kestrune";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_file(std::string_view name) {
  auto dir = user_data_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

std::filesystem::path state_file(std::string_view name) {
  // The fallback is relative, so it resolves against the working directory at the moment the path
  // is used.
  if (auto path = data_file(name)) return *path;
  return std::filesystem::path("kestrune") / name;
}

}  // namespace base
