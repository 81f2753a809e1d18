#include "shell/setup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/log.h"
#include "cloud/bootstrap.h"
#include "cloud/hardware.h"
#include "cloud/install_protocol.h"
#include "cloud/self_update.h"
#include "heartbeat/heartbeat.h"
#include "ipc/app_handle.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace shell {

namespace lg = base::log;

void spawn_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
}

base::Status setup_app(const std::shared_ptr<App>& app) {
  ipc::AppHandlePtr handle = app;
  lg::info(lg::kApp, "[kestrune] setting up application");

  // Install agreement: a missing or invalid record only warns; the UI asks for it.
  cloud::check_install_protocol_at_setup();

  // Hardware id: a fresh reading; each thread below gets its own copy.
  const std::string hardware_id = cloud::compute_hardware_fingerprint().id;
  lg::info(lg::kApp, "[hardware] id={}", hardware_id);

  // Thread 1, device-auth bootstrap.
  spawn_detached([id = hardware_id] { cloud::bootstrap_device_auth_thread(id); });

  // Thread 2, heartbeat.
  spawn_detached([handle] { heartbeat::heartbeat_loop_thread(handle); });

  // Thread 3, self-update check.
  spawn_detached([] { cloud::check_self_update_thread(); });

  // Thread 4, guardian: run_guardian_thread(handle) (not built yet).

  // Thread 5, task polling: poll_tasks_thread(hardware id) (not built yet).

  // Popup guard, inline: popup blocking exists only on Windows, so on this system the step is
  // this line and starts nothing. The care engine's start_popup_guard() takes its place once
  // it exists.
  lg::info("kestrune_client::popup_guard", "[popup_guard] 非 Windows 平台，弹窗拦截不启动");

  // Thread 6, security intel: refresh_security_intel_thread(hardware id) (not built yet).

  // Tray: the one step that can fail the setup. The guardian's pause and resume join here
  // once the guardian exists.
  if (auto built = build_tray(*app, guardian_unavailable()); !built) return built;
  lg::info(lg::kApp, "[tray] system tray built");

  lg::info(lg::kApp, "[kestrune] startup complete");
  return {};
}

}  // namespace shell
