#include "base/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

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

}  // namespace

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path, mode_t mode) {
  if (auto r = make_parent(path); !r) return fail(r.error());
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto tmp = path;
  tmp += fmt::format(".{:016x}.tmp", rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  // The umask may have narrowed the bits; the file must carry exactly `mode`.
  ::fchmod(fd, mode);
  return AtomicFile(path, std::move(tmp), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      committed_(std::exchange(other.committed_, true)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("the file is already closed");
  auto r = write_all(fd_, bytes);
  if (r) size_ += bytes.size();
  return r;
}

Status AtomicFile::commit() {
  if (fd_ < 0) return fail("the file is already closed");
  Status done;
  if (::fsync(fd_) != 0) done = fail(os_error_text(errno));
  if (::close(std::exchange(fd_, -1)) != 0 && done) done = fail(os_error_text(errno));
  if (done && ::rename(temp_.c_str(), path_.c_str()) != 0) done = fail(os_error_text(errno));
  committed_ = done.has_value();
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
  // Non-blocking so that a FIFO at that name fails instead of holding the caller; only a
  // regular file is written.
  int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("{} is not a regular file", tmp.string()));
  }
  // The umask may have narrowed the bits, or an old temporary carried others: the file must
  // carry exactly `mode`.
  ::fchmod(fd, mode);
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(tmp.c_str());
  return written;
}

Status append_line(const std::filesystem::path& path, std::string_view line, mode_t mode) {
  if (auto r = make_parent(path); !r) return r;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  std::string data(line);
  data.push_back('\n');
  auto r = write_all(fd, data);
  ::close(fd);
  return r;
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  return {};
}

}  // namespace base
