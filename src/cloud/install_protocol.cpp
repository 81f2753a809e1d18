/*
 * Keeps the user's acceptance of the install agreement in protocol_acceptance.json in the data
 * folder, and talks to the cloud about it. load_protocol_acceptance is the single reader: it maps
 * each failure to an InstallProtocolError kind. The start-up, setup and boolean checks all go
 * through it and differ only in what they log or return. save_protocol_acceptance writes a new
 * record stamped with the current time and REQUIRED_PROTOCOL_VERSION. The two cloud calls neither
 * read nor change the local record.
 */
#include "cloud/install_protocol.h"

#include <system_error>

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/time.h"
#include "cloud/credentials.h"
#include "cloud/device_requests.h"
#include "cloud/request.h"
#include "net/http.h"

namespace cloud {
namespace {

constexpr std::string_view kTarget = "kestrune_client::install_protocol";
constexpr std::string_view kFileName = "protocol_acceptance.json";

InstallProtocolError error_of(InstallProtocolError::Kind kind, std::string detail = {}) {
  return InstallProtocolError{kind, std::move(detail)};
}

// Shared text for a response whose status is not ok, so both cloud calls fail with the same
// wording.
std::string server_returned(long status) {
  return fmt::format("server returned {}", net::status_text(status));
}

}  // namespace

std::string InstallProtocolError::text() const {
  switch (kind) {
    case Kind::NotAccepted:
      return "用户未同意协议";
    case Kind::VersionMismatch:
      return fmt::format("协议版本 {} 不符合当前要求 {}", detail, REQUIRED_PROTOCOL_VERSION);
    case Kind::Corrupt:
      return "本地协议记录损坏";
    case Kind::NoDataDir:
      return "无法找到本地数据目录";
    case Kind::Io:
      return fmt::format("IO 错误：{}", detail);
  }
  // Reached only for a Kind value outside the enumerators, which then reads like a damaged record.
  return "本地协议记录损坏";
}

std::optional<std::filesystem::path> protocol_acceptance_path() {
  return base::data_file(kFileName);
}

AcceptanceResult load_protocol_acceptance() {
  using Kind = InstallProtocolError::Kind;
  auto path = protocol_acceptance_path();
  if (!path) return std::unexpected(error_of(Kind::NoDataDir));
  std::error_code ec;
  // A failed existence check (ec set) also returns false, so it is reported as not accepted rather
  // than as an IO error.
  if (!std::filesystem::exists(*path, ec)) return std::unexpected(error_of(Kind::NotAccepted));
  // The strict reader refuses an unreadable file, a byte-order mark, invalid UTF-8, duplicate
  // members, trailing bytes and out-of-range numbers: any of them is a damaged record.
  auto record = base::read_record<ProtocolAcceptance>(*path);
  if (!record) return std::unexpected(error_of(Kind::Corrupt));
  // Any other version, older or newer, is refused, and the stored version goes into detail for the
  // message.
  if (record->version != REQUIRED_PROTOCOL_VERSION)
    return std::unexpected(error_of(Kind::VersionMismatch, record->version));
  return *record;
}

AcceptanceResult check_install_protocol_on_startup() {
  auto outcome = load_protocol_acceptance();
  if (outcome) {
    base::log::info(kTarget, "[install_protocol] accepted at {}, version={}", outcome->accepted_at,
                    outcome->version);
  } else if (outcome.error().kind == InstallProtocolError::Kind::NotAccepted) {
    // Not accepted is the normal first-run case and is logged without an error text; every other
    // kind logs its text.
    base::log::warn(kTarget, "[install_protocol] user has not accepted, will prompt");
  } else {
    base::log::warn(kTarget, "[install_protocol] check failed: {}", outcome.error().text());
  }
  return outcome;
}

// Adds a second warning under the app target when the check fails; the result is then dropped and
// start-up continues.
void check_install_protocol_at_setup() {
  if (auto outcome = check_install_protocol_on_startup(); !outcome)
    base::log::warn(base::log::kApp, "[install_protocol] not accepted yet ({}), UI will prompt",
                    outcome.error().text());
}

bool check_install_protocol() { return load_protocol_acceptance().has_value(); }

base::Status save_protocol_acceptance(std::string_view hardware_id, std::uint32_t duration_sec,
                                      bool scrolled_to_bottom) {
  using Kind = InstallProtocolError::Kind;
  // The version written is always the required one, so a freshly saved record passes
  // load_protocol_acceptance at once. duration_sec is stored in duration_read_sec.
  ProtocolAcceptance record{std::string(REQUIRED_PROTOCOL_VERSION), base::now_timestamp(),
                            std::string(hardware_id), duration_sec, scrolled_to_bottom};
  auto path = protocol_acceptance_path();
  if (!path) return base::fail(error_of(Kind::NoDataDir).text());
  auto text = base::record_text(record);
  if (!text) return base::fail(error_of(Kind::Corrupt).text());
  // The atomic write replaces any earlier record; a failed write carries its error text as the Io
  // detail.
  if (auto written = base::write_file_atomic(*path, *text); !written)
    return base::fail(error_of(Kind::Io, written.error()).text());
  // substr(1) drops the leading v of the version, so the line reads "recorded v1.7" rather than
  // "vv1.7".
  base::log::info(kTarget, "[install_protocol] recorded v{} duration={}s",
                  REQUIRED_PROTOCOL_VERSION.substr(1), duration_sec);
  return {};
}

base::Status report_protocol_acceptance(const std::string& hardware_id, std::uint32_t duration_sec,
                                        bool scrolled_to_bottom) {
  // A free value: the members go out sorted by name.
  base::Json body = {{"hardware_id", hardware_id},
                     {"duration_sec", duration_sec},
                     {"scrolled_to_bottom", scrolled_to_bottom},
                     {"accepted_at", base::now_timestamp()}};
  // Authorized for hardware_id through post_json_authed. A transport failure returns early, and a
  // response that is not ok becomes the server_returned text.
  auto response = KESTRUNE_TRY(post_json_authed(hardware_id, kAcceptPath, body));
  if (!response.ok()) return base::fail(server_returned(response.status));
  return {};
}

base::Result<ProtocolVersionCheck> check_protocol_version() {
  // Sent without a bearer. The body is parsed into ProtocolVersionCheck and handed back as read,
  // with no comparison against REQUIRED_PROTOCOL_VERSION.
  auto response = KESTRUNE_TRY(request({.path = kCurrentPath, .network_error_prefix = false}));
  if (!response.ok()) return base::fail(server_returned(response.status));
  return response.as<ProtocolVersionCheck>();
}

}  // namespace cloud
