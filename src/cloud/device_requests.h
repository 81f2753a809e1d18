// The device token: its lookup with early renewal, the renewal itself and what a 401 after the
// retry means for the stored credentials (cloud::request's TokenKind::Device rests on them), and
// shorthands for plain device-token calls. Any thread; the token lookup and the forced renewal
// hold CREDENTIALS_LOCK across the renewal request, the requests themselves are sent without it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "cloud/credentials.h"
#include "net/http.h"

namespace cloud {

// A token with this many seconds left or fewer, but more than 0, is renewed before use.
inline constexpr std::int64_t DEVICE_TOKEN_REFRESH_WINDOW_SECS = 604800;
inline constexpr std::string_view kDeviceRefreshPath = "/api/home/device/refresh";
// A transfer chunk, uploaded by the sender and downloaded by the receiver (an expand_path
// template: the task id and the chunk number).
inline constexpr std::string_view kLinkageChunkPath =
    "/api/v1/device/linkage/transfers/{taskId}/chunks/{chunk}";

// A usable device token for `hardware_id`, renewed first when inside the renewal window
// (a failed renewal keeps the old token); or kNotLoggedIn / kDeviceTokenExpired.
base::Result<std::string> current_device_token(std::string_view hardware_id);

// POST /api/home/device/refresh with `device_token`. Takes no lock; callers hold
// CREDENTIALS_LOCK.
base::Result<RefreshResponse> refresh_device_token(std::string_view device_token);

// Renews the stored token whatever time it has left (after a 401); the new token, or
// nothing when there are no credentials or the renewal fails.
std::optional<std::string> force_refresh_after_401(std::string_view hardware_id);

// After a retried request: a 401 means the device token is dead, and the credentials are
// removed, but only while the stored token is still `refused_token` (a login that happened
// meanwhile is kept). Any other status: nothing.
void handle_dead_token(std::string_view path, long status, std::string_view refused_token);

// cloud::request with TokenKind::Device for a POST of a JSON body or a GET with query pairs,
// for the plain calls of the heartbeat, the care engine and the linkage. `path` begins with "/"
// and is appended to api_base unchanged. Each gives the answer whatever its status (the caller
// judges it), or an error text. A call that needs more (a raw body, its own body limit, a
// row's wording) is made as cloud/endpoint.h says.
base::Result<net::Response> post_json_authed(std::string_view hardware_id, std::string_view path,
                                             const base::OJson& body);
base::Result<net::Response> get_authed(std::string_view hardware_id, std::string_view path,
                                       const net::Pairs& query = {});

// POST of one chunk's raw bytes to /api/v1/device/linkage/transfers/{task}/chunks/{index};
// success on 2xx, else "块 {} 上传被拒: {}".
base::Status upload_linkage_chunk(std::string_view hardware_id, std::string_view task_id,
                                  std::uint64_t chunk_index, std::string_view bytes);

}  // namespace cloud
