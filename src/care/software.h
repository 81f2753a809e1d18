// Software management through the Windows package manager. On this system every operation
// answers that only Windows is supported; installing validates its package id and version
// first. Stores nothing, calls no cloud API. Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace care {

inline constexpr std::string_view kSoftwareWindowsOnly = "软件管理目前仅支持 Windows 设备";

struct WingetStatus {
  bool supported = false;
  bool available = false;
  std::optional<std::string> version;
  static constexpr auto fields() {
    return std::tuple{base::field("supported", &WingetStatus::supported),
                      base::field("available", &WingetStatus::available),
                      base::field("version", &WingetStatus::version)};
  }
};

// The shapes the software page reads; never produced on this system.
struct InstalledApp {
  std::string id;
  std::string name;
  std::string version;
  std::string publisher;
  bool suspicious = false;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &InstalledApp::id),
                      base::field("name", &InstalledApp::name),
                      base::field("version", &InstalledApp::version),
                      base::field("publisher", &InstalledApp::publisher),
                      base::field("suspicious", &InstalledApp::suspicious)};
  }
};
struct UpgradeItem {
  std::string id;
  std::string name;
  std::string version;
  std::string available;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &UpgradeItem::id), base::field("name", &UpgradeItem::name),
                      base::field("version", &UpgradeItem::version),
                      base::field("available", &UpgradeItem::available)};
  }
};

struct OpResult {
  bool ok = false;
  std::string id;
  std::string message;
  static constexpr auto fields() {
    return std::tuple{base::field("ok", &OpResult::ok), base::field("id", &OpResult::id),
                      base::field("message", &OpResult::message)};
  }
  bool operator==(const OpResult&) const = default;
};

// 1 to 64 bytes, an ASCII letter or digit first, then only ASCII letters, digits, "-", "." or
// "_". Package ids and versions must pass it before they could ever reach a package manager.
bool validate_winget_segment(std::string_view text);

WingetStatus winget_status();
base::Result<std::vector<InstalledApp>> winget_list_installed_blocking();
base::Result<std::vector<UpgradeItem>> winget_list_upgrades_blocking();
// Upgrade and uninstall: the id is echoed unchecked.
OpResult winget_op_unsupported(const std::string& id);
// The id ("publisher.package", at most 128 bytes, both halves around the first "." pass the
// segment rule) and then the version, if given, are checked first; the first failure is the
// message, otherwise the Windows-only text.
OpResult winget_install_one_blocking(const std::string& id,
                                     const std::optional<std::string>& version);

}  // namespace care
