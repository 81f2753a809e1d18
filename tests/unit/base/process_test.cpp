#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Generous: a case that ends by itself never comes near it.
constexpr auto kLimit = 20s;

TEST(RunProgram, EndsOnItsOwn) {
  struct Case {
    const char* name;
    std::string script;  // run as /bin/sh -c <script>
    std::string out;
    int exit_code;
  };
  // A descriptor opened without close-on-exec, as some libraries do, must not be inherited.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const Case cases[] = {
      {"output and exit code", "printf 'a b'; exit 3", "a b", 3},
      {"standard input is empty, not the caller's", "cat; echo end", "end\n", 0},
      {"only the three standard descriptors", "ls /proc/$$/fd", "0\n1\n2\n", 0},
      {"standard error is not captured", "echo out; echo err >&2", "out\n", 0},
      {"a grandchild holding the output is not waited for", "sleep 30 & echo started", "started\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = base::run_program({"/bin/sh", "-c", c.script}, kLimit);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_FALSE(run->timed_out);
  }
  ::close(leaked);
}

TEST(RunProgram, OutputBeyondTheCapIsDroppedWithoutBlockingTheProgram) {
  auto run = base::run_program({"head", "-c", "3000000", "/dev/zero"}, kLimit);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->out.size(), base::kMaxProgramOutput);
  EXPECT_EQ(run->exit_code, 0);
}

TEST(RunProgram, TheLimitKillsAndReapsTheChildAndKeepsItsOutput) {
  auto run = base::run_program({"/bin/sh", "-c", "echo partial; exec sleep 60"}, 2s);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, std::nullopt);
  EXPECT_EQ(run->out, "partial\n");
  // No child of this process is left, not even a zombie.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProgram, AProgramThatCannotBeStartedIsAnError) {
  EXPECT_FALSE(base::run_program({"kestrune-no-such-program"}, kLimit).has_value());
  EXPECT_FALSE(base::run_program({}, kLimit).has_value());
}

}  // namespace
