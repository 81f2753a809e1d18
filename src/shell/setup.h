// The setup step of start-up: install agreement, hardware id, the background threads in their
// fixed order, and the tray. Main thread, once, after the main window exists.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace shell {

class App;

// Fails only when the tray cannot be built.
base::Status setup_app(const std::shared_ptr<App>& app);

// Starts a background thread of the start-up (base::start_detached); a thread that cannot be
// started ends the process with "failed to spawn thread".
void spawn_detached(std::string name, std::function<void()> work);

}  // namespace shell
