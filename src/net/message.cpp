// The parts of a request and of an answer that need no connection: method names, bodies, query
// and path encoding, reading an answer's body and status, the base URL.
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "net/http.h"

namespace net {
namespace {

#ifndef KESTRUNE_DEFAULT_API_BASE
// The fallback of api_base. A build may define its own value before this point, and the #ifndef
// keeps that value.
#define KESTRUNE_DEFAULT_API_BASE "https://api.kestrune.cn"
#endif

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space is "+".
std::string form_encode(std::string_view text) {
  // Example: "a b&c" becomes "a+b%26c". "~" is encoded here as "%7E", unlike in percent_encode,
  // which keeps it.
  std::string out;
  // Bytes are read as unsigned char so that a byte above 0x7F formats as two hex digits, such as a
  // UTF-8 lead byte 0xE4 as "%E4".
  for (unsigned char c : text) {
    if (base::ascii::is_alnum(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_')
      out.push_back(static_cast<char>(c));
    else if (c == ' ')
      out.push_back('+');
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

const char* method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only when m holds none of the five enumerators, such as a value cast from an integer;
  // it then falls back to "GET".
  return "GET";
}

// In perform the content type becomes the Content-Type header. An empty content type there would
// drop that header, but this function never gives one.
Body json_body(const base::OJson& value) { return {base::dump_compact(value), "application/json"}; }

std::string with_query(std::string url, const Pairs& query) {
  if (query.empty()) return url;
  // Any "?" already in the URL counts as a query, so the first pair is joined with "&". The pairs
  // after it get their "&" from the loop.
  url.push_back(url.find('?') == std::string::npos ? '?' : '&');
  bool first = true;
  for (const auto& [k, v] : query) {
    if (!first) url.push_back('&');
    first = false;
    url += form_encode(k);
    url.push_back('=');
    url += form_encode(v);
  }
  return url;
}

// A linear scan that returns the first match, so a header sent twice yields its first value.
// iequals lets a name in any case match, even in a Response whose names are not lower case.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::ascii::iequals(k, name)) return v;
  }
  return std::nullopt;
}

// body_error is checked before parsing because an unreadable body has been emptied. Parsing it
// would report kDecodeError instead of the read failure.
base::Result<base::Json> Response::json() const {
  if (body_error) return base::fail(*body_error);
  auto v = base::parse_json_allow_duplicates(body);
  if (!v) return base::fail(std::string(kDecodeError));
  return std::move(*v);
}

// The same order as json(); only the parser differs, and parse_json refuses a repeated key.
base::Result<base::Json> Response::strict_json() const {
  if (body_error) return base::fail(*body_error);
  auto v = base::parse_json(body);
  if (!v) return base::fail(std::string(kDecodeError));
  return std::move(*v);
}

base::Result<Response> ok_or_server_error(base::Result<Response> answer) {
  // A failed exchange passes through unchanged. A Response outside 200-299 becomes a failure whose
  // text comes from its status and from its body's detail, if it has one.
  if (answer && !answer->ok()) return base::fail(server_error_text(*answer));
  return answer;
}

std::string api_base() {
  // Read from the environment on every call, not cached. Only UTF-8 validity is checked here;
  // perform later rejects a value that is not an absolute http or https URL.
  const char* v = std::getenv("HOME_API_BASE");
  if (v != nullptr && base::is_valid_utf8(v)) return v;
  return KESTRUNE_DEFAULT_API_BASE;
}

std::string status_text(long status) {
  // A static table of reason phrases. A code not in it, such as 306 or 425, gets the unknown form.
  static const std::pair<long, const char*> kPhrases[] = {{100, "Continue"},
                                                          {101, "Switching Protocols"},
                                                          {102, "Processing"},
                                                          {200, "OK"},
                                                          {201, "Created"},
                                                          {202, "Accepted"},
                                                          {203, "Non Authoritative Information"},
                                                          {204, "No Content"},
                                                          {205, "Reset Content"},
                                                          {206, "Partial Content"},
                                                          {207, "Multi-Status"},
                                                          {208, "Already Reported"},
                                                          {226, "IM Used"},
                                                          {300, "Multiple Choices"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {305, "Use Proxy"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {402, "Payment Required"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {406, "Not Acceptable"},
                                                          {407, "Proxy Authentication Required"},
                                                          {408, "Request Timeout"},
                                                          {409, "Conflict"},
                                                          {410, "Gone"},
                                                          {411, "Length Required"},
                                                          {412, "Precondition Failed"},
                                                          {413, "Payload Too Large"},
                                                          {414, "URI Too Long"},
                                                          {415, "Unsupported Media Type"},
                                                          {416, "Range Not Satisfiable"},
                                                          {417, "Expectation Failed"},
                                                          {418, "I'm a teapot"},
                                                          {421, "Misdirected Request"},
                                                          {422, "Unprocessable Entity"},
                                                          {423, "Locked"},
                                                          {424, "Failed Dependency"},
                                                          {426, "Upgrade Required"},
                                                          {428, "Precondition Required"},
                                                          {429, "Too Many Requests"},
                                                          {431, "Request Header Fields Too Large"},
                                                          {451, "Unavailable For Legal Reasons"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"},
                                                          {505, "HTTP Version Not Supported"},
                                                          {506, "Variant Also Negotiates"},
                                                          {507, "Insufficient Storage"},
                                                          {508, "Loop Detected"},
                                                          {510, "Not Extended"},
                                                          {511, "Network Authentication Required"}};
  // Linear search over the table; each code appears once, so at most one entry matches.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} <unknown status code>", status);
}

// Example: status 401 with body {"detail":"token expired"} gives "token expired（401
// Unauthorized）". A detail that is not a string, such as {"code":3}, is shown as its compact JSON
// text.
std::string server_error_text(const Response& response) {
  auto st = status_text(response.status);
  auto v = response.json();
  // A body that is unreadable, not JSON, not an object or without "detail" gets the generic form
  // with only the status text. json() lets the last value of a repeated key win.
  if (!v || !v->is_object() || !v->contains("detail")) return fmt::format("服务端错误 {}", st);
  const auto& d = (*v)["detail"];
  auto text = d.is_string() ? d.get<std::string>() : base::dump_compact(d);
  return fmt::format("{}（{}）", text, st);
}

std::string percent_encode(std::string_view text) {
  // "." and ".." are path segments of their own: the URL parser would resolve them and the
  // request would go to another path.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  // Example: "a/b c" becomes "a%2Fb%20c". A space is "%20" here, not the "+" of form_encode, and
  // "/" is encoded so that an id stays one path segment.
  std::string out;
  // Only a lower bound: each encoded byte takes three output bytes, so the string may still grow.
  out.reserve(text.size());
  // Dots inside longer text stay as they are, since "..a" or "v1.2" are not dot segments that the
  // URL parser would resolve.
  for (unsigned char c : text) {
    if (base::ascii::is_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace net
