/*
 * Answers every package-manager request with the Windows-only text. Install first checks its
 * package id and any version against the segment rule, so a bad value gets its own message.
 */
#include "care/software.h"

#include <fmt/format.h>

#include "base/ascii.h"

namespace care {
namespace {

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxSegmentBytes = 64;

// Splits at the first dot only, so "Mozilla.Firefox.ESR" passes as "Mozilla" and "Firefox.ESR",
// while ".Foo" fails on its empty first half.
bool valid_id(std::string_view id) {
  // Two full 64-byte halves plus the dot make 129 bytes, which this cap rejects.
  if (id.size() > kMaxIdBytes) return false;
  auto dot = id.find('.');
  if (dot == std::string_view::npos) return false;
  return validate_winget_segment(id.substr(0, dot)) && validate_winget_segment(id.substr(dot + 1));
}

}  // namespace

bool validate_winget_segment(std::string_view text) {
  if (text.empty() || text.size() > kMaxSegmentBytes || !base::ascii::is_alnum(text.front()))
    return false;
  for (char c : text)
    if (!base::ascii::is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// All defaults: unsupported, unavailable, no version.
WingetStatus winget_status() { return {}; }

base::Result<std::vector<InstalledApp>> winget_list_installed_blocking() {
  return base::fail(std::string(kSoftwareWindowsOnly));
}

base::Result<std::vector<UpgradeItem>> winget_list_upgrades_blocking() {
  return base::fail(std::string(kSoftwareWindowsOnly));
}

OpResult winget_op_unsupported(const std::string& id) {
  return {false, id, std::string(kSoftwareWindowsOnly)};
}

OpResult winget_install_one_blocking(const std::string& id,
                                     const std::optional<std::string>& version) {
  if (!valid_id(id))
    return {false, id, fmt::format("「{}」不是合法的 winget 包 ID（应为 发布者.包名）", id)};
  if (version && !validate_winget_segment(*version))
    return {false, id, fmt::format("「{}」不是合法的版本号（只允许字母数字与 ._-）", *version)};
  return winget_op_unsupported(id);
}

}  // namespace care
