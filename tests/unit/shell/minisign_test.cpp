#include "shell/minisign.h"

#include <gtest/gtest.h>

#include "signing.h"

namespace shell {
namespace {

using testing::b64;
using testing::SigningKey;

TEST(ShellMinisign, AcceptsOnlyASignatureOfThisDataByThisKey) {
  SigningKey key, other;
  const std::string data("new program\0bytes", 17);
  SigningKey same_id_other_key = other;
  same_id_other_key.key_id = key.key_id;

  std::string tampered_trusted = key.sign(data, "ED", "timestamp:1\tfile:pkg");
  {
    // Change the trusted comment but keep its global signature.
    auto text = *decode_base64(tampered_trusted);
    text.replace(text.find("file:pkg"), 8, "file:evil");
    tampered_trusted = b64(text);
  }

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
      {"malformed public key", data, key.sign(data), b64("not a key"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = verify_minisign(c.data, c.signature, c.pubkey);
    EXPECT_EQ(st.has_value(), c.ok) << (st ? "" : st.error());
  }
}

TEST(ShellMinisign, Base64WithAndWithoutPadding) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGk"), "hi");
  EXPECT_EQ(decode_base64(" aGk=\n"), "hi");
  EXPECT_FALSE(decode_base64("a*Gk"));
}

}  // namespace
}  // namespace shell
