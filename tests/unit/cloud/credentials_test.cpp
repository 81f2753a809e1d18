/*
 * Tests reading, writing and clearing the stored device credentials. It covers strict JSON
 * parsing, the exact saved format and 0600 mode, and failures when the data folder is missing or
 * blocked. It also covers hardware-id checks and the saturating expiry and account-type helpers.
 * Each test runs in its own sandbox, and log lines are checked alongside results.
 */
#include "cloud/credentials.h"

#include <gtest/gtest.h>

#include "cloud_sandbox.h"

namespace {

using base::log::Level;
using test_support::kHw;
using Sandbox = test_support::CloudSandbox;

// A complete record without its closing brace, so rows can append optional keys and a brace, or
// replace the final value by cutting the last character (the 9 of expires_at).
const std::string kFull =
    R"({"account_id":"a","account_token":"at","account_token_expires_at":5,"device_id":"d",)"
    R"("device_token":"dt","hardware_id":"0123456789abcdef0123456789abcdef","expires_at":9)";

// Required keys must be present with the right JSON type, integers must be whole and within signed
// 64-bit, keys must be unique, and nothing may follow the object. Unknown keys are ignored, and
// account_type may be null but managed may not.
TEST(Credentials, StrictReading) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
    bool managed = false;
    std::optional<std::string> account_type = std::nullopt;
  };
  const Case cases[] = {
      {"no managed, no account_type", kFull + "}", true},
      {"all fields", kFull + R"(,"managed":true,"account_type":"business"})", true, true,
       "business"},
      {"account_type null", kFull + R"(,"account_type":null})", true},
      {"unknown key ignored", kFull + R"(,"extra":[1]})", true},
      {"missing device_id",
       R"({"account_id":"a","account_token":"at","account_token_expires_at":5,"device_token":"dt","hardware_id":"h","expires_at":9})",
       false},
      {"expires_at a string",
       R"({"account_id":"a","account_token":"at","account_token_expires_at":5,"device_id":"d","device_token":"dt","hardware_id":"h","expires_at":"9"})",
       false},
      {"a number for a text",
       R"({"account_id":"a","account_token":"at","account_token_expires_at":5,"device_id":7,"device_token":"dt","hardware_id":"h","expires_at":9})",
       false},
      {"fraction", kFull.substr(0, kFull.size() - 1) + "9.5}", false},
      {"beyond signed 64-bit", kFull.substr(0, kFull.size() - 1) + "9223372036854775808}", false},
      {"key twice", kFull + R"(,"device_id":"e"})", false},
      {"text after the object", kFull + "} {}", false},
      {"managed null", kFull + R"(,"managed":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cloud::parse_credentials(c.text);
    ASSERT_EQ(r.has_value(), c.loads) << (r ? "" : r.error());
    if (!r) continue;
    EXPECT_EQ(r->managed, c.managed);
    EXPECT_EQ(r->account_type, c.account_type);
  }
}

// A file written 0644 with an unknown key still loads. Saving it again forces 0600, drops the
// unknown key, fills in managed false and account_type null, and uses this fixed key order; the
// log line gives the expiry but no token text.
TEST(Credentials, SavedFormatAndOwnerOnlyMode) {
  Sandbox box;
  ASSERT_TRUE(
      base::write_file_atomic(box.creds_file(), kFull + R"(,"extra":1})", 0644).has_value());
  ASSERT_EQ(box.mode_of(box.creds_file()), 0644u);
  auto loaded = cloud::load_credentials(kHw);
  ASSERT_TRUE(loaded);
  {
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    ASSERT_TRUE(cloud::save_credentials(*loaded).has_value());
  }
  EXPECT_EQ(box.mode_of(box.creds_file()), 0600u);
  EXPECT_EQ(*base::read_file(box.creds_file()),
            "{\n"
            "  \"account_id\": \"a\",\n"
            "  \"account_token\": \"at\",\n"
            "  \"account_token_expires_at\": 5,\n"
            "  \"device_id\": \"d\",\n"
            "  \"device_token\": \"dt\",\n"
            "  \"hardware_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"expires_at\": 9,\n"
            "  \"managed\": false,\n"
            "  \"account_type\": null\n"
            "}");
  EXPECT_EQ(
      box.messages(Level::Info),
      std::vector<std::string>{"[device_auth] credentials cached, device_token expires_at=9"});
  // Searching for dt followed by a quote catches the device token's value in any captured line.
  for (const auto& line : box.logs()) EXPECT_EQ(line.message.find("dt\""), std::string::npos);
}

TEST(Credentials, FailedSaveIsReported) {
  Sandbox box;
  // The data folder's place is taken by a file: the save cannot succeed.
  ASSERT_TRUE(base::write_file_atomic(box.data_dir(), "x").has_value());
  std::lock_guard lock(cloud::CREDENTIALS_LOCK);
  EXPECT_FALSE(cloud::save_credentials(Sandbox::creds()).has_value());
}

// With neither HOME nor XDG_DATA_HOME set there is no path, and load and save fail without
// logging, yet clearing still logs.
TEST(Credentials, NoDataFolder) {
  Sandbox box;
  box.set_env("HOME", std::nullopt);
  box.set_env("XDG_DATA_HOME", std::nullopt);
  EXPECT_FALSE(cloud::credentials_path());
  EXPECT_FALSE(cloud::load_credentials(kHw));
  {
    std::lock_guard lock(cloud::CREDENTIALS_LOCK);
    EXPECT_FALSE(cloud::save_credentials(Sandbox::creds()).has_value());
  }
  EXPECT_TRUE(box.logs().empty());
  cloud::clear_local_credentials();
  EXPECT_EQ(box.messages(Level::Info),
            std::vector<std::string>{"[device_auth] logged out, local credentials cleared"});
}

// A mismatched hardware id logs a warning on each load but leaves the file on disk, so the right
// id still loads it.
TEST(Credentials, AnotherHardwareIdCountsAsAbsent) {
  Sandbox box;
  box.store(Sandbox::creds());
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(cloud::load_credentials("another-hardware-id"));
  EXPECT_EQ(box.messages(Level::Warn),
            std::vector<std::string>(
                2, "[device_auth] stored credentials hardware mismatch, discarding"));
  EXPECT_TRUE(box.stored());
  EXPECT_TRUE(cloud::load_credentials(kHw));
}

// Clearing twice logs twice: the second call has no file to remove but reports the logout anyway.
TEST(Credentials, ClearRemovesTheFileAndLogsEvenWithoutOne) {
  Sandbox box;
  box.store(Sandbox::creds());
  // A copy of the tokens that a save interrupted by a crash left beside the file goes too.
  auto crashed = box.creds_file();
  crashed += ".0123456789abcdef.tmp";
  ASSERT_TRUE(base::write_file_atomic(crashed, kFull + "}", base::kSecretFileMode));
  cloud::clear_local_credentials();
  EXPECT_FALSE(std::filesystem::exists(box.creds_file()));
  EXPECT_FALSE(std::filesystem::exists(crashed));
  cloud::clear_local_credentials();
  EXPECT_EQ(box.messages(Level::Info),
            std::vector<std::string>(2, "[device_auth] logged out, local credentials cleared"));
}

TEST(Credentials, AccountTypeAndSaturatingExpiry) {
  // Only the exact lower-case "business" is kept; other spellings and absence give "home".
  EXPECT_EQ(cloud::normalize_account_type("business"), "business");
  EXPECT_EQ(cloud::normalize_account_type("Business"), "home");
  EXPECT_EQ(cloud::normalize_account_type(std::nullopt), "home");
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  // Thirty days is 2,592,000 s, so 100 gives 2,592,100; results beyond the int64 range clamp to
  // max or min.
  EXPECT_EQ(cloud::expiry_after_days(100, 30), 100 + 30 * 86400);
  EXPECT_EQ(cloud::expiry_after_days(100, max / 2), max);
  EXPECT_EQ(cloud::expiry_after_days(-100, min / 2), min);
  EXPECT_EQ(cloud::expiry_after_secs(100, max), max);
}

}  // namespace
