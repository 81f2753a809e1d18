// A temporary HOME / XDG folder for one test, with the previous environment restored after.
// Test thread only.
#pragma once
#include "sandbox.h"

namespace shell::testing {

// HOME is the root itself; data and config live below it.
class HomeSandbox : public test_support::FolderSandbox {
 public:
  HomeSandbox() : test_support::FolderSandbox("kestrune-shell") {
    set_env("HOME", root().string());
    set_env("XDG_DATA_HOME", (root() / "data").string());
    set_env("XDG_CONFIG_HOME", (root() / "config").string());
  }
};

}  // namespace shell::testing
