// The shell's add-ons as the page calls them ("plugin:<addon>|<op>"): application info,
// process (exit, restart), autostart and updater, behind the main window's capability.
// `handle` is called on the main thread and never blocks it: network and file work runs on
// the blocking runner, answers go through `reply` (any thread).
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"
#include "shell/autostart.h"
#include "shell/updater.h"

namespace shell {

// Answers a call once: ok with the compact JSON text of the value, or !ok with the JSON text of
// the rejection.
using Reply = std::function<void(bool ok, std::string json_text)>;
// Sends one message (JSON text) to the page's per-call channel `id`.
using ChannelSink = std::function<void(std::uint64_t id, std::string json_text)>;
using Runner = std::function<void(std::function<void()>)>;

struct AddonDeps {
  base::AppHandlePtr app;
  Updater updater;
  Autostart autostart;
  Runner run_blocking;  // where updater and autostart work runs
  Runner run_main;      // where restart runs (the GTK main thread)
  std::function<base::Status()> restart;
};

class Addons {
 public:
  explicit Addons(AddonDeps deps) : deps_(std::move(deps)) {}

  // False when `cmd` is not an add-on call (it goes to the dispatcher). Otherwise the call is
  // answered through `reply`, refused when the capability does not grant it.
  bool handle(std::string_view cmd, const base::Json& args, const Reply& reply,
              const ChannelSink& sink);

 private:
  AddonDeps deps_;
  std::mutex mu_;
  std::optional<UpdateInfo> pending_;  // the update of the last check that offered one
};

}  // namespace shell
