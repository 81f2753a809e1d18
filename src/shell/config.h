// The constant description of the application: names, version, the main window, the tray and
// the updater's settings. Constant data; any thread.
#pragma once
#include <string_view>

#include "base/version.h"

namespace shell::config {

inline constexpr std::string_view kProductName = "Vintaro Quorrel";
inline constexpr std::string_view kVersion = base::APP_VERSION;
inline constexpr std::string_view kIdentifier = "cn.kestrune.pennowe";
inline constexpr std::string_view kPackageName = "kestrune-client";

inline constexpr std::string_view kMainLabel = "main";
inline constexpr int kMainWidth = 800;
inline constexpr int kMainHeight = 600;

// Our own URI scheme for the embedded UI; the main page.
inline constexpr std::string_view kScheme = "kestrune";
inline constexpr std::string_view kOrigin = "kestrune://localhost";
inline constexpr std::string_view kMainUrl = "kestrune://localhost/index.html";

inline constexpr std::string_view kTrayId = "kestrune-tray";
inline constexpr std::string_view kTrayTooltip = "Vintaro — 默默守护您的电脑";

// The update feed and the key its packages are signed with; build settings.
#ifndef KESTRUNE_UPDATE_ENDPOINT
#define KESTRUNE_UPDATE_ENDPOINT "https://download.kestrune.cn/downloads/pennowe/latest.json"
#endif
#ifndef KESTRUNE_UPDATE_PUBKEY
#define KESTRUNE_UPDATE_PUBKEY ""
#endif
inline constexpr std::string_view kUpdateEndpoint = KESTRUNE_UPDATE_ENDPOINT;
inline constexpr std::string_view kUpdatePubkey = KESTRUNE_UPDATE_PUBKEY;

}  // namespace shell::config
