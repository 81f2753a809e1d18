// The strict JSON reader against the lenient one and against its own writer: whatever the strict
// reader takes, the lenient one takes with the same value, and writing a value then reading it
// back gives that value again.
#include "base/json.h"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  auto strict = base::parse_json(input);
  auto lenient = base::parse_json_allow_duplicates(input);
  if (!strict) return 0;
  FUZZ_CHECK(lenient.has_value());
  FUZZ_CHECK(*lenient == *strict);

  auto again = base::parse_json(base::dump_compact(*strict));
  FUZZ_CHECK(again.has_value() && *again == *strict);
  auto ordered = base::to_ordered(*strict);
  auto checked = base::dump_pretty_checked(ordered);
  FUZZ_CHECK(checked.has_value());
  auto pretty = base::parse_json(*checked);
  FUZZ_CHECK(pretty.has_value() && *pretty == *strict);
  FUZZ_CHECK(base::to_free(ordered) == *strict);
  (void)base::describe_unexpected(*strict);
  return 0;
}
