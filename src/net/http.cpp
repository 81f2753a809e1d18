#include "net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include "base/ascii.h"

namespace net {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header value may not carry line breaks or other control bytes: a token from the cloud
// with "\r\n" in it would otherwise add headers of its own to the request.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool valid_header_name(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char ch) {
    return base::ascii::is_alnum(ch) ||
           std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
  });
}

// "http:", "HTTPS:": the scheme of an absolute URL, lower-cased; nothing for a relative one.
std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = base::ascii::is_alpha(c) ||
              (i > 0 && (base::ascii::is_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(base::ascii::to_lower(c));
  }
  return scheme;
}

// Where a 2xx body goes while it arrives: line by line, or piece by piece; neither: kept whole.
struct Streams {
  const std::function<bool(std::string_view)>* on_line = nullptr;
  const std::function<bool(const Response&, std::string_view)>* on_data = nullptr;
  bool any() const { return on_line != nullptr || on_data != nullptr; }
};

struct Exchange {
  using Clock = std::chrono::steady_clock;
  CURL* curl = nullptr;
  Response response;
  const std::function<bool(std::string_view)>* on_line = nullptr;
  const std::function<bool(const Response&, std::string_view)>* on_data = nullptr;
  std::optional<std::uint64_t> max_body_bytes;  // of a 2xx answer
  const std::function<bool(std::string_view)>* redirect_allowed = nullptr;
  std::uint64_t body_bytes = 0;  // received of the current answer, streamed or kept
  bool head_complete = false;    // the final answer's status and headers have all arrived
  bool at_head_start = true;     // the next header line is the first of a head: its status
  bool stopped = false;          // the reader asked to stop
  bool too_large = false;
  bool error_body_too_large = false;
  std::optional<std::string> refused_redirect;  // the address of a hop that was not made
  LineSplitter lines;                           // streaming only
  // Streaming only: the current wait (for the head, then for the next piece of the body)
  // began at `waiting_since` and may last `timeout`.
  Clock::time_point waiting_since = Clock::now();
  std::chrono::milliseconds timeout{0};
  bool stalled = false;
  // Streaming with a minimum speed: the body bytes since `window_start`.
  std::optional<Client::MinSpeed> min_speed;
  Clock::time_point window_start = Clock::now();
  std::uint64_t window_bytes = 0;
  bool too_slow = false;
};

bool is_redirect(long status) { return status >= 300 && status <= 399; }

// The address a Location header leads to from the current hop, resolved as libcurl resolves
// it when it follows; nothing when it does not parse.
std::optional<std::string> redirect_target(CURL* curl, std::string_view location) {
  char* current = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* resolved = nullptr;
  if (current != nullptr && curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, std::string(location).c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &resolved, 0) == CURLUE_OK)
    out = resolved;
  curl_free(resolved);
  curl_url_cleanup(url);
  return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  // Only the first line of a head is its status line: a header whose name begins with "HTTP/"
  // must not reset the status, or a redirect's Location after it would go unjudged and be
  // followed, and the headers before it would be lost.
  const bool status_line = ex->at_head_start && line.starts_with("HTTP/");
  ex->at_head_start = line == "\r\n" || line == "\n";
  if (status_line) {
    ex->response.headers.clear();  // a new answer after a redirect or 100-continue
    ex->head_complete = false;
    ex->body_bytes = 0;
    // "HTTP/1.1 200 OK": the status must be known before the body arrives, so that a
    // streamed body goes to the reader only for a 2xx answer.
    auto sp = line.find(' ');
    long code = 0;
    if (sp != line.npos) {
      auto rest = line.substr(sp + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
    }
    ex->response.status = code;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of a head. An interim (1xx) answer or a redirect that is followed is not the
    // answer the caller gets.
    long code = ex->response.status;
    ex->head_complete = code >= 200 && !is_redirect(code);
    if (ex->head_complete) ex->waiting_since = ex->window_start = Exchange::Clock::now();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == line.npos) return size * n;
  std::string name = base::ascii::to_lower(line.substr(0, colon));
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (name == "location" && ex->redirect_allowed != nullptr && is_redirect(ex->response.status)) {
    // Judged before libcurl follows it: a hop to an address the caller does not accept is
    // never made.
    auto target = redirect_target(ex->curl, value);
    if (!target || !(*ex->redirect_allowed)(*target)) {
      ex->refused_redirect = target.value_or(std::string(value));
      return 0;  // aborts the transfer
    }
  }
  // An error answer's body is read up to its own small limit instead (on_body).
  if (name == "content-length" && ex->max_body_bytes && ex->response.ok()) {
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A length too large to be a number is larger than any limit.
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && end == value.data() + value.size() && length > *ex->max_body_bytes)) {
      ex->too_large = true;
      return 0;  // aborts the transfer before the body is read
    }
    // A body kept whole gets its room once: grown piece by piece, a 1 MiB body would be
    // copied through a dozen ever larger buffers and end in one of twice its size.
    if (ec == std::errc() && end == value.data() + value.size() && ex->on_line == nullptr &&
        ex->on_data == nullptr)
      ex->response.body.reserve(static_cast<std::size_t>(length));
  }
  ex->response.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view chunk(data, size * n);
  ex->body_bytes += chunk.size();
  ex->window_bytes += chunk.size();
  ex->waiting_since = Exchange::Clock::now();
  if (!ex->response.ok()) {
    // Only read for an error text: an endless error body must not fill memory either. The
    // caller's limit is not this one: it fits the answer it expects (a chunk of a few bytes),
    // and would cut the explanation of a refusal into an unreadable body.
    if (ex->body_bytes > kMaxErrorBodyBytes) {
      ex->error_body_too_large = true;
      return 0;  // aborts the transfer
    }
    ex->response.body.append(chunk);
    return size * n;
  }
  if (ex->max_body_bytes && ex->body_bytes > *ex->max_body_bytes) {
    ex->too_large = true;
    return 0;  // aborts the transfer
  }
  if (ex->on_line == nullptr && ex->on_data == nullptr) {
    ex->response.body.append(chunk);
    return size * n;
  }
  if (ex->on_data != nullptr) {
    if (!(*ex->on_data)(ex->response, chunk)) {
      ex->stopped = true;
      return 0;  // aborts the transfer
    }
    return size * n;
  }
  if (!ex->lines.feed(chunk, *ex->on_line)) {
    ex->stopped = !ex->lines.too_long();
    return 0;  // aborts the transfer
  }
  return size * n;
}

// Streaming: called about once a second while nothing arrives, more often while data flows. A
// wait longer than the timeout ends the exchange, up to a second after the limit (libcurl's own
// low-speed limit would also end a stream that sends a little now and then, each piece within
// the limit).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  auto now = Exchange::Clock::now();
  if (now - ex->waiting_since > ex->timeout) {
    ex->stalled = true;
    return 1;  // aborts the transfer
  }
  // A body that trickles (a byte now and then, each wait short) is ended by its speed.
  if (ex->min_speed && ex->head_complete && now - ex->window_start >= ex->min_speed->window) {
    if (ex->window_bytes < ex->min_speed->bytes) {
      ex->too_slow = true;
      return 1;  // aborts the transfer
    }
    ex->window_start = now;
    ex->window_bytes = 0;
  }
  return 0;
}

base::Result<Response> perform(const Client& client, const Request& r, Streams streams) {
  global_init();
  std::string url = with_query(r.url, r.query);
  auto scheme = url_scheme(url);
  if (!scheme)
    return base::fail(fmt::format("builder error: relative URL without a base: {}", url));
  if (*scheme != "http" && *scheme != "https")
    return base::fail(fmt::format("builder error: URL scheme is not allowed: {}", url));
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    return base::fail(fmt::format("builder error: invalid URL: {}", url));
  if (r.bearer && !valid_header_value(*r.bearer))
    return base::fail("builder error: failed to parse header value");
  if (r.body && !valid_header_value(r.body->content_type))
    return base::fail("builder error: failed to parse header value");
  for (const auto& [k, v] : r.headers) {
    if (!valid_header_name(k)) return base::fail("builder error: invalid HTTP header name");
    if (!valid_header_value(v)) return base::fail("builder error: failed to parse header value");
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return base::fail("builder error: could not create the HTTP client");
  Exchange ex;
  ex.curl = curl;
  ex.on_line = streams.on_line;
  ex.on_data = streams.on_data;
  ex.max_body_bytes = client.max_body_bytes;
  if (!ex.max_body_bytes && !streams.any()) ex.max_body_bytes = kMaxAnswerBytes;
  if (client.redirect_allowed) ex.redirect_allowed = &client.redirect_allowed;
  ex.min_speed = client.min_speed;
  if (client.body_storage != nullptr && !streams.any()) {
    ex.response.body = std::move(*client.body_storage);
    ex.response.body.clear();
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Beyond the timeout nothing is configured: no user agent, no Accept-Encoding; libcurl's
  // own "Accept: */*" stays.
  auto timeout_ms = static_cast<long>(std::max<std::int64_t>(client.timeout.count(), 1));
  if (!streams.any()) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  } else {
    // Streaming: bound each wait for data, not the whole exchange.
    ex.timeout = std::chrono::milliseconds(timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

  switch (r.method) {
    case Method::Get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      break;
    default:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(r.method));
      break;
  }
  if (r.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->bytes.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(r.body->bytes.size()));
    if (r.method == Method::Get) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  } else if (r.method == Method::Post) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }
  // libcurl's own additions that the cloud must not see.
  headers = curl_slist_append(headers, "Expect:");
  if (r.body && !r.body->content_type.empty())
    headers =
        curl_slist_append(headers, fmt::format("Content-Type: {}", r.body->content_type).c_str());
  else
    headers = curl_slist_append(headers, "Content-Type:");
  if (r.bearer)
    headers =
        curl_slist_append(headers, fmt::format("Authorization: Bearer {}", *r.bearer).c_str());
  for (const auto& [k, v] : r.headers)
    headers = curl_slist_append(headers, fmt::format("{}: {}", k, v).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = status;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (ex.too_large) {
    // The status has arrived (only a 2xx body is held to the limit): as for a body cut short,
    // the caller still judges it, and the body counts as unreadable, never as a transport
    // failure (the heartbeat still fetches its pending sends, a login says its answer does not
    // parse).
    ex.response.body.clear();
    ex.response.body_error = body_unreadable_text(body_too_large_text(*ex.max_body_bytes));
    return std::move(ex.response);
  }
  if (ex.too_slow) return base::fail(too_slow_text(*ex.min_speed));
  if (ex.refused_redirect) return base::fail(redirect_refused_text(*ex.refused_redirect));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.stopped)) {
    std::string detail = errbuf[0] != 0 ? std::string(errbuf) : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && ex.stalled))
      detail = "operation timed out";
    if (ex.error_body_too_large) detail = body_too_large_text(kMaxErrorBodyBytes);
    if (ex.lines.too_long()) detail = line_too_long_text(kMaxLineBytes);
    if (ex.head_complete) {
      // The answer is there, only its body is not: the caller still judges the status (a 401
      // still renews the token, a 500 still reads as a server error).
      ex.response.body.clear();
      ex.response.body_error = body_unreadable_text(detail);
      return std::move(ex.response);
    }
    return base::fail(fmt::format("error sending request for url ({}): {}", url, detail));
  }
  if (streams.on_line != nullptr && !ex.stopped && ex.response.ok())
    ex.lines.finish(*streams.on_line);
  return std::move(ex.response);
}

}  // namespace

base::Result<Response> Client::send(const Request& request) const {
  return perform(*this, request, {});
}

base::Result<Response> Client::send_lines(
    const Request& request, const std::function<bool(std::string_view)>& on_line) const {
  return perform(*this, request, {.on_line = &on_line});
}

base::Result<Response> Client::send_streamed(
    const Request& request,
    const std::function<bool(const Response&, std::string_view)>& on_data) const {
  return perform(*this, request, {.on_data = &on_data});
}

std::string body_too_large_text(std::uint64_t limit) {
  return fmt::format("response body larger than the limit of {} bytes", limit);
}

std::string body_unreadable_text(std::string_view detail) {
  return fmt::format("error reading a body from connection: {}", detail);
}

std::string too_slow_text(const Client::MinSpeed& speed) {
  return fmt::format("response body slower than {} bytes in {} ms", speed.bytes,
                     speed.window.count());
}

std::string redirect_refused_text(std::string_view url) {
  return fmt::format("redirect to an address that is not allowed: {}", url);
}

namespace {
// Milliseconds of the timeout override; 0: none.
std::atomic<std::int64_t> g_test_timeout_ms{0};
}  // namespace

void set_timeout_for_tests(std::optional<std::chrono::milliseconds> timeout) {
  g_test_timeout_ms.store(timeout ? std::max<std::int64_t>(timeout->count(), 1) : 0);
}

Client build_http_client() {
  global_init();
  Client client;
  if (auto ms = g_test_timeout_ms.load(); ms > 0) client.timeout = std::chrono::milliseconds(ms);
  return client;
}

}  // namespace net
