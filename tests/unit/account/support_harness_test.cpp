// The support commands end to end: the headless harness runs them from the real table through
// the dispatcher against the fake cloud's support service, with the channel messages of the
// streamed chat on its stderr, on the real clock and hardware id.
#ifdef KESTRUNE_HARNESS_PATH
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "base/record_file.h"
#include "care/guardian_state.h"
#include "cloud/account_token.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "fake_support.h"
#include "harness.h"

namespace {

using fake_cloud::json;

// The streamed chat path; every run below expects exactly one request to it.
constexpr const char* kChatStream = "/api/v1/support/chat/stream";
// Runs the harness in UTC, so the maintenance time in page_context always renders as the expected
// text shows.
const std::map<std::string, std::string> kUtc = {{"TZ", "UTC"}};

// Credentials for this machine on the real clock (the harness's; changed by `edit`), the fake
// support service, and a maintenance record, so the message's context does not depend on this
// machine's load.
class SupportBox : public test_support::CloudSandbox {
 public:
  // `edit` changes the machine's credentials before they are stored. An empty function stores them
  // untouched.
  explicit SupportBox(const std::function<void(cloud::StoredCredentials&)>& edit = {})
      : CloudSandbox(test_support::Clock::System) {
    fake_cloud::add_support_routes(cloud());
    auto c = machine_creds();
    if (edit) edit(c);
    store(c);
    care::GuardianState state{.last_maintenance_at = 1700000000, .last_summary = {"清理 2 GB"}};
    // The guardian record supplies the time 1700000000 and the summary that appear in the sent
    // page_context after the caller's text.
    EXPECT_TRUE(base::write_record(data_dir() / "guardian_state.json", state).has_value());
  }
};

// The channel messages of a run, in order.
std::vector<std::string> channel(const test_support::HarnessRun& run) {
  std::vector<std::string> out;
  // Only stderr lines starting with "channel 7 " count, 7 being the channel named by
  // "__CHANNEL__:7" in the args. substr(10) drops exactly that ten-character prefix.
  std::istringstream in(run.err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("channel 7 ")) out.push_back(line.substr(10));
  return out;
}

// The session id is padded on purpose; the sent body shows it trimmed to s-9.
const std::string kStreamArgs =
    R"({"sessionId":" s-9 ","message":"hi","pageContext":"设置页","onEvent":"__CHANNEL__:7"})";

// Each streamed event reaches the channel as compact JSON with sorted keys, and the command's own
// answer is null. The events carry the server's session id s-1, not the one sent.
TEST(SupportHarness, StreamSendsEveryValueThenAnswersNull) {
  SupportBox box;
  auto run = test_support::run_harness("support_chat_stream", kStreamArgs, kUtc);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "null");
  EXPECT_EQ(channel(run), (std::vector<std::string>{
                              R"({"session_id":"s-1","type":"start"})",
                              R"({"text":"您好，","type":"delta"})",
                              R"({"text":"已收到：「hi」。","type":"delta"})",
                              R"({"session_id":"s-1","type":"done"})",
                          }));
  auto sent = box.cloud().requests(kChatStream);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].body,
      R"({"message":"hi","page_context":"设置页｜本机最近维护（11-14 22:13）：清理 2 GB","session_id":"s-9"})");
  // A logged-in machine that is not managed uses the account token.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
}

TEST(SupportHarness, RefusalsAreOneEventAndAStallFails) {
  using namespace std::chrono_literals;
  // The stream sends start at once and done only after 20 seconds, far past the 700 ms read limit
  // set below.
  fake_cloud::Reply stalled{.status = 200, .content_type = "text/event-stream"};
  stalled.pieces = {{"data: {\"type\":\"start\"}\n\n"}, {"data: {\"type\":\"done\"}\n\n", 20s}};
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    int exit_code;
    std::string out;
    std::vector<std::string> sent;
  };
  // The 429, 502 and 401 refusals each end with exit 0, null and exactly one event: rate_limited
  // for 429, http_error with the status otherwise. The stall instead exits 1 with the read error
  // after start was delivered.
  const Case cases[] = {
      {"429",
       json(429, R"({"detail":"请稍后再试"})"),
       0,
       "null",
       {R"({"detail":"请稍后再试（429 Too Many Requests）","type":"rate_limited"})"}},
      {"502",
       json(502, "bad gateway"),
       0,
       "null",
       {R"({"detail":"服务端错误 502 Bad Gateway","status":502,"type":"http_error"})"}},
      {"401, not renewed",
       json(401, R"({"detail":"unauthorized"})"),
       0,
       "null",
       {R"({"detail":"unauthorized（401 Unauthorized）","status":401,"type":"http_error"})"}},
      {"a stall beyond the read limit",
       stalled,
       1,
       "流读取失败: error reading a body from connection: operation timed out",
       {R"({"type":"start"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SupportBox box;
    box.cloud().on("POST", kChatStream, c.reply);
    auto env = kUtc;
    // The harness read limit for this run; the stall's second piece arrives well after it.
    env["KESTRUNE_HARNESS_TIMEOUT_MS"] = "700";
    auto run = test_support::run_harness("support_chat_stream", kStreamArgs, env);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(channel(run), c.sent);
    EXPECT_EQ(box.cloud().requests(kChatStream).size(), 1u);
    // Neither token is refreshed on any case, the 401 included.
    EXPECT_TRUE(box.cloud().requests(cloud::kAccountRefreshPath).empty());
    EXPECT_TRUE(box.cloud().requests(cloud::kDeviceRefreshPath).empty());
  }
}

// The token of every support call follows the login state; a 401 is then just an answer.
TEST(SupportHarness, TokenFollowsTheLoginState) {
  struct Case {
    const char* what;
    std::function<void(cloud::StoredCredentials&)> edit;  // nothing: logged out
    std::optional<std::string> authorization;
  };
  // Logged out sends no header, logged in sends the account token, and managed sends the device
  // token. An expired device token also sends no header.
  const Case cases[] = {
      {"logged out", nullptr, std::nullopt},
      {"logged in", [](cloud::StoredCredentials&) {}, "Bearer account-token"},
      {"managed", [](cloud::StoredCredentials& c) { c.managed = true; }, "Bearer device-token"},
      {"device token expired",
       [](cloud::StoredCredentials& c) {
         // Expired one second before the real clock the harness uses.
         c.expires_at = test_support::ScopedClock::system_now() - 1;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SupportBox box(c.edit);
    // With no edit, the credentials file the constructor stored is removed, which is the
    // logged-out state.
    if (!c.edit) std::filesystem::remove(box.creds_file());
    auto sessions = test_support::run_harness("support_sessions", "{}");
    EXPECT_EQ(sessions.exit_code, 0) << sessions.err;
    EXPECT_EQ(sessions.out, R"({"sessions":[]})");
    // The override comes after the sessions call, so only the chat request gets the 401.
    box.cloud().on("POST", "/api/v1/support/chat", json(401, R"({"detail":"unauthorized"})"));
    auto chat = test_support::run_harness("support_chat", R"({"message":"hi"})", kUtc);
    EXPECT_EQ(chat.exit_code, 1);
    EXPECT_EQ(chat.out, "unauthorized（401 Unauthorized）");
    auto sent = box.cloud().requests();
    // Exactly the sessions call and the chat call are sent, with no refresh in between.
    ASSERT_EQ(sent.size(), 2u);
    // The header is compared as an optional, so nullopt requires it to be absent.
    for (const auto& r : sent) EXPECT_EQ(r.header("authorization"), c.authorization) << r.target;
  }
}

// The session commands against the fake support service, one conversation after another.
TEST(SupportHarness, SessionsThroughTheirCommands) {
  SupportBox box;
  // The cases run in order against one sandbox, so each sees what the earlier ones left. Rename,
  // listing, escalation and deletion act on the s-1 the first chat created, and after deletion its
  // messages give 404. The last case lacks sessionId and fails on its arguments.
  test_support::expect_harness_cases(
      {
          {"support_chat", R"({"message":"开不了机","pageContext":null})", 0,
           R"({"cards":[],"reply":"您好，已收到：「开不了机」。","session_id":"s-1"})"},
          {"support_rename_session", R"({"sessionId":"s-1","title":"  "})", 0,
           R"({"id":"s-1","title":"  "})"},
          {"support_sessions", "{}", 0,
           R"({"sessions":[{"id":"s-1","message_count":2,"title":"  "}]})"},
          {"support_escalate", R"({"sessionId":"s-1","reason":" 太慢 "})", 0,
           R"({"session_id":"s-1","status":"queued","ticket_id":"t-s-1"})"},
          {"support_card_outcome", R"({"cardId":"c-1","result":"applied"})", 0, "null"},
          {"support_delete_session", R"({"sessionId":"s-1"})", 0, "null"},
          {"support_session_messages", R"({"sessionId":"s-1"})", 1, "会话不存在（404 Not Found）"},
          {"support_escalate", R"({"reason":"x"})", 1,
           "invalid args `sessionId` for command `support_escalate`: command support_escalate "
           "missing required key sessionId"},
      },
      kUtc);
  // Only one escalation reached the cloud, since the one without sessionId failed before sending.
  // Its reason was sent trimmed, while the rename title "  " was kept as given.
  auto escalations = box.cloud().requests("/api/v1/support/escalate");
  ASSERT_EQ(escalations.size(), 1u);
  EXPECT_EQ(escalations[0].body, R"({"reason":"太慢","session_id":"s-1"})");
}

}  // namespace
#endif
