// Runs a program as a child process and collects what it printed: the headless command
// harness (`kestrune_harness <command> '<json args>'`) for integration tests, and tools such
// as validators that check our output. Any thread.
// Link the CMake target `test_harness` to get KESTRUNE_HARNESS_PATH and the build order.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct ProgramRun {
  int exit_code = -1;  // -1: could not run or killed by a signal
  bool started = false;
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] found on PATH when it has no slash) with the environment of this
// process, where every entry of `env` is set (or replaced); standard input is /dev/null.
inline ProgramRun run_program(const std::vector<std::string>& argv_text,
                              const std::map<std::string, std::string>& env = {}) {
  ProgramRun run;
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (args.empty()) return run;

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return run;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    run.err = "cannot start " + args[0];
    return run;
  }
  run.started = true;
  // Both pipes are drained together so a child that fills one never blocks on it.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct HarnessRun {
  int exit_code = -1;  // 0: resolved, 1: rejected; -1: could not run or killed by a signal
  std::string out;     // the answer's JSON text, or the raw rejection text (no final newline)
  std::string err;     // emitted events ("event <name> <json>"), window calls, log lines
};

// Runs the harness at `harness_path`; `env` as for run_program. Typical entries:
// HOME_API_BASE, HOME, XDG_DATA_HOME.
inline HarnessRun run_harness_at(const std::string& harness_path, const std::string& command,
                                 const std::string& args_json,
                                 const std::map<std::string, std::string>& env = {}) {
  auto p = run_program({harness_path, command, args_json}, env);
  HarnessRun run{p.exit_code, std::move(p.out), std::move(p.err)};
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

#ifdef KESTRUNE_HARNESS_PATH
// The harness of this build.
inline HarnessRun run_harness(const std::string& command, const std::string& args_json,
                              const std::map<std::string, std::string>& env = {}) {
  return run_harness_at(KESTRUNE_HARNESS_PATH, command, args_json, env);
}

// One command line for the harness and what it must answer.
struct HarnessCase {
  enum Match { Whole, Start, Contains, Any };
  std::string command;
  std::string args;
  int exit_code;        // 0 resolved, 1 rejected, 2 a usage error
  std::string out;      // the answer's JSON text or the rejection text
  Match match = Whole;  // how `out` is compared: the whole answer, its start, a piece, or not
};

// Runs the cases in order, one harness process each, with `env` as for run_program; gives the
// runs, for a test that goes on from an answer.
inline std::vector<HarnessRun> expect_harness_cases(
    const std::vector<HarnessCase>& cases, const std::map<std::string, std::string>& env = {}) {
  std::vector<HarnessRun> runs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto run = run_harness(c.command, c.args, env);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << "\n" << run.err;
    // Braced: each EXPECT_ is an if/else of its own (a dangling else under -Werror).
    if (c.match == HarnessCase::Whole) {
      EXPECT_EQ(run.out, c.out);
    } else if (c.match == HarnessCase::Start) {
      EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
    } else if (c.match == HarnessCase::Contains) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}
#endif

}  // namespace test_support
