#include "shell/bridge_core.h"

#include "base/log.h"
#include "shell/config.h"

namespace shell {

const std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'kestrune:' || Object.prototype.hasOwnProperty.call(window, '__KESTRUNE__')) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrune;
  if (!port) return;
  const post = (message) => port.postMessage(JSON.stringify(message));
  const calls = new Map();
  const listeners = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const host = Object.freeze({
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        let text;
        try {
          text = JSON.stringify({ kind: 'invoke', id, cmd: String(cmd), args: args == null ? {} : args });
        } catch (e) {
          reject(String(e));
          return;
        }
        calls.set(id, { resolve, reject });
        port.postMessage(text);
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = { handler };
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    ready() { post({ kind: 'ready' }); },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return '__CHANNEL__:' + id;
    },
  });
  const receiver = Object.freeze({
    resolve(id, ok, json) {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      let value;
      try { value = JSON.parse(json); } catch (e) { call.reject(String(e)); return; }
      if (ok) call.resolve(value); else call.reject(value);
    },
    event(name, json) {
      const set = listeners.get(name);
      if (!set) return;
      const payload = JSON.parse(json);
      for (const entry of Array.from(set)) {
        try { entry.handler({ event: name, payload }); } catch (e) { console.error('[bridge] listener failed:', e); }
      }
    },
    channel(id, json) {
      const onMessage = channels.get(id);
      if (!onMessage) return;
      try { onMessage(JSON.parse(json)); } catch (e) { console.error('[bridge] channel handler failed:', e); }
    },
  });
  Object.defineProperty(window, '__KESTRUNE__', { value: host, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__KESTRUNE_RECEIVER__', { value: receiver, enumerable: false, configurable: false, writable: false });
})();
)JS";

bool is_trusted_page_uri(std::string_view uri) {
  std::string origin(config::kOrigin);
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

base::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto v = base::parse_json(text);
  if (!v) return base::fail(v.error());
  if (!v->is_object() || !v->contains("kind") || !(*v)["kind"].is_string())
    return base::fail("a bridge message needs a kind");
  BridgeMessage m;
  const auto& kind = (*v)["kind"].get_ref<const std::string&>();
  if (kind == "ready") {
    m.kind = BridgeMessage::Kind::Ready;
    return m;
  }
  if (kind != "invoke") return base::fail("unknown bridge message kind: " + kind);
  const auto& id = (*v)["id"];
  if (!id.is_number_unsigned()) return base::fail("an invoke needs a numeric id");
  if (!v->contains("cmd") || !(*v)["cmd"].is_string()) return base::fail("an invoke needs a cmd");
  m.id = id.get<std::uint64_t>();
  m.cmd = (*v)["cmd"].get<std::string>();
  if (v->contains("args")) m.args = (*v)["args"];
  return m;
}

std::vector<EventGate::Event> EventGate::emit(Event event) {
  if (ready_) return {std::move(event)};
  if (held_.size() >= kMaxHeld) {
    base::log::warn(base::log::kApp, "[kestrune] page not ready, dropping held event {}",
                    held_.front().name);
    held_.pop_front();
  }
  held_.push_back(std::move(event));
  return {};
}

std::vector<EventGate::Event> EventGate::ready() {
  ready_ = true;
  std::vector<Event> out(std::make_move_iterator(held_.begin()),
                         std::make_move_iterator(held_.end()));
  held_.clear();
  return out;
}

}  // namespace shell
