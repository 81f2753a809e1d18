/*
 * Tests the transfer manifest: scanning a chosen folder, checking size limits, building and
 * signing, and verifying. scan_transfer_dir turns a folder into ScannedFile records, each a
 * FileEntry (transfer path, size, SHA-256) plus the on-disk path. check_transfer_limits applies
 * the caps to those records. build_signed_manifest signs the canonical JSON core with the key from
 * fixed_keys; manifest_json appends the key and signature, and verify_manifest parses and checks
 * such text. A fixed seed and fixture tree make the text, digest and signature comparable with
 * values computed elsewhere. Other tests cover walk edges, path collisions, limits, root labels
 * and each verification refusal.
 */
#include "linkage/manifest.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/file.h"
#include "sandbox.h"

namespace {

namespace crypto = base::crypto;
namespace fs = std::filesystem;
using linkage::FileEntry;
using linkage::ScannedFile;

// The signing seed of RFC 8032 test 1, so that signatures are the same on every run.
constexpr std::string_view kSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key belonging to kSeed, which a signed manifest must name.
constexpr std::string_view kPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Sets only the signing key from the seed. The stored public text is set to something unrelated,
// so a manifest naming kPublic shows that its key comes from the seed.
linkage::LinkageKeys fixed_keys() {
  crypto::Bytes<32> seed{};
  EXPECT_TRUE(crypto::from_hex_exact(kSeed, seed));
  linkage::LinkageKeys keys;
  keys.signing_key = linkage::signing_key_from_secret(seed);
  keys.ed25519_public_hex = "not what the manifest names";
  return keys;
}

// Creates the parent folders, then writes the bytes, failing the test if the write fails.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(base::write_file_atomic(path, bytes)) << path;
}

// 1048577 bytes is one more than 1 MiB. This file alone pushes the fixture's total to 1048608
// bytes, which is two chunks.
std::string big_content() {
  std::string s(1048577, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

// The fixture's canonical core, its digest and its signature with the fixed seed, computed
// from the same files by an independent JSON writer, SHA-256 and Ed25519.
const std::string kCanonical =
    R"({"version":1,"root_label":"fixture-树","files":[)"
    R"({"path":"B.txt","size":2,"sha256":"c0cde77fa8fef97d476c10aad3d2d54fcc2f336140d073651c2dcccf1e379fd6"},)"
    R"({"path":"a.txt","size":6,"sha256":"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},)"
    R"({"path":"a/empty","size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},)"
    R"({"path":"a/inner.txt","size":6,"sha256":"940a68104d3b690442453f4be394b0a14721a174127d84c1c2f834b7ad05d684"},)"
    R"({"path":"bad�.txt","size":1,"sha256":"8a8de823d5ed3e12746a62ef169bcf372be0ca44f0a1236abc35df05d96928e1"},)"
    R"({"path":"big.bin","size":1048577,"sha256":"0d09f3eabb5c78e5d435c41e3b3755f1c4d038657f739d0be0083c24e71235df"},)"
    R"({"path":"ctl\u0001 \"q\"\t.txt","size":3,"sha256":"8d64666b3a57b53101d5ec122525a781485120c5ee7be962ba492bef42096341"},)"
    R"({"path":"z/back.txt","size":4,"sha256":"3c482346f375027677fa8a0d6830a32714d4f13f9e94c2d9e215e0ac205ad4e5"},)"
    R"({"path":"照片/海边.jpg","size":9,"sha256":"e9c2ad53a8e7f23c0d6c65c092b32ca6355ff07b691f0a49cb25a2f816d01535"}],)"
    R"("total_bytes":1048608,"chunk_count":2})";
constexpr std::string_view kDigest =
    "b39fcaf4feb0c18e149fe50f5cc920b5eb8a633171623896672e5fe838116bd1";
constexpr std::string_view kSignature =
    "2ab2c0d74070bc0a69fc45175b52f8d456d129440d779e196e5a733751f72c45b0210cb3c1ce4d56f62f88a10448a4"
    "7f54cd188b974e040f3424d3d0722ab003";

class ManifestTest : public ::testing::Test {
 protected:
  // Builds a tree where each file tests a rule. B.txt sorts before a.txt because order is by
  // bytes, and a.txt before a/empty because '.' sorts before '/'. There is an empty file, a
  // non-UTF-8 byte, a chunk-crossing file, control characters and quotes that need JSON escapes, a
  // reverse solidus, and non-ASCII names. Empty folders and symlinks must add nothing.
  fs::path make_fixture() {
    auto dir = box.root() / "fixture-树";
    put(dir / "B.txt", "B\n");
    put(dir / "a.txt", "hello\n");
    put(dir / "a" / "empty", "");
    put(dir / "a" / "inner.txt", "inner\n");
    put(dir / "bad\xff.txt", "?");
    put(dir / "big.bin", big_content());
    put(dir / "ctl\x01 \"q\"\t.txt", "ctl");
    put(dir / "z\\back.txt", "back");
    put(dir / "照片" / "海边.jpg", "海海海");
    fs::create_directories(dir / "empty-folder" / "deeper");
    fs::create_symlink("a.txt", dir / "link.txt");
    fs::create_symlink("a", dir / "link-folder");
    return dir;
  }
  test_support::FolderSandbox box{"kestrune-manifest"};
  test_support::LogCapture logs;
};

TEST_F(ManifestTest, CanonicalManifestOfAFixtureTree) {
  auto dir = make_fixture();
  auto scanned = linkage::scan_transfer_dir(dir);
  ASSERT_TRUE(scanned) << scanned.error();
  std::vector<FileEntry> entries;
  for (const auto& f : *scanned) entries.push_back(f.entry);
  // Bytes are read from where the scan found them, also for the name with a reverse solidus.
  EXPECT_EQ(scanned->at(7).entry.path, "z/back.txt");
  EXPECT_EQ(scanned->at(7).full_path, dir / "z\\back.txt");
  EXPECT_EQ(linkage::check_transfer_limits(*scanned), base::Status());

  auto signed_manifest =
      linkage::build_signed_manifest(linkage::transfer_root_label(dir), entries, fixed_keys());
  ASSERT_TRUE(signed_manifest) << signed_manifest.error();
  const auto& m = signed_manifest->manifest;
  // The core's total_bytes is 2+6+0+6+1+1048577+3+4+9 = 1048608, which rounds up to 2 chunks of
  // 1048576.
  EXPECT_EQ(linkage::canonical_core_json(m.core()), kCanonical);
  EXPECT_EQ(signed_manifest->hash_hex, kDigest);
  EXPECT_EQ(m.signature, kSignature);
  // The key is derived from the seed; fixed_keys set the stored text to something else.
  EXPECT_EQ(m.ed25519_pubkey, kPublic);  // derived from the secret, not the stored text

  // Chunk 0's text is the core's members followed by the key and signature, and checks out.
  auto text = linkage::manifest_json(m);
  ASSERT_TRUE(text);
  // manifest_json is the canonical core without its closing brace, with ed25519_pubkey and
  // signature appended in that order.
  EXPECT_EQ(*text, kCanonical.substr(0, kCanonical.size() - 1) + R"(,"ed25519_pubkey":")" +
                       std::string(kPublic) + R"(","signature":")" + std::string(kSignature) +
                       R"("})");
  // Verifying the written text gives back the same manifest.
  EXPECT_EQ(linkage::verify_manifest(*text), base::Result<linkage::Manifest>(m));

  // Links are reported and skipped, never followed.
  auto infos = logs.messages(base::log::Level::Info, "kestrune_client::linkage::crypto");
  // Sorted before comparing because the walk order of the two links is not fixed.
  std::sort(infos.begin(), infos.end());
  EXPECT_EQ(infos,
            (std::vector<std::string>{"[linkage] 跳过符号链接 " + (dir / "link-folder").string(),
                                      "[linkage] 跳过符号链接 " + (dir / "link.txt").string()}));
}

// Drops the calling thread's power to read past permissions (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) for one scope, so that a folder without permissions is unreadable even
// when the tests run as root. Capabilities belong to the thread; nothing else is affected.
class WithoutPermissionOverride {
 public:
  // If capget fails, nothing is changed and the destructor does nothing. Both capabilities are
  // numbered below 32, so clearing them in the first data word's effective set is enough. The
  // permitted set is left alone, so the saved values can be set again later.
  WithoutPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // dropped_ is true only if capset succeeded, so the destructor restores only a change that was
    // actually made.
    dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutPermissionOverride() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  // Version 3 uses two data words for 64 capability bits; pid 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

TEST_F(ManifestTest, WalkEdges) {
  auto outside = box.root() / "outside";
  put(outside / "x.txt", "x");
  auto dir = box.root() / "chosen";
  put(dir / "keep.txt", "keep");
  put(dir / "locked" / "secret.txt", "s");
  // With no permissions the folder cannot be listed. Once the override is dropped, the walk skips
  // it with one warning instead of failing.
  fs::permissions(dir / "locked", fs::perms::none);
  fs::create_symlink(dir, box.root() / "chosen-link");

  {
    WithoutPermissionOverride unprivileged;
    auto scanned = linkage::scan_transfer_dir(dir);
    ASSERT_TRUE(scanned) << scanned.error();
    // Only keep.txt remains, because locked/secret.txt lies in the folder that could not be read.
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ(scanned->at(0).entry.path, "keep.txt");
    auto warns = logs.messages(base::log::Level::Warn, "kestrune_client::linkage::crypto");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0], "[linkage] 跳过不可读目录 " + (dir / "locked").string() +
                            ": Permission denied (os error 13)");

    // A file that the walk lists but nobody may read ends the scan.
    put(dir / "unreadable.txt", "u");
    fs::permissions(dir / "unreadable.txt", fs::perms::none);
    EXPECT_EQ(linkage::scan_transfer_dir(dir),
              base::Result<std::vector<ScannedFile>>(
                  base::fail("打开文件失败: Permission denied (os error 13)")));
  }
  // Permissions are restored so the link scan below can reach locked/secret.txt and the sandbox
  // can be removed.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  fs::remove(dir / "unreadable.txt");

  // A chosen path that is a link to a folder is walked; relative paths start below it.
  auto via_link = linkage::scan_transfer_dir(box.root() / "chosen-link/");
  ASSERT_TRUE(via_link);
  ASSERT_EQ(via_link->size(), 2u);
  EXPECT_EQ(via_link->at(0).entry.path, "keep.txt");
  EXPECT_EQ(via_link->at(1).entry.path, "locked/secret.txt");
  // full_path is built on the given link path, not on the folder it resolves to.
  EXPECT_EQ(via_link->at(1).full_path, box.root() / "chosen-link/" / "locked" / "secret.txt");

  using R = base::Result<std::vector<ScannedFile>>;
  // A regular file and a missing path get the same refusal.
  EXPECT_EQ(linkage::scan_transfer_dir(dir / "keep.txt"),
            R(base::fail("所选路径不是目录: " + (dir / "keep.txt").string())));
  EXPECT_EQ(linkage::scan_transfer_dir(dir / "missing"),
            R(base::fail("所选路径不是目录: " + (dir / "missing").string())));

  // Only folders and links: nothing to send. Only empty files: zero bytes in zero chunks.
  auto hollow = box.root() / "hollow";
  fs::create_directories(hollow / "a" / "b");
  // A link to a file outside the tree is skipped like any link, so hollow ends up with only
  // folders.
  fs::create_symlink(outside / "x.txt", hollow / "a" / "link");
  auto none = linkage::scan_transfer_dir(hollow);
  ASSERT_TRUE(none);
  // Scanning succeeds with no files; the refusal comes from the limit check.
  EXPECT_EQ(linkage::check_transfer_limits(*none), base::Status(base::fail("目录里没有可传文件")));
  put(hollow / "a" / "empty1", "");
  put(hollow / "empty2", "");
  auto empties = linkage::scan_transfer_dir(hollow);
  ASSERT_TRUE(empties);
  EXPECT_EQ(linkage::check_transfer_limits(*empties), base::Status());
  std::vector<FileEntry> entries;
  for (const auto& f : *empties) entries.push_back(f.entry);
  auto m = linkage::build_signed_manifest("hollow", entries, fixed_keys());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->manifest.total_bytes, 0u);
  // Zero bytes need zero chunks, matching chunk_count_for(0) == 0 in Limits.
  EXPECT_EQ(m->manifest.chunk_count, 0u);
}

// Names that map onto one transfer path are refused by the scan, before anything is sent:
// the receiver could keep only one of the files.
TEST_F(ManifestTest, ScanRefusesNamesThatMapOntoOnePath) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {"a reverse solidus beside a folder",
       {"a\\b", "a/b"},
       "目录中有两个文件的传输路径同为 a/b（文件名含反斜杠或非 UTF-8 字节），无法传输"},
      {"names that differ only in bytes that are not UTF-8",
       {"x\xff.txt", "x\xfe.txt"},
       "目录中有两个文件的传输路径同为 x\uFFFD.txt（文件名含反斜杠或非 UTF-8 字节），无法传输"},
      {"a file that is also a folder",
       {"a", "a\\b"},
       "目录中 a 既是文件又是目录（文件名含反斜杠），无法传输"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = box.root() / c.name;
    for (const auto& f : c.files) put(dir / f, f);
    // Each error names the shared transfer path. Backslashes become '/' and non-UTF-8 bytes become
    // U+FFFD, so different names on disk collide.
    EXPECT_EQ(linkage::scan_transfer_dir(dir),
              base::Result<std::vector<ScannedFile>>(base::fail(c.error)));
  }
}

// Both caps include their boundary: one file may be exactly 2 GiB, and the total exactly 10 GiB.
// When both are exceeded, the per-file message is returned.
TEST(ManifestRules, Limits) {
  constexpr std::uint64_t kGiB = 1073741824;
  auto files = [](std::vector<std::uint64_t> sizes) {
    std::vector<ScannedFile> out;
    // Each record has path "f", the given size and an empty hash; only the sizes matter to the
    // limits.
    for (auto s : sizes) out.push_back({{"f", s, ""}, "f"});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    base::Status expected;
  } cases[] = {
      {"nothing", {}, base::fail("目录里没有可传文件")},
      {"one file of exactly 2 GiB", {2 * kGiB}, {}},
      {"one byte more", {2 * kGiB + 1}, base::fail("存在超过 2GB 的单文件（V1 上限）")},
      {"exactly 10 GiB in all", {2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB}, {}},
      {"one byte more in all",
       {2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB, 1},
       base::fail("目录总大小超过 10GB（V1 上限）")},
      {"the file limit is told first",
       {2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB, 2 * kGiB + 1},
       base::fail("存在超过 2GB 的单文件（V1 上限）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linkage::check_transfer_limits(files(c.sizes)), c.expected);
  }

  // Chunks are the total divided by 1048576, rounded up. 1048577 gives 2. 10 GiB is 10240 *
  // 1048576, so it gives exactly 10240.
  for (auto [total, chunks] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 0}, {1, 1}, {1048576, 1}, {1048577, 2}, {10 * kGiB, 10240}}) {
    EXPECT_EQ(linkage::chunk_count_for(total), chunks) << total;
  }
}

// The label is the last name in the path, ignoring trailing slashes and a final ".". A path with
// no usable name, including one ending in "..", gets the fallback label, since ".." is not
// resolved. A non-UTF-8 byte becomes U+FFFD, written here as its three UTF-8 bytes. A backslash
// stays as it is, unlike in transfer paths.
TEST(ManifestRules, RootLabel) {
  struct Case {
    const char* path;
    const char* label;
  } cases[] = {
      {"/home/u/照片", "照片"},
      {"/home/u/docs/", "docs"},
      {"docs", "docs"},
      {"/home/u/docs/.", "docs"},
      {"a//b//", "b"},
      {"/", "备份"},
      {".", "备份"},
      {"./", "备份"},
      {"..", "备份"},
      {"/home/u/..", "备份"},
      {"", "备份"},
      {"/tmp/x\xff", "x\xEF\xBF\xBD"},
      {"/tmp/a\\b", "a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(linkage::transfer_root_label(c.path), c.label);
  }
}

TEST(ManifestVerify, EachRefusalAndWhatDoesNotMatter) {
  auto signed_manifest = linkage::build_signed_manifest(
      "docs", {{"a.txt", 3, std::string(64, 'a')}, {"b/c.txt", 0, std::string(64, 'b')}},
      fixed_keys());
  ASSERT_TRUE(signed_manifest);
  // good is the signed manifest as an editable JSON value. with() copies it, applies one change
  // and dumps the result compactly.
  const auto good = base::to_free(base::to_json(signed_manifest->manifest));
  auto with = [&](auto change) {
    base::Json v = good;
    change(v);
    return base::dump_compact(v);
  };
  // Another key's signature over the same digest.
  crypto::Bytes<32> other_seed{};
  // A seed unrelated to kSeed gives a second, valid key pair.
  other_seed.fill(7);
  auto other_key = crypto::ed25519_from_seed(other_seed);
  const auto digest = *crypto::from_hex(signed_manifest->hash_hex);
  // Sixty-four hex digits, used below both as the named key and as the R half of the signature.
  const std::string identity = "01" + std::string(62, '0');

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      // Members in another order (this writer sorts them by name), unknown members and white
      // space are not part of what is signed.
      {"members reordered", base::dump_compact(good), ""},
      {"unknown member", with([](base::Json& v) { v["note"] = "x"; }), ""},
      {"pretty", base::dump_pretty(good), ""},
      {"upper-case hex", with([](base::Json& v) {
         // Upper-case hex is accepted, so hex decoding ignores case.
         auto s = v["signature"].get<std::string>();
         std::transform(s.begin(), s.end(), s.begin(), ::toupper);
         v["signature"] = s;
       }),
       ""},
      {"member missing", with([](base::Json& v) { v.erase("signature"); }),
       "manifest 解析失败: missing field `signature`"},
      {"fraction for an integer", with([](base::Json& v) { v["version"] = 5.0; }),
       "manifest 解析失败: invalid type: floating point `5.0`, expected u32"},
      {"negative integer", with([](base::Json& v) { v["files"][0]["size"] = -1; }),
       "manifest 解析失败: invalid value: integer `-1`, expected u64"},
      {"key not hex", with([](base::Json& v) { v["ed25519_pubkey"] = "zz"; }),
       "manifest 内公钥非法"},
      {"key of 31 bytes", with([](base::Json& v) { v["ed25519_pubkey"] = std::string(62, 'a'); }),
       "manifest 内公钥长度非法"},
      {"key not a curve point",
       with([](base::Json& v) { v["ed25519_pubkey"] = "02" + std::string(62, '0'); }),
       "manifest 内公钥非法: cannot decompress Edwards point"},
      {"signature not hex", with([](base::Json& v) { v["signature"] = "abc"; }),
       "manifest 签名非法"},
      {"signature of 63 bytes",
       with([](base::Json& v) { v["signature"] = v["signature"].get<std::string>().substr(2); }),
       "manifest 签名长度非法"},
      {"value changed", with([](base::Json& v) { v["root_label"] = "Docs"; }),
       "manifest 签名校验失败"},
      {"file size changed", with([](base::Json& v) { v["files"][1]["size"] = 1; }),
       "manifest 签名校验失败"},
      {"signed by another key", with([&](base::Json& v) {
         // A valid signature, but from a key other than the one the text names, fails.
         v["signature"] = crypto::to_hex(crypto::ed25519_sign(other_key, digest));
       }),
       "manifest 签名校验失败"},
      {"other key named, with its signature", with([&](base::Json& v) {
         // verify_manifest checks the signature against the key the text names. A text re-signed
         // under another key that it also names is therefore accepted here.
         v["ed25519_pubkey"] = crypto::to_hex(other_key.public_key());
         v["signature"] = crypto::to_hex(crypto::ed25519_sign(other_key, digest));
       }),
       ""},
      // The identity point as key with R = identity and s = 0 satisfies the verification
      // equation for every message; only the small-order check stops it.
      {"identity key forgery", with([&](base::Json& v) {
         v["ed25519_pubkey"] = identity;
         // The signature is R followed by s: the identity point's encoding, then 32 zero bytes for
         // s.
         v["signature"] = identity + std::string(64, '0');
       }),
       "manifest 签名校验失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = linkage::verify_manifest(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->root_label, "docs");
      // Every accepted variant carries the original label and file list.
      EXPECT_EQ(r->files, signed_manifest->manifest.files);
    } else {
      EXPECT_EQ(r, base::Result<linkage::Manifest>(base::fail(c.error)));
    }
  }
  // Empty text fails to parse. Only the prefix is compared because the parser's own detail follows
  // it.
  auto not_json = linkage::verify_manifest("");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("manifest 解析失败: ")) << not_json.error();
}

}  // namespace
