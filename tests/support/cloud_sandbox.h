// Test helper: a temporary home (HOME, XDG_DATA_HOME, TMPDIR) talking to an in-process fake
// cloud, the program's clock, captured log lines, and shortcuts to build, store and read the
// credentials. Test thread only, except the log record, which any thread may add to.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/time.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "fake_cloud.h"
#include "sandbox.h"

namespace test_support {

inline constexpr std::int64_t kNow = 1'700'000'000;
// A hardware id that is not this machine's.
inline constexpr const char* kHw = "0123456789abcdef0123456789abcdef";

// The program's clock while a sandbox lives: fixed at kNow (moved with `clock().set`), or the
// system's, for code that runs in another process (the command harness) or waits on real time.
enum class Clock { Fixed, System };

class CloudSandbox : public FolderSandbox, public LogCapture {
 public:
  explicit CloudSandbox(Clock clock = Clock::Fixed)
      : FolderSandbox("kestrune-cloud"), home_(root() / "home") {
    if (clock == Clock::Fixed) clock_.emplace(kNow);
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root() / "tmp");
    set_env("HOME", home_.string());
    set_env("XDG_DATA_HOME", (root() / "data").string());
    set_env("TMPDIR", (root() / "tmp").string());
    set_env("HOME_API_BASE", cloud_.base());
  }
  ~CloudSandbox() {
    restore_env();
    // A background upload that outlived its test must not reach the real cloud: later
    // requests of this process go to a closed loopback port.
    ::setenv("HOME_API_BASE", "http://127.0.0.1:1", 1);
  }

  // The fixed clock; a sandbox on the system clock has none.
  ScopedClock& clock() { return clock_.value(); }

  fake_cloud::FakeCloud& cloud() { return cloud_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return root() / "data" / "kestrune"; }
  std::filesystem::path creds_file() const { return data_dir() / "device_token.json"; }

  // The sample account's credentials for the machine kHw, valid for `device_left` and
  // `account_left` seconds after kNow.
  static cloud::StoredCredentials creds(std::int64_t device_left = 30 * 86400,
                                        std::int64_t account_left = 3600) {
    return creds_at(kNow, kHw, device_left, account_left);
  }
  // The same for this machine (its hardware id read afresh), valid after the program's clock
  // now: what a command that looks this computer up accepts.
  static cloud::StoredCredentials machine_creds(std::int64_t device_left = 30 * 86400,
                                                std::int64_t account_left = 3600) {
    return creds_at(base::now_timestamp(), cloud::compute_hardware_fingerprint().id, device_left,
                    account_left);
  }

  // Stores `c` and forgets the log lines so far, the save's among them.
  void store(const cloud::StoredCredentials& c) {
    save(c);
    clear_logs();
  }
  // This computer logged in, its device token far from its expiry; the log lines so far stay
  // (a test may log in again half-way through).
  void log_in() { save(machine_creds()); }

  std::optional<cloud::StoredCredentials> stored() const {
    auto text = base::read_file(creds_file());
    if (!text) return std::nullopt;
    auto c = cloud::parse_credentials(*text);
    if (!c) return std::nullopt;
    return *c;
  }
  unsigned mode_of(const std::filesystem::path& p) const {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

 private:
  static void save(const cloud::StoredCredentials& c) {
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    ASSERT_TRUE(cloud::save_credentials(c).has_value());
  }
  static cloud::StoredCredentials creds_at(std::int64_t now, std::string hardware_id,
                                           std::int64_t device_left, std::int64_t account_left) {
    cloud::StoredCredentials c;
    c.account_id = "acc-1";
    c.account_token = "account-token";
    c.account_token_expires_at = now + account_left;
    c.device_id = "dev-1";
    c.device_token = "device-token";
    c.hardware_id = std::move(hardware_id);
    c.expires_at = now + device_left;
    return c;
  }

  std::filesystem::path home_;
  std::optional<ScopedClock> clock_;
  fake_cloud::FakeCloud cloud_;
};

}  // namespace test_support
