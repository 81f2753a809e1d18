#include "base/utf8.h"

namespace base {
namespace {

struct Step {
  char32_t code_point;
  // Bytes of the character; when it is not valid, the length of the maximal subpart: the bytes
  // that began a well-formed sequence before it broke off (at least one).
  std::size_t size;
  bool valid;
};

Step step_at(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // The range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {lead, 1, false};
  }
  for (std::size_t j = 1; j <= need; ++j) {
    if (i + j >= s.size()) return {lead, j, false};
    auto next = static_cast<unsigned char>(s[i + j]);
    if (next < (j == 1 ? lo : 0x80) || next > (j == 1 ? hi : 0xBF)) return {lead, j, false};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, need + 1, true};
}

}  // namespace

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
  Step step = step_at(text, at);
  return {step.code_point, text.substr(at, step.valid ? step.size : 1), step.valid};
}

std::vector<Utf8Char> decode_utf8(std::string_view text) {
  std::vector<Utf8Char> out;
  out.reserve(text.size());
  const char* data = text.data();
  // Paths, names and keywords are mostly ASCII: a byte below 0x80 is its own character, decided
  // inline rather than by a call per character, which would triple the cost of a long text.
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(data[i]);
    if (lead < 0x80) {
      out.push_back({lead, std::string_view(data + i, 1), true});
      ++i;
      continue;
    }
    Step step = step_at(text, i);
    std::size_t size = step.valid ? step.size : 1;
    out.push_back({step.code_point, std::string_view(data + i, size), step.valid});
    i += size;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Step step = step_at(text, i);
    if (!step.valid) return false;
    i += step.size;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Step step = step_at(bytes, i);
    out.append(step.valid ? bytes.substr(i, step.size) : kReplacement);
    i += step.size;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    Step step = step_at(text, end);
    end += step.valid ? step.size : 1;
  }
  return text.substr(0, end);
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  if (utf8_prefix(text, count).size() == text.size()) return std::string(text);
  if (count == 0) return {};
  return std::string(utf8_prefix(text, count - 1)) + "\u2026";
}

}  // namespace base
