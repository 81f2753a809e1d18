/*
 * Pairs this computer with an owner's account in two steps. pair_create_session posts the device
 * name, hardware fingerprint and OS text without a token and returns the pairing code and poll
 * token. pair_poll_status is then called with that poll token, so the session call must come
 * first. Each poll passes any status other than "approved" straight to the caller. On approval it
 * builds managed credentials from the answer and saves them under CREDENTIALS_LOCK.
 */
#include "cloud/pairing.h"

#include <mutex>

#include "base/log.h"
#include "cloud/credentials.h"
#include "cloud/hardware.h"
#include "cloud/login.h"
#include "cloud/request.h"

namespace cloud {
namespace {

// Used only when the session answer has no expires_in_sec member.
constexpr std::int64_t kDefaultPairCodeSecs = 600;

}  // namespace

base::Result<PairSession> pair_create_session() {
  auto hardware_id = current_hardware_id();
  base::Json body = {{"carrier", "pc"},
                     {"device_name", device_name()},
                     {"device_type", "pennowe"},
                     {"hardware_fingerprint", hardware_id},
                     {"os_info", os_info()}};
  auto response = KESTRUNE_TRY(net::ok_or_server_error(
      request({.method = net::Method::Post, .path = kPairPath, .body = net::json_body(body)})));
  auto value = KESTRUNE_TRY(response.json());
  PairSession session{
      base::member_if<std::string>(value, "pair_code").value_or(""),
      base::member_if<std::string>(value, "poll_token").value_or(""),
      base::member_if<std::int64_t>(value, "expires_in_sec").value_or(kDefaultPairCodeSecs)};
  // An empty or missing code or token fails the whole answer, so a PairSession returned here never
  // has either one empty.
  if (session.pair_code.empty() || session.poll_token.empty()) return base::fail("配对响应不完整");
  return session;
}

base::Result<PairPoll> pair_poll_status(const std::string& poll_token) {
  // Read before the request so the stored credentials carry the hardware id of this poll.
  auto hardware_id = current_hardware_id();
  auto response = KESTRUNE_TRY(net::ok_or_server_error(
      request({.path = kPairStatusPath, .query = {{"poll_token", poll_token}}})));
  auto value = KESTRUNE_TRY(response.json());
  auto status = base::member_if<std::string>(value, "status").value_or("pending");
  // Only exactly "approved" is acted on; every other status goes to the page unchanged.
  if (status != "approved") return PairPoll{status, std::nullopt};

  StoredCredentials managed;
  managed.device_id = base::member_if<std::string>(value, "device_id").value_or("");
  managed.device_token = base::member_if<std::string>(value, "device_token").value_or("");
  // An approval without both a device id and a token stores nothing, and what was stored earlier
  // stays in place.
  if (managed.device_id.empty() || managed.device_token.empty())
    return base::fail("配对批准响应不完整");
  managed.hardware_id = hardware_id;
  managed.managed = true;

  // Held from the expiry computation through the save, so no other holder of CREDENTIALS_LOCK
  // changes the credentials in between.
  std::lock_guard lock(CREDENTIALS_LOCK);
  // Without expires_in_days the expiry is 30 days from now, by device_token_expiry's default.
  managed.expires_at = device_token_expiry(base::member_if<std::int64_t>(value, "expires_in_days"));
  // The page moves to the managed home page on "approved": an approval that is not stored
  // would be lost at the next start, so the failure is reported instead.
  if (auto saved = save_credentials(managed); !saved)
    return base::fail(fmt::format("登录凭证保存失败: {}", saved.error()));
  base::log::info(kDeviceAuthTarget, "[device_auth] pair approved, managed device={}",
                  managed.device_id);
  return PairPoll{"approved", managed.device_id};
}

}  // namespace cloud
