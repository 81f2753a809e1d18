#include "base/crypto.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace base::crypto {
namespace {

// The library picks its fastest code (vector units) and opens the random source here;
// every entry point calls it first. Thread-safe, and only the first call does work.
void ready() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

void wipe(void* data, std::size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

void wipe(std::string& text) {
  wipe(text.data(), text.size());
  text.clear();
}

void random_bytes(std::span<unsigned char> out) {
  ready();
  randombytes_buf(out.data(), out.size());
}

// SHA-256 goes through OpenSSL: its code uses the processor's SHA instructions and hashes
// several times faster than the portable code of the other library, which the directory
// scan of a transfer (every byte of every file) would feel.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
  }
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  if (!data.empty() && EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) std::abort();
}

Digest Sha256::finish() {
  Digest out{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out.data(), &n) != 1 || n != out.size() ||
      EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    std::abort();
  return out;
}

Digest sha256(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

Digest hmac_sha256(std::string_view key, std::string_view data) {
  ready();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, bytes_of(key), key.size());
  crypto_auth_hmacsha256_update(&st, bytes_of(data), data.size());
  Digest out{};
  crypto_auth_hmacsha256_final(&st, out.data());
  wipe(&st, sizeof st);
  return out;
}

bool hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info,
                 std::span<unsigned char> out) {
  constexpr std::size_t kHash = 32;
  if (out.size() > 255 * kHash) return false;
  const Bytes<kHash> zero_salt{};
  Secret<kHash> prk;
  prk.bytes = hmac_sha256(salt.empty() ? view(zero_salt) : salt, ikm);
  // T(i) = HMAC(PRK, T(i-1) | info | i), the output is T(1) | T(2) | ...
  Secret<kHash> block;
  std::string input;
  for (std::size_t done = 0, i = 1; done < out.size(); ++i) {
    input.assign(i == 1 ? std::string_view() : view(block.bytes));
    input.append(info);
    input.push_back(static_cast<char>(i));
    block.bytes = hmac_sha256(view(prk.bytes), input);
    std::size_t n = std::min(kHash, out.size() - done);
    std::memcpy(out.data() + done, block.bytes.data(), n);
    done += n;
  }
  wipe(input);
  return true;
}

Bytes<64> blake2b_512(std::string_view data) {
  ready();
  Bytes<64> out{};
  crypto_generichash(out.data(), out.size(), bytes_of(data), data.size(), nullptr, 0);
  return out;
}

struct Blake2b512::State {
  crypto_generichash_state st;
  void reset() { crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX); }
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  ready();
  state_->reset();
}
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view data) {
  crypto_generichash_update(&state_->st, bytes_of(data), data.size());
}

Bytes<64> Blake2b512::finish() {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  Bytes<64> out{};
  crypto_generichash_final(&state_->st, out.data(), out.size());
  state_->reset();
  return out;
}

Bytes<32> x25519_public(const Bytes<32>& secret) {
  ready();
  Bytes<32> out{};
  crypto_scalarmult_base(out.data(), secret.data());
  return out;
}

bool x25519(const Bytes<32>& secret, const Bytes<32>& peer_public, Bytes<32>& shared) {
  ready();
  // The library answers -1 for an all-zero result (and for small-order peer keys, which
  // give one); the output is then not to be used.
  if (crypto_scalarmult(shared.data(), secret.data(), peer_public.data()) != 0) {
    wipe(shared.data(), shared.size());
    return false;
  }
  return true;
}

Bytes<32> Ed25519Key::seed() const {
  Bytes<32> out{};
  std::memcpy(out.data(), seed_and_public.bytes.data(), 32);
  return out;
}

Bytes<32> Ed25519Key::public_key() const {
  Bytes<32> out{};
  std::memcpy(out.data(), seed_and_public.bytes.data() + 32, 32);
  return out;
}

Ed25519Key ed25519_from_seed(const Bytes<32>& seed) {
  ready();
  static_assert(crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32);
  Ed25519Key key;
  Bytes<32> pk{};
  crypto_sign_seed_keypair(pk.data(), key.seed_and_public.bytes.data(), seed.data());
  return key;
}

Bytes<64> ed25519_sign(const Ed25519Key& key, std::string_view message) {
  ready();
  Bytes<64> sig{};
  crypto_sign_detached(sig.data(), nullptr, bytes_of(message), message.size(),
                       key.seed_and_public.bytes.data());
  return sig;
}

bool ed25519_is_point(std::string_view public_key) {
  ready();
  if (public_key.size() != 32) return false;
  // Adding a point to itself decodes it (and checks it lies on the curve) without the
  // subgroup and small-order checks of the library's point validation.
  Bytes<32> sum{};
  return crypto_core_ed25519_add(sum.data(), bytes_of(public_key), bytes_of(public_key)) == 0;
}

bool ed25519_verify(std::string_view signature, std::string_view message,
                    std::string_view public_key) {
  ready();
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES)
    return false;
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(),
                                     bytes_of(public_key)) == 0;
}

bool aead_seal(const Bytes<32>& key, const Bytes<12>& nonce, std::string_view plaintext,
               std::span<unsigned char> out) {
  ready();
  static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kAeadKeyBytes &&
                crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kAeadNonceBytes &&
                crypto_aead_chacha20poly1305_ietf_ABYTES == kAeadTagBytes);
  // Beyond the limit the library does not fail but aborts the process.
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      out.size() != plaintext.size() + kAeadTagBytes)
    return false;
  unsigned long long n = 0;
  return crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &n, bytes_of(plaintext),
                                                   plaintext.size(), nullptr, 0, nullptr,
                                                   nonce.data(), key.data()) == 0 &&
         n == out.size();
}

bool aead_open(const Bytes<32>& key, const Bytes<12>& nonce, std::string_view sealed,
               std::span<unsigned char> out) {
  ready();
  if (sealed.size() < kAeadTagBytes || out.size() != sealed.size() - kAeadTagBytes) return false;
  unsigned long long n = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, bytes_of(sealed),
                                                sealed.size(), nullptr, 0, nonce.data(),
                                                key.data()) != 0 ||
      n != out.size()) {
    wipe(out.data(), out.size());
    return false;
  }
  return true;
}

std::string to_hex(std::string_view bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes_of(bytes), bytes.size());
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  if (!from_hex_exact(text, {reinterpret_cast<unsigned char*>(out.data()), out.size()}))
    return std::nullopt;
  return out;
}

bool from_hex_exact(std::string_view text, std::span<unsigned char> out) {
  std::size_t len = 0;
  // With no end pointer the library refuses anything but hex digits up to the text's end.
  if (text.size() != out.size() * 2 ||
      sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) !=
          0 ||
      len != out.size()) {
    wipe(out.data(), out.size());
    return false;
  }
  return true;
}

std::string to_base64(std::string_view bytes, bool padded) {
  int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> from_base64(std::string_view text, bool padded) {
  int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // No characters to ignore and no end pointer: the whole text must be Base64; the library
  // also refuses missing or extra padding and non-zero unused bits.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, variant) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace base::crypto
