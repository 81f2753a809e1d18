// A minisign key pair made in the test, and signatures of the forms the updater accepts.
#pragma once
#include <sodium.h>

#include <string>
#include <string_view>

namespace shell::testing {

inline std::string b64(std::string_view bytes, bool padded = true) {
  int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct SigningKey {
  std::string key_id = std::string(8, '\0');
  unsigned char pk[crypto_sign_PUBLICKEYBYTES]{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES]{};

  SigningKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    randombytes_buf(key_id.data(), key_id.size());
  }

  // As the configuration holds it: base64 without padding of the two-line text.
  std::string pubkey_config() const {
    std::string record = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key\n" + b64(record) + "\n", false);
  }

  std::string raw_sign(std::string_view msg) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    return sig;
  }

  // `alg` "Ed" signs the data, "ED" its BLAKE2b-512 hash; a trusted comment adds the global
  // signature lines.
  std::string sign(std::string_view data, std::string_view alg = "ED",
                   std::string_view trusted = "") const {
    std::string msg(data);
    if (alg == "ED") {
      std::string hash(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      msg = hash;
    }
    std::string sig = raw_sign(msg);
    std::string text = "untrusted comment: signature from minisign secret key\n" +
                       b64(std::string(alg) + key_id + sig) + "\n";
    if (!trusted.empty())
      text += "trusted comment: " + std::string(trusted) + "\n" +
              b64(raw_sign(sig + std::string(trusted))) + "\n";
    return b64(text);
  }
};

}  // namespace shell::testing
