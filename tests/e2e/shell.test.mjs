// The real program under Xvfb and a private session bus: start-up lines, the bridge, the
// close-to-hide window, the tray's quit, what the window shows, and a start without display.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  AUTOMATION, OUT_DIR, appEnv, grabScreen, hook, killAll, killApps, launchApp, mainVisible, makeSandbox,
  startFakeCloud, startWebDriverSession, waitForHooks,
} from './lib/harness.mjs';

const hooksOnly = AUTOMATION ? {} : { skip: 'needs a build with KESTRUNE_TEST_AUTOMATION=ON' };

let cloud;

before(async () => {
  cloud = await startFakeCloud();
});
after(async () => {
  await killAll();
});
const sandboxes = [];
afterEach(async () => {
  await killApps();
});
after(() => {
  for (const s of sandboxes) s.dispose();
});

function env(extra) {
  const sandbox = makeSandbox();
  sandboxes.push(sandbox);
  return appEnv(sandbox, cloud, extra);
}

const message = (line) => line.replace(/^\[[^\]]*\] /, '');

describe('start-up', () => {
  test('logs its lines in start-up order when info is enabled', async () => {
    const app = launchApp(env({ KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' }));
    await app.stderr.wait(/\[kestrune\] startup complete/);
    const lines = app.stderr.all.filter((l) => / (INFO|WARN) /.test(l)).map(message);
    const at = (re) => lines.findIndex((l) => re.test(l));
    // In start-up order; the lines of steps that a build lacks may be missing, never misplaced.
    const order = [
      { re: /^\[kestrune\] v1\.1\.0 starting up$/, required: true },
      { re: /^\[kestrune\] .*set/, required: true },
      { re: /^\[install_protocol\] not accepted yet \(.*\), UI will prompt$/ },
      { re: /^\[hardware\] id=[0-9a-f]{32}$/ },
      { re: /^\[popup_guard\] 非 Windows 平台，弹窗拦截不启动$/ },
      { re: /^\[tray\] system tray built$/, required: true },
      { re: /^\[kestrune\] startup complete$/, required: true },
    ];
    let last = -1;
    for (const { re, required } of order) {
      const i = at(re);
      if (i < 0) {
        assert.ok(!required, `missing ${re}\n${lines.join('\n')}`);
        continue;
      }
      assert.ok(i > last, `${re} out of order\n${lines.join('\n')}`);
      last = i;
    }
    await app.stop();
  });

  test('writes no info line without a log filter', hooksOnly, async () => {
    const app = launchApp(env({ KESTRUNE_LOG_STYLE: 'never' }));
    await waitForHooks();
    await sleep(1000);
    await hook('ActivateTrayItem', 'quit').catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const info = app.stderr.all.filter((l) => / (INFO|WARN|DEBUG) /.test(l));
    assert.deepEqual(info, []);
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

describe('window and tray', hooksOnly, () => {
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
    for (let i = 0; i < 50 && !(await mainVisible()); i++) await sleep(100);
    assert.equal(await mainVisible(), true);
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

  test('the window shows the page of the embedded UI', async () => {
    const app = launchApp(env({ KESTRUNE_LOG: 'kestrune_client=debug', KESTRUNE_LOG_STYLE: 'never' }));
    await app.stderr.wait(/\[kestrune\] main page loaded/);
    const width = Number(process.env.KESTRUNE_E2E_SCREEN_WIDTH ?? 1024);
    // The page paints shortly after its load; look until the window area has content.
    let colours = 0;
    for (let i = 0; i < 40 && colours < 20; i++) {
      await sleep(250);
      const rgb = await grabScreen(join(OUT_DIR, 'e2e-main-window.png'));
      const seen = new Set();
      for (let y = 0; y < 600; y += 2)
        for (let x = 0; x < 800; x += 2) {
          const o = (y * width + x) * 3;
          seen.add((rgb[o] << 16) | (rgb[o + 1] << 8) | rgb[o + 2]);
        }
      colours = seen.size;
    }
    assert.ok(colours >= 20, `the window looks blank (${colours} colours); see e2e-main-window.png`);
    await app.stop();
  });
});

describe('script bridge through WebDriver', hooksOnly, () => {
  let session;
  before(async () => {
    session = await startWebDriverSession(env({ KESTRUNE_LOG_STYLE: 'never' }));
    await session.setTimeouts({ script: 30000 });
  });
  after(async () => {
    await session?.close();
  });

  const invoke = (cmd, args) =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const wait = () => window.__KESTRUNE__ ? go() : setTimeout(wait, 50);
       const go = () => window.__KESTRUNE__.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
       wait();`,
      [cmd, args ?? {}],
    );

  test('an unknown command is rejected with its name', async () => {
    assert.deepEqual(await invoke('x'), { ok: false, error: 'Command x not found' });
  });

  test('add-on calls pass the capability or are refused', async () => {
    assert.deepEqual(await invoke('plugin:app|version'), { ok: true, value: '1.1.0' });
    const refused = await invoke('plugin:window|maximize');
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not allowed/);
  });

  test('navigation away from our scheme is refused', async () => {
    const href = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       location.href = 'http://127.0.0.1:9/elsewhere';
       setTimeout(() => done(location.href), 1000);`,
    );
    assert.match(href, /^kestrune:\/\/localhost\//);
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

  test('the page is the embedded UI on our own scheme', async () => {
    const state = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const check = () => document.querySelector('#root')?.childElementCount
         ? done({ href: location.href, title: document.title })
         : setTimeout(check, 50);
       check();`,
    );
    assert.match(state.href, /^kestrune:\/\/localhost\/index\.html/);
    assert.ok(state.title.length > 0);
  });
});
