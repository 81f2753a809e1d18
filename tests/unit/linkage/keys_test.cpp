/*
 * Tests the linkage key file and enabling. One test loads stored key files against many malformed
 * inputs and checks the status derived from them. Another pins the short fingerprint of a
 * public-key text. The rest cover enable, which creates a key set once, writes it owner-only and
 * posts the X25519 public key to the registration route on every call. The fixture logs the
 * sandbox in before each test so a device token exists; the fake cloud records every request for
 * comparison.
 */
#include "linkage/keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/file.h"
#include "cloud_sandbox.h"

namespace {

namespace crypto = base::crypto;

constexpr const char* kRegisterPath = "/api/v1/device/linkage/register-pubkey";
// Sixty-four hex digits decode to exactly 32 bytes, the size each stored secret must have.
const std::string kSecretA(64, 'a');
const std::string kSecretB = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";

// Builds a key file text holding both secrets and both public texts. The default public texts do
// not match the secrets; loading still accepts them because it takes them as stored.
std::string key_file(const std::string& x_secret, const std::string& ed_secret,
                     const std::string& x_public = "not-base64",
                     const std::string& ed_public = "ab") {
  // Doubled braces are fmt's escape for literal braces in the format string.
  return fmt::format(R"({{"x25519_secret":"{}","ed25519_secret":"{}","x25519_public_b64":"{}",)"
                     R"("ed25519_public_hex":"{}"}})",
                     x_secret, ed_secret, x_public, ed_public);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The 07777 mask keeps the setuid, setgid and sticky bits, so a comparison with 0600 also fails
  // if any of them is set.
  return st.st_mode & 07777;
}

class LinkageKeysTest : public ::testing::Test {
 protected:
  // Enable needs the device token that log_in provides. Tests that check the missing-credential
  // path remove it themselves.
  void SetUp() override { box.log_in(); }
  std::filesystem::path file() const { return box.data_dir() / "linkage_keys.json"; }
  void write(const std::string& text) {
    // Written with the same secret-file mode that enable uses.
    ASSERT_TRUE(base::write_file_atomic(file(), text, base::kSecretFileMode));
  }
  test_support::CloudSandbox box{test_support::Clock::System};
};

TEST_F(LinkageKeysTest, WhatLoads) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool loads;
  } cases[] = {
      {"no file", std::nullopt, false},
      {"public texts that do not belong to the secrets", key_file(kSecretA, kSecretB), true},
      {"upper-case secrets", key_file(std::string(64, 'A'), kSecretB), true},
      {"x25519 secret of 62 digits", key_file(std::string(62, 'a'), kSecretB), false},
      {"x25519 secret of 66 digits", key_file(std::string(66, 'a'), kSecretB), false},
      {"ed25519 secret of 62 digits", key_file(kSecretA, kSecretB.substr(2)), false},
      {"odd digits", key_file(std::string(63, 'a'), kSecretB), false},
      {"not hex", key_file(std::string(64, 'g'), kSecretB), false},
      {"member missing",
       R"({"x25519_secret":")" + kSecretA + R"(","ed25519_secret":")" + kSecretB +
           R"(","x25519_public_b64":"x"})",
       false},
      {"member not a text",
       R"({"x25519_secret":1,"ed25519_secret":")" + kSecretB +
           R"(","x25519_public_b64":"x","ed25519_public_hex":"y"})",
       false},
      {"member twice", key_file(kSecretA, kSecretB).replace(1, 0, R"("x25519_secret":"00",)"),
       false},
      {"not JSON", "{", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so a file left by the previous case cannot be what loads.
    std::filesystem::remove(file());
    // A case without text leaves no file at all.
    if (c.text) write(*c.text);
    auto keys = linkage::load_linkage_keys();
    EXPECT_EQ(keys.has_value(), c.loads);
    if (!keys) {
      // Any load failure leaves status equal to the default LinkageStatus, which is not enabled.
      EXPECT_EQ(linkage::linkage_status(), linkage::LinkageStatus{});
      continue;
    }
    // The stored texts are taken as they stand; the signing key comes from the secret.
    EXPECT_EQ(keys->x25519_public_b64, "not-base64");
    EXPECT_EQ(keys->ed25519_public_hex, "ab");
    EXPECT_EQ(crypto::to_hex(keys->signing_key.seed()), kSecretB);
    EXPECT_EQ(crypto::to_hex(keys->x25519_secret.bytes), kSecretA);
    // The status fingerprint is computed from the stored public text, even when that text is not
    // valid Base64.
    EXPECT_EQ(base::dump_compact(base::to_json(linkage::linkage_status())),
              R"({"enabled":true,"pubkey_b64":"not-base64","fingerprint":")" +
                  linkage::pubkey_fingerprint("not-base64") + R"("})");
  }
  // Neither loading nor status sends any request.
  EXPECT_TRUE(box.cloud().requests().empty());
}

// Fingerprints are four hex digits. For text that is not canonical Base64, they are the last four
// of the SHA-256 of the text's own bytes (substr(60) of 64 digits). The empty text gives b855, the
// ending of the empty file's hash in manifest_test.
TEST(LinkageFingerprint, Examples) {
  EXPECT_EQ(linkage::pubkey_fingerprint("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), "2925");
  EXPECT_EQ(linkage::pubkey_fingerprint("abc"), "15ad");  // not Base64: the text's own bytes
  EXPECT_EQ(linkage::pubkey_fingerprint(""), "b855");
  // Base64 without its padding is not canonical: the text's bytes are hashed instead.
  EXPECT_EQ(
      linkage::pubkey_fingerprint("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
      crypto::to_hex(crypto::sha256("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")).substr(60));
}

TEST_F(LinkageKeysTest, EnableCreatesOnceAndRegistersEveryTime) {
  box.cloud().on("POST", kRegisterPath, fake_cloud::json(200, "{}"));
  auto first = linkage::linkage_enable();
  ASSERT_TRUE(first) << first.error();

  // The file: created 0600, pretty JSON in the record's order, public texts that belong to
  // the secrets.
  EXPECT_EQ(mode_of(file()), 0600u);
  auto text = base::read_file(file());
  ASSERT_TRUE(text);
  auto stored = base::parse_as<linkage::StoredKeys>(*text);
  ASSERT_TRUE(stored);
  // The file must equal a pretty dump of the record parsed from it. So the member order and layout
  // are exactly those of StoredKeys's serialisation.
  EXPECT_EQ(*text, base::dump_pretty(base::to_json(*stored)));
  crypto::Bytes<32> x_secret{}, ed_secret{};
  ASSERT_TRUE(crypto::from_hex_exact(stored->x25519_secret, x_secret));
  ASSERT_TRUE(crypto::from_hex_exact(stored->ed25519_secret, ed_secret));
  // At creation the public texts are derived from the secrets, unlike the hand-made files in
  // WhatLoads.
  EXPECT_EQ(stored->x25519_public_b64, crypto::to_base64(crypto::x25519_public(x_secret)));
  EXPECT_EQ(stored->ed25519_public_hex,
            crypto::to_hex(crypto::ed25519_from_seed(ed_secret).public_key()));
  EXPECT_EQ(*first,
            (linkage::LinkageStatus{true, stored->x25519_public_b64,
                                    linkage::pubkey_fingerprint(stored->x25519_public_b64)}));

  // Again: the same keys, the file untouched, registered a second time.
  auto second = linkage::linkage_enable();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Byte-for-byte the same file: the second enable loads the keys and does not rewrite them.
  EXPECT_EQ(base::read_file(file()), text);
  auto sent = box.cloud().requests(kRegisterPath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    // The bearer token is the one log_in stored.
    EXPECT_EQ(r.header("authorization"), "Bearer device-token");
    EXPECT_EQ(r.body, R"({"pubkey":")" + stored->x25519_public_b64 + R"("})");
  }
  // The lines come in order: one creation line, then one post line per enable call.
  EXPECT_EQ(box.messages(base::log::Level::Info, "kestrune_client::linkage::keypair"),
            (std::vector<std::string>{"[linkage] 新互传密钥对已生成并落盘",
                                      "[linkage] linkage_pubkey 已上送",
                                      "[linkage] linkage_pubkey 已上送"}));
  // No secret reaches a log line.
  for (const auto& line : box.lines()) {
    // Checks the hex text of each secret against every captured line.
    EXPECT_EQ(line.find(stored->x25519_secret), std::string::npos);
    EXPECT_EQ(line.find(stored->ed25519_secret), std::string::npos);
  }
}

TEST_F(LinkageKeysTest, EnableFailures) {
  using R = base::Result<linkage::LinkageStatus>;
  // Keys written before a failed registration stay and count as enabled.
  box.cloud().on("POST", kRegisterPath, fake_cloud::json(503, R"({"detail":"维护中"})"));
  // The failure text combines the body's detail with the HTTP status. The key file was already
  // written before the request.
  EXPECT_EQ(linkage::linkage_enable(), R(base::fail("维护中（503 Service Unavailable）")));
  auto kept = linkage::load_linkage_keys();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(linkage::linkage_status().enabled);

  // Without credentials the request is never sent; the keys are still the same ones.
  box.cloud().clear_requests();
  // Removing the token file removes the credentials. Enable then fails before any request is sent.
  std::filesystem::remove(box.data_dir() / "device_token.json");
  EXPECT_EQ(linkage::linkage_enable(), R(base::fail("未登录，请先用手机号 + 验证码登录")));
  EXPECT_TRUE(box.cloud().requests(kRegisterPath).empty());
  EXPECT_EQ(linkage::load_linkage_keys()->x25519_public_b64, kept->x25519_public_b64);

  // A damaged file is replaced by a new key set, which is registered.
  box.log_in();
  box.cloud().on("POST", kRegisterPath, fake_cloud::json(200, "{}"));
  // A 66-digit X25519 secret makes the file unloadable (see WhatLoads). Enable therefore creates
  // and stores a new key set instead of failing.
  write(key_file(std::string(66, 'a'), kSecretB));
  auto replaced = linkage::linkage_enable();
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->pubkey_b64, kept->x25519_public_b64);
  // The returned key is the one now on disk.
  EXPECT_EQ(replaced->pubkey_b64, linkage::load_linkage_keys()->x25519_public_b64);
}

TEST_F(LinkageKeysTest, EnableWithoutAUsableDataFolder) {
  using R = base::Result<linkage::LinkageStatus>;
  {
    // The data folder cannot be created: a file stands where a folder should be.
    test_support::ScopedEnv env;
    // A regular file at XDG_DATA_HOME means the data folder below it cannot be created. The
    // returned error carries the OS error text.
    ASSERT_TRUE(base::write_file_atomic(box.root() / "blocker", "x"));
    env.set("XDG_DATA_HOME", (box.root() / "blocker").string());
    auto r = linkage::linkage_enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  }
  {
    test_support::ScopedEnv env;
    // With neither XDG_DATA_HOME nor HOME set, no data folder can be located. Enable fails with
    // that message, and status reports disabled.
    env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_EQ(linkage::linkage_enable(), R(base::fail("无法定位本地数据目录")));
    EXPECT_EQ(base::dump_compact(base::to_json(linkage::linkage_status())), R"({"enabled":false})");
  }
  // Neither folder failure reached the registration route.
  EXPECT_TRUE(box.cloud().requests(kRegisterPath).empty());
}

}  // namespace
