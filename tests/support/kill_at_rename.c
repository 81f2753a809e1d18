/* Preloaded into a program under test (LD_PRELOAD): when the program renames a file onto a path
 * that ends with KESTRUNE_TEST_KILL_AT_RENAME, the process is killed (SIGKILL) just before the
 * rename, as a crash or power cut would stop it between writing a temporary file and putting it
 * in place. rename and renameat (whose target may be a bare name in a folder) are caught; any
 * other rename goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static void kill_if_chosen(const char* to) {
  const char* suffix = getenv("KESTRUNE_TEST_KILL_AT_RENAME");
  if (suffix != NULL && suffix[0] != '\0' && to != NULL) {
    size_t n = strlen(to);
    size_t m = strlen(suffix);
    if (n >= m && strcmp(to + n - m, suffix) == 0) raise(SIGKILL);
  }
}

int rename(const char* from, const char* to) {
  kill_if_chosen(to);
  /* ISO C has no cast from an object pointer to a function pointer; the bytes are copied. */
  void* symbol = dlsym(RTLD_NEXT, "rename");
  int (*real_rename)(const char*, const char*);
  memcpy(&real_rename, &symbol, sizeof real_rename);
  return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  kill_if_chosen(to);
  void* symbol = dlsym(RTLD_NEXT, "renameat");
  int (*real_renameat)(int, const char*, int, const char*);
  memcpy(&real_renameat, &symbol, sizeof real_renameat);
  return real_renameat(from_dir, from, to_dir, to);
}
