/*
 * Records the program's resolved path and arguments at start-up, re-executes the program with
 * them, and ends the process abruptly. remember_program must run first: until then g_program is
 * empty and restart_self refuses.
 */
#include "shell/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"

namespace shell {
namespace {

std::filesystem::path g_program;
std::vector<std::string> g_args;

void cloexec_all_above_stderr() {
#ifdef SYS_close_range
  // CLOSE_RANGE_CLOEXEC marks descriptors 3 and up as close-on-exec instead of closing them now;
  // where the call is absent or fails, each entry of /proc/self/fd is marked instead.
  constexpr unsigned kCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
  if (syscall(SYS_close_range, 3U, ~0U, kCloexec) == 0) return;
#endif
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      // The "." and ".." entries parse as 0 and fall to the fd > 2 test.
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(d);
  }
}

}  // namespace

void remember_program(int argc, char** argv) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec && argc > 0) p = std::filesystem::absolute(argv[0], ec);
  g_program = p;
  g_args.assign(argv, argv + argc);
}

const std::filesystem::path& program_path() { return g_program; }

void end_process(int code) {
  base::remove_registered_temp_files();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

base::Status restart_self() {
  if (g_program.empty()) return base::fail("the program path is unknown");
  std::vector<char*> argv;
  std::string prog = g_program.string();
  argv.push_back(prog.data());
  // Index 0 is skipped because the resolved path replaces the original argv[0].
  for (std::size_t i = 1; i < g_args.size(); ++i) argv.push_back(g_args[i].data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  cloexec_all_above_stderr();
  execv(prog.c_str(), argv.data());
  return base::fail(fmt::format("restart failed: {}", std::strerror(errno)));
}

}  // namespace shell
