/*
 * Reads hardware, operating-system and process facts from the files the kernel exposes under proc,
 * sys and etc, each looked up relative to a root folder. When the root is "/", the host name and
 * kernel release come from system calls instead of files. CPU use is the change in tick counters
 * across one pause, and both the pause and the disk sizing can be replaced through the
 * constructor. A process-wide reader is built once and can be swapped under a mutex by
 * set_system_info_for_tests.
 */
#include "base/sysinfo.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/ascii.h"
#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"

namespace base {
namespace {

// Reads the whole file as bytes. It gives nothing when the file cannot be opened or a read fails,
// and an empty file gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// Blanks around the values of system files and the lines of their key-value forms.
std::string_view trim(std::string_view s) { return base::trim(s, " \t\r\n"); }

// The value after "KEY=" on the first line that starts with it.
std::optional<std::string> key_value(std::string_view text, std::string_view key) {
  // Lines are split on '\n'. A line must hold the key, then '=', then at least one character, so
  // "KEY=" alone or "KEY_X=1" is passed over and the search goes on.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

std::string without_quotes(std::string value) {
  // Every double quote is removed, not just the outer pair, and blanks are then trimmed: a quoted
  // 12 gives 12.
  std::erase(value, '"');
  return std::string(trim(value));
}

// Mount-table fields escape blanks and backslashes as octal ("\040").
std::string unescape_mount_field(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash needs three octal digits after it: "\040" becomes 0*64 + 4*8 + 0 = 32, a blank.
    // Any other backslash is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  // from_chars stops at the first non-digit, so "12 kB" gives 12. Only an empty input, a non-digit
  // start or a value beyond 64 bits gives nothing.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// Copies the two sizes from file_system_space; nothing when that query fails.
std::optional<DiskSpace> statvfs_space(const std::filesystem::path& path) {
  auto space = base::file_system_space(path);
  if (!space) return std::nullopt;
  DiskSpace out;
  out.total_bytes = space->total_bytes;
  out.available_bytes = space->available_bytes;
  return out;
}

// Every reader resolves its files through at(), so all of them follow root_; live_ only switches
// kernel_release and host_name to system calls.
class TreeSystemInfo final : public SystemInfo {
 public:
  TreeSystemInfo(std::filesystem::path root, DiskSpaceFn disk_space, SampleSleepFn sleep)
      : root_(std::move(root)),
        live_(root_ == "/"),
        disk_space_(std::move(disk_space)),
        sleep_(std::move(sleep)) {
    // Empty callbacks are replaced here, so sleep_ and disk_space_ are always callable after
    // construction.
    if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!disk_space_) {
      // The mount is made relative and placed under the root, so mount "/home" is sized at
      // root_/home; with root "/" that is /home itself.
      disk_space_ = [root = root_](const std::filesystem::path& mount) {
        return statvfs_space(root / mount.relative_path());
      };
    }
  }

  std::vector<CpuInfo> cpus() const override {
    std::vector<CpuInfo> out;
    auto text = read_text(at("proc/cpuinfo"));
    if (!text) return out;
    // Each logical CPU is a block that starts with "processor"; its brand is "model name".
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      auto key = trim(std::string_view(line).substr(0, colon));
      auto value = trim(std::string_view(line).substr(colon + 1));
      if (key == "processor") {
        out.push_back({});
      } else if (key == "model name" && !out.empty() && out.back().brand.empty()) {
        out.back().brand = std::string(value);
      } else if (key == "cpu MHz" && !out.empty()) {
        // "2893.202": whole megahertz.
        out.back().frequency_mhz = parse_u64(value.substr(0, value.find('.'))).value_or(0);
      }
    }
    // Without "cpu MHz" (most ARM systems) cpufreq knows the current frequency, in kHz.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].frequency_mhz != 0) continue;
      auto khz =
          read_text(at(fmt_path("sys/devices/system/cpu/cpu{}/cpufreq/scaling_cur_freq", i)));
      // 1800000 kHz gives 1800 MHz. The CPU number used in the path is the block's position in
      // cpuinfo.
      if (khz) out[i].frequency_mhz = parse_u64(trim(*khz)).value_or(0) / 1000;
    }
    return out;
  }

  MemoryInfo memory() const override {
    MemoryInfo out;
    auto text = read_text(at("proc/meminfo"));
    if (!text) return out;
    // Finds the "Key:" line, e.g. "MemTotal: 16384 kB", and turns KiB into bytes: 16384 gives
    // 16777216. A missing, unparsable or overflowing value gives 0.
    auto kib = [&](std::string_view key) -> std::uint64_t {
      auto v = key_value_colon(*text, key);
      if (!v) return 0;
      auto n = parse_u64(*v);
      if (!n || *n > UINT64_MAX / 1024) return 0;
      return *n * 1024;
    };
    out.total_bytes = kib("MemTotal");
    out.available_bytes = kib("MemAvailable");
    return out;
  }

  std::vector<DiskInfo> disks() const override {
    std::vector<DiskInfo> out;
    auto text = read_text(at("proc/self/mounts"));
    // /proc/mounts serves only when /proc/self/mounts cannot be read.
    if (!text) text = read_text(at("proc/mounts"));
    if (!text) return out;
    std::set<std::string> seen_devices;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string device, mount, type;
      // The first three blank-separated fields are device, mount point and type; a shorter line is
      // skipped.
      if (!(fields >> device >> mount >> type)) continue;
      device = unescape_mount_field(device);
      mount = unescape_mount_field(mount);
      if (is_skipped_fs_type(type)) continue;
      // A device mounted twice (bind mounts, subvolumes) is one disk.
      if (!seen_devices.insert(device).second) continue;
      auto space = disk_space_(mount);
      if (!space) continue;
      out.push_back({device, mount, type, space->total_bytes, space->available_bytes});
    }
    return out;
  }

  std::optional<std::string> os_version() const override {
    if (auto text = read_text(at("etc/os-release"))) {
      // os-release is preferred; lsb-release is read only when os-release is missing or has no
      // VERSION_ID.
      if (auto v = key_value(*text, "VERSION_ID")) return without_quotes(*v);
    }
    if (auto text = read_text(at("etc/lsb-release"))) {
      if (auto v = key_value(*text, "DISTRIB_RELEASE")) return without_quotes(*v);
    }
    return std::nullopt;
  }

  std::optional<std::string> long_os_version() const override {
    auto version = os_version();
    std::optional<std::string> name;
    if (auto text = read_text(at("etc/os-release"))) {
      if (auto v = key_value(*text, "NAME")) name = without_quotes(*v);
    }
    if (!name) {
      if (auto text = read_text(at("etc/lsb-release"))) {
        if (auto v = key_value(*text, "DISTRIB_ID")) name = without_quotes(*v);
      }
    }
    // Either part alone is enough: version "12" with no name gives "Linux 12". An empty value is
    // left out but still counts as known, so both empty gives "Linux".
    if (!version && !name) return std::nullopt;
    std::string out = "Linux";
    if (version && !version->empty()) out += " " + *version;
    if (name && !name->empty()) out += " " + *name;
    return out;
  }

  std::string kernel_release() const override {
    std::string raw;
    if (live_) {
      struct utsname u {};
      if (::uname(&u) != 0) return {};
      // The whole fixed-size field is copied, trailing zero bytes included; the loop below drops
      // them.
      raw.assign(u.release, sizeof u.release);
    } else {
      auto text = read_text(at("proc/sys/kernel/osrelease"));
      if (!text) return {};
      raw = std::string(trim(*text));
    }
    // The whole field is scanned; zero bytes are skipped, not taken as its end, and each
    // byte is one character (its code point), written as UTF-8.
    std::string out;
    for (unsigned char c : raw)
      if (c != 0) base::append_utf8(out, c);
    return out;
  }

  std::optional<std::string> host_name() const override {
    std::string name;
    if (live_) {
      std::array<char, 256> buf{};
      // The buffer starts zeroed and gethostname is given one byte less, so the last byte stays a
      // terminator even when the name is cut.
      if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
      name.assign(buf.data(), ::strnlen(buf.data(), buf.size()));
    } else {
      auto text = read_text(at("proc/sys/kernel/hostname"));
      if (!text) return std::nullopt;
      name = std::string(trim(*text));
      // A name read from the file ends at its first zero byte, matching what strnlen does for the
      // live case.
      if (auto z = name.find('\0'); z != std::string::npos) name.resize(z);
    }
    // A name that is not valid UTF-8 gives nothing rather than a repaired text.
    if (!base::is_valid_utf8(name)) return std::nullopt;
    return name;
  }

  std::optional<std::string> machine_id() const override {
    for (auto rel : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
      auto text = read_text(at(rel));
      if (!text) continue;
      // Case and surrounding blanks are normalised first, so an id in capitals with a trailing
      // newline is accepted as its lowercase form.
      auto id = base::ascii::to_lower(trim(*text));
      // Exactly 32 hexadecimal digits are required; anything else moves on to the next file.
      bool hex = id.size() == 32 && std::all_of(id.begin(), id.end(), base::ascii::is_xdigit);
      // An all-zero id is "not yet initialised", not an identity.
      if (hex && id != std::string(32, '0')) return id;
    }
    return std::nullopt;
  }

  std::vector<ProcessInfo> processes() const override {
    std::vector<ProcessInfo> out;
    // Only the info is kept; the ticks and start time serve measure_processes alone.
    for (auto& p : read_process_table()) out.push_back(std::move(p.info));
    return out;
  }

  ProcessSnapshot measure_processes() const override {
    auto cpu_before = read_cpu_times();
    auto before = read_process_table();
    // Both readings sit on either side of one pause of kCpuSampleInterval, so a call blocks at
    // least that long.
    sleep_(kCpuSampleInterval);
    auto cpu_after = read_cpu_times();
    auto after = read_process_table();

    ProcessSnapshot out;
    out.cpu_usage = busy_percent(cpu_before, cpu_after);
    // Per-process use is measured against the time one CPU had: the total ticks of all CPUs
    // divided by their number.
    double one_cpu_ticks = 0;
    if (cpu_before && cpu_after && cpu_after->total > cpu_before->total && cpu_after->count > 0)
      one_cpu_ticks = static_cast<double>(cpu_after->total - cpu_before->total) / cpu_after->count;
    std::unordered_map<std::uint32_t, const ProcessSample*> first;
    // Pointers into before stay valid because before is not changed after this point.
    for (const auto& p : before) first.emplace(p.info.pid, &p);
    for (auto& p : after) {
      auto it = first.find(p.info.pid);
      // Only a process seen twice has a use; a pid taken over by a new process (another start
      // time) is a new process.
      if (it == first.end() || it->second->start_time != p.start_time) continue;
      // When one_cpu_ticks is 0 or the counter went backwards, the process is still listed, with
      // cpu_percent as ProcessInfo sets it by default.
      if (one_cpu_ticks > 0 && p.cpu_ticks >= it->second->cpu_ticks)
        p.info.cpu_percent =
            static_cast<float>((p.cpu_ticks - it->second->cpu_ticks) / one_cpu_ticks * 100.0);
      out.processes.push_back(std::move(p.info));
    }
    return out;
  }

  float cpu_usage() const override {
    auto before = read_cpu_times();
    sleep_(kCpuSampleInterval);
    // A reading that cannot be taken on either side makes the result 0.
    return busy_percent(before, read_cpu_times());
  }

 private:
  struct CpuTimes {
    // The sum of the eight counters on the "cpu" line.
    std::uint64_t total = 0;
    // idle plus iowait.
    std::uint64_t idle = 0;
    std::uint64_t count = 0;  // logical CPUs listed
  };

  struct ProcessSample {
    ProcessInfo info;
    std::uint64_t cpu_ticks = 0;   // user + system time
    std::uint64_t start_time = 0;  // ticks after boot; tells a reused pid apart
  };

  template <class... A>
  static std::string fmt_path(std::string_view pattern, A... args) {
    std::string out(pattern);
    ((out.replace(out.find("{}"), 2, std::to_string(args))), ...);
    return out;
  }

  // The "cpu" line of /proc/stat: busy and idle ticks of all CPUs together.
  std::optional<CpuTimes> read_cpu_times() const {
    auto text = read_text(at("proc/stat"));
    if (!text) return std::nullopt;
    std::optional<CpuTimes> out;
    std::istringstream in(*text);
    std::string line;
    std::uint64_t count = 0;
    while (std::getline(in, line)) {
      if (line.starts_with("cpu ")) {
        std::istringstream fields(line.substr(4));
        std::uint64_t v[8] = {};
        // Columns the line lacks read as 0, because the array starts zeroed.
        for (auto& x : v) fields >> x;  // user nice system idle iowait irq softirq steal
        CpuTimes t;
        for (auto x : v) t.total += x;
        t.idle = v[3] + v[4];
        out = t;
      } else if (line.starts_with("cpu")) {
        // Per-CPU lines ("cpu0", "cpu1", ...) are only counted; four of them give count 4.
        ++count;
      }
    }
    if (out) out->count = count;
    return out;
  }

  static float busy_percent(const std::optional<CpuTimes>& a, const std::optional<CpuTimes>& b) {
    // A missing reading or a total that did not grow gives 0. A total up 1000 with idle up 250
    // gives 75%.
    if (!a || !b || b->total <= a->total) return 0;
    double total = static_cast<double>(b->total - a->total);
    double idle = b->idle >= a->idle ? static_cast<double>(b->idle - a->idle) : 0;
    return static_cast<float>(std::max(0.0, (total - idle) / total * 100.0));
  }

  std::vector<ProcessSample> read_process_table() const {
    std::vector<ProcessSample> out;
    DIR* dir = ::opendir(at("proc").c_str());
    if (dir == nullptr) return out;
    std::vector<std::uint32_t> pids;
    while (const dirent* e = ::readdir(dir)) {
      // Only names that parse_decimal accepts as a nonzero number count as pids, so other entries
      // under proc are left out.
      auto pid = base::parse_decimal<std::uint32_t>(e->d_name);
      if (pid && *pid != 0) pids.push_back(*pid);
    }
    ::closedir(dir);
    // Sorting orders the listing by pid, whatever order the directory gives.
    std::sort(pids.begin(), pids.end());
    // Read once for the process's life; max keeps it at least 1 if sysconf fails with -1.
    static const long page = std::max(1L, ::sysconf(_SC_PAGESIZE));
    for (auto pid : pids) {
      auto base = at("proc") / std::to_string(pid);
      auto stat = read_text(base / "stat");
      if (!stat) continue;  // ended meanwhile
      // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so it runs to
      // the last ')'.
      auto open = stat->find('(');
      auto close = stat->rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      std::string comm = stat->substr(open + 1, close - open - 1);
      std::vector<std::string_view> f;  // f[0] is field 3 (state)
      std::string_view rest = std::string_view(*stat).substr(close + 1);
      for (std::size_t i = 0; i < rest.size();) {
        auto b = rest.find_first_not_of(" \n", i);
        if (b == std::string_view::npos) break;
        auto e = rest.find_first_of(" \n", b);
        if (e == std::string_view::npos) e = rest.size();
        f.push_back(rest.substr(b, e - b));
        i = e;
      }
      if (f.size() < 22) continue;
      ProcessSample sample;
      sample.info.pid = pid;
      // f[11] and f[12] are fields 14 and 15 (user and system ticks), f[19] is field 22 (start
      // time) and f[21] is field 24 (resident pages); the size check above guarantees f[21]
      // exists.
      sample.cpu_ticks = parse_u64(f[11]).value_or(0) + parse_u64(f[12]).value_or(0);
      sample.start_time = parse_u64(f[19]).value_or(0);
      std::uint64_t rss_pages = parse_u64(f[21]).value_or(0);
      // A page count whose byte size would overflow is clamped to the largest value.
      sample.info.rss_bytes = rss_pages > UINT64_MAX / static_cast<std::uint64_t>(page)
                                  ? UINT64_MAX
                                  : rss_pages * static_cast<std::uint64_t>(page);
      sample.info.exe = read_link(base / "exe");
      // comm and the link target are raw kernel bytes, so the chosen name passes through
      // lossy_utf8 before being stored.
      sample.info.name = base::lossy_utf8(full_name(comm, sample.info.exe));
      out.push_back(std::move(sample));
    }
    return out;
  }

  // The kernel keeps 15 bytes of a process name. A cut name that begins the executable's base
  // name is that base name.
  static std::string full_name(const std::string& comm, const std::optional<std::string>& exe) {
    constexpr std::size_t kCommMax = 15;
    // comm "abcdefghijklmno" (15 bytes) with exe "/opt/abcdefghijklmnopq" gives
    // "abcdefghijklmnopq". A shorter comm is already whole and is returned as it is.
    if (comm.size() != kCommMax || !exe) return comm;
    std::string_view base = *exe;
    if (auto slash = base.rfind('/'); slash != std::string_view::npos)
      base.remove_prefix(slash + 1);
    if (base.size() > kCommMax && base.starts_with(comm)) return std::string(base);
    return comm;
  }

  static std::optional<std::string> read_link(const std::filesystem::path& link) {
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
      if (n < 0) return std::nullopt;
      // readlink adds no terminator and fills the buffer when the target may be longer, so only a
      // result shorter than the buffer is known to be whole.
      if (static_cast<std::size_t>(n) < buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        return buf;
      }
      if (buf.size() >= (1u << 16)) return std::nullopt;
      // The size goes 256, 1024, 4096, 16384, 65536; a target that fills 65536 bytes gives
      // nothing.
      buf.resize(buf.size() * 4);
    }
  }

  std::filesystem::path at(std::string_view rel) const { return root_ / rel; }

  static std::optional<std::string> key_value_colon(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      auto line = text.substr(pos, end - pos);
      // The key must be followed directly by ':', so a longer key that begins with it does not
      // match. The value is trimmed and a trailing "kB" removed.
      if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
        auto v = trim(line.substr(key.size() + 1));
        if (v.ends_with("kB")) v = trim(v.substr(0, v.size() - 2));
        return std::string(v);
      }
      pos = end + 1;
    }
    return std::nullopt;
  }

  std::filesystem::path root_;
  bool live_;
  DiskSpaceFn disk_space_;
  SampleSleepFn sleep_;
};

// Guards g_reader only. The live reader needs no lock, since it is built once by a function-local
// static.
std::mutex g_reader_mutex;
std::shared_ptr<const SystemInfo> g_reader;

}  // namespace

bool is_skipped_fs_type(std::string_view t) {
  // Network and FUSE mounts: sizing them can hang on a dead server.
  static constexpr std::array<std::string_view, 17> kNetwork = {
      "nfs",  "nfs4",      "cifs",   "smb3", "smbfs", "sshfs", "9p",   "afs",    "ncpfs",
      "ceph", "glusterfs", "lustre", "gfs2", "ocfs2", "davfs", "fuse", "fuseblk"};
  // Pseudo and in-memory file systems, and read-only images that are not disks.
  static constexpr std::array<std::string_view, 26> kPseudo = {
      "proc",      "sysfs",      "tmpfs",       "devtmpfs", "devpts",     "cgroup",  "cgroup2",
      "pstore",    "securityfs", "debugfs",     "tracefs",  "configfs",   "fusectl", "mqueue",
      "hugetlbfs", "bpf",        "binfmt_misc", "autofs",   "rpc_pipefs", "nsfs",    "efivarfs",
      "ramfs",     "rootfs",     "squashfs",    "iso9660",  "selinuxfs"};
  // The prefixes catch every FUSE subtype, such as "fuse.sshfs", and every type starting with
  // "nfs".
  if (t.starts_with("fuse.") || t.starts_with("nfs")) return true;
  return std::find(kNetwork.begin(), kNetwork.end(), t) != kNetwork.end() ||
         std::find(kPseudo.begin(), kPseudo.end(), t) != kPseudo.end();
}

std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path root, DiskSpaceFn disk_space,
                                             SampleSleepFn sleep) {
  return std::make_unique<TreeSystemInfo>(std::move(root), std::move(disk_space), std::move(sleep));
}

const SystemInfo& system_info() {
  // Built on the first call with make_system_info's default arguments and kept for the process's
  // life.
  static const std::shared_ptr<const SystemInfo> live = make_system_info();
  std::lock_guard lock(g_reader_mutex);
  // The override is kept alive by g_reader until a test replaces it after its readers ended.
  return g_reader ? *g_reader : *live;
}

void set_system_info_for_tests(std::shared_ptr<const SystemInfo> reader) {
  std::lock_guard lock(g_reader_mutex);
  // An empty pointer sends later calls back to the live reader.
  g_reader = std::move(reader);
}

}  // namespace base
