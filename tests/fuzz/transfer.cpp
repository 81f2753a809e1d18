// The receiving side of a transfer: chunk 0's manifest and the opening of sealed chunks. The
// first byte picks what the rest is:
//   0: a decrypted chunk 0; a manifest that verifies verifies again as the sender writes it.
//   1: a manifest core; what a sender signs from it verifies and reads back equal.
//   2: a chunk's plaintext; it opens to itself when sealed, never once a bit is flipped, and a
//      peer key from the input either gives a chunk key or is refused.
//   3: a sealed chunk as it arrives; opening must refuse or give a plaintext, never crash.
#include <cstring>
#include <numeric>
#include <string>

#include "base/crypto.h"
#include "fuzz.h"
#include "linkage/chunk.h"
#include "linkage/keys.h"
#include "linkage/manifest.h"

namespace {

namespace crypto = base::crypto;

const linkage::LinkageKeys& sender_keys() {
  static const linkage::LinkageKeys keys = [] {
    linkage::LinkageKeys k;
    crypto::Bytes<32> seed{};
    seed.fill(7);
    k.signing_key = linkage::signing_key_from_secret(seed);
    k.x25519_secret.bytes.fill(9);
    return k;
  }();
  return keys;
}

linkage::ChunkKey chunk_key() {
  linkage::ChunkKey key;
  key.bytes.fill(0x5a);
  return key;
}

void received_manifest(std::string_view plaintext) {
  auto manifest = linkage::verify_manifest(plaintext);
  if (!manifest) return;
  auto text = linkage::manifest_json(*manifest);
  FUZZ_CHECK(text.has_value());
  auto again = linkage::verify_manifest(*text);
  FUZZ_CHECK(again.has_value() && *again == *manifest);
}

void signed_manifest(std::string_view core_text) {
  auto core = base::parse_as<linkage::ManifestCore>(core_text);
  if (!core) return;
  auto built = linkage::build_signed_manifest(core->root_label, core->files, sender_keys());
  if (!built) return;
  auto text = linkage::manifest_json(built->manifest);
  FUZZ_CHECK(text.has_value());
  auto received = linkage::verify_manifest(*text);
  FUZZ_CHECK(received.has_value());
  FUZZ_CHECK(*received == built->manifest);
  auto hash = linkage::manifest_hash_hex(received->core());
  FUZZ_CHECK(hash.has_value() && *hash == built->hash_hex);
}

void sealed_chunk(std::string_view plaintext) {
  crypto::Bytes<12> nonce{};
  nonce.fill(1);
  auto sealed = linkage::encrypt_chunk(chunk_key(), plaintext, nonce);
  FUZZ_CHECK(sealed.has_value());
  FUZZ_CHECK(sealed->size() == plaintext.size() + linkage::kSealOverhead);
  auto opened = linkage::decrypt_chunk(chunk_key(), *sealed);
  FUZZ_CHECK(opened.has_value() && *opened == plaintext);

  auto sum = std::accumulate(plaintext.begin(), plaintext.end(), std::size_t{0},
                             [](std::size_t s, char c) { return s * 31 + (unsigned char)c; });
  FUZZ_CHECK(
      !linkage::decrypt_chunk(chunk_key(), fuzz::with_bit_flipped(*sealed, sum)).has_value());

  if (plaintext.size() >= 32) {
    crypto::Bytes<32> peer{};
    std::memcpy(peer.data(), plaintext.data(), peer.size());
    (void)linkage::derive_linkage_key(sender_keys().x25519_secret.bytes, peer);
  }
}

void arriving_chunk(std::string_view sealed) {
  auto opened = linkage::decrypt_chunk(chunk_key(), sealed);
  if (opened) FUZZ_CHECK(opened->size() + linkage::kSealOverhead == sealed.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto rest = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      received_manifest(rest);
      break;
    case 1:
      signed_manifest(rest);
      break;
    case 2:
      sealed_chunk(rest);
      break;
    default:
      arriving_chunk(rest);
      break;
  }
  return 0;
}
