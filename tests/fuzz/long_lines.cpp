// The cap on a streamed line (kMaxLineBytes, 1 MiB), with lines around it built from a small
// input: the fuzzing engine's inputs stay far below a MiB. The first byte picks the size of
// the pieces the body arrives in; every further byte is one line: its top bit makes it long
// (kMaxLineBytes - 2 to kMaxLineBytes + 1 bytes before its line feed, by the low two bits),
// else it is as long as its low five bits; bit 5 ends it with "\r\n", and bit 6 on the last
// byte leaves the last line without its end. The splitter hands over exactly the lines before
// the first one over the cap (a "\r" counts, as the bytes before "\n"), and stops there,
// whatever the pieces.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz.h"
#include "net/line_splitter.h"

namespace {

constexpr std::size_t kMax = net::kMaxLineBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 9) return 0;  // at most eight lines: a few MiB a run
  constexpr std::array<std::size_t, 8> kPieces = {1, 3, 4096, 65536, kMax - 1, kMax, kMax + 1, 0};
  std::size_t piece = kPieces[data[0] % kPieces.size()];

  std::string body;
  std::vector<std::string> expected;
  bool over = false;  // a line over the cap has come: nothing after it is handed over
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t spec = data[i];
    const bool crlf = spec & 0x20;
    const bool unended = i + 1 == size && (spec & 0x40);
    std::size_t length = spec & 0x80 ? kMax - 2 + (spec & 3) : spec & 0x1f;  // with its "\r"
    if (crlf && length == 0) length = 1;
    std::string line(length, static_cast<char>('a' + i));
    if (crlf) line.back() = '\r';
    body += line;
    if (!unended) body += '\n';
    if (over) continue;
    if (line.size() > kMax) {
      over = true;
      continue;
    }
    if (unended && line.empty()) continue;  // a body ending in "\n" has no last line
    if (crlf) line.pop_back();
    expected.push_back(std::move(line));
  }

  if (piece == 0) piece = body.size();
  // Where the splitter decides: a line's end, and the cap's distance from a line's start. Small
  // pieces are fed only near them; the bytes between go in one piece, so that a run takes
  // milliseconds rather than a million calls.
  std::vector<std::size_t> marks = {body.size()};
  for (std::size_t start = 0; start < body.size();) {
    marks.push_back(start + kMax);
    auto nl = body.find('\n', start);
    if (nl == std::string::npos) break;
    marks.push_back(nl);
    start = nl + 1;
  }
  std::ranges::sort(marks);
  constexpr std::size_t kNear = 64;
  std::vector<std::string> got;
  net::LineSplitter splitter;
  auto on_line = [&](std::string_view line) {
    FUZZ_CHECK(line.size() <= kMax);
    got.emplace_back(line);
    return true;
  };
  bool go_on = true;
  for (std::size_t at = 0; at < body.size() && go_on;) {
    std::size_t next = at + piece;
    auto mark = std::ranges::lower_bound(marks, at);
    if (mark != marks.end() && *mark > at + kNear) next = std::max(next, *mark - kNear);
    go_on = splitter.feed(std::string_view(body).substr(at, next - at), on_line);
    at = next;
  }
  if (go_on) go_on = splitter.finish(on_line);
  FUZZ_CHECK(splitter.too_long() == over);
  FUZZ_CHECK(go_on == !over);
  FUZZ_CHECK(got == expected);
  return 0;
}
