// Crash consistency: the headless client runs commands that write every kind of state file
// (credentials through a login, the agreement, the popup guard's records, the linkage keys, the
// guardian's state) and is killed with SIGKILL at a random moment, or just before one chosen
// rename. After each kill every state file must parse strictly, the next start must answer the
// reading commands, and no temporary file may outlive that start.
//
// KESTRUNE_CRASH_SEED=<n> replays a run; KESTRUNE_CRASH_ROUNDS=<n> changes the number of rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "cloud/login.h"
#include "fake_cloud.h"
#include "harness.h"
#include "linkage/keys.h"
#include "sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The state files the commands below write, as a rename's target ends.
const std::vector<std::string> kStateFiles = {"device_token.json", "protocol_acceptance.json",
                                              "popup_guard.json", "linkage_keys.json",
                                              "guardian_state.json"};

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// `kestrune_harness --serve` fed `script` on its standard input, which stays open; its answers
// go to `out`. `env` entries are added to this process's environment.
pid_t start_serving(const std::string& script, const fs::path& out,
                    const std::vector<std::string>& env) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = KESTRUNE_HARNESS_PATH;
  std::string flag = "--serve";
  char* argv[] = {program.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // The script fits in the pipe: nothing waits for the client to read it.
  if (pid > 0) (void)base::write_all(in[1], script);
  ::close(in[1]);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Names of the data folder's entries that a finished write never leaves: temporary files.
std::vector<std::string> temporaries(const fs::path& data) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data, ec)) {
    auto name = e.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".part")) out.push_back(name);
  }
  return out;
}

TEST(CrashConsistency, KilledWritesLeaveWholeFilesAndNoTemporaries) {
  const std::uint64_t seed =
      setting("KESTRUNE_CRASH_SEED", static_cast<std::uint64_t>(std::random_device{}()));
  const std::uint64_t rounds = setting("KESTRUNE_CRASH_ROUNDS", 200);
  std::printf("crash_consistency: seed %llu, %llu rounds (KESTRUNE_CRASH_SEED=%llu replays)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(rounds),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 rng(seed);

  test_support::Sandbox box("kestrune-crash");
  fake_cloud::FakeCloud cloud;
  cloud.on("POST", cloud::kSmsLoginPath,
           fake_cloud::json(200, R"({"account_token":"at","account_id":"a1"})"));
  cloud.on("POST", cloud::kBindPath,
           fake_cloud::json(200, R"({"device_id":"d1","device_token":"dt","expires_in_days":30})"));
  cloud.on("POST", linkage::kRegisterPubkeyPath, fake_cloud::json(200, "{}"));
  fs::create_directories(box.root() / "home");
  box.set_env("HOME", (box.root() / "home").string());
  box.set_env("XDG_DATA_HOME", (box.root() / "share").string());
  box.set_env("HOME_API_BASE", cloud.base());
  const fs::path data = box.root() / "share" / "kestrune";
  const fs::path out = box.root() / "answers.jsonl";

  auto hardware = test_support::run_harness("get_hardware_id", "{}");
  ASSERT_EQ(hardware.exit_code, 0) << hardware.out;
  auto hardware_id = base::parse_as<std::string>(hardware.out);
  ASSERT_TRUE(hardware_id.has_value()) << hardware.out;

  // Every state file written over and over, and the credentials cleared in between.
  std::string script;
  for (int i = 0; i < 40; ++i) {
    script += R"({"id":1,"cmd":"save_protocol_acceptance","args":{"hardwareId":)" +
              base::dump_compact(base::Json(*hardware_id)) +
              R"(,"durationSec":30,"scrolledToBottom":true}})"
              "\n";
    script += R"({"id":2,"cmd":"sms_login_and_bind","args":{"phone":"13800000000","code":"1234"}})"
              "\n";
    script += R"({"id":3,"cmd":"popup_guard_clear_records"})"
              "\n";
    script += R"({"id":4,"pause_guardian":1})"
              "\n";
    script += R"({"id":5,"cmd":"linkage_enable"})"
              "\n";
    script += R"({"id":6,"cmd":"logout"})"
              "\n";
  }
  const std::string reads = R"({"id":"login","cmd":"get_login_state"})"
                            "\n"
                            R"({"id":"agreement","cmd":"check_install_protocol"})"
                            "\n"
                            R"({"id":"popup","cmd":"popup_guard_get_state"})"
                            "\n"
                            R"({"id":"keys","cmd":"linkage_status"})"
                            "\n"
                            R"({"id":"guardian","cmd":"get_guardian_state"})"
                            "\n";

  std::uniform_int_distribution<int> delay_ms(0, 300);
  std::uniform_int_distribution<std::size_t> file_pick(0, kStateFiles.size() - 1);
  std::size_t checked_files = 0;
  std::size_t temporaries_after_kill = 0;
  for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    // The keys are written only when there are none.
    if (rng() % 2 == 0) fs::remove(data / "linkage_keys.json");
    // One round in four stops just before the rename of a chosen file, the narrowest moment.
    std::vector<std::string> env;
    if (rng() % 4 == 0)
      env = {std::string("LD_PRELOAD=") + KESTRUNE_KILL_AT_RENAME_LIB,
             "KESTRUNE_TEST_KILL_AT_RENAME=/" + kStateFiles[file_pick(rng)],
             "ASAN_OPTIONS=verify_asan_link_order=0"};
    const int delay = delay_ms(rng);
    pid_t pid = start_serving(script, out, env);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    wait_for(pid);
    temporaries_after_kill += temporaries(data).size();

    // Nothing under a final name is ever partial.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data, ec)) {
      auto name = e.path().filename().string();
      if (!name.ends_with(".json")) continue;
      auto text = base::read_file(e.path());
      ASSERT_TRUE(text.has_value()) << name << ": " << text.error();
      auto parsed = base::parse_json(*text);
      EXPECT_TRUE(parsed.has_value()) << name << ": " << *text;
      ++checked_files;
    }

    // The next start answers every reading command and leaves no temporary file.
    pid_t next = start_serving(reads, out, {});
    ASSERT_GT(next, 0);
    int status = wait_for(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto answers = base::read_file(out).value_or("");
    for (const char* id : {"login", "agreement", "popup", "keys", "guardian"})
      EXPECT_NE(answers.find(std::string(R"({"id":")") + id + "\""), std::string::npos)
          << id << " unanswered: " << answers;
    for (const char* id : {"login", "popup", "guardian"})
      EXPECT_NE(answers.find(std::string(R"({"id":")") + id + R"(","ok":true)"), std::string::npos)
          << id << " failed: " << answers;
    EXPECT_EQ(temporaries(data), std::vector<std::string>{}) << "after the next start";
  }
  std::printf("crash_consistency: %zu state files checked, %zu temporary files after kills\n",
              checked_files, temporaries_after_kill);
}

}  // namespace
