// The peak resident memory of this process, from /proc (Linux): reset to the resident memory
// now, then read how far it rose, for tests that bound the memory a piece of work takes.
// Test thread only; work on other threads of the process counts too.
#pragma once
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); nothing when it cannot be read.
inline std::optional<std::int64_t> proc_status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':')
      continue;
    return std::stoll(line.substr(field.size() + 1)) * 1024;  // "VmHWM:   2092 kB"
  }
  return std::nullopt;
}

class PeakRss {
 public:
  // Writing 5 to clear_refs sets the peak (VmHWM) back to the resident memory.
  PeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = static_cast<bool>(clear);
    start_ = proc_status_bytes("VmRSS").value_or(0);
  }
  // False where the kernel refuses the reset: rise() would then count earlier peaks too.
  bool usable() const { return reset_ && start_ > 0; }
  // How far the peak rose above the resident memory at construction, in bytes.
  std::int64_t rise() const { return proc_status_bytes("VmHWM").value_or(0) - start_; }

 private:
  bool reset_ = false;
  std::int64_t start_ = 0;
};

inline constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A sanitizer's runtime keeps freed memory in quarantine and shadows what the program touches,
// so in its builds a bound on the program's own memory gets this many times the room; the plain
// build, which scripts/test runs, holds the bound itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::int64_t kSanitizerRoom = 4;
#else
inline constexpr std::int64_t kSanitizerRoom = 1;
#endif

}  // namespace test_support
