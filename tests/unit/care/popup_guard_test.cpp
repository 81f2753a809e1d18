/*
 * Exercises the popup guard's configuration. Reading popup_guard.json into GuardConfig is tested,
 * and so is the process-wide memory copy reached through lock_guard_state. So are the whitelist
 * and record changes, each of which saves the whole copy back, and the refresh that fetches remote
 * rules from the cloud, keeps the usable ones and stores them. popup_guard_get_state reads the
 * file on each call and counts the remote rules on top of the built-in ones. Because the memory
 * copy outlives each test, SetUp empties it first.
 */
#include "care/popup_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using care::GuardConfig;
using care::PopupRule;

// Log target that the refresh writes its update line to.
constexpr std::string_view kGuardTarget = "kestrune_client::popup_guard";

class PopupGuard : public ::testing::Test {
 protected:
  // GUARD_STATE lives for the whole process: each test starts it from an empty configuration.
  void SetUp() override {
    // The reset is made through the same lock the guard functions use, and it lasts only while
    // guard lives.
    auto guard = care::lock_guard_state();
    guard.config() = {};
  }
  std::filesystem::path file() const { return box.data_dir() / "popup_guard.json"; }
  void write_file(std::string_view text) { ASSERT_TRUE(base::write_file_atomic(file(), text)); }
  // Reads the saved file directly. No file gives a default config, and an unparsable one gives a
  // config with enabled set, so a broken save fails the comparisons.
  GuardConfig stored() const {
    auto text = base::read_file(file());
    if (!text) return {};
    return base::parse_as<GuardConfig>(*text).value_or(GuardConfig{.enabled = true});
  }
  // Registers the fake cloud's answer for the rules request; a later call replaces it.
  void set_rules_answer(int status, std::string body) {
    box.cloud().on("GET", "/api/home/popup_rules", fake_cloud::json(status, std::move(body)));
  }

  test_support::CloudSandbox box{test_support::Clock::System};
};

// load_guard_config rejects the whole file on any error, giving the default config, and logs
// nothing. A missing rule source becomes remote, and an array is read by position, so [true] sets
// only enabled.
TEST_F(PopupGuard, FileReading) {
  GuardConfig full;
  full.enabled = true;
  full.whitelist = {"k1", "K1"};
  full.remote_rules = {{"chrome.exe", {"广告", ""}, "remote"}, {"qq.exe", {"x"}, "builtin"}};
  full.records = {{-5, "qq.exe", "弹窗", "qq|弹窗"}};
  GuardConfig only_list;
  only_list.whitelist = {"a"};
  struct Case {
    const char* what;
    std::string text;
    GuardConfig expected;
  } cases[] = {
      {"everything", base::dump_pretty(base::to_json(full)), full},
      {"missing members take defaults, unknown ones are ignored",
       R"({"whitelist":["a"],"blocked_total":9})", only_list},
      {"rule source defaults to remote",
       R"({"remote_rules":[{"process":"p","title_keywords":["t"]}]})",
       GuardConfig{.remote_rules = {{"p", {"t"}, "remote"}}}},
      {"record without key", R"({"records":[{"at":1,"process":"p","title":"t"}]})", {}},
      {"rule without keywords", R"({"remote_rules":[{"process":"p"}]})", {}},
      {"rule source null",
       R"({"remote_rules":[{"process":"p","title_keywords":[],"source":null}]})",
       {}},
      {"member given twice", R"({"whitelist":["a"],"whitelist":["b"]})", {}},
      {"text after the value", R"({"whitelist":["a"]} x)", {}},
      {"wrong type", R"({"enabled":"yes"})", {}},
      {"not an object", R"([true])", GuardConfig{.enabled = true}},  // read by position
      {"not JSON", "{", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.text);
    EXPECT_EQ(care::load_guard_config(), c.expected);
  }
  // With the file gone, the default config comes back.
  std::filesystem::remove(file());
  EXPECT_EQ(care::load_guard_config(), GuardConfig{});
  EXPECT_TRUE(box.logs().empty());
}

// supported and enabled are reported false whatever the file says. rules_count adds the three
// remote rules to the 7 seen when none are stored.
TEST_F(PopupGuard, StateIsReadFromTheFile) {
  write_file(
      R"({"enabled":true,"whitelist":["w"],"records":[{"at":7,"process":"p","title":"t","key":"k"}],
    "remote_rules":[{"process":"a","title_keywords":["x"]},{"process":"b","title_keywords":["y"]},
                    {"process":"c","title_keywords":["z"]}]})");
  EXPECT_EQ(base::dump_compact(base::to_json(care::popup_guard_get_state())),
            R"({"supported":false,"enabled":false,"rules_count":10,)"
            R"("records":[{"at":7,"process":"p","title":"t","key":"k"}],"whitelist":["w"]})");
  // get_state reads the file, not the memory copy, so removing it empties the lists.
  std::filesystem::remove(file());
  EXPECT_EQ(base::dump_compact(base::to_json(care::popup_guard_get_state())),
            R"({"supported":false,"enabled":false,"rules_count":7,"records":[],"whitelist":[]})");
}

TEST_F(PopupGuard, WhitelistAndRecords) {
  // unblock adds a key only when that exact string is missing. The repeat is ignored, while a
  // change of case or a leading space makes a new key.
  care::popup_guard_unblock("qq|弹窗");
  care::popup_guard_unblock("qq|弹窗");
  care::popup_guard_unblock("QQ|弹窗");  // a key that differs in case is another key
  care::popup_guard_unblock(" qq|弹窗");
  EXPECT_EQ(stored().whitelist, (std::vector<std::string>{"qq|弹窗", "QQ|弹窗", " qq|弹窗"}));
  // The file holds the pretty-printed JSON of the whole config.
  EXPECT_EQ(base::read_file(file()).value_or(""), base::dump_pretty(base::to_json(stored())));

  care::popup_guard_unblock("a");
  {
    auto guard = care::lock_guard_state();
    guard.config().whitelist.push_back("a");  // a hand-made duplicate
  }
  // reblock removes every copy of the key, including the hand-made duplicate.
  care::popup_guard_reblock("a");
  EXPECT_EQ(stored().whitelist, (std::vector<std::string>{"qq|弹窗", "QQ|弹窗", " qq|弹窗"}));

  // Every change saves, also one that changes nothing: a file removed meanwhile comes back.
  std::filesystem::remove(file());
  care::popup_guard_reblock("not listed");
  EXPECT_EQ(stored().whitelist.size(), 3u);

  // Once loaded, the configuration is never read again: a hand edit is overwritten with the
  // memory copy plus the change.
  write_file(R"({"whitelist":[],"records":[{"at":1,"process":"p","title":"t","key":"k"}]})");
  care::popup_guard_clear_records();
  EXPECT_EQ(stored().whitelist.size(), 3u);
  EXPECT_TRUE(stored().records.empty());
}

// The command thread and the refresh on the blocking pool change the configuration at once:
// every change lands, in memory and in the file.
TEST_F(PopupGuard, ConcurrentChangesAreAllKept) {
  // Every refresh stores the same single rule, so the rule count stays 1 however often it runs.
  set_rules_answer(200, R"({"rules":[{"process":"p","title_keywords":["t"]}]})");
  std::vector<std::thread> threads;
  // Four threads add 25 distinct keys each, 100 in all, so a lost update shows as a shorter
  // whitelist.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) care::popup_guard_unblock(std::to_string(t * 100 + i));
    });
  threads.emplace_back([] {
    for (int i = 0; i < 5; ++i) (void)care::refresh_popup_rules();
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(stored().whitelist.size(), 100u);
  EXPECT_EQ(stored().remote_rules.size(), 1u);
}

TEST_F(PopupGuard, ChangesWithoutADataFolderLiveInMemory) {
  // Without XDG_DATA_HOME and HOME there is no data folder, so the change has nowhere to be saved,
  // yet the memory copy still takes it.
  box.set_env("XDG_DATA_HOME", std::nullopt);
  box.set_env("HOME", std::nullopt);
  care::popup_guard_unblock("k");
  {
    auto guard = care::lock_guard_state();
    EXPECT_EQ(guard.config().whitelist, std::vector<std::string>{"k"});
  }
  // get_state finds no file, so it reports only the base count and an empty whitelist.
  EXPECT_EQ(care::popup_guard_get_state().rules_count, 7u);
  EXPECT_TRUE(care::popup_guard_get_state().whitelist.empty());
}

TEST_F(PopupGuard, UsableRules) {
  // A rule is dropped when its process is blank, counting Unicode spaces such as U+3000 and
  // U+00A0, or when none of its keywords is non-blank. Kept rules are not trimmed, and blank
  // keywords and spaces stay in them.
  std::vector<PopupRule> in = {
      {"chrome.exe", {"广告"}, "remote"},
      {"   ", {"广告"}, "remote"},               // blank process
      {"\u3000\u00A0", {"广告"}, "remote"},      // blank by Unicode white space
      {"qq.exe", {"", " ", "\t"}, "remote"},     // blank keywords only
      {"qq.exe", {}, "remote"},                  // no keywords
      {" wps.exe ", {"", "  弹窗  "}, "cloud"},  // kept exactly as received
  };
  EXPECT_EQ(care::usable_popup_rules(in), (std::vector<PopupRule>{in[0], in[5]}));
}

TEST_F(PopupGuard, RefreshKeepsUsableRules) {
  care::popup_guard_unblock("w");
  // Unknown members such as version and extra are ignored, and the blank-process rule is filtered
  // out, leaving two.
  set_rules_answer(200, R"({"version":3,"rules":[
      {"process":"chrome.exe","title_keywords":["广告"],"extra":1},
      {"process":"  ","title_keywords":["x"]},
      {"process":"wps.exe","title_keywords":[" 弹窗 "],"source":"cloud"}]})");
  // The returned count is the number of usable rules stored.
  auto count = care::refresh_popup_rules();
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(stored().remote_rules, (std::vector<PopupRule>{{"chrome.exe", {"广告"}, "remote"},
                                                           {"wps.exe", {" 弹窗 "}, "cloud"}}));
  // A refresh leaves the whitelist alone.
  EXPECT_EQ(stored().whitelist, std::vector<std::string>{"w"});
  EXPECT_EQ(care::popup_guard_get_state().rules_count, 9u);
  EXPECT_EQ(box.messages(Level::Info, kGuardTarget),
            std::vector<std::string>{"[popup_guard] 远端规则已更新：2 条"});
  auto requests = box.cloud().requests("/api/home/popup_rules");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/home/popup_rules");
  // The request carries no authorization header.
  EXPECT_FALSE(requests[0].header("authorization").has_value());

  // An answer without rules empties them.
  set_rules_answer(200, "{}");
  // value_or(99) makes a failure show as 99 rather than as a count of 0.
  EXPECT_EQ(care::refresh_popup_rules().value_or(99), 0u);
  EXPECT_TRUE(stored().remote_rules.empty());
  EXPECT_EQ(care::popup_guard_get_state().rules_count, 7u);
}

// Any failure returns an error text, leaves the file byte for byte as it was, and logs nothing.
TEST_F(PopupGuard, RefreshFailuresChangeNothing) {
  set_rules_answer(200, R"({"rules":[{"process":"kept","title_keywords":["k"]}]})");
  ASSERT_TRUE(care::refresh_popup_rules().has_value());
  const auto before = base::read_file(file()).value_or("?");
  box.clear_logs();
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, R"({"rules":[{"process":"p"}]})", "规则解析失败: missing field `title_keywords`"},
      {200, R"({"rules":{"process":"p"}})", "规则解析失败: invalid type: map, expected a sequence"},
      {200, R"({"rules":[1]})", "规则解析失败: invalid type: integer `1`, expected a map"},
      {200, R"({"rules":null})", "规则解析失败: invalid type: null, expected a sequence"},
      {200, "<html>", "响应解析失败: error decoding response body"},
      {200, "", "响应解析失败: error decoding response body"},
      {503, R"({"detail":"维护中"})", "维护中（503 Service Unavailable）"},
      {404, "not found", "服务端错误 404 Not Found"},
  };
  // A rule without title_keywords fails the whole answer, while a blank one is only filtered out.
  // rules set to null fails, whereas a missing rules member means no rules. A JSON detail on an
  // error status is shown with that status, and any other body gives the plain server error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    set_rules_answer(c.status, c.body);
    auto r = care::refresh_popup_rules();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(base::read_file(file()).value_or(""), before);
  }
  // With the API base at an unreachable port, the request fails as a network error.
  box.set_env("HOME_API_BASE", "http://127.0.0.1:1");
  auto down = care::refresh_popup_rules();
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(down.error().starts_with("网络错误: ")) << down.error();
  EXPECT_EQ(base::read_file(file()).value_or(""), before);
  EXPECT_TRUE(box.logs().empty());
}

}  // namespace
