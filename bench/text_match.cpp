// Prints what the care engine's text work costs where it runs often: decoding and lower-casing
// a long ASCII text, the access-policy match of a deep folder against the default rules, and
// the security scan's keyword match of a process table against a large cloud keyword list.
// Several rounds in one process, the median and the fastest of each; figures only, nothing
// here passes or fails.
//
//   text_match [rounds] [keywords] [processes]    (default: 7 20000 300)
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "care/acl.h"
#include "care/security_intel.h"
#include "tree.h"

namespace {

// Runs `work` `rounds` times and prints its median and fastest time; `what` names it.
void figure(const char* what, int rounds, const std::function<std::size_t()>& work) {
  std::vector<double> ms;
  std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = bench::Clock::now();
    sink += work();
    ms.push_back(bench::seconds_since(start) * 1000);
  }
  std::printf("%-58s median %9.1f ms  fastest %9.1f ms  (%zu)\n", what, bench::median(ms),
              *std::min_element(ms.begin(), ms.end()), sink);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  int keywords = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20'000;
  int processes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 300;

  std::string ascii(60'000, 'x');
  for (std::size_t i = 0; i < ascii.size(); i += 7) ascii[i] = static_cast<char>('A' + i % 26);
  figure("decode_utf8, 60,000 ASCII bytes x 500", rounds, [&] {
    std::size_t n = 0;
    // Every character is read back, so no part of the decoding can be left out.
    for (int k = 0; k < 500; ++k)
      for (const auto& c : base::decode_utf8(ascii)) n += c.code_point + c.bytes.size();
    return n;
  });
  figure("lower_case, 60,000 ASCII bytes x 500", rounds, [&] {
    std::size_t n = 0;
    for (int k = 0; k < 500; ++k) n += static_cast<unsigned char>(base::lower_case(ascii)[k]);
    return n;
  });

  // Every folder of a chain against the default rules, as a walk checks them: from its whole
  // path, and grown from its parent's form as the walk does.
  const care::ReadRules rules{care::AclPolicy{}};
  for (int levels : {500, 1000, 2000}) {
    std::string deep = "/home/u/Downloads";
    std::vector<std::string> folders;
    for (int level = 0; level < levels; ++level)
      folders.push_back(deep += fmt::format("/level{}", level));
    auto whole = fmt::format("default rules, each folder of a {}-level chain, whole", levels);
    figure(whole.c_str(), rounds, [&] {
      std::size_t n = 0;
      for (const auto& f : folders) n += rules.denied(f).has_value();
      return n;
    });
    auto grown = fmt::format("default rules, each folder of a {}-level chain, grown", levels);
    figure(grown.c_str(), rounds, [&] {
      std::size_t n = 0;
      std::string form = care::acl_folder_form("/home/u/Downloads");
      care::ReadRules::Clues clues = 0;
      (void)rules.denied_form(form, 0, 0, clues);
      for (int level = 0; level < levels; ++level) {
        auto child = *care::acl_child_form(form, fmt::format("level{}", level));
        care::ReadRules::Clues found = 0;
        n += rules.denied_form(child, form.size(), clues, found).has_value();
        form = std::move(child);
        clues = found;
      }
      return n;
    });
  }

  // The scan's match: the built-in list merged with the cloud's, then every process name.
  std::vector<std::string> cloud;
  for (int k = 0; k < keywords; ++k) cloud.push_back(fmt::format("Vendor{}Helper", k));
  std::vector<std::string> names;
  for (int p = 0; p < processes; ++p) names.push_back(fmt::format("process-{}-Worker", p));
  auto what = fmt::format("keyword match, {} processes x {} keywords", processes, keywords);
  figure(what.c_str(), rounds, [&] {
    auto merged = care::merge_keywords(care::builtin_suspicious_keywords(), cloud);
    std::size_t n = 0;
    for (const auto& name : names) n += care::match_keyword(name, merged).has_value();
    return n + merged.size();
  });
  return 0;
}
