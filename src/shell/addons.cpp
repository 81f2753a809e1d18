/*
 * Routes the page's add-on calls to the app, process, autostart and updater handlers, after the
 * window's capability has allowed the call. Each call is answered exactly once through `reply`,
 * with either a compact JSON value or a rejection. Restart work goes to `run_main`, while
 * autostart and updater work goes to `run_blocking`, so `handle` returns before that work ends. A
 * successful check stores its result in `pending_` under `mu_`, and a later `download_and_install`
 * installs from that stored result.
 */
#include "shell/addons.h"

#include <fmt/format.h>

#include <limits>

#include "base/log.h"
#include "ipc/dispatcher.h"
#include "shell/capability.h"
#include "shell/config.h"

namespace shell {
namespace {

std::string json_text(const base::OJson& v) { return base::dump_compact(v); }

void ok(const Reply& reply, const base::OJson& v) { reply(true, json_text(v)); }
void refuse(const Reply& reply, std::string_view text) { reply(false, ipc::rejection_json(text)); }

}  // namespace

bool Addons::handle(std::string_view cmd, const base::Json& args, const Reply& reply,
                    const ChannelSink& sink) {
  auto call = parse_addon_call(cmd);
  if (!call) return false;
  if (!capability_allows(*call)) {
    base::log::debug(base::log::kApp, "[kestrune] refused add-on call {}", cmd);
    refuse(reply, fmt::format("{} not allowed by the capability of this window", cmd));
    return true;
  }
  const auto& a = call->addon;
  const auto& op = call->op;
  const base::Json no_args = base::Json::object();
  // Arguments that are not a JSON object are read as an empty object, so every lookup below just
  // finds nothing.
  const base::Json& in = args.is_object() ? args : no_args;

  if (a == "app") {
    if (op == "version") return ok(reply, std::string(config::kVersion)), true;
    if (op == "name") return ok(reply, std::string(config::kProductName)), true;
    if (op == "identifier") return ok(reply, std::string(config::kIdentifier)), true;
  } else if (a == "process") {
    if (op == "exit") {
      auto it = in.find("code");
      int code = 0;
      // A missing or null code exits with 0, and any value outside the `int` range is refused
      // instead of being truncated.
      if (it != in.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < std::numeric_limits<int>::min() ||
            it->get<std::int64_t>() > std::numeric_limits<int>::max())
          return refuse(reply, "process exit needs an integer code"), true;
        code = static_cast<int>(it->get<std::int64_t>());
      }
      // The answer is sent before the exit is posted, so the page's promise is settled while the
      // process is still running.
      ok(reply, nullptr);
      deps_.app->exit(code);
      return true;
    }
    if (op == "restart") {
      // The lambda keeps its own copies of `restart` and the reply, because it runs after `handle`
      // has returned.
      auto restart = deps_.restart;
      auto r = reply;
      deps_.run_main([restart, r] {
        auto st = restart();  // returns only on failure
        refuse(r, st ? "restart failed" : st.error());
      });
      return true;
    }
  } else if (a == "autostart") {
    auto autostart = deps_.autostart;
    auto r = reply;
    std::string which = op;
    deps_.run_blocking([autostart, r, which] {
      if (which == "is_enabled") {
        auto v = autostart.is_enabled();
        return v ? ok(r, *v) : refuse(r, v.error());
      }
      auto st = which == "enable" ? autostart.enable() : autostart.disable();
      st ? ok(r, nullptr) : refuse(r, st.error());
    });
    return true;
  } else if (a == "updater") {
    if (op == "check") {
      // The default timeout is 30 s. A given timeout is capped at one hour (3.6e6 ms) and cut to
      // whole milliseconds, so 1500.9 becomes 1500 ms.
      std::chrono::milliseconds timeout{30000};
      if (auto it = in.find("timeout"); it != in.end() && !it->is_null()) {
        if (!it->is_number() || it->get<double>() <= 0)
          return refuse(reply, "updater check needs a positive timeout"), true;
        timeout = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::min(it->get<double>(), 3.6e6)));
      }
      auto updater = deps_.updater;
      auto r = reply;
      deps_.run_blocking([this, updater, r, timeout] {
        auto found = updater.check(timeout);
        if (!found) {
          base::log::warn(base::log::kApp, "[updater] check failed: {}", found.error());
          return refuse(r, found.error());
        }
        {
          // A check that finds no update also clears `pending_`, so an older offer cannot be
          // installed afterwards.
          std::lock_guard lock(mu_);
          pending_ = *found;
        }
        *found ? ok(r, update_answer(**found)) : ok(r, nullptr);
      });
      return true;
    }
    if (op == "download_and_install") {
      // The update is copied under the lock, so a check running at the same time cannot change it
      // during the install.
      std::optional<UpdateInfo> info;
      {
        std::lock_guard lock(mu_);
        info = pending_;
      }
      if (!info) return refuse(reply, "no update to install: check for an update first"), true;
      std::optional<std::uint64_t> channel;
      if (auto it = in.find("onEvent"); it != in.end() && !it->is_null()) {
        auto id = ipc::channel_id(*it);
        if (!id) return refuse(reply, "onEvent must be a channel"), true;
        channel = *id;
      }
      auto updater = deps_.updater;
      auto r = reply;
      auto s = sink;
      deps_.run_blocking([updater, r, s, channel, info] {
        // Progress messages are streamed only when the page passed a channel and a sink exists;
        // otherwise they are dropped.
        auto st = updater.download_and_install(*info, [&](const base::OJson& msg) {
          if (channel && s) s(*channel, json_text(msg));
        });
        if (!st) base::log::warn(base::log::kApp, "[updater] install failed: {}", st.error());
        st ? ok(r, nullptr) : refuse(r, st.error());
      });
      return true;
    }
  }
  // Operations that none of the handlers above recognizes, including unknown ones of a known
  // add-on, fall through to this refusal.
  refuse(reply, fmt::format("{} is not supported by this shell", cmd));
  return true;
}

}  // namespace shell
