/*
 * Checks base::crypto against known test vectors and against its own refusal rules: hashing in one
 * shot and in pieces, HMAC and HKDF, X25519 agreement, Ed25519 signing with strict verification,
 * AEAD sealing, and the hex and Base64 decoders. Two helpers turn hex text into inputs and turn a
 * bad input into a test failure. Several cases also check that an output buffer is zeroed when an
 * operation is refused.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace c = base::crypto;

// A bad hex string fails the calling test and yields an empty string, so the test can still run
// on.
std::string unhex(std::string_view text) {
  auto bytes = c::from_hex(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or("");
}

// Decodes exactly 2 × N digits into an N-byte array; any other length or a bad digit fails the
// test and leaves the array zeroed, as HexRules shows.
template <std::size_t N>
c::Bytes<N> array_of(std::string_view hex) {
  c::Bytes<N> out{};
  EXPECT_TRUE(c::from_hex_exact(hex, out)) << hex;
  return out;
}

TEST(Crypto, Sha256OneShotAndStreamed) {
  EXPECT_EQ(c::to_hex(c::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(c::to_hex(c::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Pieces of every size across the 64-byte block boundaries give the one-shot digest, and
  // the object starts afresh after finish().
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  c::Sha256 h;
  // Piece sizes grow 1, 2, 3 and so on, so pieces start at 0, 1, 3, 6 and straddle the block
  // boundaries in shifting ways; after 44 pieces (990 bytes) substr cuts the 45th down to the last
  // 10 bytes.
  for (std::size_t at = 0, n = 1; at < data.size(); at += n, ++n)
    h.update(std::string_view(data).substr(at, n));
  EXPECT_EQ(h.finish(), c::sha256(data));
  h.update("abc");
  EXPECT_EQ(h.finish(), c::sha256("abc"));
}

TEST(Crypto, Blake2b512OneShotAndStreamed) {
  // RFC 7693, appendix A.
  EXPECT_EQ(c::to_hex(c::blake2b_512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 11));
  c::Blake2b512 h;
  // The same growing pieces as for SHA-256, over bytes i × 11 cut to a char.
  for (std::size_t at = 0, n = 1; at < data.size(); at += n, ++n)
    h.update(std::string_view(data).substr(at, n));
  EXPECT_EQ(h.finish(), c::blake2b_512(data));
  h.update("abc");
  EXPECT_EQ(h.finish(), c::blake2b_512("abc"));
}

TEST(Crypto, HmacAndHkdfVectors) {
  // RFC 4231 test case 2.
  EXPECT_EQ(c::to_hex(c::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 5869 test cases 1 and 3 (42 bytes: two expand blocks).
  struct Case {
    const char* name;
    std::string salt, info;
    const char* okm;
  } cases[] = {
      {"case 1", unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // The same 22-byte input keying material serves both cases; case 3 has an empty salt and empty
  // info.
  const std::string ikm(22, '\x0b');
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string okm(42, '\0');
    ASSERT_TRUE(
        c::hkdf_sha256(k.salt, ikm, k.info, {reinterpret_cast<unsigned char*>(okm.data()), 42}));
    EXPECT_EQ(c::to_hex(okm), k.okm);
  }
  // 255 blocks of 32 bytes, 8160 bytes, is the most HKDF with SHA-256 can expand to, so one byte
  // more must be refused.
  std::vector<unsigned char> too_long(255 * 32 + 1);
  EXPECT_FALSE(c::hkdf_sha256("", ikm, "", too_long));
}

TEST(Crypto, X25519Rfc7748) {
  auto alice = array_of<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = array_of<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // Each public key is derived from its private scalar; both must match the expected bytes, and
  // the two sides must then reach the same shared secret.
  auto alice_pub = c::x25519_public(alice);
  auto bob_pub = c::x25519_public(bob);
  EXPECT_EQ(c::to_hex(alice_pub),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(c::to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  c::Bytes<32> ab{}, ba{};
  ASSERT_TRUE(c::x25519(alice, bob_pub, ab));
  ASSERT_TRUE(c::x25519(bob, alice_pub, ba));
  EXPECT_EQ(c::to_hex(ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(ab, ba);

  // Peer keys of small order give an all-zero secret that anyone can compute: refused.
  for (const char* peer : {"0000000000000000000000000000000000000000000000000000000000000000",
                           "0100000000000000000000000000000000000000000000000000000000000000",
                           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    SCOPED_TRACE(peer);
    c::Bytes<32> shared{};
    // Filling the output with 0xAA first lets the check below show that a refused agreement
    // overwrites it with zeros rather than leaving it as it was.
    shared.fill(0xAA);
    EXPECT_FALSE(c::x25519(alice, array_of<32>(peer), shared));
    EXPECT_EQ(shared, c::Bytes<32>{});
  }
}

TEST(Crypto, Ed25519Rfc8032AndStrictVerification) {
  // RFC 8032 section 7.1, test 1 (empty message).
  auto key = c::ed25519_from_seed(
      array_of<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(c::to_hex(key.public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = c::ed25519_sign(key, "");
  EXPECT_EQ(c::to_hex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string pk(c::view(key.public_key()));
  const std::string good(c::view(sig));
  EXPECT_TRUE(c::ed25519_verify(good, "", pk));

  // s + L (the group order) is the same scalar, but not in canonical form.
  std::string s_plus_l = good;
  const auto order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds byte by byte from the lowest byte up with a carry, over the s half of the signature at
  // offsets 32 to 63.
  for (int i = 0; i < 32; ++i) {
    unsigned v =
        static_cast<unsigned char>(s_plus_l[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    s_plus_l[32 + i] = static_cast<char>(v & 0xFF);
    carry = v >> 8;
  }
  // A zero carry shows that s + L still fits in 32 bytes, so the altered signature stays 64 bytes
  // long and is refused for being unreduced, not for its length.
  ASSERT_EQ(carry, 0u);
  std::string flipped = good;
  // Flips the low bit of a byte in the R half, the first 32 bytes.
  flipped[10] ^= 0x01;
  const std::string identity =
      unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // With A = identity, R = identity and s = 0, [s]B = R + [k]A holds for every message.
  const std::string forged = identity + std::string(32, '\0');

  struct Case {
    const char* name;
    std::string sig, msg, pk;
  } refused[] = {
      {"other message", good, "x", pk},
      {"flipped bit", flipped, "", pk},
      {"s not reduced", s_plus_l, "", pk},
      {"identity key forgery", forged, "any message", identity},
      {"short signature", good.substr(0, 63), "", pk},
      {"short key", good, "", pk.substr(0, 31)},
  };
  // The last two cases fail on length alone: 63 signature bytes instead of 64, and 31 key bytes
  // instead of 32.
  for (const auto& k : refused) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(c::ed25519_verify(k.sig, k.msg, k.pk));
  }

  EXPECT_TRUE(c::ed25519_is_point(pk));
  EXPECT_TRUE(c::ed25519_is_point(identity));  // decodes; refused later as of small order
  EXPECT_FALSE(c::ed25519_is_point(
      unhex("0200000000000000000000000000000000000000000000000000000000000000")));
  // A 31-byte string is not a point, whatever its bytes.
  EXPECT_FALSE(c::ed25519_is_point(pk.substr(1)));
}

TEST(Crypto, AeadSealAndOpen) {
  c::Bytes<32> key{};
  c::Bytes<12> nonce{};
  // Key and nonce are random, so only the round trip and the refusals are checked, not fixed
  // ciphertext.
  c::random_bytes(key);
  c::random_bytes(nonce);
  const std::string plain = "chunk bytes";
  // The sealed output must be exactly the plaintext size plus the tag size; one byte more is
  // refused by both seal and open below.
  std::string sealed(plain.size() + c::kAeadTagBytes, '\0');
  auto span_of = [](std::string& s) {
    return std::span<unsigned char>(reinterpret_cast<unsigned char*>(s.data()), s.size());
  };
  ASSERT_TRUE(c::aead_seal(key, nonce, plain, span_of(sealed)));
  std::string opened(plain.size(), '\0');
  ASSERT_TRUE(c::aead_open(key, nonce, sealed, span_of(opened)));
  EXPECT_EQ(opened, plain);

  std::string tampered = sealed;
  tampered.back() ^= 0x80;
  // Prefilled with 'x', so the check after it shows that a failed open wrote zeros over the whole
  // buffer.
  std::string out(plain.size(), 'x');
  EXPECT_FALSE(c::aead_open(key, nonce, tampered, span_of(out)));
  EXPECT_EQ(out, std::string(plain.size(), '\0'));  // nothing of the plaintext is left
  std::string wrong_size(plain.size() + 1, '\0');
  EXPECT_FALSE(c::aead_open(key, nonce, sealed, span_of(wrong_size)));
  EXPECT_FALSE(c::aead_seal(key, nonce, plain, span_of(wrong_size)));
}

TEST(Crypto, HexRules) {
  // Encoding writes lowercase digits.
  EXPECT_EQ(c::to_hex(std::string("\x00\xAB\xff", 3)), "00abff");
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},   {"00abFF", std::string("\x00\xab\xff", 3)},
      {"abc", std::nullopt},  // odd
      {"zz", std::nullopt},  {"ab ", std::nullopt},
      {" ab", std::nullopt}, {"0x00", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(c::from_hex(k.text), k.bytes);
  }
  // Exactly the size asked for: 62 or 66 digits do not fill 32 bytes.
  c::Bytes<32> out{};
  // 64 digits A fill all 32 bytes with 0xAA, the last byte included.
  EXPECT_TRUE(c::from_hex_exact(std::string(64, 'A'), out));
  EXPECT_EQ(out[31], 0xAA);
  EXPECT_FALSE(c::from_hex_exact(std::string(62, 'a'), out));
  EXPECT_EQ(out, c::Bytes<32>{});  // zeroed on failure
  EXPECT_FALSE(c::from_hex_exact(std::string(66, 'a'), out));
}

TEST(Crypto, Base64Rules) {
  // Padding is on by default; passing false drops the trailing '='.
  EXPECT_EQ(c::to_base64("hi"), "aGk=");
  EXPECT_EQ(c::to_base64("hi", false), "aGk");
  // 32 zero bytes encode to 43 characters plus one '='.
  EXPECT_EQ(c::to_base64(c::Bytes<32>{}), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  struct Case {
    const char* text;
    bool padded;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", true, std::string()},
      {"aGk=", true, "hi"},
      {"aGk", true, std::nullopt},  // padding due
      {"aGk", false, "hi"},
      {"aGk=", false, std::nullopt},
      {"aGk==", true, std::nullopt},
      {"aGl=", true, std::nullopt},  // unused bits set: not canonical
      {"AB==", true, std::nullopt},
      {"AA==", true, std::string(1, '\0')},
      {"aGk=\n", true, std::nullopt},
      {" aGk=", true, std::nullopt},
      {"a-_=", true, std::nullopt},  // the URL alphabet
      {"+/8=", true, "\xfb\xff"},
      {"A", false, std::nullopt},
  };
  // Decoding is strict: padding is required when padded is true and refused otherwise, extra '=',
  // blanks, line breaks and URL-alphabet characters are rejected, and set bits left unused in the
  // last character make the text non-canonical.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.text) + (k.padded ? " padded" : " unpadded"));
    EXPECT_EQ(c::from_base64(k.text, k.padded), k.bytes);
  }
}

}  // namespace
