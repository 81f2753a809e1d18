#include "cloud/hardware.h"

#include <gtest/gtest.h>

#include <map>

#include "base/sysinfo.h"
#include "cloud_sandbox.h"

namespace {

using base::DiskSpace;

constexpr std::uint64_t kGiB = 1ull << 30;

// A fixture tree under a temporary root; files are written only when given.
class Tree : public test_support::FolderSandbox {
 public:
  Tree() : test_support::FolderSandbox("kestrune-tree") {}
  void put(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(root() / rel, text).has_value());
  }
};

std::string cpuinfo(int count, const std::string& brand) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "processor\t: " + std::to_string(i) +
           "\nvendor_id\t: GenuineIntel\nmodel name\t: " + brand + "\n\n";
  return out;
}

TEST(Fingerprint, ReadsFixtureTree) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::uint64_t> disk_sizes;  // mount point -> total bytes
    std::string cpu_model;
    std::uint32_t cores;
    std::uint64_t ram_mb;
    std::uint64_t disk_gb;
    std::string os_version;
    std::string os_build;
  };
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /data\\040disk xfs rw 0 0\n"
      "/dev/sda1 /srv/bind ext4 rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//host/share /mnt/smb cifs rw 0 0\n"
      "me@host:/ /mnt/ssh fuse.sshfs rw 0 0\n"
      "/dev/loop3 /snap/core squashfs ro 0 0\n";
  const std::map<std::string, std::uint64_t> sizes = {
      {"/", 600 * kGiB + kGiB / 2},                // 600.5 GiB
      {"/data disk", 700 * kGiB + kGiB * 6 / 10},  // 700.6 GiB
      {"/srv/bind", 600 * kGiB},                   // the root disk again
      {"/mnt/nfs", 9000 * kGiB},
      {"/mnt/smb", 9000 * kGiB},
      {"/mnt/ssh", 9000 * kGiB},
      {"/snap/core", 9000 * kGiB},
      {"/proc", 9000 * kGiB},
      {"/run", 9000 * kGiB}};
  const Case cases[] = {
      {"full machine, os-release quoted",
       {{"proc/cpuinfo", cpuinfo(8, "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz")},
        {"proc/meminfo", "MemTotal:       16777215 kB\nMemFree:  100 kB\nMemAvailable: 8000 kB\n"},
        {"proc/self/mounts", mounts},
        {"etc/os-release", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n"},
        {"etc/lsb-release", "DISTRIB_RELEASE=20.04\n"},
        {"proc/sys/kernel/osrelease", "6.5.0-35-generic\n"}},
       sizes,
       "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz",
       8,
       16383,
       1301,
       "22.04",
       "6.5.0-35-generic"},
      {"lsb-release when os-release lacks VERSION_ID",
       {{"proc/cpuinfo", cpuinfo(2, "ARMv8")},
        {"proc/meminfo", "MemTotal: 2097152 kB\n"},
        {"etc/os-release", "NAME=Debian\n"},
        {"etc/lsb-release", "DISTRIB_ID=Debian\nDISTRIB_RELEASE=\"12\"\n"},
        {"proc/sys/kernel/osrelease", "6.1.0"}},
       {},
       "ARMv8",
       2,
       2048,
       0,
       "12",
       "6.1.0"},
      {"nothing readable", {}, {}, "", 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    for (const auto& [rel, text] : c.files) tree.put(rel, text);
    auto disk_sizes = c.disk_sizes;
    auto reader = base::make_system_info(
        tree.root(), [disk_sizes](const std::filesystem::path& mount) -> std::optional<DiskSpace> {
          auto it = disk_sizes.find(mount.string());
          if (it == disk_sizes.end()) return std::nullopt;
          return DiskSpace{it->second, 0};
        });
    auto fp = cloud::compute_hardware_fingerprint(*reader, 1234);
    EXPECT_EQ(fp.raw_components.cpu_model, c.cpu_model);
    EXPECT_EQ(fp.raw_components.cpu_cores, c.cores);
    EXPECT_EQ(fp.raw_components.ram_total_mb, c.ram_mb);
    EXPECT_EQ(fp.raw_components.disk_total_gb, c.disk_gb);
    EXPECT_EQ(fp.raw_components.os_version, c.os_version);
    EXPECT_EQ(fp.raw_components.os_build, c.os_build);
    EXPECT_EQ(fp.collected_at, 1234);
    EXPECT_EQ(fp.cpu_id, "UNKNOWN_CPU");
    EXPECT_EQ(fp.id, cloud::hardware_id_from(fp.motherboard_serial, fp.cpu_id));
  }
}

TEST(Fingerprint, SkipsNetworkAndPseudoFileSystems) {
  for (auto t : {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs", "fuse.gvfsd-fuse", "9p",
                 "proc", "sysfs", "tmpfs", "cgroup2", "squashfs"})
    EXPECT_TRUE(base::is_skipped_fs_type(t)) << t;
  for (auto t : {"ext4", "xfs", "btrfs", "vfat", "overlay"})
    EXPECT_FALSE(base::is_skipped_fs_type(t)) << t;
}

TEST(Fingerprint, BoardSerialIsDerivedFromTheMachineId) {
  const std::string machine_a = "0123456789abcdef0123456789abcdef";
  const std::string machine_b = "fedcba9876543210fedcba9876543210";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::string> machine_id;  // what the serial is derived from, if any
  };
  const Case cases[] = {
      {"etc machine-id", {{"etc/machine-id", machine_a + "\n"}}, machine_a},
      {"dbus fallback", {{"var/lib/dbus/machine-id", machine_b + "\n"}}, machine_b},
      {"etc wins over dbus",
       {{"etc/machine-id", machine_a}, {"var/lib/dbus/machine-id", machine_b}},
       machine_a},
      {"malformed id", {{"etc/machine-id", "not-an-id\n"}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    for (const auto& [rel, text] : c.files) tree.put(rel, text);
    auto fp = cloud::compute_hardware_fingerprint(*base::make_system_info(tree.root()), 0);
    if (c.machine_id) {
      EXPECT_EQ(fp.motherboard_serial, *cloud::app_specific_machine_id(*c.machine_id));
      EXPECT_NE(fp.motherboard_serial, *c.machine_id);
    } else {
      EXPECT_EQ(fp.motherboard_serial, "UNKNOWN_MB");
    }
    EXPECT_EQ(fp.id, cloud::hardware_id_from(fp.motherboard_serial, "UNKNOWN_CPU"));
  }
  // Two computers with different machine ids and nothing else to tell them apart get two ids.
  EXPECT_NE(cloud::hardware_id_from(*cloud::app_specific_machine_id(machine_a), "UNKNOWN_CPU"),
            cloud::hardware_id_from(*cloud::app_specific_machine_id(machine_b), "UNKNOWN_CPU"));
}

TEST(Fingerprint, DerivationsMatchReferenceValues) {
  // SHA-256("a|b") and HMAC-SHA256(machine id bytes, SHA-256("cn.kestrune.pennowe")[:16])
  // with UUID v4 bits, computed by an independent implementation.
  EXPECT_EQ(cloud::hardware_id_from("a", "b"), "0eab8a0a3380abf4c7d1fb0b43b66aaf");
  EXPECT_EQ(cloud::app_specific_machine_id("0123456789ABCDEF0123456789abcdef"),
            "775ce81e4afe45f08d3befbeb8aa2dda");
  EXPECT_EQ(cloud::app_specific_machine_id("0123"), std::nullopt);
}

class HardwareCache : public ::testing::Test {
 protected:
  test_support::CloudSandbox box;
  std::filesystem::path cache() const { return box.data_dir() / "hardware.json"; }
};

TEST_F(HardwareCache, StrictReadingFallsBackToAFreshReading) {
  const std::string good_raw =
      R"("raw_components":{"cpu_model":"X","cpu_cores":4,"ram_total_mb":1,"disk_total_gb":2,"os_version":"1","os_build":"k"})";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"valid",
       R"({"id":"cached","motherboard_serial":"s","cpu_id":"c",)" + good_raw +
           R"(,"collected_at":5})",
       true},
      {"extra member",
       R"({"id":"cached","motherboard_serial":"s","cpu_id":"c","x":1,)" + good_raw +
           R"(,"collected_at":5})",
       true},
      {"no collected_at",
       R"({"id":"cached","motherboard_serial":"s","cpu_id":"c",)" + good_raw + "}", false},
      {"negative cores",
       R"({"id":"cached","motherboard_serial":"s","cpu_id":"c","raw_components":{"cpu_model":"X","cpu_cores":-1,"ram_total_mb":1,"disk_total_gb":2,"os_version":"1","os_build":"k"},"collected_at":5})",
       false},
      {"trailing text",
       R"({"id":"cached","motherboard_serial":"s","cpu_id":"c",)" + good_raw +
           R"(,"collected_at":5} x)",
       false},
      {"duplicate id",
       R"({"id":"cached","id":"again","motherboard_serial":"s","cpu_id":"c",)" + good_raw +
           R"(,"collected_at":5})",
       false},
  };
  const auto fresh = cloud::compute_hardware_fingerprint().id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::write_file_atomic(cache(), c.text).has_value());
    EXPECT_EQ(cloud::load_cached_fingerprint().has_value(), c.accepted);
    EXPECT_EQ(cloud::current_hardware_id(), c.accepted ? "cached" : fresh);
  }
}

TEST(HardwareHelpers, DeviceNameAndOsInfoFromTheReader) {
  Tree tree;
  tree.put("proc/sys/kernel/hostname", "desk-01\n");
  tree.put("etc/lsb-release", "DISTRIB_RELEASE=11\n");
  base::set_system_info_for_tests(base::make_system_info(tree.root()));
  EXPECT_EQ(cloud::device_name(), "desk-01");
  EXPECT_EQ(cloud::os_info(), "11");
  Tree empty;
  base::set_system_info_for_tests(base::make_system_info(empty.root()));
  EXPECT_EQ(cloud::device_name(), "Unknown");
  EXPECT_EQ(cloud::os_info(), "Unknown");
  base::set_system_info_for_tests(nullptr);
}

}  // namespace
