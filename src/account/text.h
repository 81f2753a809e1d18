// Text helpers of the account services, working on characters (Unicode scalar values), never
// inside one: white space trimmed from both ends, and the masked form of a phone number.
// Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace account {

// Whether `c` has the Unicode White_Space property (space, tab, line breaks, no-break space,
// ideographic space, ...).
bool is_white_space(char32_t c);

// `text` without the white space at its start and end; nothing inside is touched.
std::string trim_white_space(std::string_view text);

// The phone number as the UI may see it: of n characters, n >= 7 keeps the first 3 and the
// last 4 with "****" between; fewer become n "*" (at least one).
std::string mask_phone(std::string_view phone);

}  // namespace account
