// Test helper: a logged-in device in a temporary home (HOME, XDG_DATA_HOME, TMPDIR), talking to
// an in-process fake cloud, with every log line captured. Test thread only, except the log
// record, which background threads may add to.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/time.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "fake_cloud.h"
#include "sandbox.h"

namespace test_sandbox {

using test_support::LogLine;

class DeviceSandbox : public test_support::Sandbox, public test_support::LogCapture {
 public:
  DeviceSandbox() : test_support::Sandbox("kestrune-beat"), home_(root() / "home") {
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root() / "tmp");
    set_env("HOME", home_.string());
    set_env("XDG_DATA_HOME", (root() / "data").string());
    set_env("TMPDIR", (root() / "tmp").string());
    set_env("HOME_API_BASE", cloud_.base());
  }
  ~DeviceSandbox() {
    restore_env();
    // A background upload that outlived its test must not reach the real cloud: later
    // requests of this process go to a closed loopback port.
    ::setenv("HOME_API_BASE", "http://127.0.0.1:1", 1);
  }

  fake_cloud::FakeCloud& cloud() { return cloud_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return root() / "data" / "kestrune"; }

  // Stores credentials for this computer with a device token far from its expiry.
  void log_in(std::string device_token = "dev-token") {
    cloud::StoredCredentials creds;
    creds.account_id = "acc-1";
    creds.account_token = "acc-token";
    creds.account_token_expires_at = base::now_timestamp() + 86400;
    creds.device_id = "dev-1";
    creds.device_token = std::move(device_token);
    creds.hardware_id = cloud::compute_hardware_fingerprint().id;
    creds.expires_at = base::now_timestamp() + 30 * 86400;
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    (void)cloud::save_credentials(creds);
  }

 private:
  std::filesystem::path home_;
  fake_cloud::FakeCloud cloud_;
};

}  // namespace test_sandbox
