// Test helper: makes a fixture tree the process-wide system reader for one scope (CPU readings
// taken without waiting; `between` runs between the two readings of a measurement). Test thread
// only.
#pragma once
#include <functional>
#include <memory>

#include "base/sysinfo.h"
#include "system_tree.h"

namespace care_test {

class ReaderScope {
 public:
  explicit ReaderScope(const test_support::SystemTree& tree, base::DiskSpaceFn disk_space = {},
                       std::function<void()> between = {}) {
    base::set_system_info_for_tests(base::make_system_info(tree.root(), std::move(disk_space),
                                                           [between](std::chrono::milliseconds) {
                                                             if (between) between();
                                                           }));
  }
  ~ReaderScope() { base::set_system_info_for_tests(nullptr); }
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;
};

}  // namespace care_test
