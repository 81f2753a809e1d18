// The linkage settings of this device and of the account's other devices (the "location",
// "ring" and "transfer" permissions), the positions of the account's devices and the remote
// call that brings a device's window to the front. The cloud keeps and enforces all of it; the
// client passes its answers through. Any thread; blocking.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace linkage {

inline constexpr std::string_view kLinkageSettingsPath = "/api/home/device/linkage-settings";
inline constexpr std::string_view kLinkageLocationsPath = "/api/v1/me/linkage/locations";

// A change of the settings: only the given members are sent.
struct SettingsChange {
  std::optional<bool> location;
  std::optional<bool> ring;
  std::optional<bool> transfer;
};

// The change body: the given members among "location", "ring", "transfer" ("{}" when none).
base::Json settings_change_body(const SettingsChange& change);

// The settings of this device (no id: the device token, no query) or of another device of the
// account (an id, even an empty one or this device's own: the account token and
// "?device_id={id}", the id percent-encoded). Answers the cloud's JSON value.
base::Result<base::OJson> get_linkage_settings(const std::string& hardware_id,
                                               const std::optional<std::string>& device_id);
base::Result<base::OJson> put_linkage_settings(const std::string& hardware_id,
                                               const std::optional<std::string>& device_id,
                                               const SettingsChange& change);

// One device's position as listed for the account.
struct LinkLocationEntry {
  std::string device_id;
  bool entitled = false;               // position tracking is available for the device
  std::optional<base::Json> location;  // passed on as it comes, whatever its JSON type

  static constexpr auto fields() {
    return std::tuple{base::field("device_id", &LinkLocationEntry::device_id),
                      base::field_default("entitled", &LinkLocationEntry::entitled),
                      base::field("location", &LinkLocationEntry::location)};
  }
  bool operator==(const LinkLocationEntry&) const = default;
};

// The member "devices" of the positions answer (absent, or an answer that is no object: no
// entries); or the reader's text.
base::Result<std::vector<LinkLocationEntry>> read_link_locations(const base::Json& answer);

// get_linkage_locations: the list in the cloud's order, as a JSON array of LinkLocationEntry.
// Errors: the request's text, server_error_text, the client's text for a body that is not JSON,
// "位置列表解析失败: {}".
base::Result<base::OJson> get_linkage_locations(const std::string& hardware_id);

// locate_device: POST of {} to the device's locate path (the id percent-encoded); answers the
// cloud's JSON value.
base::Result<base::OJson> locate_device(const std::string& hardware_id,
                                        const std::string& device_id);

}  // namespace linkage
