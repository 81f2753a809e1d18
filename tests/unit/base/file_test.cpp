#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

class AtomicWriter : public ::testing::Test {
 protected:
  std::vector<std::string> entries(const fs::path& in) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(in)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  test_support::Sandbox box_{"kestrune-file"};
  fs::path dir_ = box_.root();
};

TEST_F(AtomicWriter, SecretModeReplacesAPublicFile) {
  auto path = dir_ / "device_token.json";
  ASSERT_TRUE(base::write_file_atomic(path, "old content that is longer", 0644));
  ASSERT_EQ(mode_of(path), 0644u);
  auto old_umask = ::umask(077);  // must not narrow or widen what the caller asked for
  ASSERT_TRUE(base::write_file_atomic(path, "new", base::kSecretFileMode));
  ::umask(old_umask);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(base::read_file(path).value_or("?"), "new");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"device_token.json"});
}

TEST_F(AtomicWriter, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
  auto path = dir_ / "a" / "b" / "state.json";
  ASSERT_TRUE(base::write_file_atomic(path, std::string(100000, 'x')));
  EXPECT_EQ(base::read_file(path).value_or("").size(), 100000u);
  EXPECT_EQ(mode_of(path), 0644u);
  ASSERT_TRUE(base::write_file_atomic(path, ""));
  EXPECT_EQ(base::read_file(path).value_or("?"), "");
  EXPECT_EQ(entries(dir_ / "a" / "b"), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWriter, FailureLeavesNoTemporaryFile) {
  fs::create_directories(dir_ / "taken" / "inner");
  auto r = base::write_file_atomic(dir_ / "taken", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"taken"});

  // A parent that is a file cannot become a folder.
  ASSERT_TRUE(base::write_file_atomic(dir_ / "plain", "x"));
  EXPECT_FALSE(base::write_file_atomic(dir_ / "plain" / "child.json", "y").has_value());
  EXPECT_EQ(base::read_file(dir_ / "plain").value_or("?"), "x");
}

TEST_F(AtomicWriter, PiecesReplaceTheTargetOnlyWhenCommitted) {
  auto path = dir_ / "bin" / "program";
  ASSERT_TRUE(base::write_file_atomic(path, "old"));
  {
    auto file = base::AtomicFile::create(path, 0755);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("program"));
    EXPECT_EQ(file->size(), 11u);
    EXPECT_EQ(base::read_file(file->temp_path()).value_or("?"), "new program");
    EXPECT_EQ(base::read_file(path).value_or("?"), "old");  // not yet
    ASSERT_TRUE(file->commit());
  }
  EXPECT_EQ(base::read_file(path).value_or("?"), "new program");
  EXPECT_EQ(mode_of(path), 0755u);
  {
    auto dropped = base::AtomicFile::create(path);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write("half a down"));
  }  // no commit: the old file stays and nothing else is left
  EXPECT_EQ(base::read_file(path).value_or("?"), "new program");
  EXPECT_EQ(entries(dir_ / "bin"), std::vector<std::string>{"program"});
}

// A format that names its temporary file: a link planted at that name is neither followed nor
// removed, a FIFO does not hold the writer, and a leftover from a crash is reused.
TEST_F(AtomicWriter, NamedTemporaryIsNeverFollowed) {
  auto path = dir_ / "state.json";
  auto tmp = dir_ / "state.json.tmp";
  ASSERT_TRUE(base::write_file_atomic(path, "old"));
  auto victim = dir_ / "victim";
  ASSERT_TRUE(base::write_file_atomic(victim, "precious", 0644));
  fs::create_symlink(victim, tmp);
  auto linked = base::write_file_via(path, tmp, "new", base::kSecretFileMode);
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().find("os error 40"), std::string::npos) << linked.error();
  EXPECT_EQ(base::read_file(victim).value_or("?"), "precious");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_EQ(base::read_file(path).value_or("?"), "old");
  EXPECT_TRUE(fs::is_symlink(tmp));

  fs::remove(tmp);
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
  EXPECT_FALSE(base::write_file_via(path, tmp, "new", base::kSecretFileMode).has_value());
  EXPECT_EQ(base::read_file(path).value_or("?"), "old");

  fs::remove(tmp);
  ASSERT_TRUE(base::write_file_atomic(tmp, "a longer leftover of an earlier crash", 0644));
  ASSERT_TRUE(base::write_file_via(path, tmp, "new", base::kSecretFileMode));
  EXPECT_EQ(base::read_file(path).value_or("?"), "new");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"state.json", "victim"}));
}

TEST_F(AtomicWriter, ReadAppendAndRemove) {
  auto missing = base::read_file(dir_ / "nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto log = dir_ / "sub" / "acl_audit.jsonl";
  ASSERT_TRUE(base::append_line(log, R"({"a":1})"));
  ASSERT_TRUE(base::append_line(log, R"({"b":2})"));
  EXPECT_EQ(base::read_file(log).value_or(""), "{\"a\":1}\n{\"b\":2}\n");

  EXPECT_TRUE(base::remove_file(log));
  EXPECT_TRUE(base::remove_file(log));  // already gone is fine
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
