#include "shell/minisign.h"

#include <vector>

#include "base/crypto.h"

namespace shell {
namespace {

constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kSigLen = 64;

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = trim(text.substr(0, nl));
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

base::Result<std::string> decode_base64(std::string_view text) {
  text = trim(text);
  for (bool padded : {true, false}) {
    if (auto out = base::crypto::from_base64(text, padded)) return std::move(*out);
  }
  return base::fail("invalid base64");
}

base::Status verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view pubkey_b64) {
  auto key_text = decode_base64(pubkey_b64);
  if (!key_text) return base::fail("the configured public key is not valid base64");
  auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:"))
    return base::fail("the configured public key is malformed");
  auto key = decode_base64(key_lines[1]);
  if (!key || key->size() != 2 + kKeyIdLen + kKeyLen || key->substr(0, 2) != "Ed")
    return base::fail("the configured public key is malformed");

  auto sig_text = decode_base64(signature_b64);
  if (!sig_text) return base::fail("the signature is not valid base64");
  auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() < 2 || !sig_lines[0].starts_with("untrusted comment:"))
    return base::fail("the signature is malformed");
  auto sig = decode_base64(sig_lines[1]);
  if (!sig || sig->size() != 2 + kKeyIdLen + kSigLen)
    return base::fail("the signature is malformed");
  auto alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return base::fail("the signature algorithm is not supported");
  if (sig->compare(2, kKeyIdLen, *key, 2, kKeyIdLen) != 0)
    return base::fail("the signature was made with another key");

  auto pk = key->substr(2 + kKeyIdLen);
  auto raw_sig = sig->substr(2 + kKeyIdLen);
  std::string prehash;
  std::string_view msg = data;
  if (alg == "ED") {
    prehash = std::string(base::crypto::view(base::crypto::blake2b_512(data)));
    msg = prehash;
  }
  if (!base::crypto::ed25519_verify(raw_sig, msg, pk))
    return base::fail("the signature does not match the package");

  // The trusted comment, when present, is bound to the signature by the global signature.
  if (sig_lines.size() >= 3) {
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!sig_lines[2].starts_with(kTrusted) || sig_lines.size() < 4)
      return base::fail("the signature is malformed");
    auto global = decode_base64(sig_lines[3]);
    if (!global || global->size() != kSigLen) return base::fail("the signature is malformed");
    std::string signed_part(sig->substr(2 + kKeyIdLen));
    signed_part += sig_lines[2].substr(kTrusted.size());
    if (!base::crypto::ed25519_verify(*global, signed_part, pk))
      return base::fail("the trusted comment signature does not match");
  }
  return {};
}

}  // namespace shell
