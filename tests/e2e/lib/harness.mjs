// End-to-end harness: a sandbox per test, the fake cloud, the real program, its test hooks on
// the session bus, a tiny WebDriver client for WebKitWebDriver, and the state files a test
// starts from. Every process it starts is tracked and ended by its own id, never by name.
import { spawn, execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

export const BIN = process.env.KESTRUNE_E2E_BIN;
export const FAKE_CLOUD = process.env.KESTRUNE_E2E_FAKE_CLOUD;
export const OUT_DIR = process.env.KESTRUNE_E2E_OUT ?? tmpdir();
export const AUTOMATION = process.env.KESTRUNE_E2E_AUTOMATION === 'ON';
export const DRIVER = process.env.KESTRUNE_E2E_DRIVER ?? '/usr/bin/WebKitWebDriver';

// The options of a test or suite that needs the test-only controls of the program (WebDriver
// automation, the test hooks): skipped in a build without them.
export const needsAutomation = AUTOMATION
  ? {}
  : { skip: 'needs a build with KESTRUNE_TEST_AUTOMATION=ON' };

const started = new Set();
const apps = new Set();

function track(proc, set = started) {
  set.add(proc);
  proc.on('exit', () => set.delete(proc));
  return proc;
}

// Ends every process this harness started that is still running.
export async function killAll() {
  await killApps();
  for (const proc of [...started]) await stopProcess(proc);
}

// Ends the programs started by `launchApp` that still run.
export async function killApps() {
  for (const proc of [...apps]) await stopProcess(proc);
}

// Ends `proc` and waits until the processes it started (a program's WebKit processes, the
// program a driver started) are gone too: they may still write into the sandbox for a moment
// after it has ended.
export async function stopProcess(proc, signal = 'SIGTERM') {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const family = descendantPids(proc.pid);
  const gone = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill(signal);
  const result = await Promise.race([gone.then(() => true), sleep(5000).then(() => false)]);
  if (!result) {
    proc.kill('SIGKILL');
    await gone;
  }
  await allGone(family);
}

// Kills `pids` (processes this harness did not start itself) with SIGKILL and waits until they
// and the processes they started are gone.
async function killTrees(pids) {
  const family = pids.flatMap((pid) => [pid, ...descendantPids(pid)]);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await allGone(family);
}

// Whether process `pid` still runs (a zombie has ended: it writes nothing more).
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Waits until none of `pids` runs; a process that outlives the bound is killed.
async function allGone(pids, ms = 15000) {
  const deadline = Date.now() + ms;
  while (pids.some(running) && Date.now() < deadline) await sleep(50);
  for (const pid of pids.filter(running)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

// Removes a folder tree; retried, as a program that was just ended may still be writing its
// last file into it.
export function removeTree(path) {
  try {
    rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (e) {
    // Name what was still being written, so that a failure far from a desk can be read.
    let left = [];
    try {
      left = readdirSync(path, { recursive: true });
    } catch {}
    throw new Error(`${e.message}; left: ${left.join(', ') || 'nothing'}`);
  }
}

// A temporary HOME with its XDG folders, removed by `dispose`. Its default web browser is a
// fake that only records the addresses it is asked to open (`browserOpened()`, in order): a
// test never starts a real browser, and can see what the program handed to one.
export function makeSandbox() {
  const root = mkdtempSync(join(tmpdir(), 'kestrune-e2e-'));
  for (const d of ['data', 'config', 'cache', 'runtime']) mkdirSync(join(root, d), { mode: 0o700 });
  const env = {
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  const opened = join(root, 'browser-opened.txt');
  installFakeBrowser(env, opened);
  return {
    root,
    env,
    browserOpened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    dispose: () => removeTree(root),
  };
}

// A desktop entry registered as the handler of http and https in the sandbox's own XDG
// folders, whose program appends each address it gets to `record`, one a line.
function installFakeBrowser(env, record) {
  const program = join(env.XDG_DATA_HOME, 'fake-browser.sh');
  writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`, { mode: 0o755 });
  chmodSync(program, 0o755);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'kestrune-e2e-browser.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=Recording browser', `Exec=${program} %u`,
     'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', ''].join('\n'),
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', 'x-scheme-handler/http=kestrune-e2e-browser.desktop',
     'x-scheme-handler/https=kestrune-e2e-browser.desktop', ''].join('\n'),
  );
}

// The frame of one test file: one fake cloud for the file (`run.cloud`, there from the first
// test on), sandboxes made with `run.sandbox()`, and at the end every process the file started
// ended and every sandbox removed.
export function useE2e() {
  const sandboxes = [];
  const run = {
    cloud: null,
    sandbox() {
      const s = makeSandbox();
      sandboxes.push(s);
      return s;
    },
  };
  before(async () => {
    run.cloud = await startFakeCloud();
  });
  after(async () => {
    await killAll();
    for (const s of sandboxes) s.dispose();
  });
  return run;
}

// What `until` throws when its bound has passed (an error of `check` itself passes through).
class Timeout extends Error {}

// Polls `check` until it gives a truthy value; the bound only keeps a broken run from hanging.
export async function until(check, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Timeout(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Calls `call` until it answers instead of throwing, and gives its answer (of any value); a
// timeout throws the call's last failure, which says why it never answered.
export async function untilAnswered(call, what, ms) {
  let failure;
  const answered = await until(
    () => call().then((value) => ({ value }), (e) => void (failure = e)),
    what,
    ms,
  ).catch((e) => {
    throw failure ?? e;
  });
  return answered.value;
}

// ---- state files a test starts from -------------------------------------------------------

export const nowSecs = () => Math.floor(Date.now() / 1000);

// The program's data folder in `sandbox`, made (owner only) if it is not there yet.
export function dataDirOf(sandbox) {
  const dir = join(sandbox.env.XDG_DATA_HOME, 'kestrune');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dir;
}

// Pretty JSON with exactly `mode`, whatever the umask says.
export function writeJson(path, value, mode = 0o644) {
  writeFileSync(path, JSON.stringify(value, null, 2), { mode });
  chmodSync(path, mode);
}

// Writes `tree` ({relative path: bytes}) under `dir`, making the folders on the way.
export function writeTree(dir, tree) {
  for (const [rel, bytes] of Object.entries(tree)) {
    mkdirSync(dirname(join(dir, rel)), { recursive: true });
    writeFileSync(join(dir, rel), bytes);
  }
}

// Credentials of this computer as a login and bind would have stored them ("device_token.json",
// owner only), both tokens far from their expiry so nothing renews them during the run.
// `fields` replaces any of them; `hardware_id` must be this computer's.
export function seedCredentials(dataDir, fields) {
  writeJson(
    join(dataDir, 'device_token.json'),
    {
      account_id: 'acc-e2e',
      account_token: 'account-token-e2e',
      account_token_expires_at: nowSecs() + 30 * 86400,
      device_id: 'dev-e2e',
      device_token: 'device-token-e2e',
      hardware_id: '',
      expires_at: nowSecs() + 30 * 86400,
      managed: false,
      account_type: 'home',
      ...fields,
    },
    0o600,
  );
}

// An install agreement accepted a day ago ("protocol_acceptance.json"), so the pages show
// without the gate.
export function seedAgreement(dataDir, fields = {}) {
  writeJson(join(dataDir, 'protocol_acceptance.json'), {
    version: 'v1.7',
    accepted_at: nowSecs() - 86400,
    hardware_id: '',
    duration_read_sec: 12,
    scrolled_to_bottom: true,
    ...fields,
  });
}

// Credentials for this computer, as a login would have stored them: the program is started
// once to learn the hardware id it logs, then `seedCredentials` writes them with that id.
// Resolves with the hardware id.
export async function seedThisComputer(sandbox, env, fields = {}) {
  const first = launchApp({ ...env, KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' });
  const line = await first.stderr.wait(/\[hardware\] id=[0-9a-f]{32}$/);
  await first.stop();
  const hardwareId = line.slice(-32);
  seedCredentials(dataDirOf(sandbox), { hardware_id: hardwareId, ...fields });
  return hardwareId;
}

// The fake cloud on loopback; `base` is its origin.
export async function startFakeCloud() {
  const proc = track(spawn(FAKE_CLOUD, [], { stdio: ['pipe', 'pipe', 'inherit'] }));
  const port = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n')[0];
      if (text.includes('\n')) resolve(Number(line.trim()));
    });
    proc.once('exit', (code) => reject(new Error(`fake cloud exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    proc,
    script: (method, path, replies) =>
      fetch(`${base}/__fake/script`, { method: 'POST', body: JSON.stringify({ method, path, replies }) }),
    requests: async () => (await fetch(`${base}/__fake/requests`)).json(),
    // Lets the answers held behind `gate` go out.
    open: (gate) => fetch(`${base}/__fake/open`, { method: 'POST', body: JSON.stringify({ gate }) }),
    stop: () => stopProcess(proc),
  };
}

// The environment of one run of the program: the sandbox, the fake cloud, long intervals so
// no background cycle runs twice, and the rendering settings that Xvfb needs.
export function appEnv(sandbox, cloud, extra = {}) {
  const env = { ...process.env, ...sandbox.env };
  for (const k of Object.keys(env)) if (k.startsWith('KESTRUNE_LOG')) delete env[k];
  Object.assign(env, {
    HOME_API_BASE: cloud.base,
    KESTRUNE_UPDATE_ENDPOINT: `${cloud.base}/downloads/pennowe/latest.json`,
    TARVO_GUARDIAN_TICK_SEC: '86400',
    TARVO_GUARDIAN_INTERVAL_SEC: '864000',
    TARVO_GUARDIAN_M4_INTERVAL_SEC: '864000',
    TARVO_TASK_POLL_SEC: '86400',
    TARVO_INTEL_REFRESH_SEC: '864000',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    KESTRUNE_TEST_HOOKS: '1',
  });
  return { ...env, ...extra };
}

// Collects the lines of a stream and lets a test wait for one.
class Lines {
  constructor(stream) {
    this.all = [];
    this.waiters = [];
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      rest += chunk;
      const parts = rest.split('\n');
      rest = parts.pop();
      for (const line of parts) this.push(line);
    });
    stream.on('end', () => rest && this.push(rest));
  }
  push(line) {
    this.all.push(line);
    for (const w of [...this.waiters]) if (w.re.test(line)) w.resolve(line);
  }
  wait(re, ms = 60000) {
    const found = this.all.find((l) => re.test(l));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const w = {
        re,
        resolve: (l) => {
          clearTimeout(w.timer);
          this.waiters.splice(this.waiters.indexOf(w), 1);
          resolve(l);
        },
      };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`no line matching ${re} within ${ms} ms; got:\n${this.all.join('\n')}`));
      }, ms);
      this.waiters.push(w);
    });
  }
}

// Starts the program itself; `exited` resolves with {code, signal}.
export function launchApp(env, args = [], { binary = BIN } = {}) {
  const proc = track(spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] }), apps);
  const stderr = new Lines(proc.stderr);
  const stdout = new Lines(proc.stdout);
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  return { proc, stderr, stdout, exited, stop: () => stopProcess(proc) };
}

// The program's test hooks on the session bus (test builds with KESTRUNE_TEST_HOOKS=1).
export function hook(method, ...args) {
  return new Promise((resolve, reject) => {
    execFile(
      'gdbus',
      ['call', '--session', '--dest', 'cn.kestrune.pennowe.TestHooks', '--object-path',
       '/cn/kestrune/pennowe/TestHooks', '--method', `cn.kestrune.pennowe.TestHooks.${method}`,
       ...args],
      { timeout: 10000 },
      (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve(stdout.trim())),
    );
  });
}

// Waits until the hooks answer: the main loop is running and setup has finished.
export async function waitForHooks(ms = 60000) {
  return untilAnswered(() => hook('State'), 'the test hooks', ms);
}

export async function mainVisible() {
  return (await hook('State')) === '(true,)';
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.once('error', reject);
  });
}

// Every process below `pid`, children first.
function descendantPids(pid) {
  return childPids(pid).flatMap((child) => [child, ...descendantPids(child)]);
}

// The children of `pid`, started from any of its threads.
function childPids(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/))
        if (child) out.push(Number(child));
    } catch {
      // the thread has ended
    }
  }
  return out;
}

// How WebDriver refers to an element of the page in its answers.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// The WebDriver code points of the named keys a test presses.
const KEYS = {
  Shift: '\uE008', Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Space: '\uE00D',
  PageDown: '\uE00F', End: '\uE010', Home: '\uE011', ArrowDown: '\uE015',
};

// WebDriver key actions for `chords` pressed in turn ("Tab", "Shift+Tab", "Space"): each key of
// a chord goes down in order and comes up in reverse.
function keyActions(chords) {
  return chords.flatMap((chord) => {
    const keys = chord.split('+').map((k) => KEYS[k] ?? k);
    return [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))];
  });
}

// WebKitWebDriver with one session that launches the program (or `binary`, a wrapper around
// it) in automation mode. `prompts` is the session's unhandled-prompt behaviour: "ignore" keeps
// a prompt that opens while a command runs for the test to answer (by default it is dismissed).
export async function startWebDriverSession(env, { binary = BIN, prompts } = {}) {
  const port = await freePort();
  const driver = track(spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  const stderr = new Lines(driver.stderr);
  new Lines(driver.stdout);
  const base = `http://127.0.0.1:${port}`;
  await until(
    () => fetch(`${base}/status`).then((res) => res.ok, () => false),
    'WebKitWebDriver to start',
    30000,
  );
  const call = async (method, path, body) => {
    const res = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const e = new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
      e.webDriverError = json.value?.error;
      throw e;
    }
    return json.value;
  };
  const created = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        ...(prompts ? { unhandledPromptBehavior: prompts } : {}),
      },
    },
  });
  const id = created.sessionId;
  const app = childPids(driver.pid);
  return {
    stderr,
    // The program the driver started for this session (the binary, or the wrapper around it).
    appPids: app,
    execute: (script, args = []) => call('POST', `/session/${id}/execute/sync`, { script, args }),
    executeAsync: (script, args = []) => call('POST', `/session/${id}/execute/async`, { script, args }),
    setTimeouts: (t) => call('POST', `/session/${id}/timeouts`, t),
    // Presses `chords` ("Tab", "Shift+Tab", ...) through WebDriver key actions, so the page gets
    // the key events the engine itself makes of them, as from a keyboard.
    pressKeys: (...chords) =>
      call('POST', `/session/${id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: keyActions(chords) }] }),
    // Clicks the left mouse button at (x, y) of the window's viewport through WebDriver pointer
    // actions, as a user's click lands there: on whatever is drawn at that point.
    clickAt: (x, y) =>
      call('POST', `/session/${id}/actions`, {
        actions: [{
          type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        }],
      }),
    // Types `text` as keystrokes into the element that `script` returns (run in the page).
    async typeInto(script, args, text) {
      const element = await call('POST', `/session/${id}/execute/sync`, { script, args });
      const ref = element?.[ELEMENT_KEY];
      if (!ref) throw new Error(`no element to type into: ${script}`);
      await call('POST', `/session/${id}/element/${ref}/value`, { text });
    },
    // Clicks the element that `script` returns (run in the page) with the mouse, as a user
    // would: the driver scrolls it into view and the page gets the engine's own pointer events.
    async click(script, args = []) {
      const element = await call('POST', `/session/${id}/execute/sync`, { script, args });
      const ref = element?.[ELEMENT_KEY];
      if (!ref) throw new Error(`no element to click: ${script}`);
      await call('POST', `/session/${id}/element/${ref}/click`, {});
    },
    // A prompt opens after the task that asked for it: ask until it is there.
    async alertText() {
      return untilAnswered(() => call('GET', `/session/${id}/alert/text`), 'a prompt', 10000);
    },
    acceptAlert: () => call('POST', `/session/${id}/alert/accept`, {}),
    async close() {
      try {
        await call('DELETE', `/session/${id}`);
      } catch {}
      // The program was started by the driver for this session: end it by its id.
      await killTrees(app);
      await stopProcess(driver);
    },
  };
}

// A WebDriver session whose program runs under a small wrapper in `dir` that writes the
// program's id and, once it ends, its exit status (128 + the signal's number when a signal ended
// it): the driver only reaps its child, it does not tell how it ended. `ended()` is that status,
// or null while the program runs; `exitCode()` waits for it; `close()` ends the program itself
// (the driver only knows the wrapper), then the session.
export async function startRecordedSession(env, dir, options = {}) {
  const wrapper = join(dir, 'recording-client.sh');
  const pidFile = join(dir, 'client.pid');
  const codeFile = join(dir, 'client.exit');
  const q = (text) => `'${text.replaceAll("'", `'\\''`)}'`;
  writeFileSync(
    wrapper,
    `#!/bin/sh\n${q(BIN)} "$@" &\nchild=$!\necho $child > ${q(pidFile)}\nwait $child\n` +
      `echo $? > ${q(codeFile + '.new')} && mv ${q(codeFile + '.new')} ${q(codeFile)}\n`,
    { mode: 0o755 },
  );

  const session = await startWebDriverSession(env, { ...options, binary: wrapper });
  const ended = () => (existsSync(codeFile) ? Number(readFileSync(codeFile, 'utf8')) : null);
  const close = async () => {
    if (existsSync(pidFile) && !existsSync(codeFile)) {
      await killTrees([Number(readFileSync(pidFile, 'utf8'))]);
      // The wrapper writes its last file once the program is gone.
      await until(() => existsSync(codeFile), 'the wrapper to record the exit', 5000).catch(() => {});
    }
    await session.close();
  };
  const exitCode = async () => {
    await until(() => existsSync(codeFile), 'the client to end', 30000);
    return ended();
  };
  return { session, ended, exitCode, close };
}

// The screen of the Xvfb display as a PNG, kept for people to look at; the tests read what the
// page shows through WebDriver (lib/page.mjs), not from pixels. With `session`, once every
// animation of its page that ends has ended (fade-ins, a bar's transition; an endless one such
// as the health ring's breathing is not waited for) and the page has painted.
export async function grabScreen(pngPath, session) {
  if (session) {
    await pageUntil(
      session,
      `return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity) ? true : null;`,
      [],
      'the animations to end',
    );
    await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
    );
  }
  await new Promise((resolve, reject) =>
    execFile('import', ['-window', 'root', pngPath], { timeout: 30000 }, (err) => (err ? reject(err) : resolve())),
  );
}

// Runs `body` in the page until it gives something other than null or undefined.
export async function pageUntil(session, body, args = [], what = body, ms = 30000) {
  const given = async () => {
    // A document that goes away while the script runs (a reload, a navigation) answers "no
    // such frame": the next try asks the one that replaced it.
    const value = await session.execute(body, args).catch((e) => {
      if (e.webDriverError === 'no such frame') return null;
      throw e;
    });
    return value === null || value === undefined ? null : { value };
  };
  const seen = await until(given, what, ms).catch(async (e) => {
    if (!(e instanceof Timeout)) throw e;
    // Say where the page was, so that a failure far from a desk can be read.
    const at = await session
      .execute(`return location.hash + ' ' + JSON.stringify((document.querySelector('#root')?.innerText ?? '').slice(0, 160));`)
      .catch((e) => `(the page did not answer: ${e.message})`);
    throw new Error(`timed out waiting for: ${what}; the page was at ${at}`);
  });
  return seen.value;
}

// Clicks the element of `selector` whose text is `label` once it is there and enabled (the
// click is queued, so that a prompt it opens does not hold up the script's answer).
export async function clickText(session, label, selector = 'button') {
  await pageUntil(
    session,
    `const el = [...document.querySelectorAll(arguments[1])].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!el) return null;
     setTimeout(() => el.click(), 0);
     return true;`,
    [label, selector],
    `a clickable ${label}`,
  );
}

// Waits until the page has the shell's bridge (`window.__KESTRUNE__`).
export function untilBridge(session) {
  return pageUntil(session, `return window.__KESTRUNE__ ? true : null;`, [], "the shell's bridge");
}

// A command of the core called from the page once the shell's bridge is there: {ok: true,
// value} or {ok: false, error}.
export async function invokeOutcome(session, cmd, args) {
  await untilBridge(session);
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__KESTRUNE__.invoke(arguments[0], arguments[1])
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args ?? {}],
  );
}

// The same call, resolving with the answer or the error value alike.
export async function invokeInPage(session, cmd, args) {
  const outcome = await invokeOutcome(session, cmd, args);
  return outcome.ok ? outcome.value : outcome.error;
}
