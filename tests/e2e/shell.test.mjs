// The real program under Xvfb and a private session bus: start-up lines, the bridge, the
// close-to-hide window, the tray's quit, what the window shows, a start without display, and
// the updater against answers that never end.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  BIN, OUT_DIR, appEnv, dataDirOf, grabScreen, hook, invokeOutcome, killApps, launchApp, mainVisible,
  needsAutomation, pageUntil, seedAgreement, startWebDriverSession, until, untilBridge, useE2e, waitForHooks,
} from './lib/harness.mjs';
import { seenWhole } from './lib/page.mjs';

const run = useE2e();
afterEach(async () => {
  await killApps();
});

function env(extra) {
  return appEnv(run.sandbox(), run.cloud, extra);
}

// "[2026-01-01T00:00:00Z WARN  kestrune_client::install_protocol] [install_protocol] ..."
const parse = (line) => {
  const m = /^\[\S+ (\w+)\s+(\S+)\] (.*)$/.exec(line);
  return m && { level: m[1], target: m[2], text: m[3] };
};

describe('start-up', () => {
  test('logs its lines in start-up order, with their levels and targets, when info is enabled', async () => {
    const app = launchApp(env({ KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' }));
    await app.stderr.wait(/\[kestrune\] startup complete/);
    // A first start (no agreement record) still starts the threads: each logs as it begins.
    await app.stderr.wait(/ kestrune_client::device_auth\] \[device_auth\] /);
    await app.stderr.wait(/ kestrune_client::core::heartbeat\] \[heartbeat\] /);
    await app.stderr.wait(/ kestrune_client::downgrade\] \[downgrade\] 自我进化检查启动, 当前 v1\.1\.0$/);
    await app.stderr.wait(/ kestrune_client::guardian\] \[guardian\] 主动维护线程启动，tick=86400s interval=864000s$/);
    await app.stderr.wait(/ kestrune_client::tasks\] \[tasks\] 任务轮询启动，间隔 86400s$/);
    const lines = app.stderr.all.map(parse).filter(Boolean);
    const top = 'kestrune_client';
    const order = [
      { level: 'INFO', target: top, re: /^\[kestrune\] v1\.1\.0 starting up$/ },
      { level: 'INFO', target: top, re: /^\[kestrune\] .*set/ },
      {
        level: 'WARN',
        target: 'kestrune_client::install_protocol',
        re: /^\[install_protocol\] user has not accepted, will prompt$/,
      },
      {
        level: 'WARN',
        target: top,
        re: /^\[install_protocol\] not accepted yet \(用户未同意协议\), UI will prompt$/,
      },
      { level: 'INFO', target: top, re: /^\[hardware\] id=[0-9a-f]{32}$/ },
      {
        level: 'INFO',
        target: 'kestrune_client::popup_guard',
        re: /^\[popup_guard\] 非 Windows 平台，弹窗拦截不启动$/,
      },
      { level: 'INFO', target: top, re: /^\[tray\] system tray built$/ },
      { level: 'INFO', target: top, re: /^\[kestrune\] startup complete$/ },
    ];
    const dump = lines.map((l) => `${l.level} ${l.target} ${l.text}`).join('\n');
    let last = -1;
    for (const { level, target, re } of order) {
      const i = lines.findIndex((l) => re.test(l.text));
      assert.ok(i >= 0, `missing ${re}\n${dump}`);
      assert.ok(i > last, `${re} out of order\n${dump}`);
      assert.equal(`${lines[i].level} ${lines[i].target}`, `${level} ${target}`, String(re));
      last = i;
    }
    await app.stop();
  });

  test('writes no info line without a log filter', needsAutomation, async () => {
    const app = launchApp(env({ KESTRUNE_LOG_STYLE: 'never' }));
    await waitForHooks();
    await sleep(1000);
    await hook('ActivateTrayItem', 'quit').catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const info = app.stderr.all.filter((l) => / (INFO|WARN|DEBUG) /.test(l));
    assert.deepEqual(info, []);
  });

  test('a tray that cannot be built ends the process before start-up completes', needsAutomation, async () => {
    const app = launchApp(env({
      KESTRUNE_LOG: 'info',
      KESTRUNE_LOG_STYLE: 'never',
      KESTRUNE_TEST_TRAY_LIBS: 'libkestrune-no-tray-a.so:libkestrune-no-tray-b.so',
    }));
    const { code } = await app.exited;
    assert.notEqual(code, 0);
    const all = app.stderr.all.join('\n');
    assert.ok(
      app.stderr.all.includes(
        'Failed to setup app: error encountered during setup hook: no tray library found ' +
          '(tried libkestrune-no-tray-a.so, libkestrune-no-tray-b.so)',
      ),
      all,
    );
    // The threads were started before the tray (the hardware id is computed just before them).
    assert.ok(app.stderr.all.some((l) => /\[hardware\] id=/.test(l)), all);
    assert.ok(!app.stderr.all.some((l) => /\[tray\] system tray built|\[kestrune\] startup complete/.test(l)), all);
  });

  test('removes what a killed update download left beside the program, and nothing else', async () => {
    const sandbox = run.sandbox();
    const dir = join(sandbox.root, 'bin');
    mkdirSync(dir);
    const bin = join(dir, 'kestrune-client');
    copyFileSync(BIN, bin);
    chmodSync(bin, 0o755);
    const theirs = ['kestrune-client.conf.0123456789abcdef.tmp', 'other.0123456789abcdef.tmp', 'notes.txt'];
    for (const name of ['kestrune-client.0123456789abcdef.tmp', ...theirs]) writeFileSync(join(dir, name), 'partial');
    // The sweep comes before the display is opened: a start without one is enough.
    const e = appEnv(sandbox, run.cloud);
    delete e.DISPLAY;
    delete e.WAYLAND_DISPLAY;
    await launchApp(e, [], { binary: bin }).exited;
    assert.deepEqual(readdirSync(dir).sort(), ['kestrune-client', ...theirs].sort());
  });

  test('ends non-zero with a [kestrune] line when there is no display', async () => {
    const e = env();
    delete e.DISPLAY;
    delete e.WAYLAND_DISPLAY;
    const app = launchApp(e);
    const { code } = await app.exited;
    assert.notEqual(code, 0);
    assert.ok(app.stderr.all.some((l) => l.startsWith('[kestrune] ')), app.stderr.all.join('\n'));
  });
});

describe('window and tray', needsAutomation, () => {
  test('a close request hides the window and the process lives on', async () => {
    const app = launchApp(env({ KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' }));
    await app.stderr.wait(/\[kestrune\] startup complete/);
    await waitForHooks();
    assert.equal(await mainVisible(), true);
    await hook('CloseMain');
    await app.stderr.wait(/\[tray\] window hidden, app still running in background$/);
    assert.equal(await mainVisible(), false);
    await sleep(500);
    assert.equal(app.proc.exitCode, null);
    await hook('ActivateTrayItem', 'show');
    await until(mainVisible, 'the window shown again', 5000);
    assert.equal(await mainVisible(), true);
    await app.stop();
  });

  test('the tray menu has its four items between two separators', async () => {
    const app = launchApp(env({ KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' }));
    await app.stderr.wait(/\[kestrune\] startup complete/);
    await waitForHooks();
    const menu = async () =>
      [...(await hook('TrayMenu')).matchAll(/\('([^']*)', '([^']*)', (true|false)\)/g)].map(
        ([, id, label, enabled]) => (id ? `${id}=${label}${enabled === 'true' ? '' : ' (disabled)'}` : '-'),
      );
    const expected = [
      'show=显示主界面',
      'scan=立即体检 (10 根因扫描)',
      '-',
      'pause=暂停守护 (24h)',
      '-',
      'quit=退出 Vintaro',
    ];
    assert.deepEqual(await menu(), expected);
    await app.stop();
  });

  test('the pause item pauses the guardian for a day and a second use resumes it', async () => {
    const e = env({ KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' });
    const stateFile = join(e.XDG_DATA_HOME, 'kestrune', 'guardian_state.json');
    const app = launchApp(e);
    await app.stderr.wait(/\[kestrune\] startup complete/);
    await waitForHooks();
    const pauseLabel = async () => /\('pause', '([^']*)'/.exec(await hook('TrayMenu'))[1];
    const pausedUntil = () => JSON.parse(readFileSync(stateFile, 'utf8')).paused_until;
    const before = Math.floor(Date.now() / 1000);
    await hook('ActivateTrayItem', 'pause');
    const paused = await app.stderr.wait(/ INFO  kestrune_client\] \[tray\] guardian paused 24h \(until (\d+)\)$/);
    const until = Number(/until (\d+)/.exec(paused)[1]);
    assert.ok(until >= before + 86400 && until <= Math.floor(Date.now() / 1000) + 86400, paused);
    assert.equal(pausedUntil(), until);
    assert.equal(await pauseLabel(), '恢复守护（已暂停，剩余约 24 小时）');
    await hook('ActivateTrayItem', 'pause');
    await app.stderr.wait(/ INFO  kestrune_client\] \[tray\] guardian resumed by user$/);
    assert.equal(pausedUntil(), 0);
    assert.equal(await pauseLabel(), '暂停守护 (24h)');
    await app.stop();
  });

  test("the tray's quit ends the process with code 0", async () => {
    const app = launchApp(env({ KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' }));
    await app.stderr.wait(/\[kestrune\] startup complete/);
    await waitForHooks();
    await hook('ActivateTrayItem', 'quit').catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.ok(app.stderr.all.some((l) => l.endsWith('[tray] user requested quit')));
  });
});

describe('script bridge through WebDriver', needsAutomation, () => {
  let session;
  let sandbox;
  before(async () => {
    sandbox = run.sandbox();
    session = await startWebDriverSession(appEnv(sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }));
    await session.setTimeouts({ script: 30000 });
  });
  after(async () => {
    await session?.close();
  });

  const invoke = (cmd, args) => invokeOutcome(session, cmd, args);

  test('the window shows the embedded UI: the agreement gate of a first start, its texts whole', async () => {
    await pageUntil(session, `return document.querySelector('[role="dialog"] h2') ? true : null;`, [],
      'the agreement dialog');
    await grabScreen(join(OUT_DIR, 'e2e-main-window.png'), session);
    const texts = await seenWhole(session, '[role="dialog"] > h2, [role="dialog"] button', assert);
    assert.deepEqual(texts, ['Vintaro 用户服务协议', '不同意，退出安装', '我已阅读并同意']);
  });

  test('an unknown command is rejected with its name', async () => {
    assert.deepEqual(await invoke('x'), { ok: false, error: 'Command x not found' });
  });

  test('add-on calls pass the capability or are refused', async () => {
    assert.deepEqual(await invoke('plugin:app|version'), { ok: true, value: '1.1.0' });
    const refused = await invoke('plugin:window|maximize');
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not allowed/);
  });

  // Runs `body` (which ends by calling done(value)) with the bridge as `h`, once it is there.
  const withBridge = async (body, args = []) => {
    await untilBridge(session);
    return session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = [...arguments].slice(0, -1);
       const h = window.__KESTRUNE__;
       ${body}`,
      args,
    );
  };

  test('a thousand calls at once are each answered once, with their own answer', async () => {
    const out = await withBridge(`
      const n = 1000;
      const answers = new Array(n).fill(0);
      const outcomes = [];
      for (let i = 0; i < n; i++) {
        // An add-on call answered on the main thread, a command of the core's thread, and a
        // name that is no command, whose error names it.
        const cmd = ['plugin:app|version', 'get_device_name', 'no_such_' + i][i % 3];
        outcomes.push(h.invoke(cmd).then((v) => (answers[i]++, ['ok', v]), (e) => (answers[i]++, ['error', String(e)])));
      }
      Promise.all(outcomes).then((rs) => setTimeout(() => done({ answers, rs, pending: h.pending() }), 500));`);
    assert.deepEqual(new Set(out.answers), new Set([1]));
    const names = new Set(out.rs.filter((_, i) => i % 3 === 1).map(([s, v]) => `${s} ${typeof v}`));
    assert.deepEqual(names, new Set(['ok string']));
    out.rs.forEach(([status, value], i) => {
      if (i % 3 === 0) assert.deepEqual([status, value], ['ok', '1.1.0']);
      if (i % 3 === 2) assert.deepEqual([status, value], ['error', `Command no_such_${i} not found`]);
    });
    assert.deepEqual(out.pending, { calls: 0, channels: 0 });
  });

  test('a call whose arguments the core cannot read is answered, and nothing stays pending', async () => {
    const out = await withBridge(`
      let deep = 0;
      for (let i = 0; i < 200; i++) deep = [deep];
      // A text cut inside an emoji: JSON.stringify writes its lone surrogate as an escape.
      const cut = '😀'.slice(0, 1);
      const before = h.pending().calls;
      Promise.allSettled([h.invoke('get_hardware_id', { note: cut }), h.invoke('get_hardware_id', { deep })])
        .then((rs) => done({ before, rs: rs.map((r) => [r.status, String(r.reason ?? '')]), after: h.pending() }));`);
    assert.equal(out.before, 0);
    for (const [status, reason] of out.rs) {
      assert.equal(status, 'rejected');
      assert.match(reason, /^the arguments of command get_hardware_id could not be read: /);
    }
    assert.match(out.rs[0][1], /surrogate/);
    assert.match(out.rs[1][1], /recursion limit/);
    assert.deepEqual(out.after, { calls: 0, channels: 0 });
  });

  test('a channel belongs to the call that names it and goes with its answer', async () => {
    const out = await withBridge(`
      const channel = h.channel(() => {});
      const held = h.pending().channels;
      const first = h.invoke('plugin:updater|download_and_install', { onEvent: channel });
      const borrowed = h.invoke('support_chat_stream', { message: 'hi', onEvent: channel });
      Promise.allSettled([first, borrowed]).then((rs) =>
        done({ held, rs: rs.map((r) => [r.status, String(r.reason ?? '')]), after: h.pending() }));`);
    assert.equal(out.held, 1);
    assert.equal(out.rs[0][0], 'rejected'); // no update was checked: the updater refuses
    assert.match(out.rs[0][1], /no update to install/);
    assert.equal(out.rs[1][0], 'rejected');
    assert.match(out.rs[1][1], /^__CHANNEL__:\d+ belongs to another call$/);
    assert.deepEqual(out.after, { calls: 0, channels: 0 });
  });

  test('navigation away from our scheme is refused', async () => {
    const href = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       location.href = 'http://127.0.0.1:9/elsewhere';
       setTimeout(() => done(location.href), 1000);`,
    );
    assert.match(href, /^kestrune:\/\/localhost\//);
    // Nor may the page blank itself: it would stay blank until a restart.
    const blank = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       location.href = 'about:blank';
       setTimeout(() => done({ href: location.href, bridge: !!window.__KESTRUNE__ }), 1000);`,
    );
    assert.match(blank.href, /^kestrune:\/\/localhost\//);
    assert.equal(blank.bridge, true);
    // A frame the page makes still starts on its empty document.
    const inner = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const f = document.createElement('iframe');
       f.src = 'about:blank';
       f.onload = () => { const href = f.contentWindow.location.href; f.contentDocument.body.textContent = 'x'; const text = f.contentDocument.body.textContent; f.remove(); done({ href, text }); };
       document.body.appendChild(f);`,
    );
    assert.deepEqual(inner, { href: 'about:blank', text: 'x' });
    // A frame of another origin does not load either, so it never reaches the bridge.
    const frame = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const f = document.createElement('iframe');
       f.src = 'http://127.0.0.1:9/frame';
       document.body.appendChild(f);
       setTimeout(() => { let href = 'no window'; try { if (f.contentWindow) href = f.contentWindow.location.href; } catch (e) { href = 'cross-origin'; } f.remove(); done(href); }, 1000);`,
    );
    assert.notEqual(frame, 'cross-origin');
    assert.doesNotMatch(String(frame), /127\.0\.0\.1/);
  });

  test('only the top frame reaches the core: a frame of the page is refused', async () => {
    // A frame of our own page, blank or written by a javascript: address, has a message port
    // of its own; a message posted there is refused, whatever it asks. (The shell's answer is
    // the text of the port promise's rejection.)
    const out = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const message = '{"kind":"invoke","id":1,"cmd":"get_device_name"}\\n{}';
       const post = (f) => Promise.resolve(f.contentWindow.webkit.messageHandlers.kestrune.postMessage(message))
         .then((r) => 'resolved ' + r, (e) => e.message);
       const frame = (src) => new Promise((resolve) => {
         const f = document.createElement('iframe');
         if (src) f.src = src;
         f.onload = () => post(f).then((r) => { f.remove(); resolve(r); });
         document.body.appendChild(f);
       });
       Promise.all([frame(''), frame('javascript:"<p>x</p>"')])
         .then((frames) => window.__KESTRUNE__.invoke('get_device_name').then((name) => done({ frames, top: typeof name })));`,
    );
    assert.deepEqual(out, { frames: ['-"refused"', '-"refused"'], top: 'string' });
  });

  test('window.open hands http(s) to the system browser, once in a burst, from the top frame only', async () => {
    const targets = [
      'file:///etc/passwd', 'kestrune://localhost/index.html', 'about:blank', 'javascript:1',
      'http://127.0.0.1:9/plain', 'https://127.0.0.1:9/secure?q=1#f',
    ];
    const burst = 'https://127.0.0.1:9/checkout/burst';
    // Each address twice, then one address fifty times, all in one handler.
    const returned = await session.execute(
      `const opened = arguments[0].map((url) => window.open(url, '_blank', 'noopener,noreferrer'))
         .concat(arguments[0].map((url) => window.open(url)));
       for (let i = 0; i < 50; i++) window.open(arguments[1]);
       return opened;`,
      [targets, burst],
    );
    // No second view: window.open never hands the page a window.
    assert.deepEqual(returned, new Array(targets.length * 2).fill(null));
    // A frame below the top one opens nothing, neither by window.open nor by a link.
    const framed = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const f = document.createElement('iframe');
       f.src = 'about:blank';
       f.onload = () => {
         f.contentWindow.eval(\`
           window.open('https://127.0.0.1:9/frame/open');
           const a = document.createElement('a');
           a.href = 'https://127.0.0.1:9/frame/link';
           a.target = '_blank';
           document.body.appendChild(a);
           a.click();\`);
         setTimeout(() => { f.remove(); done(location.href); }, 1000);
       };
       document.body.appendChild(f);`,
    );
    assert.match(framed, /^kestrune:\/\/localhost\//);
    // Each launch is a process of its own: the order they record in is theirs.
    const wanted = [targets[4], burst, targets[5]];
    await until(() => sandbox.browserOpened().length >= wanted.length, 'the browser asked three times');
    assert.deepEqual(sandbox.browserOpened().sort(), wanted);
    assert.match(await session.execute('return location.href;'), /^kestrune:\/\/localhost\//);
  });

  test('the page is the embedded UI on our own scheme', async () => {
    const state = await pageUntil(
      session,
      `return document.querySelector('#root')?.childElementCount ? { href: location.href, title: document.title } : null;`,
      [],
      'the UI rendered',
    );
    assert.match(state.href, /^kestrune:\/\/localhost\/index\.html/);
    assert.ok(state.title.length > 0);
  });
});

// WebKit lets go of the script context that messages arrive in about 10 s after making it. A
// call answered later, after newer messages had arrived in a context of their own, once tore
// the engine down under the page: the process crashed at the second or third such answer in
// about half the runs, so the rounds below are a net, not a proof.
test('calls answered after the engine let go of their script context leave the program running', needsAutomation, async () => {
  const sandbox = run.sandbox();
  seedAgreement(dataDirOf(sandbox));
  const session = await startWebDriverSession(appEnv(sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }));
  try {
    await run.cloud.script('GET', '/api/v1/releases', [{ status: 200, body: { releases: [] }, delay_ms: 11000 }]);
    await untilBridge(session);
    for (let round = 0; round < 3; round++) {
      await session.execute(`window.__e2eHeld = null;
        window.__KESTRUNE__.invoke('get_releases').then((v) => (window.__e2eHeld = ['ok', v]), (e) => (window.__e2eHeld = ['error', String(e)]));
        // Messages just before the answer: they arrive in a context of their own.
        setTimeout(() => {
          for (let i = 0; i < 500; i++) window.__KESTRUNE__.invoke('plugin:app|version', { ['k' + i]: 'v' + i });
        }, 10500);`);
      // The page is read meanwhile, as a user's session would touch it.
      const out = await pageUntil(session, `return window.__e2eHeld;`, [], 'the held answer', 20000);
      assert.deepEqual(out, ['ok', { releases: [] }], `round ${round}`);
    }
    assert.deepEqual(await invokeOutcome(session, 'plugin:app|version'), { ok: true, value: '1.1.0' });
  } finally {
    await session.close();
  }
});

describe('the updater reads within its bounds', needsAutomation, () => {
  // The highest resident memory the process has had, in bytes.
  const peak = (pid) => Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  const FEED = '/downloads/pennowe/latest.json';
  const HUGE = 3_000_000_000;

  test('a feed that never ends and a package far beyond the limit leave the app small', async () => {
    // A copy of the program, so that the package would land beside it in the sandbox.
    const sandbox = run.sandbox();
    const { cloud } = run;
    const bin = join(sandbox.root, 'bin', 'kestrune-client');
    mkdirSync(join(sandbox.root, 'bin'));
    copyFileSync(BIN, bin);
    chmodSync(bin, 0o755);
    await cloud.script('GET', FEED, [{ status: 204, body: '' }]);
    const session = await startWebDriverSession(appEnv(sandbox, cloud, { KESTRUNE_LOG_STYLE: 'never' }), { binary: bin });
    try {
      await session.setTimeouts({ script: 300000 });
      const [pid] = session.appPids;
      await untilBridge(session);
      const call = (cmd, args) =>
        session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const h = window.__KESTRUNE__;
           const events = [];
           const args = arguments[1] ?? {};
           if (args.onEvent) args.onEvent = h.channel((m) => events.push(m.event));
           h.invoke(arguments[0], args).then((value) => done({ ok: true, value, events, pending: h.pending() }),
                                              (error) => done({ ok: false, error, events, pending: h.pending() }));`,
          [cmd, args],
        );
      assert.deepEqual((await call('plugin:updater|check')).value, null);
      // The page's own start-up work is done once it shows the agreement gate of a first start.
      await pageUntil(session, `return document.querySelector('[role="dialog"] h2') ? true : null;`, [], 'the agreement dialog');
      const before = peak(pid);

      await cloud.script('GET', FEED, [{ status: 200, generated_bytes: HUGE, chunked: true }]);
      const feed = await call('plugin:updater|check', { timeout: 60000 });
      assert.deepEqual([feed.ok, feed.error], [false, 'the update feed is too large']);

      const platform = { x64: 'linux-x86_64', arm64: 'linux-aarch64' }[process.arch];
      await cloud.script('GET', FEED, [
        { status: 200, body: { version: '1.2.0', platforms: { [platform]: { url: `${cloud.base}/pkg/huge`, signature: 'c2ln' } } } },
      ]);
      // The package ignores ranges and sends everything in chunks, without a length.
      await cloud.script('GET', '/pkg/huge', [{ status: 200, generated_bytes: HUGE, chunked: true, content_type: 'application/octet-stream' }]);
      assert.equal((await call('plugin:updater|check', { timeout: 60000 })).value.version, '1.2.0');
      const pkg = await call('plugin:updater|download_and_install', { onEvent: true });
      assert.deepEqual([pkg.ok, pkg.error], [false, 'the package is too large']);
      assert.equal(pkg.events[0], 'Started');
      assert.ok(!pkg.events.includes('Finished'), pkg.events.join());
      assert.deepEqual(pkg.pending, { calls: 0, channels: 0 });

      const grown = peak(pid) - before;
      assert.ok(grown < 100 * 1024 * 1024, `peak resident memory grew by ${(grown / 1048576).toFixed(1)} MiB`);
      // Nothing of the download is left beside the program.
      assert.deepEqual(readdirSync(join(sandbox.root, 'bin')), ['kestrune-client']);
    } finally {
      await session.close();
    }
  });
});
