#include "linkage/chunk.h"

#include <cstring>

namespace linkage {

namespace crypto = base::crypto;

namespace {

std::span<unsigned char> writable(std::string& s, std::size_t from) {
  return {reinterpret_cast<unsigned char*>(s.data()) + from, s.size() - from};
}

}  // namespace

base::Result<ChunkKey> derive_linkage_key(const crypto::Bytes<32>& own_secret,
                                          const crypto::Bytes<32>& peer_public) {
  crypto::Secret<32> shared;
  if (!crypto::x25519(own_secret, peer_public, shared.bytes))
    return base::fail("对端公钥无效：密钥协商结果为全零");
  ChunkKey key;
  crypto::hkdf_sha256({}, crypto::view(shared.bytes), LINKAGE_KDF_INFO, key.bytes);
  return key;
}

base::Result<std::string> encrypt_chunk(const ChunkKey& key, std::string_view plaintext) {
  crypto::Bytes<crypto::kAeadNonceBytes> nonce{};
  crypto::random_bytes(nonce);
  return encrypt_chunk(key, plaintext, nonce);
}

base::Result<std::string> encrypt_chunk(const ChunkKey& key, std::string_view plaintext,
                                        const crypto::Bytes<12>& nonce) {
  std::string out(plaintext.size() + kSealOverhead, '\0');
  std::memcpy(out.data(), nonce.data(), nonce.size());
  if (!crypto::aead_seal(key.bytes, nonce, plaintext, writable(out, nonce.size())))
    return base::fail("块加密失败");
  return out;
}

base::Result<std::string> decrypt_chunk(const ChunkKey& key, std::string_view sealed) {
  std::string plain;
  KESTRUNE_TRY(decrypt_chunk(key, sealed, plain));
  return plain;
}

base::Status decrypt_chunk(const ChunkKey& key, std::string_view sealed, std::string& plain) {
  plain.clear();
  if (sealed.size() < kSealOverhead) return base::fail("密文块长度非法");
  crypto::Bytes<crypto::kAeadNonceBytes> nonce{};
  std::memcpy(nonce.data(), sealed.data(), nonce.size());
  const std::size_t size = sealed.size() - kSealOverhead;
  bool opened = false;
  // Sized without filling: every byte is written by the opening, or the text is emptied. The
  // operation's own count is not the size asked for: libstdc++ 12 hands it the grown capacity
  // (30 when growing from the 15 bytes kept inline), and an opening told that length fails.
  // The room is at least `size` either way.
  plain.resize_and_overwrite(size, [&](char* out, std::size_t) {
    opened = crypto::aead_open(key.bytes, nonce, sealed.substr(nonce.size()),
                               {reinterpret_cast<unsigned char*>(out), size});
    return opened ? size : 0;
  });
  if (!opened) return base::fail("块解密失败（tag 校验不通过）");
  return {};
}

}  // namespace linkage
