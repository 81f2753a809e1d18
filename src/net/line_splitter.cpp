#include "net/line_splitter.h"

#include <fmt/format.h>

namespace net {

std::string line_too_long_text(std::size_t limit) {
  return fmt::format("a line longer than {} bytes", limit);
}

bool LineSplitter::feed(std::string_view piece, const OnLine& on_line) {
  // The bytes already pending hold no line feed: only the new ones are searched, so a long
  // line costs one pass however many pieces it comes in.
  std::size_t searched = pending_.size();
  pending_.append(piece);
  std::size_t start = 0;
  bool go_on = true;
  for (auto nl = pending_.find('\n', searched); go_on && nl != std::string::npos;
       nl = pending_.find('\n', start)) {
    if (nl - start > max_line_bytes_) {
      too_long_ = true;
      break;
    }
    std::string_view line(pending_.data() + start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = nl + 1;
    go_on = on_line(line);
  }
  pending_.erase(0, start);
  if (too_long_ || (go_on && pending_.size() > max_line_bytes_)) {
    too_long_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    return false;
  }
  return go_on;
}

bool LineSplitter::finish(const OnLine& on_line) {
  if (pending_.empty()) return true;
  std::string last = std::move(pending_);
  pending_.clear();
  std::string_view line = last;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return on_line(line);
}

}  // namespace net
