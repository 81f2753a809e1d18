/*
 * Stores, loads and publishes this device's linkage keys. create_linkage_keys draws both secrets,
 * derives the public texts and writes everything as hex and Base64 into the 0600 key file.
 * load_linkage_keys reads that file back, rebuilds the signing key from the Ed25519 seed and keeps
 * the public texts as stored. linkage_enable loads or creates a key set and then registers its
 * X25519 public key, and status_of turns a key set into the shown status with its fingerprint.
 * Texts that hold secrets are wiped after the step that copies them.
 */
#include "linkage/keys.h"

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "net/http.h"

namespace linkage {

namespace crypto = base::crypto;

// Clears the hex secrets so a StoredKeys left after loading or creating does not leave them in
// freed memory.
StoredKeys::~StoredKeys() {
  crypto::wipe(x25519_secret);
  crypto::wipe(ed25519_secret);
}

std::optional<std::filesystem::path> linkage_keys_path() {
  return base::data_file(kLinkageKeysFile);
}

crypto::Ed25519Key signing_key_from_secret(const crypto::Bytes<32>& secret) {
  return crypto::ed25519_from_seed(secret);
}

std::optional<LinkageKeys> load_linkage_keys() {
  auto path = linkage_keys_path();
  if (!path) return std::nullopt;
  auto text = base::read_file(*path);
  if (!text) return std::nullopt;
  auto value = base::parse_json(*text);
  // The raw text holds both secrets in hex, so it is wiped right after parsing, whether or not
  // parsing succeeded.
  crypto::wipe(*text);
  if (!value) return std::nullopt;
  auto stored = base::from_json<StoredKeys>(*value);
  // The parsed value holds copies of the secret texts too.
  if (value->is_object()) {
    for (const char* member : {"x25519_secret", "ed25519_secret"}) {
      auto it = value->find(member);
      if (it != value->end() && it->is_string()) crypto::wipe(it->get_ref<std::string&>());
    }
  }
  // Checked only after the parsed copies are wiped, so a file that is not a StoredKeys still has
  // its secret texts cleared.
  if (!stored) return std::nullopt;
  LinkageKeys keys;
  crypto::Secret<32> ed_secret;
  // Each secret must decode to exactly 32 bytes; a short, long or non-hex text makes the whole set
  // read as absent.
  if (!crypto::from_hex_exact(stored->x25519_secret, keys.x25519_secret.bytes) ||
      !crypto::from_hex_exact(stored->ed25519_secret, ed_secret.bytes))
    return std::nullopt;
  keys.signing_key = signing_key_from_secret(ed_secret.bytes);
  // The public texts are copied as stored, not recomputed from the secrets.
  keys.x25519_public_b64 = stored->x25519_public_b64;
  keys.ed25519_public_hex = stored->ed25519_public_hex;
  return keys;
}

std::string pubkey_fingerprint(std::string_view pubkey_text) {
  auto decoded = crypto::from_base64(pubkey_text);
  auto digest = crypto::to_hex(crypto::sha256(decoded ? std::string_view(*decoded) : pubkey_text));
  // The file's 44-character Base64 key decodes to 32 bytes, and its SHA-256 gives 64 hex digits,
  // of which the last 4 are kept. Text that is not such Base64 is hashed as it stands, so every
  // input yields four digits.
  return digest.substr(digest.size() - 4);
}

base::Result<LinkageKeys> create_linkage_keys() {
  LinkageKeys keys;
  crypto::random_bytes(keys.x25519_secret.bytes);
  crypto::Secret<32> ed_secret;
  crypto::random_bytes(ed_secret.bytes);
  keys.signing_key = signing_key_from_secret(ed_secret.bytes);
  keys.x25519_public_b64 = crypto::to_base64(crypto::x25519_public(keys.x25519_secret.bytes));
  keys.ed25519_public_hex = crypto::to_hex(keys.signing_key.public_key());

  StoredKeys stored;
  stored.x25519_secret = crypto::to_hex(keys.x25519_secret.bytes);
  stored.ed25519_secret = crypto::to_hex(ed_secret.bytes);
  stored.x25519_public_b64 = keys.x25519_public_b64;
  stored.ed25519_public_hex = keys.ed25519_public_hex;

  // Without a data folder nothing is written, and the freshly drawn keys are dropped along with
  // the error.
  auto path = linkage_keys_path();
  if (!path) return base::fail("无法定位本地数据目录");
  auto text = base::dump_pretty(base::to_json(stored));
  // Created 0600 from the start and renamed into place: the secrets are never readable by
  // anyone else, not even for a moment, and a reader never meets half a file.
  auto written = base::write_file_atomic(*path, text, base::kSecretFileMode);
  // The serialized text holds both secrets and is wiped whether or not the write succeeded.
  crypto::wipe(text);
  if (!written) return base::fail(written.error());
  base::log::info(kKeypairTarget, "[linkage] 新互传密钥对已生成并落盘");
  return keys;
}

base::Status register_linkage_pubkey(const std::string& hardware_id, std::string_view pubkey_b64) {
  base::Json body = {{"pubkey", std::string(pubkey_b64)}};
  auto response = KESTRUNE_TRY(cloud::post_json_authed(hardware_id, kRegisterPubkeyPath, body));
  // A request that fails has already returned above; a response that is not ok becomes the
  // server's error text.
  if (!response.ok()) return base::fail(net::server_error_text(response));
  base::log::info(kKeypairTarget, "[linkage] linkage_pubkey 已上送");
  return {};
}

LinkageStatus status_of(const LinkageKeys& keys) {
  return {true, keys.x25519_public_b64, pubkey_fingerprint(keys.x25519_public_b64)};
}

LinkageStatus linkage_status() {
  auto keys = load_linkage_keys();
  // A missing or unreadable key file shows as {"enabled":false}.
  if (!keys) return {};
  return status_of(*keys);
}

base::Result<LinkageStatus> linkage_enable() {
  auto hardware_id = cloud::current_hardware_id();
  auto keys = load_linkage_keys();
  // A readable key set is reused; only when loading fails is a new one created, replacing whatever
  // file was there.
  if (!keys) keys = KESTRUNE_TRY(create_linkage_keys());
  // Registration runs on every call, even with reused keys. If it fails, a newly written file
  // stays on disk, and a later call reuses it.
  KESTRUNE_TRY(register_linkage_pubkey(hardware_id, keys->x25519_public_b64));
  return status_of(*keys);
}

}  // namespace linkage
