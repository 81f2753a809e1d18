// The one-shot device-auth bootstrap at start-up: renews a device token close to its expiry
// at once, or logs that the device waits for a login. Runs on its own detached thread.
#pragma once
#include <string>
#include <string_view>

namespace cloud {

void bootstrap_device_auth(std::string_view hardware_id);
// The thread's entry: runs bootstrap_device_auth once.
void bootstrap_device_auth_thread(std::string hardware_id);

}  // namespace cloud
