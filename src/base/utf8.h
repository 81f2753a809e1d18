// UTF-8 text: one decoder by the well-formed byte sequences of the Unicode standard (no
// overlong forms, no surrogates, nothing above U+10FFFF), and what is built on it. Pure; any
// thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One character of a text: a Unicode scalar value and its bytes; or one byte that starts no
// well-formed character (`valid` false, `code_point` the byte's value).
struct Utf8Char {
  char32_t code_point;
  std::string_view bytes;
  bool valid;
};

// The characters of `text`, every byte in exactly one of them, in order.
std::vector<Utf8Char> decode_utf8(std::string_view text);

// The character of decode_utf8 that starts at byte `at` (< text.size()) when one starts there,
// without decoding the rest of the text.
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Text of bytes that may not be UTF-8: each maximal subpart of an ill-formed sequence becomes
// one U+FFFD, as the standard recommends (the same text other decoders give).
std::string lossy_utf8(std::string_view bytes);

// The first `count` characters of `text` (a byte that starts no character counts as one).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// `text` when it has at most `count` characters; else its first `count` - 1 characters and
// "…" (U+2026), so that the result has exactly `count` characters.
std::string truncate_chars(std::string_view text, std::size_t count);

}  // namespace base
