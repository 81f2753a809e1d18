// This device's linkage key set: an X25519 pair for key agreement with peer devices and an
// Ed25519 pair for signing transfer manifests, kept in "linkage_keys.json" (0600), plus the
// two commands that show and create it. Any thread; a key set belongs to the one operation
// (command call or transfer thread) that loaded it and wipes its secrets when it goes away.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/crypto.h"
#include "base/json.h"
#include "base/result.h"

namespace linkage {

inline constexpr std::string_view kKeypairTarget = "kestrune_client::linkage::keypair";
inline constexpr std::string_view kLinkageKeysFile = "linkage_keys.json";
inline constexpr std::string_view kRegisterPubkeyPath = "/api/v1/device/linkage/register-pubkey";

// The record of "linkage_keys.json". The secret texts are wiped when it goes away.
struct StoredKeys {
  std::string x25519_secret;       // 64 hex digits
  std::string ed25519_secret;      // 64 hex digits: the RFC 8032 seed
  std::string x25519_public_b64;   // standard Base64, padded (44 characters)
  std::string ed25519_public_hex;  // 64 lower-case hex digits

  StoredKeys() = default;
  StoredKeys(const StoredKeys&) = default;
  StoredKeys& operator=(const StoredKeys&) = default;
  ~StoredKeys();

  static constexpr auto fields() {
    return std::tuple{base::field("x25519_secret", &StoredKeys::x25519_secret),
                      base::field("ed25519_secret", &StoredKeys::ed25519_secret),
                      base::field("x25519_public_b64", &StoredKeys::x25519_public_b64),
                      base::field("ed25519_public_hex", &StoredKeys::ed25519_public_hex)};
  }
};

// The key set in memory. The public texts are the file's own, neither recomputed nor checked
// against the secrets: they are what the status shows and the registration sends. The keys
// that travel in a transfer are computed from the secrets.
struct LinkageKeys {
  std::string x25519_public_b64;
  std::string ed25519_public_hex;
  base::crypto::Secret<32> x25519_secret;
  base::crypto::Ed25519Key signing_key;
};

// The answer of `linkage_status` and `linkage_enable`: {"enabled":false} without keys.
struct LinkageStatus {
  bool enabled = false;
  std::optional<std::string> pubkey_b64;
  std::optional<std::string> fingerprint;

  static constexpr auto fields() {
    return std::tuple{base::field("enabled", &LinkageStatus::enabled),
                      base::field_skip_none("pubkey_b64", &LinkageStatus::pubkey_b64),
                      base::field_skip_none("fingerprint", &LinkageStatus::fingerprint)};
  }
  bool operator==(const LinkageStatus&) const = default;
};

// "linkage_keys.json" in the data folder, or nothing when no data folder is known.
std::optional<std::filesystem::path> linkage_keys_path();

// The stored key set; nothing when the file is missing, unreadable, not a StoredKeys, or a
// secret is not exactly 32 bytes of hex (either case). Never an error: all of these read as
// linkage not being enabled.
std::optional<LinkageKeys> load_linkage_keys();

// RFC 8032 key expansion of a 32-byte secret (seed).
base::crypto::Ed25519Key signing_key_from_secret(const base::crypto::Bytes<32>& secret);

// The last four hex digits of SHA-256 over the Base64-decoded key (canonical padding), or
// over the text's own bytes when it is not such Base64. Never fails.
std::string pubkey_fingerprint(std::string_view pubkey_text);

// Generates a fresh key set and writes it as the whole of "linkage_keys.json". The file is
// created 0600 (a temporary file renamed over the old one), so no secret is ever readable by
// others. Errors: "无法定位本地数据目录", or the operating system's text.
base::Result<LinkageKeys> create_linkage_keys();

// POST of {"pubkey": ...} to the register-pubkey path with the device token. Blocking.
base::Status register_linkage_pubkey(const std::string& hardware_id, std::string_view pubkey_b64);

LinkageStatus status_of(const LinkageKeys& keys);

// The two commands. `linkage_status` reads the file only; `linkage_enable` reuses a readable
// key set (or creates one) and registers its public key on every call. Blocking.
LinkageStatus linkage_status();
base::Result<LinkageStatus> linkage_enable();

}  // namespace linkage
