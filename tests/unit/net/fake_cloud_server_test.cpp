// The standalone fake cloud that end-to-end runs script over HTTP: a scripted reply with its
// headers, and the record of a raw (not UTF-8) body read back through the admin API.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "net/http.h"
#include "sandbox.h"

namespace {

// Starts the server with a pipe on stdin (closing it ends the server) and reads its port.
class FakeCloudServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.set(v, std::nullopt);
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(KESTRUNE_FAKE_CLOUD_SERVER, KESTRUNE_FAKE_CLOUD_SERVER, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string port;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port.push_back(c);
    ::close(out[0]);
    ASSERT_FALSE(port.empty()) << "the server printed no port";
    base_ = "http://127.0.0.1:" + port;
  }
  void TearDown() override {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  net::Response send(net::Request r) {
    r.url = base_ + r.url;
    auto res = net::build_http_client().send(r);
    EXPECT_TRUE(res.has_value()) << res.error();
    return res.value_or(net::Response{});
  }

  test_support::ScopedEnv env_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string base_;
};

TEST_F(FakeCloudServer, ScriptedHeadersAndRawBodiesRecorded) {
  net::Request script{.method = net::Method::Post, .url = "/__fake/script"};
  script.body = net::json_body(base::Json{
      {"method", "POST"},
      {"path", "/api/v1/device/linkage/transfers/t1/chunks/0"},
      {"replies", {{{"status", 201}, {"body", {{"ok", true}}}, {"headers", {{"X-Chunk", "0"}}}}}},
  });
  EXPECT_EQ(send(script).status, 200);

  net::Request chunk;
  chunk.method = net::Method::Post;
  chunk.url = "/api/v1/device/linkage/transfers/t1/chunks/0";
  chunk.body = net::Body{std::string("\xFF\x00\xC3", 3), "application/octet-stream"};
  auto res = send(chunk);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.header("x-chunk"), "0");
  EXPECT_EQ(res.body, R"({"ok":true})");

  net::Request list;
  list.url = "/__fake/requests";
  auto recorded = send(list);
  ASSERT_EQ(recorded.status, 200) << recorded.body;
  auto seen = recorded.json();
  ASSERT_TRUE(seen.has_value()) << recorded.body;
  ASSERT_EQ(seen->size(), 1u) << recorded.body;
  EXPECT_EQ((*seen)[0]["path"], "/api/v1/device/linkage/transfers/t1/chunks/0");
  EXPECT_EQ((*seen)[0]["headers"]["content-type"], "application/octet-stream");
  // The two bytes that are no UTF-8 are replaced; the NUL travels escaped.
  EXPECT_EQ((*seen)[0]["body"], std::string("\xEF\xBF\xBD\0\xEF\xBF\xBD", 7));
}

}  // namespace
