// Sealing of transfer chunks: the chunk key two devices agree on from their X25519 keys, and
// ChaCha20-Poly1305 sealing and opening of one chunk (nonce ‖ ciphertext ‖ tag, no header).
// Pure functions; any thread.
#pragma once
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/result.h"

namespace linkage {

// The HKDF info of the chunk key: 20 ASCII bytes, the same on every device.
inline constexpr std::string_view LINKAGE_KDF_INFO = "kestrune-linkage-kdf";
static_assert(LINKAGE_KDF_INFO.size() == 20);

// A sealed chunk is this much longer than its plaintext: the nonce before, the tag after.
inline constexpr std::size_t kSealOverhead =
    base::crypto::kAeadNonceBytes + base::crypto::kAeadTagBytes;

using ChunkKey = base::crypto::Secret<32>;

// HKDF-SHA256 (no salt, info LINKAGE_KDF_INFO) of X25519(own secret, peer public key): the
// same key for both directions between two devices. A peer key of small order, which would
// give an all-zero secret anyone can compute, is refused.
base::Result<ChunkKey> derive_linkage_key(const base::crypto::Bytes<32>& own_secret,
                                          const base::crypto::Bytes<32>& peer_public);

// nonce (12 fresh random bytes) ‖ ciphertext ‖ tag (16), or "块加密失败".
base::Result<std::string> encrypt_chunk(const ChunkKey& key, std::string_view plaintext);
// The same with a given nonce: for tests that need a fixed output. Never reuse a nonce.
base::Result<std::string> encrypt_chunk(const ChunkKey& key, std::string_view plaintext,
                                        const base::crypto::Bytes<12>& nonce);

// The plaintext, or "密文块长度非法" (shorter than 28 bytes) or "块解密失败（tag 校验不通过）".
base::Result<std::string> decrypt_chunk(const ChunkKey& key, std::string_view sealed);
// The same into `plain`, whose storage is reused: a receiver opening chunk after chunk keeps
// one buffer instead of taking and giving back a fresh 1 MiB each time. `plain` is emptied on
// a failure.
base::Status decrypt_chunk(const ChunkKey& key, std::string_view sealed, std::string& plain);

}  // namespace linkage
