// The program's one door to its cryptography libraries: SHA-256 (one-shot and streaming),
// HMAC-SHA256, HKDF-SHA256, BLAKE2b-512, X25519, Ed25519 with strict verification,
// ChaCha20-Poly1305 (IETF), random bytes from the operating system, and the hex and Base64
// codecs. No other file includes a cryptography header. Any thread; no shared state.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base::crypto {

template <std::size_t N>
using Bytes = std::array<unsigned char, N>;

using Digest = Bytes<32>;

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);
void wipe(std::string& text);

// Fixed-size secret material, overwritten with zeros when it goes away.
template <std::size_t N>
struct Secret {
  Bytes<N> bytes{};
  Secret() = default;
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(bytes.data(), N); }
};

template <std::size_t N>
std::string_view view(const Bytes<N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Fills `out` from the operating system's random source. A source that fails ends the
// process (the library aborts): nothing may go on with predictable keys or nonces.
void random_bytes(std::span<unsigned char> out);

// ---- hashes and key derivation ---------------------------------------------------------

// SHA-256 of `data`. The one SHA-256 of the program: file digests, manifest digests, ids.
Digest sha256(std::string_view data);

// Incremental SHA-256, for data read in blocks.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // A moved-from state may only be destroyed or assigned to.
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view data);
  // The digest of everything fed so far; the object starts afresh afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest hmac_sha256(std::string_view key, std::string_view data);

// RFC 5869 with SHA-256 (an empty salt means 32 zero bytes). Fills all of `out`; false only
// when `out` is longer than 255 blocks (8160 bytes).
bool hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info,
                 std::span<unsigned char> out);

Bytes<64> blake2b_512(std::string_view data);

// Incremental BLAKE2b-512, for data read in blocks (an update package hashed from its file).
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view data);
  // The digest of everything fed so far; the object starts afresh afterwards.
  Bytes<64> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- key agreement ---------------------------------------------------------------------

// X25519(secret, 9): the public key of a secret (clamped inside, stored unclamped).
Bytes<32> x25519_public(const Bytes<32>& secret);
// X25519(secret, peer) into `shared`. False when the result is all zero: the peer key is of
// small order, and the "shared" secret would be known to anyone.
bool x25519(const Bytes<32>& secret, const Bytes<32>& peer_public, Bytes<32>& shared);

// ---- signatures ------------------------------------------------------------------------

// An Ed25519 signing key expanded from its 32-byte seed (RFC 8032): the seed followed by the
// public key, as the signer needs them.
struct Ed25519Key {
  Secret<64> seed_and_public;
  Bytes<32> seed() const;
  Bytes<32> public_key() const;
};

Ed25519Key ed25519_from_seed(const Bytes<32>& seed);
Bytes<64> ed25519_sign(const Ed25519Key& key, std::string_view message);
// Whether 32 bytes decode as a point of the curve (compressed form). Small-order points
// decode; they are refused by the verification instead.
bool ed25519_is_point(std::string_view public_key);
// Strict RFC 8032 verification: s below the group order, R and the key not of small order,
// the key canonical, no pre-hashing. Wrong sizes are a refusal.
bool ed25519_verify(std::string_view signature, std::string_view message,
                    std::string_view public_key);

// ---- authenticated encryption ----------------------------------------------------------

inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;

// ChaCha20-Poly1305 (RFC 8439) with no associated data. `out` receives the ciphertext and
// then the tag and must hold plaintext.size() + 16 bytes. False when the cipher refuses
// (a message beyond its limit of 2^38 - 64 bytes) or `out` has the wrong size.
bool aead_seal(const Bytes<32>& key, const Bytes<12>& nonce, std::string_view plaintext,
               std::span<unsigned char> out);
// Checks the tag (in constant time) and decrypts `sealed` (ciphertext then tag) into `out`,
// which must hold sealed.size() - 16 bytes. False on a tag mismatch or a wrong size; `out`
// then holds no plaintext.
bool aead_open(const Bytes<32>& key, const Bytes<12>& nonce, std::string_view sealed,
               std::span<unsigned char> out);

// ---- text encodings --------------------------------------------------------------------

// Lower-case hex.
std::string to_hex(std::string_view bytes);
template <std::size_t N>
std::string to_hex(const Bytes<N>& bytes) {
  return to_hex(view(bytes));
}
// Hex digits of either case, an even number of them, nothing else.
std::optional<std::string> from_hex(std::string_view text);
// As from_hex, straight into `out`, and only when the text holds exactly out.size() bytes
// (secrets are decoded this way so that no copy is left behind). `out` is zeroed on failure.
bool from_hex_exact(std::string_view text, std::span<unsigned char> out);

// Standard alphabet ("+" and "/"), "=" padding unless `padded` is false.
std::string to_base64(std::string_view bytes, bool padded = true);
template <std::size_t N>
std::string to_base64(const Bytes<N>& bytes) {
  return to_base64(view(bytes));
}
// Standard alphabet, canonical: with `padded`, exactly the padding that is due; without it,
// none; unused bits zero; no white space or other characters anywhere.
std::optional<std::string> from_base64(std::string_view text, bool padded = true);

}  // namespace base::crypto
