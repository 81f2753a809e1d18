/*
 * Builds the hardware fingerprint. compute_hardware_fingerprint reads CPU, memory, disk and OS
 * details from a base::SystemInfo, turns the OS machine id into a per-application id, and hashes
 * that with a fixed CPU placeholder into the fingerprint id. The cached copy in hardware.json is
 * read and written only by load_cached_fingerprint and save_cached_fingerprint.
 * current_fingerprint prefers a cached copy to a fresh reading and never stores one. The remaining
 * helpers give the host name, the OS version and a fixed Linux hardware report.
 */
#include "cloud/hardware.h"

#include "base/crypto.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/time.h"

namespace cloud {
namespace {

// Fixed, program-specific id that the machine id is mixed with (the way systemd derives
// per-application ids), so the machine id itself never reaches the cloud.
constexpr std::string_view kAppIdSource = "cn.kestrune.pennowe";

}  // namespace

// The separator keeps ("ab", "c") apart from ("a", "bc"). Only the first 16 of the 32 digest bytes
// are kept, so the result is always 32 hex characters.
std::string hardware_id_from(std::string_view motherboard_serial, std::string_view cpu_id) {
  base::crypto::Sha256 h;
  h.update(motherboard_serial);
  h.update("|");
  h.update(cpu_id);
  return base::crypto::to_hex(base::crypto::view(h.finish()).substr(0, 16));
}

std::optional<std::string> app_specific_machine_id(std::string_view machine_id) {
  // from_hex_exact must fill all 16 key bytes. A machine id of any other length, or with a non-hex
  // character, gives nothing rather than a partial key.
  base::crypto::Secret<16> key;
  if (!base::crypto::from_hex_exact(machine_id, key.bytes)) return std::nullopt;
  auto app_hash = base::crypto::sha256(kAppIdSource);
  auto mac = base::crypto::hmac_sha256(base::crypto::view(key.bytes),
                                       base::crypto::view(app_hash).substr(0, 16));
  // A UUID of version 4, variant 1, as systemd forms application-specific ids.
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
  // Worked example: 0xA7 at byte 6 becomes 0x47, and 0xFF at byte 8 becomes 0xBF. Only these two
  // bytes change, and only the first 16 of the 32 HMAC bytes are kept.
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
  return base::crypto::to_hex(base::crypto::view(mac).substr(0, 16));
}

HardwareFingerprint compute_hardware_fingerprint(const base::SystemInfo& reader, std::int64_t now) {
  HardwareFingerprint fp;
  auto cpus = reader.cpus();
  // When no CPUs are reported, the model is empty and the core count is zero. The core count is
  // the number of entries, clamped to the uint32 range.
  fp.raw_components.cpu_model = cpus.empty() ? std::string() : cpus.front().brand;
  fp.raw_components.cpu_cores = static_cast<std::uint32_t>(
      std::min<std::size_t>(cpus.size(), std::numeric_limits<std::uint32_t>::max()));
  // Shifting by 20 gives whole MiB, rounded down: 8 GiB (8589934592 bytes) gives 8192.
  fp.raw_components.ram_total_mb = reader.memory().total_bytes >> 20;
  // Summed first, then shifted once: the fractions of each disk add up.
  std::uint64_t disk_sum = 0;
  for (const auto& d : reader.disks()) {
    // An overflowing sum saturates at UINT64_MAX instead of wrapping to a small total.
    if (__builtin_add_overflow(disk_sum, d.total_bytes, &disk_sum)) disk_sum = UINT64_MAX;
  }
  // Two disks of 1.5 GiB each give 3 here, where shifting each disk first would give 1 + 1 = 2.
  fp.raw_components.disk_total_gb = disk_sum >> 30;
  fp.raw_components.os_version = reader.os_version().value_or("");
  fp.raw_components.os_build = reader.kernel_release();

  auto machine = reader.machine_id();
  // Without a machine id, or with one that is not 32 hex characters, the board field falls back to
  // kUnknownBoard, and every such computer then gets the same id.
  auto serial = machine ? app_specific_machine_id(*machine) : std::nullopt;
  fp.motherboard_serial = serial ? *serial : std::string(kUnknownBoard);
  // The CPU part is always the placeholder, so the id depends on the machine id alone;
  // raw_components never enter it.
  fp.cpu_id = std::string(kUnknownCpu);
  fp.id = hardware_id_from(fp.motherboard_serial, fp.cpu_id);
  fp.collected_at = now;
  return fp;
}

HardwareFingerprint compute_hardware_fingerprint() {
  return compute_hardware_fingerprint(base::system_info(), base::now_timestamp());
}

std::optional<std::filesystem::path> hardware_cache_path() {
  return base::data_file("hardware.json");
}

std::optional<HardwareFingerprint> load_cached_fingerprint() {
  auto path = hardware_cache_path();
  if (!path) return std::nullopt;
  auto fp = base::read_record<HardwareFingerprint>(*path);
  if (!fp) return std::nullopt;
  return std::move(*fp);
}

base::Result<std::filesystem::path> save_cached_fingerprint(
    const HardwareFingerprint& fingerprint) {
  auto path = hardware_cache_path();
  if (!path) return base::fail("no data folder");
  KESTRUNE_TRY(base::write_record(*path, fingerprint));
  return *path;
}

HardwareFingerprint current_fingerprint(std::optional<HardwareFingerprint> cached) {
  // A cached fingerprint wins however old its collected_at is.
  if (cached) return std::move(*cached);
  return compute_hardware_fingerprint();
}

HardwareFingerprint current_fingerprint() { return current_fingerprint(load_cached_fingerprint()); }

std::string current_hardware_id() { return current_fingerprint().id; }

std::string device_name() { return base::system_info().host_name().value_or("Unknown"); }

std::string os_info() {
  auto v = base::system_info().os_version();
  // An empty version also counts as unknown here, while the fingerprint records it as an empty
  // string.
  return v && !v->empty() ? *v : std::string("Unknown");
}

HardwareReport linux_hardware_report() {
  HardwareReport r;
  // supported stays false and every list stays empty; only the fixed summary and note are filled.
  r.summary = "硬件检测仅支持 Windows；当前环境跳过（开发模式安全保护）";
  r.notes = {"在 Windows 设备上可查看硬盘 SMART、电池损耗、内存/显卡/主板信息"};
  return r;
}

}  // namespace cloud
