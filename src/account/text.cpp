#include "account/text.h"

#include <vector>

#include "base/utf8.h"

namespace account {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  auto chars = base::decode_utf8(text);
  // A byte that starts no character is kept as it is and is no white space.
  auto blank = [](const base::Utf8Char& c) { return c.valid && is_white_space(c.code_point); };
  std::size_t first = 0, last = chars.size();
  while (first < last && blank(chars[first])) ++first;
  while (last > first && blank(chars[last - 1])) --last;
  if (first == last) return {};
  auto begin = chars[first].bytes.data() - text.data();
  auto end = chars[last - 1].bytes.data() + chars[last - 1].bytes.size() - text.data();
  return std::string(text.substr(begin, end - begin));
}

std::string mask_phone(std::string_view phone) {
  auto chars = base::decode_utf8(phone);
  std::size_t n = chars.size();
  if (n < 7) return std::string(n == 0 ? 1 : n, '*');
  auto tail = chars[n - 4].bytes.data() - phone.data();
  return std::string(base::utf8_prefix(phone, 3)) + "****" + std::string(phone.substr(tail));
}

}  // namespace account
