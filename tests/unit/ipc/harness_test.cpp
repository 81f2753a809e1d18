/*
 * Runs the command harness with an environment that points HOME and XDG_DATA_HOME into a sandbox
 * folder, then checks its exit codes and output. Unknown names, including a wrong-case spelling of
 * a real command, exit 1 with a not-found message. Unparseable arguments exit 2. A registered
 * command prints its JSON value.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "ipc/dispatcher.h"
#include "sandbox.h"

namespace {

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    // Nothing listens there: a command that reaches the cloud fails at once on loopback.
    env_ = {{"HOME", dir_.string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"HOME_API_BASE", "http://127.0.0.1:9"}};
  }
  test_support::FolderSandbox box_{"kestrune-ipc-harness"};
  // dir_ is initialised from box_, so box_ must stay declared above it, since members are built in
  // declaration order.
  std::filesystem::path dir_ = box_.root();
  std::map<std::string, std::string> env_;
};

TEST_F(Harness, AnswersRejectionsAndUsageErrors) {
  test_support::expect_harness_cases(
      {
          {"no_such_command", "{}", 1, "Command no_such_command not found"},
          {"Get_Hardware_Id", "{}", 1, "Command Get_Hardware_Id not found"},
          {"get_hardware_id", "{not json", 2, ""},
      },
      env_);
}

TEST_F(Harness, AnswersTheValueOfARegisteredCommand) {
  auto table = ipc::command_table();
  // Skips instead of failing when this build's table lacks the command, so the value check only
  // runs where the row exists.
  if (std::none_of(table.begin(), table.end(),
                   [](const ipc::Command& c) { return c.name == "get_hardware_id"; }))
    GTEST_SKIP() << "get_hardware_id is not registered in this build";
  auto run = test_support::run_harness("get_hardware_id", "{}", env_);
  EXPECT_EQ(run.exit_code, 0) << run.out << "\n" << run.err;
  // A JSON string of 32 lower-case hex characters.
  ASSERT_EQ(run.out.size(), 34u) << run.out;
  // Searching from position 1 skips the opening quote; the first non-hex character must then be
  // the closing quote at 33, so all 32 characters between are hex (34 = 32 + 2 quotes).
  EXPECT_EQ(run.out.find_first_not_of("0123456789abcdef", 1), 33u) << run.out;
}

}  // namespace
