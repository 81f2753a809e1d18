// Test helper: puts the fake ping (tests/support/bin/ping) first in PATH for one scope, with
// the output it prints and whether it hangs, and records the arguments it was given. Every
// test that runs the network probe uses it, so none sends a packet; child processes inherit it.
// Test thread only.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "sandbox.h"

namespace test_support {

class FakePing {
 public:
  explicit FakePing(const std::string& output = "", bool hang = false) : dir_("kestrune-ping") {
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(KESTRUNE_FAKE_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("KESTRUNE_FAKE_PING_OUTPUT", output);
    env_.set("KESTRUNE_FAKE_PING_ARGS", (dir_.root() / "args").string());
    env_.set("KESTRUNE_FAKE_PING_HANG", hang ? std::optional<std::string>("1") : std::nullopt);
  }

  // The arguments of the last run, one per element; empty when it did not run.
  std::vector<std::string> args() const { return lines_of(dir_.root() / "args"); }

 private:
  FolderSandbox dir_;
  ScopedEnv env_;
};

}  // namespace test_support
