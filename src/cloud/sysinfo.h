// Our own reader of the running system (/proc, /sys, statvfs, the OS release files, uname),
// rooted at a path prefix so tests can point it at a fixture tree. Any thread; no shared state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cloud {

struct CpuInfo {
  std::string brand;  // "model name" of /proc/cpuinfo; empty when the system gives none
};

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct DiskInfo {
  std::string device;       // the mount source, e.g. "/dev/sda1"
  std::string mount_point;  // as listed in the mount table
  std::string fs_type;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct DiskSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // One entry per logical CPU, in the order the system lists them.
  virtual std::vector<CpuInfo> cpus() const = 0;
  virtual MemoryInfo memory() const = 0;
  // Local disks only: network, FUSE and pseudo file systems are skipped, a device mounted
  // twice is listed once.
  virtual std::vector<DiskInfo> disks() const = 0;
  // VERSION_ID of /etc/os-release without double quotes, else DISTRIB_RELEASE of
  // /etc/lsb-release; nothing when neither is found.
  virtual std::optional<std::string> os_version() const = 0;
  // "Linux", the release version and the distribution name, separated by blanks; nothing
  // when neither the version nor the name is known.
  virtual std::optional<std::string> long_os_version() const = 0;
  // uname's release field; empty when it cannot be read.
  virtual std::string kernel_release() const = 0;
  // The host name up to its first zero byte; nothing when it cannot be read or is not UTF-8.
  virtual std::optional<std::string> host_name() const = 0;
  // The 32 hex characters of the machine id (/etc/machine-id, else
  // /var/lib/dbus/machine-id), lower case; nothing when neither holds a valid id.
  virtual std::optional<std::string> machine_id() const = 0;
};

// Sizes a mounted file system (statvfs); nothing when it cannot be asked.
using DiskSpaceFn = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

// The reader of a file tree: `root` "/" is the running system (uname and gethostname are
// asked directly); any other root is a fixture tree whose proc/sys/kernel/osrelease and
// proc/sys/kernel/hostname stand in for them. `disk_space` defaults to statvfs on
// root + mount point.
std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path root = "/",
                                             DiskSpaceFn disk_space = {});

// The process-wide reader, the running system unless a test replaced it.
const SystemInfo& system_info();
// Tests: replaces the process-wide reader (nullptr restores the running system's).
void set_system_info_for_tests(std::shared_ptr<const SystemInfo> reader);

// True for file systems that are never sized as disks: network and FUSE mounts (a dead
// server must not hang the reading) and pseudo file systems.
bool is_skipped_fs_type(std::string_view fs_type);

}  // namespace cloud
