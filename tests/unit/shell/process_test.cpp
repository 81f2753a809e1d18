#include "shell/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/crypto.h"
#include "base/thread.h"

namespace {

// The program ends while a background thread hashes (an upload computing the hardware id):
// the exit code comes through and nothing crashes. Library clean-up at exit would free the
// crypto library's tables under the thread, which fails about one end in three; hence many
// ends.
TEST(EndProcessDeathTest, EndsWithItsCodeWhileAWorkerIsInTheCryptoLibrary) {
  auto end_while_hashing = [] {
    std::atomic<bool> hashing{false};
    (void)base::start_detached("hashing worker", [&hashing] {
      for (;;) {
        (void)base::crypto::sha256("hardware id");
        hashing = true;
      }
    });
    while (!hashing) std::this_thread::yield();
    shell::end_process(7);
  };
  for (int end = 0; end < 24; ++end) {
    SCOPED_TRACE(end);
    EXPECT_EXIT(end_while_hashing(), testing::ExitedWithCode(7), "");
  }
}

}  // namespace
