// The tray menu and the main window's close handling: the handlers (main thread, through the
// application handle, so they run against a recorder in tests), the pause item's label, and
// the construction of the tray icon with its menu (main thread, GTK).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

namespace shell {

class App;

// Menu item ids, in menu order (separators around "pause").
inline constexpr std::string_view kTrayShow = "show";
inline constexpr std::string_view kTrayScan = "scan";
inline constexpr std::string_view kTrayPause = "pause";
inline constexpr std::string_view kTrayQuit = "quit";

// What the tray needs of the guardian.
struct GuardianControl {
  std::function<std::uint64_t()> pause_remaining_secs;
  // Pauses for the given hours; gives the new pause end (Unix seconds).
  std::function<base::Result<std::uint64_t>(std::uint64_t)> pause;
  std::function<base::Status()> resume;
};

// The guardian of the care engine ("guardian_state.json").
GuardianControl care_guardian();

// "暂停守护 (24h)" when not paused, else the resume text with the hours rounded up.
std::string pause_menu_label(std::uint64_t remaining_secs);

// A tray menu item was chosen. `relabel_pause` sets the pause item's text.
void on_tray_menu_event(base::AppHandle& app, std::string_view id, const GuardianControl& guardian,
                        const std::function<void(const std::string&)>& relabel_pause);

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayClickKind { Click, DoubleClick, Enter, Move, Leave };
struct TrayIconEvent {
  TrayClickKind kind = TrayClickKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// A click on the tray icon: a released left click toggles the main window.
void on_tray_icon_event(base::AppHandle& app, const TrayIconEvent& event);

enum class WindowEventKind { CloseRequested, Other };

// A window event; true when the shell must prevent the close (the main window is hidden
// instead).
bool on_window_event(base::AppHandle& app, std::string_view label, WindowEventKind kind);

// Builds the tray icon "kestrune-tray" with its menu (main thread). The tray library is loaded
// at run time; its absence is an error.
base::Status build_tray(App& app, GuardianControl guardian);

// Test builds: runs the handler of a menu item as if the user had chosen it (main thread).
void activate_tray_item(std::string_view id);

// One entry of the built tray menu; a separator has an empty id and label.
struct TrayMenuEntry {
  std::string id;
  std::string label;
  bool enabled = false;
};

// The tray menu as built, in order; empty before the tray exists (main thread).
std::vector<TrayMenuEntry> tray_menu_entries();

}  // namespace shell
