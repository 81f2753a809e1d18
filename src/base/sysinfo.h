// Our own reader of the running system (/proc, /sys, statvfs, the OS release files, uname),
// rooted at a path prefix so tests can point it at a fixture tree. Any thread; no shared state.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base {

struct CpuInfo {
  std::string brand;  // "model name" of /proc/cpuinfo; empty when the system gives none
  std::uint64_t frequency_mhz = 0;  // "cpu MHz" of /proc/cpuinfo, else cpufreq's current; 0 unknown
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

struct ProcessInfo {
  std::uint32_t pid = 0;
  // The kernel's name (comm), invalid UTF-8 replaced; where the kernel cut it at 15 bytes and it
  // begins the executable's base name, that longer name, so keyword lists still match.
  std::string name;
  std::optional<std::string> exe;  // the executable's path as raw bytes; none when unknown
  std::uint64_t rss_bytes = 0;
  float cpu_percent = 0;  // percent of one CPU between the two readings of measure_processes
};

// Two readings of the process table and the CPU counters, kCpuSampleInterval apart.
struct ProcessSnapshot {
  std::vector<ProcessInfo> processes;
  float cpu_usage = 0;  // share of all CPUs busy between the readings, in percent
};

inline constexpr std::chrono::milliseconds kCpuSampleInterval{200};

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
  // The running processes in ascending pid order, one reading (cpu_percent stays 0). A process
  // that ends while it is read is left out.
  virtual std::vector<ProcessInfo> processes() const = 0;
  // The processes with their CPU use, and the global CPU use, from two readings
  // kCpuSampleInterval apart (through the reader's sleep); processes gone by the second reading
  // are left out.
  virtual ProcessSnapshot measure_processes() const = 0;
  // The global CPU use between two readings kCpuSampleInterval apart, in percent.
  virtual float cpu_usage() const = 0;
};

// Sizes a mounted file system (statvfs); nothing when it cannot be asked.
using DiskSpaceFn = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;
// Waits between two CPU readings; tests change the fixture tree here instead of waiting.
using SampleSleepFn = std::function<void(std::chrono::milliseconds)>;

// The reader of a file tree: `root` "/" is the running system (uname and gethostname are
// asked directly); any other root is a fixture tree whose proc/sys/kernel/osrelease and
// proc/sys/kernel/hostname stand in for them. `disk_space` defaults to statvfs on
// root + mount point; `sleep` to a real sleep.
std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path root = "/",
                                             DiskSpaceFn disk_space = {}, SampleSleepFn sleep = {});

// The process-wide reader, the running system unless a test replaced it.
const SystemInfo& system_info();
// Tests: replaces the process-wide reader (nullptr restores the running system's).
void set_system_info_for_tests(std::shared_ptr<const SystemInfo> reader);

// True for file systems that are never sized as disks: network and FUSE mounts (a dead
// server must not hang the reading) and pseudo file systems.
bool is_skipped_fs_type(std::string_view fs_type);

}  // namespace base
