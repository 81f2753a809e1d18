// White space in text, by characters (Unicode scalar values, base/utf8.h), never inside one:
// the White_Space property, trimming and splitting. Pure; any thread.
#pragma once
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

}  // namespace base
