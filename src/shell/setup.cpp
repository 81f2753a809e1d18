#include "shell/setup.h"

#include <cstdio>
#include <string>

#include "base/app_handle.h"
#include "base/log.h"
#include "base/thread.h"
#include "care/guardian.h"
#include "care/popup_guard.h"
#include "care/security_intel.h"
#include "care/tasks.h"
#include "cloud/bootstrap.h"
#include "cloud/hardware.h"
#include "cloud/install_protocol.h"
#include "cloud/self_update.h"
#include "heartbeat/heartbeat.h"
#include "shell/app.h"
#include "shell/process.h"
#include "shell/tray.h"

namespace shell {

namespace lg = base::log;

void spawn_detached(std::string name, std::function<void()> work) {
  if (base::start_detached(std::move(name), std::move(work))) return;
  std::fputs("failed to spawn thread\n", stderr);
  end_process(101);
}

base::Status setup_app(const std::shared_ptr<App>& app) {
  base::AppHandlePtr handle = app;
  lg::info(lg::kApp, "[kestrune] setting up application");

  // Install agreement: a missing or invalid record only warns; the UI asks for it.
  cloud::check_install_protocol_at_setup();

  // Hardware id: a fresh reading; each thread below gets its own copy.
  const std::string hardware_id = cloud::compute_hardware_fingerprint().id;
  lg::info(lg::kApp, "[hardware] id={}", hardware_id);

  // The background threads, in this order: device-auth bootstrap, heartbeat, self-update
  // check, guardian, task polling, (popup guard, inline), security intel.
  spawn_detached("device-auth bootstrap",
                 [id = hardware_id] { cloud::bootstrap_device_auth_thread(id); });
  spawn_detached("heartbeat", [handle] { heartbeat::heartbeat_loop_thread(handle); });
  spawn_detached("self-update check", [] { cloud::check_self_update_thread(); });
  spawn_detached("guardian", [handle] { care::run_guardian_thread(handle); });
  spawn_detached("task polling", [id = hardware_id] { care::poll_tasks_thread(id); });

  // Popup guard, inline: blocking exists only on Windows, so on this system it logs and starts
  // nothing.
  care::start_popup_guard();

  spawn_detached("security intel", [id = hardware_id] { care::refresh_security_intel_thread(id); });

  // Tray: the one step that can fail the setup.
  if (auto built = build_tray(*app, care_guardian()); !built) return built;
  lg::info(lg::kApp, "[tray] system tray built");

  lg::info(lg::kApp, "[kestrune] startup complete");
  return {};
}

}  // namespace shell
