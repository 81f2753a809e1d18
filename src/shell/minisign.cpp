#include "shell/minisign.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"

namespace shell {
namespace {

constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kSigLen = 64;

// The blanks a signature file may carry around its lines and its base64 text.
constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trim(std::string_view s) { return base::trim(s, kBlanks); }

// The non-empty lines, each as it stands: only CR and LF end a line. The trusted comment is
// the rest of its line byte for byte (signed so), so white space is never trimmed here.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    auto line = text.substr(0, end);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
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

namespace {

// A signature and the key it must verify against, read and matched; the data comes next.
struct Parsed {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the data
  std::string key;         // the Ed25519 public key
  std::string sig;         // the signature
  std::optional<std::pair<std::string, std::string>> trusted;  // comment, global signature
};

base::Result<Parsed> parse(std::string_view signature_b64, std::string_view pubkey_b64) {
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

  Parsed p;
  p.prehashed = alg == "ED";
  p.key = key->substr(2 + kKeyIdLen);
  p.sig = sig->substr(2 + kKeyIdLen);
  if (sig_lines.size() >= 3) {
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!sig_lines[2].starts_with(kTrusted) || sig_lines.size() < 4)
      return base::fail("the signature is malformed");
    auto global = decode_base64(sig_lines[3]);
    if (!global || global->size() != kSigLen) return base::fail("the signature is malformed");
    p.trusted.emplace(std::string(sig_lines[2].substr(kTrusted.size())), std::move(*global));
  }
  return p;
}

// `msg` is the data, or its BLAKE2b-512 hash for a prehashed signature.
base::Status verify(const Parsed& p, std::string_view msg) {
  if (!base::crypto::ed25519_verify(p.sig, msg, p.key))
    return base::fail("the signature does not match the package");
  // The trusted comment, when present, is bound to the signature by the global signature.
  if (p.trusted &&
      !base::crypto::ed25519_verify(p.trusted->second, p.sig + p.trusted->first, p.key))
    return base::fail("the trusted comment signature does not match");
  return {};
}

std::string read_error() {
  return fmt::format("the package cannot be read: {}", base::os_error_text(errno));
}

}  // namespace

base::Status verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view pubkey_b64) {
  auto p = KESTRUNE_TRY(parse(signature_b64, pubkey_b64));
  if (!p.prehashed) return verify(p, data);
  return verify(p, base::crypto::view(base::crypto::blake2b_512(data)));
}

base::Status verify_minisign_file(const std::filesystem::path& path, std::string_view signature_b64,
                                  std::string_view pubkey_b64) {
  auto p = KESTRUNE_TRY(parse(signature_b64, pubkey_b64));
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail(read_error());
  if (p.prehashed) {
    // The hash is taken piece by piece: the package never has to fit in memory.
    base::crypto::Blake2b512 hash;
    auto read =
        base::read_pieces(fd.get(), [&hash](std::string_view piece) { hash.update(piece); });
    if (!read) return base::fail("the package cannot be read: " + read.error());
    return verify(p, base::crypto::view(hash.finish()));
  }
  // A legacy signature covers the data itself, which the check needs whole: mapped from the
  // file, its pages stay the file's and can be dropped again.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(read_error());
  if (st.st_size == 0) return verify(p, {});
  auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return base::fail(read_error());
  auto result = verify(p, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  return result;
}

}  // namespace shell
