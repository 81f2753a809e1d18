#include "linkage/pending.h"

#include <fmt/format.h>

#include "cloud/device_requests.h"
#include "cloud/endpoint.h"
#include "net/http.h"

namespace linkage {

base::Result<std::vector<PendingSendTask>> fetch_pending_sends(const std::string& hardware_id) {
  auto response =
      KESTRUNE_TRY(net::ok_or_server_error(cloud::get_authed(hardware_id, kPendingSendPath)));
  // The tasks are read as records: a key given twice makes the answer undecodable.
  auto body = KESTRUNE_TRY(response.strict_json());
  auto tasks = cloud::list_in_answer<PendingSendTask, "tasks", cloud::Unlisted::Empty>(body);
  if (!tasks) return base::fail(fmt::format("pending-send 解析失败: {}", tasks.error()));
  return std::move(*tasks);
}

base::Result<std::string> serialize_pending_sends(const std::vector<PendingSendTask>& tasks) {
  return base::dump_checked(base::to_json(tasks));
}

}  // namespace linkage
