#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "sandbox.h"

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

// Byte sequences at every edge of the well-formed table.
const std::vector<std::string> kEdges = {
    "",
    "plain ascii",
    "\x7F",
    "\xC2\x80",          // lowest two-byte character
    "\xDF\xBF",          // highest two-byte character
    "\xC0\xAF",          // overlong '/'
    "\xC1\xBF",          // overlong
    "\xE0\xA0\x80",      // lowest three-byte character
    "\xE0\x80\xAF",      // overlong three-byte
    "\xED\x9F\xBF",      // last before the surrogates
    "\xED\xA0\x80",      // a surrogate
    "\xEE\x80\x80",      // private use
    "\xEF\xBF\xBF",      // U+FFFF
    "\xF0\x90\x80\x80",  // lowest four-byte character
    "\xF0\x80\x80\xAF",  // overlong four-byte
    "\xF4\x8F\xBF\xBF",  // U+10FFFF
    "\xF4\x90\x80\x80",  // above U+10FFFF
    "\xF5\x80\x80\x80",  // no such lead byte
    "\xFF",
    "\x80",                      // lone continuation byte
    "\xE4\xB8",                  // cut short
    "\xF0\x9F\x98",              // cut short
    "\xE4\xB8\xAD\xE6\x96\x87",  // 中文
    "a\xF1\x80\x80\xE1\x80\xC2"
    "b\x80"
    "c\x80\xBF"
    "d",  // the standard's own example
    std::string("nul\0inside", 10),
};

TEST(Utf8, DecodesByTheWellFormedTable) {
  struct Case {
    std::string text;
    std::vector<std::pair<char32_t, bool>> chars;  // code point (or byte) and validity
  };
  const Case cases[] = {
      {"", {}},
      {"a\xC3\xA9", {{'a', true}, {0xE9, true}}},
      {"\xF0\x9F\x98\x80!", {{0x1F600, true}, {'!', true}}},
      // Every byte of a broken sequence is one character of its own, kept as it is.
      {"\xE4\xB8x", {{0xE4, false}, {0xB8, false}, {'x', true}}},
      {"\xED\xA0\x80", {{0xED, false}, {0xA0, false}, {0x80, false}}},
      {"\xC0\xAF", {{0xC0, false}, {0xAF, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text));
    auto chars = base::decode_utf8(c.text);
    std::vector<std::pair<char32_t, bool>> seen;
    std::string joined;
    for (const auto& ch : chars) {
      seen.emplace_back(ch.code_point, ch.valid);
      joined.append(ch.bytes);
    }
    EXPECT_EQ(seen, c.chars);
    EXPECT_EQ(joined, c.text);
  }
}

TEST(Utf8, EncodesPrefixesAndReplaces) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u4E2D', U'\U0001F600', U'\U0010FFFF'})
    base::append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_TRUE(base::is_valid_utf8(out));

  EXPECT_EQ(base::utf8_prefix("138\xE4\xB8\xAD"
                              "0000",
                              4),
            "138\xE4\xB8\xAD");
  EXPECT_EQ(base::utf8_prefix("13", 3), "13");
  EXPECT_EQ(base::utf8_prefix("\xFF\xFE"
                              "ab",
                              3),
            "\xFF\xFE"
            "a");
  EXPECT_EQ(base::lossy_utf8("\xE4\xB8"
                             "x"),
            "\xEF\xBF\xBDx");
}

// Cut by characters, never inside one: the result has exactly `count` characters when cut.
TEST(Utf8, TruncatesToACountOfCharacters) {
  const std::string forty(40, 'a');
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {forty, 40, forty},
      {forty + "b", 40, std::string(39, 'a') + "\u2026"},
      {"\u4E2D\u6587\u5B57", 3, "\u4E2D\u6587\u5B57"},
      {"\u4E2D\u6587\u5B57\u7B26", 3, "\u4E2D\u6587\u2026"},
      {"\U0001F600\U0001F600", 1, "\u2026"},
      {"", 0, ""},
      {"a", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " to " + std::to_string(c.count));
    EXPECT_EQ(base::truncate_chars(c.text, c.count), c.expected);
  }
}

// Python's decoder is the independent judge: validity and the replaced text must agree on the
// edges of the table and on random bytes.
TEST(Utf8, AgreesWithPythonsDecoder) {
  std::vector<std::string> corpus = kEdges;
  std::mt19937 rng(20240613);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 12, '\0');
    for (auto& b : bytes) {
      // Mostly bytes near the interesting ranges, some anything.
      static constexpr unsigned char kPool[] = {'a',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                                0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5};
      b = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : kPool[rng() % std::size(kPool)]);
    }
    corpus.push_back(bytes);
  }
  test_support::FolderSandbox box("kestrune-utf8");
  std::string input;
  for (const auto& c : corpus) input += hex(c) + "\n";
  ASSERT_TRUE(base::write_file_atomic(box.root() / "in.txt", input));
  const std::string command = "python3 " KESTRUNE_UTF8_CHECK " < " +
                              (box.root() / "in.txt").string() + " > " +
                              (box.root() / "out.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream judged(base::read_file(box.root() / "out.txt").value_or(""));
  for (const auto& c : corpus) {
    SCOPED_TRACE(hex(c));
    int valid = -1;
    std::string replaced;
    ASSERT_TRUE(judged >> valid);
    std::getline(judged, replaced);
    if (!replaced.empty() && replaced.front() == ' ') replaced.erase(0, 1);
    EXPECT_EQ(base::is_valid_utf8(c), valid == 1);
    EXPECT_EQ(hex(base::lossy_utf8(c)), replaced);
  }
}

}  // namespace
