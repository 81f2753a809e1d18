/*
 * Checks that account::mask_phone keeps the first three and last four characters around four
 * asterisks once there are at least seven characters, and otherwise gives one asterisk per
 * character, at least one.
 */
#include "account/text.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountText, MasksPhoneByCharacters) {
  struct Case {
    const char* phone;
    const char* masked;
  } cases[] = {
      {"13812345678", "138****5678"},
      {"1234567", "123****4567"},  // exactly 7: all kept, "****" between
      {"1234567890", "123****7890"},
      {"123456", "******"},
      {"12345", "*****"},
      {"", "*"},
      // Cut on character boundaries, never inside one.
      {"一二三四五六七八", "一二三****五六七八"},
      {"电话号码", "****"},
      {"+86 138 1234 5678", "+86****5678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phone);
    EXPECT_EQ(account::mask_phone(c.phone), c.masked);
  }
}

}  // namespace
