// Whole-file reads and atomic writes. Any thread.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace base {

inline constexpr mode_t kPublicFileMode = 0644;
inline constexpr mode_t kSecretFileMode = 0600;

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// An owned file descriptor, closed when the owner goes. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (its error ignored) and takes `fd`.
  void reset(int fd = -1);
  // Closes now and reports the failure: a write's error may show only here.
  Status close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// Reads `fd` to its end, handing each piece read to `piece` (a file need not fit in memory).
// Fails with the operating system's text, or once more than `max_bytes` have arrived.
Status read_pieces(int fd, const std::function<void(std::string_view)>& piece,
                   std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The whole content of a regular file, or the operating system's error text. The file is
// opened without waiting: a FIFO, device or folder at `path` is refused with "{path} is not a
// regular file" instead of holding the caller (and whatever lock it holds) until a writer
// comes.
Result<std::string> read_file(const std::filesystem::path& path);

// The size of the file system holding `path`, in bytes (saturating at 2^64 - 1).
struct FileSystemSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // to this user
};
Result<FileSystemSpace> file_system_space(const std::filesystem::path& path);

// ---- temporary files of writes in progress -----------------------------------------------
// A write registers its temporary file while it exists, so that an early end of the process
// (which runs no destructor) can remove it: remove_registered_temp_files. Any thread.
class TempRegistration {
 public:
  TempRegistration() = default;
  TempRegistration(TempRegistration&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  TempRegistration& operator=(TempRegistration&& other) noexcept;
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;
  ~TempRegistration() { reset(); }
  // Forgets the file (it was put in place or removed).
  void reset();

 private:
  friend Result<TempRegistration> register_temp_file(std::filesystem::path path);
  explicit TempRegistration(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Registers `path` before the file is created. Fails once the process is ending (after
// remove_registered_temp_files): the caller then creates nothing.
Result<TempRegistration> register_temp_file(std::filesystem::path path);

// Removes every registered temporary file and refuses new registrations: for the process's
// end, just before it exits without running destructors.
void remove_registered_temp_files();

// Removes from `folder` the temporary files that an interrupted AtomicFile left behind
// ("<name>.<16 hex digits>.tmp", where <name> begins with `name_prefix`) and that no live
// writer holds (a writer keeps a lock on its temporary file until it is renamed). Gives how
// many were removed.
std::size_t sweep_stale_temp_files(const std::filesystem::path& folder,
                                   std::string_view name_prefix = {});
// The same for the temporary files of `target` alone ("<target's name>.<16 hex digits>.tmp"
// beside it), for a folder that is not ours, where every other name belongs to someone else.
std::size_t sweep_stale_temp_files_of(const std::filesystem::path& target);

// The same for any writer's temporary files: removes from the folder open as `dir_fd` every
// regular file whose name `is_temp_name` accepts and that no one holds locked (a link, folder
// or other kind of entry of that name stays). Gives how many were removed.
std::size_t sweep_unlocked_files_at(int dir_fd,
                                    const std::function<bool(std::string_view)>& is_temp_name);

// Creates the new file `name` in the folder open as `dir_fd` (never following a link, failing
// if the name exists) and holds an exclusive lock on it, the mark sweep_unlocked_files_at
// leaves alone. An empty descriptor means a sweep removed the file before the lock was taken:
// take another name.
Result<UniqueFd> create_locked_at(int dir_fd, const std::string& name, mode_t mode);

// Writes `bytes` as the whole new content of `path`: a temporary file in the same folder,
// created with `mode` from the start, flushed, then renamed over the target. The target's
// folder (with its parents) is created. A reader sees the old file or the new one, never
// half of one; on failure no temporary file is left behind.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = kPublicFileMode);

// A file written in pieces and put in place whole, for content too large to hold in memory:
// a temporary file beside `path` (its folder is created), created with `mode` from the start;
// commit() flushes it and renames it over `path`. Until then readers see the old file; an
// AtomicFile that ends without a commit removes its temporary file, and so does an early end
// of the process (it is registered). One thread at a time.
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
  AtomicFile(std::filesystem::path path, std::filesystem::path temp, UniqueFd fd,
             TempRegistration registration)
      : path_(std::move(path)),
        temp_(std::move(temp)),
        fd_(std::move(fd)),
        registration_(std::move(registration)) {}
  std::filesystem::path path_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  TempRegistration registration_;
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
