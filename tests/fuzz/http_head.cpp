// The head of an answer as the HTTP helper reads it: a server on 127.0.0.1 answers each
// request with a head built from the input, and Client::send reads it. The first byte picks
// the status, the second a redirect target (or none), the third whether a 2xx body is limited
// to kLimit bytes; the rest are header lines, one per line feed, between two headers of our
// own. A redirect is refused by the client's check and never followed (the server sees one
// request, and the answer is the refusal, or libcurl's refusal of the head), whatever headers
// stand before the Location; an answer read whole has the status sent, header names in lower
// case, values without the blanks around them, our own headers as sent, and a 2xx body within
// the limit.
//
// Every address a redirect names is this server, and input lines that mention a location are
// left out: a redirect the check misses would otherwise be followed wherever the input says.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/text.h"
#include "fuzz.h"
#include "net/http.h"

namespace {

constexpr std::uint64_t kLimit = 16;
constexpr std::string_view kBody = "0123456789abcdefghij";  // longer than kLimit

// Answers every connection with the head and body set last, then closes it; counts the
// connections. Lives as long as the process.
class Server {
 public:
  Server() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FUZZ_CHECK(static_cast<bool>(listener_));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0);
    FUZZ_CHECK(::listen(listener_.get(), 16) == 0);
    FUZZ_CHECK(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }
  void answer_with(std::string bytes) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(bytes);
  }
  int connections() const { return connections_.load(); }
  void reset_count() { connections_ = 0; }

 private:
  void serve() {
    for (;;) {
      base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      ++connections_;
      timeval wait{.tv_sec = 2, .tv_usec = 0};
      ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      // The request has no body: it ends with its head.
      std::string request;
      std::array<char, 4096> buffer;
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        request.append(buffer.data(), static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (std::string_view rest = answer; !rest.empty();) {
        auto n = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::shutdown(client.get(), SHUT_WR);
    }
  }

  base::UniqueFd listener_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string answer_;
};

Server& server() {
  static Server& s = *new Server;  // never destroyed: its thread runs until the process ends
  return s;
}

bool mentions_location(std::string_view line) {
  return base::ascii::to_lower(line).find("location") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  constexpr std::array<long, 10> kStatuses = {200, 204, 206, 301, 302, 307, 308, 404, 500, 503};
  const long status = kStatuses[data[0] % kStatuses.size()];
  auto& s = server();
  const std::string self = "http://127.0.0.1:" + std::to_string(s.port());
  // Each on this server, so that any hop made shows in its count of connections.
  const std::array<std::string, 4> locations = {"", "/next", self + "/other?a=b",
                                                "//127.0.0.1:" + std::to_string(s.port()) + "/"};
  const std::string& location = locations[data[1] % locations.size()];
  const bool limited = data[2] & 1;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " Fuzz\r\nX-First: one\r\n";
  for (auto line : base::split(fuzz::text(data + 3, size - 3), '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An empty line would end the head early; a line feed or carriage return inside one is
    // not one line. libcurl ends an answer silently at a header line that holds a NUL byte (no
    // further header, no body, no error): what it never hands over cannot be checked here.
    if (line.empty() ||
        line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
        mentions_location(line))
      continue;
    head += std::string(line) + "\r\n";
  }
  if (!location.empty()) head += "Location: " + location + "\r\n";
  head += "X-Last: two\r\n\r\n";
  s.answer_with(head + std::string(kBody));
  s.reset_count();

  net::Client client = net::build_http_client();
  client.timeout = std::chrono::seconds(5);
  if (limited) client.max_body_bytes = kLimit;
  std::vector<std::string> asked;
  client.redirect_allowed = [&](std::string_view url) {
    asked.emplace_back(url);
    return false;
  };
  auto answer = client.send({.method = net::Method::Get, .url = self + "/start"});

  FUZZ_CHECK(s.connections() == 1);
  const bool redirect = status >= 300 && status <= 399 && !location.empty();
  if (redirect) {
    // Refused by the check, or the whole head by libcurl before the Location was read.
    FUZZ_CHECK(!answer.has_value());
    FUZZ_CHECK(asked.empty() ||
               (asked.size() == 1 && answer.error() == net::redirect_refused_text(asked[0])));
  }
  if (!answer || answer->body_error) return 0;

  FUZZ_CHECK(answer->status == status);
  for (const auto& [name, value] : answer->headers) {
    FUZZ_CHECK(base::ascii::to_lower(name) == name);
    FUZZ_CHECK(!value.starts_with(' ') && !value.starts_with('\t'));
    FUZZ_CHECK(!value.ends_with(' ') && !value.ends_with('\r') && !value.ends_with('\n'));
  }
  FUZZ_CHECK(answer->header("X-FIRST") == "one");
  FUZZ_CHECK(answer->header("x-last").has_value());
  if (answer->ok() && limited) FUZZ_CHECK(answer->body.size() <= kLimit);
  return 0;
}
