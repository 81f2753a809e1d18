// What the fuzz targets share: the input as text and a check that stops the run with a message
// when an oracle fails (abort, so the fuzzing engine and the replay driver both see a crash).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `bytes` (not empty) with one bit flipped: bit `n` modulo its length in bits, so that any
// number the input gives picks one.
inline std::string with_bit_flipped(std::string_view bytes, std::size_t n) {
  std::string out(bytes);
  n %= out.size() * 8;
  out[n / 8] = static_cast<char>(out[n / 8] ^ (1 << (n % 8)));
  return out;
}

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: oracle failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::failed(#cond, __FILE__, __LINE__))
