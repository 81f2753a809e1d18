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
  bool opened = false;
  // Sized without filling: every byte is written by the opening, or the text is emptied.
  plain.resize_and_overwrite(sealed.size() - kSealOverhead, [&](char* out, std::size_t n) {
    opened = crypto::aead_open(key.bytes, nonce, sealed.substr(nonce.size()),
                               {reinterpret_cast<unsigned char*>(out), n});
    return opened ? n : 0;
  });
  if (!opened) return base::fail("块解密失败（tag 校验不通过）");
  return {};
}

}  // namespace linkage
