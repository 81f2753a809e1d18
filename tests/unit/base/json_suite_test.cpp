// The strict parser against an independent corpus of parsing cases: every file named y_ must
// be accepted, every n_ file refused; i_ files may go either way and are only reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;

// Valid JSON that the strict parser refuses on purpose: a key given twice.
const std::set<std::string> kRefusedOnPurpose = {"y_object_duplicated_key.json",
                                                 "y_object_duplicated_key_and_value.json"};

std::vector<fs::path> suite_files() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(KESTRUNE_JSON_TEST_SUITE, ec))
    if (entry.path().extension() == ".json") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(JsonTestSuite, AcceptsYRefusesNReportsI) {
  std::error_code ec;
  if (std::string_view(KESTRUNE_JSON_TEST_SUITE).empty() ||
      !fs::is_directory(KESTRUNE_JSON_TEST_SUITE, ec))
    GTEST_SKIP() << "the JSON parsing corpus is not on this machine";
  auto files = suite_files();
  ASSERT_FALSE(files.empty());
  std::size_t accepted = 0, refused = 0;
  for (const auto& path : files) {
    auto name = path.filename().string();
    SCOPED_TRACE(name);
    auto text = base::read_file(path);
    ASSERT_TRUE(text.has_value());
    auto parsed = base::parse_json(*text);
    if (name.starts_with("y_")) {
      if (kRefusedOnPurpose.contains(name)) {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_TRUE(parsed.error().starts_with("duplicate key")) << parsed.error();
        // Read as a plain value, the last key wins.
        EXPECT_TRUE(base::parse_json_allow_duplicates(*text).has_value());
      } else {
        EXPECT_TRUE(parsed.has_value()) << parsed.error();
      }
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed.has_value()) << "accepted";
    } else if (name.starts_with("i_")) {
      std::printf("%-60s %s\n", name.c_str(),
                  parsed ? "accepted" : ("refused: " + parsed.error()).c_str());
    }
    (parsed ? accepted : refused)++;
  }
  std::printf("%zu files: %zu accepted, %zu refused\n", files.size(), accepted, refused);
}

}  // namespace
