// The one HTTP helper every cloud call goes through (libcurl underneath), the base URL and
// the text of a refused answer. Any thread; no shared state.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "net/line_splitter.h"

namespace net {

inline constexpr long HTTP_TIMEOUT_SECS = 15;

// The most body bytes of an answer kept whole (a JSON answer) unless a client sets its own
// limit: far above any real answer, so that an answer that never ends cannot fill memory.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{8} << 20;
// The most body bytes kept of an answer outside 2xx, whatever the client's limit: such a body
// is only read for an error text.
inline constexpr std::uint64_t kMaxErrorBodyBytes = std::uint64_t{64} << 10;

// The HTTP client's text for a body that is not the JSON the caller expected.
inline constexpr std::string_view kDecodeError = "error decoding response body";

enum class Method { Get, Post, Put, Patch, Delete };

// "GET", "POST", ...: the method as it stands on the request line.
const char* method_name(Method m);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A request body: the bytes as sent and their "Content-Type".
struct Body {
  std::string bytes;
  std::string content_type;
};

// Compact JSON text, "application/json". A free value (base::Json) converts to OJson with its
// members still sorted by name; a record's value keeps its declared order.
Body json_body(const base::OJson& value);

struct Request {
  Method method = Method::Get;
  std::string url;                    // api_base() + path
  Pairs query;                        // appended as ?k=v&..., form-encoded
  std::optional<std::string> bearer;  // "Authorization: Bearer <token>"
  std::optional<Body> body;           // none: no body at all
  Pairs headers;                      // extra request headers
};

// `url` with the query pairs appended, form-encoded ("a b" -> "a+b"); "&" joins them to a query
// the URL already has. An empty list leaves the URL as it is.
std::string with_query(std::string url, const Pairs& query);

struct Response {
  long status = 0;
  Pairs headers;  // names in lower case
  std::string body;
  // Set when the status arrived but the body could not be read whole (the connection broke,
  // the timeout ended while it arrived, a 2xx body passed the client's max_body_bytes, an
  // error body passed kMaxErrorBodyBytes, a streamed line passed kMaxLineBytes): the client's
  // text, body_unreadable_text(detail). `body` is then empty, so that a part is never taken
  // for the whole.
  std::optional<std::string> body_error;

  bool ok() const { return status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The body as a plain JSON value (a key given twice: the last one wins), for values passed
  // on as they are. An unreadable body gives its error, a body that is not JSON kDecodeError.
  base::Result<base::Json> json() const;
  // As json(), but a key given twice makes the body undecodable (kDecodeError): for values
  // that are read into records member by member.
  base::Result<base::Json> strict_json() const;
  // The body read strictly as record T; anything that does not fit gives kDecodeError (an
  // unreadable body its error).
  template <class T>
  base::Result<T> as() const {
    auto v = KESTRUNE_TRY(strict_json());
    auto record = base::from_json<T>(v);
    if (!record) return base::fail(std::string(kDecodeError));
    return std::move(*record);
  }
};

// The answer when its status is 2xx; else `server_error_text` of it as the error text. An
// error is passed on unchanged.
base::Result<Response> ok_or_server_error(base::Result<Response> answer);

// A fresh client for one request (and its single retry). Building it cannot fail: a client
// that libcurl cannot create fails its request with the builder's text.
class Client {
 public:
  // Sends the request. A failure before the status arrived (connect, timeout, bad URL) gives
  // the client's text; a body cut short after it comes back as a Response with `body_error`.
  base::Result<Response> send(const Request& request) const;
  // Sends and hands the body to `on_line` line by line as it arrives (LineSplitter's lines).
  // The timeout bounds each wait separately: for the answer's head, then for every further
  // piece of the body; the whole exchange may last longer. `on_line` returns false to stop
  // reading. The Response has status and headers; its body holds the whole text only when
  // the status is outside 2xx. A body that stops arriving for longer than the timeout comes
  // back with `body_error` ("... operation timed out"), as does one with a line longer than
  // kMaxLineBytes.
  base::Result<Response> send_lines(const Request& request,
                                    const std::function<bool(std::string_view)>& on_line) const;
  // Sends and hands the body of a 2xx answer to `on_data` piece by piece as it arrives, with
  // the answer's status and headers (its body stays empty), for bodies too large to hold:
  // `on_data` writes them on. It returns false to stop reading. Waits are bounded as for
  // send_lines, and max_body_bytes (when set) and min_speed count what is handed over. The
  // body of any other status is kept in the Response.
  base::Result<Response> send_streamed(
      const Request& request,
      const std::function<bool(const Response& head, std::string_view data)>& on_data) const;

  std::chrono::milliseconds timeout{std::chrono::seconds(HTTP_TIMEOUT_SECS)};
  // The most body bytes this client takes of a 2xx answer: one whose Content-Length is larger
  // is refused before its body is read, and reading stops as soon as more arrive. Either way
  // the answer comes back with its status and `body_error`
  // body_unreadable_text(body_too_large_text(limit)). None: kMaxAnswerBytes for a body kept
  // whole (send), no limit for a body handed over as it arrives (its reader keeps what it
  // needs). An answer outside 2xx keeps at most kMaxErrorBodyBytes whatever this limit, so that
  // its explanation survives a limit fitted to a small answer; a longer body comes back with
  // `body_error` too.
  std::optional<std::uint64_t> max_body_bytes;

  // Streaming only: a body that brings fewer than `bytes` within any `window` (counted from
  // the end of the head) fails the request with too_slow_text(*this). None: only each single
  // wait is bounded, so a body that trickles may last for ever.
  struct MinSpeed {
    std::uint64_t bytes = 0;
    std::chrono::milliseconds window{0};
  };
  std::optional<MinSpeed> min_speed;

  // Set: a body kept whole (send) is built in this string's storage, taken from it with its
  // content dropped. A caller fetching large bodies one after another hands each answer's body
  // back here and so fills one buffer again and again: fresh memory for every body costs a page
  // fault per 4 KiB touched, which on some machines outweighs the network.
  std::string* body_storage = nullptr;

  // Every hop of a redirect is followed only to an address this accepts (the redirect's
  // target URL, resolved against the address it came from); another fails the request with
  // redirect_refused_text(url) before the hop is made. None: any http or https address.
  std::function<bool(std::string_view url)> redirect_allowed;
};

// "response body larger than the limit of {limit} bytes"
std::string body_too_large_text(std::uint64_t limit);
// "error reading a body from connection: {detail}": the `body_error` of an answer whose body
// could not be read whole.
std::string body_unreadable_text(std::string_view detail);
// "response body slower than {bytes} bytes in {window} ms"
std::string too_slow_text(const Client::MinSpeed& speed);
// "redirect to an address that is not allowed: {url}"
std::string redirect_refused_text(std::string_view url);

Client build_http_client();
// Tests: the timeout of every client built from now on (nothing: HTTP_TIMEOUT_SECS again), so a
// test that waits out a timeout (the command harness, a stalled stream) need not wait 15 s.
void set_timeout_for_tests(std::optional<std::chrono::milliseconds> timeout);

// HOME_API_BASE (unchanged) when set and valid UTF-8, else the built-in origin.
std::string api_base();

// "401 Unauthorized", "599 <unknown status code>".
std::string status_text(long status);

// "{detail}（{status text}）" or "服务端错误 {status text}".
std::string server_error_text(const Response& response);

// Percent-encodes everything outside A-Z a-z 0-9 - . _ ~ (ids in paths and queries); "." and
// ".." alone are encoded too, so that an id never walks the path.
std::string percent_encode(std::string_view text);

}  // namespace net
