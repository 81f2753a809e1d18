/*
 * Tests the heartbeat. One beat posts the OS info and app version with the device token, reads an
 * ACL policy, a locate ping and an incoming transfer from the answer, and then fetches the
 * pending-send list. The fixture logs in and answers the beat with "{}" and the pending list with
 * no tasks. RecordingApp records each app call and emitted event, and HeartbeatState carries what
 * earlier beats already announced, so a repeated task or an unchanged list is not emitted again. A
 * refused beat returns an error before the pending fetch, while an unreadable answer is treated as
 * empty and the beat goes on.
 */
#include "heartbeat/heartbeat.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "care/acl.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "cloud_sandbox.h"
#include "linkage/pending.h"
#include "net/http.h"
#include "recording_app.h"

namespace {

using base::log::Level;

constexpr std::string_view kBeat = "kestrune_client::core::heartbeat";
constexpr std::string_view kAcl = "kestrune_client::acl";
constexpr std::string_view kHeartbeat = heartbeat::kHeartbeatPath;
constexpr std::string_view kPending = linkage::kPendingSendPath;

// One pending-send task. When it is emitted, the payload gains "target_pubkey":null.
const char* kTaskA =
    R"({"task_id":"a","root_label":"photos","file_count":2,"total_bytes":10,"status":"approved",)"
    R"("target_device_id":"d2"})";

fake_cloud::Reply cut_reply(int status, std::string body) {
  auto r = fake_cloud::json(status, std::move(body));
  r.drop_mid_body = true;
  return r;
}

// A body one byte longer than the client keeps, announced by its length or sent in chunks.
fake_cloud::Reply over_the_limit(bool chunked) {
  // One byte past net::kMaxAnswerBytes, announced by its length or sent in chunks.
  fake_cloud::Reply r{.status = 200};
  r.generated_bytes = net::kMaxAnswerBytes + 1;
  r.chunked = chunked;
  return r;
}

class HeartbeatTest : public ::testing::Test {
 protected:
  // A later on() call for the same route replaces the earlier reply, so tests override these
  // defaults with answer_beat or their own replies.
  void SetUp() override {
    box.log_in();
    answer_beat("{}");
    box.cloud().on("GET", kPending, fake_cloud::json(200, R"({"tasks":[]})"));
  }

  void answer_beat(std::string body) {
    box.cloud().on("POST", kHeartbeat, fake_cloud::json(200, std::move(body)));
  }
  void beat() { ASSERT_TRUE(heartbeat::send_heartbeat(app, state)); }

  std::vector<std::string> lines(Level level, std::string_view target) const {
    return box.messages(level, target);
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    // Emits are flattened to "emit <event>" so that method calls and events can be compared in one
    // ordered list.
    for (const auto& c : app.calls()) out.push_back(c.kind == "emit" ? "emit " + c.event : c.kind);
    return out;
  }

  test_support::CloudSandbox box{test_support::Clock::System};
  test_support::RecordingApp app;
  heartbeat::HeartbeatState state;
};

TEST_F(HeartbeatTest, RequestBodyAndToken) {
  beat();
  auto sent = box.cloud().requests(kHeartbeat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"os_info":")" + cloud::os_info() + R"(","app_version":"1.1.0"})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer device-token");
  EXPECT_EQ(lines(Level::Debug, kBeat), std::vector<std::string>{"[heartbeat] ok"});
}

TEST_F(HeartbeatTest, PolicyFromTheAnswer) {
  // Version 6 with one unknown key, "extra", which is dropped when the policy is stored.
  const std::string higher =
      R"({"acl":{"version":6,"deny_read_paths":["/a","/b"],"deny_process_names":["x"],"extra":1}})";
  struct Case {
    const char* name;
    std::optional<std::uint32_t> local;  // version of the stored policy; none: no file
    std::string answer;
    std::optional<std::uint32_t> stored;  // version on file afterwards
    std::vector<std::string> info;
    std::vector<std::string> warn;
  };
  // The info line shows the previous version as Some(n) or None, plus the sizes of both deny
  // lists. Equal or lower versions and a non-object answer leave the file alone and log nothing. A
  // null policy or a string version only warns, and the local policy stays. A v1 policy received
  // with no paths logs nine read paths, the count filled in when the policy is read.
  const Case cases[] = {
      {"higher version",
       5,
       higher,
       6,
       {"[acl] 策略热更新: Some(5) → v6（deny_read=2 条，deny_process=1 条）"},
       {}},
      {"equal version", 5, R"({"acl":{"version":5,"audit":false}})", 5, {}, {}},
      {"lower version", 5, R"({"acl":{"version":4}})", 5, {}, {}},
      {"no local file",
       std::nullopt,
       R"({"acl":{"version":1}})",
       1,
       {"[acl] 策略热更新: None → v1（deny_read=9 条，deny_process=0 条）"},
       {}},
      {"unreadable policy",
       5,
       R"({"acl":null})",
       5,
       {},
       {"[acl] 心跳 acl 段解析失败（沿用本地策略）: invalid type: null, expected a map"}},
      {"mistyped version",
       std::nullopt,
       R"({"acl":{"version":"7"}})",
       std::nullopt,
       {},
       {"[acl] 心跳 acl 段解析失败（沿用本地策略）: invalid type: string \"7\", expected u32"}},
      {"answer not an object", 5, R"([{"acl":{"version":9}}])", 5, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_file(*care::acl_policy_path());
    if (c.local) {
      care::AclPolicy local;
      local.version = *c.local;
      ASSERT_TRUE(care::store_acl_policy(local));
    }
    answer_beat(c.answer);
    box.clear_logs();
    beat();
    auto now = care::load_acl_policy();
    EXPECT_EQ(now ? std::optional(now->version) : std::nullopt, c.stored);
    EXPECT_EQ(lines(Level::Info, kAcl), c.info);
    EXPECT_EQ(lines(Level::Warn, kAcl), c.warn);
  }
  // The stored policy is the received one as read: unknown keys dropped, defaults filled in.
  care::AclPolicy expected;
  expected.version = 6;
  expected.deny_read_paths = {"/a", "/b"};
  expected.deny_process_names = {"x"};
  // Stores a default policy, which the v6 answer replaces with the policy exactly as read.
  ASSERT_TRUE(care::store_acl_policy(care::AclPolicy{}));
  answer_beat(higher);
  beat();
  EXPECT_EQ(care::load_acl_policy(), expected);
}

TEST_F(HeartbeatTest, PolicyThatCannotBeStoredIsIgnored) {
  // A folder where the file belongs: it reads as no policy and nothing can replace it.
  ASSERT_TRUE(std::filesystem::create_directories(*care::acl_policy_path()));
  answer_beat(R"({"acl":{"version":2},"locate_ping":true})");
  box.clear_logs();
  beat();
  EXPECT_EQ(
      lines(Level::Info, kAcl),
      std::vector<std::string>{"[acl] 策略热更新: None → v2（deny_read=9 条，deny_process=0 条）"});
  for (const auto& l : box.logs())
    EXPECT_TRUE(l.level != Level::Warn && l.level != Level::Error) << l.message;
  EXPECT_TRUE(std::filesystem::is_directory(*care::acl_policy_path()));
  // The rest of the answer is still handled.
  EXPECT_EQ(app.events("locate-ping").size(), 1u);
}

TEST_F(HeartbeatTest, LocatePing) {
  struct Case {
    const char* answer;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> none{};
  // Only the boolean true triggers the ping. The string "true", the number 1 and false do nothing.
  // A ping makes the show_main, unminimize_main and focus_main calls in that order, then emits
  // locate-ping with a null payload.
  const Case cases[] = {
      {R"({"locate_ping":true})",
       {"show_main", "unminimize_main", "focus_main", "emit locate-ping"}},
      {R"({"locate_ping":"true"})", none},
      {R"({"locate_ping":1})", none},
      {R"({"locate_ping":false})", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // State and logs are reset for each case, and pending-send emissions are filtered out below,
    // so only the ping's calls are compared.
    state = {};
    box.clear_logs();
    answer_beat(c.answer);
    beat();
    std::vector<std::string> seen;
    for (const auto& k : kinds())
      if (k != "emit pending-send") seen.push_back(k);
    EXPECT_EQ(seen, c.calls);
    const bool pinged = !c.calls.empty();
    if (pinged) {
      EXPECT_EQ(app.events("locate-ping"), std::vector<base::OJson>{nullptr});
    }
    EXPECT_EQ(lines(Level::Info, kBeat),
              pinged ? std::vector<std::string>{"[heartbeat] 收到远程呼叫（locate_ping）"}
                     : std::vector<std::string>{});
    // Clears the recorded calls so the next case starts from none.
    app.clear();
  }
}

TEST_F(HeartbeatTest, IncomingTransferAnnouncedOncePerTask) {
  const std::string t1 =
      R"({"incoming_transfer":{"task_id":"in-1","root_label":"docs","file_count":4,)"
      R"("total_bytes":2048,"source_device_name":"laptop"}})";
  const std::string t2 =
      R"({"incoming_transfer":{"task_id":"in-2","root_label":"pics","file_count":1,)"
      R"("total_bytes":7}})";
  // The order t1, t1, t2, t1 shows that in-1 is announced only once, even when it comes back after
  // in-2. The ids already seen are remembered, not just the last one. In-2 has no
  // source_device_name, so its payload carries null.
  for (const auto& answer : {t1, t1, t2, t1}) {
    answer_beat(answer);
    beat();
  }
  auto events = app.events("incoming-transfer");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(base::dump_compact(events[0]),
            R"({"task_id":"in-1","root_label":"docs","file_count":4,"total_bytes":2048,)"
            R"("source_device_name":"laptop"})");
  EXPECT_EQ(base::dump_compact(events[1]),
            R"({"task_id":"in-2","root_label":"pics","file_count":1,"total_bytes":7,)"
            R"("source_device_name":null})");
  EXPECT_EQ(
      lines(Level::Info, kBeat),
      (std::vector<std::string>{"[heartbeat] 待接收互传任务 task=in-1 root=docs files=4 bytes=2048",
                                "[heartbeat] 待接收互传任务 task=in-2 root=pics files=1 bytes=7"}));
}

TEST_F(HeartbeatTest, IncomingTransferThatDoesNotRead) {
  struct Case {
    const char* answer;
    const char* warn;
  };
  const Case cases[] = {
      {R"({"incoming_transfer":null})",
       "[heartbeat] incoming_transfer 解析失败: invalid type: null, expected a map"},
      {R"({"incoming_transfer":{"task_id":"x","root_label":"r","total_bytes":1}})",
       "[heartbeat] incoming_transfer 解析失败: missing field `file_count`"},
  };
  // A null transfer and a transfer missing file_count each log one warning and emit nothing, and
  // the beat still succeeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    box.clear_logs();
    answer_beat(c.answer);
    beat();
    EXPECT_EQ(lines(Level::Warn, kBeat), std::vector<std::string>{c.warn});
  }
  EXPECT_TRUE(app.events("incoming-transfer").empty());
}

TEST_F(HeartbeatTest, PendingSendsEmittedWhenTheListChanges) {
  const std::string empty = R"({"tasks":[]})";
  const std::string one = std::string(R"({"tasks":[)") + kTaskA + "]}";
  // The four queued lists are used by the four beats in order. A list is emitted when it differs
  // from the previous one. The first empty list emits because nothing was remembered yet, the
  // repeated empty list does not, the one-task list emits and logs a count, and the return to
  // empty emits again.
  box.cloud().queue("GET", kPending,
                    {fake_cloud::json(200, empty), fake_cloud::json(200, empty),
                     fake_cloud::json(200, one), fake_cloud::json(200, empty)});
  struct Step {
    bool emits;
    const char* payload;
    std::vector<std::string> info;
  };
  const Step steps[] = {
      {true, "[]", {}},
      {false, "", {}},
      {true,
       R"([{"task_id":"a","root_label":"photos","file_count":2,"total_bytes":10,)"
       R"("status":"approved","target_device_id":"d2","target_pubkey":null}])",
       {"[heartbeat] 待发送互传任务 1 个"}},
      {true, "[]", {}},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(++n);
    app.clear();
    box.clear_logs();
    beat();
    auto events = app.events("pending-send");
    ASSERT_EQ(events.size(), s.emits ? 1u : 0u);
    if (s.emits) {
      EXPECT_EQ(base::dump_compact(events[0]), s.payload);
    }
    EXPECT_EQ(lines(Level::Info, kBeat), s.info);
  }
}

TEST_F(HeartbeatTest, FailingPendingSendFetchIsOnlyLogged) {
  // A 500 on the pending fetch is only logged at debug level. The beat still succeeds, and no app
  // call is made.
  box.cloud().on("GET", kPending, fake_cloud::json(500, "{}"));
  beat();
  EXPECT_TRUE(app.calls().empty());
  EXPECT_EQ(
      lines(Level::Debug, kBeat),
      (std::vector<std::string>{
          "[heartbeat] ok",
          "[heartbeat] pending-send 拉取失败（跳过）: 服务端错误 500 Internal Server Error"}));
  // The failure is not remembered as a list: the next good fetch emits.
  box.cloud().on("GET", kPending, fake_cloud::json(200, "{}"));
  beat();
  EXPECT_EQ(app.events("pending-send").size(), 1u);
}

TEST_F(HeartbeatTest, FailedBeats) {
  struct Case {
    const char* name;
    bool logged_in;
    fake_cloud::Reply reply;
    std::string error;
    std::size_t beats_sent;
  };
  const Case cases[] = {
      {"logged out", false, fake_cloud::json(200, "{}"), "未登录，请先用手机号 + 验证码登录", 0},
      {"refused", true, fake_cloud::json(503, R"({"locate_ping":true})"),
       "status=503 Service Unavailable", 1},
      {"refused, body cut short", true, cut_reply(503, R"({"locate_ping":true})"),
       "status=503 Service Unavailable", 1},
  };
  // Logged out: no beat is sent. For a 503, with or without a cut body, the beat fails with the
  // status text and its locate_ping is ignored. In every case no pending fetch and no app call
  // happen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.cloud().clear_requests();
    (void)base::remove_file(box.data_dir() / "device_token.json");
    if (c.logged_in) box.log_in();
    box.cloud().on("POST", kHeartbeat, c.reply);
    auto result = heartbeat::send_heartbeat(app, state);
    EXPECT_EQ(result, base::Status(base::fail(c.error)));
    EXPECT_EQ(box.cloud().requests(kHeartbeat).size(), c.beats_sent);
    EXPECT_TRUE(box.cloud().requests(kPending).empty());
    EXPECT_TRUE(app.calls().empty());
  }
}

// An answer without readable members counts as one without members: the beat goes on.
TEST_F(HeartbeatTest, UnreadableAnswerStillFetchesPendingSends) {
  const std::pair<const char*, fake_cloud::Reply> cases[] = {
      {"not JSON", fake_cloud::json(200, "not json")},
      {"body cut short", cut_reply(200, R"({"locate_ping":true,"acl":{"version":9}})")},
      {"body over the size limit", over_the_limit(false)},
      {"body over the size limit, in chunks", over_the_limit(true)},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    box.cloud().clear_requests();
    box.cloud().on("POST", kHeartbeat, reply);
    // A fresh app and state per case, so the first pending list emits each time. That one emission
    // is the single call expected.
    test_support::RecordingApp fresh;
    heartbeat::HeartbeatState fresh_state;
    ASSERT_TRUE(heartbeat::send_heartbeat(fresh, fresh_state));
    EXPECT_EQ(box.cloud().requests(kPending).size(), 1u);
    ASSERT_EQ(fresh.calls().size(), 1u);
    EXPECT_EQ(fresh.events("pending-send").size(), 1u);
    // No policy is stored, even though the cut body named ACL version 9.
    EXPECT_FALSE(care::load_acl_policy().has_value());
  }
}

// The loop beats once, then beats again after each sleep. The queued answers are 500, incoming,
// 401, incoming. The 401 leads to a device renewal that is also refused, which drops the
// credentials.
TEST_F(HeartbeatTest, LoopBeatsFirstThenAfterEachSleep) {
  const auto incoming = fake_cloud::json(
      200, R"({"incoming_transfer":{"task_id":"in-1","root_label":"r","file_count":1,)"
           R"("total_bytes":1}})");
  box.cloud().queue("POST", kHeartbeat,
                    {fake_cloud::json(500, "{}"), incoming, fake_cloud::json(401, "{}"), incoming});
  box.cloud().on("POST", cloud::kDeviceRefreshPath, fake_cloud::json(401, "{}"));
  // Each sleep records the seconds asked and the beats so far. {60, 1} at the first sleep shows
  // the first beat came before any sleep.
  std::vector<std::pair<std::uint64_t, std::size_t>> sleeps;  // (asked, beats so far)
  auto loop_app = std::make_shared<test_support::RecordingApp>();
  heartbeat::heartbeat_loop(loop_app, [&](std::uint64_t secs) {
    sleeps.emplace_back(secs, box.cloud().requests(kHeartbeat).size());
    // Credentials the 401 above dropped come back for the last beat.
    if (sleeps.size() == 3) box.log_in();
    // Returning false at the fourth sleep ends the loop after four beats.
    return sleeps.size() < 4;
  });
  using P = std::pair<std::uint64_t, std::size_t>;
  EXPECT_EQ(sleeps, (std::vector<P>{{60, 1}, {60, 2}, {60, 3}, {60, 4}}));
  EXPECT_EQ(lines(Level::Info, kBeat)[0], "[heartbeat] thread started, interval=60s");
  std::vector<std::string> failures;
  for (const auto& m : lines(Level::Debug, kBeat))
    if (m.find("failed") != std::string::npos) failures.push_back(m);
  // The failure of the first beat is logged as "first tick" and later failures as "tick", both at
  // debug level.
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "[heartbeat] first tick failed: status=500 Internal Server Error",
                          "[heartbeat] tick failed: status=401 Unauthorized"}));
  // What the loop remembers lasts from beat to beat: the same task is announced once.
  EXPECT_EQ(loop_app->events("incoming-transfer").size(), 1u);
}

}  // namespace
