// Key files, chunk keys, sealed chunks and signed manifests of this client, checked by
// tests/unit/linkage/interop.py with Python's cryptography package, and a chunk sealed there
// opened here.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/crypto.h"
#include "base/file.h"
#include "linkage/chunk.h"
#include "linkage/keys.h"
#include "linkage/manifest.h"
#include "sandbox.h"

namespace {

namespace crypto = base::crypto;
namespace fs = std::filesystem;

// The key set of one device, made by the client in its own data folder.
linkage::LinkageKeys device_keys(const fs::path& data_home, const fs::path& copy_to) {
  // Pointing XDG_DATA_HOME at a per-device folder gives each device its own key file. The copy is
  // taken while the variable still points there, because linkage_keys_path is resolved under it.
  test_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", data_home.string());
  auto created = linkage::create_linkage_keys();
  EXPECT_TRUE(created) << created.error();
  // The script reads these copies to check the stored key texts against the secrets.
  fs::copy_file(*linkage::linkage_keys_path(), copy_to);
  auto loaded = linkage::load_linkage_keys();
  EXPECT_TRUE(loaded);
  return std::move(*loaded);
}

// Recomputes the X25519 public half from the secret rather than trusting the stored Base64 text,
// which loading takes as it stands.
crypto::Bytes<32> public_of(const linkage::LinkageKeys& keys) {
  return crypto::x25519_public(keys.x25519_secret.bytes);
}

// Runs a shell command and returns everything it printed. A nonzero exit status is appended to
// that text, so an exact comparison fails with the status visible.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "cannot run: " + command;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) out += "\nexit status " + std::to_string(status);
  return out;
}

TEST(LinkageInterop, PythonCryptographyAgrees) {
  test_support::FolderSandbox box("kestrune-interop");
  const auto work = box.root() / "work";
  fs::create_directories(work);
  auto a = device_keys(box.root() / "device-a", work / "keys_a.json");
  auto b = device_keys(box.root() / "device-b", work / "keys_b.json");

  auto key_ab = linkage::derive_linkage_key(a.x25519_secret.bytes, public_of(b));
  ASSERT_TRUE(key_ab);
  std::string plain = "sealed here, opened there: 互传";
  // The plaintext mixes multi-byte UTF-8 with a long run, so the script must handle a chunk far
  // larger than a short test string.
  plain += std::string(100000, 'x');
  auto sealed = linkage::encrypt_chunk(*key_ab, plain);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(base::write_file_atomic(work / "chunk.txt", plain));
  ASSERT_TRUE(base::write_file_atomic(work / "chunk.bin", *sealed));

  const auto tree = work / "tree";
  // 1048576 + 10 bytes is just over one 1 MiB chunk. With the 3-byte file below the total is
  // 1048589, which needs two chunks.
  std::string big(1048576 + 10, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(base::write_file_atomic(tree / "big.bin", big));
  // A quote, non-ASCII folder and file names, and a tab all need JSON escaping. The script must
  // reproduce that escaping exactly for the digest and signature to match.
  ASSERT_TRUE(base::write_file_atomic(tree / "照片" / "海边 \"1\".txt", "海"));
  ASSERT_TRUE(base::write_file_atomic(tree / "tab\there.txt", ""));
  auto scanned = linkage::scan_transfer_dir(tree);
  ASSERT_TRUE(scanned);
  std::vector<linkage::FileEntry> entries;
  for (const auto& f : *scanned) entries.push_back(f.entry);
  auto manifest = linkage::build_signed_manifest("tree", entries, a);
  ASSERT_TRUE(manifest);
  auto manifest_text = linkage::manifest_json(manifest->manifest);
  ASSERT_TRUE(manifest_text);
  auto sealed_manifest = linkage::encrypt_chunk(*key_ab, *manifest_text);
  ASSERT_TRUE(sealed_manifest);
  // chunk0.bin holds A's 32 raw X25519 public bytes followed by the sealed manifest text. The
  // script reads this layout.
  ASSERT_TRUE(base::write_file_atomic(work / "chunk0.bin",
                                      std::string(crypto::view(public_of(a))) + *sealed_manifest));

  // The script's error output is merged in, so a failure shows in the assertion. Only the exact
  // line "interop: ok" followed by a newline passes.
  auto out = run("python3 '" KESTRUNE_INTEROP_SCRIPT "' '" + work.string() + "' 2>&1");
  ASSERT_EQ(out, "interop: ok\n");

  // And the other way: a chunk sealed by the script, opened with B's side of the key.
  auto key_ba = linkage::derive_linkage_key(b.x25519_secret.bytes, public_of(a));
  ASSERT_TRUE(key_ba);
  auto py_sealed = base::read_file(work / "py_chunk.bin");
  ASSERT_TRUE(py_sealed);
  // py_chunk.bin and py_chunk.txt are written by the script run above, so this check must come
  // after it.
  EXPECT_EQ(linkage::decrypt_chunk(*key_ba, *py_sealed), base::read_file(work / "py_chunk.txt"));
}

}  // namespace
