// Text helpers of the account services: the masked form of a phone number, cut on character
// boundaries (white space trimming is base::trim_white_space). Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace account {

// The phone number as the UI may see it: of n characters, n >= 7 keeps the first 3 and the
// last 4 with "****" between; fewer become n "*" (at least one).
std::string mask_phone(std::string_view phone);

}  // namespace account
