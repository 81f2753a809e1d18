/*
 * Tests the guardian state kept in guardian_state.json in the data folder. load_guardian_state
 * reads it strictly: a missing file or any defect anywhere in it yields the default state, while
 * unknown members are ignored. save_guardian_state writes indented JSON in a fixed member order,
 * push_guardian_run keeps the thirty newest runs, and pause_guardian and resume_guardian rewrite
 * only paused_until. guardian_pause_remaining_secs counts from the sandbox clock, which these
 * tests expect at kNow.
 */
#include "care/guardian_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "base/file.h"
#include "cloud_sandbox.h"

namespace {

using care::GuardianRun;
using care::GuardianState;

using test_support::kNow;

class GuardianStateTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return box.data_dir() / "guardian_state.json"; }
  void put(const std::string& text) { ASSERT_TRUE(base::write_file_atomic(file(), text)); }
  test_support::CloudSandbox box;
};

TEST_F(GuardianStateTest, ReadingRules) {
  GuardianState only_pause;
  only_pause.paused_until = 7;
  // Members in order: last_maintenance_at, last_summary, history, paused_until, last_m4_patrol_at,
  // as the saved text below shows.
  GuardianState whole{3, {"a"}, {{2, {"b", "c"}}}, 4, 5};
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    GuardianState state;
  };
  // One bad member discards the whole file: even a valid paused_until of 7 is lost, so each defect
  // case expects the default state.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"whole", R"({"last_maintenance_at": 3, "last_summary": ["a"],
                    "history": [{"at": 2, "lines": ["b", "c"]}], "paused_until": 4,
                    "last_m4_patrol_at": 5, "other": null})",
       whole},
      {"only the pause", R"({"paused_until": 7})", only_pause},
      {"a run without lines", R"({"paused_until": 7, "history": [{"at": 2}]})", {}},
      {"a member given twice", R"({"paused_until": 7, "paused_until": 8})", {}},
      {"a wrong type", R"({"paused_until": "7"})", {}},
      {"null where a number belongs", R"({"paused_until": null})", {}},
      {"a negative time", R"({"paused_until": -1})", {}},
      {"not JSON", "paused_until=7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first so a case without text sees no file left over from the case before.
    std::filesystem::remove(file());
    if (c.text) put(*c.text);
    EXPECT_EQ(care::load_guardian_state(), c.state);
  }
  // The unknown "other" member is not written back; indentation is two spaces and there is no
  // trailing newline.
  ASSERT_TRUE(care::save_guardian_state(whole));
  EXPECT_EQ(*base::read_file(file()), R"({
  "last_maintenance_at": 3,
  "last_summary": [
    "a"
  ],
  "history": [
    {
      "at": 2,
      "lines": [
        "b",
        "c"
      ]
    }
  ],
  "paused_until": 4,
  "last_m4_patrol_at": 5
})");
}

TEST(GuardianHistory, KeepsTheNewestThirty) {
  GuardianState s;
  for (std::uint64_t i = 1; i <= 30; ++i) care::push_guardian_run(s, i, {std::to_string(i)});
  ASSERT_EQ(s.history.size(), 30u);
  // The thirty-first run pushes out the oldest, run 1, so the front becomes run 2.
  care::push_guardian_run(s, 31, {"31"});
  ASSERT_EQ(s.history.size(), 30u);
  EXPECT_EQ(s.history.front(), (GuardianRun{2, {"2"}}));
  EXPECT_EQ(s.history.back(), (GuardianRun{31, {"31"}}));
  // A history already over the limit (written by hand) is trimmed at the next run.
  s.history.resize(40, GuardianRun{0, {}});
  care::push_guardian_run(s, 50, {});
  EXPECT_EQ(s.history.size(), 30u);
  EXPECT_EQ(s.history.back(), (GuardianRun{50, {}}));
}

TEST_F(GuardianStateTest, PauseAndResume) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t hours;
    std::uint64_t until;
  };
  // Saturation has two routes: kMax / 3600 + 1 hours overflows when turned into seconds, while
  // kMax / 3600 hours fits but overflows once kNow is added; both end at kMax.
  const Case cases[] = {
      {"a day", 24, kNow + 86400},
      {"no time", 0, kNow},
      {"hours beyond the clock saturate", kMax / 3600 + 1, kMax},
      {"an end beyond the clock saturates", kMax / 3600, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so each case sees only its own pause line.
    box.clear_logs();
    auto until = care::pause_guardian(c.hours);
    ASSERT_TRUE(until.has_value()) << until.error();
    EXPECT_EQ(*until, c.until);
    EXPECT_EQ(care::load_guardian_state().paused_until, c.until);
    EXPECT_EQ(care::guardian_pause_remaining_secs(), c.until - kNow);
    EXPECT_EQ(box.messages(base::log::Level::Info, care::kGuardianTarget),
              std::vector<std::string>{"[guardian] 守护已暂停 " + std::to_string(c.hours) +
                                       " 小时（截止 " + std::to_string(c.until) + "）"});
  }
  // The pause changes that field only, and so does the resume.
  put(R"({"last_maintenance_at": 3, "history": [{"at": 2, "lines": ["b"]}], "paused_until": 9})");
  ASSERT_TRUE(care::pause_guardian(1));
  // last_summary and last_m4_patrol_at were absent from the file and stay at their defaults, empty
  // and 0.
  EXPECT_EQ(care::load_guardian_state(), (GuardianState{3, {}, {{2, {"b"}}}, kNow + 3600, 0}));
  ASSERT_TRUE(care::resume_guardian());
  EXPECT_EQ(care::load_guardian_state(), (GuardianState{3, {}, {{2, {"b"}}}, 0, 0}));
  EXPECT_EQ(care::guardian_pause_remaining_secs(), 0u);
  // A pause that ended before now or ends right now leaves nothing.
  for (std::uint64_t until : {std::uint64_t(kNow - 1), std::uint64_t(kNow)}) {
    put(R"({"paused_until": )" + std::to_string(until) + "}");
    EXPECT_EQ(care::guardian_pause_remaining_secs(), 0u);
  }
}

TEST_F(GuardianStateTest, FailedSavesAreErrors) {
  // The data folder is a file: nothing can be written below it.
  std::filesystem::create_directories(box.data_dir().parent_path());
  { std::ofstream(box.data_dir()) << "x"; }
  // A failed save is an error from both calls, and no pause line is logged, so that line appears
  // only after a save has succeeded.
  EXPECT_FALSE(care::pause_guardian(24).has_value());
  EXPECT_FALSE(care::resume_guardian().has_value());
  EXPECT_EQ(care::guardian_pause_remaining_secs(), 0u);
  EXPECT_TRUE(box.messages(base::log::Level::Info, care::kGuardianTarget).empty());
}

}  // namespace
