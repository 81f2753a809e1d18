#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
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

  test_support::FolderSandbox box_{"kestrune-file"};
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

// Anything but a regular file is refused at once: a FIFO would hold the reader (and the lock it
// holds) until some writer comes, a device reads as whatever it gives.
TEST_F(AtomicWriter, ReadRefusesWhatIsNotARegularFile) {
  auto fifo = dir_ / "device_token.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that never closes: a reader that opens the FIFO would wait for ever.
  int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "{}", 2), 2);
  fs::create_directory(dir_ / "folder");
  for (const fs::path& path : {fifo, dir_ / "folder", fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    auto read = std::async(std::launch::async, [path] { return base::read_file(path); });
    bool done = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!done) ::close(std::exchange(writer, -1));  // lets the stuck read end
    ASSERT_TRUE(done) << "the read waited for a writer";
    auto result = read.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), path.string() + " is not a regular file");
  }
  if (writer >= 0) ::close(writer);
}

// Runs `body` in a child process that ends with _exit, as the program does; true when the
// child exited with 0.
bool in_child(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process's end runs no destructor: the temporary files of writes in progress are removed
// by the registry, and a write that starts afterwards creates nothing.
TEST_F(AtomicWriter, AnEarlyEndRemovesTheTemporaryFilesOfWritesInProgress) {
  ASSERT_TRUE(base::write_file_atomic(dir_ / "program", "old"));
  EXPECT_TRUE(in_child([&] {
    auto download = base::AtomicFile::create(dir_ / "program", 0755);
    if (!download || !download->write("half a package")) return false;
    auto registered = base::register_temp_file(dir_ / "receiving.part");
    if (!registered || !base::write_file_atomic(dir_ / "receiving.part", "")) return false;
    base::remove_registered_temp_files();
    auto late = base::AtomicFile::create(dir_ / "late.json");
    return !late && late.error() == "the program is ending" &&
           !base::write_file_via(dir_ / "late.json", dir_ / "late.json.tmp", "x");
  }));
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"program"});
  EXPECT_EQ(base::read_file(dir_ / "program").value_or("?"), "old");
}

// What a crash left is swept; what a live writer holds, what is not ours and what is not a
// file stays.
TEST_F(AtomicWriter, SweepRemovesOnlyStaleTemporaryFiles) {
  const std::vector<std::string> stale = {"device_token.json.0123456789abcdef.tmp",
                                          "guardian_state.json.fedcba9876543210.tmp"};
  const std::vector<std::string> kept = {
      "device_token.json",           "reinstall_state.json.tmp",     "x.json.0123456789abcde.tmp",
      "x.json.0123456789ABCDEF.tmp", "x.json.0123456789abcdefg.tmp", ".0123456789abcdef.tmp"};
  for (const auto& name : stale) ASSERT_TRUE(base::write_file_atomic(dir_ / name, "tokens"));
  for (const auto& name : kept) ASSERT_TRUE(base::write_file_atomic(dir_ / name, "kept"));
  fs::create_directory(dir_ / "folder.json.0000000000000000.tmp");
  fs::create_symlink(dir_ / "device_token.json", dir_ / "link.json.1111111111111111.tmp");
  auto live = base::AtomicFile::create(dir_ / "popup_guard.json");
  ASSERT_TRUE(live.has_value());
  ASSERT_TRUE(live->write("in progress"));

  // Only those of one file when asked so.
  EXPECT_EQ(base::sweep_stale_temp_files(dir_, "guardian_state.json."), 1u);
  EXPECT_TRUE(fs::exists(dir_ / stale[0]));
  EXPECT_EQ(base::sweep_stale_temp_files(dir_), 1u);
  EXPECT_FALSE(fs::exists(dir_ / stale[0]));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.json.0000000000000000.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json.1111111111111111.tmp"));
  EXPECT_TRUE(fs::exists(live->temp_path()));
  ASSERT_TRUE(live->commit());
  EXPECT_EQ(base::read_file(dir_ / "popup_guard.json").value_or("?"), "in progress");
  EXPECT_EQ(base::sweep_stale_temp_files(dir_ / "missing"), 0u);
}

}  // namespace
