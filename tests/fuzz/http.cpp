// The cloud's answers as the HTTP helper hands them on, and the line splitter of streamed
// bodies. The first two bytes are the status and the cut of the body into pieces; the rest is
// the body. The strict reading agrees with the lenient one wherever it succeeds, a refusal
// shows the answer's "detail", and the splitter gives the same lines whatever the cut.
#include "net/http.h"

#include <string>
#include <vector>

#include "fuzz.h"

namespace {

struct Split {
  std::vector<std::string> lines;
  bool went_on = true;
};

// The lines of `body` handed over in pieces of `step` bytes (0: whole), stopping after
// `stop_after` lines.
Split split(std::string_view body, std::size_t step, std::size_t stop_after) {
  Split out;
  net::LineSplitter splitter;
  auto on_line = [&](std::string_view line) {
    out.lines.emplace_back(line);
    return out.lines.size() < stop_after;
  };
  if (step == 0) step = body.size() + 1;
  for (std::size_t at = 0; at < body.size() && out.went_on; at += step)
    out.went_on = splitter.feed(body.substr(at, step), on_line);
  if (out.went_on) out.went_on = splitter.finish(on_line);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  net::Response response;
  response.status = 100 + data[0] * 2;  // 100..610: every class and some unknown codes
  response.body = std::string(fuzz::text(data + 2, size - 2));

  auto strict = response.strict_json();
  auto lenient = response.json();
  if (strict) FUZZ_CHECK(lenient.has_value() && *lenient == *strict);
  auto refused = net::ok_or_server_error(response);
  FUZZ_CHECK(refused.has_value() == response.ok());
  if (!response.ok()) {
    const auto& text = refused.error();
    FUZZ_CHECK(text == net::server_error_text(response));
    if (lenient && lenient->is_object() && lenient->contains("detail") &&
        (*lenient)["detail"].is_string())
      FUZZ_CHECK(text.starts_with((*lenient)["detail"].get<std::string>()));
  }

  auto whole = split(response.body, 0, SIZE_MAX);
  auto cut = split(response.body, data[1] % 17, SIZE_MAX);
  FUZZ_CHECK(cut.lines == whole.lines && cut.went_on);
  for (const auto& line : whole.lines) FUZZ_CHECK(line.find('\n') == std::string::npos);
  // Stopping early hands over exactly the first lines.
  std::size_t stop = 1 + data[1] % 4;
  auto stopped = split(response.body, data[1] % 5, stop);
  std::size_t expected = std::min(stop, whole.lines.size());
  FUZZ_CHECK(stopped.lines.size() == expected);
  FUZZ_CHECK(std::equal(stopped.lines.begin(), stopped.lines.end(), whole.lines.begin()));
  FUZZ_CHECK(stopped.went_on == (whole.lines.size() < stop));
  return 0;
}
