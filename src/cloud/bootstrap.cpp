#include "cloud/bootstrap.h"

#include <exception>
#include <thread>

#include "base/log.h"
#include "cloud/credentials.h"
#include "cloud/device_requests.h"

namespace cloud {

void bootstrap_device_auth(std::string_view hardware_id) {
  // First look without the lock; the lookup below takes it.
  if (!load_credentials(hardware_id)) {
    base::log::info(kDeviceAuthTarget, "[device_auth] 未登录，等待用户短信登录");
    return;
  }
  if (auto token = current_device_token(hardware_id); !token)
    base::log::warn(base::log::kApp, "[device_auth] bootstrap failed: {}", token.error());
}

void bootstrap_device_auth_thread(std::string hardware_id) {
  // Nothing may escape a detached thread: it would end the whole process.
  try {
    bootstrap_device_auth(hardware_id);
  } catch (const std::exception& e) {
    base::log::warn(base::log::kApp, "[device_auth] bootstrap failed: {}", e.what());
  } catch (...) {
    base::log::warn(base::log::kApp, "[device_auth] bootstrap failed: unknown error");
  }
}

void start_device_auth_bootstrap(std::string hardware_id) {
  std::thread(bootstrap_device_auth_thread, std::move(hardware_id)).detach();
}

}  // namespace cloud
