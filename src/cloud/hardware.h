// The hardware fingerprint that identifies this computer to the cloud, its cache file
// "hardware.json" and the host-name and OS helpers used in bind requests. Any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sysinfo.h"

namespace cloud {

inline constexpr std::string_view kHardwareTarget = "kestrune_client::core::hardware";
inline constexpr std::string_view kUnknownBoard = "UNKNOWN_MB";
inline constexpr std::string_view kUnknownCpu = "UNKNOWN_CPU";

struct RawComponents {
  std::string cpu_model;
  std::uint32_t cpu_cores = 0;
  std::uint64_t ram_total_mb = 0;
  std::uint64_t disk_total_gb = 0;
  std::string os_version;
  std::string os_build;
  static constexpr auto fields() {
    return std::tuple{base::field("cpu_model", &RawComponents::cpu_model),
                      base::field("cpu_cores", &RawComponents::cpu_cores),
                      base::field("ram_total_mb", &RawComponents::ram_total_mb),
                      base::field("disk_total_gb", &RawComponents::disk_total_gb),
                      base::field("os_version", &RawComponents::os_version),
                      base::field("os_build", &RawComponents::os_build)};
  }
};

struct HardwareFingerprint {
  std::string id;  // 32 lower-case hex characters
  std::string motherboard_serial;
  std::string cpu_id;
  RawComponents raw_components;
  std::int64_t collected_at = 0;
  static constexpr auto fields() {
    return std::tuple{base::field("id", &HardwareFingerprint::id),
                      base::field("motherboard_serial", &HardwareFingerprint::motherboard_serial),
                      base::field("cpu_id", &HardwareFingerprint::cpu_id),
                      base::field("raw_components", &HardwareFingerprint::raw_components),
                      base::field("collected_at", &HardwareFingerprint::collected_at)};
  }
};

// The answer of `get_hardware_health`; on Linux always `linux_hardware_report()`.
struct HardwareReport {
  bool supported = false;
  std::vector<base::Json> disks;
  std::optional<base::Json> battery;
  std::vector<base::Json> memory;
  std::uint64_t memory_total_gb = 0;
  std::vector<base::Json> gpus;
  std::optional<base::Json> baseboard;
  std::vector<std::string> warnings;
  std::string summary;
  std::vector<std::string> notes;
  static constexpr auto fields() {
    return std::tuple{base::field("supported", &HardwareReport::supported),
                      base::field("disks", &HardwareReport::disks),
                      base::field("battery", &HardwareReport::battery),
                      base::field("memory", &HardwareReport::memory),
                      base::field("memory_total_gb", &HardwareReport::memory_total_gb),
                      base::field("gpus", &HardwareReport::gpus),
                      base::field("baseboard", &HardwareReport::baseboard),
                      base::field("warnings", &HardwareReport::warnings),
                      base::field("summary", &HardwareReport::summary),
                      base::field("notes", &HardwareReport::notes)};
  }
};

// First 16 bytes of SHA-256 over serial, "|" and CPU id, as 32 lower-case hex characters.
std::string hardware_id_from(std::string_view motherboard_serial, std::string_view cpu_id);

// This program's own id derived from the machine id (HMAC-SHA256 keyed with the machine id's
// 16 bytes over a fixed application id, first 16 bytes, UUID v4 bits, 32 lower-case hex), so
// the raw machine id never leaves the computer. Nothing when `machine_id` is not 32 hex chars.
std::optional<std::string> app_specific_machine_id(std::string_view machine_id);

// A fresh reading; never fails, never touches "hardware.json".
HardwareFingerprint compute_hardware_fingerprint();
HardwareFingerprint compute_hardware_fingerprint(const base::SystemInfo& reader, std::int64_t now);

// "hardware.json" in the data folder, or nothing.
std::optional<std::filesystem::path> hardware_cache_path();
// The fingerprint in "hardware.json"; nothing when absent or not a valid record.
std::optional<HardwareFingerprint> load_cached_fingerprint();
// Writes "hardware.json" (pretty JSON); gives its path.
base::Result<std::filesystem::path> save_cached_fingerprint(const HardwareFingerprint& fingerprint);

// The cached fingerprint when given, else a fresh reading; never writes the cache.
HardwareFingerprint current_fingerprint(std::optional<HardwareFingerprint> cached);
HardwareFingerprint current_fingerprint();
// The id of `current_fingerprint()`.
std::string current_hardware_id();

// The host name, or "Unknown".
std::string device_name();
// The OS version (VERSION_ID of /etc/os-release, else DISTRIB_RELEASE of /etc/lsb-release),
// or "Unknown".
std::string os_info();

HardwareReport linux_hardware_report();

}  // namespace cloud
