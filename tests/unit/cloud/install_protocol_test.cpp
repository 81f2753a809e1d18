// The install agreement: the record's check, its writer, the cloud report and the version query.
#include "cloud/install_protocol.h"

#include <gtest/gtest.h>

#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using test_support::kHw;
using test_support::kNow;
using Sandbox = test_support::CloudSandbox;

constexpr std::string_view kValid =
    R"({"version":"v1.7","accepted_at":1700000000,"hardware_id":"hw","duration_read_sec":30,"scrolled_to_bottom":true})";

struct Line {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Line&) const = default;
};

std::vector<Line> lines_of(const Sandbox& box) {
  std::vector<Line> out;
  for (const auto& l : box.logs()) out.push_back({l.level, l.target, l.message});
  return out;
}

void write_record(const Sandbox& box, std::string_view text) {
  ASSERT_TRUE(base::write_file_atomic(box.data_dir() / "protocol_acceptance.json", text));
}

TEST(LoginAgreement, CheckOfTheStoredRecord) {
  const std::string kTarget = "kestrune_client::install_protocol";
  const std::string kApp = "kestrune_client";
  auto failed = [&](std::string text) {
    return std::vector<Line>{
        {Level::Warn, kTarget, "[install_protocol] check failed: " + text},
        {Level::Warn, kApp, "[install_protocol] not accepted yet (" + text + "), UI will prompt"}};
  };
  const std::string corrupt = "本地协议记录损坏";
  struct Case {
    const char* name;
    bool data_dir;
    std::optional<std::string> file;   // none: no file
    std::optional<std::string> error;  // none: accepted
    std::vector<Line> lines;
  };
  const std::vector<Case> cases = {
      {"no data folder", false, std::nullopt, "无法找到本地数据目录",
       failed("无法找到本地数据目录")},
      {"no file",
       true,
       std::nullopt,
       "用户未同意协议",
       {{Level::Warn, kTarget, "[install_protocol] user has not accepted, will prompt"},
        {Level::Warn, kApp,
         "[install_protocol] not accepted yet (用户未同意协议), UI will prompt"}}},
      {"empty object", true, "{}", corrupt, failed(corrupt)},
      {"not JSON", true, "accepted", corrupt, failed(corrupt)},
      {"byte-order mark", true, "\xEF\xBB\xBF" + std::string(kValid), corrupt, failed(corrupt)},
      {"duplicate key", true,
       R"({"version":"v1.7","version":"v1.7","accepted_at":1,"hardware_id":"h","duration_read_sec":1,"scrolled_to_bottom":true})",
       corrupt, failed(corrupt)},
      {"invalid UTF-8", true,
       "{\"version\":\"v1.7\",\"accepted_at\":1,\"hardware_id\":\"\xFF\",\"duration_read_sec\":1,"
       "\"scrolled_to_bottom\":true}",
       corrupt, failed(corrupt)},
      {"older version", true,
       R"({"version":"v1.6","accepted_at":1,"hardware_id":"h","duration_read_sec":1,"scrolled_to_bottom":true})",
       "协议版本 v1.6 不符合当前要求 v1.7", failed("协议版本 v1.6 不符合当前要求 v1.7")},
      {"duration above u32", true,
       R"({"version":"v1.7","accepted_at":1,"hardware_id":"h","duration_read_sec":4294967296,"scrolled_to_bottom":true})",
       corrupt, failed(corrupt)},
      {"negative duration", true,
       R"({"version":"v1.7","accepted_at":1,"hardware_id":"h","duration_read_sec":-1,"scrolled_to_bottom":true})",
       corrupt, failed(corrupt)},
      {"valid, other members ignored",
       true,
       R"({"extra":[1],"version":"v1.7","accepted_at":1700000000,"hardware_id":"hw","duration_read_sec":30,"scrolled_to_bottom":false})",
       std::nullopt,
       {{Level::Info, kTarget, "[install_protocol] accepted at 1700000000, version=v1.7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (!c.data_dir) {
      box.set_env("HOME", std::nullopt);
      box.set_env("XDG_DATA_HOME", std::nullopt);
    }
    if (c.file) write_record(box, *c.file);

    auto loaded = cloud::load_protocol_acceptance();
    ASSERT_EQ(loaded.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(loaded.error().text(), *c.error);
    }
    EXPECT_EQ(cloud::check_install_protocol(), !c.error);

    box.clear_logs();
    cloud::check_install_protocol_at_setup();
    EXPECT_EQ(lines_of(box), c.lines);
  }
}

TEST(LoginAgreement, SaveWritesTheRecordInItsMemberOrderAndReplacesIt) {
  Sandbox box;
  ASSERT_TRUE(cloud::save_protocol_acceptance("hw-a", 42, true));
  auto text = base::read_file(box.data_dir() / "protocol_acceptance.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"version\": \"v1.7\",\n  \"accepted_at\": 1700000000,\n  \"hardware_id\": "
            "\"hw-a\",\n  \"duration_read_sec\": 42,\n  \"scrolled_to_bottom\": true\n}");
  EXPECT_EQ(box.messages(Level::Info),
            std::vector<std::string>{"[install_protocol] recorded v1.7 duration=42s"});
  EXPECT_TRUE(cloud::check_install_protocol());

  // A later acceptance replaces the record whole, with its own time; nothing is enforced.
  box.clock().set(kNow + 60);
  ASSERT_TRUE(cloud::save_protocol_acceptance("hw-b", 0, false));
  auto again = cloud::load_protocol_acceptance();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->accepted_at, kNow + 60);
  EXPECT_EQ(again->hardware_id, "hw-b");
  EXPECT_EQ(again->duration_read_sec, 0u);
  EXPECT_FALSE(again->scrolled_to_bottom);
}

TEST(LoginAgreement, SaveFailures) {
  {
    Sandbox box;
    box.set_env("HOME", std::nullopt);
    box.set_env("XDG_DATA_HOME", std::nullopt);
    auto saved = cloud::save_protocol_acceptance("hw", 1, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "无法找到本地数据目录");
  }
  {
    // The data folder's path is a regular file: the folder cannot be made (also as root).
    Sandbox box;
    ASSERT_TRUE(base::write_file_atomic(box.data_dir(), "not a folder"));
    auto saved = cloud::save_protocol_acceptance("hw", 1, true);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("IO 错误：")) << saved.error();
    EXPECT_FALSE(cloud::check_install_protocol());
  }
}

TEST(LoginAgreement, ReportSendsItsMembersSortedByName) {
  struct Case {
    const char* name;
    bool logged_in;
    int status;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"accepted", true, 200, std::nullopt},
      {"refused", true, 404, "server returned 404 Not Found"},
      {"not logged in", false, 200, std::string(cloud::kNotLoggedIn)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.logged_in) box.store(Sandbox::creds());
    box.cloud().on("POST", cloud::kAcceptPath, fake_cloud::json(c.status, "{}"));

    auto reported = cloud::report_protocol_acceptance(kHw, 7, false);
    EXPECT_EQ(reported ? std::nullopt : std::optional(reported.error()), c.error);
    auto sent = box.cloud().requests(cloud::kAcceptPath);
    if (!c.logged_in) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, fmt::format(R"({{"accepted_at":{},"duration_sec":7,"hardware_id":"{}",)"
                                        R"("scrolled_to_bottom":false}})",
                                        kNow, kHw));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
  }
}

TEST(LoginAgreement, VersionQuery) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string answer;  // the record as answered, or the error text
  };
  const std::vector<Case> cases = {
      {"full", 200,
       R"({"server_version":"v1.8","current_version":"v1.7","requires_reaccept":true,"changes_summary":"new terms","x":1})",
       R"({"current_version":"v1.7","server_version":"v1.8","requires_reaccept":true,"changes_summary":"new terms"})"},
      {"no summary", 200,
       R"({"current_version":"v1.7","server_version":"v1.7","requires_reaccept":false})",
       R"({"current_version":"v1.7","server_version":"v1.7","requires_reaccept":false,"changes_summary":null})"},
      {"no requires_reaccept", 200, R"({"current_version":"v1.7","server_version":"v1.7"})",
       "error decoding response body"},
      {"server error", 500, R"({"detail":"down"})", "server returned 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.store(Sandbox::creds());
    box.cloud().on("GET", cloud::kCurrentPath, fake_cloud::json(c.status, c.body));
    auto check = cloud::check_protocol_version();
    EXPECT_EQ(check ? base::dump_compact(base::to_json(*check)) : check.error(), c.answer);
    auto sent = box.cloud().requests(cloud::kCurrentPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("authorization"));
  }
}

}  // namespace
