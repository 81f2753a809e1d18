/*
 * Tests the page bridge core. It covers which page addresses are trusted and how a raw message is
 * parsed and checked. It also covers how an unreadable argument line becomes an error carried by
 * its call and how the script gets its key. Finally it checks how EventGate holds events until the
 * page is ready and how OpenBurstLimit rations browser starts. Each test builds its own objects.
 */
#include <gtest/gtest.h>

#include "shell/assets.h"
#include "shell/bridge_core.h"

namespace shell {
namespace {

TEST(ShellBridge, OnlyOurOwnPagesAreTrusted) {
  struct Case {
    std::string_view uri;
    bool trusted;
  } cases[] = {
      {"kestrune://localhost/index.html", true},
      {"kestrune://localhost/index.html#/settings", true},
      {"kestrune://localhost/", true},
      {"kestrune://localhost", false},
      {"kestrune://localhost.evil.example/index.html", false},
      {"kestrune://other/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  // Trusted means host exactly localhost under the expected scheme, with at least a slash as path.
  // Lookalike hosts, other hosts or schemes, an empty string and a missing path are not trusted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_trusted_page_uri(c.uri), c.trusted);
  }
}

TEST(ShellBridge, MessagesAreReadStrictly) {
  // The first line is the header, and an optional second line after the newline holds the
  // arguments. Without that line the arguments are an empty object and key stays empty.
  auto invoke =
      parse_bridge_message("{\"kind\":\"invoke\",\"id\":7,\"cmd\":\"get_hardware_id\"}\n{\"a\":1}");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(invoke->id, 7u);
  EXPECT_EQ(invoke->cmd, "get_hardware_id");
  EXPECT_EQ(invoke->args, (base::Json{{"a", 1}}));
  EXPECT_EQ(invoke->args_error, "");
  auto no_args = parse_bridge_message(R"({"kind":"invoke","id":8,"cmd":"logout"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, base::Json::object());
  EXPECT_EQ(no_args->key, "");
  auto ready = parse_bridge_message(R"({"kind":"ready","key":"k1"})");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, BridgeMessage::Kind::Ready);
  EXPECT_EQ(ready->key, "k1");
  auto open = parse_bridge_message(R"({"kind":"open","key":"k1","url":"https://a.example/p"})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, BridgeMessage::Kind::Open);
  EXPECT_EQ(open->key, "k1");
  EXPECT_EQ(open->url, "https://a.example/p");

  // The header must be one JSON object with a known kind and the fields that kind needs. Invoke
  // needs a non-negative id and a string cmd; a key, where given, must be a string; open needs a
  // non-null url. A repeated header key or a blank first line rejects the whole message.
  for (std::string_view bad :
       {"", "[]", "{}", R"({"kind":"exec"})", R"({"kind":"invoke","cmd":"x"})",
        R"({"kind":"invoke","id":-1,"cmd":"x"})", R"({"kind":"invoke","id":1})",
        R"({"kind":"invoke","id":1,"cmd":5})", R"({"kind":"ready","kind":"ready"})",
        R"({"kind":"ready","key":7})", R"({"kind":"open","key":"k1"})",
        R"({"kind":"open","key":"k1","url":null})", "\n{\"kind\":\"ready\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_bridge_message(bad));
  }
}

// Arguments the reader refuses still leave a call that can be answered: the page's JSON
// writer produces a lone surrogate when a text is cut inside an emoji, and deep nesting is
// refused before parsing.
TEST(ShellBridge, UnreadableArgumentsBecomeTheAnswerOfTheirCall) {
  std::string header = R"({"kind":"invoke","id":41,"cmd":"support_chat"})";
  struct Case {
    std::string name, args, error;
  } cases[] = {
      {"lone high surrogate", R"({"message":"\ud83d"})", "surrogate"},
      {"lone low surrogate", R"({"message":"x\ude00y"})", "surrogate"},
      {"nested 200 deep", R"({"a":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit"},
      {"cut short", R"({"message":)", "syntax error"},
      {"duplicate key", R"({"a":1,"a":2})", "duplicate key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad argument line, unlike a bad header, keeps the message. The id survives so the call can
    // be answered, and args_error carries a prefix naming the command, then the reader's reason.
    auto m = parse_bridge_message(header + "\n" + c.args);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 41u);
    EXPECT_TRUE(
        m->args_error.starts_with("the arguments of command support_chat could not be read: "))
        << m->args_error;
    EXPECT_NE(m->args_error.find(c.error), std::string::npos) << m->args_error;
  }
  // A surrogate pair is a character like any other.
  auto pair = parse_bridge_message(header + "\n" + R"({"message":"\ud83d\ude00"})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->args_error, "");
  // The pair becomes one four-byte UTF-8 character.
  EXPECT_EQ(pair->args["message"], "\xF0\x9F\x98\x80");
}

// The key reaches the script exactly where the script reads it, and in no other place.
TEST(ShellBridge, TheScriptCarriesTheKeyGiven) {
  auto script = bridge_script("0123abcd");
  // The key fills the KEY constant and the marker text is gone, so no unreplaced copy is left.
  EXPECT_NE(script.find("const KEY = '0123abcd';"), std::string::npos);
  EXPECT_EQ(script.find("__KESTRUNE_BRIDGE_KEY__"), std::string::npos);
  EXPECT_NE(script.find("defineProperty(window, '__KESTRUNE_RECEIVER__'"), std::string::npos);
}

TEST(ShellBridge, EventsWaitForReadyAndAReloadWaitsAgain) {
  EventGate gate;
  auto names = [](const std::vector<EventGate::Event>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.name + "=" + e.json);
    return out;
  };
  // Before ready, emit holds each event and returns nothing to deliver. Ready then hands back the
  // held events in arrival order.
  EXPECT_TRUE(gate.emit({"incoming-transfer", "{\"task_id\":\"t1\"}"}).empty());
  EXPECT_TRUE(gate.emit({"locate-ping", "null"}).empty());
  EXPECT_EQ(names(gate.ready()), (std::vector<std::string>{"incoming-transfer={\"task_id\":\"t1\"}",
                                                           "locate-ping=null"}));
  // Once the gate is ready, emit returns the event for delivery at once.
  EXPECT_EQ(names(gate.emit({"pending-send", "[]"})), std::vector<std::string>{"pending-send=[]"});
  EXPECT_TRUE(gate.ready().empty());  // delivered events are not kept

  // A page load puts the gate back into holding until the next ready.
  gate.page_loaded();
  EXPECT_TRUE(gate.emit({"locate-ping", "1"}).empty());
  EXPECT_EQ(names(gate.ready()), std::vector<std::string>{"locate-ping=1"});
}

TEST(ShellBridge, HeldEventsAreBounded) {
  EventGate gate;
  // Emitting kMaxHeld + 5 events drops the five oldest, values 0 to 4, so the held list runs from
  // 5 to kMaxHeld + 4.
  for (std::size_t i = 0; i < EventGate::kMaxHeld + 5; ++i)
    gate.emit({"transfer-progress", std::to_string(i)});
  auto held = gate.ready();
  ASSERT_EQ(held.size(), EventGate::kMaxHeld);
  EXPECT_EQ(held.front().json, "5");  // the oldest went first
  EXPECT_EQ(held.back().json, std::to_string(EventGate::kMaxHeld + 4));
}

// The bound on starting the browser, as a page would hit it: the times are milliseconds from
// the first request, each row a request and whether it starts the browser.
TEST(ShellBridge, BrowserStartsAreCutInABurst) {
  struct Request {
    int at_ms;
    std::string_view url;
    bool starts;
  };
  struct Case {
    std::string_view name;
    std::vector<Request> requests;
  } cases[] = {
      {"one handler asks fifty times: once",
       {{0, "https://pay/1", true}, {0, "https://pay/1", false}, {1, "https://pay/1", false}}},
      {"the same address after the quiet time opens again",
       {{0, "https://pay/1", true}, {1999, "https://pay/1", false}, {2000, "https://pay/1", true}}},
      {"a dropped request does not lengthen the quiet time",
       {{0, "https://pay/1", true}, {1500, "https://pay/1", false}, {2000, "https://pay/1", true}}},
      {"three different addresses, then nothing until ten seconds are over",
       {{0, "https://a/", true},
        {10, "https://b/", true},
        {20, "https://c/", true},
        {30, "https://d/", false},
        {9999, "https://d/", false},
        {10000, "https://d/", true},
        {10001, "https://e/", false},
        {10010, "https://e/", true}}},
      {"a timer every 20 ms for two seconds: three starts",
       {{0, "https://a/1", true},
        {20, "https://a/2", true},
        {40, "https://a/3", true},
        {60, "https://a/4", false},
        {1980, "https://a/100", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBurstLimit limit;
    // Request times are offsets from one fixed point, an hour past the clock's zero.
    const OpenBurstLimit::Clock::time_point t0{std::chrono::hours(1)};
    for (const auto& r : c.requests) {
      SCOPED_TRACE(::testing::Message() << r.at_ms << " ms " << r.url);
      // Each address waits 2000 ms from its last allowed start, and a refused request doesn't
      // restart that wait. Across all addresses at most three starts fit in any 10000 ms, and a
      // start leaves the window at exactly 10000 ms old. So e is refused at 10001, when the start
      // at 10 is only 9991 ms old, and allowed at 10010.
      EXPECT_EQ(limit.allow(r.url, t0 + std::chrono::milliseconds(r.at_ms)), r.starts);
    }
  }
}

}  // namespace
}  // namespace shell
