// The support assistant: the context and body of a message, the event-stream reader fed in
// pieces as the network hands them over, the whole and the streamed chat against the fake
// cloud (rate limit, refusals, stalls), and the session rows as their commands send them.
#include "account/support.h"

#include <gtest/gtest.h>

#include "account/endpoints.h"
#include "account_sandbox.h"
#include "cloud/account_token.h"
#include "net/http.h"
#include "peak_rss.h"

namespace {

using account_test::CredentialsSandbox;
using account_test::run_text;
using account_test::text_of;
using base::log::Level;
using fake_cloud::json;

// Routes the fake cloud answers on: the first takes the whole-reply chat, the second the event
// stream, and the tests count the requests recorded under each.
constexpr const char* kChatPath = "/api/v1/support/chat";
constexpr const char* kStreamPath = "/api/v1/support/chat/stream";

TEST(SupportContext, MergesThePageAndTheMachine) {
  const std::string page2000(2000, 'p');
  struct Case {
    const char* what;
    std::optional<std::string> page;
    std::string local;
    std::optional<std::string> merged;
  };
  // The merged text is capped at 1200 characters, counted as characters rather than bytes: 1300
  // 'm' become 1199 plus the ellipsis, and 1000 'p', the one-character separator, 198 'm' and the
  // ellipsis make exactly 1200, although the separator takes three UTF-8 bytes. A page alone is
  // only trimmed, so 2000 'p' stay whole, and blanks, the ideographic space included, count as
  // nothing.
  const Case cases[] = {
      {"page alone, trimmed", "  设置页 \t", "", "设置页"},
      {"a long page alone is not cut", page2000, "", page2000},
      {"blank page: the machine alone", " \u3000 ", "本机", "本机"},
      {"no page: the machine, cut", std::nullopt, std::string(1300, 'm'),
       std::string(1199, 'm') + "\u2026"},
      {"both, joined", " 设置页 ", "本机", "设置页｜本机"},
      {"both, cut to 1200", std::string(1000, 'p'), std::string(300, 'm'),
       std::string(1000, 'p') + "｜" + std::string(198, 'm') + "\u2026"},
      {"neither", "   ", "", std::nullopt},
      {"nothing at all", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(account::merge_support_context(c.page, c.local), c.merged);
  }
}

TEST(SupportContext, BodyMembersInNameOrder) {
  struct Case {
    const char* what;
    account::SupportMessage message;
    std::string local;
    std::string body;
  };
  // The message goes out exactly as typed, even padded or empty, while the session id is trimmed
  // and dropped when blank. page_context is the merged context, so page and machine arrive joined.
  // Sorting with to_ordered before dumping keeps the comparison independent of the order the body
  // was built in.
  const Case cases[] = {
      {"message unchanged, no session, no context",
       {std::nullopt, "  hi  ", std::nullopt},
       "",
       R"({"message":"  hi  "})"},
      {"empty message", {std::nullopt, "", std::nullopt}, "", R"({"message":""})"},
      {"blank session left out", {" \t ", "hi", std::nullopt}, "", R"({"message":"hi"})"},
      {"session trimmed",
       {"  s-1 ", "hi", std::nullopt},
       "",
       R"({"message":"hi","session_id":"s-1"})"},
      {"all three",
       {"s-1", "hi", "页"},
       "本机",
       R"({"message":"hi","page_context":"页｜本机","session_id":"s-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base::dump_compact(base::to_ordered(account::support_chat_body(c.message, c.local))),
              c.body);
  }
}

// What the reader makes of a body that arrives in these pieces.
struct Read {
  // Each value the callback accepted, dumped compact with its members sorted.
  std::vector<std::string> values;
  // The reader's failure text, read once every piece has been fed.
  std::optional<std::string> failure;
  // True when reading ended early, because a line handler returned false during feed or finish.
  bool stopped = false;
};

// Feeds the pieces through a LineSplitter into the reader, the way network reads would arrive.
// `accepted` is how many values the callback takes before it refuses; the default SIZE_MAX never
// refuses.
Read read_pieces(const std::vector<std::string>& pieces, std::size_t accepted = SIZE_MAX) {
  Read out;
  account::SupportStreamReader reader([&](const base::Json& v) {
    if (out.values.size() == accepted) return false;
    out.values.push_back(base::dump_compact(base::to_ordered(v)));
    return true;
  });
  net::LineSplitter splitter;
  auto on_line = [&](std::string_view line) { return reader.line(line); };
  for (const auto& piece : pieces)
    if (!splitter.feed(piece, on_line)) {
      out.stopped = true;
      break;
    }
  // finish() hands over a last line that has no line feed, so it runs only when feeding went
  // through to the end; it can report a stop too.
  if (!out.stopped) out.stopped = !splitter.finish(on_line);
  out.failure = reader.failure();
  return out;
}

TEST(SupportStream, ReadsTheEventStream) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> values;
    bool stopped = false;
  };
  // stopped is true only in the cases where a done value ends reading; running out of bytes ends
  // with false. A stop needs a member type whose value is the text done, so a numeric type,
  // another member name, a bare string or an array pass through as ordinary values. Lines that are
  // not JSON, empty data and other fields are dropped without a failure.
  const Case cases[] = {
      {"data lines",
       {"data: {\"type\":\"start\"}\n\ndata: {\"type\":\"delta\",\"text\":\"a\"}\n\n"},
       {R"({"type":"start"})", R"({"text":"a","type":"delta"})"}},
      {"[DONE] is skipped and reading goes on",
       {"data: {\"type\":\"start\"}\ndata: [DONE]\ndata: {\"type\":\"delta\"}\n"
        "data: {\"type\":\"done\"}\n"},
       {R"({"type":"start"})", R"({"type":"delta"})", R"({"type":"done"})"},
       true},
      {"no JSON, nothing after data:, other fields and comments are skipped",
       {"data: {oops\ndata:\ndata:   \nevent: delta\nid: 7\n: keep-alive\nretry: 10\n"
        "data: 2\n"},
       {"2"}},
      {"done stops: lines after it are not read",
       {"data: {\"type\":\"done\",\"n\":1}\ndata: 3\n"},
       {R"({"n":1,"type":"done"})"},
       true},
      {"only a text type \"done\" stops",
       {"data: {\"type\":1}\ndata: {\"kind\":\"done\"}\ndata: \"done\"\ndata: [\"done\"]\n"},
       {R"({"type":1})", R"({"kind":"done"})", R"("done")", R"(["done"])"}},
      {"a character split across reads",
       {"data: {\"text\":\"\xE4\xBD", "\xA0\xE5\xA5", "\xBD\"}\n"},
       {"{\"text\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}"}},
      {"a line split across reads", {"da", "ta: {\"a\":", "1}", "\n"}, {R"({"a":1})"}},
      {"CRLF line ends, also split between CR and LF",
       {"data: 1\r\n\r\ndata: 2\r", "\ndata: 3\r\n"},
       {"1", "2", "3"}},
      {"the last line without its line feed",
       {"data: 1\ndata: {\"b\":2,\"a\":1}"},
       {"1", R"({"a":1,"b":2})"}},
      {"blanks around the line and the value",
       {" \t data: \u3000 {\"x\" : [ 1 , 2 ]}  \r\n"},
       {R"({"x":[1,2]})"}},
      {"a key given twice: the last one", {"data: {\"a\":1,\"a\":2}\n"}, {R"({"a":2})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_pieces(c.pieces);
    EXPECT_EQ(read.values, c.values);
    EXPECT_EQ(read.stopped, c.stopped);
    // gtest builds the message only when the expectation fails, which is exactly when the failure
    // holds a value, so the dereference is reached only then.
    EXPECT_FALSE(read.failure.has_value()) << *read.failure;
  }
}

TEST(SupportStream, StopsAtBytesThatAreNotUtf8AndAtARefusedValue) {
  // The bad byte sits inside the second line, so the first value is kept, the third line is never
  // read and the failure is the not-UTF-8 text.
  auto bad = read_pieces({"data: 1\n", "data: \"\xFF\"\n", "data: 2\n"});
  EXPECT_EQ(bad.values, std::vector<std::string>{"1"});
  EXPECT_TRUE(bad.stopped);
  EXPECT_EQ(bad.failure, account::kStreamNotUtf8);

  // With accepted = 1 the second value is refused: reading stops, yet no failure is recorded.
  auto refused = read_pieces({"data: 1\ndata: 2\ndata: 3\n"}, 1);
  EXPECT_EQ(refused.values, std::vector<std::string>{"1"});
  EXPECT_TRUE(refused.stopped);
  EXPECT_FALSE(refused.failure.has_value());
}

// A body of server-sent events, one piece per event, `pause` apart.
fake_cloud::Reply events(const std::vector<std::string>& lines,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  fake_cloud::Reply r{.status = 200, .content_type = "text/event-stream"};
  for (const auto& l : lines) r.pieces.push_back({l, pause});
  return r;
}

TEST(SupportStream, AgainstTheCloud) {
  using namespace std::chrono_literals;
  auto stalled = events({"data: {\"type\":\"start\"}\n\n"});
  // The start value comes at once and the done value only after 30 s, well past the 1 s timeout,
  // so the call ends with a timeout error after start has been sent.
  stalled.pieces.push_back({"data: {\"type\":\"done\"}\n\n", 30s});
  // A value of 20 MiB on one line, then its end: refused past the line limit, never held.
  fake_cloud::Reply long_line{.status = 200, .content_type = "text/event-stream"};
  long_line.generated_prefix = "data: 1\n\n   data: \"";
  // 20u << 20 is 20,971,520 bytes, twenty times the 1,048,576-byte line limit named in the
  // expected error; the first line, data: 1, is still delivered before the long one.
  long_line.generated_bytes = 20u << 20;
  long_line.chunked = true;
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    std::vector<std::string> sent;  // on the channel
    std::string answer;
  };
  // The answer is null whenever the stream ends, with or without a done value, and also when a
  // refusing status is turned into an event. It is an error only for bytes that are not UTF-8, a
  // stall and an overlong line, and values sent before the error stay sent. A 429 becomes a
  // rate_limited event without a status and any other status an http_error event with one; [DONE]
  // and anything after done never reach the channel.
  const Case cases[] = {
      {"every value, then null",
       events({"data: {\"type\":\"start\"}\n\n", "data: [DONE]\n\n",
               "data: {\"type\":\"delta\",\"text\":\"好\"}\n\n", "data: {\"type\":\"done\"}\n\n",
               "data: {\"type\":\"late\"}\n\n"}),
       {R"({"type":"start"})", R"({"text":"好","type":"delta"})", R"({"type":"done"})"},
       "null"},
      {"a stream longer than the timeout, no pause longer than it",
       events({"data: 1\n", "data: 2\n", "data: 3\n", "data: 4\n"}, 400ms),
       {"1", "2", "3", "4"},
       "null"},
      {"ended without a done value", events({"data: 1\n"}), {"1"}, "null"},
      {"429: the rate-limit event",
       json(429, R"({"detail":"慢一点"})"),
       {R"({"detail":"慢一点（429 Too Many Requests）","type":"rate_limited"})"},
       "null"},
      {"503: the HTTP-error event",
       json(503, "<html>down</html>"),
       {R"({"detail":"服务端错误 503 Service Unavailable","status":503,"type":"http_error"})"},
       "null"},
      {"401 is an ordinary refusal",
       json(401, R"({"detail":"unauthorized"})"),
       {R"({"detail":"unauthorized（401 Unauthorized）","status":401,"type":"http_error"})"},
       "null"},
      {"bytes that are not UTF-8",
       events({"data: 1\n", "data: \"\xC3\x28\"\n", "data: 2\n"}),
       {"1"},
       "error: 流读取失败: stream did not contain valid UTF-8"},
      {"a stall longer than the timeout",
       stalled,
       {R"({"type":"start"})"},
       "error: 流读取失败: error reading a body from connection: operation timed out"},
      {"a line longer than the limit",
       long_line,
       {"1"},
       "error: 流读取失败: error reading a body from connection: a line longer than 1048576 "
       "bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CredentialsSandbox box;
    // Every wait in these cases is measured against this 1 s timeout, which is put back to the
    // default after each call.
    net::set_timeout_for_tests(1s);
    box.cloud().on("POST", kStreamPath, c.reply);
    std::vector<std::string> sent;
    // Tracks peak resident memory across the call; the rise must stay under 100 MiB, even for the
    // 20 MiB line.
    test_support::PeakRss peak;
    ASSERT_TRUE(peak.usable());
    auto answer = account::support_chat_stream(
        account_test::kHw, {"s-1", "你好", "设置页"}, "本机", [&](const base::Json& v) {
          sent.push_back(base::dump_compact(base::to_ordered(v)));
          return true;
        });
    EXPECT_LT(peak.rise(), 100 * test_support::kMiB);
    net::set_timeout_for_tests(std::nullopt);
    EXPECT_EQ(text_of(answer), c.answer);
    EXPECT_EQ(sent, c.sent);
    auto requests = box.cloud().requests(kStreamPath);
    ASSERT_EQ(requests.size(), 1u);  // never retried
    // The body has the shape support_chat_body builds: message as typed, page and machine joined,
    // session id included.
    EXPECT_EQ(requests[0].body,
              R"({"message":"你好","page_context":"设置页｜本机","session_id":"s-1"})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer account-token");
    EXPECT_TRUE(box.cloud().requests(cloud::kAccountRefreshPath).empty());
  }
}

TEST(SupportStream, NoAnswerSendsNothing) {
  CredentialsSandbox box;
  // Nothing is expected to listen on port 1 of the loopback address, so sending fails before any
  // answer arrives and the call returns the network error.
  box.set_env("HOME_API_BASE", "http://127.0.0.1:1");
  // Counts every value handed to the callback; the comma expression there bumps the count and
  // still returns true.
  int sent = 0;
  auto answer = account::support_chat_stream(account_test::kHw, {std::nullopt, "hi", std::nullopt},
                                             "", [&](const base::Json&) { return ++sent, true; });
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("网络错误: error sending request for url"))
      << answer.error();
  EXPECT_EQ(sent, 0);
}

TEST(SupportStream, LogsTheRateLimit) {
  CredentialsSandbox box;
  box.cloud().on("POST", kStreamPath, json(429, R"({"detail":"慢一点"})"));
  auto answer = account::support_chat_stream(account_test::kHw, {std::nullopt, "hi", std::nullopt},
                                             "", [](const base::Json&) { return true; });
  EXPECT_EQ(text_of(answer), "null");
  // Only Info messages of the support target are compared. The streamed call logs as chat stream,
  // where the whole chat in the next test logs as chat.
  EXPECT_EQ(box.messages(Level::Info, account::kSupportTarget),
            std::vector<std::string>{
                "[support] chat stream 429 rate limited: 慢一点（429 Too Many Requests）"});
}

TEST(SupportChat, AnswersByStatus) {
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    std::string answer;
    std::vector<std::string> info;  // of the support target
  };
  // A 2xx JSON body is passed on with its members sorted, and a JSON string stays a string. A 429
  // is data with rate_limited true rather than an error, and it is the only status that logs;
  // without a detail it falls back to the generic server-error text. Other refusals and a 2xx body
  // that does not decode are errors.
  const Case cases[] = {
      {"the answer passed through, members sorted",
       json(200, R"({"reply": "好", "session_id": "s-1", "cards": [{"z": 1, "a": 2}]})"),
       R"({"cards":[{"a":2,"z":1}],"reply":"好","session_id":"s-1"})",
       {}},
      {"a plain value", json(200, R"("ok")"), R"("ok")", {}},
      {"429 as data",
       json(429, R"({"detail":"慢一点"})"),
       R"({"detail":"慢一点（429 Too Many Requests）","rate_limited":true})",
       {"[support] chat 429 rate limited: 慢一点（429 Too Many Requests）"}},
      {"429 without detail",
       json(429, ""),
       R"({"detail":"服务端错误 429 Too Many Requests","rate_limited":true})",
       {"[support] chat 429 rate limited: 服务端错误 429 Too Many Requests"}},
      {"503", json(503, "<html>"), "error: 服务端错误 503 Service Unavailable", {}},
      {"401 is not renewed",
       json(401, R"({"detail":"unauthorized"})"),
       "error: unauthorized（401 Unauthorized）",
       {}},
      {"not JSON",
       json(200, "<html>"),
       "error: 客服对话响应解析失败: error decoding response body",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CredentialsSandbox box;
    box.cloud().on("POST", kChatPath, c.reply);
    EXPECT_EQ(text_of(account::support_chat(account_test::kHw, {std::nullopt, "hi", std::nullopt},
                                            "本机")),
              c.answer);
    EXPECT_EQ(box.messages(Level::Info, account::kSupportTarget), c.info);
    auto sent = box.cloud().requests(kChatPath);
    ASSERT_EQ(sent.size(), 1u);
    // With no session and no page, the machine context alone becomes page_context.
    EXPECT_EQ(sent[0].body, R"({"message":"hi","page_context":"本机"})");
    // No case, the 401 included, calls the refresh route.
    EXPECT_TRUE(box.cloud().requests(cloud::kAccountRefreshPath).empty());
  }
}

// Every session command as its route sends it: method, target, body (none: no body and no
// content type), and its answers to a 2xx, a refusal and a body that is not JSON.
TEST(SupportSessions, RowsAsTheirCommandsSendThem) {
  struct Case {
    const cloud::Endpoint& row;
    base::Json args;
    const char* method;
    const char* target;
    std::optional<std::string> body;
    fake_cloud::Reply ok;
    std::string answer;
    std::string not_json;  // the answer to a 2xx body "<html>"
  };
  const std::string list = R"({"sessions":[{"title":"t","id":"s-1"}]})";
  const std::string sorted = R"({"sessions":[{"id":"s-1","title":"t"}]})";
  // Path arguments are percent-escaped so they cannot change the route: s/1?x becomes s%2F1%3Fx, c
  // 1 becomes c%201 and .. becomes %2E%2E. Delete and card outcome answer null for any 2xx body,
  // so their not_json is null as well. A blank title is sent as given, not trimmed.
  const Case cases[] = {
      {account::kSupportSessions,
       {},
       "GET",
       "/api/v1/support/sessions",
       std::nullopt,
       json(200, list),
       sorted,
       "error: 会话列表响应解析失败: error decoding response body"},
      {account::kSupportSessionMessages,
       {{"sessionId", "s/1?x"}},
       "GET",
       "/api/v1/support/sessions/s%2F1%3Fx",
       std::nullopt,
       json(200, R"({"messages":[]})"),
       R"({"messages":[]})",
       "error: 会话详情响应解析失败: error decoding response body"},
      {account::kSupportDeleteSession,
       {{"sessionId", ".."}},
       "DELETE",
       "/api/v1/support/sessions/%2E%2E",
       std::nullopt,
       json(204, ""),
       "null",
       "null"},
      {account::kSupportCardOutcome,
       {{"cardId", "c 1"}, {"result", "applied"}},
       "POST",
       "/api/v1/support/cards/c%201/outcome",
       R"({"result":"applied"})",
       json(200, "ok"),
       "null",
       "null"},
      {account::kSupportEmbedTicket,
       {},
       "POST",
       "/api/v1/support/embed-ticket",
       std::nullopt,
       json(200, R"({"ticket":"t"})"),
       R"({"ticket":"t"})",
       "error: 面板票据响应解析失败: error decoding response body"},
      {account::kSupportRenameSession,
       {{"sessionId", "s-1"}, {"title", "  "}},
       "PATCH",
       "/api/v1/support/sessions/s-1",
       R"({"title":"  "})",
       json(200, R"({"title":"  "})"),
       R"({"title":"  "})",
       "error: 重命名会话响应解析失败: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CredentialsSandbox box;
    // The call is built once and run three times, each time against a different handler.
    auto call = cloud::call_from(c.row, c.args);
    // The wildcard route catches any path under support, so the target check below shows where the
    // call really went.
    box.cloud().handle(c.method, "/api/v1/support/*",
                       [&](const fake_cloud::Recorded&) { return c.ok; });
    EXPECT_EQ(run_text(c.row, call), c.answer);
    box.cloud().handle(c.method, "/api/v1/support/*", [](const fake_cloud::Recorded&) {
      return json(404, R"({"detail":"会话不存在"})");
    });
    EXPECT_EQ(run_text(c.row, call), "error: 会话不存在（404 Not Found）");
    box.cloud().handle(c.method, "/api/v1/support/*",
                       [](const fake_cloud::Recorded&) { return json(200, "<html>"); });
    EXPECT_EQ(run_text(c.row, call), c.not_json);

    // Each case makes three requests. Method, target, headers and body are checked on the first
    // one only, since the later two repeat the same call.
    auto sent = box.cloud().requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
    if (c.body) {
      EXPECT_EQ(sent[0].body, *c.body);
      EXPECT_EQ(sent[0].header("content-type"), "application/json");
    } else {
      EXPECT_EQ(sent[0].body, "");
      EXPECT_FALSE(sent[0].header("content-type").has_value());
    }
  }
}

TEST(SupportSessions, EscalateSendsATrimmedReasonOnlyWhenThereIsOne) {
  struct Case {
    std::optional<std::string> reason;
    std::string body;
  };
  // The session id goes out untrimmed, while the reason is trimmed and left out when it is
  // missing, empty or blank, the ideographic space included.
  const Case cases[] = {
      {std::nullopt, R"({"session_id":" s-1 "})"},
      {"", R"({"session_id":" s-1 "})"},
      {" \u3000\t", R"({"session_id":" s-1 "})"},
      {"  太慢了 ", R"({"reason":"太慢了","session_id":" s-1 "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CredentialsSandbox box;
    box.cloud().on("POST", "/api/v1/support/escalate", json(200, R"({"status":"queued"})"));
    EXPECT_EQ(text_of(account::support_escalate(account_test::kHw, " s-1 ", c.reason)),
              R"({"status":"queued"})");
    auto sent = box.cloud().requests("/api/v1/support/escalate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

}  // namespace
