#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"

namespace base {
namespace {

bool blank(const Utf8Char& c) { return c.valid && is_white_space(c.code_point); }

locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_cased(const Utf8Char& c) {
  if (!c.valid) return false;
  auto w = static_cast<wint_t>(c.code_point);
  locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(0) && (iswupper_l(w, loc) || iswlower_l(w, loc));
}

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

std::string_view trim(std::string_view text, std::string_view set) {
  auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::string lower_case(std::string_view text) {
  // ASCII text (most names, paths and keywords) lower-cases byte by byte: none of the rules
  // below applies to it, and decoding it first doubles the cost of every comparison by name.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii::to_lower(text);
  auto chars = decode_utf8(text);
  locale_t loc = utf8_locale();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Utf8Char& c = chars[i];
    if (!c.valid) {
      out.append(c.bytes);
    } else if (c.code_point < 0x80) {
      out.push_back(ascii::to_lower(static_cast<char>(c.code_point)));
    } else if (c.code_point == 0x130) {
      append_utf8(out, 0x69);
      append_utf8(out, 0x307);
    } else if (c.code_point == 0x3A3) {
      bool after_cased = i > 0 && is_cased(chars[i - 1]);
      bool before_cased = i + 1 < chars.size() && is_cased(chars[i + 1]);
      append_utf8(out, after_cased && !before_cased ? 0x3C2 : 0x3C3);
    } else if (loc != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.code_point), loc)));
    } else {
      out.append(c.bytes);
    }
  }
  return out;
}

}  // namespace base
