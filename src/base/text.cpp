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
  auto chars = decode_utf8(text);
  std::size_t first = 0, last = chars.size();
  while (first < last && blank(chars[first])) ++first;
  while (last > first && blank(chars[last - 1])) --last;
  if (first == last) return {};
  auto begin = chars[first].bytes.data() - text.data();
  auto end = chars[last - 1].bytes.data() + chars[last - 1].bytes.size() - text.data();
  return std::string(text.substr(begin, end - begin));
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
