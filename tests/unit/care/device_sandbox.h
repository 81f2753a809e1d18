// Test helper: a logged-in device in a temporary home (HOME, XDG_DATA_HOME, TMPDIR), talking to
// an in-process fake cloud, with every log line captured. Test thread only, except the log
// record, which background threads may add to.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "fake_cloud.h"

namespace test_sandbox {

struct LogLine {
  base::log::Level level;
  std::string target;
  std::string message;
};

class DeviceSandbox {
 public:
  DeviceSandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrune-beat-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ / "tmp");
    set_env("HOME", home_.string());
    set_env("XDG_DATA_HOME", (root_ / "data").string());
    set_env("TMPDIR", (root_ / "tmp").string());
    set_env("HOME_API_BASE", cloud_.base());
    base::log::set_test_sink(
        [this](base::log::Level level, std::string_view target, std::string_view message) {
          {
            std::lock_guard lock(mu_);
            lines_.push_back({level, std::string(target), std::string(message)});
          }
          cv_.notify_all();
        });
  }
  ~DeviceSandbox() {
    base::log::set_test_sink({});
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    // A background upload that outlived its test must not reach the real cloud: later
    // requests of this process go to a closed loopback port.
    ::setenv("HOME_API_BASE", "http://127.0.0.1:1", 1);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  DeviceSandbox(const DeviceSandbox&) = delete;
  DeviceSandbox& operator=(const DeviceSandbox&) = delete;

  fake_cloud::FakeCloud& cloud() { return cloud_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "kestrune"; }

  // Stores credentials for this computer with a device token far from its expiry.
  void log_in(std::string device_token = "dev-token") {
    cloud::StoredCredentials creds;
    creds.account_id = "acc-1";
    creds.account_token = "acc-token";
    creds.account_token_expires_at = cloud::now_timestamp() + 86400;
    creds.device_id = "dev-1";
    creds.device_token = std::move(device_token);
    creds.hardware_id = cloud::compute_hardware_fingerprint().id;
    creds.expires_at = cloud::now_timestamp() + 30 * 86400;
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    (void)cloud::save_credentials(creds);
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  std::vector<LogLine> logs() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The messages of one target at one level, in order.
  std::vector<std::string> messages(base::log::Level level, std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& l : logs())
      if (l.level == level && l.target == target) out.push_back(l.message);
    return out;
  }
  void clear_logs() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // Waits until `count` lines start with `prefix` (a guard against a hung test, not a timing
  // check). Background threads that log their last step are awaited this way so that none
  // outlives the sandbox's environment.
  bool wait_for_log(std::string_view prefix, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& l : lines_)
        if (l.message.starts_with(prefix)) ++n;
      return n >= count;
    });
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  fake_cloud::FakeCloud cloud_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LogLine> lines_;
};

}  // namespace test_sandbox
