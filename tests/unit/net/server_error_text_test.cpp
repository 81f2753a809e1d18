/*
 * Checks the net helpers with tables of inputs and expected outputs. It covers how an error
 * response becomes display text, how the API base is read from the environment, how a path part is
 * percent-encoded and how a code becomes status text. Each row runs under SCOPED_TRACE, so a
 * failure names its input. The error-text rows also depend on status_text, because every expected
 * text ends in its code-and-reason form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/http.h"
#include "sandbox.h"

namespace {

TEST(ServerErrorText, DetailOrStatus) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // A body that is a JSON object with a detail key gives that detail, then the status text in
  // full-width parentheses. A string detail is shown without quotes and any other value as compact
  // JSON. Every other body falls back to the fixed prefix plus the status text: non-object JSON,
  // text after the object, bytes before the brace, or no detail key. When detail is repeated the
  // last value counts.
  const Case cases[] = {
      {403, R"({"detail":"设备已被禁用"})", "设备已被禁用（403 Forbidden）"},
      {422, R"({"detail":{"field":"phone","msg":"bad"}})",
       R"({"field":"phone","msg":"bad"}（422 Unprocessable Entity）)"},
      {500, "<html><body>Internal Server Error</body></html>",
       "服务端错误 500 Internal Server Error"},
      {400, R"({"message":"no detail here"})", "服务端错误 400 Bad Request"},
      {599, "", "服务端错误 599 <unknown status code>"},
      {409, R"({"detail":null})", "null（409 Conflict）"},
      {401, R"({"detail":42})", "42（401 Unauthorized）"},
      {429, R"({"detail":[1,"a",true]})", R"([1,"a",true]（429 Too Many Requests）)"},
      {502, R"({"detail":false})", "false（502 Bad Gateway）"},
      {404, R"(["detail"])", "服务端错误 404 Not Found"},
      {404, R"("detail")", "服务端错误 404 Not Found"},
      {418, R"({"detail":"a"} trailing)", "服务端错误 418 I'm a teapot"},
      {400, "\xEF\xBB\xBF{\"detail\":\"x\"}", "服务端错误 400 Bad Request"},
      {400, R"({"detail":"引号\"与\\反斜杠"})", "引号\"与\\反斜杠（400 Bad Request）"},
      {400, R"({"detail":"first","detail":"last"})", "last（400 Bad Request）"},
      {302, "", "服务端错误 302 Found"},
      {700, "{}", "服务端错误 700 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    net::Response r;
    r.status = c.status;
    r.body = c.body;
    EXPECT_EQ(net::server_error_text(r), c.text);
  }
}

TEST(ApiBase, ValueIsTakenAsItIs) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> base;  // nothing: the built-in origin
  };
  // The variable is used exactly as set, with spaces, a trailing slash or an empty string kept.
  // Only an unset value or one that isn't valid UTF-8 gives the built-in origin.
  const Case cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123/"},
      {" http://x ", " http://x "},
      {"", ""},
      {std::nullopt, std::nullopt},
      {"http://\xFF", std::nullopt},
      {"http://\xC0\xAF", std::nullopt},      // overlong "/"
      {"http://\xED\xA0\x80", std::nullopt},  // a surrogate
      {"http://例子.测试", "http://例子.测试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test_support::ScopedEnv env;
    env.set("HOME_API_BASE", c.value);
    auto base = net::api_base();
    if (c.base) {
      EXPECT_EQ(base, *c.base);
    } else {
      // An https origin: scheme and host, no path, no trailing slash.
      EXPECT_TRUE(base.starts_with("https://")) << base;
      EXPECT_EQ(base.find('/', 8), std::string::npos) << base;
      EXPECT_GT(base.size(), 8u);
    }
  }
}

TEST(PercentEncode, OrdinaryIdsStayAndTheRestIsEscaped) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only letters, digits and - _ . ~ stay as they are. Every other byte becomes %XX in upper-case
  // hex, one per UTF-8 byte. A part that is just . or .. is escaped in full, while ... stays and
  // so do the dots in ../x.
  const Case cases[] = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~"},
      {"a b/c?d#e", "a%20b%2Fc%3Fd%23e"},
      {"../x", "..%2Fx"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"任务", "%E4%BB%BB%E5%8A%A1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(net::percent_encode(c.in), c.out);
  }
}

TEST(StatusText, ReasonPhrases) {
  EXPECT_EQ(net::status_text(200), "200 OK");
  EXPECT_EQ(net::status_text(401), "401 Unauthorized");
  EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
  // A code with no known reason phrase keeps its number and gets a placeholder text.
  EXPECT_EQ(net::status_text(299), "299 <unknown status code>");
}

}  // namespace
