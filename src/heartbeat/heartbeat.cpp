/*
 * Sends a heartbeat to the cloud and acts on the reply. `send_heartbeat` posts the OS description
 * and app version under the current hardware id, then hands each optional member of the reply to a
 * helper: `apply_policy` stores a newer access policy, `answer_locate_ping` raises the main
 * window, and `announce_incoming` emits each transfer once. `sync_pending_sends` then fetches the
 * pending sends and emits them when the list changes. `HeartbeatState` lives on the stack of
 * `heartbeat_loop` and carries the seen task ids and the last list text from beat to beat.
 */
#include "heartbeat/heartbeat.h"

#include <optional>
#include <utility>

#include "base/events.h"
#include "base/log.h"
#include "base/version.h"
#include "care/acl.h"
#include "cloud/device_requests.h"
#include "cloud/hardware.h"
#include "linkage/pending.h"
#include "net/http.h"

namespace heartbeat {
namespace {

// Used only to log the previous version: "Some(3)" when a local policy exists, "None" when there
// is none.
std::string optional_version(const std::optional<care::AclPolicy>& policy) {
  return policy ? fmt::format("Some({})", policy->version) : std::string("None");
}

void apply_policy(const base::Json& value) {
  auto received = care::read_acl_policy(value);
  if (!received) {
    base::log::warn(care::kAclTarget, "[acl] 心跳 acl 段解析失败（沿用本地策略）: {}",
                    received.error());
    return;
  }
  auto local = care::load_acl_policy();
  // Only a strictly newer version replaces the local policy, and any version is taken when there
  // is no local policy. Local v3 with received v3 returns here; received v4 goes on to be stored.
  if (local && received->version <= local->version) return;
  base::log::info(care::kAclTarget,
                  "[acl] 策略热更新: {} → v{}（deny_read={} 条，deny_process={} 条）",
                  optional_version(local), received->version, received->deny_read_paths.size(),
                  received->deny_process_names.size());
  // A failed write keeps the old file; the next newer policy tries again.
  (void)care::store_acl_policy(*received);
}

void answer_locate_ping(base::AppHandle& app) {
  base::log::info(kHeartbeatTarget, "[heartbeat] 收到远程呼叫（locate_ping）");
  // The shell posts each of these to the main thread and ignores a missing window.
  app.show_main();
  app.unminimize_main();
  app.focus_main();
  app.emit(base::events::kLocatePing, base::OJson(nullptr));
}

void announce_incoming(base::AppHandle& app, HeartbeatState& state, const base::Json& value) {
  auto transfer = base::from_json<linkage::IncomingTransfer>(value);
  if (!transfer) {
    base::log::warn(kHeartbeatTarget, "[heartbeat] incoming_transfer 解析失败: {}",
                    transfer.error());
    return;
  }
  // `insert` reports false for an id already in the set, so a task repeated in later beats is
  // emitted only on the first beat that carries it.
  if (!state.announced_incoming_tasks.insert(transfer->task_id).second) return;
  base::log::info(kHeartbeatTarget, "[heartbeat] 待接收互传任务 task={} root={} files={} bytes={}",
                  transfer->task_id, transfer->root_label, transfer->file_count,
                  transfer->total_bytes);
  app.emit(base::events::kIncomingTransfer, base::to_json(*transfer));
}

void sync_pending_sends(base::AppHandle& app, HeartbeatState& state,
                        const std::string& hardware_id) {
  auto tasks = linkage::fetch_pending_sends(hardware_id);
  if (!tasks) {
    base::log::debug(kHeartbeatTarget, "[heartbeat] pending-send 拉取失败（跳过）: {}",
                     tasks.error());
    return;
  }
  // A list that cannot be written counts as the empty text: equal to the text before the first
  // emission, so it emits only when it replaces a list that was emitted.
  std::string text = linkage::serialize_pending_sends(*tasks).value_or(std::string());
  // Equal text means nothing changed since the last emission. Otherwise the new text is remembered
  // before emitting, so an emission is never repeated for the same list.
  if (text == state.last_pending_send_json) return;
  state.last_pending_send_json = std::move(text);
  // The log skips an empty list, but the event still fires so the page can clear a list that
  // emptied.
  if (!tasks->empty())
    base::log::info(kHeartbeatTarget, "[heartbeat] 待发送互传任务 {} 个", tasks->size());
  app.emit(base::events::kPendingSend, base::to_json(*tasks));
}

}  // namespace

base::Status send_heartbeat(base::AppHandle& app, HeartbeatState& state) {
  // Computed on every beat. The same id authenticates the request and selects the pending sends
  // below.
  std::string hardware_id = cloud::compute_hardware_fingerprint().id;
  HeartbeatRequest request{cloud::os_info(), std::string(base::APP_VERSION)};
  auto response =
      KESTRUNE_TRY(cloud::post_json_authed(hardware_id, kHeartbeatPath, base::to_json(request)));
  // A refused request fails the beat before any reply member is read, and the pending sends are
  // not fetched.
  if (!response.ok())
    return base::fail(fmt::format("status={}", net::status_text(response.status)));
  base::log::debug(kHeartbeatTarget, "[heartbeat] ok");

  // An answer that is not a JSON object carries none of the members below.
  auto body = response.json();
  // A missing or non-object body becomes an empty object, so every lookup below finds nothing and
  // only the pending-send sync runs.
  const base::Json answer = body && body->is_object() ? std::move(*body) : base::Json::object();
  if (auto acl = answer.find("acl"); acl != answer.end()) apply_policy(*acl);
  // A missing `locate_ping` counts as false.
  if (base::member_if<bool>(answer, "locate_ping").value_or(false)) answer_locate_ping(app);
  if (auto incoming = answer.find("incoming_transfer"); incoming != answer.end())
    announce_incoming(app, state, *incoming);
  // Runs after every accepted request, whatever the reply carried.
  sync_pending_sends(app, state, hardware_id);
  return {};
}

void heartbeat_loop(base::AppHandlePtr app, const base::Sleeper& sleep) {
  base::log::info(kHeartbeatTarget, "[heartbeat] thread started, interval={}s",
                  HEARTBEAT_INTERVAL_SECS);
  HeartbeatState state;
  bool first = true;
  base::run_periodic(
      "heartbeat",
      [&] {
        // True only on the loop's first call; the value only chooses the log text.
        bool first_beat = std::exchange(first, false);
        if (auto beat = send_heartbeat(*app, state); !beat) {
          if (first_beat)
            base::log::debug(kHeartbeatTarget, "[heartbeat] first tick failed: {}", beat.error());
          else
            base::log::debug(kHeartbeatTarget, "[heartbeat] tick failed: {}", beat.error());
        }
        // Always true, even after a failed beat, so a failure never ends the loop; only the
        // sleeper does.
        return true;
      },
      [] { return HEARTBEAT_INTERVAL_SECS; }, sleep);
}

void heartbeat_loop_thread(base::AppHandlePtr app) {
  // `base::sleep_secs` is the real sleeper.
  heartbeat_loop(std::move(app), base::sleep_secs);
}

}  // namespace heartbeat
