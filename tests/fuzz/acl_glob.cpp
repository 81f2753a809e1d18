// The access policy's glob and the read rules built on it. The first byte picks what the rest
// is:
//   0: a pattern and a text, separated by a NUL, any bytes: acl_glob_match answers as the
//      match over decoded characters (unit/care/acl_glob_reference.h).
//   1: deny_read patterns (one a line, up to 40), then a folder and the names of a chain of
//      subfolders below it, each after a NUL, taken as the disk scan takes names (lossy UTF-8;
//      the chain ends at a name that no folder can have).
//      Folder by folder, as the scan walks down with what the check of the level above learned,
//      the rules refuse it exactly when a pattern's form, or that form followed by "/*",
//      matches its form by the reference match, and name the first such pattern; the walk
//      stops at a refused folder.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "care/acl.h"
#include "fuzz.h"
#include "unit/care/acl_glob_reference.h"

namespace {

using care_test::acl_glob_by_decoding;

constexpr std::size_t kMaxPatterns = 40;

// Each pattern with the forms of its variants (placeholders resolved).
using Forms = std::vector<std::pair<std::string, std::vector<std::string>>>;

Forms forms_of(const std::vector<std::string>& patterns) {
  Forms out;
  for (const auto& pattern : patterns) {
    std::vector<std::string> forms;
    for (const auto& variant : care::expand_acl_pattern(pattern))
      forms.push_back(care::clean_acl_path(care::normalize_acl_path(variant)));
    out.emplace_back(pattern, std::move(forms));
  }
  return out;
}

// The first pattern one of whose forms, or a form followed by "/*", matches `folder_form` by
// the reference match.
std::optional<std::string> expected_refusal(const Forms& patterns, std::string_view folder_form) {
  for (const auto& [pattern, forms] : patterns)
    for (const auto& form : forms)
      if (acl_glob_by_decoding(form, folder_form) || acl_glob_by_decoding(form + "/*", folder_form))
        return pattern;
  return std::nullopt;
}

void check_walk(std::string_view rest) {
  auto pieces = base::split(rest, '\0');
  std::vector<std::string> patterns;
  for (auto line : base::split(pieces[0], '\n')) {
    if (patterns.size() == kMaxPatterns) break;
    patterns.push_back(base::lossy_utf8(line));
  }
  care::AclPolicy policy;
  policy.deny_read_paths = patterns;
  // As the disk scan walks: from a folder (a path is never empty), down through names that a
  // folder can have (not empty, no "/").
  if (pieces.size() < 2 || pieces[1].empty()) return;
  const care::ReadRules rules(policy);
  const Forms forms = forms_of(patterns);
  std::string path(pieces[1]);
  std::string form = care::acl_folder_form(base::lossy_utf8(path));
  care::ReadRules::Clues clues = 0;
  auto answer = rules.denied_form(form, 0, 0, clues);
  FUZZ_CHECK(answer == expected_refusal(forms, form));
  FUZZ_CHECK(answer == rules.denied(base::lossy_utf8(path)));
  for (std::size_t k = 2; k < pieces.size() && !answer; ++k) {
    if (pieces[k].empty() || pieces[k].find('/') != std::string_view::npos) break;
    const std::string name = base::lossy_utf8(pieces[k]);
    path += "/" + std::string(pieces[k]);
    auto child = care::acl_child_form(form, name);
    const std::string whole = care::acl_folder_form(base::lossy_utf8(path));
    if (child) FUZZ_CHECK(*child == whole);
    const std::size_t known = child ? form.size() : 0;
    care::ReadRules::Clues found = 0;
    answer = rules.denied_form(whole, known, known != 0 ? clues : 0, found);
    FUZZ_CHECK(answer == expected_refusal(forms, whole));
    form = whole;
    clues = found;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto rest = fuzz::text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    auto pattern = rest.substr(0, nul), text = rest.substr(nul + 1);
    FUZZ_CHECK(care::acl_glob_match(pattern, text) == acl_glob_by_decoding(pattern, text));
  } else {
    check_walk(rest);
  }
  return 0;
}
