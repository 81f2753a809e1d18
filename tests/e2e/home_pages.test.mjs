// The first pages in the real program against the fake cloud: pairing polled until approved
// lands on the managed home; a business account recolours the UI through the brand; the
// settings page's autostart switch writes and removes the autostart entry; unbinding goes back
// to the work page. Screenshots of the pages are kept for people to look at.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  OUT_DIR, appEnv, dataDirOf, grabScreen, invokeInPage, needsAutomation, pageUntil, seedAgreement,
  seedCredentials, startWebDriverSession, until, useE2e,
} from './lib/harness.mjs';

const run = useE2e();

// A data folder with the agreement accepted, so that the pages show without the gate, and a
// WebDriver session on the program.
async function openApp() {
  const sandbox = run.sandbox();
  const dataDir = dataDirOf(sandbox);
  seedAgreement(dataDir);
  const session = await startWebDriverSession(appEnv(sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }));
  await session.setTimeouts({ script: 30000 });
  const hardwareId = await invokeInPage(session, 'get_hardware_id');
  assert.match(hardwareId, /^[0-9a-f]{32}$/);
  await startSettled(session);
  return { sandbox, dataDir, session, hardwareId };
}

// The start route has sent the page on to its home; going elsewhere before that would be undone
// by its redirect.
const startSettled = (session) =>
  pageUntil(
    session,
    `return ['#/work', '#/managed'].includes(location.hash) && document.querySelector('.page') ? true : null;`,
    [],
    'the start route to settle',
  );

// Credentials of this computer as a login and bind would have stored them; the page is loaded
// again so that it reads them from the start.
async function logIn(app, { deviceId, accountType = 'home' }) {
  seedCredentials(app.dataDir, { device_id: deviceId, hardware_id: app.hardwareId, account_type: accountType });
  await app.session.execute(`setTimeout(() => { location.hash = '#/'; location.reload(); }, 0);`);
  await sleep(300);
  await startSettled(app.session);
}

const onPage = (app, hash, text) =>
  pageUntil(
    app.session,
    `return location.hash === arguments[0] && document.querySelector('.page')?.textContent.includes(arguments[1]) ? true : null;`,
    [hash, text],
    `${hash} showing ${text}`,
  );

const go = (app, hash) => app.session.execute(`location.hash = arguments[0];`, [hash]);

// Clicks the element of `selector` whose text is `label`, after the script has answered.
async function click(app, label, selector = 'button') {
  const found = await pageUntil(
    app.session,
    `const el = [...document.querySelectorAll(arguments[1])].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!el) return null;
     setTimeout(() => el.click(), 0);
     return true;`,
    [label, selector],
    `a clickable ${label}`,
  );
  assert.equal(found, true);
}

async function screenshot(name) {
  await sleep(1200); // the ring and the fade-ins settle
  await grabScreen(join(OUT_DIR, name));
}

describe('pairing', needsAutomation, () => {
  test('polled until approved, it lands on the managed home', async () => {
    await run.cloud.script('POST', '/api/home/device/pair', [
      { status: 200, body: { pair_code: '482913', poll_token: 'poll-e2e', expires_in_sec: 600 } },
    ]);
    await run.cloud.script('GET', '/api/home/device/pair/status', [
      { status: 200, body: { status: 'pending' } },
      { status: 200, body: { status: 'approved', device_id: 'dev-paired', device_token: 'paired-token', expires_in_days: 30 }, gate: 'approve' },
    ]);
    const app = await openApp();
    try {
      await onPage(app, '#/work', '由家人托管（显示配对码）');
      await screenshot('e2e-work-page.png');
      await click(app, '由家人托管（显示配对码）');
      const shown = await pageUntil(
        app.session,
        `const code = document.querySelector('[data-testid="pair-code"]');
         return code && document.querySelector('[data-testid="pair-qr"] svg path') ? code.textContent : null;`,
        [],
        'the pairing code with its QR code',
      );
      assert.equal(shown, '482913');
      await screenshot('e2e-pairing.png');
      // The first poll answers pending; the code stays.
      await until(
        async () => (await run.cloud.requests()).filter((r) => r.path === '/api/home/device/pair/status').length >= 2,
        'a second poll',
      );
      assert.equal(await app.session.execute(`return location.hash;`), '#/pairing');
      assert.equal(await app.session.execute(`return document.querySelector('[data-testid="pair-code"]')?.textContent;`), '482913');
      await fetch(`${run.cloud.base}/__fake/open`, { method: 'POST', body: JSON.stringify({ gate: 'approve' }) });
      await onPage(app, '#/managed', '已由家人托管 · 运行正常');

      const creds = JSON.parse(readFileSync(join(app.dataDir, 'device_token.json'), 'utf8'));
      assert.equal(creds.managed, true);
      assert.equal(creds.device_id, 'dev-paired');
      const polls = (await run.cloud.requests()).filter((r) => r.path === '/api/home/device/pair/status');
      assert.ok(polls.length >= 2, JSON.stringify(polls));
      for (const p of polls) assert.equal(p.target, '/api/home/device/pair/status?poll_token=poll-e2e');
      // The rows of this computer are there, whatever the sections whose commands are missing do.
      // Their values come after the commands queued before them have answered.
      const page = await pageUntil(
        app.session,
        `const text = document.querySelector('.page')?.textContent ?? '';
         return text.includes(arguments[0]) ? text : null;`,
        [app.hardwareId.slice(0, 8) + '…'],
        'the hardware id on the managed home',
      );
      assert.ok(page.includes('运行中（每 60 秒心跳上报）'), page);
      await screenshot('e2e-managed-home.png');
    } finally {
      await app.session.close();
    }
  });
});

describe('brand', needsAutomation, () => {
  test('a business account turns the primary colour blue', async () => {
    await run.cloud.script('GET', '/api/v1/identity/me', [{ status: 200, body: { account_type: 'business' } }]);
    const app = await openApp();
    try {
      await onPage(app, '#/work', '由家人托管（显示配对码）');
      const colours = `
        const button = [...document.querySelectorAll('.btn-primary')].find((b) => b.textContent.includes('由家人托管'));
        return {
          brand: document.documentElement.getAttribute('data-brand'),
          primary: getComputedStyle(document.documentElement).getPropertyValue('--primary').trim(),
          button: getComputedStyle(button).backgroundImage,
        };`;
      const home = await app.session.execute(colours);
      assert.equal(home.brand, 'home');
      assert.match(home.button, /rgb\(249, 115, 22\)/);

      await logIn(app, { deviceId: 'dev-biz', accountType: 'home' });
      const business = await pageUntil(
        app.session,
        `return document.documentElement.getAttribute('data-brand') === 'business' && document.querySelector('.btn-primary') ? true : null;`,
        [],
        'the business brand',
      );
      assert.equal(business, true);
      await onPage(app, '#/work', '由家人托管（显示配对码）');
      const blue = await app.session.execute(colours);
      assert.equal(blue.primary, '#3b7dd8');
      assert.match(blue.button, /rgb\(59, 125, 216\)/);
      assert.doesNotMatch(blue.button, /rgb\(249, 115, 22\)/);
      // The answer of the cloud is kept for the next start.
      const creds = JSON.parse(readFileSync(join(app.dataDir, 'device_token.json'), 'utf8'));
      assert.equal(creds.account_type, 'business');
    } finally {
      await app.session.close();
    }
  });
});

describe('settings', needsAutomation, () => {
  test('the autostart switch writes and removes the autostart entry', async () => {
    const app = await openApp();
    const entry = join(app.sandbox.env.XDG_CONFIG_HOME, 'autostart', 'cn.kestrune.pennowe.desktop');
    const switchState = `const s = document.querySelector('[role="switch"][aria-label="开机自动启动 Vintaro"]');
      return s && !s.disabled ? s.getAttribute('aria-checked') : null;`;
    try {
      await go(app, '#/settings');
      await onPage(app, '#/settings', '开机自动启动 Vintaro');
      await screenshot('e2e-settings.png');
      assert.equal(await pageUntil(app.session, switchState, [], 'the autostart switch'), 'false');
      assert.equal(existsSync(entry), false);

      await app.session.execute(`document.querySelector('[role="switch"][aria-label="开机自动启动 Vintaro"]').click();`);
      await pageUntil(
        app.session,
        `const s = document.querySelector('[role="switch"][aria-label="开机自动启动 Vintaro"]');
         return s.getAttribute('aria-checked') === 'true' && !s.disabled ? true : null;`,
        [],
        'the switch on',
      );
      assert.equal(existsSync(entry), true);
      assert.match(readFileSync(entry, 'utf8'), /^\[Desktop Entry\]/m);

      await app.session.execute(`document.querySelector('[role="switch"][aria-label="开机自动启动 Vintaro"]').click();`);
      await pageUntil(
        app.session,
        `const s = document.querySelector('[role="switch"][aria-label="开机自动启动 Vintaro"]');
         return s.getAttribute('aria-checked') === 'false' && !s.disabled ? true : null;`,
        [],
        'the switch off',
      );
      assert.equal(existsSync(entry), false);
    } finally {
      await app.session.close();
    }
  });

  test('unbinding this computer goes back to the work page', async () => {
    await run.cloud.script('POST', '/api/v1/me/devices/dev-unbind/unbind', [{ status: 200, body: {} }]);
    const app = await openApp();
    try {
      await logIn(app, { deviceId: 'dev-unbind' });
      await go(app, '#/settings');
      await onPage(app, '#/settings', '已绑定（自己用）');
      await click(app, '解绑此电脑');
      await click(app, '确认解绑');
      await onPage(app, '#/work', '由家人托管（显示配对码）');
      assert.equal(existsSync(join(app.dataDir, 'device_token.json')), false);
      const unbinds = (await run.cloud.requests()).filter((r) => r.path === '/api/v1/me/devices/dev-unbind/unbind');
      assert.equal(unbinds.length, 1);
      assert.equal(unbinds[0].headers.authorization, 'Bearer account-token-e2e');
    } finally {
      await app.session.close();
    }
  });
});
