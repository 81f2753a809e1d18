// The page side of the shell's script bridge. The shell injects this script at document start
// into the top frame of pages of our own scheme, with KEY replaced by the key it expects on
// every message: a frame's own message port is reachable from that frame's scripts, and a
// message without the key (one not sent by this script) is refused. It defines
// window.__KESTRUNE__ {invoke, listen, ready, channel, pending} for the page and
// window.__KESTRUNE_RECEIVER__ {event, channel} for the shell. A channel belongs to the call
// that names it first and is released with its answer.
// The shell makes no window of its own and refuses every new window that WebKit asks it for,
// as WebKit does not say which frame asked: a new window of this frame (window.open, a link
// that opens one) is sent here as an "open" message, which the shell hands to the system
// browser within its bounds. Frames below this one keep their own window.open, which opens
// nothing.
(() => {
  'use strict';
  if (location.protocol !== 'kestrune:' || Object.prototype.hasOwnProperty.call(window, '__KESTRUNE__')) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrune;
  if (!port) return;
  const KEY = '__KESTRUNE_BRIDGE_KEY__';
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
          text = JSON.stringify({ kind: 'invoke', key: KEY, id, cmd: String(cmd) }) + '\n' + JSON.stringify(values);
        } catch (e) {
          reject(String(e));
          return;
        }
        for (const channel of named) channels.get(channel).call = id;
        calls.set(id, { resolve, reject, channels: named });
        // The shell answers the message itself, with a text that arrives as the message of the
        // port promise's rejection (the only form of WebKit's reply that is plain text): "+"
        // and the value's JSON, or "-" and the error's. Any other outcome of the port promise
        // is WebKit's own and means the shell gave no answer.
        let answer;
        try {
          answer = port.postMessage(text);
        } catch (e) {
          settle(id);
          reject(String(e));
          return;
        }
        Promise.resolve(answer).then(
          () => {
            const call = settle(id);
            if (call) call.reject('no answer from the shell');
          },
          (e) => {
            const call = settle(id);
            if (!call) return;
            const reply = e && typeof e.message === 'string' ? e.message : undefined;
            if (reply === undefined || (reply[0] !== '+' && reply[0] !== '-')) {
              call.reject(reply ? reply : String(e));
              return;
            }
            let value;
            try {
              value = JSON.parse(reply.slice(1));
            } catch (e) {
              call.reject(String(e));
              return;
            }
            if (reply[0] === '+') call.resolve(value);
            else call.reject(value);
          },
        );
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = { handler };
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      };
    },
    ready() {
      Promise.resolve(port.postMessage(JSON.stringify({ kind: 'ready', key: KEY }))).catch(() => {});
    },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, { onMessage, call: 0 });
      return CHANNEL + id;
    },
    // What the bridge still holds: calls waiting for their answer and channels not yet released.
    pending() {
      return { calls: calls.size, channels: channels.size };
    },
  });
  const receiver = Object.freeze({
    event(name, json) {
      const set = listeners.get(name);
      if (!set) return;
      const payload = JSON.parse(json);
      for (const entry of Array.from(set)) {
        try {
          entry.handler({ event: name, payload });
        } catch (e) {
          console.error('[bridge] listener failed:', e);
        }
      }
    },
    // A message of call `call` for channel `id`: delivered only to a channel of that call.
    channel(call, id, json) {
      const entry = channels.get(id);
      if (!entry || entry.call !== call) return;
      try {
        entry.onMessage(JSON.parse(json));
      } catch (e) {
        console.error('[bridge] channel handler failed:', e);
      }
    },
  });
  // The address as the document resolves it; a text that is no address goes as it is and the
  // shell refuses it.
  const absolute = (url) => {
    try {
      return new URL(String(url), location.href).href;
    } catch {
      return String(url);
    }
  };
  const openOutside = (url) => {
    Promise.resolve(port.postMessage(JSON.stringify({ kind: 'open', key: KEY, url: absolute(url) }))).catch(() => {});
  };
  // The page never gets a window back, as before: the address opens outside.
  const open = (url) => {
    openOutside(url === undefined ? '' : url);
    return null;
  };
  // A link that would open a new window: target "_blank", a middle click, or a click with a
  // modifier. Seen on its way down, before a handler of the page can stop it on its way up
  // (a dialog stops its clicks there), and opened once the page's handlers have run, unless
  // one of them prevented it. The engine's own new window for it is refused by the shell.
  const onLinkClick = (e) => {
    if ((e.button !== 0 && e.button !== 1) || typeof e.target?.closest !== 'function') return;
    const link = e.target.closest('a[href]');
    if (!link || typeof link.href !== 'string') return;
    const blank = (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!blank && e.button !== 1 && !e.ctrlKey && !e.shiftKey && !e.metaKey) return;
    const url = link.href;
    setTimeout(() => {
      if (!e.defaultPrevented) openOutside(url);
    }, 0);
  };
  if (typeof window.addEventListener === 'function') {
    window.addEventListener('click', onLinkClick, true);
    window.addEventListener('auxclick', onLinkClick, true);
  }
  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__KESTRUNE__', { value: host, ...fixed });
  Object.defineProperty(window, '__KESTRUNE_RECEIVER__', { value: receiver, ...fixed });
  Object.defineProperty(window, 'open', { value: open, ...fixed });
})();
