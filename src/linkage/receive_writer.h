// The receiving end's file side: the checks a signed manifest must pass before anything is
// created, and the writer that cuts the decrypted stream back into files. Nothing leaves the
// destination folder: below the save folder every folder and file is opened relative to its
// parent without following links, and each file is written beside its final name and moved
// there only once its digest matches. One thread (the receiver's).
#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/result.h"
#include "linkage/manifest.h"

namespace linkage {

// What the receiver requires of a manifest before it creates anything, each with its own text:
// the root label is one path component; every path is relative, without empty, "." or ".."
// components or NUL, and appears once; no path is both a file and a folder; each file is
// within the sender's per-file limit and the sizes add up, without overflow, to `total_bytes`,
// which is within the total limit; `chunk_count` follows from `total_bytes`.
base::Status check_received_manifest(const ManifestCore& manifest);

// Fails unless the file system holding `dir` has `needed` bytes available to this user.
base::Status check_free_space(const std::filesystem::path& dir, std::uint64_t needed);

// `ReceiveWriter`: files are filled one after another, in manifest order, from the
// concatenated stream. A file in progress lives under a temporary name beside its final one,
// locked while the writer holds it; a writer that ends before the file is complete removes it,
// and so does an early end of the process, so no unverified content ever stands under a final
// name and an older file of that name stays as it was. A process killed outright leaves its
// temporary file: the next writer into that folder removes it, unless another live writer
// holds it locked.
class ReceiveWriter {
 public:
  // Creates the save folder with its parents (links followed: the user chose it), then the
  // destination folder named by the root label inside it (a link there is refused), and
  // checks that the transfer fits on its file system. The manifest has passed
  // check_received_manifest.
  static base::Result<ReceiveWriter> open(const std::filesystem::path& save_dir,
                                          const ManifestCore& manifest);
  ReceiveWriter(ReceiveWriter&& other) noexcept = default;
  ReceiveWriter& operator=(ReceiveWriter&&) = delete;
  ~ReceiveWriter() { abandon_current(); }

  const std::filesystem::path& destination() const { return destination_; }

  // Writes `data` on from where the stream stands, finishing every file it completes; then
  // creates the empty files that follow. True when every file of the list is complete.
  // Errors: "接收字节超出 manifest 声明总量", "文件 {} 哈希校验失败", a path that exists as
  // something else, or the operating system's text.
  friend base::Result<bool> write_received_data(ReceiveWriter& writer, std::string_view data);

 private:
  ReceiveWriter(std::filesystem::path destination, base::UniqueFd dest_fd,
                std::vector<FileEntry> files)
      : destination_(std::move(destination)),
        dest_fd_(std::move(dest_fd)),
        files_(std::move(files)) {}
  // Removes the stale temporary files of `folder` (relative to the destination, open as
  // `fd`) the first time this writer enters it.
  void sweep_once(const std::string& folder, int fd);
  base::Status open_current();
  base::Status finish_current();
  // Removes the temporary file of the file being filled, if any, and lets it go.
  void abandon_current();
  // Closes what the file being filled holds, leaving the file where it is.
  void let_go_current();

  std::filesystem::path destination_;
  base::UniqueFd dest_fd_;
  std::vector<FileEntry> files_;
  std::set<std::string> swept_;
  std::size_t index_ = 0;      // the file being filled
  std::uint64_t written_ = 0;  // its bytes so far
  base::crypto::Sha256 digest_;
  base::UniqueFd dir_fd_;   // its folder, while it is open
  base::UniqueFd file_fd_;  // its temporary file, while it is open
  // The same file's lock, held until the file is renamed or removed: closing the written
  // descriptor (to hear its error) must not let a sweep take the finished file first.
  base::UniqueFd lock_fd_;
  std::string temp_name_;
  base::TempRegistration temp_registration_;  // removes it if the process ends meanwhile
};

base::Result<bool> write_received_data(ReceiveWriter& writer, std::string_view data);

}  // namespace linkage
