// A fake of the cloud service on 127.0.0.1 with a port chosen by the system: scripted
// routes, a record of every request, and changes to the script while it runs.
// Thread-safe; the server runs on its own threads.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_cloud {

// One piece of a streamed body: sent after `delay` (counted from the piece before it, or
// from the head), once `wait` (when set) has returned.
struct Piece {
  std::string bytes;
  std::chrono::milliseconds delay{0};
  std::function<void()> wait;
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the answer is sent
  bool drop_mid_body = false;          // sends half the body, then closes the connection
  // Sends the head and half the body, then waits this long (or until the fake cloud ends)
  // before it closes the connection.
  std::chrono::milliseconds stall_mid_body{0};
  bool chunked = false;  // the body goes in chunks, without a Content-Length
  // Above 0: instead of `body`, this many bytes made as they are sent, for a body too large
  // to hold (with `chunked`, without a Content-Length). Sending stops when the client hangs up.
  std::uint64_t generated_bytes = 0;
  // Set: the body is these pieces, each its own chunk (no Content-Length), sent as they come
  // due; `body` is not sent. A delay ends early when the fake cloud ends.
  std::vector<Piece> pieces;
};

Reply json(int status, std::string body);

struct Recorded {
  std::string method;
  std::string path;                                          // without the query
  std::string target;                                        // path with the query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  // The query's value for `key` (decoded), if any.
  std::optional<std::string> query(std::string_view key) const;
};

using Handler = std::function<Reply(const Recorded&)>;

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

  // Replaces the script of (method, path) with one reply, given to every request.
  void on(std::string method, std::string_view path, Reply reply);
  // Replies given in turn; the last one stays for the requests after it.
  void queue(std::string method, std::string_view path, std::vector<Reply> replies);
  // A computed reply. A path ending in "*" matches every path with that prefix; exact
  // paths are tried before prefixes, longer prefixes before shorter.
  void handle(std::string method, std::string_view path, Handler handler);
  void remove(const std::string& method, std::string_view path);

  // Bodies longer than `bytes` are logged as their first `bytes` only (bulk uploads).
  void log_bodies_up_to(std::size_t bytes);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests(std::string_view path) const;  // exact path, no query
  void clear_requests();

  // Blocks until `count` requests to `path` have arrived or `timeout` passed; true on success.
  bool wait_for(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_cloud
