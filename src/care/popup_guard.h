// The popup guard's settings: whether blocking is on, the whitelist, the rules fetched from the
// cloud and the records of blocked pop-ups ("popup_guard.json", kept in memory in GUARD_STATE).
// The blocker itself exists only on Windows; here the settings are kept and answered. Any
// thread; every change goes through lock_guard_state().
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace care {

inline constexpr std::string_view kPopupGuardTarget = "kestrune_client::popup_guard";
inline constexpr std::string_view kPopupRulesPath = "/api/home/popup_rules";
inline constexpr std::string_view kPopupWindowsOnly = "弹窗拦截目前仅支持 Windows 设备";
// The rules built into the Windows blocker, counted in `rules_count`.
inline constexpr std::uint64_t kBuiltInPopupRules = 7;

struct PopupRule {
  std::string process;
  std::vector<std::string> title_keywords;
  std::string source = "remote";
  static constexpr auto fields() {
    return std::tuple{base::field("process", &PopupRule::process),
                      base::field("title_keywords", &PopupRule::title_keywords),
                      base::field_default("source", &PopupRule::source)};
  }
  bool operator==(const PopupRule&) const = default;
};

// Written by the Windows blocker; `at` and `key` are opaque here.
struct BlockRecord {
  std::int64_t at = 0;
  std::string process;
  std::string title;
  std::string key;
  static constexpr auto fields() {
    return std::tuple{
        base::field("at", &BlockRecord::at), base::field("process", &BlockRecord::process),
        base::field("title", &BlockRecord::title), base::field("key", &BlockRecord::key)};
  }
  bool operator==(const BlockRecord&) const = default;
};

// The whole content of "popup_guard.json".
struct GuardConfig {
  bool enabled = false;
  std::vector<std::string> whitelist;
  std::vector<PopupRule> remote_rules;
  std::vector<BlockRecord> records;
  static constexpr auto fields() {
    return std::tuple{base::field_default("enabled", &GuardConfig::enabled),
                      base::field_default("whitelist", &GuardConfig::whitelist),
                      base::field_default("remote_rules", &GuardConfig::remote_rules),
                      base::field_default("records", &GuardConfig::records)};
  }
  bool operator==(const GuardConfig&) const = default;
};

// The answer of `popup_guard_get_state`.
struct GuardState {
  bool supported = false;
  bool enabled = false;
  std::uint64_t rules_count = 0;
  std::vector<BlockRecord> records;
  std::vector<std::string> whitelist;
  static constexpr auto fields() {
    return std::tuple{base::field("supported", &GuardState::supported),
                      base::field("enabled", &GuardState::enabled),
                      base::field("rules_count", &GuardState::rules_count),
                      base::field("records", &GuardState::records),
                      base::field("whitelist", &GuardState::whitelist)};
  }
};

// The start-up step: on this system it only logs that blocking is not started.
void start_popup_guard();

// "popup_guard.json" in the data folder, or nothing when there is no data folder.
std::optional<std::filesystem::path> guard_config_path();

// The file's configuration; a missing or unreadable file, or one that is not a valid
// configuration as a whole, gives the default. Never fails, logs nothing.
GuardConfig load_guard_config();

// Writes the file whole (atomically) when there is a location; failures are ignored.
void save_guard_config(const GuardConfig& config);

// Exclusive access to GUARD_STATE, loaded from the file on first use and never reloaded.
// Hold it from the change through the save; take no other lock while holding it.
class GuardLock {
 public:
  GuardConfig& config() { return *config_; }

 private:
  friend GuardLock lock_guard_state();
  GuardLock(std::unique_lock<std::mutex> lock, GuardConfig& config)
      : lock_(std::move(lock)), config_(&config) {}
  std::unique_lock<std::mutex> lock_;
  GuardConfig* config_;
};
GuardLock lock_guard_state();

// The rules worth keeping: a process and at least one keyword that are not blank once Unicode
// white space is trimmed. Kept rules stay exactly as received, in order.
std::vector<PopupRule> usable_popup_rules(std::vector<PopupRule> rules);

// Fetches the cloud's rules (no token), keeps the usable ones in GUARD_STATE and the file, and
// gives how many were kept; a failure changes nothing. Blocking (network), never under a lock.
base::Result<std::uint64_t> refresh_popup_rules();

// The commands' work.
GuardState popup_guard_get_state();  // from the file, without the lock
void popup_guard_unblock(const std::string& key);
void popup_guard_reblock(const std::string& key);
void popup_guard_clear_records();

}  // namespace care
