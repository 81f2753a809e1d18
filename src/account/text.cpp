#include "account/text.h"

#include <vector>

namespace account {
namespace {

struct Char {
  char32_t code;
  std::size_t size;  // bytes
};

// The character that starts at `text[i]`. A byte that starts no well-formed character counts as
// one character of its own, so that a broken text is still cut on byte boundaries it has.
Char char_at(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return {0xFFFD, 1};
  char32_t code = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc >> 6) != 2) return {0xFFFD, 1};
    code = (code << 6) | (cc & 0x3F);
  }
  return {code, n};
}

// Byte offsets of every character start, and the text's size last.
std::vector<std::size_t> boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < text.size(); i += char_at(text, i).size) out.push_back(i);
  out.push_back(text.size());
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  auto at = boundaries(text);
  std::size_t first = 0;
  std::size_t last = at.size() - 1;  // index of the end boundary
  while (first < last && is_white_space(char_at(text, at[first]).code)) ++first;
  while (last > first && is_white_space(char_at(text, at[last - 1]).code)) --last;
  return std::string(text.substr(at[first], at[last] - at[first]));
}

std::string mask_phone(std::string_view phone) {
  auto at = boundaries(phone);
  std::size_t n = at.size() - 1;
  if (n < 7) return std::string(n == 0 ? 1 : n, '*');
  return std::string(phone.substr(0, at[3])) + "****" + std::string(phone.substr(at[n - 4]));
}

}  // namespace account
