/*
 * Describes each settings, positions and locate request as a cloud::Endpoint and passes it to
 * cloud::run, together with the hardware id and a RowCall that holds the path values and any body.
 * The get and put functions pick the endpoint for this device or for another device only from
 * whether `device_id` has a value. The positions answer goes through decode_locations, which reads
 * the entries and turns them back into a JSON array before it is returned.
 */
#include "linkage/settings.h"

#include "cloud/endpoint.h"

namespace linkage {
namespace {

using cloud::Token;

// This is the Decoded answer hook of kLocationsRow. An error from the reader is returned as it is,
// and a good list is written out again as JSON.
base::Result<base::OJson> decode_locations(const base::Json& answer) {
  auto entries = KESTRUNE_TRY(read_link_locations(answer));
  return base::to_json(entries);
}

// This device's settings go with the device token; another device's with the account token,
// naming the device in the query.
const cloud::Endpoint kOwnSettingsGet{.path = kLinkageSettingsPath, .token = Token::Device};
// The {deviceId} in the query is filled from the RowCall values that device_call sets.
const cloud::Endpoint kOtherSettingsGet{
    .path = "/api/home/device/linkage-settings?device_id={deviceId}"};
const cloud::Endpoint kOwnSettingsPut{
    .method = net::Method::Put, .path = kLinkageSettingsPath, .token = Token::Device};
const cloud::Endpoint kOtherSettingsPut{
    .method = net::Method::Put, .path = "/api/home/device/linkage-settings?device_id={deviceId}"};
const cloud::Endpoint kLocationsRow{.path = kLinkageLocationsPath,
                                    .answer = {cloud::Answer::Kind::Decoded, &decode_locations},
                                    .parse_error = "位置列表解析失败: {}",
                                    .detail = cloud::Detail::Reader};
// The path takes its {deviceId} from the values, so locate_device always passes an id.
const cloud::Endpoint kLocateRow{.method = net::Method::Post,
                                 .path = "/api/v1/me/linkage/devices/{deviceId}/locate"};

// The id goes into the values whenever the optional holds one, even an empty string. Without an
// id, the endpoints for this device have no placeholder to fill.
cloud::RowCall device_call(const std::optional<std::string>& device_id) {
  cloud::RowCall call;
  if (device_id) call.values["deviceId"] = *device_id;
  return call;
}

}  // namespace

// A member goes into the body only when it holds a value, so false is still sent. For example,
// {ring=false} gives {"ring":false}, and a change with nothing set gives {}.
base::Json settings_change_body(const SettingsChange& change) {
  base::Json body = base::Json::object();
  if (change.location) body["location"] = *change.location;
  if (change.ring) body["ring"] = *change.ring;
  if (change.transfer) body["transfer"] = *change.transfer;
  return body;
}

base::Result<base::OJson> get_linkage_settings(const std::string& hardware_id,
                                               const std::optional<std::string>& device_id) {
  return cloud::run(device_id ? kOtherSettingsGet : kOwnSettingsGet, hardware_id,
                    device_call(device_id));
}

base::Result<base::OJson> put_linkage_settings(const std::string& hardware_id,
                                               const std::optional<std::string>& device_id,
                                               const SettingsChange& change) {
  auto call = device_call(device_id);
  // The body is converted to the ordered JSON type that the call carries.
  call.body = base::to_ordered(settings_change_body(change));
  return cloud::run(device_id ? kOtherSettingsPut : kOwnSettingsPut, hardware_id, call);
}

base::Result<std::vector<LinkLocationEntry>> read_link_locations(const base::Json& answer) {
  auto entries = KESTRUNE_TRY(base::member_as<std::vector<LinkLocationEntry>>(answer, "devices"));
  // member_as gives no value when "devices" is absent, and that case becomes an empty list instead
  // of an error.
  return std::move(entries).value_or(std::vector<LinkLocationEntry>{});
}

base::Result<base::OJson> get_linkage_locations(const std::string& hardware_id) {
  return cloud::run(kLocationsRow, hardware_id, {});
}

base::Result<base::OJson> locate_device(const std::string& hardware_id,
                                        const std::string& device_id) {
  return cloud::run(kLocateRow, hardware_id, device_call(device_id));
}

}  // namespace linkage
