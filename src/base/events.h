// The names of the events the core pushes to the page (AppHandle::emit). The page's own list
// is ui/src/bridge/events.js; a UI test checks that the two agree.
#pragma once
#include <string_view>

namespace base::events {

// Heartbeat.
inline constexpr std::string_view kLocatePing = "locate-ping";
inline constexpr std::string_view kIncomingTransfer = "incoming-transfer";
inline constexpr std::string_view kPendingSend = "pending-send";
// Device linkage.
inline constexpr std::string_view kTransferProgress = "transfer-progress";
// Guardian.
inline constexpr std::string_view kGuardianMaintenanceDone = "guardian-maintenance-done";
inline constexpr std::string_view kM4SevereHit = "m4-severe-hit";
// Reinstall.
inline constexpr std::string_view kReinstallProgress = "reinstall-progress";

}  // namespace base::events
