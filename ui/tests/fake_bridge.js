// A scriptable stand-in for the host object, for tests. Install one per test:
//
//   const bridge = installFakeBridge({ commands: { get_hardware_id: 'abc', check_install_protocol: reject('boom') } });
//   bridge.emit('locate-ping', {});
//
// A command answer is a value (resolved), `reject(error)`, `pending()`, or a
// function `(args, bridge) => value | Promise`. Unscripted commands reject with
// "unscripted command <name>". Events emitted before `ready()` are held and
// delivered by it, as the shell does.

const HOST_KEY = '__KESTRUNE__';

const REJECT = Symbol('reject');
const PENDING = Symbol('pending');

export function reject(error) {
  return { [REJECT]: error };
}

export function pending() {
  return { [PENDING]: true };
}

export function installFakeBridge({ commands = {} } = {}) {
  const calls = [];
  const listeners = new Map();
  const channels = new Map();
  const held = [];
  let nextChannel = 1;

  const bridge = {
    commands: { ...commands },
    calls,
    readyCalls: 0,
    // Listener counts per event at the first ready() call.
    listenersAtReady: null,
    channels,

    // Arguments of every call of `cmd`, in order.
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },

    emit(event, payload) {
      if (bridge.readyCalls === 0) {
        held.push({ event, payload });
        return;
      }
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },

    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },

    // Sends a message to the channel whose text is `id` ("__CHANNEL__:<n>").
    send(id, msg) {
      const onMessage = channels.get(id);
      if (!onMessage) throw new Error(`no channel ${id}`);
      onMessage(msg);
    },

    uninstall() {
      if (window[HOST_KEY] === host) delete window[HOST_KEY];
    },
  };

  const host = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!Object.hasOwn(bridge.commands, cmd)) return Promise.reject(`unscripted command ${cmd}`);
      let answer = bridge.commands[cmd];
      if (typeof answer === 'function') {
        try {
          answer = answer(args, bridge);
        } catch (e) {
          return Promise.reject(e);
        }
      }
      if (answer && typeof answer === 'object' && REJECT in answer) return Promise.reject(answer[REJECT]);
      if (answer && typeof answer === 'object' && PENDING in answer) return new Promise(() => {});
      return Promise.resolve(answer);
    },

    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      // Wrap so that the same handler registered twice counts twice, as in the shell.
      const entry = (e) => handler(e);
      listeners.get(event).add(entry);
      return () => listeners.get(event)?.delete(entry);
    },

    ready() {
      bridge.readyCalls += 1;
      if (bridge.readyCalls > 1) return;
      bridge.listenersAtReady = Object.fromEntries([...listeners].map(([event, set]) => [event, set.size]));
      for (const { event, payload } of held.splice(0)) bridge.emit(event, payload);
    },

    channel(onMessage) {
      const id = `__CHANNEL__:${nextChannel++}`;
      channels.set(id, onMessage);
      return id;
    },
  };

  bridge.host = host;
  window[HOST_KEY] = host;
  return bridge;
}
