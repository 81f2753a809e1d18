// The transfer manifest: the scan of the directory to send (paths, sizes, SHA-256 digests),
// the limits of a transfer, the canonical JSON whose digest the sender signs, and the strict
// check of a received manifest. Any thread; no shared state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "linkage/keys.h"

namespace linkage {

inline constexpr std::string_view kCryptoTarget = "kestrune_client::linkage::crypto";

inline constexpr std::uint64_t LINKAGE_CHUNK_BYTES = 1048576;          // 1 MiB of plaintext
inline constexpr std::uint64_t LINKAGE_MAX_FILE_BYTES = 2147483648;    // 2 GiB, allowed
inline constexpr std::uint64_t LINKAGE_MAX_TOTAL_BYTES = 10737418240;  // 10 GiB, allowed

// The folder name used when the chosen path has no last component ("/", ".", "..").
inline constexpr std::string_view kDefaultRootLabel = "备份";

struct FileEntry {
  std::string path;  // relative to the chosen directory, "/"-separated
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits

  static constexpr auto fields() {
    return std::tuple{base::field("path", &FileEntry::path), base::field("size", &FileEntry::size),
                      base::field("sha256", &FileEntry::sha256)};
  }
  bool operator==(const FileEntry&) const = default;
};

// The signed part. Its canonical JSON (compact, members in this order, minimal escaping,
// UTF-8 as is) is what both devices hash, byte for byte.
struct ManifestCore {
  std::uint32_t version = 1;
  std::string root_label;
  std::vector<FileEntry> files;  // sorted by path (UTF-8 bytes)
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_count = 0;

  static constexpr auto fields() {
    return std::tuple{base::field("version", &ManifestCore::version),
                      base::field("root_label", &ManifestCore::root_label),
                      base::field("files", &ManifestCore::files),
                      base::field("total_bytes", &ManifestCore::total_bytes),
                      base::field("chunk_count", &ManifestCore::chunk_count)};
  }
  bool operator==(const ManifestCore&) const = default;
};

// What chunk 0 carries: the core's members and then the signer's key and signature, in one
// flat object.
struct Manifest : ManifestCore {
  std::string ed25519_pubkey;  // 64 lower-case hex digits
  std::string signature;       // 128 lower-case hex digits

  static constexpr auto fields() {
    return std::tuple_cat(ManifestCore::fields(),
                          std::tuple{base::field("ed25519_pubkey", &Manifest::ed25519_pubkey),
                                     base::field("signature", &Manifest::signature)});
  }
  const ManifestCore& core() const { return *this; }
  bool operator==(const Manifest&) const = default;
};

// One file found by the scan, with the path the sender reads it from.
struct ScannedFile {
  FileEntry entry;
  std::filesystem::path full_path;
  bool operator==(const ScannedFile&) const = default;
};

// One regular file found by the walk, before its digest is taken.
struct WalkedFile {
  std::filesystem::path full_path;
  std::string relative_path;
  std::uint64_t size = 0;
};

// Adds every regular file below `dir` (symbolic links are skipped, never followed; unreadable
// folders and entries are logged and skipped) with its path relative to `root`.
void walk_transfer_dir(const std::filesystem::path& root, const std::filesystem::path& dir,
                       std::vector<WalkedFile>& out);

// The files below `dir` sorted by relative path (UTF-8 bytes), each with its size and
// digest. Errors: "所选路径不是目录: {}", a clash of two relative paths (a name holding "\" or
// bytes that are not UTF-8 can map onto another file's path; the receiver could keep only
// one of them), "打开文件失败: {}", or a read's error text.
base::Result<std::vector<ScannedFile>> scan_transfer_dir(const std::filesystem::path& dir);

// Two files of a transfer that cannot both be written under their paths: one path given
// twice, or a path that is also the folder of another ("a" beside "a/b").
struct PathClash {
  std::string path;  // the repeated path, or the one that is a file and a folder
  bool file_and_folder = false;
};
// The first clash among `paths` (in any order), if any.
std::optional<PathClash> find_path_clash(const std::vector<std::string_view>& paths);

// "目录里没有可传文件", "存在超过 2GB 的单文件（V1 上限）", "目录总大小超过 10GB（V1 上限）",
// checked in this order.
base::Status check_transfer_limits(const std::vector<ScannedFile>& files);

// The last component of `dir` as text (invalid UTF-8 replaced), or kDefaultRootLabel.
std::string transfer_root_label(const std::filesystem::path& dir);

// total / LINKAGE_CHUNK_BYTES, rounded up.
std::uint64_t chunk_count_for(std::uint64_t total_bytes);

// The canonical JSON of the core, or the writer's error text (invalid UTF-8).
base::Result<std::string> canonical_core_json(const ManifestCore& core);
// SHA-256 of the canonical JSON, 64 lower-case hex digits.
base::Result<std::string> manifest_hash_hex(const ManifestCore& core);

struct SignedManifest {
  Manifest manifest;
  std::string hash_hex;  // the "manifest_hash" reported when the upload is finished
};

// The core of these files, its digest signed with the key set's Ed25519 key; the manifest
// names the public key derived from the secret, not the stored text.
base::Result<SignedManifest> build_signed_manifest(std::string root_label,
                                                   std::vector<FileEntry> files,
                                                   const LinkageKeys& keys);

// The manifest as chunk 0 carries it: compact JSON in the declared member order.
base::Result<std::string> manifest_json(const Manifest& manifest);

// Parses a decrypted chunk 0 and checks its signature strictly against the key it names,
// over the digest recomputed from the parsed core. Each failure has its own text.
base::Result<Manifest> verify_manifest(std::string_view plaintext);

}  // namespace linkage
