// How the core reaches the window and the page. The shell implements it on GTK; tests use a
// recorder, the command harness a printer. Every method may be called from any thread: the
// shell posts the work to the main thread and never waits for it, so callers may hold their
// own locks only if they are leaves. Event names are in base/events.h.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"

namespace base {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Emits a named event with its payload to every window's page.
  virtual void emit(std::string_view event, const OJson& payload) = 0;
  // The main window ("main").
  virtual void show_main() = 0;
  virtual void hide_main() = 0;
  virtual void unminimize_main() = 0;
  virtual void focus_main() = 0;
  // The visibility last seen on the main thread.
  virtual bool main_visible() const = 0;
  // Runs a script of our own in the main window's page (never text from outside).
  virtual void eval_script(std::string script) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace base
