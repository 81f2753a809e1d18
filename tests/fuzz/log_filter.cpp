// The log filter as KESTRUNE_LOG gives it: the first line is the filter, each further line a
// target to ask about. A directive that is not valid changes nothing, and a target that no
// directive names below it logs as its parent does.
#include <string>
#include <vector>

#include "base/log.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  auto nl = input.find('\n');
  auto spec = input.substr(0, nl);
  std::vector<std::string_view> targets = {"kestrune_client", "kestrune_client::support", "a"};
  for (auto rest = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
       !rest.empty();) {
    auto end = rest.find('\n');
    targets.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }

  using base::log::Filter;
  using base::log::Level;
  auto filter = Filter::parse(spec);
  auto with_invalid = Filter::parse(std::string(spec) + ",=,%%,a=loud");
  const bool names_child = spec.find("zzchild") != std::string_view::npos;
  for (auto target : targets) {
    auto level = filter.max_level(target);
    FUZZ_CHECK(level >= Level::Off && level <= Level::Trace);
    FUZZ_CHECK(with_invalid.max_level(target) == level);
    if (!names_child && !target.empty() && !target.ends_with(':'))
      FUZZ_CHECK(filter.max_level(std::string(target) + "::zzchild") == level);
  }
  return 0;
}
