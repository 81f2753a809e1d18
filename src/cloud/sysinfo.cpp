/*
 * Reads system facts from a file-system tree. TreeSystemInfo joins every path to a root and reads
 * proc, etc and var files below it, so a prepared directory can stand in for the system. Only for
 * root "/" does it ask uname and gethostname directly. Disk sizes go through a DiskSpaceFn, which
 * defaults to statvfs on the mount under the root. system_info() hands out one process-wide live
 * reader unless set_system_info_for_tests installed another; both are guarded by g_reader_mutex.
 */
#include "cloud/sysinfo.h"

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

#include "base/utf8.h"

namespace cloud {
namespace {

// Gives the whole file as bytes. An unopenable file or a read error gives none; an empty file
// gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// All-blank input gives an empty view.
std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The value after "KEY=" on the first line that starts with it.
std::optional<std::string> key_value(std::string_view text, std::string_view key) {
  // Keys match only from a line's first character, so an indented key is not found. "VERSION_ID="
  // with nothing after it gives an empty value.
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

// Removes every double quote, not only the enclosing ones, then trims. A quoted 22.04 gives 22.04,
// and a"b gives ab.
std::string without_quotes(std::string value) {
  std::erase(value, '"');
  return std::string(trim(value));
}

// Mount-table fields escape blanks and backslashes as octal ("\040").
std::string unescape_mount_field(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded; for example, \040 is 0·64 + 4·8
    // + 0 = 32, a space. Any other backslash is kept as it is.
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

// Reads leading digits only: "123abc" gives 123. No digits, or a value past 64 bits, gives none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

std::optional<DiskSpace> statvfs_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  DiskSpace out;
  // f_frsize is the unit of the block counts; when it is zero, f_bsize is used instead.
  std::uint64_t frsize = st.f_frsize ? st.f_frsize : st.f_bsize;
  auto bytes = [frsize](std::uint64_t blocks) {
    std::uint64_t v;
    // A product past 64 bits saturates at UINT64_MAX instead of wrapping.
    return __builtin_mul_overflow(blocks, frsize, &v) ? UINT64_MAX : v;
  };
  out.total_bytes = bytes(st.f_blocks);
  out.available_bytes = bytes(st.f_bavail);
  return out;
}

// Each call reads its files afresh; nothing is cached between calls.
class TreeSystemInfo final : public SystemInfo {
 public:
  TreeSystemInfo(std::filesystem::path root, DiskSpaceFn disk_space)
      : root_(std::move(root)), live_(root_ == "/"), disk_space_(std::move(disk_space)) {
    if (!disk_space_) {
      // The default sizer makes the mount point relative and puts it under the root; for example,
      // /home under root /tmp/t is measured at /tmp/t/home.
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
      }
    }
    return out;
  }

  MemoryInfo memory() const override {
    MemoryInfo out;
    auto text = read_text(at("proc/meminfo"));
    if (!text) return out;
    auto kib = [&](std::string_view key) -> std::uint64_t {
      auto v = key_value_colon(*text, key);
      if (!v) return 0;
      auto n = parse_u64(*v);
      // The values are in KiB; for example, MemTotal 16384 gives 16,777,216 bytes. A missing line,
      // an unparsable value, or one whose byte count would overflow gives 0.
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
    // The process's own mount view is read first, and the system table only when that cannot be
    // read.
    if (!text) text = read_text(at("proc/mounts"));
    if (!text) return out;
    std::set<std::string> seen_devices;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string device, mount, type;
      // Lines with fewer than three fields are skipped. The type field is compared as it stands,
      // without unescaping.
      if (!(fields >> device >> mount >> type)) continue;
      device = unescape_mount_field(device);
      mount = unescape_mount_field(mount);
      if (is_skipped_fs_type(type)) continue;
      // A device mounted twice (bind mounts, subvolumes) is one disk.
      if (!seen_devices.insert(device).second) continue;
      // A mount that cannot be sized is dropped, but its device is already in seen_devices, so a
      // later mount of the same device is not tried.
      auto space = disk_space_(mount);
      if (!space) continue;
      out.push_back({device, mount, type, space->total_bytes, space->available_bytes});
    }
    return out;
  }

  std::optional<std::string> os_version() const override {
    // os-release is used whenever it has VERSION_ID; lsb-release is read only otherwise.
    if (auto text = read_text(at("etc/os-release"))) {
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
    // A version of 22.04 and a name of Name give "Linux 22.04 Name". An empty part is left out, so
    // a version and name that are both present but empty give "Linux".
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
      // Copies the whole fixed-size field, including its zero padding, which the loop below drops.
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
      // One byte is held back and stays zero, and strnlen is bounded by the buffer, so the length
      // never runs past it.
      if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
      name.assign(buf.data(), ::strnlen(buf.data(), buf.size()));
    } else {
      auto text = read_text(at("proc/sys/kernel/hostname"));
      if (!text) return std::nullopt;
      name = std::string(trim(*text));
      // The name is cut at its first zero byte.
      if (auto z = name.find('\0'); z != std::string::npos) name.resize(z);
    }
    // A name that is not valid UTF-8 gives none, whether read live or from the tree.
    if (!base::is_valid_utf8(name)) return std::nullopt;
    return name;
  }

  // The files are tried in order. One that is unreadable or holds no valid id moves on to the
  // next.
  std::optional<std::string> machine_id() const override {
    for (auto rel : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
      auto text = read_text(at(rel));
      if (!text) continue;
      auto id = std::string(trim(*text));
      // Case is folded first, so an upper-case id is accepted and returned in lower case.
      std::transform(id.begin(), id.end(), id.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      bool hex = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                 });
      // An all-zero id is "not yet initialised", not an identity.
      if (hex && id != std::string(32, '0')) return id;
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path at(std::string_view rel) const { return root_ / rel; }

  // Works like key_value but expects ':' after the key, trims the value and drops a trailing "kB".
  // For example, "MemTotal:  16384 kB" gives "16384".
  static std::optional<std::string> key_value_colon(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      auto line = text.substr(pos, end - pos);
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
};

// When g_reader is set, it replaces the live reader for every system_info() call. The mutex guards
// only the pointer, not the use of the reader returned.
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
  // Any type beginning with "fuse." or "nfs" is skipped even when it is not listed.
  if (t.starts_with("fuse.") || t.starts_with("nfs")) return true;
  return std::find(kNetwork.begin(), kNetwork.end(), t) != kNetwork.end() ||
         std::find(kPseudo.begin(), kPseudo.end(), t) != kPseudo.end();
}

std::unique_ptr<SystemInfo> make_system_info(std::filesystem::path root, DiskSpaceFn disk_space) {
  return std::make_unique<TreeSystemInfo>(std::move(root), std::move(disk_space));
}

const SystemInfo& system_info() {
  // Built once, on the first call, whether or not an override is set.
  static const std::shared_ptr<const SystemInfo> live = make_system_info();
  std::lock_guard lock(g_reader_mutex);
  // The override is kept alive by g_reader until a test replaces it after its readers ended.
  return g_reader ? *g_reader : *live;
}

// Passing an empty pointer makes system_info() return the live reader again.
void set_system_info_for_tests(std::shared_ptr<const SystemInfo> reader) {
  std::lock_guard lock(g_reader_mutex);
  g_reader = std::move(reader);
}

}  // namespace cloud
