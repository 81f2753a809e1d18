// Whole-file reads and atomic writes. Any thread.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

inline constexpr mode_t kPublicFileMode = 0644;
inline constexpr mode_t kSecretFileMode = 0600;

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The whole content of a file, or the operating system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` as the whole new content of `path`: a temporary file in the same folder,
// created with `mode` from the start, flushed, then renamed over the target. The target's
// folder (with its parents) is created. A reader sees the old file or the new one, never
// half of one; on failure no temporary file is left behind.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = kPublicFileMode);

// A file written in pieces and put in place whole, for content too large to hold in memory:
// a temporary file beside `path` (its folder is created), created with `mode` from the start;
// commit() flushes it and renames it over `path`. Until then readers see the old file; an
// AtomicFile that ends without a commit removes its temporary file. One thread at a time.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& path,
                                   mode_t mode = kPublicFileMode);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Status write(std::string_view bytes);
  // The bytes written so far.
  std::uint64_t size() const { return size_; }
  // The temporary file, to read back what was written before it is committed.
  const std::filesystem::path& temp_path() const { return temp_; }
  Status commit();

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  std::filesystem::path path_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};
// As write_file_atomic, through the temporary file `tmp` that a file format names (same
// folder as `path`). `tmp` is opened without following a link: one planted there fails the
// write with the operating system's text, and neither the link nor what it points to is
// touched. An earlier `tmp` left by a crash is truncated and reused, with exactly `mode`.
Status write_file_via(const std::filesystem::path& path, const std::filesystem::path& tmp,
                      std::string_view bytes, mode_t mode = kPublicFileMode);

// Appends one line (a '\n' is added) to a file, creating it and its folder.
Status append_line(const std::filesystem::path& path, std::string_view line,
                   mode_t mode = kPublicFileMode);

// Removes a file; a missing file is not an error.
Status remove_file(const std::filesystem::path& path);

}  // namespace base
