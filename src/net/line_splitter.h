// A body that arrives in pieces cut into lines: what send_lines hands over, and what a reader
// that gets the pieces itself uses. One splitter per body, on the thread that feeds it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace net {

// The longest line (without its line feed) that send_lines hands over.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// A body that arrives in pieces, cut into lines: each line without its "\n" (nor a "\r" just
// before it), a line that spans pieces handed over whole once its end has come. The bytes are
// not looked at otherwise; checking them is the reader's.
class LineSplitter {
 public:
  using OnLine = std::function<bool(std::string_view)>;
  explicit LineSplitter(std::size_t max_line_bytes = kMaxLineBytes)
      : max_line_bytes_(max_line_bytes) {}
  // Hands over every line that `piece` completes; false once `on_line` asked to stop, or at a
  // line longer than the limit (too_long()), which is never held beyond it.
  bool feed(std::string_view piece, const OnLine& on_line);
  // At the end of the body: the last line when the body did not end with a line feed.
  bool finish(const OnLine& on_line);
  bool too_long() const { return too_long_; }

 private:
  std::size_t max_line_bytes_;  // a line's bytes before its "\n", a "\r" among them
  std::string pending_;         // the start of a line whose end has not arrived
  bool too_long_ = false;
};

// "a line longer than {limit} bytes"
std::string line_too_long_text(std::size_t limit);

}  // namespace net
