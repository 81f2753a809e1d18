// A minisign key pair made in the test, and signatures of the forms the updater accepts.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"

namespace shell::testing {

inline std::string b64(std::string_view bytes, bool padded = true) {
  return base::crypto::to_base64(bytes, padded);
}

struct SigningKey {
  std::string key_id = std::string(8, '\0');
  base::crypto::Ed25519Key key;

  SigningKey() {
    base::crypto::Secret<32> seed;
    base::crypto::random_bytes(seed.bytes);
    key = base::crypto::ed25519_from_seed(seed.bytes);
    base::crypto::random_bytes({reinterpret_cast<unsigned char*>(key_id.data()), key_id.size()});
  }

  // As the configuration holds it: base64 without padding of the two-line text.
  std::string pubkey_config() const {
    std::string record = "Ed" + key_id + std::string(base::crypto::view(key.public_key()));
    return b64("untrusted comment: minisign public key\n" + b64(record) + "\n", false);
  }

  std::string raw_sign(std::string_view msg) const {
    return std::string(base::crypto::view(base::crypto::ed25519_sign(key, msg)));
  }

  // `alg` "Ed" signs the data, "ED" its BLAKE2b-512 hash; a trusted comment (empty is one too)
  // adds the global signature lines.
  std::string sign(std::string_view data, std::string_view alg = "ED",
                   std::optional<std::string_view> trusted = std::nullopt) const {
    std::string msg(data);
    if (alg == "ED") msg = std::string(base::crypto::view(base::crypto::blake2b_512(data)));
    std::string sig = raw_sign(msg);
    std::string text = "untrusted comment: signature from minisign secret key\n" +
                       b64(std::string(alg) + key_id + sig) + "\n";
    if (trusted)
      text += "trusted comment: " + std::string(*trusted) + "\n" +
              b64(raw_sign(sig + std::string(*trusted))) + "\n";
    return b64(text);
  }
};

}  // namespace shell::testing
