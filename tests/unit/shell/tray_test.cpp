/*
 * Tests the tray's handlers: the pause item's label, menu events against a recording app and a
 * guardian, icon clicks and window close requests. The TrayHandlers fixture provides a fake
 * guardian whose remaining pause time and failure flag each test sets, a relabel callback that
 * records every new label, and a log capture, so each test can check app calls, labels and log
 * lines together. One test swaps in the care engine's guardian so that the pause goes through its
 * state file.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "care/guardian_state.h"
#include "recording_app.h"
#include "sandbox.h"

namespace shell {
namespace {

// Zero remaining seconds shows the pause label and anything else the resume label, with hours
// rounded up: 3600 is 1 and 3601 is 2. The last case expects UINT64_MAX divided by 3600 and
// rounded up, so the rounding must not overflow.
TEST(ShellTray, PauseLabelRoundsHoursUp) {
  struct Case {
    std::uint64_t remaining;
    std::string_view label;
  } cases[] = {
      {0, "暂停守护 (24h)"},
      {1, "恢复守护（已暂停，剩余约 1 小时）"},
      {3600, "恢复守护（已暂停，剩余约 1 小时）"},
      {3601, "恢复守护（已暂停，剩余约 2 小时）"},
      {24 * 3600, "恢复守护（已暂停，剩余约 24 小时）"},
      {UINT64_MAX, "恢复守护（已暂停，剩余约 5124095576030432 小时）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining);
    EXPECT_EQ(pause_menu_label(c.remaining), c.label);
  }
}

// Captures the log lines of one test.
class TrayHandlers : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const { return log_.lines(); }

  // A guardian whose state the test sets; pause/resume change it unless told to fail.
  std::uint64_t remaining = 0;
  bool fail_save = false;
  // The first lambda reports the remaining pause in seconds, the second pauses for a number of
  // hours and answers the end time, and the third resumes. A pause stores hours times 3600 and
  // answers 1,700,000,000 plus that, so 24 hours gives 1,700,086,400, the end the log lines
  // expect.
  GuardianControl guardian{
      [this] { return remaining; },
      [this](std::uint64_t hours) -> base::Result<std::uint64_t> {
        if (fail_save) return base::fail("disk full");
        remaining = hours * 3600;
        return 1'700'000'000 + remaining;
      },
      [this]() -> base::Status {
        if (fail_save) return base::fail("disk full");
        remaining = 0;
        return {};
      },
  };
  test_support::RecordingApp app;
  std::vector<std::string> labels;
  std::function<void(const std::string&)> relabel = [this](const std::string& l) {
    labels.push_back(l);
  };

 private:
  test_support::LogCapture log_{"info"};
};

TEST_F(TrayHandlers, ShowScanAndQuit) {
  on_tray_menu_event(app, "show", guardian, relabel);
  on_tray_menu_event(app, "scan", guardian, relabel);
  on_tray_menu_event(app, "quit", guardian, relabel);
  on_tray_menu_event(app, "unknown", guardian, relabel);
  std::vector<std::string> kinds;
  for (const auto& c : app.calls())
    kinds.push_back(c.kind + (c.event.empty() ? "" : ":" + c.event));
  // show brings up the main window and focuses it; scan does the same and then routes the hash to
  // the root; quit exits with 0; an unknown id adds no call.
  EXPECT_EQ(kinds, (std::vector<std::string>{"show_main", "focus_main", "show_main", "focus_main",
                                             "eval_script:window.location.hash = '#/'", "exit:0"}));
  EXPECT_EQ(lines(), std::vector<std::string>{"kestrune_client [tray] user requested quit"});
  EXPECT_TRUE(labels.empty());
}

TEST_F(TrayHandlers, PauseFollowsTheStoredStateAndRelabels) {
  // The item chooses by the stored remaining time, not by the label it shows: zero pauses and
  // anything else resumes.
  on_tray_menu_event(app, "pause", guardian, relabel);  // pause
  on_tray_menu_event(app, "pause", guardian, relabel);  // resume
  remaining = 0;  // a stale resume label whose pause has passed: pauses again
  on_tray_menu_event(app, "pause", guardian, relabel);
  fail_save = true;
  // remaining is still 86,400 from the third event, so this use tries to resume.
  on_tray_menu_event(app, "pause", guardian, relabel);  // resume fails
  remaining = 0;
  on_tray_menu_event(app, "pause", guardian, relabel);  // pause fails
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "kestrune_client [tray] guardian paused 24h (until 1700086400)",
                         "kestrune_client [tray] guardian resumed by user",
                         "kestrune_client [tray] guardian paused 24h (until 1700086400)",
                         "kestrune_client [tray] guardian resume failed: disk full",
                         "kestrune_client [tray] guardian pause failed: disk full"}));
  // A failed save still relabels, from the guardian's unchanged state: a failed resume keeps the
  // resume label and a failed pause keeps the pause label.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"恢复守护（已暂停，剩余约 24 小时）", "暂停守护 (24h)",
                                      "恢复守护（已暂停，剩余约 24 小时）",
                                      "恢复守护（已暂停，剩余约 24 小时）", "暂停守护 (24h)"}));
  EXPECT_TRUE(app.calls().empty());
}

// The care engine's guardian behind the item: the pause lands in the state file, the label
// follows it, a second use resumes; a state file that cannot be written only warns.
TEST_F(TrayHandlers, TheCareGuardianPausesAndResumesThroughItsStateFile) {
  test_support::FolderSandbox box("kestrune-tray");
  // Points the care state file into the sandbox; the scoped clock fixes the time at 1,700,000,000,
  // so the pause ends at 1,700,086,400.
  box.set_env("XDG_DATA_HOME", (box.root() / "data").string());
  test_support::ScopedClock clock(1'700'000'000);
  on_tray_menu_event(app, "pause", care_guardian(), relabel);
  EXPECT_EQ(care::load_guardian_state().paused_until, 1'700'086'400u);
  clock.set(1'700'000'000 + 3600 * 23 + 1);  // 82,799 s left: 23 hours rounded up
  // With the clock at 1,700,082,801, 3,599 s of the pause remain, so the item resumes and
  // paused_until goes back to 0.
  on_tray_menu_event(app, "pause", care_guardian(), relabel);
  EXPECT_EQ(care::load_guardian_state().paused_until, 0u);
  // The guardian logs under its own target before the tray logs its line.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "kestrune_client::guardian [guardian] 守护已暂停 24 小时（截止 1700086400）",
                "kestrune_client [tray] guardian paused 24h (until 1700086400)",
                "kestrune_client::guardian [guardian] 守护已由用户恢复",
                "kestrune_client [tray] guardian resumed by user"}));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"恢复守护（已暂停，剩余约 24 小时）", "暂停守护 (24h)"}));

  // The data folder is a file: the save fails, the item still relabels from the file.
  std::filesystem::remove_all(box.root() / "data" / "kestrune");
  { std::ofstream(box.root() / "data" / "kestrune") << "x"; }
  on_tray_menu_event(app, "pause", care_guardian(), relabel);
  EXPECT_TRUE(lines().back().starts_with("kestrune_client [tray] guardian pause failed: "))
      << lines().back();
  EXPECT_EQ(labels.back(), "暂停守护 (24h)");
}

// Only a single click with the left button released toggles the window: a visible window hides,
// and a hidden one shows and gains focus. A right click, a press, a double click or a move does
// nothing.
TEST_F(TrayHandlers, OnlyAReleasedLeftClickTogglesTheWindow) {
  struct Case {
    TrayIconEvent event;
    bool visible;
    std::vector<std::string> calls;
  } cases[] = {
      {{TrayClickKind::Click, MouseButton::Left, ButtonState::Up}, true, {"hide_main"}},
      {{TrayClickKind::Click, MouseButton::Left, ButtonState::Up},
       false,
       {"show_main", "focus_main"}},
      {{TrayClickKind::Click, MouseButton::Right, ButtonState::Up}, true, {}},
      {{TrayClickKind::Click, MouseButton::Left, ButtonState::Down}, true, {}},
      {{TrayClickKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false, {}},
      {{TrayClickKind::Move, MouseButton::Left, ButtonState::Up}, false, {}},
  };
  for (const auto& c : cases) {
    test_support::RecordingApp a;
    a.set_visible(c.visible);
    on_tray_icon_event(a, c.event);
    std::vector<std::string> kinds;
    for (const auto& call : a.calls()) kinds.push_back(call.kind);
    EXPECT_EQ(kinds, c.calls);
  }
}

TEST_F(TrayHandlers, ClosingTheMainWindowHidesIt) {
  // Returns true only for a close request on the main window; in that case the window is hidden
  // instead, and the log says the app keeps running.
  EXPECT_FALSE(on_window_event(app, "main", WindowEventKind::Other));
  EXPECT_FALSE(on_window_event(app, "other", WindowEventKind::CloseRequested));
  EXPECT_TRUE(app.calls().empty());
  EXPECT_TRUE(on_window_event(app, "main", WindowEventKind::CloseRequested));
  ASSERT_EQ(app.calls().size(), 1u);
  EXPECT_EQ(app.calls()[0].kind, "hide_main");
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "kestrune_client [tray] window hidden, app still running in background"});
}

}  // namespace
}  // namespace shell
