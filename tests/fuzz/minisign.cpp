// The update signature reader. The first byte picks what the rest is:
//   0: the signature text (before base64), checked against our key over a fixed package;
//   1: the public-key text (before base64), with a genuine signature;
//   2: a package; what our key signs (prehashed or not, with a trusted comment or not)
//      verifies, and no longer once one bit of the package is flipped;
//   3: package, signature and key as received, separated by NUL bytes.
#include "shell/minisign.h"

#include <string>

#include "base/crypto.h"
#include "fuzz.h"
#include "unit/shell/signing.h"

namespace {

using shell::testing::b64;

const shell::testing::SigningKey& signer() {
  static const shell::testing::SigningKey key = [] {
    shell::testing::SigningKey k;
    base::crypto::Bytes<32> seed{};
    seed.fill(3);
    k.key = base::crypto::ed25519_from_seed(seed);
    k.key_id = "fuzzkey1";
    return k;
  }();
  return key;
}

constexpr std::string_view kPackage = "package bytes";

void signed_package(std::string_view package) {
  const auto& key = signer();
  const auto pubkey = key.pubkey_config();
  for (std::string_view alg : {"ED", "Ed"}) {
    for (std::string_view trusted : {"", "timestamp:1700000000\tfile:package"}) {
      auto sig = key.sign(package, alg, trusted);
      FUZZ_CHECK(shell::verify_minisign(package, sig, pubkey).has_value());
      if (package.empty()) continue;
      auto flipped = fuzz::with_bit_flipped(
          package, static_cast<unsigned char>(package[0]) * 8 + package.size());
      FUZZ_CHECK(!shell::verify_minisign(flipped, sig, pubkey).has_value());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto rest = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)shell::verify_minisign(kPackage, b64(rest), signer().pubkey_config());
      break;
    case 1:
      (void)shell::verify_minisign(kPackage, signer().sign(kPackage), b64(rest));
      break;
    case 2:
      signed_package(rest);
      break;
    default: {
      auto first = rest.find('\0');
      auto second = first == std::string_view::npos ? first : rest.find('\0', first + 1);
      if (second == std::string_view::npos) {
        (void)shell::decode_base64(rest);
        break;
      }
      (void)shell::verify_minisign(rest.substr(0, first),
                                   rest.substr(first + 1, second - first - 1),
                                   rest.substr(second + 1));
    }
  }
  return 0;
}
