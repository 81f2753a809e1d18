#include "base/text.h"

#include "base/utf8.h"

namespace base {
namespace {

bool blank(const Utf8Char& c) { return c.valid && is_white_space(c.code_point); }

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  return std::string(trim_white_space_view(text));
}

std::string_view trim_white_space_view(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    auto c = utf8_char_at(text, first);
    if (!blank(c)) break;
    first += c.bytes.size();
  }
  // From the end: the well-formed character of k bytes that ends at `last`, found by the
  // smallest k, is also the one decode_utf8 finds there (its lead byte is no continuation
  // byte, so no character before it can cover it).
  std::size_t last = text.size();
  for (bool trimmed = true; trimmed && last > first;) {
    trimmed = false;
    for (std::size_t k = 1; k <= 4 && k <= last - first; ++k) {
      auto c = utf8_char_at(text, last - k);
      if (!c.valid || c.bytes.size() != k) continue;
      if (blank(c)) last -= k, trimmed = true;
      break;
    }
  }
  return text.substr(first, last - first);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  const char* start = nullptr;  // of the piece being read
  for (const auto& c : decode_utf8(text)) {
    if (blank(c)) {
      if (start != nullptr) out.emplace_back(start, c.bytes.data() - start);
      start = nullptr;
    } else if (start == nullptr) {
      start = c.bytes.data();
    }
  }
  if (start != nullptr) out.emplace_back(start, text.data() + text.size() - start);
  return out;
}

}  // namespace base
