#include "shell/bridge_core.h"

#include <fmt/format.h>

#include "base/log.h"
#include "shell/config.h"

namespace shell {

const std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'kestrune:' || Object.prototype.hasOwnProperty.call(window, '__KESTRUNE__')) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrune;
  if (!port) return;
  const CHANNEL = '__CHANNEL__:';
  // Pending calls by id: {resolve, reject, channels}. Each entry leaves when its call is answered.
  const calls = new Map();
  const listeners = new Map();
  // Channels by number: {onMessage, call}; call 0 until an invoke names the channel.
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  // The channel that an argument value names, when it is one of ours.
  const channelOf = (value) => {
    if (typeof value !== 'string' || !value.startsWith(CHANNEL)) return undefined;
    const text = value.slice(CHANNEL.length);
    return /^[0-9]+$/.test(text) ? Number(text) : undefined;
  };
  const settle = (id) => {
    const call = calls.get(id);
    if (!call) return undefined;
    calls.delete(id);
    for (const channel of call.channels) channels.delete(channel);
    return call;
  };
  const host = Object.freeze({
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        const values = args == null ? {} : args;
        const named = [];
        if (typeof values === 'object') {
          for (const value of Object.values(values)) {
            const channel = channelOf(value);
            const entry = channel === undefined ? undefined : channels.get(channel);
            if (!entry || named.includes(channel)) continue;
            // A channel belongs to the one call that first names it.
            if (entry.call !== 0) {
              reject(CHANNEL + channel + ' belongs to another call');
              return;
            }
            named.push(channel);
          }
        }
        // The header goes first on a line of its own: the shell knows which call to answer
        // even when it cannot read the arguments.
        let text;
        try {
          text = JSON.stringify({ kind: 'invoke', id, cmd: String(cmd) }) + '\n' + JSON.stringify(values);
        } catch (e) {
          reject(String(e));
          return;
        }
        for (const channel of named) channels.get(channel).call = id;
        calls.set(id, { resolve, reject, channels: named });
        // The shell answers the message itself: "+" and the value's JSON, or "-" and the error's.
        let answer;
        try {
          answer = port.postMessage(text);
        } catch (e) {
          settle(id);
          reject(String(e));
          return;
        }
        Promise.resolve(answer).then(
          (reply) => {
            const call = settle(id);
            if (!call) return;
            if (typeof reply !== 'string' || reply === '') { call.reject('no answer from the shell'); return; }
            let value;
            try { value = JSON.parse(reply.slice(1)); } catch (e) { call.reject(String(e)); return; }
            if (reply[0] === '+') call.resolve(value); else call.reject(value);
          },
          (e) => {
            const call = settle(id);
            if (call) call.reject(String(e && e.message !== undefined ? e.message : e));
          },
        );
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = { handler };
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    ready() { Promise.resolve(port.postMessage(JSON.stringify({ kind: 'ready' }))).catch(() => {}); },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, { onMessage, call: 0 });
      return CHANNEL + id;
    },
    // What the bridge still holds: calls waiting for their answer and channels not yet released.
    pending() { return { calls: calls.size, channels: channels.size }; },
  });
  const receiver = Object.freeze({
    event(name, json) {
      const set = listeners.get(name);
      if (!set) return;
      const payload = JSON.parse(json);
      for (const entry of Array.from(set)) {
        try { entry.handler({ event: name, payload }); } catch (e) { console.error('[bridge] listener failed:', e); }
      }
    },
    // A message of call `call` for channel `id`: delivered only to a channel of that call.
    channel(call, id, json) {
      const entry = channels.get(id);
      if (!entry || entry.call !== call) return;
      try { entry.onMessage(JSON.parse(json)); } catch (e) { console.error('[bridge] channel handler failed:', e); }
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
  auto newline = text.find('\n');
  auto v = base::parse_json(text.substr(0, newline));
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
  if (newline == std::string_view::npos) return m;
  // From here on the call can be answered, so arguments that cannot be read are its answer,
  // not a dropped message: the page would otherwise wait for ever.
  auto args = base::parse_json(text.substr(newline + 1));
  if (!args) {
    m.args_error =
        fmt::format("the arguments of command {} could not be read: {}", m.cmd, args.error());
    return m;
  }
  m.args = std::move(*args);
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
