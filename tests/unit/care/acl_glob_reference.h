// The access policy's glob as the policy defines it, over decoded characters: what
// care::acl_glob_match must answer, however it gets there. Shared by the care unit tests and
// the acl_glob fuzz target. Any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf8.h"

namespace care_test {

inline bool acl_glob_by_decoding(std::string_view pattern, std::string_view text) {
  auto p = base::decode_utf8(pattern);
  auto t = base::decode_utf8(text);
  std::size_t i = 0, j = 0;
  std::optional<std::pair<std::size_t, std::size_t>> back;
  while (i < t.size()) {
    if (j < p.size() && p[j].bytes == t[i].bytes) {
      ++i, ++j;
    } else if (j < p.size() && p[j].bytes == "*") {
      back = {j, i};
      ++j;
    } else if (back) {
      i = ++back->second;
      j = back->first + 1;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j].bytes == "*") ++j;
  return j == p.size();
}

}  // namespace care_test
