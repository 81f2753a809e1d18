// Test helper: scripts the fake cloud for the single retry after HTTP 401 on any path, for
// device-token requests (renewal at /api/home/device/refresh) and account-token requests
// (renewal at /api/v1/identity/account/refresh). Test thread only.
#pragma once
#include <fmt/format.h>

#include <string>

#include "cloud/account_token.h"
#include "cloud/device_requests.h"
#include "fake_cloud.h"

namespace cloud_scripts {

enum class RetryOutcome {
  RenewalFails,   // the first answer is 401 and the renewal is refused
  RenewalDown,    // the first answer is 401 and the renewal meets a server failure (503)
  RetryRefused,   // renewal succeeds, the retry is answered 401 again
  RetrySucceeds,  // renewal succeeds, the retry is answered 200 with `ok_body`
};

// `method` `path` answers 401 first, then as `outcome` says; the renewal at `refresh_path` is
// refused with `refused_detail`, meets a 503, or answers `renewed_body`.
inline void script_401(fake_cloud::FakeCloud& cloud, const std::string& method,
                       std::string_view path, RetryOutcome outcome, std::string_view refresh_path,
                       const std::string& refused_detail, const std::string& renewed_body,
                       const std::string& ok_body) {
  auto second = outcome == RetryOutcome::RetrySucceeds
                    ? fake_cloud::json(200, ok_body)
                    : fake_cloud::json(401, R"({"detail":"unauthorized"})");
  cloud.queue(method, path, {fake_cloud::json(401, R"({"detail":"unauthorized"})"), second});
  if (outcome == RetryOutcome::RenewalFails)
    cloud.on("POST", refresh_path,
             fake_cloud::json(401, fmt::format(R"({{"detail":"{}"}})", refused_detail)));
  else if (outcome == RetryOutcome::RenewalDown)
    cloud.on("POST", refresh_path, fake_cloud::json(503, "<html>down</html>"));
  else
    cloud.on("POST", refresh_path, fake_cloud::json(200, renewed_body));
}

// A device-token request; the renewal gives `renewed_token` (30 days) unless it is to fail.
inline void device_401(fake_cloud::FakeCloud& cloud, const std::string& method,
                       std::string_view path, RetryOutcome outcome,
                       const std::string& renewed_token = "renewed-device-token",
                       const std::string& ok_body = R"({"ok":true})") {
  script_401(cloud, method, path, outcome, cloud::kDeviceRefreshPath, "token revoked",
             fmt::format(R"({{"device_token":"{}","expires_in_days":30}})", renewed_token),
             ok_body);
}

// An account-token request; the renewal gives `renewed_token` for `account_id`.
inline void account_401(fake_cloud::FakeCloud& cloud, const std::string& method,
                        std::string_view path, RetryOutcome outcome,
                        const std::string& renewed_token = "renewed-account-token",
                        const std::string& account_id = "acc-1",
                        const std::string& ok_body = R"({"ok":true})") {
  script_401(cloud, method, path, outcome, cloud::kAccountRefreshPath, "device unbound",
             fmt::format(R"({{"account_token":"{}","account_id":"{}","expires_in":7200}})",
                         renewed_token, account_id),
             ok_body);
}

}  // namespace cloud_scripts
