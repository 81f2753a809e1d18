// Verification of update packages: minisign signatures (Ed25519, optionally over a BLAKE2b-512
// prehash) against the configured public key. Fails closed: anything malformed is a refusal.
// Any thread.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

// `pubkey_b64`: base64 of the public-key text ("untrusted comment: ..." then the base64 of
// "Ed" + key id (8) + key (32)). `signature_b64`: base64 of the signature text
// ("untrusted comment: ..." then the base64 of "Ed"/"ED" + key id (8) + signature (64),
// optionally followed by "trusted comment: ..." and the global signature, which is then
// checked too). "ED" signs the BLAKE2b-512 hash of the data instead of the data.
base::Status verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view pubkey_b64);
// The same check over the content of a file, read piece by piece (a prehashed signature) or
// mapped (a legacy one), so that a large package is never held in memory.
base::Status verify_minisign_file(const std::filesystem::path& path, std::string_view signature_b64,
                                  std::string_view pubkey_b64);

// Standard base64, with or without padding, surrounding white space ignored.
base::Result<std::string> decode_base64(std::string_view text);

}  // namespace shell
