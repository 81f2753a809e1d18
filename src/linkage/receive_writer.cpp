/*
 * Checks a received manifest, then rebuilds its files from the decrypted stream inside a
 * destination folder. `ReceiveWriter::open` makes the save and destination folders, sweeps stale
 * temporary files and checks free space. Each `write_received_data` call then drives
 * `open_current` and `finish_current` over the shared `index_`, `written_`, `digest_` and per-file
 * descriptors. Each file is filled under a random locked temporary name, its SHA-256 is compared
 * with the manifest, and only then is it renamed to its final name. Callers must open the writer
 * first, then feed it the stream in order.
 */
#include "linkage/receive_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/ascii.h"
#include "base/file.h"
#include "base/json.h"

namespace linkage {

namespace crypto = base::crypto;

namespace {

// A value from the manifest as it may be shown: a JSON string, so that control characters and
// NUL are visible instead of cutting or bending the text.
std::string as_json_text(std::string_view value) { return base::dump_compact(base::Json(value)); }

// For example, "a/b", ".." and "" are all refused; NUL is refused because the name is passed on as
// a C string.
bool valid_component(std::string_view c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
         c.find('\0') == std::string_view::npos;
}

bool valid_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  // Each slash-separated part is checked, so "a//b" and "a/" fail on their empty part.
  for (;;) {
    auto slash = path.find('/', start);
    auto part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!valid_component(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Opens (creating when missing) the folder `name` inside `parent_fd` without following a link.
// `shown` names it in the error.
base::Result<base::UniqueFd> open_folder_at(int parent_fd, const std::string& name,
                                            std::string_view shown) {
  // EEXIST is accepted so an existing folder is reused; the openat below decides whether what
  // exists is really a folder.
  if (::mkdirat(parent_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
    return base::fail(base::os_error_text(errno));
  base::UniqueFd fd(
      ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    // With O_NOFOLLOW a link gives ELOOP and a plain file gives ENOTDIR; both mean the name is
    // taken by something that is not a folder.
    if (err == ELOOP || err == ENOTDIR)
      return base::fail(fmt::format("目标路径 {} 已存在且不是目录", as_json_text(shown)));
    return base::fail(base::os_error_text(err));
  }
  return fd;
}

constexpr std::string_view kTempPrefix = ".kestrune-recv-";
constexpr std::string_view kTempSuffix = ".part";
// Eight random bytes give sixteen hex digits.
constexpr std::size_t kTempHexDigits = 16;

std::string temp_name() {
  crypto::Bytes<kTempHexDigits / 2> random{};
  crypto::random_bytes(random);
  return std::string(kTempPrefix) + crypto::to_hex(random) + std::string(kTempSuffix);
}

// Exactly the names temp_name gives: a user's file that merely looks alike is never swept.
bool is_temp_name(std::string_view name) {
  // The exact length is 15 + 16 + 5 = 36 bytes.
  if (name.size() != kTempPrefix.size() + kTempHexDigits + kTempSuffix.size() ||
      !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix))
    return false;
  auto hex = name.substr(kTempPrefix.size(), kTempHexDigits);
  return std::all_of(hex.begin(), hex.end(), base::ascii::is_lower_xdigit);
}

}  // namespace

// The checks run in a fixed order, so a manifest with several faults reports the first one met.
base::Status check_received_manifest(const ManifestCore& m) {
  if (!valid_component(m.root_label))
    return base::fail(fmt::format("manifest 根目录名非法: {}", as_json_text(m.root_label)));
  std::vector<std::string_view> paths;
  std::uint64_t sum = 0;
  for (const auto& f : m.files) {
    if (!valid_relative_path(f.path))
      return base::fail(fmt::format("manifest 文件路径非法: {}", as_json_text(f.path)));
    paths.push_back(f.path);
    if (f.size > LINKAGE_MAX_FILE_BYTES) return base::fail("存在超过 2GB 的单文件（V1 上限）");
    // A sum that overflows 64 bits is far above the total limit, so it gets that limit's text.
    if (__builtin_add_overflow(sum, f.size, &sum))
      return base::fail("目录总大小超过 10GB（V1 上限）");
  }
  if (auto clash = find_path_clash(paths)) {
    if (clash->file_and_folder)
      return base::fail(fmt::format("manifest 中 {} 既是文件又是目录", as_json_text(clash->path)));
    return base::fail(fmt::format("manifest 文件路径重复: {}", as_json_text(clash->path)));
  }
  // The sum must match the declared total before the total is held to the limit.
  if (sum != m.total_bytes)
    return base::fail(
        fmt::format("manifest 声明总量 {} 与文件大小之和 {} 不符", m.total_bytes, sum));
  if (m.total_bytes > LINKAGE_MAX_TOTAL_BYTES) return base::fail("目录总大小超过 10GB（V1 上限）");
  // For example, 1048577 declared bytes need 2 chunks; any other count is refused.
  if (m.chunk_count != chunk_count_for(m.total_bytes))
    return base::fail(fmt::format("manifest 块数 {} 与声明总量 {} 不符（应为 {}）", m.chunk_count,
                                  m.total_bytes, chunk_count_for(m.total_bytes)));
  return {};
}

base::Status check_free_space(const std::filesystem::path& dir, std::uint64_t needed) {
  auto space = KESTRUNE_TRY(base::file_system_space(dir));
  std::uint64_t available = space.available_bytes;
  if (available < needed)
    return base::fail(
        fmt::format("保存目录空间不足：需要 {} 字节，可用 {} 字节", needed, available));
  return {};
}

base::Result<ReceiveWriter> ReceiveWriter::open(const std::filesystem::path& save_dir,
                                                const ManifestCore& manifest) {
  std::error_code ec;
  // An existing directory is not an error here; only a real failure sets `ec`.
  std::filesystem::create_directories(save_dir, ec);
  if (ec) return base::fail(base::os_error_text(ec.value()));
  base::UniqueFd save_fd(::open(save_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!save_fd) return base::fail(base::os_error_text(errno));
  auto dest_fd =
      KESTRUNE_TRY(open_folder_at(save_fd.get(), manifest.root_label, manifest.root_label));
  ReceiveWriter writer(save_dir / manifest.root_label, std::move(dest_fd), manifest.files);
  // The destination itself is swept under the key "", so top-level files do not sweep it again.
  // Sweeping before the space check lets freed temporary files count as available.
  writer.sweep_once({}, writer.dest_fd_.get());
  KESTRUNE_TRY(check_free_space(writer.destination_, manifest.total_bytes));
  return writer;
}

void ReceiveWriter::sweep_once(const std::string& folder, int fd) {
  if (swept_.insert(folder).second) base::sweep_unlocked_files_at(fd, is_temp_name);
}

void ReceiveWriter::abandon_current() {
  // The lock is held only while the temporary file exists and is this writer's, so only then is it
  // removed.
  if (lock_fd_) ::unlinkat(dir_fd_.get(), temp_name_.c_str(), 0);
  let_go_current();
}

void ReceiveWriter::let_go_current() {
  file_fd_.reset();
  lock_fd_.reset();
  temp_registration_.reset();
  dir_fd_.reset();
}

base::Status ReceiveWriter::open_current() {
  const std::string& path = files_[index_].path;
  // A duplicate is walked down the path, so replacing `dir` never closes `dest_fd_`.
  base::UniqueFd dir(::dup(dest_fd_.get()));
  if (!dir) return base::fail(base::os_error_text(errno));
  std::size_t start = 0;
  // For "a/b/c.txt" this opens "a" (shown as "a"), then "b" (shown as "a/b"), leaving `dir` on the
  // file's folder.
  for (auto slash = path.find('/'); slash != std::string::npos;
       start = slash + 1, slash = path.find('/', start))
    dir = KESTRUNE_TRY(
        open_folder_at(dir.get(), path.substr(start, slash - start), path.substr(0, slash)));
  auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  sweep_once(folder, dir.get());
  std::string name;
  base::TempRegistration registration;
  base::UniqueFd lock;
  // Repeats with a fresh random name until create_locked_at yields a descriptor; its errors return
  // at once.
  while (!lock) {
    name = temp_name();
    // Registered so that a quit in the middle of the file removes it (the path is only for
    // that: the file itself is made relative to its folder).
    registration = KESTRUNE_TRY(base::register_temp_file(destination_ / folder / name));
    lock = KESTRUNE_TRY(base::create_locked_at(dir.get(), name, 0666));
  }
  base::UniqueFd fd(::dup(lock.get()));
  if (!fd) {
    int err = errno;
    ::unlinkat(dir.get(), name.c_str(), 0);
    return base::fail(base::os_error_text(err));
  }
  dir_fd_ = std::move(dir);
  file_fd_ = std::move(fd);
  lock_fd_ = std::move(lock);
  temp_name_ = std::move(name);
  temp_registration_ = std::move(registration);
  written_ = 0;
  (void)digest_.finish();  // starts afresh
  return {};
}

base::Status ReceiveWriter::finish_current() {
  const FileEntry& entry = files_[index_];
  if (crypto::to_hex(digest_.finish()) != entry.sha256) {
    abandon_current();
    return base::fail(fmt::format("文件 {} 哈希校验失败", entry.path));
  }
  // The last write's failure may show only when the file is closed.
  if (auto closed = file_fd_.close(); !closed) {
    abandon_current();
    return closed;
  }
  auto slash = entry.path.rfind('/');
  std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
  // A link, pipe or folder planted under the final name fails the transfer: the rename would
  // not follow it, but nobody may be left thinking that what was there is now the file.
  struct stat st {};
  // A missing final name or a regular file lets the rename go ahead; the rename replaces such a
  // file.
  bool other =
      ::fstatat(dir_fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
  // errno is saved first because abandon_current makes more system calls.
  if (other || ::renameat(dir_fd_.get(), temp_name_.c_str(), dir_fd_.get(), name.c_str()) != 0) {
    int err = errno;
    abandon_current();
    if (other)
      return base::fail(fmt::format("目标路径 {} 已存在且不是普通文件", as_json_text(entry.path)));
    return base::fail(base::os_error_text(err));
  }
  let_go_current();
  // The next file starts only after this one stands under its final name.
  ++index_;
  return {};
}

base::Result<bool> write_received_data(ReceiveWriter& w, std::string_view data) {
  while (!data.empty()) {
    if (!w.file_fd_) {
      // Data arriving after the last file is complete is more than the manifest declared.
      if (w.index_ >= w.files_.size()) return base::fail("接收字节超出 manifest 声明总量");
      KESTRUNE_TRY(w.open_current());
    }
    const auto& entry = w.files_[w.index_];
    // For example, a 10-byte file with 4 written takes 6 of 100 bytes; the other 94 go to the
    // following files.
    auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), entry.size - w.written_));
    if (auto wrote = base::write_all(w.file_fd_.get(), data.substr(0, take)); !wrote) {
      w.abandon_current();
      return base::fail(wrote.error());
    }
    w.digest_.update(data.substr(0, take));
    w.written_ += take;
    data.remove_prefix(take);
    // A file that reaches its size is checked and renamed before any later bytes are written.
    if (w.written_ == entry.size) KESTRUNE_TRY(w.finish_current());
  }
  // Empty files that come next are made as soon as the stream reaches them.
  while (!w.file_fd_ && w.index_ < w.files_.size() && w.files_[w.index_].size == 0) {
    KESTRUNE_TRY(w.open_current());
    KESTRUNE_TRY(w.finish_current());
  }
  // A file still open or files still waiting mean more data is needed.
  return !w.file_fd_ && w.index_ == w.files_.size();
}

}  // namespace linkage
