/*
 * Spawns a program with standard output on a pipe and the other standard streams on /dev/null. It
 * then loops: it reaps the child if it has ended, kills and reaps it past the deadline, or else
 * polls the pipe and a process descriptor and drains the pipe. Every descriptor is owned by Fd, so
 * all are closed on each return.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace base {
namespace {

// -1 means none. Closing on reset and on destruction, with copying forbidden, closes each
// descriptor exactly once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what the pipe holds now; false at its end or on an error.
bool read_available(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Bytes past the cap are still read, so the child never stalls on a full pipe: with 1048000
      // bytes held, an 8192-byte read appends only 576.
      std::size_t room = kMaxProgramOutput - std::min(kMaxProgramOutput, out.size());
      out.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // True only when the pipe is empty for now (EAGAIN). End of file or another error answers
    // false, and the caller then stops polling it.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void record_status(int status, ProgramOutput& result) {
  // A child ended by a signal leaves exit_code empty.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
}

}  // namespace

Result<ProgramOutput> run_program(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds limit) {
  if (argv.empty()) return fail("no program given");
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto descriptor 1 makes a copy
  // without the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors some library opened without close-on-exec must not reach the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program starts with no blocked signals and default handlers, whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Until the parent drops its write end, the pipe can never report end of file.
  write_end.reset();
  if (rc != 0) return fail(std::strerror(rc));

  ProgramOutput result;
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  // A descriptor that becomes readable when the child ends; without one the wait ticks.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A waitpid error other than EINTR, such as no child to wait for, ends the wait with no exit
    // code.
    if (done == pid || (done < 0 && errno != EINTR)) {
      if (done == pid) record_status(status, result);
      // What the child wrote is in the pipe; a grandchild holding it open is not waited for.
      if (read_end.get() >= 0) read_available(read_end.get(), result.out);
      return result;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (read_end.get() >= 0) read_available(read_end.get(), result.out);
      result.timed_out = true;
      return result;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (read_end.get() >= 0) fds[n++] = {read_end.get(), POLLIN, 0};
    if (exit_fd.get() >= 0) fds[n++] = {exit_fd.get(), POLLIN, 0};
    // With a limit of 5000 ms and a process descriptor, one poll may sleep the whole remainder;
    // without one, it wakes every 10 ms to call waitpid again.
    auto wait = exit_fd.get() >= 0 ? left : std::min(left, std::chrono::milliseconds(10));
    ::poll(fds, n, static_cast<int>(std::min<long long>(wait.count(), 60'000)));
    // Dropping the read end at end of file keeps poll from reporting POLLHUP on every later pass.
    if (read_end.get() >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        !read_available(read_end.get(), result.out))
      read_end.reset();
  }
}

}  // namespace base
