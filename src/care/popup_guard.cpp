/*
 * Keeps the popup guard's settings on a system without the blocker: starting it only logs, while
 * the whitelist, the block records and the cloud rules live in popup_guard.json. Changes go
 * through lock_guard_state, which hands out exclusive access to one in-memory configuration loaded
 * from the file on first use. Each changing function edits that copy and saves it whole before the
 * lock is released. popup_guard_get_state reads the file directly instead.
 */
#include "care/popup_guard.h"

#include <algorithm>

#include "base/log.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/text.h"
#include "cloud/request.h"
#include "net/http.h"

namespace care {
namespace {

// Empty text and text made only of white space both count as blank.
bool blank(std::string_view text) { return base::trim_white_space(text).empty(); }

}  // namespace

void start_popup_guard() {
  base::log::info(kPopupGuardTarget, "[popup_guard] 非 Windows 平台，弹窗拦截不启动");
}

std::optional<std::filesystem::path> guard_config_path() {
  return base::data_file("popup_guard.json");
}

GuardConfig load_guard_config() {
  auto path = guard_config_path();
  if (!path) return {};
  auto config = base::read_record<GuardConfig>(*path);
  if (!config) return {};
  return std::move(*config);
}

void save_guard_config(const GuardConfig& config) {
  auto path = guard_config_path();
  if (!path) return;
  (void)base::write_record(*path, config);
}

GuardLock lock_guard_state() {
  struct GuardStateCell {
    std::mutex mu;
    GuardConfig config = load_guard_config();
  };
  // GUARD_STATE: created on first use (once, also under concurrent first use), never reloaded.
  static GuardStateCell GUARD_STATE;
  // The mutex stays held for as long as the returned GuardLock lives.
  return GuardLock(std::unique_lock(GUARD_STATE.mu), GUARD_STATE.config);
}

std::vector<PopupRule> usable_popup_rules(std::vector<PopupRule> rules) {
  std::erase_if(rules, [](const PopupRule& r) {
    // A rule with no keywords is dropped too, because all_of over an empty list is true.
    return blank(r.process) || std::all_of(r.title_keywords.begin(), r.title_keywords.end(), blank);
  });
  return rules;
}

base::Result<std::uint64_t> refresh_popup_rules() {
  // A public route: no token, and a transport failure reads "网络错误: {}".
  auto response = KESTRUNE_TRY(net::ok_or_server_error(cloud::request({.path = kPopupRulesPath})));
  auto body = response.json();
  if (!body) return base::fail(fmt::format("响应解析失败: {}", body.error()));

  auto rules = base::member_as<std::vector<PopupRule>>(*body, "rules");
  if (!rules) return base::fail(fmt::format("规则解析失败: {}", rules.error()));
  // A response without "rules" gives an empty list, which still replaces the stored rules and is
  // saved.
  auto kept = usable_popup_rules(std::move(*rules).value_or(std::vector<PopupRule>{}));
  const auto count = static_cast<std::uint64_t>(kept.size());
  {
    auto guard = lock_guard_state();
    guard.config().remote_rules = std::move(kept);
    save_guard_config(guard.config());
  }
  base::log::info(kPopupGuardTarget, "[popup_guard] 远端规则已更新：{} 条", count);
  return count;
}

GuardState popup_guard_get_state() {
  auto config = load_guard_config();
  GuardState state;
  state.supported = false;
  state.enabled = false;  // whatever the file holds: nothing blocks on this system
  // The remote rules plus the 7 built-in ones; for example, 3 remote rules give 10.
  state.rules_count = config.remote_rules.size() + kBuiltInPopupRules;
  state.records = std::move(config.records);
  state.whitelist = std::move(config.whitelist);
  return state;
}

void popup_guard_unblock(const std::string& key) {
  auto guard = lock_guard_state();
  auto& list = guard.config().whitelist;
  // A key already listed is not added a second time, but the file is saved either way.
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
  save_guard_config(guard.config());
}

void popup_guard_reblock(const std::string& key) {
  auto guard = lock_guard_state();
  // This removes every copy of the key; an absent key leaves the list as it was, yet it is still
  // saved.
  std::erase(guard.config().whitelist, key);
  save_guard_config(guard.config());
}

void popup_guard_clear_records() {
  auto guard = lock_guard_state();
  guard.config().records.clear();
  save_guard_config(guard.config());
}

}  // namespace care
