#include "cloud/bootstrap.h"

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

void bootstrap_device_auth_thread(std::string hardware_id) { bootstrap_device_auth(hardware_id); }

}  // namespace cloud
