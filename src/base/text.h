// Text by characters (Unicode scalar values, base/utf8.h), never inside one: the White_Space
// property, trimming, splitting and lower-casing; and the byte-wise forms that file formats and
// protocols define (their own blanks, separators and decimal numbers). Pure; any thread.
#pragma once
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Whether `c` has the Unicode White_Space property (space, tab, line breaks, no-break space,
// ideographic space, ...).
bool is_white_space(char32_t c);

// `text` without the white space at its start and end; nothing inside is touched. A byte that
// starts no character is kept and is no white space.
std::string trim_white_space(std::string_view text);
// The same, as a view into `text`: no copy, and only the characters at the ends are decoded.
std::string_view trim_white_space_view(std::string_view text);

// The non-empty pieces of `text` between runs of white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` without the bytes of `set` at its start and end: for a format that names its own
// blanks (base::ascii::kSpace is all six ASCII ones).
std::string_view trim(std::string_view text, std::string_view set);

// The pieces of `text` between each `sep`, empty ones included ("a..b" gives "a", "", "b"; ""
// gives one empty piece).
std::vector<std::string_view> split(std::string_view text, char sep);

// `text` as a whole decimal number: ASCII digits only (no sign, no blank), within T's range.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Full Unicode lower-casing, for comparing names and paths without regard to case: the
// one-to-one mappings of the character database plus the two context or length changing rules
// that matter for names (dotted capital I, final sigma). Bytes that start no character stay as
// they are. Independent of the process's locale.
std::string lower_case(std::string_view text);

}  // namespace base
