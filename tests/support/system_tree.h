// Test helper: a fixture tree for the system reader (proc, sys and etc files under a temporary
// root), with shortcuts for processes and CPU counters. Test thread only.
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file.h"
#include "sandbox.h"

namespace test_support {

struct FakeProcess {
  std::uint32_t pid = 0;
  std::string comm;                // as the kernel keeps it (at most 15 bytes on a real system)
  std::optional<std::string> exe;  // the target of proc/<pid>/exe; none: no link
  std::uint64_t cpu_ticks = 0;     // user + system time
  std::uint64_t start_time = 1;
  std::uint64_t rss_pages = 0;
};

class SystemTree : public FolderSandbox {
 public:
  SystemTree() : FolderSandbox("kestrune-tree") {}

  void put(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(root() / rel, text).has_value());
  }

  // proc/<pid>/stat (all fields the reader uses) and the exe link.
  void process(const FakeProcess& p) {
    auto dir = root() / "proc" / std::to_string(p.pid);
    put(fmt::format("proc/{}/stat", p.pid),
        fmt::format("{} ({}) S 1 1 1 0 -1 4194560 0 0 0 0 {} {} 0 0 20 0 1 0 {} 1000 {} 0\n", p.pid,
                    p.comm, p.cpu_ticks - p.cpu_ticks / 2, p.cpu_ticks / 2, p.start_time,
                    p.rss_pages));
    std::error_code ec;
    std::filesystem::remove(dir / "exe", ec);
    if (p.exe) std::filesystem::create_symlink(*p.exe, dir / "exe");
  }

  void remove_process(std::uint32_t pid) {
    std::error_code ec;
    std::filesystem::remove_all(root() / "proc" / std::to_string(pid), ec);
  }

  // proc/stat with `cpus` CPUs: `busy` and `idle` ticks of all of them together.
  void cpu_times(std::uint64_t busy, std::uint64_t idle, int cpus) {
    std::string text = fmt::format("cpu  {} 0 0 {} 0 0 0 0 0 0\n", busy, idle);
    for (int i = 0; i < cpus; ++i) text += fmt::format("cpu{} 0 0 0 0 0 0 0 0 0 0\n", i);
    text += "intr 0\nctxt 0\n";
    put("proc/stat", text);
  }
};

}  // namespace test_support
