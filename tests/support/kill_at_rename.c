/* Preloaded into a program under test (LD_PRELOAD): when the program renames a file onto a path
 * that ends with KESTRUNE_TEST_KILL_AT_RENAME, the process is killed (SIGKILL) just before the
 * rename, as a crash or power cut would stop it between writing a temporary file and putting it
 * in place. Any other rename goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* from, const char* to) {
  const char* suffix = getenv("KESTRUNE_TEST_KILL_AT_RENAME");
  if (suffix != NULL && suffix[0] != '\0' && to != NULL) {
    size_t n = strlen(to);
    size_t m = strlen(suffix);
    if (n >= m && strcmp(to + n - m, suffix) == 0) raise(SIGKILL);
  }
  /* ISO C has no cast from an object pointer to a function pointer; the bytes are copied. */
  void* symbol = dlsym(RTLD_NEXT, "rename");
  int (*real_rename)(const char*, const char*);
  memcpy(&real_rename, &symbol, sizeof real_rename);
  return real_rename(from, to);
}
