/*
 * Checks that the base::ascii classifiers and case mappings give, for all 256 byte values and
 * under the C, a Latin-1 and a Turkish locale, the answers <cctype> gives in the C locale. Answers
 * gathers every result for one byte, so a single equality compares a helper against the reference
 * table. A locale the machine lacks is noted and skipped, and the test is marked skipped at the
 * end, after the locales that are present have been checked.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>

#include "sandbox.h"

namespace {

namespace ascii = base::ascii;

struct Answers {
  bool alnum, alpha, digit, xdigit, space, upper, lower;
  int to_lower, to_upper;
  bool operator==(const Answers&) const = default;
};

// Casting the mapped char back to unsigned char keeps bytes above 127 in the 0 to 255 range
// std::tolower returns for them, instead of as negative values.
Answers of_ascii(unsigned char b) {
  char c = static_cast<char>(b);
  return {ascii::is_alnum(c),
          ascii::is_alpha(c),
          ascii::is_digit(c),
          ascii::is_xdigit(c),
          ascii::is_space(c),
          ascii::is_upper(c),
          ascii::is_lower(c),
          static_cast<unsigned char>(ascii::to_lower(c)),
          static_cast<unsigned char>(ascii::to_upper(c))};
}

Answers of_cctype(unsigned char b) {
  return {std::isalnum(b) != 0,  std::isalpha(b) != 0, std::isdigit(b) != 0,
          std::isxdigit(b) != 0, std::isspace(b) != 0, std::isupper(b) != 0,
          std::islower(b) != 0,  std::tolower(b),      std::toupper(b)};
}

// <cctype> in the C locale is the ASCII answer; the helpers give it for every byte under
// every locale, also where <cctype> itself no longer does.
TEST(Ascii, EveryByteAnswersAsInTheCLocale) {
  // Filled inside its own block, so the C locale is set only while the reference table is built.
  std::array<Answers, 256> c_locale{};
  {
    test_support::ScopedLocale c("C");
    ASSERT_TRUE(c);
    for (int b = 0; b < 256; ++b) c_locale[b] = of_cctype(static_cast<unsigned char>(b));
  }
  std::string missing;
  for (const char* name : {"C", test_support::kLatin1Locale, test_support::kTurkishLocale}) {
    SCOPED_TRACE(name);
    test_support::ScopedLocale locale(name);
    // A locale that cannot be set is recorded for the skip message rather than failed.
    if (!locale) {
      missing += std::string(" ") + name;
      continue;
    }
    bool cctype_differs = false;
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      auto byte = static_cast<unsigned char>(b);
      EXPECT_EQ(of_ascii(byte), c_locale[b]);
      // Records whether <cctype> itself answers differently from the reference for any byte under
      // this locale.
      cctype_differs |= !(of_cctype(byte) == c_locale[b]);
    }
    // Without a difference the locale would show nothing.
    EXPECT_EQ(cctype_differs, std::string(name) != "C");
  }
  if (!missing.empty()) GTEST_SKIP() << "locales missing (scripts/setup makes them):" << missing;
}

TEST(Ascii, TextCaseAndComparison) {
  test_support::ScopedLocale turkish(test_support::kTurkishLocale);
  EXPECT_EQ(ascii::to_lower("X-Request-ID \xC9"), "x-request-id \xC9");
  EXPECT_EQ(ascii::to_upper("x-request-id \xE9"), "X-REQUEST-ID \xE9");
  EXPECT_TRUE(ascii::iequals("Content-Length", "CONTENT-length"));
  EXPECT_TRUE(ascii::iequals("ID", "id"));
  EXPECT_FALSE(ascii::iequals("\xC9", "\xE9"));  // only ASCII letters fold
  EXPECT_FALSE(ascii::iequals("id", "ids"));
}

}  // namespace
