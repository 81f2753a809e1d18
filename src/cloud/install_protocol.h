// The install agreement: the local acceptance record, its check at start-up and on request of
// the UI, and the report of an acceptance to the cloud. Any thread (the commands run on the
// command thread, the start-up check on the main thread during setup).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"

namespace cloud {

inline constexpr std::string_view kAcceptPath = "/api/home/protocol/accept";
inline constexpr std::string_view kCurrentPath = "/api/home/protocol/current";

// The only agreement version that counts as accepted, and the one this client records.
inline constexpr std::string_view REQUIRED_PROTOCOL_VERSION = "v1.7";

// "protocol_acceptance.json".
struct ProtocolAcceptance {
  std::string version;
  std::int64_t accepted_at = 0;  // Unix seconds
  std::string hardware_id;       // as the UI passed it; never compared
  std::uint32_t duration_read_sec = 0;
  bool scrolled_to_bottom = false;

  static constexpr auto fields() {
    return std::tuple{base::field("version", &ProtocolAcceptance::version),
                      base::field("accepted_at", &ProtocolAcceptance::accepted_at),
                      base::field("hardware_id", &ProtocolAcceptance::hardware_id),
                      base::field("duration_read_sec", &ProtocolAcceptance::duration_read_sec),
                      base::field("scrolled_to_bottom", &ProtocolAcceptance::scrolled_to_bottom)};
  }
};

struct InstallProtocolError {
  enum class Kind { NotAccepted, VersionMismatch, Corrupt, NoDataDir, Io };
  Kind kind;
  std::string detail;  // the recorded version (VersionMismatch) or the OS error text (Io)

  // The user-facing text.
  std::string text() const;
};

using AcceptanceResult = std::expected<ProtocolAcceptance, InstallProtocolError>;

// The cloud's view of the agreement version, answered to the UI as read.
struct ProtocolVersionCheck {
  std::string current_version;
  std::string server_version;
  bool requires_reaccept = false;
  std::optional<std::string> changes_summary;

  static constexpr auto fields() {
    return std::tuple{base::field("current_version", &ProtocolVersionCheck::current_version),
                      base::field("server_version", &ProtocolVersionCheck::server_version),
                      base::field("requires_reaccept", &ProtocolVersionCheck::requires_reaccept),
                      base::field("changes_summary", &ProtocolVersionCheck::changes_summary)};
  }
};

// The record's path in the data folder; nothing when no data folder is known.
std::optional<std::filesystem::path> protocol_acceptance_path();

// Reads and checks the record; never writes.
AcceptanceResult load_protocol_acceptance();

// Runs the check and logs its outcome under the install_protocol target.
AcceptanceResult check_install_protocol_on_startup();

// The agreement step of the application's setup: the check above plus the setup's own warning
// when it failed. Never stops start-up; the UI asks for the agreement.
void check_install_protocol_at_setup();

// True when a valid record of the required version is stored.
bool check_install_protocol();

// Records an acceptance now, replacing any earlier record; the error is the text of an
// InstallProtocolError.
base::Status save_protocol_acceptance(std::string_view hardware_id, std::uint32_t duration_sec,
                                      bool scrolled_to_bottom);

// Tells the cloud about an acceptance (informational; the local record is untouched).
base::Status report_protocol_acceptance(const std::string& hardware_id, std::uint32_t duration_sec,
                                        bool scrolled_to_bottom);

// Asks the cloud which agreement version is current (no token).
base::Result<ProtocolVersionCheck> check_protocol_version();

}  // namespace cloud
