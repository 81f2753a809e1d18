/*
 * Tests minisign signature checking, both against signatures built in the test from a fresh
 * Ed25519 key and against signatures made by the minisign tool itself. Each case goes through
 * expect_verdict, which checks the same bytes once in memory and once after writing them to a file
 * in a sandbox folder, so both entry points must reach the same verdict. Signatures and public
 * keys are passed as base64 of the whole minisign text, as the configuration holds them.
 */
#include "shell/minisign.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "harness.h"
#include "sandbox.h"
#include "signing.h"

namespace shell {
namespace {

using testing::b64;
using testing::SigningKey;

// The check over bytes in memory and over the same bytes in a file must agree.
void expect_verdict(const std::string& data, const std::string& signature,
                    const std::string& pubkey, bool ok) {
  auto st = verify_minisign(data, signature, pubkey);
  // When the check fails, the verifier's error text is printed beside the mismatch.
  EXPECT_EQ(st.has_value(), ok) << (st ? "" : st.error());
  test_support::FolderSandbox box("kestrune-minisign");
  auto file = box.root() / "package";
  ASSERT_TRUE(base::write_file_atomic(file, data));
  auto from_file = verify_minisign_file(file, signature, pubkey);
  EXPECT_EQ(from_file.has_value(), ok) << (from_file ? "" : from_file.error());
}

// The same signature text with every line ended by CR LF.
std::string crlf_lines(const std::string& signature) {
  // Undoes the outer base64, turns every LF into CR LF and encodes the text again, so only the
  // line endings differ from the input; the dereference assumes the signature decodes.
  const std::string lf_text = *decode_base64(signature);
  std::string text;
  for (char c : lf_text) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return b64(text);
}

TEST(ShellMinisign, AcceptsOnlyASignatureOfThisDataByThisKey) {
  SigningKey key, other;
  // The explicit length of 17 keeps the NUL and the five bytes after it; built from the literal
  // alone, the string would stop at 11 bytes.
  const std::string data("new program\0bytes", 17);
  SigningKey same_id_other_key = other;
  // A copy of the other key that carries this key's id: the ids then match, so only the Ed25519
  // check can refuse its signatures.
  same_id_other_key.key_id = key.key_id;

  std::string tampered_trusted = key.sign(data, "ED", "timestamp:1\tfile:pkg");
  {
    // Change the trusted comment but keep its global signature.
    auto text = *decode_base64(tampered_trusted);
    // The global signature covers the signature bytes followed by the trusted comment, so editing
    // the comment text must make verification fail.
    text.replace(text.find("file:pkg"), 8, "file:evil");
    tampered_trusted = b64(text);
  }

  // Ed signs the data itself and ED signs its BLAKE2b-512 hash; both must verify, empty data
  // included, and a trusted comment that is empty, ends in white space or sits on CR LF lines must
  // not break the global check.
  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string pubkey;
    bool ok;
  } cases[] = {
      {"prehashed", data, key.sign(data, "ED"), key.pubkey_config(), true},
      {"plain", data, key.sign(data, "Ed"), key.pubkey_config(), true},
      {"with trusted comment", data, key.sign(data, "ED", "timestamp:1\tfile:pkg"),
       key.pubkey_config(), true},
      {"empty trusted comment", data, key.sign(data, "ED", ""), key.pubkey_config(), true},
      {"trusted comment ending in white space", data, key.sign(data, "ED", " x \t"),
       key.pubkey_config(), true},
      {"trusted comment, lines ended by CR LF", data, crlf_lines(key.sign(data, "ED", "x")),
       key.pubkey_config(), true},
      {"tampered data", data + "!", key.sign(data), key.pubkey_config(), false},
      {"other key id", data, other.sign(data), key.pubkey_config(), false},
      {"same key id, other key", data, same_id_other_key.sign(data), key.pubkey_config(), false},
      {"tampered trusted comment", data, tampered_trusted, key.pubkey_config(), false},
      {"signature not base64", data, "%%%", key.pubkey_config(), false},
      {"signature of one line", data, b64("untrusted comment: x\n"), key.pubkey_config(), false},
      {"unknown algorithm", data,
       b64("untrusted comment: x\n" + b64("Xx" + key.key_id + std::string(64, 'a'))),
       key.pubkey_config(), false},
      {"empty signature", data, "", key.pubkey_config(), false},
      {"empty data, plain", "", key.sign("", "Ed"), key.pubkey_config(), true},
      {"empty data, prehashed", "", key.sign(""), key.pubkey_config(), true},
      {"malformed public key", data, key.sign(data), b64("not a key"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_verdict(c.data, c.signature, c.pubkey, c.ok);
  }
}

// Keys and signatures made by the minisign tool itself, in its default (prehashed) and legacy
// forms: the configured key is the base64 of its public-key file, a signature the base64 of
// its signature file.
TEST(ShellMinisign, SignaturesOfTheMinisignToolVerify) {
  test_support::FolderSandbox box("kestrune-minisign");
  auto at = [&](const char* name) { return (box.root() / name).string(); };
  auto minisign = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    return test_support::run_program(args);
  };
  // -G writes a key pair to the given public and secret files; -W leaves the secret key without a
  // password, so signing needs no prompt.
  auto made = minisign({"-G", "-W", "-p", at("a.pub"), "-s", at("a.key")});
  if (!made.started) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_EQ(minisign({"-G", "-W", "-p", at("b.pub"), "-s", at("b.key")}).exit_code, 0);

  // The literal is split after \x7f because a hex escape would otherwise swallow the hex digit E
  // that follows; the 27 bytes are 1 + 15 + the NUL + 10.
  const std::string package(
      "\x7f"
      "ELF new program\0with a NUL",
      27);
  ASSERT_TRUE(base::write_file_atomic(at("pkg"), package));
  // -S signs the file named by -m into the file named by -x; -l makes the legacy form that signs
  // the data rather than its hash, and -t sets the trusted comment.
  struct Signed {
    const char* file;
    std::vector<std::string> args;
  } signatures[] = {
      {"default.minisig", {"-S", "-s", at("a.key"), "-m", at("pkg"), "-x", at("default.minisig")}},
      {"legacy.minisig",
       {"-S", "-l", "-s", at("a.key"), "-m", at("pkg"), "-x", at("legacy.minisig")}},
      {"other.minisig", {"-S", "-s", at("b.key"), "-m", at("pkg"), "-x", at("other.minisig")}},
      {"blank.minisig",
       {"-S", "-s", at("a.key"), "-m", at("pkg"), "-x", at("blank.minisig"), "-t", " "}},
      {"spaced.minisig",
       {"-S", "-s", at("a.key"), "-m", at("pkg"), "-x", at("spaced.minisig"), "-t", "x "}},
  };
  for (const auto& s : signatures) {
    auto run = minisign(s.args);
    ASSERT_EQ(run.exit_code, 0) << s.file << ": " << run.err;
  }
  auto config_of = [&](const char* file) {
    // The public key is encoded without padding, like pubkey_config, while signatures keep their
    // padding.
    return testing::b64(*base::read_file(at(file)), false);
  };
  auto signature_of = [&](const char* file) { return testing::b64(*base::read_file(at(file))); };

  struct Case {
    const char* name;
    std::string data;
    const char* signature;
    bool ok;
  } cases[] = {
      {"default form", package, "default.minisig", true},
      {"legacy form", package, "legacy.minisig", true},
      {"signed by another minisign key", package, "other.minisig", false},
      {"trusted comment of one blank", package, "blank.minisig", true},
      {"trusted comment ending in a blank", package, "spaced.minisig", true},
      {"default form over changed bytes", package + "!", "default.minisig", false},
      {"legacy form over changed bytes",
       "\x7f"
       "ELF old program",
       "legacy.minisig", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is checked against key a, so other.minisig must fail, and changed bytes must fail
    // under both the default and the legacy form.
    expect_verdict(c.data, signature_of(c.signature), config_of("a.pub"), c.ok);
  }
}

TEST(ShellMinisign, Base64WithAndWithoutPadding) {
  // Padding is optional and surrounding white space is ignored, but a character outside the
  // alphabet refuses the whole input.
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGk"), "hi");
  EXPECT_EQ(decode_base64(" aGk=\n"), "hi");
  EXPECT_FALSE(decode_base64("a*Gk"));
}

}  // namespace
}  // namespace shell
