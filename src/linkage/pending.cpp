#include "linkage/pending.h"

#include <fmt/format.h>

#include "cloud/device_requests.h"
#include "net/http.h"

namespace linkage {

base::Result<std::vector<PendingSendTask>> fetch_pending_sends(const std::string& hardware_id) {
  auto response = cloud::get_authed(hardware_id, std::string(kPendingSendPath), {});
  if (!response) return base::fail(response.error());
  if (!response->ok()) return base::fail(net::server_error_text(*response));
  auto body = response->json();
  if (!body) return base::fail(body.error());
  if (!body->is_object() || !body->contains("tasks")) return std::vector<PendingSendTask>{};
  auto tasks = base::from_json<std::vector<PendingSendTask>>(body->at("tasks"));
  if (!tasks) return base::fail(fmt::format("pending-send 解析失败: {}", tasks.error()));
  return std::move(*tasks);
}

base::Result<std::string> serialize_pending_sends(const std::vector<PendingSendTask>& tasks) {
  return base::dump_checked(base::to_json(tasks));
}

}  // namespace linkage
