// The web UI frame in the real program: the install-agreement gate on a fresh data folder,
// accepting it (the record on disk, the report to the cloud), its text scrolled by the first key
// pressed, the work page behind an accepted agreement, rejecting it (the process ends with code
// 0), and the dialog as a user sees it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  OUT_DIR, appEnv, dataDirOf, grabScreen, invokeInPage, needsAutomation, nowSecs, pageUntil,
  seedAgreement, seedCredentials, startRecordedSession, startWebDriverSession, until, useE2e,
} from './lib/harness.mjs';
import { seenWhole } from './lib/page.mjs';

const TITLE = 'Vintaro 用户服务协议';
const ACCEPT = '我已阅读并同意';
const REJECT = '不同意，退出安装';
const CONFIRM_TEXT = '不同意协议将退出安装，确定吗？';
const ACCEPT_PATH = '/api/home/protocol/accept';

const run = useE2e();

function sandboxed() {
  const sandbox = run.sandbox();
  const dataDir = dataDirOf(sandbox);
  return { sandbox, dataDir, env: appEnv(sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }) };
}

// What the page shows: the agreement dialog's texts and button states, the route and its page.
const VIEW = `
  const dialog = document.querySelector('[role="dialog"]');
  const button = (label) => [...(dialog?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === label);
  return {
    dialog: dialog ? dialog.textContent : null,
    title: dialog?.querySelector('h2')?.textContent ?? null,
    acceptEnabled: button(arguments[0]) ? !button(arguments[0]).disabled : null,
    hash: location.hash,
    page: document.querySelector('.page') ? document.querySelector('.page').textContent : null,
    root: document.querySelector('#root')?.textContent ?? '',
  };`;
const view = (session) => session.execute(VIEW, [ACCEPT]);
const seconds = (dialogText) => Number(/阅读时长 (\d+) 秒/.exec(dialogText ?? '')?.[1] ?? NaN);

const GATE_SHOWN = `return document.querySelector('[role="dialog"] h2') ? true : null;`;

const CLICK = `
  const b = [...document.querySelectorAll('[role="dialog"] button')].find((x) => x.textContent.trim() === arguments[0]);
  if (!b) return false;
  setTimeout(() => b.click(), 0);
  return true;`;

describe('a fresh data folder', needsAutomation, () => {
  let session;
  let sandbox;
  let dataDir;
  let hardwareId;
  before(async () => {
    const s = sandboxed();
    ({ sandbox, dataDir } = s);
    await run.cloud.script('POST', ACCEPT_PATH, [{ status: 200, body: {} }]);
    session = await startWebDriverSession(s.env);
    await session.setTimeouts({ script: 30000 });
    hardwareId = await invokeInPage(session, 'get_hardware_id');
    assert.match(hardwareId, /^[0-9a-f]{32}$/);
    // Credentials of this computer, so that the report reaches the cloud.
    seedCredentials(dataDir, { hardware_id: hardwareId });
  });
  after(async () => {
    await session?.close();
  });

  test('shows the agreement gate alone', async () => {
    await pageUntil(session, GATE_SHOWN, [], 'the agreement dialog');
    const v = await view(session);
    assert.equal(v.title, TITLE);
    assert.match(v.dialog, /版本 v1\.7 · 阅读时长 \d+ 秒/);
    assert.ok(v.dialog.includes('第 6 条 您的确认'), v.dialog);
    // Nothing of the router is rendered behind the gate.
    assert.equal(v.page, null);
    assert.ok(v.root.startsWith(TITLE), v.root);
    // Before ten seconds of reading (and with the text unscrolled) accepting is not offered.
    if (seconds(v.dialog) < 10) assert.equal(v.acceptEnabled, false, v.dialog);
    assert.equal(existsSync(join(dataDir, 'protocol_acceptance.json')), false);
  });

  test('the screen shows the dialog whole, light text on the dark theme', async () => {
    await pageUntil(session, GATE_SHOWN, [], 'the agreement dialog');
    await grabScreen(join(OUT_DIR, 'e2e-agreement-gate.png'), session);
    const texts = await seenWhole(
      session,
      '[role="dialog"] > h2, [role="dialog"] > p, [role="dialog"] button, [data-testid="protocol-text"] > p:first-child',
      assert,
    );
    assert.equal(texts[0], TITLE);
    assert.match(texts[1], /^版本 v1\.7 · 阅读时长 \d+ 秒$/);
    assert.ok(texts.includes(ACCEPT) && texts.includes(REJECT), texts.join(' | '));
    assert.ok(texts.some((t) => t.startsWith('欢迎使用 Vintaro')), texts.join(' | '));
    // The dark ground of the theme, and light text on it.
    const colours = await session.execute(`
      const rgb = (el, prop) => getComputedStyle(el)[prop];
      return { page: rgb(document.body, 'backgroundColor'), title: rgb(document.querySelector('[role="dialog"]'), 'color') };`);
    assert.deepEqual(colours, { page: 'rgb(12, 10, 9)', title: 'rgb(250, 250, 249)' });
  });

  test("the price page's link opens in the system browser, not in the window", async () => {
    await pageUntil(session, GATE_SHOWN, [], 'the agreement dialog');
    const link = await session.execute(`
      const a = document.querySelector('[data-testid="protocol-text"] a[target="_blank"]');
      setTimeout(() => a.click(), 0);
      return a.href;`);
    assert.match(link, /^https:\/\/[^/]+\/pricing$/);
    await until(() => sandbox.browserOpened().length > 0, 'the browser asked for the price page');
    assert.deepEqual(sandbox.browserOpened(), [link]);
    assert.equal((await view(session)).title, TITLE);
  });

  test('accepting writes the record and reports it to the cloud', async () => {
    // Wait out the reading time without scrolling: the time alone unlocks the button.
    const unlocked = await pageUntil(
      session,
      `const b = [...document.querySelectorAll('[role="dialog"] button')].find((x) => x.textContent.trim() === arguments[0]);
       return b && !b.disabled ? document.querySelector('[role="dialog"]').textContent : null;`,
      [ACCEPT],
      'the accept button to be enabled',
      20000,
    );
    assert.ok(seconds(unlocked) >= 10, unlocked);
    assert.ok(unlocked.includes('✓ 您已满足阅读要求'), unlocked);
    assert.ok(!unlocked.includes('已阅读到底'), unlocked);
    // Scroll the agreement text to its end, as a reader would.
    await session.execute(
      `const t = document.querySelector('[data-testid="protocol-text"]');
       t.scrollTop = t.scrollHeight;`,
    );
    await pageUntil(session, `return document.querySelector('[role="dialog"]')?.textContent.includes('已阅读到底') || null;`,
      [], 'the read-to-the-end mark');
    assert.equal(await session.execute(CLICK, [ACCEPT]), true);
    // The gate opens onto the router's page.
    const page = await pageUntil(session, `return document.querySelector('[role="dialog"] h2') ? null : document.querySelector('.page')?.textContent ?? null;`,
      [], 'the main UI after accepting');
    assert.ok(page.length > 0);

    const record = JSON.parse(readFileSync(join(dataDir, 'protocol_acceptance.json'), 'utf8'));
    assert.deepEqual(Object.keys(record), ['version', 'accepted_at', 'hardware_id', 'duration_read_sec', 'scrolled_to_bottom']);
    assert.equal(record.version, 'v1.7');
    assert.equal(record.hardware_id, hardwareId);
    assert.equal(record.scrolled_to_bottom, true);
    assert.ok(record.duration_read_sec >= 10, JSON.stringify(record));
    assert.ok(Math.abs(record.accepted_at - nowSecs()) < 120, JSON.stringify(record));

    const reports = (await run.cloud.requests()).filter((r) => r.path === ACCEPT_PATH);
    assert.equal(reports.length, 1, JSON.stringify(reports));
    const [report] = reports;
    assert.equal(report.method, 'POST');
    const auth = Object.entries(report.headers).find(([k]) => k.toLowerCase() === 'authorization')?.[1];
    assert.equal(auth, 'Bearer device-token-e2e');
    const body = JSON.parse(report.body);
    assert.deepEqual(Object.keys(body).sort(), ['accepted_at', 'duration_sec', 'hardware_id', 'scrolled_to_bottom']);
    assert.equal(body.hardware_id, hardwareId);
    assert.equal(body.duration_sec, record.duration_read_sec);
    assert.equal(body.scrolled_to_bottom, true);
  });
});

describe('the agreement text from the keyboard', needsAutomation, () => {
  test('the first PageDown, Space, End or Down scrolls it; End reads it through', async () => {
    const s = sandboxed();
    const session = await startWebDriverSession(s.env);
    const TEXT = `document.querySelector('[data-testid="protocol-text"]')`;
    try {
      for (const key of ['PageDown', 'Space', 'ArrowDown', 'End']) {
        // Each key is the first one pressed on a gate just shown.
        await session.execute(`window.__e2eOldPage = true; setTimeout(() => location.reload(), 0);`);
        await pageUntil(session, `return !window.__e2eOldPage && ${TEXT} ? true : null;`, [], 'the gate shown again');
        assert.equal(await session.execute(`return ${TEXT}.scrollTop;`), 0);
        await session.pressKeys(key);
        await pageUntil(session, `return ${TEXT}.scrollTop > 0 ? true : null;`, [], `${key} to scroll the text`);
      }
      // End reaches the end: the scroll marks the text as read and unlocks accepting at once.
      const read = await pageUntil(
        session,
        `const dialog = document.querySelector('[role="dialog"]');
         const accept = [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
         return dialog.textContent.includes('✓ 已阅读到底') ? { enabled: !accept.disabled, text: dialog.textContent } : null;`,
        [ACCEPT],
        'the read-through mark',
      );
      assert.equal(read.enabled, true, read.text);
      assert.equal(existsSync(join(s.dataDir, 'protocol_acceptance.json')), false);
    } finally {
      await session.close();
    }
  });
});

describe('an accepted agreement on disk', needsAutomation, () => {
  test('the start route leads to the work page without the gate', async () => {
    const s = sandboxed();
    seedAgreement(s.dataDir, { hardware_id: 'e2e0000000000000000000000000e2e0' });
    const session = await startWebDriverSession(s.env);
    try {
      await session.setTimeouts({ script: 30000 });
      // The router shows while the page's own check is in flight: ask the same question, then
      // wait for the page to render its answer.
      assert.equal(await invokeInPage(session, 'check_install_protocol'), true);
      await pageUntil(session, `return location.hash === '#/work' && document.querySelector('.page') ? true : null;`,
        [], 'the work page');
      const v = await view(session);
      assert.equal(v.hash, '#/work');
      assert.equal(v.dialog, null);
      assert.ok(!v.root.includes(TITLE), v.root);
      assert.ok(v.page.length > 0);
    } finally {
      await session.close();
    }
  });
});

describe('rejecting the agreement', needsAutomation, () => {
  test('a confirmed rejection ends the process with code 0', async () => {
    const s = sandboxed();
    const run = await startRecordedSession(s.env, s.sandbox.root);
    try {
      await pageUntil(run.session, GATE_SHOWN, [], 'the agreement dialog');
      // The prompt opens while the click's script is still answering, so its result is not used.
      await run.session.execute(CLICK, [REJECT]);
      const asked = await run.session.alertText();
      assert.equal(asked, CONFIRM_TEXT);
      await run.session.acceptAlert();
      assert.equal(await run.exitCode(), 0);
      assert.equal(existsSync(join(s.dataDir, 'protocol_acceptance.json')), false);
    } finally {
      await run.close();
    }
  });
});
