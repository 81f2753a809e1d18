// Test helper: a temporary home (HOME, XDG_DATA_HOME) talking to an in-process fake cloud,
// a fixed credential clock, captured log lines, and shortcuts to store and read the
// credentials. Test thread only, except the log record, which any thread may add to.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "cloud/credentials.h"
#include "fake_cloud.h"

namespace cloud_test {

// Fixed clock value installed by the constructor, so expiries in tests are exact offsets from it.
inline constexpr std::int64_t kNow = 1'700'000'000;
inline constexpr const char* kHw = "0123456789abcdef0123456789abcdef";

struct LogLine {
  base::log::Level level;
  std::string target;
  std::string message;
};

class Sandbox {
 public:
  // Each sandbox gets a fresh mkdtemp folder and points HOME, XDG_DATA_HOME and the API base at it
  // and at the fake cloud. set_env records the previous values so the destructor can put them
  // back.
  Sandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrune-cloud-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(root_ / "home");
    set_env("HOME", (root_ / "home").string());
    set_env("XDG_DATA_HOME", (root_ / "data").string());
    set_env("HOME_API_BASE", cloud_.base());
    cloud::set_clock_for_tests([] { return kNow; });
    base::log::set_test_sink(
        [this](base::log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mu_);
          lines_.push_back({level, std::string(target), std::string(message)});
        });
  }
  // Hooks are cleared first so nothing logs into, or reads the clock of, a dead sandbox. Variables
  // are restored newest first, so a name set twice ends with the value it had before the first
  // set.
  ~Sandbox() {
    base::log::set_test_sink({});
    cloud::set_clock_for_tests({});
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fake_cloud::FakeCloud& cloud() { return cloud_; }
  // The credential file lives under XDG_DATA_HOME, which the constructor points at root_/data;
  // that folder is not created here.
  std::filesystem::path data_dir() const { return root_ / "data" / "kestrune"; }
  std::filesystem::path creds_file() const { return data_dir() / "device_token.json"; }

  void set_env(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  // The defaults give the device token 30 days and the account token one hour from kNow; pass 0 or
  // a negative value to build an expired token.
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
  // Saves under CREDENTIALS_LOCK, then clears captured logs so the save's own log line does not
  // appear in a test's expectations.
  void store(const cloud::StoredCredentials& c) {
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    ASSERT_TRUE(cloud::save_credentials(c).has_value());
    clear_logs();
  }
  // Reads the file directly, with no hardware-id check, and returns nullopt for a missing or
  // unparsable file.
  std::optional<cloud::StoredCredentials> stored() const {
    auto text = base::read_file(creds_file());
    if (!text) return std::nullopt;
    auto c = cloud::parse_credentials(*text);
    if (!c) return std::nullopt;
    return *c;
  }
  // Only the permission bits are returned; 0 stands for a path that cannot be stat'ed.
  unsigned mode_of(const std::filesystem::path& p) const {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  std::vector<std::string> messages(base::log::Level level) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  std::vector<LogLine> logs() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear_logs() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::filesystem::path root_;
  fake_cloud::FakeCloud cloud_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

}  // namespace cloud_test
