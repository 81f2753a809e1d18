#include "linkage/chunk.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace {

namespace crypto = base::crypto;
using linkage::ChunkKey;

template <std::size_t N>
crypto::Bytes<N> array_of(std::string_view hex) {
  crypto::Bytes<N> out{};
  EXPECT_TRUE(crypto::from_hex_exact(hex, out)) << hex;
  return out;
}

// The key pairs of RFC 7748 section 6.1.
const auto kAlice =
    array_of<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const auto kBob = array_of<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
// HKDF-SHA256 of their shared secret with the info "kestrune-linkage-kdf", and a chunk sealed
// under it with the nonce 00 01 .. 0b, both computed with an independent implementation.
constexpr std::string_view kChunkKey =
    "337daf5d229e14cd85c66e26d093b6e0ac691c699feea2e44597ef850cfaa9d0";
constexpr std::string_view kSealed =
    "000102030405060708090a0b373edd217d155c7bb1e6800c0dd81c46c9997e0eecca29c8cd678fad2335";

ChunkKey key_ab() {
  auto key = linkage::derive_linkage_key(kAlice, crypto::x25519_public(kBob));
  EXPECT_TRUE(key) << key.error();
  return key.value_or(ChunkKey{});
}

TEST(LinkageChunk, KeyAgreementIsTheSameBothWays) {
  auto ab = key_ab();
  auto ba = linkage::derive_linkage_key(kBob, crypto::x25519_public(kAlice));
  ASSERT_TRUE(ba);
  EXPECT_EQ(crypto::to_hex(ab.bytes), kChunkKey);
  EXPECT_EQ(ab.bytes, ba->bytes);

  // A peer key of small order would make the chunk key public: refused on either side.
  const crypto::Bytes<32> zero{};
  auto refused = linkage::derive_linkage_key(kAlice, zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "对端公钥无效：密钥协商结果为全零");
}

TEST(LinkageChunk, SealWithAFixedNonceAndOpen) {
  auto key = key_ab();
  std::array<unsigned char, 12> nonce{};
  for (unsigned char i = 0; i < 12; ++i) nonce[i] = i;
  auto sealed = linkage::encrypt_chunk(key, "kestrune chunk", nonce);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(crypto::to_hex(*sealed), kSealed);
  EXPECT_EQ(linkage::decrypt_chunk(key, *crypto::from_hex(kSealed)), "kestrune chunk");

  // Fresh nonces: the same plaintext seals differently each time, and both open.
  auto one = linkage::encrypt_chunk(key, "same");
  auto two = linkage::encrypt_chunk(key, "same");
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(one->size(), 4 + 28u);
  EXPECT_EQ(linkage::decrypt_chunk(key, *one), "same");
  EXPECT_EQ(linkage::decrypt_chunk(key, *two), "same");

  // Into a buffer that held a longer plaintext before: exactly the new one; a refused chunk
  // leaves nothing of either.
  std::string plain(100, 'x');
  EXPECT_EQ(linkage::decrypt_chunk(key, *one, plain), base::Status());
  EXPECT_EQ(plain, "same");
  EXPECT_EQ(linkage::decrypt_chunk(key, std::string(28, '\0'), plain),
            base::Status(base::fail("块解密失败（tag 校验不通过）")));
  EXPECT_EQ(plain, "");
}

// Every size opens into any buffer: one that must grow from the bytes a string keeps inline
// (15), one that must grow from a smaller earlier plaintext, and one that held a longer one.
// Growing, the library may hand out more room than asked for; the plaintext is exactly its
// own bytes all the same.
TEST(LinkageChunk, EverySizeOpensIntoAnyBuffer) {
  auto key = key_ab();
  const std::size_t sizes[] = {0, 15, 16, 20, 29, 30, 31, 1 << 20};
  for (std::size_t size : sizes) {
    std::string plaintext(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<char>(i * 7 + 1);
    auto sealed = linkage::encrypt_chunk(key, plaintext);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), size + linkage::kSealOverhead);
    struct Buffer {
      const char* what;
      std::string plain;
    };
    Buffer buffers[] = {
        {"fresh", {}},
        {"smaller", std::string(size > 0 ? size - 1 : 0, 's')},
        {"larger", std::string(size + 100, 'l')},
    };
    for (auto& b : buffers) {
      SCOPED_TRACE(testing::Message() << size << " bytes into a " << b.what << " buffer");
      auto opened = linkage::decrypt_chunk(key, *sealed, b.plain);
      EXPECT_TRUE(opened) << opened.error();
      EXPECT_TRUE(b.plain == plaintext) << b.plain.size() << " bytes";
    }
    SCOPED_TRACE(size);
    EXPECT_TRUE(linkage::decrypt_chunk(key, *sealed) == plaintext);
  }
}

TEST(LinkageChunk, OpeningRefusesShortAndAlteredChunks) {
  auto key = key_ab();
  auto empty = linkage::encrypt_chunk(key, "");
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 28u);
  EXPECT_EQ(linkage::decrypt_chunk(key, *empty), "");

  using R = base::Result<std::string>;
  const R too_short = base::fail("密文块长度非法");
  const R bad_tag = base::fail("块解密失败（tag 校验不通过）");
  EXPECT_EQ(linkage::decrypt_chunk(key, empty->substr(0, 27)), too_short);
  EXPECT_EQ(linkage::decrypt_chunk(key, ""), too_short);
  EXPECT_EQ(linkage::decrypt_chunk(key, std::string(28, '\0')), bad_tag);

  // Every single byte matters: nonce, ciphertext and tag.
  const auto sealed = *crypto::from_hex(kSealed);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    auto flipped = sealed;
    flipped[i] ^= 0x01;
    EXPECT_EQ(linkage::decrypt_chunk(key, flipped), bad_tag);
  }
  // Another key, and a chunk cut or lengthened by one byte.
  auto other = linkage::derive_linkage_key(kAlice, crypto::x25519_public(kAlice));
  ASSERT_TRUE(other);
  EXPECT_EQ(linkage::decrypt_chunk(*other, sealed), bad_tag);
  EXPECT_EQ(linkage::decrypt_chunk(key, sealed.substr(0, sealed.size() - 1)), bad_tag);
  EXPECT_EQ(linkage::decrypt_chunk(key, sealed + "x"), bad_tag);
}

}  // namespace
