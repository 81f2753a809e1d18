/*
 * Drives the HTTP client against an in-process fake cloud. Each test scripts replies with
 * cloud_.on or cloud_.handle, sends through net::build_http_client, then checks the Response and
 * also what the fake recorded. The tests cover query and header encoding under other locales,
 * headers and bodies per method, JSON key order, transport and decoding errors, the three read
 * modes (send, send_lines, send_streamed), timeouts per wait, body limits that differ for 2xx
 * answers and refusals, reuse of body storage, and flat memory under endless bodies. LineSplitter
 * is tested on its own near the end.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud.h"
#include "peak_rss.h"
#include "sandbox.h"

namespace {

using net::Method;

// Gives each test its own FakeCloud and a ScopedEnv, so the environment variables and scripted
// routes of one test are not those of the next.
class HttpAgainstFakeCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback only, whatever proxy the machine is configured with.
    for (const char* v :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.set(v, std::nullopt);
    // This comes after the proxy variables are cleared, so net::api_base() yields the fake's
    // address. A test that needs another base overwrites it through env_ before calling get().
    env_.set("HOME_API_BASE", cloud_.base());
  }

  // Builds a client with default settings on every call. Tests that tune timeout, max_body_bytes
  // or body_storage build their own client instead.
  static base::Result<net::Response> send(const net::Request& r) {
    return net::build_http_client().send(r);
  }
  // Joins api_base() and path by plain concatenation, so path must begin with a slash (see
  // BaseUrlIsConcatenatedAsItIs). The method stays at Request's default, which the first test
  // shows to be GET.
  static net::Request get(std::string path) {
    net::Request r;
    r.url = net::api_base() + path;
    return r;
  }

  // Holds every environment change the fixture and the tests make.
  test_support::ScopedEnv env_;
  fake_cloud::FakeCloud cloud_;
};

// A bare GET sends only accept and host. Its query is escaped per key and value, and response
// headers are found whatever their case.
TEST_F(HttpAgainstFakeCloud, GetCarriesAcceptQueryAndNoUserAgent) {
  auto reply = fake_cloud::json(200, R"({"ok":true})");
  reply.headers = {{"X-Trace-Id", "t-1"}};
  cloud_.on("GET", "/api/home/skills/summary", reply);

  auto r = get("/api/home/skills/summary");
  // The query keeps its order. The reserved characters &, = and / in a value must be escaped, the
  // two UTF-8 bytes of é each become a %XX, and an empty value still keeps its '='.
  r.query = {{"q", "a b"}, {"device_id", "x&y=z/é"}, {"empty", ""}};
  auto res = send(r);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->header("x-trace-id"), "t-1");
  EXPECT_EQ(res->header("X-TRACE-ID"), "t-1");
  EXPECT_EQ(res->json().value_or(nullptr), base::Json({{"ok", true}}));

  auto seen = cloud_.requests("/api/home/skills/summary");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // In a query a space becomes '+', while percent_encode alone gives %20 (see the next test).
  EXPECT_EQ(seen[0].target, "/api/home/skills/summary?q=a+b&device_id=x%26y%3Dz%2F%C3%A9&empty=");
  EXPECT_EQ(seen[0].query("device_id"), "x&y=z/é");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  // No user-agent is added, and a request without body or bearer carries no content-type or
  // authorization either.
  EXPECT_EQ(seen[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(seen[0].header("content-type"), std::nullopt);
  EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
  EXPECT_EQ(seen[0].body, "");
}

// The shell sets the C locale from the environment. Escaping and header names stay ASCII
// decisions under it: 0xE9 is a letter in Latin-1 and "I" lower-cases to 0xFD in Turkish.
TEST_F(HttpAgainstFakeCloud, EscapingAndHeaderNamesIgnoreTheLocale) {
  // One route serves both locales. requests() is not cleared between them, so the second pass
  // checks the newest entry.
  auto reply = fake_cloud::json(200, "{}");
  reply.headers = {{"X-Request-ID", "r-1"}};
  cloud_.on("GET", "/api/home/skills/summary", reply);
  std::string missing;
  for (const char* name : {test_support::kLatin1Locale, test_support::kTurkishLocale}) {
    SCOPED_TRACE(name);
    test_support::ScopedLocale locale(name);
    // A locale the machine lacks is collected rather than failed, so the other one still runs. The
    // skip at the end reports every name that was missing.
    if (!locale) {
      missing += std::string(" ") + name;
      continue;
    }
    // The byte 0xE9 is escaped as one raw byte, %E9, and is not kept as a letter. The space gives
    // %20.
    EXPECT_EQ(net::percent_encode("caf\xE9 ID"), "caf%E9%20ID");
    auto r = get("/api/home/skills/summary");
    // Both key and value carry 0xE9. The 'I' must reach the target unchanged rather than
    // lower-cased under the Turkish locale.
    r.query = {{"q\xE9", "\xE9I"}};
    auto res = send(r);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->header("x-request-id"), "r-1");
    // The header lookup must match case-insensitively by ASCII rules even while the Turkish locale
    // is active.
    EXPECT_EQ(res->header("X-REQUEST-ID"), "r-1");
    auto seen = cloud_.requests("/api/home/skills/summary");
    ASSERT_FALSE(seen.empty());
    // back(), because the loop's earlier pass has already added an entry for the same path.
    EXPECT_EQ(seen.back().target, "/api/home/skills/summary?q%E9=%E9I");
  }
  if (!missing.empty()) GTEST_SKIP() << "locales missing (scripts/setup makes them):" << missing;
}

// For each method, this checks the verb on the wire, the exact set of header names, the content
// type and the body.
TEST_F(HttpAgainstFakeCloud, MethodsBodiesAndContentTypes) {
  struct Case {
    const char* what;
    Method method;
    std::optional<std::string> json;  // a JSON body, or none
    const char* verb;
    std::vector<std::string> header_names;  // every header the cloud sees, sorted
  };
  // About 2 MiB of 'x' (2 << 20 = 2,097,152) inside a JSON string. The body must still go out at
  // once, with no Expect header.
  const std::string big = R"({"blob":")" + std::string(2 << 20, 'x') + R"("})";
  // A JSON body adds content-length and content-type to the accept and host that every request
  // carries.
  const std::vector<std::string> with_body = {"accept", "content-length", "content-type", "host"};
  // A bodiless POST still sends content-length, while a DELETE and a GET send none.
  const Case cases[] = {
      {"json post", Method::Post, R"({"a":1})", "POST", with_body},
      {"large json post (no 100-continue wait)", Method::Post, big, "POST", with_body},
      {"bodiless post", Method::Post, std::nullopt, "POST", {"accept", "content-length", "host"}},
      {"json put", Method::Put, R"({"b":[true]})", "PUT", with_body},
      {"json patch", Method::Patch, R"({"c":null})", "PATCH", with_body},
      {"delete", Method::Delete, std::nullopt, "DELETE", {"accept", "host"}},
      {"get", Method::Get, std::nullopt, "GET", {"accept", "host"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that the size check below sees only this case's request.
    cloud_.clear_requests();
    cloud_.on(c.verb, "/api/v1/me/thing", fake_cloud::json(200, "null"));
    net::Request r = get("/api/v1/me/thing");
    r.method = c.method;
    // The JSON is parsed and serialized again, yet compared byte for byte with the case text
    // below, so each case text is written compact.
    if (c.json) r.body = net::json_body(base::parse_json(*c.json).value());
    auto res = send(r);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, 200);
    auto seen = cloud_.requests("/api/v1/me/thing");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.verb);
    // No Expect header and no user-agent, whatever the method or body size.
    EXPECT_EQ(seen[0].header("expect"), std::nullopt);
    EXPECT_EQ(seen[0].header("user-agent"), std::nullopt);
    std::vector<std::string> names;
    // The names are sorted before comparing, so their order on the wire does not matter, but any
    // extra or missing header fails the case.
    for (const auto& h : seen[0].headers) names.push_back(h.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.header_names);
    if (c.json) {
      EXPECT_EQ(seen[0].header("content-type"), "application/json");
      EXPECT_EQ(seen[0].body, *c.json);
    } else {
      EXPECT_EQ(seen[0].header("content-type"), std::nullopt);
      EXPECT_EQ(seen[0].body, "");
    }
  }
}

// base::Json emits its keys sorted, and keeps 1.0 as "1.0", whatever the insertion order.
// base::OJson keeps the order of insertion and the integer 1.
TEST_F(HttpAgainstFakeCloud, JsonBodiesAreCompactAndSortedOrInDeclaredOrder) {
  cloud_.on("POST", "/api/home/experience", fake_cloud::json(200, "{}"));
  base::Json free;
  free["zeta"] = "z";
  free["alpha"] = 1.0;
  base::OJson ordered = base::OJson::object();
  ordered["zeta"] = "z";
  ordered["alpha"] = 1;
  // One request is sent twice with different bodies; the fake records both, in order.
  net::Request r{.method = Method::Post, .url = net::api_base() + "/api/home/experience"};
  r.body = net::json_body(free);
  ASSERT_TRUE(send(r));
  r.body = net::json_body(ordered);
  ASSERT_TRUE(send(r));
  auto seen = cloud_.requests("/api/home/experience");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"alpha":1.0,"zeta":"z"})");
  EXPECT_EQ(seen[1].body, R"({"zeta":"z","alpha":1})");
}

// The bearer becomes an Authorization header prefixed with "Bearer ", and the extra headers pass
// through as given.
TEST_F(HttpAgainstFakeCloud, BearerAndExtraHeaders) {
  cloud_.on("GET", "/api/v1/me/overview", fake_cloud::json(200, "{}"));
  auto r = get("/api/v1/me/overview");
  r.bearer = "tok.en-1";
  r.headers = {{"X-Request-Id", "r1"}};
  ASSERT_TRUE(send(r).has_value());
  auto seen = cloud_.requests("/api/v1/me/overview");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok.en-1");
  EXPECT_EQ(seen[0].header("x-request-id"), "r1");
}

// A 4xx answer is a Response, not an error. Its ok() is false, and server_error_text joins the
// "detail" field with the status line.
TEST_F(HttpAgainstFakeCloud, RefusedAnswersComeBackAsResponses) {
  cloud_.on("GET", "/api/home/device/refresh", fake_cloud::json(403, R"({"detail":"已禁用"})"));
  auto res = send(get("/api/home/device/refresh"));
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_FALSE(res->ok());
  EXPECT_EQ(net::server_error_text(*res), "已禁用（403 Forbidden）");
}

// A test that has seen its request may end: by then the handler that answered it (and reads
// the test's locals) has returned. A handler that holds its answer is seen while it holds it.
TEST_F(HttpAgainstFakeCloud, HandledRequestsAreSeenAfterTheirAnswerOrWhileHeldWhenAsked) {
  // Shared ownership, so the flag stays alive for the handler, which runs on the fake's side.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // By default a request is recorded only after its handler returns. The 300 ms sleep makes any
  // earlier recording show up as answered still false.
  cloud_.handle("GET", "/slow", [answered](const fake_cloud::Recorded&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    answered->store(true);
    return fake_cloud::json(200, "{}");
  });
  // std::async, because send blocks until the answer arrives, and the test must wait on the fake
  // meanwhile.
  auto slow = std::async(std::launch::async, [] { return send(get("/slow")); });
  ASSERT_TRUE(cloud_.wait_for("/slow", 1, std::chrono::seconds(10)));
  // wait_for returned after one /slow request was seen, so the handler had already stored true.
  EXPECT_TRUE(answered->load());
  EXPECT_TRUE(slow.get().has_value());

  // The promise sits behind a shared_ptr, and its shared_future is copied into the handler, so
  // both sides can reach it from their threads.
  auto released = std::make_shared<std::promise<void>>();
  auto release = released->get_future().share();
  cloud_.handle(
      "GET", "/held",
      [release](const fake_cloud::Recorded&) {
        // The wait is bounded, so a failing test cannot hold the handler forever.
        release.wait_for(std::chrono::seconds(10));
        return fake_cloud::json(200, "{}");
      },
      fake_cloud::LogRequest::BeforeAnswer);
  auto held = std::async(std::launch::async, [] { return send(get("/held")); });
  // EXPECT rather than ASSERT, so that set_value below still runs. An early return would leave the
  // std::async future's destructor blocked until the handler's 10 s wait ran out.
  EXPECT_TRUE(cloud_.wait_for("/held", 1, std::chrono::seconds(5)));
  released->set_value();
  EXPECT_TRUE(held.get().has_value());
}

// The route is registered with the doubled slash, because a base ending in '/' plus a path
// starting with '/' gives "//api/...", which is sent unchanged.
TEST_F(HttpAgainstFakeCloud, BaseUrlIsConcatenatedAsItIs) {
  cloud_.on("POST", "//api/home/device/heartbeat", fake_cloud::json(200, "{}"));
  env_.set("HOME_API_BASE", cloud_.base() + "/");
  net::Request r;
  r.method = Method::Post;
  r.url = net::api_base() + "/api/home/device/heartbeat";
  auto res = send(r);
  ASSERT_TRUE(res.has_value()) << res.error();
  // With no argument, requests() lists every recorded request, whatever its path.
  auto seen = cloud_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "//api/home/device/heartbeat");
}

TEST_F(HttpAgainstFakeCloud, TransportFailuresAreErrors) {
  // The port of a FakeCloud that is built and destroyed in the inner block, used as an address
  // where nothing listens.
  int closed_port = 0;
  {
    fake_cloud::FakeCloud gone;
    closed_port = gone.port();
  }
  cloud_.on("GET", "/api/v1/pricing", fake_cloud::json(200, "{}"));

  struct Case {
    const char* what;
    std::optional<std::string> base;  // HOME_API_BASE for this case
    std::string path;
    std::optional<std::string> bearer;
    const char* error;
  };
  // Every case expects an error, not a Response. Each one is matched by a substring of the error
  // text.
  const Case cases[] = {
      {"empty base: a bare path is no URL", "", "/api/v1/pricing", std::nullopt,
       "relative URL without a base"},
      {"base without scheme", "127.0.0.1:1", "/api/v1/pricing", std::nullopt, "builder error"},
      {"scheme that is not http", "file:///etc", "/passwd", std::nullopt,
       "URL scheme is not allowed"},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed_port), "/api/v1/pricing",
       std::nullopt, "error sending request for url"},
      {"line break in a token", std::nullopt, "/api/v1/pricing", "tok\r\nX-Evil: 1",
       "failed to parse header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A base of nullopt means the working fake's address, so only the bad bearer can make that
    // case fail.
    env_.set("HOME_API_BASE", c.base.value_or(cloud_.base()));
    auto r = get(c.path);
    // A token holding CR LF must be refused as a header value, so it cannot add a header of its
    // own.
    r.bearer = c.bearer;
    auto res = send(r);
    // The streamed message is evaluated only when the assertion fails, that is, when res holds a
    // value, so res->status is valid there.
    ASSERT_FALSE(res.has_value()) << "status " << res->status;
    EXPECT_NE(res.error().find(c.error), std::string::npos) << res.error();
  }
  // Even the bad-token case, aimed at the fake itself, never reached it: the header is refused
  // before anything is sent.
  EXPECT_TRUE(cloud_.requests("/api/v1/pricing").empty());
}

// A record for as<T>(). fields() maps device_token as required and expires_in_days as defaulted,
// so a body without expires_in_days keeps 30, while one without device_token fails.
struct Renewal {
  std::string device_token;
  std::int64_t expires_in_days = 30;
  static constexpr auto fields() {
    return std::tuple{base::field("device_token", &Renewal::device_token),
                      base::field_default("expires_in_days", &Renewal::expires_in_days)};
  }
};

// Three readers of one body. json() accepts duplicate keys (the last one wins), strict_json()
// refuses them at any depth, and as<Renewal>() also requires its fields. Every refusal yields
// net::kDecodeError.
TEST_F(HttpAgainstFakeCloud, BodiesThatAreNotJsonGiveTheDecodingError) {
  struct Case {
    std::string body;
    bool json;    // read as a plain value
    bool strict;  // read for a record
    bool record;  // read as the record Renewal
  };
  // {"expires_in_days":3} is valid strict JSON but lacks device_token, so only the record fails. A
  // BOM, an empty body, trailing text or an embedded NUL fail all three.
  const Case cases[] = {
      {R"({"device_token":"a"})", true, true, true},
      // A plain value: the last key wins; a record: a key given twice is no answer.
      {R"({"device_token":"a","device_token":"b"})", true, false, false},
      {R"({"x":{"k":1,"k":2},"device_token":"a"})", true, false, false},
      {R"({"expires_in_days":3})", true, true, false},
      {"\xEF\xBB\xBF{}", false, false, false},
      {"<html></html>", false, false, false},
      {"", false, false, false},
      {R"({"a":1} x)", false, false, false},
      {std::string(R"({"device_token":"a"})") + '\0' + "x", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Built by hand without a request, so only the body decides what the readers return.
    net::Response r;
    r.status = 200;
    r.body = c.body;
    auto v = r.json();
    EXPECT_EQ(v.has_value(), c.json);
    if (!c.json) {
      EXPECT_EQ(v.error(), net::kDecodeError);
    }
    auto strict = r.strict_json();
    EXPECT_EQ(strict.has_value(), c.strict);
    if (!c.strict) {
      EXPECT_EQ(strict.error(), net::kDecodeError);
    }
    auto record = r.as<Renewal>();
    EXPECT_EQ(record.has_value(), c.record);
    if (!c.record) {
      EXPECT_EQ(record.error(), net::kDecodeError);
    }
  }
}

// send_lines splits at "\n" and at "\r\n". The empty line between events is handed over as "", and
// a last line without a terminator is still delivered.
TEST_F(HttpAgainstFakeCloud, SendLinesDeliversLinesInOrder) {
  cloud_.on("POST", "/api/v1/support/chat/stream",
            {.status = 200,
             .body = "data: 1\n\ndata: 2\r\ndata: 3",
             .content_type = "text/event-stream"});
  cloud_.on("POST", "/api/v1/support/refused", fake_cloud::json(401, R"({"detail":"no"})"));
  auto client = net::build_http_client();

  std::vector<std::string> lines;
  // Returning true asks for the next line.
  auto collect = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  net::Request r{.method = Method::Post,
                 .url = net::api_base() + "/api/v1/support/chat/stream",
                 .body = net::json_body(base::OJson::object())};
  auto res = client.send_lines(r, collect);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: 1", "", "data: 2", "data: 3"}));
  // Lines handed to the reader are not also kept in the body.
  EXPECT_EQ(res->body, "");

  lines.clear();
  // Returning false stops the stream after the first line. The call still returns a Response.
  auto stop_after_one = [&](std::string_view l) {
    lines.emplace_back(l);
    return false;
  };
  res = client.send_lines(r, stop_after_one);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(lines, std::vector<std::string>{"data: 1"});

  lines.clear();
  r.url = net::api_base() + "/api/v1/support/refused";
  // For a 401, no line reaches the reader. The body is kept instead, so server_error_text can
  // quote its detail.
  res = client.send_lines(r, collect);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 401);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(net::server_error_text(*res), "no（401 Unauthorized）");
}

// send_streamed hands the body of a 2xx answer to a reader in pieces and does not keep it. A
// refusal's body is kept in the Response instead. max_body_bytes cuts both ways of reading.
TEST_F(HttpAgainstFakeCloud, SendStreamedHandsOverTheBodyPieceByPiece) {
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    std::optional<std::uint64_t> limit;
    bool stop_at_once = false;
    std::uint64_t handed = 0;  // bytes given to the reader
    std::string kept;          // the Response's body
    std::optional<std::string> body_error;
  };
  // The fake generates n bytes, either chunked or with a Content-Length, starting with 'x' as the
  // check below expects.
  auto generated = [](std::uint64_t n, bool chunked) {
    fake_cloud::Reply r{.content_type = "application/octet-stream"};
    r.generated_bytes = n;
    r.chunked = chunked;
    return r;
  };
  const std::string too_large =
      "error reading a body from connection: response body larger than the limit of 100000 bytes";
  // "the reader stops" counts one per call, so handed 1 means the reader was called exactly once.
  // The 404 is never handed over, so handed stays 0 and its body is kept.
  const Case cases[] = {
      {"with a length", generated(300000, false), std::nullopt, false, 300000, ""},
      {"chunked", generated(300000, true), std::nullopt, false, 300000, ""},
      {"the reader stops", generated(300000, true), std::nullopt, true, 1, ""},
      {"an error answer is kept", fake_cloud::json(404, R"({"detail":"gone"})"), std::nullopt,
       false, 0, R"({"detail":"gone"})"},
      {"a length above the limit is refused before any byte", generated(300000, false), 100000,
       false, 0, "", too_large},
      {"reading stops at the limit", generated(300000, true), 100000, false, 100000, "", too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.on("GET", "/downloads/pkg", c.reply);
    auto client = net::build_http_client();
    // nullopt leaves the client's default limit in place.
    client.max_body_bytes = c.limit;
    std::uint64_t handed = 0;
    std::string bytes_seen;
    long status_seen = 0;
    auto res = client.send_streamed(get("/downloads/pkg"),
                                    [&](const net::Response& head, std::string_view data) {
                                      status_seen = head.status;
                                      // When the case stops at once, each call adds 1 rather than
                                      // the piece size, so handed counts calls.
                                      handed += c.stop_at_once ? 1 : data.size();
                                      if (bytes_seen.size() < 8)
                                        bytes_seen.append(data.substr(0, 8));
                                      return !c.stop_at_once;
                                    });
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->body_error, c.body_error);
    // A limit failure still yields an answer with status 200. With a Content-Length of 300,000
    // over 100,000, nothing is handed over. A chunked read stops at most at the limit, hence
    // EXPECT_LE.
    if (c.body_error) {
      EXPECT_EQ(res->status, 200);
      EXPECT_LE(handed, c.handed);
      continue;
    }
    EXPECT_EQ(handed, c.handed);
    // A streamed 2xx body is handed over, not kept, so kept is "" except for the 404.
    EXPECT_EQ(res->body, c.kept);
    if (c.handed > 0) {
      EXPECT_EQ(status_seen, 200);
      EXPECT_TRUE(bytes_seen.starts_with("x"));
    }
  }
}

// The timeout bounds a streamed read wait by wait (the head, then every further piece), never
// the whole stream; a whole read keeps it as a bound on the whole exchange. A stall is noticed
// at the client's next progress check, up to a second after the limit.
TEST_F(HttpAgainstFakeCloud, StreamedReadsBoundEachWait) {
  using namespace std::chrono_literals;
  // Each pause comes before its own line, so the largest pause is the longest wait the client sees
  // within the body.
  auto paced = [](std::vector<std::chrono::milliseconds> pauses) {
    fake_cloud::Reply r{.status = 200, .content_type = "text/event-stream"};
    for (std::size_t i = 0; i < pauses.size(); ++i)
      r.pieces.push_back({"line " + std::to_string(i) + "\n", pauses[i]});
    return r;
  };
  // The head itself waits 2.5 s, beyond the 1 s timeout set below.
  auto late_head = paced({0ms});
  late_head.delay = 2500ms;
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    bool lines;  // read through send_lines
    std::size_t delivered;
    const char* failure;  // in the answer's body_error, or the call's error when no answer
    bool answered;
  };
  // With pauses of 0, 600, 600 and 600 ms, the stream lasts 1.8 s. As lines no wait exceeds 1 s,
  // so all 4 arrive. Read whole, the same stream exceeds the 1 s bound on the exchange: an answer
  // with body_error, and 0 lines since send has no reader.
  const Case cases[] = {
      {"longer than the timeout, no wait longer", paced({0ms, 600ms, 600ms, 600ms}), true, 4, "",
       true},
      {"a wait longer than the timeout mid-body", paced({0ms, 300ms, 2500ms}), true, 2,
       "operation timed out", true},
      {"a head later than the timeout", late_head, true, 0, "operation timed out", false},
      {"a whole read longer than the timeout", paced({0ms, 600ms, 600ms, 600ms}), false, 0,
       "operation timed out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.on("GET", "/api/v1/support/chat/stream", c.reply);
    auto client = net::build_http_client();
    client.timeout = 1s;
    std::size_t delivered = 0;
    auto r = get("/api/v1/support/chat/stream");
    // The comma expression counts the line, then returns true to keep reading.
    auto res = c.lines ? client.send_lines(r, [&](std::string_view) { return ++delivered, true; })
                       : client.send(r);
    EXPECT_EQ(delivered, c.delivered);
    // The streamed message calls res.error() only when there is no value.
    ASSERT_EQ(res.has_value(), c.answered) << (res ? "" : res.error());
    if (!res) {
      EXPECT_NE(res.error().find(c.failure), std::string::npos) << res.error();
    } else if (std::string_view(c.failure).empty()) {
      EXPECT_FALSE(res->body_error.has_value()) << *res->body_error;
    } else {
      ASSERT_TRUE(res->body_error.has_value());
      EXPECT_NE(res->body_error->find(c.failure), std::string::npos) << *res->body_error;
    }
  }
}

// The status of an answer whose body breaks off is not lost: the caller still judges it.
TEST_F(HttpAgainstFakeCloud, CutBodiesComeBackWithTheirStatus) {
  // For each status, the body is either dropped by the server or stalled past the client's
  // timeout. Either way the answer keeps its status and reports the cut.
  struct Case {
    const char* what;
    int status;
    bool stall;  // the body stops arriving (the client's timeout ends it) instead of breaking
    const char* server_error;
  };
  const Case cases[] = {
      {"2xx, connection broken", 200, false, "服务端错误 200 OK"},
      {"401, connection broken", 401, false, "服务端错误 401 Unauthorized"},
      {"500, connection broken", 500, false, "服务端错误 500 Internal Server Error"},
      {"2xx, timeout mid-body", 200, true, "服务端错误 200 OK"},
      {"500, timeout mid-body", 500, true, "服务端错误 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = fake_cloud::json(c.status, R"({"detail":"a detail that never arrives whole"})");
    // A 30 s stall against the 1 s timeout below, so the client's timeout ends it.
    if (c.stall)
      reply.stall_mid_body = std::chrono::seconds(30);
    else
      reply.drop_mid_body = true;
    cloud_.on("GET", "/api/v1/me/overview", reply);
    auto client = net::build_http_client();
    client.timeout = std::chrono::seconds(1);
    auto res = client.send(get("/api/v1/me/overview"));
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, c.status);
    // Whatever part of the body did arrive is discarded, not handed over half.
    EXPECT_EQ(res->body, "");
    ASSERT_TRUE(res->body_error.has_value());
    EXPECT_TRUE(res->body_error->starts_with("error reading a body from connection"))
        << *res->body_error;
    if (c.stall) {
      EXPECT_NE(res->body_error->find("timed out"), std::string::npos) << *res->body_error;
    }
    // Both JSON readers return the body_error text rather than kDecodeError, so the caller learns
    // the body was cut.
    EXPECT_EQ(res->json().error(), *res->body_error);
    EXPECT_EQ(res->strict_json().error(), *res->body_error);
    // server_error_text names the status even for a 200 whose body broke.
    EXPECT_EQ(net::server_error_text(*res), c.server_error);
  }

  // A head that never comes is no answer at all.
  auto late = fake_cloud::json(200, "{}");
  // The head waits 30 s, beyond the 1 s timeout, so no status exists and the call returns an
  // error.
  late.delay = std::chrono::seconds(30);
  cloud_.on("GET", "/api/v1/me/late", late);
  auto client = net::build_http_client();
  client.timeout = std::chrono::seconds(1);
  auto res = client.send(get("/api/v1/me/late"));
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("operation timed out"), std::string::npos) << res.error();
}

// The client's limit binds a 2xx body; a refusal keeps its own (kMaxErrorBodyBytes) whatever
// the client's, so its explanation reaches the user even when it is longer than the answer the
// caller expected (a refused chunk of a few bytes).
TEST_F(HttpAgainstFakeCloud, BodyLimit) {
  // Ten and eleven bytes sit on either side of the limit of 10 set below.
  const std::string ten(10, 'x');
  const std::string eleven(11, 'x');
  const std::string refusal = R"({"detail":"暂存已过期，请让对方重新发送"})";
  const std::string explained = "暂存已过期，请让对方重新发送（500 Internal Server Error）";
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    bool lines;                       // read through send_lines
    std::optional<std::string> body;  // none: unreadable as too large, its status kept
  };
  auto chunked = [](std::string body, int status = 200) {
    fake_cloud::Reply r{.status = status, .body = std::move(body), .content_type = "text/plain"};
    r.chunked = true;
    return r;
  };
  // A 64-byte body, which the fake sends with its length and then stalls. The limit of 10 is
  // exceeded by the length alone.
  auto stalled = fake_cloud::Reply{.body = std::string(64, 'x'), .content_type = "text/plain"};
  stalled.stall_mid_body = std::chrono::seconds(30);
  // The refusal text is longer than 10 bytes, yet a 500 keeps it whole, read whole, chunked or by
  // lines. The six lines total 12 bytes, so reading by lines does not get past the limit.
  const Case cases[] = {
      {"exactly the limit", {.body = ten, .content_type = "text/plain"}, false, ten},
      {"Content-Length above the limit",
       {.body = eleven, .content_type = "text/plain"},
       false,
       std::nullopt},
      // Half of it would fit, the rest never comes: only the refusal at the head ends it before
      // the timeout would.
      {"Content-Length above the limit, body stalled", stalled, false, std::nullopt},
      {"chunked, exactly the limit", chunked(ten), false, ten},
      {"chunked, above the limit", chunked(eleven), false, std::nullopt},
      {"lines, above the limit", chunked("a\nb\nc\nd\ne\nf\n"), true, std::nullopt},
      {"a refusal above the limit", fake_cloud::json(500, refusal), false, refusal},
      {"a refusal above the limit, chunked", chunked(refusal, 500), false, refusal},
      {"a refusal above the limit, by lines", chunked(refusal, 500), true, refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.on("GET", "/api/v1/files/blob", c.reply);
    auto client = net::build_http_client();
    // A 5 s timeout, so only a refusal at the head ends the stalled case within the test; the 30 s
    // stall itself would hit this timeout first.
    client.timeout = std::chrono::seconds(5);
    client.max_body_bytes = 10;
    auto r = get("/api/v1/files/blob");
    auto res =
        c.lines ? client.send_lines(r, [](std::string_view) { return true; }) : client.send(r);
    if (c.body) {
      ASSERT_TRUE(res.has_value()) << res.error();
      EXPECT_EQ(res->body, *c.body);
      EXPECT_FALSE(res->body_error.has_value());
      // Only the refusal cases are not ok(). Their detail must still reach server_error_text.
      if (!res->ok()) {
        EXPECT_EQ(net::server_error_text(*res), explained);
      }
    } else {
      ASSERT_TRUE(res.has_value()) << res.error();
      // Every over-limit case here is a 200. The status stays, and the body is emptied.
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, "");
      EXPECT_EQ(res->body_error,
                "error reading a body from connection: response body larger than the limit of 10 "
                "bytes");
      EXPECT_EQ(res->json().error(), *res->body_error);
    }
  }
}

// A caller that hands each body back gets the next one in the same storage, never with
// anything of the last, whatever the answer.
TEST_F(HttpAgainstFakeCloud, BodyStorageIsFilledAgain) {
  // 300,000 bytes. Together with the 1 MiB reserved below, every body fits in the storage without
  // growing it.
  const std::string big(300'000, 'b');
  auto chunked = fake_cloud::Reply{.body = "in pieces", .content_type = "text/plain"};
  chunked.chunked = true;
  auto cut = fake_cloud::Reply{.body = big, .content_type = "text/plain"};
  cut.drop_mid_body = true;
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    std::string body;
  };
  const Case cases[] = {
      {"with a length", {.body = big, .content_type = "text/plain"}, big},
      {"shorter than the last", {.body = "short", .content_type = "text/plain"}, "short"},
      {"without a length", chunked, "in pieces"},
      {"refused", fake_cloud::json(500, R"({"message":"down"})"), R"({"message":"down"})"},
      {"cut short", cut, ""},
  };
  // The buffer is reserved and filled with stale text, so the cases show each body replaces it
  // rather than appending.
  std::string storage;
  storage.reserve(1 << 20);
  storage = "left from before";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.on("GET", "/api/v1/files/blob", c.reply);
    auto client = net::build_http_client();
    client.body_storage = &storage;
    // The buffer's address before the call. The body must come back in this very buffer.
    const void* room = storage.data();
    auto res = client.send(get("/api/v1/files/blob"));
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(static_cast<const void*>(res->body.data()), room);
    // Moving the body back hands the same buffer to the next case, carrying the last body as stale
    // content.
    storage = std::move(res->body);
  }
}

// Whatever the cloud sends, reading stops at a limit and memory stays flat: a body kept whole at
// the client's limit (by default kMaxAnswerBytes), the body of a refusal at kMaxErrorBodyBytes,
// a streamed line at kMaxLineBytes; each answer keeps its status for the caller to judge.
TEST_F(HttpAgainstFakeCloud, BodiesThatNeverEndAreCutWithoutFillingMemory) {
  // The three ways to read an answer: whole with send, by lines with send_lines, and in pieces
  // with send_streamed.
  enum class Read { Whole, Lines, Streamed };
  // 3,000,000,000 generated bytes, far more than any limit here and than the 100 MiB the memory
  // check allows.
  constexpr std::uint64_t kEndless = 3'000'000'000;
  auto generated = [](int status, bool chunked, std::string prefix = "") {
    fake_cloud::Reply r{.status = status, .content_type = "application/json"};
    r.generated_bytes = kEndless;
    r.generated_prefix = std::move(prefix);
    r.chunked = chunked;
    return r;
  };
  struct Case {
    const char* what;
    fake_cloud::Reply reply;
    Read read;
    std::optional<std::uint64_t> limit;  // the client's max_body_bytes
    std::optional<std::string> error;    // the call's error; none: an answer
    long status = 0;
    std::string body_error;  // of the answer
    std::size_t lines = 0;   // handed to send_lines' reader
  };
  // Built from the library's own helpers, so the expected text follows kMaxAnswerBytes.
  const std::string answer_cut =
      net::body_unreadable_text(net::body_too_large_text(net::kMaxAnswerBytes));
  const std::string error_body_cut =
      "error reading a body from connection: response body larger "
      "than the limit of 65536 bytes";
  // A refusal stops at 65536 bytes whether the client's limit is nullopt, 10, 1 GiB or 512 MiB.
  // For the endless line, "data: 1" and "" are delivered (2 lines), then the third line passes
  // 1048576 bytes.
  const Case cases[] = {
      {"a 2xx answer kept whole, in chunks", generated(200, true), Read::Whole, std::nullopt,
       std::nullopt, 200, answer_cut},
      {"a 2xx answer kept whole, with its length", generated(200, false), Read::Whole, std::nullopt,
       std::nullopt, 200, answer_cut},
      {"a 500 answer", generated(500, true), Read::Whole, std::nullopt, std::nullopt, 500,
       error_body_cut},
      {"a 500 answer under a larger limit of the client", generated(500, false), Read::Whole,
       std::uint64_t{1} << 30, std::nullopt, 500, error_body_cut},
      {"a 500 answer under a smaller limit of the client", generated(500, false), Read::Whole, 10,
       std::nullopt, 500, error_body_cut},
      {"a 416 answer to a streamed read", generated(416, true), Read::Streamed,
       std::uint64_t{512} << 20, std::nullopt, 416, error_body_cut},
      {"a 500 answer read by lines", generated(500, true), Read::Lines, std::nullopt, std::nullopt,
       500, error_body_cut},
      {"a line that never ends", generated(200, true, "data: 1\n\ndata: \""), Read::Lines,
       std::nullopt, std::nullopt, 200,
       "error reading a body from connection: a line longer than 1048576 bytes", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.on("GET", "/api/v1/captcha", c.reply);
    auto client = net::build_http_client();
    client.max_body_bytes = c.limit;
    auto r = get("/api/v1/captcha");
    std::size_t lines = 0;
    // Records the process's memory peak from here, so rise() covers only this call.
    test_support::PeakRss peak;
    // Without a usable measure, the flat-memory check below would prove nothing.
    ASSERT_TRUE(peak.usable());
    base::Result<net::Response> res;
    switch (c.read) {
      case Read::Whole:
        res = client.send(r);
        break;
      case Read::Lines:
        res = client.send_lines(r, [&](std::string_view) { return ++lines, true; });
        break;
      case Read::Streamed:
        res = client.send_streamed(r, [](const net::Response&, std::string_view) { return true; });
        break;
    }
    // The peak rise must stay below 100 MiB while billions of bytes are offered.
    EXPECT_LT(peak.rise(), 100 * test_support::kMiB);
    EXPECT_EQ(lines, c.lines);
    if (c.error) {
      ASSERT_FALSE(res.has_value()) << "status " << res->status;
      EXPECT_EQ(res.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->body_error, c.body_error);
    if (c.status >= 300) {
      // An answer cut for size gives server_error_text only the status line after the fixed
      // prefix.
      EXPECT_EQ(net::server_error_text(*res), "服务端错误 " + net::status_text(c.status));
    }
  }
}

// A line at the limit is still a line; the limit holds however the line is cut into pieces.
TEST(LineSplitter, HandsOverLinesUpToTheLimit) {
  // A split with a limit of 5 bytes per line: "12345" passes. A sixth byte fails, even when it
  // arrives in another piece or right before the newline.
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    bool too_long;
  };
  // In "over it in one piece", "ok" is delivered before "123456" fails, and "never" is not
  // reached.
  const Case cases[] = {
      {"at the limit", {"12345\n", "abc"}, {"12345", "abc"}, false},
      {"at the limit with CR", {"1234\r\n"}, {"1234"}, false},
      {"over it in one piece", {"ok\n123456\nnever"}, {"ok"}, true},
      {"over it across pieces", {"12", "34", "56"}, {}, true},
      {"the end of a line over it", {"12345", "6\nx\n"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net::LineSplitter split(5);
    std::vector<std::string> lines;
    auto collect = [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    };
    bool go_on = true;
    // feed returns false once a line is too long. The && then skips every later piece without
    // feeding it.
    for (const auto& p : c.pieces) go_on = go_on && split.feed(p, collect);
    // finish hands over a last line without a newline, here "abc", and is skipped after a failure.
    if (go_on) split.finish(collect);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(split.too_long(), c.too_long);
    // Feeding stops exactly when a line was too long.
    EXPECT_EQ(go_on, !c.too_long);
  }
}

// Waits out the real 15 s timeout once: the client must give up on a server that never answers.
TEST_F(HttpAgainstFakeCloud, SlowStalledServerTimesOut) {
  fake_cloud::Reply stall = fake_cloud::json(200, "{}");
  // The head waits 60 s, well beyond the client's default timeout.
  stall.delay = std::chrono::seconds(60);
  cloud_.on("GET", "/api/home/device/pair/status", stall);
  auto started = std::chrono::steady_clock::now();
  auto res = send(get("/api/home/device/pair/status"));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("operation timed out"), std::string::npos) << res.error();
  // One second of slack below HTTP_TIMEOUT_SECS: the default timeout is in force, not some shorter
  // bound.
  EXPECT_GE(waited, std::chrono::seconds(net::HTTP_TIMEOUT_SECS - 1));
}

}  // namespace
