/*
 * Checks KESTRUNE_TRY on base::Result and base::Status. On success the macro yields the value,
 * even a move-only one. On failure it returns that failure unchanged from the enclosing function,
 * so later calls are skipped. Calls counts invocations, which shows each wrapped expression is
 * evaluated exactly once.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Calls {
  int made = 0;
  base::Result<std::unique_ptr<int>> value(bool ok) {
    ++made;
    if (!ok) return base::fail("value failed");
    return std::make_unique<int>(7);
  }
  base::Status status(bool ok) {
    ++made;
    if (!ok) return base::fail("status failed");
    return {};
  }
};

// A move-only value passes through; the first failure is the caller's answer, word for word, and
// nothing after it runs.
base::Result<int> both(Calls& calls, bool value_ok, bool status_ok) {
  auto value = KESTRUNE_TRY(calls.value(value_ok));
  KESTRUNE_TRY(calls.status(status_ok));
  return *value + 1;
}

TEST(Try, PassesValuesThroughAndFailuresUpUnchanged) {
  struct Case {
    bool value_ok;
    bool status_ok;
    base::Result<int> want;
    int calls;
  } cases[] = {
      {true, true, 8, 2},
      {false, true, base::fail("value failed"), 1},
      {true, false, base::fail("status failed"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value_ok << c.status_ok);
    Calls calls;
    EXPECT_EQ(both(calls, c.value_ok, c.status_ok), c.want);
    EXPECT_EQ(calls.made, c.calls) << "each expression is evaluated once";
  }
}

TEST(Try, LeavesANamedResultAsItWas) {
  base::Result<std::string> kept = std::string("kept");
  // Applied to a named Result, the macro reads the value without moving it out, so kept still
  // holds "kept" afterwards.
  auto copy = [&]() -> base::Result<std::string> { return KESTRUNE_TRY(kept) + "!"; };
  EXPECT_EQ(copy(), "kept!");
  EXPECT_EQ(kept, "kept");
}

}  // namespace
