#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace base {
namespace {

Status make_parent(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
  return {};
}

// The registry of temporary files of writes in progress.
struct TempFiles {
  std::mutex mu;
  std::map<std::uint64_t, std::filesystem::path> paths;
  std::uint64_t next_id = 1;
  bool ending = false;
};

TempFiles& temp_files() {
  // Never destroyed: the process's end runs no destructor, and a late write may still look.
  static auto* files = new TempFiles;
  return *files;
}

constexpr std::size_t kTail = 1 + 16 + 4;  // ".<hex>.tmp"

// "<name>.<16 hex digits>.tmp", the name AtomicFile gives its temporary file.
bool is_atomic_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() <= kTail || !name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  auto tail = name.substr(name.size() - kTail);
  if (tail[0] != '.') return false;
  auto hex = tail.substr(1, 16);
  return std::all_of(hex.begin(), hex.end(), ascii::is_lower_xdigit);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  if (fd_ < 0) return {};
  if (::close(std::exchange(fd_, -1)) != 0) return fail(os_error_text(errno));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status read_pieces(int fd, const std::function<void(std::string_view)>& piece,
                   std::uint64_t max_bytes) {
  std::string buf(std::size_t{1} << 16, '\0');
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) return fail(fmt::format("the file is larger than {} bytes", max_bytes));
    piece(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

Result<FileSystemSpace> file_system_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  // Block counts are in fragments; a file system that reports no fragment size counts in
  // blocks (taking 0 would make every disk look empty and full).
  std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  auto bytes = [unit](std::uint64_t blocks) {
    std::uint64_t v = 0;
    return __builtin_mul_overflow(blocks, unit, &v) ? UINT64_MAX : v;
  };
  return FileSystemSpace{bytes(st.f_blocks), bytes(st.f_bavail)};
}

TempRegistration& TempRegistration::operator=(TempRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void TempRegistration::reset() {
  if (id_ == 0) return;
  auto& files = temp_files();
  std::lock_guard lock(files.mu);
  files.paths.erase(std::exchange(id_, 0));
}

Result<TempRegistration> register_temp_file(std::filesystem::path path) {
  auto& files = temp_files();
  std::lock_guard lock(files.mu);
  if (files.ending) return fail("the program is ending");
  auto id = files.next_id++;
  files.paths.emplace(id, std::move(path));
  return TempRegistration(id);
}

void remove_registered_temp_files() {
  auto& files = temp_files();
  std::lock_guard lock(files.mu);
  files.ending = true;
  for (const auto& [id, path] : files.paths) ::unlink(path.c_str());
  files.paths.clear();
}

std::size_t sweep_unlocked_files_at(int dir_fd,
                                    const std::function<bool(std::string_view)>& is_temp_name) {
  DIR* listing = ::fdopendir(::dup(dir_fd));
  if (listing == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(listing))
    if (is_temp_name(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(listing);
  std::size_t removed = 0;
  for (const auto& name : names) {
    UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A live writer holds the lock until its rename; a crashed one holds nothing.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Result<UniqueFd> create_locked_at(int dir_fd, const std::string& name, mode_t mode) {
  UniqueFd fd(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(os_error_text(errno));
  // A sweep may have taken the file between its creation and the lock: it is then no longer
  // linked, and whatever is written to it would be lost.
  struct stat st {};
  if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
    int err = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    return fail(os_error_text(err));
  }
  if (st.st_nlink == 0) return UniqueFd();
  return fd;
}

namespace {

std::size_t sweep_folder(const std::filesystem::path& folder,
                         const std::function<bool(std::string_view)>& is_temp_name) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  return sweep_unlocked_files_at(dir.get(), is_temp_name);
}

}  // namespace

std::size_t sweep_stale_temp_files(const std::filesystem::path& folder,
                                   std::string_view name_prefix) {
  return sweep_folder(folder, [name_prefix](std::string_view name) {
    return is_atomic_temp_name(name, name_prefix);
  });
}

std::size_t sweep_stale_temp_files_of(const std::filesystem::path& target) {
  std::string stem = target.filename().string();
  if (stem.empty()) return 0;
  return sweep_folder(target.parent_path(), [&stem](std::string_view name) {
    // Nothing between the name and the tail: "<name>.x.<hex>.tmp" is another file's.
    return name.size() == stem.size() + kTail && is_atomic_temp_name(name, stem);
  });
}

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
  std::string out;
  if (auto r = read_pieces(fd.get(), [&out](std::string_view piece) { out.append(piece); }); !r)
    return fail(r.error());
  return out;
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path, mode_t mode) {
  if (auto r = make_parent(path); !r) return fail(r.error());
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    auto tmp = path;
    tmp += fmt::format(".{:016x}.tmp", rng());
    auto registration = register_temp_file(tmp);
    if (!registration) return fail(registration.error());
    // The lock tells a start-up sweep that a live writer owns the file.
    auto fd = KESTRUNE_TRY(create_locked_at(AT_FDCWD, tmp.string(), mode));
    if (!fd) continue;
    // The umask may have narrowed the bits; the file must carry exactly `mode`.
    ::fchmod(fd.get(), mode);
    return AtomicFile(path, std::move(tmp), std::move(fd), std::move(*registration));
  }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      registration_(std::move(other.registration_)),
      size_(other.size_),
      committed_(std::exchange(other.committed_, true)) {}

AtomicFile::~AtomicFile() {
  fd_.reset();
  if (!committed_) ::unlink(temp_.c_str());
}

Status AtomicFile::write(std::string_view bytes) {
  if (!fd_) return fail("the file is already closed");
  auto r = write_all(fd_.get(), bytes);
  if (r) size_ += bytes.size();
  return r;
}

Status AtomicFile::commit() {
  if (!fd_) return fail("the file is already closed");
  // Renamed while still open: the lock that keeps a sweep away lasts until the file is in
  // place.
  Status done;
  if (::fsync(fd_.get()) != 0) done = fail(os_error_text(errno));
  if (done && ::rename(temp_.c_str(), path_.c_str()) != 0) done = fail(os_error_text(errno));
  committed_ = done.has_value();
  if (auto closed = fd_.close(); !closed && done) done = closed;
  if (committed_) registration_.reset();
  return done;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto file = AtomicFile::create(path, mode);
  if (!file) return fail(file.error());
  if (auto r = file->write(bytes); !r) return r;
  return file->commit();
}

Status write_file_via(const std::filesystem::path& path, const std::filesystem::path& tmp,
                      std::string_view bytes, mode_t mode) {
  if (auto r = make_parent(path); !r) return r;
  auto registration = register_temp_file(tmp);
  if (!registration) return fail(registration.error());
  // Non-blocking so that a FIFO at that name fails instead of holding the caller; only a
  // regular file is written.
  UniqueFd fd(::open(tmp.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", tmp.string()));
  // The umask may have narrowed the bits, or an old temporary carried others: the file must
  // carry exactly `mode`.
  ::fchmod(fd.get(), mode);
  auto written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(os_error_text(errno));
  if (auto closed = fd.close(); !closed && written) written = closed;
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(tmp.c_str());
  return written;
}

Status append_line(const std::filesystem::path& path, std::string_view line, mode_t mode) {
  if (auto r = make_parent(path); !r) return r;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  if (!fd) return fail(os_error_text(errno));
  std::string data(line);
  data.push_back('\n');
  return write_all(fd.get(), data);
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  return {};
}

}  // namespace base
