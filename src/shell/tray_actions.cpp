/*
 * Adapts the care guardian's functions to GuardianControl and handles the tray menu, the tray
 * icon's clicks and the main window's close request, all through AppHandle so tests can record the
 * calls. The pause item's label is derived from the guardian's remaining pause seconds.
 */
#include <fmt/format.h>

#include "base/log.h"
#include "care/guardian_state.h"
#include "shell/config.h"
#include "shell/tray.h"

namespace shell {

namespace lg = base::log;

GuardianControl care_guardian() {
  return {care::guardian_pause_remaining_secs, care::pause_guardian, care::resume_guardian};
}

std::string pause_menu_label(std::uint64_t remaining_secs) {
  if (remaining_secs == 0) return "暂停守护 (24h)";
  // Rounded up without the overflow of (r + 3599) near the top of the range.
  std::uint64_t hours = remaining_secs / 3600 + (remaining_secs % 3600 != 0 ? 1 : 0);
  // For example, 3601 s gives 1 + 1 = 2 hours, and 7200 s gives exactly 2.
  return fmt::format("恢复守护（已暂停，剩余约 {} 小时）", hours);
}

void on_tray_menu_event(base::AppHandle& app, std::string_view id, const GuardianControl& guardian,
                        const std::function<void(const std::string&)>& relabel_pause) {
  // Unknown ids fall through every branch and do nothing.
  if (id == kTrayShow || id == kTrayScan) {
    app.show_main();
    app.focus_main();
    // A scan also navigates the page to its root route.
    if (id == kTrayScan) app.eval_script("window.location.hash = '#/'");
  } else if (id == kTrayPause) {
    // The action follows the stored state, not a possibly stale label.
    if (guardian.pause_remaining_secs() > 0) {
      if (auto r = guardian.resume(); r)
        lg::info(lg::kApp, "[tray] guardian resumed by user");
      else
        lg::warn(lg::kApp, "[tray] guardian resume failed: {}", r.error());
    } else {
      if (auto r = guardian.pause(24); r)
        lg::info(lg::kApp, "[tray] guardian paused 24h (until {})", *r);
      else
        lg::warn(lg::kApp, "[tray] guardian pause failed: {}", r.error());
    }
    // Re-read after the action, so a failed pause or resume leaves the label matching the stored
    // state.
    relabel_pause(pause_menu_label(guardian.pause_remaining_secs()));
  } else if (id == kTrayQuit) {
    lg::info(lg::kApp, "[tray] user requested quit");
    app.exit(0);
  }
}

void on_tray_icon_event(base::AppHandle& app, const TrayIconEvent& event) {
  // Only a released left click counts; double clicks, hover events and other buttons are ignored.
  if (event.kind != TrayClickKind::Click || event.button != MouseButton::Left ||
      event.state != ButtonState::Up)
    return;
  if (app.main_visible()) {
    app.hide_main();
  } else {
    app.show_main();
    app.focus_main();
  }
}

bool on_window_event(base::AppHandle& app, std::string_view label, WindowEventKind kind) {
  // False lets the close go ahead for other windows and events; for the main window the close is
  // refused and the window is only hidden.
  if (kind != WindowEventKind::CloseRequested || label != config::kMainLabel) return false;
  app.hide_main();
  lg::info(lg::kApp, "[tray] window hidden, app still running in background");
  return true;
}

}  // namespace shell
