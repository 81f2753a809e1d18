// The main of every test program. Once the tests have run it leaves through _Exit, as the client
// does: exit handlers tear libraries down (OpenSSL, under libcurl, frees its locks) while a
// detached thread a test started, an upload or a reply on its way, may still be ending, and
// nothing can join a detached thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // the leak check is an exit handler too
#endif
  std::fflush(nullptr);
  std::_Exit(failed);
}
