// The receive writer on disk: files cut from the stream in order, nothing under a final name
// before its digest holds, and no planted link, pipe or folder bending or blocking a write.
#include "linkage/receive_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/crypto.h"
#include "base/file.h"
#include "sandbox.h"
#include "two_devices.h"

namespace {

namespace fs = std::filesystem;
namespace crypto = base::crypto;
using test_sandbox::tree_of;
using test_sandbox::write_file;
using Tree = std::map<std::string, std::string>;

linkage::FileEntry entry(std::string path, std::string_view content) {
  return {std::move(path), content.size(), crypto::to_hex(crypto::sha256(content))};
}

linkage::ManifestCore manifest_of(std::vector<linkage::FileEntry> files) {
  linkage::ManifestCore m;
  m.root_label = "r";
  for (const auto& f : files) m.total_bytes += f.size;
  m.chunk_count = linkage::chunk_count_for(m.total_bytes);
  m.files = std::move(files);
  return m;
}

// Opens a writer into `save` and feeds it `stream` in pieces of `piece` bytes; the first error,
// or whether every file was complete after the closing call.
base::Result<bool> receive(const fs::path& save, const linkage::ManifestCore& m,
                           std::string_view stream, std::size_t piece = 7) {
  auto writer = linkage::ReceiveWriter::open(save, m);
  if (!writer) return base::fail(writer.error());
  for (std::size_t at = 0; at < stream.size(); at += piece)
    if (auto r = linkage::write_received_data(*writer, stream.substr(at, piece)); !r) return r;
  return linkage::write_received_data(*writer, {});
}

TEST(ReceiveWriter, CutsTheStreamIntoFiles) {
  test_support::FolderSandbox box("kestrune-writer");
  const auto save = box.root() / "not" / "yet" / "there";
  auto m = manifest_of(
      {entry("a", "hello"), entry("d/e/empty", ""), entry("d/e/f", "world!"), entry("z", "")});
  EXPECT_EQ(receive(save, m, "helloworld!"), true);
  EXPECT_EQ(tree_of(save),
            (Tree{{"r/a", "hello"}, {"r/d/e/empty", ""}, {"r/d/e/f", "world!"}, {"r/z", ""}}));

  // Empty files are made as soon as the stream reaches them; a file is complete only at its
  // last byte.
  auto writer = linkage::ReceiveWriter::open(box.root() / "steps", m);
  ASSERT_TRUE(writer);
  EXPECT_EQ(linkage::write_received_data(*writer, "hello"), false);
  EXPECT_TRUE(fs::exists(box.root() / "steps/r/d/e/empty"));
  EXPECT_FALSE(fs::exists(box.root() / "steps/r/d/e/f"));
  EXPECT_EQ(linkage::write_received_data(*writer, "world"), false);
  EXPECT_EQ(linkage::write_received_data(*writer, "!"), true);
  EXPECT_EQ(linkage::write_received_data(*writer, "?"),
            base::Result<bool>(base::fail("接收字节超出 manifest 声明总量")));
}

// A file is written beside its final name and put there only when its digest holds: a file
// that fails its check leaves the older file of that name as it was, and no temporary file.
TEST(ReceiveWriter, NothingUnverifiedUnderAFinalName) {
  test_support::FolderSandbox box("kestrune-writer");
  const auto save = box.root() / "save";
  write_file(save / "r/keep", "old content");
  write_file(save / "r/later", "older");
  auto m = manifest_of({entry("first", "abc"), entry("keep", "new!"), entry("later", "xyz")});
  EXPECT_EQ(receive(save, m, "abcNEW!xyz", 2),
            base::Result<bool>(base::fail("文件 keep 哈希校验失败")));
  EXPECT_EQ(tree_of(save),
            (Tree{{"r/first", "abc"}, {"r/keep", "old content"}, {"r/later", "older"}}));

  // Digests in upper case never match the lower-case hex the receiver computes.
  auto upper = manifest_of({entry("first", "abc")});
  for (auto& c : upper.files[0].sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(receive(box.root() / "upper", upper, "abc"),
            base::Result<bool>(base::fail("文件 first 哈希校验失败")));
  EXPECT_EQ(tree_of(box.root() / "upper"), Tree{});

  // A writer that ends in the middle of a file takes its temporary file with it.
  {
    auto writer = linkage::ReceiveWriter::open(box.root() / "cut", m);
    ASSERT_TRUE(writer);
    ASSERT_EQ(linkage::write_received_data(*writer, "abcNE"), false);
  }
  EXPECT_EQ(tree_of(box.root() / "cut"), (Tree{{"r/first", "abc"}}));

  // So does a process that ends in the middle of a file without running destructors (a quit).
  pid_t child = ::fork();
  if (child == 0) {
    auto writer = linkage::ReceiveWriter::open(box.root() / "quit", m);
    if (!writer || linkage::write_received_data(*writer, "abcNE") != false) ::_exit(1);
    base::remove_registered_temp_files();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tree_of(box.root() / "quit"), (Tree{{"r/first", "abc"}}));
}

// Whatever stands in the way below the save folder fails the transfer with its text; nothing
// outside is touched and nothing blocks.
TEST(ReceiveWriter, PlantedLinksPipesAndFolders) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& save, const fs::path& outside)> plant;
    std::string error;
  };
  auto in = [](const fs::path& dir) {
    fs::create_directories(dir);
    return dir;
  };
  const std::vector<Case> cases = {
      {"the transfer's folder is a link",
       [&](auto& save, auto& outside) { fs::create_directory_symlink(outside, in(save) / "r"); },
       R"(目标路径 "r" 已存在且不是目录)"},
      {"a sub-folder is a link",
       [&](auto& save, auto& outside) {
         fs::create_directory_symlink(outside, in(save / "r") / "d");
       },
       R"(目标路径 "d" 已存在且不是目录)"},
      {"a sub-folder is a file", [&](auto& save, auto&) { write_file(in(save / "r") / "d", "x"); },
       R"(目标路径 "d" 已存在且不是目录)"},
      {"a file's name is a link",
       [&](auto& save, auto& outside) {
         fs::create_symlink(outside / "victim", in(save / "r/d") / "f");
       },
       R"(目标路径 "d/f" 已存在且不是普通文件)"},
      {"a file's name is a pipe",
       [&](auto& save, auto&) { ASSERT_EQ(::mkfifo((in(save / "r/d") / "f").c_str(), 0600), 0); },
       R"(目标路径 "d/f" 已存在且不是普通文件)"},
      {"a file's name is a folder", [&](auto& save, auto&) { in(save / "r/d/f"); },
       R"(目标路径 "d/f" 已存在且不是普通文件)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FolderSandbox box("kestrune-writer");
    const auto save = box.root() / "save";
    const auto outside = box.root() / "outside";
    write_file(outside / "victim", "untouched");
    c.plant(save, outside);
    auto m = manifest_of({entry("d/f", "payload")});
    EXPECT_EQ(receive(save, m, "payload"), base::Result<bool>(base::fail(c.error)));
    EXPECT_EQ(tree_of(outside), (Tree{{"victim", "untouched"}}));
  }
}

// A receive killed outright leaves its temporary file; the next writer into that folder takes
// it away, but never one a live writer holds, nor anything that only looks like one.
TEST(ReceiveWriter, SweepsStaleTemporaryFiles) {
  struct Case {
    std::string name;  // in the transfer's folder, "r/"
    std::function<void(const fs::path& at)> make;
    bool removed;
  };
  std::vector<base::UniqueFd> held;
  auto file = [](const fs::path& at) { write_file(at, "partial copy"); };
  auto locked = [&](const fs::path& at) {
    write_file(at, "another receive's file");
    held.emplace_back(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back().get(), LOCK_EX | LOCK_NB), 0);
  };
  test_support::FolderSandbox box("kestrune-writer");
  const auto save = box.root() / "save";
  const auto outside = box.root() / "outside" / "victim";
  write_file(outside, "untouched");
  const std::vector<Case> cases = {
      {".kestrune-recv-0123456789abcdef.part", file, true},
      {"d/.kestrune-recv-00000000ffffffff.part", file, true},
      {".kestrune-recv-fedcba9876543210.part", locked, false},
      {".kestrune-recv-0123456789ABCDEF.part", file, false},
      {".kestrune-recv-0123456789abcde.part", file, false},
      {".kestrune-recv-0123456789abcdef0.part", file, false},
      {"kestrune-recv-0123456789abcdef.part", file, false},
      {".kestrune-recv-0123456789abcdef.part.old", file, false},
      {"notes.part", file, false},
      {".kestrune-recv-1111111111111111.part",
       [&](const fs::path& at) { fs::create_symlink(outside, at); }, false},
      {".kestrune-recv-2222222222222222.part",
       [](const fs::path& at) { fs::create_directories(at); }, false},
  };
  for (const auto& c : cases) {
    fs::create_directories((save / "r" / c.name).parent_path());
    c.make(save / "r" / c.name);
  }
  auto m = manifest_of({entry("a", "hello"), entry("d/f", "world!")});
  ASSERT_EQ(receive(save, m, "helloworld!"), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(save / "r" / c.name)), c.removed);
  }
  EXPECT_EQ(tree_of(outside.parent_path()), (Tree{{"victim", "untouched"}}));
  EXPECT_EQ(tree_of(save)["r/a"], "hello");
  EXPECT_EQ(tree_of(save)["r/d/f"], "world!");
}

TEST(ReceiveWriter, FreeSpace) {
  test_support::FolderSandbox box("kestrune-writer");
  EXPECT_EQ(linkage::check_free_space(box.root(), 0), base::Status());
  auto refused = linkage::check_free_space(box.root(), std::uint64_t(1) << 62);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("保存目录空间不足：需要 4611686018427387904 字节，可用 "))
      << refused.error();
}

}  // namespace
