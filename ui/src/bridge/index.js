// The only module that touches the webview host. The native shell injects
// `window.__KESTRUNE__` at document start for pages of our own scheme; everything
// else in the UI goes through the functions below.

const HOST_KEY = '__KESTRUNE__';
const NO_HOST = 'native bridge unavailable';

function host() {
  return typeof window === 'undefined' ? undefined : window[HOST_KEY];
}

// A per-call channel: the host hands back its text ("__CHANNEL__:<n>"), which is
// what travels as a command argument. Messages arrive at `onmessage`.
export class Channel {
  constructor(onMessage) {
    this.onmessage = onMessage;
    const h = host();
    if (!h) throw new Error(NO_HOST);
    this.id = h.channel((msg) => this.onmessage?.(msg));
  }

  toJSON() {
    return this.id;
  }
}

// Channels are replaced by their text: the host may pass arguments on without
// calling toJSON, and the core only understands the text.
function encodeArgs(args) {
  if (args === undefined) return undefined;
  const out = {};
  for (const [key, value] of Object.entries(args)) {
    out[key] = value instanceof Channel ? value.id : value;
  }
  return out;
}

// Resolves with the command's JSON answer; rejects with the error exactly as the
// core sent it (a string for command errors).
export function invoke(cmd, args) {
  const h = host();
  if (!h) return Promise.reject(NO_HOST);
  try {
    return Promise.resolve(h.invoke(cmd, encodeArgs(args)));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Registers `handler` for the named event; the handler receives `{event, payload}`.
// Returns the unlisten function (synchronously, so effect clean-ups can call it).
export function listen(event, handler) {
  const h = host();
  if (!h) return () => {};
  const unlisten = h.listen(event, handler);
  return typeof unlisten === 'function' ? unlisten : () => {};
}

// Tells the shell that the app-wide listeners are registered, so that it may
// deliver the events it held back. Only the first call per host counts.
const readied = new WeakSet();
export function ready() {
  const h = host();
  if (!h || readied.has(h)) return;
  readied.add(h);
  h.ready();
}

// Asks the page's window to close; the shell turns that into hiding the window.
export function closeWindow() {
  window.close();
}

// Add-on operations.

export const appVersion = () => invoke('plugin:app|version');
export const exitApp = (code) => invoke('plugin:process|exit', { code });
export const restartApp = () => invoke('plugin:process|restart');
export const autostartEnable = () => invoke('plugin:autostart|enable');
export const autostartDisable = () => invoke('plugin:autostart|disable');
export const autostartIsEnabled = () => invoke('plugin:autostart|is_enabled');

// Resolves null when up to date, else `{version, currentVersion, date, body}`.
// `timeout` is in milliseconds.
export function checkUpdate({ timeout } = {}) {
  return invoke('plugin:updater|check', timeout === undefined ? {} : { timeout });
}

// Downloads and installs `update` (the answer of checkUpdate). `onProgress`
// receives the channel messages: {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
export function downloadAndInstall(update, onProgress) {
  void update; // the shell keeps the checked update itself
  let channel;
  try {
    channel = new Channel((msg) => onProgress?.(msg));
  } catch {
    return Promise.reject(NO_HOST);
  }
  return invoke('plugin:updater|download_and_install', { onEvent: channel });
}
