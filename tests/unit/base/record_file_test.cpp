/*
 * Checks the record file helpers: write_record serialises a struct as pretty JSON, two spaces per
 * level and in the key order its static fields() lists, and read_record parses it back into the
 * struct. The tests cover the file mode each write sets, the errors read_record returns for files
 * that are not the record, and what is left on disk when a write fails.
 */
#include "base/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// fields() ties each JSON key to a member, and its order is the order the keys are written in. The
// optional paused_until is written as null when empty.
struct State {
  std::string name;
  std::uint32_t runs = 0;
  std::vector<std::string> lines;
  std::optional<std::uint64_t> paused_until;
  static constexpr auto fields() {
    return std::tuple{base::field("name", &State::name), base::field("runs", &State::runs),
                      base::field_default("lines", &State::lines),
                      base::field("paused_until", &State::paused_until)};
  }
  bool operator==(const State&) const = default;
};

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. The
// stat result is not checked, so a failed call leaves the zeroed st and gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class RecordFile : public ::testing::Test {
 protected:
  test_support::FolderSandbox box_{"kestrune-record"};
  fs::path path_ = box_.root() / "data" / "state.json";
};

TEST_F(RecordFile, WritesPrettyInDeclaredOrderAndReadsBack) {
  const State state{"guard", 3, {"a", "b"}, std::nullopt};
  ASSERT_TRUE(base::write_record(path_, state));
  // There is no newline after the closing brace.
  EXPECT_EQ(base::read_file(path_).value_or(""),
            "{\n  \"name\": \"guard\",\n  \"runs\": 3,\n  \"lines\": [\n    \"a\",\n    \"b\"\n  "
            "],\n  \"paused_until\": null\n}");
  EXPECT_EQ(mode_of(path_), 0644u);
  EXPECT_EQ(base::read_record<State>(path_), state);

  // A file that holds a secret is owner-only, also when it replaces a wider one.
  ASSERT_TRUE(base::write_record(path_, State{"token", 1, {}, 7}, base::kSecretFileMode));
  EXPECT_EQ(mode_of(path_), 0600u);
  EXPECT_EQ(base::read_record<State>(path_), (State{"token", 1, {}, 7}));
}

TEST_F(RecordFile, ReadRefusesWhatIsNotTheRecord) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::string error;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "No such file or directory (os error 2)"},
      {"not JSON", "{\"name\":", "parse error"},
      {"a key twice", R"({"name":"a","name":"b","runs":1,"paused_until":null})",
       "duplicate key `name`"},
      {"trailing bytes", R"({"name":"a","runs":1,"paused_until":null} {})", "trailing characters"},
      {"a member missing", R"({"name":"a","paused_until":null})", "missing field `runs`"},
      {"a member mistyped", R"({"name":"a","runs":-1,"paused_until":null})",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)base::remove_file(path_);
    if (c.content) {
      ASSERT_TRUE(base::write_file_atomic(path_, *c.content));
    }
    auto read = base::read_record<State>(path_);
    ASSERT_FALSE(read.has_value());
    // Errors are matched as substrings, so only the quoted part of each message is fixed.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

TEST_F(RecordFile, FailedWriteKeepsTheOldFile) {
  const State old{"old", 1, {}, std::nullopt};
  ASSERT_TRUE(base::write_record(path_, old));

  // Text that is not UTF-8 is refused, not stored with a replaced character.
  auto bad = base::write_record(path_, State{"\xFF", 2, {}, std::nullopt});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("invalid UTF-8"), std::string::npos) << bad.error();
  EXPECT_EQ(base::read_record<State>(path_), old);

  // A folder in the file's place cannot be replaced; nothing is left beside it.
  auto taken = box_.root() / "taken";
  fs::create_directories(taken / "inner");
  EXPECT_FALSE(base::write_record(taken, old).has_value());
  EXPECT_TRUE(fs::is_directory(taken / "inner"));
  // The two entries are the data folder from the first write and taken, so the failed write left
  // no temporary file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(box_.root()), fs::directory_iterator()), 2);
}

}  // namespace
