// Test helper: a temporary home (HOME, XDG_DATA_HOME) talking to an in-process fake cloud,
// a fixed credential clock, captured log lines, and shortcuts to store and read the
// credentials. Test thread only, except the log record, which any thread may add to.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/file.h"
#include "cloud/credentials.h"
#include "fake_cloud.h"
#include "sandbox.h"

namespace cloud_test {

inline constexpr std::int64_t kNow = 1'700'000'000;
inline constexpr const char* kHw = "0123456789abcdef0123456789abcdef";

using test_support::LogLine;

class Sandbox : public test_support::Sandbox, public test_support::LogCapture {
 public:
  Sandbox() : test_support::Sandbox("kestrune-cloud") {
    std::filesystem::create_directories(root() / "home");
    set_env("HOME", (root() / "home").string());
    set_env("XDG_DATA_HOME", (root() / "data").string());
    set_env("HOME_API_BASE", cloud_.base());
  }

  test_support::ScopedClock& clock() { return clock_; }

  fake_cloud::FakeCloud& cloud() { return cloud_; }
  std::filesystem::path data_dir() const { return root() / "data" / "kestrune"; }
  std::filesystem::path creds_file() const { return data_dir() / "device_token.json"; }

  static cloud::StoredCredentials creds(std::int64_t device_left = 30 * 86400,
                                        std::int64_t account_left = 3600) {
    cloud::StoredCredentials c;
    c.account_id = "acc-1";
    c.account_token = "account-token";
    c.account_token_expires_at = kNow + account_left;
    c.device_id = "dev-1";
    c.device_token = "device-token";
    c.hardware_id = kHw;
    c.expires_at = kNow + device_left;
    return c;
  }
  void store(const cloud::StoredCredentials& c) {
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    ASSERT_TRUE(cloud::save_credentials(c).has_value());
    clear_logs();
  }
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
  test_support::ScopedClock clock_{kNow};
  fake_cloud::FakeCloud cloud_;
};

}  // namespace cloud_test
