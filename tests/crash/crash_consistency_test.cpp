// Crash consistency: the headless client runs commands that write every kind of state file
// (credentials through a login, the agreement, the popup guard's records, the linkage keys, the
// guardian's state) and is killed with SIGKILL at a random moment, or just before one chosen
// rename. After each kill every state file must hold what it held before the interrupted write
// or what that write made of it, never less (a file that vanishes loses the popup whitelist with
// it), the next start must answer the reading commands, and no temporary file may outlive that
// start. A receiving client is killed the same way in the middle of a directory transfer: no
// partial file may stand under a final name.
//
// KESTRUNE_CRASH_SEED=<n> replays a run; KESTRUNE_CRASH_ROUNDS=<n> changes the number of rounds
// (a receive round takes longer: there is one for every eight).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/record_file.h"
#include "care/guardian_state.h"
#include "care/popup_guard.h"
#include "cloud/credentials.h"
#include "cloud/install_protocol.h"
#include "cloud/login.h"
#include "fake_cloud.h"
#include "harness.h"
#include "linkage/keys.h"
#include "sandbox.h"
#include "two_devices.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The popup guard's whitelist, set before the first round; no command below changes it.
const std::vector<std::string> kWhitelist = {"trusted.exe"};

// A state file the commands below write, and what a kill may leave of it: the file as it was
// before the interrupted write, or whole as the write makes it (`whole` reads it strictly as
// its record); absent only when it was absent, or when a command removes it (`may_vanish`:
// logout removes the credentials). A file that is `written_once` (only while it is missing)
// stays byte for byte once it is there.
struct StateFile {
  std::string name;
  bool may_vanish = false;
  bool written_once = false;
  std::function<bool(const std::string& text)> whole;
};

template <class T>
bool reads_as(const std::string& text) {
  return base::parse_as<T>(text).has_value();
}

const std::vector<StateFile>& state_files() {
  static const std::vector<StateFile> files = {
      {"device_token.json", true, false, reads_as<cloud::StoredCredentials>},
      {"protocol_acceptance.json", false, false, reads_as<cloud::ProtocolAcceptance>},
      {"popup_guard.json", false, false,
       [](const std::string& text) {
         auto config = base::parse_as<care::GuardConfig>(text);
         return config && config->whitelist == kWhitelist;
       }},
      {"linkage_keys.json", false, true, reads_as<linkage::StoredKeys>},
      {"guardian_state.json", false, false, reads_as<care::GuardianState>},
  };
  return files;
}

// Each state file's bytes, or nothing where there is none.
std::map<std::string, std::optional<std::string>> snapshot(const fs::path& data) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& file : state_files()) {
    std::error_code ec;
    auto& bytes = out[file.name];
    if (fs::exists(data / file.name, ec)) bytes = base::read_file(data / file.name).value_or("");
  }
  return out;
}

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// A `kestrune_harness --serve` started by start_serving.
struct Served {
  pid_t pid = -1;
  int input = -1;  // the write end of its standard input while it is kept open, else -1
};

// `kestrune_harness --serve` fed `script` on its standard input; its answers go to `out`. `env`
// entries are added to this process's environment. The input is closed after the script, or
// with `keep_input` left open in `Served::input`: the client ends once its input is closed and
// its commands have answered, and a transfer lives only as long as the client.
Served start_serving(const std::string& script, const fs::path& out,
                     const std::vector<std::string>& env, bool keep_input = false) {
  int in[2];
  if (::pipe(in) != 0) return {};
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
  Served served;
  if (::posix_spawn(&served.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
    served.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // The script fits in the pipe: nothing waits for the client to read it.
  if (served.pid > 0) (void)base::write_all(in[1], script);
  if (served.pid > 0 && keep_input)
    served.input = in[1];
  else
    ::close(in[1]);
  return served;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits up to `limit` for `pid` to end by itself and gives its status; one still running then is
// killed, and the answer is nothing.
std::optional<int> ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

// The seed every test of the run draws from, printed once for a replay.
std::uint64_t run_seed() {
  static const std::uint64_t seed = [] {
    auto s = setting("KESTRUNE_CRASH_SEED", static_cast<std::uint64_t>(std::random_device{}()));
    std::printf("crash_consistency: seed %llu (KESTRUNE_CRASH_SEED=%llu replays)\n",
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
    std::fflush(stdout);
    return s;
  }();
  return seed;
}

TEST(CrashConsistency, KilledWritesLeaveWholeFilesAndNoTemporaries) {
  const std::uint64_t seed = run_seed();
  const std::uint64_t rounds = setting("KESTRUNE_CRASH_ROUNDS", 200);
  std::mt19937_64 rng(seed);

  test_support::FolderSandbox box("kestrune-crash");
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

  care::GuardConfig guard;
  guard.whitelist = kWhitelist;
  ASSERT_TRUE(base::write_record(data / "popup_guard.json", guard).has_value());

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
  std::size_t checked_files = 0;
  std::size_t temporaries_after_kill = 0;
  std::size_t killed_at_rename = 0;
  for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    // The keys are written only when there are none.
    const bool keys_removed = rng() % 2 == 0;
    if (keys_removed) fs::remove(data / "linkage_keys.json");
    const auto before = snapshot(data);
    // One round in four, the first among them, stops just before the rename of a file that the
    // round writes, the narrowest moment: the client kills itself there, inside that write.
    if (round % 4 == 0) {
      std::vector<std::string> written;
      for (const auto& file : state_files())
        if (!file.written_once || keys_removed) written.push_back(file.name);
      const std::string chosen = written[rng() % written.size()];
      SCOPED_TRACE("killed at the rename onto " + chosen);
      pid_t pid = start_serving(script, out,
                                {std::string("LD_PRELOAD=") + KESTRUNE_KILL_AT_RENAME_LIB,
                                 "KESTRUNE_TEST_KILL_AT_RENAME=/" + chosen,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"})
                      .pid;
      ASSERT_GT(pid, 0);
      auto status = ended_within(pid, std::chrono::seconds(60));
      ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
          << "the client never reached the rename";
      auto left = temporaries(data);
      EXPECT_TRUE(std::ranges::any_of(left, [&](const std::string& t) {
        return t.starts_with(chosen + ".");
      })) << "no temporary file of the write the kill interrupted";
      temporaries_after_kill += left.size();
      ++killed_at_rename;
    } else {
      pid_t pid = start_serving(script, out, {}).pid;
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
      ::kill(pid, SIGKILL);
      wait_for(pid);
      temporaries_after_kill += temporaries(data).size();
    }

    // Each state file as before the interrupted write, or whole after it; never less.
    const auto after = snapshot(data);
    for (const auto& file : state_files()) {
      SCOPED_TRACE(file.name);
      const auto& was = before.at(file.name);
      const auto& now = after.at(file.name);
      if (!now) {
        EXPECT_TRUE(!was || file.may_vanish) << "lost by the kill; it held: " << *was;
        continue;
      }
      EXPECT_TRUE(file.whole(*now)) << *now;
      if (file.written_once && was) {
        EXPECT_EQ(*now, *was);
      }
    }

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
    pid_t next = start_serving(reads, out, {}).pid;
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
  std::printf(
      "crash_consistency: %llu rounds (%zu killed at a rename), %zu state files checked, %zu "
      "temporary files after kills\n",
      static_cast<unsigned long long>(rounds), killed_at_rename, checked_files,
      temporaries_after_kill);
}

// Waits until `out` holds one of `texts` or `limit` has passed; gives the one found, or "".
std::string wait_for_text(const fs::path& out, const std::vector<std::string>& texts,
                          std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = base::read_file(out).value_or("");
    for (const auto& t : texts)
      if (now.find(t) != std::string::npos) return t;
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The receiving client, killed at a random moment of a receive: a file under its final name is
// whole and equal to the one sent, partial data stays under the receiver's ".part" names, and
// the next receive into the same folder completes the tree.
TEST(CrashConsistency, KilledReceiveLeavesNoPartialFileUnderAFinalName) {
  using test_sandbox::Device;
  const std::uint64_t seed = run_seed();
  const std::uint64_t rounds =
      std::max<std::uint64_t>(1, setting("KESTRUNE_CRASH_ROUNDS", 200) / 8);
  std::mt19937_64 rng(seed + 1);

  test_sandbox::TwoDevices box;
  box.relay().add_task("t-1", "dev-a", "dev-b");
  // Files across chunk borders (1 MiB), large enough that most kills land inside one.
  constexpr std::size_t kMiB = 1048576;
  const std::map<std::string, std::string> sent = {
      {"a.bin", test_sandbox::pattern(3 * kMiB + 5, 1)},
      {"b/c.bin", test_sandbox::pattern(2 * kMiB + 1, 2)},
      {"b/d.txt", test_sandbox::pattern(1000, 3)},
      {"b/empty", ""},
      {"z.bin", test_sandbox::pattern(kMiB + kMiB / 2, 4)}};
  const fs::path src = box.root() / "src" / "sent";
  for (const auto& [rel, bytes] : sent) test_sandbox::write_file(src / rel, bytes);
  box.send("t-1", src);
  ASSERT_FALSE(box.progress(Device::A).empty());
  ASSERT_TRUE(box.progress(Device::A).back().ends_with(" done")) << box.progress(Device::A).back();
  std::map<std::string, std::string> expected;
  for (const auto& [rel, bytes] : sent) expected["sent/" + rel] = bytes;

  box.use(Device::B);
  const fs::path out = box.root() / "answers.jsonl";
  const fs::path data = box.home(Device::B) / "data" / "kestrune";
  const std::vector<std::string> ends = {R"("status":"done")", R"("status":"error")"};
  auto receive_script = [](const fs::path& save) {
    return R"({"id":1,"cmd":"linkage_receive","args":{"taskId":"t-1","saveDir":)" +
           base::dump_compact(base::Json(save.string())) + "}}\n";
  };
  // A whole receive: it ends with "done", the client with its input.
  auto receive_whole = [&](const fs::path& save) {
    auto client = start_serving(receive_script(save), out, {}, true);
    EXPECT_GT(client.pid, 0);
    if (client.pid <= 0) return;
    EXPECT_EQ(wait_for_text(out, ends, std::chrono::seconds(60)), ends[0])
        << base::read_file(out).value_or("");
    ::close(client.input);
    int status = wait_for(client.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };

  // How long a whole receive takes: a kill falls after a chunk's progress, within the time of
  // about one chunk.
  const auto before = std::chrono::steady_clock::now();
  receive_whole(box.root() / "save" / "whole");
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  ASSERT_EQ(test_sandbox::tree_differences(test_sandbox::tree_of(box.root() / "save" / "whole"),
                                           expected),
            std::vector<std::string>{});

  std::uint64_t total = 0;
  for (const auto& [rel, bytes] : sent) total += bytes.size();
  const std::uint64_t chunks = (total + kMiB - 1) / kMiB;
  std::uniform_int_distribution<std::uint64_t> chunk_pick(0, chunks - 1);
  std::uniform_int_distribution<long> delay_ms(0, whole.count() / static_cast<long>(chunks));
  std::vector<std::string> names;
  for (const auto& [rel, bytes] : sent) names.push_back(fs::path(rel).filename().string());
  std::uniform_int_distribution<std::size_t> name_pick(0, names.size() - 1);
  std::size_t killed = 0;
  std::size_t killed_with_part = 0;
  std::size_t final_files = 0;
  for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round) {
    ++killed;
    SCOPED_TRACE("receive round " + std::to_string(round) + " of seed " + std::to_string(seed));
    const fs::path save = box.root() / "save" / std::to_string(round);
    if (rng() % 4 == 0) {
      // Killed just before a chosen file is put in place, the narrowest moment.
      const std::string name = names[name_pick(rng)];
      SCOPED_TRACE("killed at the rename onto " + name);
      auto client = start_serving(receive_script(save), out,
                                  {std::string("LD_PRELOAD=") + KESTRUNE_KILL_AT_RENAME_LIB,
                                   "KESTRUNE_TEST_KILL_AT_RENAME=" + name},
                                  true);
      ASSERT_GT(client.pid, 0);
      auto status = ended_within(client.pid, std::chrono::seconds(60));
      ::close(client.input);
      ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
          << base::read_file(out).value_or("");
    } else {
      // Killed at a random moment after a chosen chunk's progress ("running" for none yet).
      const std::uint64_t k = chunk_pick(rng);
      const std::string after =
          k == 0 ? R"("status":"running")" : "\"sent_bytes\":" + std::to_string(k * kMiB) + ",";
      auto client = start_serving(receive_script(save), out, {}, true);
      ASSERT_GT(client.pid, 0);
      EXPECT_EQ(wait_for_text(out, {after}, std::chrono::seconds(60)), after)
          << base::read_file(out).value_or("");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
      ::kill(client.pid, SIGKILL);
      wait_for(client.pid);
      ::close(client.input);
    }

    // Under a final name only whole files; anything else under a temporary name.
    bool partial = false;
    for (const auto& [rel, bytes] : test_sandbox::tree_of(save)) {
      if (fs::path(rel).filename().string().ends_with(".part")) {
        partial = true;
        continue;
      }
      auto it = expected.find(rel);
      ASSERT_NE(it, expected.end()) << "unexpected file " << rel;
      EXPECT_TRUE(bytes == it->second)
          << rel << ": " << bytes.size() << " of " << it->second.size() << " bytes, or other bytes";
      ++final_files;
    }
    killed_with_part += partial;

    // The next start leaves no temporary file in the data folder, and its receive completes
    // the tree beside what the killed one left.
    receive_whole(save);
    auto now = test_sandbox::tree_of(save);
    std::erase_if(now, [](const auto& entry) {
      return fs::path(entry.first).filename().string().ends_with(".part");
    });
    EXPECT_EQ(test_sandbox::tree_differences(now, expected), std::vector<std::string>{});
    EXPECT_EQ(temporaries(data), std::vector<std::string>{});
  }
  std::printf(
      "crash_consistency: %zu receives killed (a whole one took %lld ms), %zu inside a file, "
      "%zu whole files under final names\n",
      killed, static_cast<long long>(whole.count()), killed_with_part, final_files);
}

}  // namespace
