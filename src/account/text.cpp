/*
 * Masks phone numbers by counting decoded UTF-8 characters, cutting the prefix and suffix only at
 * character boundaries.
 */
#include "account/text.h"

#include "base/utf8.h"

namespace account {

std::string mask_phone(std::string_view phone) {
  auto chars = base::decode_utf8(phone);
  std::size_t n = chars.size();
  if (n < 7) return std::string(n == 0 ? 1 : n, '*');
  auto tail = chars[n - 4].bytes.data() - phone.data();
  return std::string(base::utf8_prefix(phone, 3)) + "****" + std::string(phone.substr(tail));
}

}  // namespace account
