#include "linkage/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/crypto.h"
#include "base/file.h"
#include "base/log.h"
#include "base/utf8.h"

namespace linkage {

namespace crypto = base::crypto;

namespace {

std::string display(const std::filesystem::path& p) { return base::lossy_utf8(p.native()); }

std::uint64_t saturating_sum(const std::vector<FileEntry>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files)
    if (__builtin_add_overflow(total, f.size, &total)) return UINT64_MAX;
  return total;
}

// The names in one folder; the folder is closed before the walk goes deeper, so a deep tree
// never holds one open folder per level.
base::Result<std::vector<std::string>> list_names(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::fail(base::os_error_text(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    // An entry that fails while listing ends the listing quietly; what was read is kept.
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

base::Result<std::string> file_digest(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail("打开文件失败: " + base::os_error_text(errno));
  crypto::Sha256 hash;
  KESTRUNE_TRY(base::read_pieces(fd.get(), [&hash](std::string_view p) { hash.update(p); }));
  return crypto::to_hex(hash.finish());
}

}  // namespace

void walk_transfer_dir(const std::filesystem::path& root, const std::filesystem::path& dir,
                       std::vector<WalkedFile>& out) {
  auto names = list_names(dir);
  if (!names) {
    base::log::warn(kCryptoTarget, "[linkage] 跳过不可读目录 {}: {}", display(dir), names.error());
    return;
  }
  // Every full path is `root` joined with more names, so the relative path is what follows
  // the root and its separator.
  const std::size_t root_len = (root / "").native().size();
  for (const auto& name : *names) {
    auto full = dir / name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      base::log::warn(kCryptoTarget, "[linkage] 跳过不可读项 {}: {}", display(full),
                      base::os_error_text(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      walk_transfer_dir(root, full, out);
    } else if (S_ISREG(st.st_mode)) {
      if (full.native().size() <= root_len) continue;
      auto relative = base::lossy_utf8(std::string_view(full.native()).substr(root_len));
      std::replace(relative.begin(), relative.end(), '\\', '/');
      out.push_back({std::move(full), std::move(relative), static_cast<std::uint64_t>(st.st_size)});
    } else if (S_ISLNK(st.st_mode)) {
      base::log::info(kCryptoTarget, "[linkage] 跳过符号链接 {}", display(full));
    }
  }
}

base::Result<std::vector<ScannedFile>> scan_transfer_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return base::fail("所选路径不是目录: " + display(dir));
  std::vector<WalkedFile> walked;
  walk_transfer_dir(dir, dir, walked);
  // Byte order of the UTF-8 paths (std::string compares bytes as unsigned).
  std::stable_sort(walked.begin(), walked.end(), [](const WalkedFile& a, const WalkedFile& b) {
    return a.relative_path < b.relative_path;
  });
  // Refused before a byte is read or sent: the receiver could write only one of the two.
  std::vector<std::string_view> paths;
  paths.reserve(walked.size());
  for (const auto& w : walked) paths.push_back(w.relative_path);
  if (auto clash = find_path_clash(paths)) {
    if (clash->file_and_folder)
      return base::fail(
          fmt::format("目录中 {} 既是文件又是目录（文件名含反斜杠），无法传输", clash->path));
    return base::fail(
        fmt::format("目录中有两个文件的传输路径同为 {}（文件名含反斜杠或非 UTF-8 字节），无法传输",
                    clash->path));
  }
  std::vector<ScannedFile> files;
  files.reserve(walked.size());
  for (auto& w : walked) {
    auto digest = KESTRUNE_TRY(file_digest(w.full_path));
    files.push_back(
        {{std::move(w.relative_path), w.size, std::move(digest)}, std::move(w.full_path)});
  }
  return files;
}

std::optional<PathClash> find_path_clash(const std::vector<std::string_view>& paths) {
  std::set<std::string_view> seen;
  for (auto p : paths)
    if (!seen.insert(p).second) return PathClash{std::string(p), false};
  for (auto p : paths)
    for (auto slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
      if (seen.contains(p.substr(0, slash)))
        return PathClash{std::string(p.substr(0, slash)), true};
  return std::nullopt;
}

base::Status check_transfer_limits(const std::vector<ScannedFile>& files) {
  if (files.empty()) return base::fail("目录里没有可传文件");
  std::uint64_t total = 0;
  for (const auto& f : files) {
    if (f.entry.size > LINKAGE_MAX_FILE_BYTES)
      return base::fail("存在超过 2GB 的单文件（V1 上限）");
    if (__builtin_add_overflow(total, f.entry.size, &total)) total = UINT64_MAX;
  }
  if (total > LINKAGE_MAX_TOTAL_BYTES) return base::fail("目录总大小超过 10GB（V1 上限）");
  return {};
}

std::string transfer_root_label(const std::filesystem::path& dir) {
  // The last component, where empty ones (repeated or trailing "/") and "." do not count.
  std::string_view text = dir.native();
  std::string_view last;
  for (;;) {
    auto slash = text.find('/');
    auto part = text.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return std::string(kDefaultRootLabel);
  return base::lossy_utf8(last);
}

std::uint64_t chunk_count_for(std::uint64_t total_bytes) {
  return total_bytes / LINKAGE_CHUNK_BYTES + (total_bytes % LINKAGE_CHUNK_BYTES != 0 ? 1 : 0);
}

base::Result<std::string> canonical_core_json(const ManifestCore& core) {
  // The writer gives exactly the canonical form: no white space, declared member order, plain
  // decimal integers, only '"', '\\' and control characters escaped (\b \t \n \f \r, else
  // \u00xx in lower case), everything else as its UTF-8 bytes.
  return base::dump_checked(base::to_json(core));
}

base::Result<std::string> manifest_hash_hex(const ManifestCore& core) {
  auto json = KESTRUNE_TRY(canonical_core_json(core));
  return crypto::to_hex(crypto::sha256(json));
}

base::Result<SignedManifest> build_signed_manifest(std::string root_label,
                                                   std::vector<FileEntry> files,
                                                   const LinkageKeys& keys) {
  SignedManifest out;
  auto& m = out.manifest;
  m.version = 1;
  m.root_label = std::move(root_label);
  m.total_bytes = saturating_sum(files);
  m.chunk_count = chunk_count_for(m.total_bytes);
  m.files = std::move(files);
  auto hash = KESTRUNE_TRY(manifest_hash_hex(m.core()));
  auto digest = crypto::from_hex(hash);
  if (!digest || digest->size() != 32) return base::fail("manifest_hash 长度非法");
  m.ed25519_pubkey = crypto::to_hex(keys.signing_key.public_key());
  m.signature = crypto::to_hex(crypto::ed25519_sign(keys.signing_key, *digest));
  out.hash_hex = std::move(hash);
  return out;
}

base::Result<std::string> manifest_json(const Manifest& manifest) {
  return base::dump_checked(base::to_json(manifest));
}

base::Result<Manifest> verify_manifest(std::string_view plaintext) {
  auto manifest = base::parse_as<Manifest>(plaintext);
  if (!manifest) return base::fail("manifest 解析失败: " + manifest.error());
  auto pubkey = crypto::from_hex(manifest->ed25519_pubkey);
  if (!pubkey) return base::fail("manifest 内公钥非法");
  if (pubkey->size() != 32) return base::fail("manifest 内公钥长度非法");
  if (!crypto::ed25519_is_point(*pubkey))
    return base::fail("manifest 内公钥非法: cannot decompress Edwards point");
  auto signature = crypto::from_hex(manifest->signature);
  if (!signature) return base::fail("manifest 签名非法");
  if (signature->size() != 64) return base::fail("manifest 签名长度非法");
  // The digest of the parsed core in canonical form, never of the received text: member
  // order, white space and unknown members of the sender's text do not matter.
  auto hash = KESTRUNE_TRY(manifest_hash_hex(manifest->core()));
  auto digest = crypto::from_hex(hash);
  if (!digest || digest->size() != 32) return base::fail("manifest_hash 长度非法");
  if (!crypto::ed25519_verify(*signature, *digest, *pubkey))
    return base::fail("manifest 签名校验失败");
  return std::move(*manifest);
}

}  // namespace linkage
