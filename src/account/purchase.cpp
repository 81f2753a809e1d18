/*
 * Builds the JSON body for a service purchase, adding the period only when given.
 */
#include "account/purchase.h"

#include "base/text.h"

namespace account {

base::Json purchase_request_body(std::string_view service_key, std::string_view device_id,
                                 const std::optional<std::string>& period) {
  base::Json body = {{"device_id", device_id}, {"service_key", service_key}};
  if (period) {
    // A blank period adds no key, while " month " is sent as "month".
    if (auto trimmed = base::trim_white_space(*period); !trimmed.empty()) body["period"] = trimmed;
  }
  return body;
}

}  // namespace account
