// The body of one service purchase (the order itself is answered as cloud/purchase.h reads
// paid orders). Pure; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace account {

// {"device_id", "period" (trimmed; only when given and not blank), "service_key"}.
base::Json purchase_request_body(std::string_view service_key, std::string_view device_id,
                                 const std::optional<std::string>& period);

}  // namespace account
