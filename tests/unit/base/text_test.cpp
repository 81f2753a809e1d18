#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
