// The one HTTP helper every cloud call goes through (libcurl underneath), the base URL and
// the text of a refused answer. Any thread; no shared state.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace net {

inline constexpr long HTTP_TIMEOUT_SECS = 15;

// The HTTP client's text for a body that is not the JSON the caller expected.
inline constexpr std::string_view kDecodeError = "error decoding response body";

enum class Method { Get, Post, Put, Patch, Delete };

// "GET", "POST", ...: the method as it stands on the request line.
const char* method_name(Method m);

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Method method = Method::Get;
  std::string url;        // api_base() + path
  Pairs query;            // appended as ?k=v&..., form-encoded
  std::optional<std::string> bearer;  // "Authorization: Bearer <token>"
  std::optional<std::string> body;    // none: no body at all
  std::string content_type;           // set when body is set
  Pairs headers;                      // extra request headers
};

// A JSON request body (compact text, "application/json").
Request json_request(Method method, std::string url, const base::Json& body);
Request json_request(Method method, std::string url, const base::OJson& body);

struct Response {
  long status = 0;
  Pairs headers;  // names in lower case
  std::string body;

  bool ok() const { return status >= 200 && status <= 299; }
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The body as JSON, or kDecodeError.
  base::Result<base::Json> json() const;
  // The body as record T, or kDecodeError when not JSON, or the reader's text.
  template <class T>
  base::Result<T> as() const {
    auto v = json();
    if (!v) return base::fail(v.error());
    return base::from_json<T>(*v);
  }
};

// A fresh client for one request (and its single retry). Holds the 15 s total timeout.
class Client {
 public:
  // Sends the request; a transport failure (connect, timeout, bad URL) gives the client's text.
  base::Result<Response> send(const Request& request) const;
  // Sends and hands the body to `on_line` line by line as it arrives (without the line end);
  // each wait for data is bounded by the timeout, not the whole exchange. `on_line` returns
  // false to stop reading. The Response has status and headers; its body holds the whole
  // text only when the status is outside 2xx.
  base::Result<Response> send_lines(const Request& request,
                                    const std::function<bool(std::string_view)>& on_line) const;

  std::chrono::seconds timeout{HTTP_TIMEOUT_SECS};
};

base::Result<Client> build_http_client();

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
