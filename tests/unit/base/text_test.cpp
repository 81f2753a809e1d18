#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"  month ", "month"},
      {"\t\r\nmonth\n", "month"},
      {"\u3000\u00A0month\u2029", "month"},  // ideographic, no-break, paragraph separator
      {"a  b", "a  b"},                      // inside untouched
      {"   ", ""},
      {"", ""},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space has no White_Space property
      {" 月付 ", "月付"},
      {"\xFF x \xFF", "\xFF x \xFF"},  // a broken byte is a character of its own, not blank
      // Read from the end as from the start: a stray continuation byte after a no-break space,
      // and an ideographic space cut short, are no white space.
      {"x\xC2\xA0\xA0", "x\xC2\xA0\xA0"},
      {"\xE3\x80\x80x \xE3\x80", "x \xE3\x80"},
      {" \xE3\x80\x80\xE3\x80\x80", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(base::trim_white_space_view(c.text), c.trimmed);
  }
}

TEST(Text, SplitsAtRunsOfWhiteSpace) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"amd ryzen 5 3600", {"amd", "ryzen", "5", "3600"}},
      {"  a \t\n b  ", {"a", "b"}},
      {"ryzen\u30003600\u00A0x", {"ryzen", "3600", "x"}},
      {"一二\u2003三", {"一二", "三"}},
      {"", {}},
      {" \u3000 ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (auto p : base::split_white_space(c.text)) got.emplace_back(p);
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(Text, LowerCasesEveryCharacterAndKeepsBrokenBytes) {
  struct Case {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"C:/Program Files", "c:/program files"},
      {"/HOME/Ärger", "/home/ärger"},
      {"ΣΟΦΟΣ", "σοφος"},                // final sigma only at the end of a cased run
      {"ΑΣ Β", "ας β"},                  // a sigma before a blank ends its word
      {"Σ", "σ"},                        // alone, nothing cased before it
      {"İstanbul", "i\xcc\x87stanbul"},  // dotted capital I: "i" and a combining dot
      {"\u212A", "k"},                   // Kelvin sign
      {"ДЕЛО", "дело"},
      {"已经", "已经"},
      {"A\xFF-B", "a\xFF-b"},  // a broken byte is kept as it is
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::lower_case(c.text), c.lowered);
  }
}

TEST(Text, TrimsTheBytesOfAGivenSetOnly) {
  struct Case {
    const char* text;
    const char* set;
    const char* trimmed;
  } cases[] = {
      {" \tdebug\t ", " \t", "debug"},
      {"\r\nvalue\r\n", " \t", "\r\nvalue\r\n"},  // not in the set: kept
      {"\v\f 12 \r\n", " \t\n\v\f\r", "12"},
      {" a b ", " ", "a b"},  // inside untouched
      {"   ", " ", ""},
      {"", " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::trim(c.text, c.set), c.trimmed);
  }
}

TEST(Text, SplitsAtEverySeparatorKeepingEmptyPieces) {
  struct Case {
    const char* text;
    char sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"1.2.3", '.', {"1", "2", "3"}},         {"a..b", '.', {"a", "", "b"}},
      {"/home/", '/', {"", "home", ""}},       {"", '.', {""}},
      {"no-separator", '.', {"no-separator"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (auto p : base::split(c.text, c.sep)) got.emplace_back(p);
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(Text, ParsesWholeDecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint8_t> u8;
  } cases[] = {
      {"0", 0, 0},
      {"255", 255, 255},
      {"256", 256, std::nullopt},  // beyond the type
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"007", 7, 7},
      {"", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},  // no sign
      {"-0", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},    // no blank
      {"5 kB", std::nullopt, std::nullopt},  // nothing after
      {"2.5", std::nullopt, std::nullopt},
      {"\xD9\xA3", std::nullopt, std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::parse_decimal<std::uint64_t>(c.text), c.u64);
    EXPECT_EQ(base::parse_decimal<std::uint8_t>(c.text), c.u8);
  }
}

}  // namespace
