/*
 * Implements the account side of transfers on top of cloud::run. Three endpoint rows describe the
 * device list, task creation and task actions, and each public function fills a RowCall and runs
 * its row with the hardware id. The device list goes through decode_devices, which reuses
 * read_linkage_devices, so fingerprints are recomputed locally before the list goes back out as
 * JSON. Task creation scans the directory first, then needs this device's bound id, then posts a
 * body whose members are sorted by name.
 */
#include "linkage/devices.h"

#include <filesystem>

#include "cloud/endpoint.h"
#include "cloud/login.h"
#include "linkage/keys.h"
#include "linkage/manifest.h"

namespace linkage {
namespace {

// The Decoded answer hook of kDevicesRow: the cloud's body becomes LinkageDevice values and then
// JSON again, so only the struct's fields survive and each fingerprint is the one computed here.
base::Result<base::OJson> decode_devices(const base::Json& answer) {
  auto devices = KESTRUNE_TRY(read_linkage_devices(answer));
  return base::to_json(devices);
}

// The device-list body is capped at kMaxDeviceListBytes, and a failing decode is reported through
// the parse_error pattern.
const cloud::Endpoint kDevicesRow{.path = cloud::kMyDevicesPath,
                                  .answer = {cloud::Answer::Kind::Decoded, &decode_devices},
                                  .parse_error = "设备列表解析失败: {}",
                                  .detail = cloud::Detail::Reader,
                                  .max_body_bytes = cloud::kMaxDeviceListBytes};
const cloud::Endpoint kCreateRow{.method = net::Method::Post, .path = kTransfersPath};
// post_transfer_action fills {taskId} and {action} from RowCall::values, and kNull leaves the
// answer unread.
const cloud::Endpoint kActionRow{.method = net::Method::Post,
                                 .path = "/api/v1/me/linkage/transfers/{taskId}/{action}",
                                 .answer = cloud::kNull};

}  // namespace

base::Result<std::vector<LinkageDevice>> read_linkage_devices(const base::Json& answer) {
  auto devices = KESTRUNE_TRY(base::member_as<std::vector<LinkageDevice>>(answer, "devices"));
  // A missing "devices" member reads as an empty list rather than an error; a member of the wrong
  // type fails with the reader's text.
  std::vector<LinkageDevice> list = std::move(devices).value_or(std::vector<LinkageDevice>{});
  // Whatever fingerprint the cloud sent is overwritten: computed from linkage_pubkey, or cleared
  // when the device has no key.
  for (auto& d : list) {
    d.pubkey_fingerprint =
        d.linkage_pubkey ? std::optional(pubkey_fingerprint(*d.linkage_pubkey)) : std::nullopt;
  }
  return list;
}

base::Result<base::OJson> list_linkage_devices(const std::string& hardware_id) {
  return cloud::run(kDevicesRow, hardware_id, {});
}

base::Result<TransferSummary> summarize_transfer_dir(const std::string& dir) {
  const std::filesystem::path path(dir);
  std::error_code ec;
  // Links followed; a path that cannot be examined is no directory either.
  if (!std::filesystem::is_directory(path, ec)) return base::fail(std::string(kNotADirectory));
  auto files = KESTRUNE_TRY(scan_transfer_dir(path));
  if (files.empty()) return base::fail(std::string(kNothingToSend));
  // file_count is the number of entries the scan returned, and the total starts at zero.
  TransferSummary summary{.root_label = transfer_root_label(path), .file_count = files.size()};
  // The sum saturates instead of wrapping: a running total of UINT64_MAX-1 plus a 5-byte file
  // gives UINT64_MAX, and it stays there.
  for (const auto& f : files)
    if (__builtin_add_overflow(summary.total_bytes, f.entry.size, &summary.total_bytes))
      summary.total_bytes = UINT64_MAX;
  return summary;
}

base::Json transfer_create_body(const TransferSummary& summary, const std::string& source_device_id,
                                const std::string& target_device_id) {
  // A plain object keeps its members sorted by name whatever the order they are set in.
  base::Json body = base::Json::object();
  body["file_count"] = summary.file_count;
  body["root_label"] = summary.root_label;
  body["source_device_id"] = source_device_id;
  body["target_device_id"] = target_device_id;
  body["total_bytes"] = summary.total_bytes;
  return body;
}

base::Result<base::OJson> create_transfer(const std::string& hardware_id,
                                          const std::string& target_device_id,
                                          const std::string& dir) {
  // The whole directory is read before the login is looked at: the task announces what the
  // sender will find, and the sender applies its own limits when it runs.
  auto summary = KESTRUNE_TRY(summarize_transfer_dir(dir));
  // Looked up only after the scan succeeds, so a bad directory is reported even when this device
  // is not bound.
  auto source = cloud::bound_device_id(hardware_id);
  if (!source) return base::fail(std::string(kNotBound));
  cloud::RowCall call;
  // Converting to the ordered form keeps the sorted member order that transfer_create_body
  // produced.
  call.body = base::to_ordered(transfer_create_body(summary, *source, target_device_id));
  return cloud::run(kCreateRow, hardware_id, call);
}

std::string_view action_name(TransferAction action) {
  switch (action) {
    case TransferAction::Accept:
      return "accept";
    case TransferAction::Reject:
      return "reject";
    case TransferAction::Abort:
      return "abort";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

base::Status post_transfer_action(const std::string& hardware_id, std::string_view task_id,
                                  TransferAction action) {
  cloud::RowCall call;
  call.values = {{"taskId", std::string(task_id)}, {"action", std::string(action_name(action))}};
  // Only success matters here; the row's null answer is discarded.
  KESTRUNE_TRY(cloud::run(kActionRow, hardware_id, call));
  return {};
}

}  // namespace linkage
