// The account side of a transfer: the owner's devices with the fingerprints of their keys, the
// creation of a transfer task for a local directory, and the three actions on a task. Every
// call carries the account token. Any thread; blocking (network, and the directory scan).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace linkage {

// One device of the account as the linkage sees it.
struct LinkageDevice {
  std::string device_id;
  std::optional<std::string> device_name;
  std::string carrier;                        // the cloud's word for the kind of device
  std::string status;                         // the cloud's word for its state
  std::optional<std::string> linkage_pubkey;  // standard Base64, as the device registered it
  // Always computed here from linkage_pubkey: what the cloud sends is never passed on.
  std::optional<std::string> pubkey_fingerprint;

  static constexpr auto fields() {
    return std::tuple{base::field("device_id", &LinkageDevice::device_id),
                      base::field("device_name", &LinkageDevice::device_name),
                      base::field_default("carrier", &LinkageDevice::carrier),
                      base::field_default("status", &LinkageDevice::status),
                      base::field("linkage_pubkey", &LinkageDevice::linkage_pubkey),
                      base::field("pubkey_fingerprint", &LinkageDevice::pubkey_fingerprint)};
  }
  bool operator==(const LinkageDevice&) const = default;
};

inline constexpr std::string_view kTransfersPath = "/api/v1/me/linkage/transfers";

inline constexpr std::string_view kNotADirectory = "所选路径不是目录";
inline constexpr std::string_view kNothingToSend = "目录里没有可传文件";
inline constexpr std::string_view kNotBound = "未登录，请先登录绑定本机";

// The member "devices" of the account's device list (absent, or an answer that is no object:
// no devices), each device with its fingerprint recomputed; or the reader's text.
base::Result<std::vector<LinkageDevice>> read_linkage_devices(const base::Json& answer);

// linkage_list_devices: the account's devices in the cloud's order, this device included.
// Errors: the request's text, server_error_text, the client's text for a body that is not
// JSON, "设备列表解析失败: {}". The answer is the JSON array of LinkageDevice.
base::Result<base::OJson> list_linkage_devices(const std::string& hardware_id);

// What a transfer task announces of its directory.
struct TransferSummary {
  std::string root_label;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
};

// Scans `dir` in full (every file read for its digest, as the sender will): kNotADirectory for a
// path that is not an existing directory (links followed), the scan's error, kNothingToSend
// for a directory without regular files.
base::Result<TransferSummary> summarize_transfer_dir(const std::string& dir);

// The creation body: members sorted by name.
base::Json transfer_create_body(const TransferSummary& summary, const std::string& source_device_id,
                                const std::string& target_device_id);

// linkage_create_transfer: scans `dir` (untrimmed), then needs this device's id (kNotBound),
// then POSTs the task. Answers the cloud's JSON answer as a plain value.
base::Result<base::OJson> create_transfer(const std::string& hardware_id,
                                          const std::string& target_device_id,
                                          const std::string& dir);

enum class TransferAction { Accept, Reject, Abort };
std::string_view action_name(TransferAction action);  // "accept", "reject", "abort"

// POST of {} to the task's action path; any 2xx is success (the body is not read).
base::Status post_transfer_action(const std::string& hardware_id, std::string_view task_id,
                                  TransferAction action);

}  // namespace linkage
