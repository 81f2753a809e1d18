// The pages in the real program against the fake cloud: every route shows its own page with the
// core's answers (the Linux answers of the disk and hardware pages); pairing polled until
// approved lands on the managed home; a business account recolours the UI through the brand;
// the settings page's autostart switch writes and removes the autostart entry; unbinding goes
// back to the work page; the home-guard bundle is bought through the payment dialog once, after
// a top-up; the managed home lists the cloud's activity and asks the manager for a service once;
// the skills page lists the cloud's skills; the popup guard stays hidden on this system while its
// lists live on disk; cancelling a running reinstall refunds its order; from the keyboard, Tab and
// Shift+Tab go round a dialog's controls and focus stays in a dialog or on a switch whose command
// runs, and returns to the opener; the locate banner is reached and closed from the keyboard, an
// offer dismissed leaves the page where it was, and the pages' buttons that wait for their call or
// give way keep the focus on the page. Screenshots of the pages are kept for people to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  OUT_DIR, appEnv, clickText, dataDirOf, grabScreen, invokeInPage, invokeOutcome, needsAutomation,
  nowSecs, pageUntil, seedAgreement, seedCredentials, startWebDriverSession, until, useE2e,
  writeJson,
} from './lib/harness.mjs';

const run = useE2e();

// A data folder with the agreement accepted, so that the pages show without the gate, and a
// WebDriver session on the program. `prepare(dataDir)` adds state files before it starts;
// `options` go to the session.
async function openApp(prepare = () => {}, options = {}) {
  const sandbox = run.sandbox();
  const dataDir = dataDirOf(sandbox);
  seedAgreement(dataDir);
  prepare(dataDir);
  const session = await startWebDriverSession(appEnv(sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }), options);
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

// Credentials of this computer as a login, bind or pairing would have stored them; the page is
// loaded again so that it reads them from the start. The old document carries a mark that the
// new one has not, so the start route is only waited for once the new one is there.
async function logIn(app, { deviceId, accountType = 'home', managed = false }) {
  seedCredentials(app.dataDir, { device_id: deviceId, hardware_id: app.hardwareId, account_type: accountType, managed });
  await app.session.execute(
    `window.__e2eOldPage = true; setTimeout(() => { location.hash = '#/'; location.reload(); }, 0);`,
  );
  await pageUntil(app.session, `return window.__e2eOldPage ? null : true;`, [], 'the page loaded again');
  await startSettled(app.session);
}

// A guardian run a minute ago, and its maintenance pass just done so no tick runs another.
const GUARDIAN_LINES = ['磁盘空间紧张：系统盘剩余 3 GB', '开机自启项正常', '已清理临时文件 120 MB'];
function seedGuardianRun(dataDir) {
  writeJson(join(dataDir, 'guardian_state.json'), {
    last_maintenance_at: nowSecs(),
    last_summary: GUARDIAN_LINES,
    history: [{ at: nowSecs() - 60, lines: GUARDIAN_LINES }],
    paused_until: 0,
    last_m4_patrol_at: nowSecs(),
  });
}

const onPage = (app, hash, text) =>
  pageUntil(
    app.session,
    `return location.hash === arguments[0] && document.querySelector('.page')?.textContent.includes(arguments[1]) ? true : null;`,
    [hash, text],
    `${hash} showing ${text}`,
  );

const go = (app, hash) => app.session.execute(`location.hash = arguments[0];`, [hash]);

const click = (app, label, selector) => clickText(app.session, label, selector);

// The screen once the page has settled (see grabScreen),
// scrolled to the element of `selector` when one is given.
async function screenshot(app, name, selector) {
  if (selector) await app.session.execute(`document.querySelector(arguments[0]).scrollIntoView();`, [selector]);
  await grabScreen(join(OUT_DIR, name), app.session);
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
    await run.cloud.script('GET', '/api/home/device/linkage-settings', [
      { status: 200, body: { location: true, ring: false, transfer: true } },
    ]);
    await run.cloud.script('PUT', '/api/home/device/linkage-settings', [
      { status: 200, body: { location: true, ring: true, transfer: true } },
    ]);
    const app = await openApp(seedGuardianRun);
    try {
      await onPage(app, '#/work', '由家人托管（显示配对码）');
      // The guardian's last run, its first lines.
      await onPage(app, '#/work', '🛡️ 最近它悄悄做的事');
      await onPage(app, '#/work', GUARDIAN_LINES[0]);
      await screenshot(app, 'e2e-work-page.png');
      await click(app, '由家人托管（显示配对码）');
      const shown = await pageUntil(
        app.session,
        `const code = document.querySelector('[data-testid="pair-code"]');
         return code && document.querySelector('[data-testid="pair-qr"] svg path') ? code.textContent : null;`,
        [],
        'the pairing code with its QR code',
      );
      assert.equal(shown, '482913');
      await screenshot(app, 'e2e-pairing.png');
      // The first poll answers pending; the code stays.
      await until(
        async () => (await run.cloud.requests()).filter((r) => r.path === '/api/home/device/pair/status').length >= 2,
        'a second poll',
      );
      assert.equal(await app.session.execute(`return location.hash;`), '#/pairing');
      assert.equal(await app.session.execute(`return document.querySelector('[data-testid="pair-code"]')?.textContent;`), '482913');
      await run.cloud.open('approve');
      await onPage(app, '#/managed', '已由家人托管 · 运行正常');

      const creds = JSON.parse(readFileSync(join(app.dataDir, 'device_token.json'), 'utf8'));
      assert.equal(creds.managed, true);
      assert.equal(creds.device_id, 'dev-paired');
      const polls = (await run.cloud.requests()).filter((r) => r.path === '/api/home/device/pair/status');
      assert.ok(polls.length >= 2, JSON.stringify(polls));
      for (const p of polls) assert.equal(p.target, '/api/home/device/pair/status?poll_token=poll-e2e');
      // The rows of this computer; their values come after the commands queued before them have
      // answered.
      const page = await pageUntil(
        app.session,
        `const text = document.querySelector('.page')?.textContent ?? '';
         return text.includes(arguments[0]) ? text : null;`,
        [app.hardwareId.slice(0, 8) + '…'],
        'the hardware id on the managed home',
      );
      assert.ok(page.includes('运行中（每 60 秒心跳上报）'), page);
      // The health ring judges the guardian's last run: one problem line of three.
      const ring = await pageUntil(
        app.session,
        `const r = document.querySelector('[data-testid="health-ring"]');
         return r ? { label: r.querySelector('svg').getAttribute('aria-label'), caption: r.querySelector('.health-ring-caption').textContent } : null;`,
        [],
        'the health ring',
      );
      assert.deepEqual(ring, { label: '健康分 85', caption: '良好1 个问题待处理' });
      // The services for this computer from the price list, each with its price.
      await onPage(app, '#/managed', '电脑日常维护');
      await onPage(app, '#/managed', '¥99.00/年 · 免费版含：每月 1 次体检');
      await onPage(app, '#/managed', '¥49.00/次');
      // This device's linkage permissions, and the notice while its position is shared.
      await onPage(app, '#/managed', '📍 位置追踪已开启，你的管理员可以看到本机大概位置。');
      const switches = `return Object.fromEntries([...document.querySelectorAll('[data-testid="linkage-auth"] [role="switch"]')]
        .map((s) => [s.getAttribute('aria-label'), s.disabled ? 'busy' : s.getAttribute('aria-checked')]));`;
      assert.deepEqual(await app.session.execute(switches), { 位置追踪: 'true', 远程呼叫: 'false', 互传接收: 'true' });
      await click(app, '', '[data-testid="linkage-auth"] [role="switch"][aria-label="远程呼叫"]');
      await until(async () => (await app.session.execute(switches))['远程呼叫'] === 'true', 'the ring switch on');
      const puts = (await run.cloud.requests()).filter(
        (r) => r.method === 'PUT' && r.path === '/api/home/device/linkage-settings',
      );
      assert.equal(puts.length, 1);
      assert.deepEqual(JSON.parse(puts[0].body), { ring: true });
      assert.equal(puts[0].headers.authorization, 'Bearer paired-token');
      await screenshot(app, 'e2e-managed-home.png');
    } finally {
      await app.session.close();
    }
  });
});

// The rows of the managed home's services: name → what its right side offers.
const SERVICE_ROWS = `Object.fromEntries([...document.querySelectorAll('.page .settings-row')]
  .filter((r) => r.querySelector('[title="查看功能介绍与使用指南"]'))
  .map((r) => [r.querySelector('.bold').textContent, (r.querySelector('button') ?? r.querySelector('.dim'))?.textContent]))`;

describe('managed home', needsAutomation, () => {
  test('lists what the cloud did for this computer and asks the manager for a service once', async () => {
    await run.cloud.script('GET', '/api/home/device/activity', [
      {
        status: 200,
        body: {
          items: [
            { task_id: 't-1', playbook_name: 'pc_clean@2', state: 'succeeded', state_label: '已完成', summary: '释放 1.2 GB', created_at: '2025-06-01T08:03:00' },
            { task_id: 't-2', playbook_name: 'night_patrol', state: 'running', gate_reason: null, created_at: 'soon' },
          ],
        },
      },
    ]);
    // A request this computer made before, still waiting for its manager.
    const earlier = await fetch(`${run.cloud.base}/api/home/device/service-requests`, {
      method: 'POST',
      headers: { authorization: 'Bearer earlier-token', 'content-type': 'application/json' },
      body: JSON.stringify({ service_key: 'pc_reinstall' }),
    });
    assert.equal(earlier.status, 200);
    const app = await openApp();
    try {
      await logIn(app, { deviceId: 'dev-managed', managed: true });
      await onPage(app, '#/managed', '🧠 Vintaro 为这台电脑做过的事');
      const activity = await app.session.execute(
        `return [...document.querySelectorAll('[data-testid="activity"] .settings-row')]
           .map((r) => r.innerText.split('\\n').map((t) => t.trim()).filter(Boolean));`,
      );
      // The missing label and summary come through the core as nulls: the state is shown.
      assert.deepEqual(activity, [
        ['垃圾清理 已完成', '释放 1.2 GB', '6-1 08:03'],
        ['night_patrol running', '—'],
      ]);
      const before = await pageUntil(
        app.session,
        `const rows = ${SERVICE_ROWS};
         return rows['一键重装系统'] === '已通知管理员' ? rows : null;`,
        [],
        'the pending request of the reinstall service',
      );
      assert.deepEqual(before, { 跨设备互传: '通知管理员', 电脑日常维护: '通知管理员', 一键重装系统: '已通知管理员' });
      await pageUntil(
        app.session,
        `const row = [...document.querySelectorAll('.page .settings-row')].find((r) => r.querySelector('.bold')?.textContent === arguments[0]);
         const button = row?.querySelector('button:not([disabled])');
         if (!button) return null;
         setTimeout(() => button.click(), 0);
         return true;`,
        ['电脑日常维护'],
        'the notify button of the maintenance service',
      );
      await until(async () => (await app.session.execute(`return ${SERVICE_ROWS};`))['电脑日常维护'] === '已通知管理员', 'the manager notified');
      assert.deepEqual(await app.session.execute(`return ${SERVICE_ROWS};`), { 跨设备互传: '通知管理员', 电脑日常维护: '已通知管理员', 一键重装系统: '已通知管理员' });
      const asked = (await run.cloud.requests()).filter(
        (r) => r.method === 'POST' && r.path === '/api/home/device/service-requests' && r.headers.authorization !== 'Bearer earlier-token',
      );
      assert.equal(asked.length, 1, JSON.stringify(asked));
      assert.equal(asked[0].headers.authorization, 'Bearer device-token-e2e');
      assert.deepEqual(JSON.parse(asked[0].body), { service_key: 'pc_maintenance' });
      await screenshot(app, 'e2e-managed-activity.png', '[data-testid="activity"]');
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
      await screenshot(app, 'e2e-settings.png');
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

  test('the skills the cloud has learned are listed', async () => {
    const app = await openApp();
    try {
      seedCredentials(app.dataDir, { device_id: 'dev-skills', hardware_id: app.hardwareId });
      await go(app, '#/skills');
      const cards = await pageUntil(
        app.session,
        `const cards = [...document.querySelectorAll('.skill-card')];
         return cards.length ? cards.map((c) => c.innerText.split('\\n').map((t) => t.trim()).filter(Boolean)) : null;`,
        [],
        'the skill cards',
      );
      assert.deepEqual(cards, [
        ['startup_trim', '已启用', '85%', '已用 12 次 · 适用：开机慢'],
        ['dns_reset', '候选', '40%', '已用 1 次 · 适用：断网 / 网页打不开'],
      ]);
      const stats = await app.session.execute(
        `return [...document.querySelectorAll('.page .stat-label')].map((l) => l.parentElement.innerText.replace(/\\s+/g, ' ').trim());`,
      );
      assert.deepEqual(stats, ['已学会技能 2', '改善最多的指标 开机时间']);
      const asked = (await run.cloud.requests()).filter((r) => r.path === '/api/home/skills/summary');
      assert.equal(asked.at(-1).headers.authorization, 'Bearer device-token-e2e');
      await screenshot(app, 'e2e-skills.png');
    } finally {
      await app.session.close();
    }
  });

  test('the popup guard stays hidden where it cannot block, and its lists live on disk', async () => {
    const record = { at: 1765000000, process: 'kugou.exe', title: '今日推荐', key: 'kugou.exe|今日推荐' };
    const file = { enabled: true, whitelist: ['qq.exe|每日弹窗'], remote_rules: [], records: [record] };
    const app = await openApp((dataDir) => writeJson(join(dataDir, 'popup_guard.json'), file));
    const path = join(app.dataDir, 'popup_guard.json');
    try {
      await logIn(app, { deviceId: 'dev-guard' });
      await go(app, '#/settings');
      // The device name comes just before the page asks for the guard's state; a call of ours
      // is answered after the page's.
      await pageUntil(
        app.session,
        `const row = [...document.querySelectorAll('.page .settings-row')].find((r) => r.textContent.startsWith('设备名'));
         return row && !row.textContent.endsWith('—') ? true : null;`,
        [],
        'the device name on the settings page',
      );
      const state = await invokeInPage(app.session, 'popup_guard_get_state');
      assert.deepEqual(state, { supported: false, enabled: false, rules_count: 7, records: [record], whitelist: ['qq.exe|每日弹窗'] });
      await onPage(app, '#/settings', '关于 Vintaro');
      const text = await app.session.execute(`return document.querySelector('.page').textContent;`);
      assert.ok(!text.includes('弹窗拦截') && !text.includes('自动拦截广告弹窗'), text);
      await screenshot(app, 'e2e-settings-guard.png', '.settings-section:nth-of-type(4)');

      // Switching the blocker on is refused here and leaves the file as it was.
      const stored = readFileSync(path, 'utf8');
      assert.deepEqual(await invokeOutcome(app.session, 'popup_guard_set_enabled', { enabled: true }), {
        ok: false,
        error: '弹窗拦截目前仅支持 Windows 设备',
      });
      assert.equal(readFileSync(path, 'utf8'), stored);
      // A record's "no longer block" and the rule refresh reach the file and the state.
      assert.equal(await invokeInPage(app.session, 'popup_guard_unblock', { key: record.key }), null);
      assert.equal(await invokeInPage(app.session, 'popup_guard_refresh_rules'), 2);
      const saved = JSON.parse(readFileSync(path, 'utf8'));
      assert.deepEqual(saved.whitelist, ['qq.exe|每日弹窗', record.key]);
      assert.deepEqual(saved.remote_rules.map((r) => r.process), ['flashcenter.exe', 'kugou.exe']);
      const after = await invokeInPage(app.session, 'popup_guard_get_state');
      assert.equal(after.rules_count, 9);
      assert.deepEqual(after.whitelist, saved.whitelist);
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

// A text each route shows once the core has answered the page; /managed is the pairing test's
// (without a managed login it goes back to the work page).
const ROUTE_TEXTS = [
  ['#/work', '由家人托管（显示配对码）'],
  ['#/pairing', '家人托管配对'],
  ['#/bound-conflict', '无法登录到这台设备'],
  ['#/rootcause/1', '开机自启泛滥'],
  ['#/rootcause/3', '磁盘清理仅支持 Windows；当前环境跳过（开发模式安全保护）'],
  ['#/rootcause/10', '浏览器劫持'],
  ['#/reinstall', '一键重装系统'],
  ['#/refund', '申请退款'],
  ['#/settings', '开机自动启动'],
  ['#/skills', 'Vintaro 进化'],
  ['#/transfer', '互传备份'],
  ['#/service/pc_maintenance', '电脑日常维护'],
  ['#/software', '软件管理'],
  ['#/hardware', '硬件深度检测目前仅支持 Windows 设备'],
];

describe('routes', needsAutomation, () => {
  test('every route shows its own page', async () => {
    const app = await openApp();
    try {
      for (const [hash, text] of ROUTE_TEXTS) {
        await go(app, hash);
        await onPage(app, hash, text);
      }
      // The disk page's Linux answer has no categories to choose and nothing to clean.
      await go(app, '#/rootcause/3');
      await onPage(app, '#/rootcause/3', '磁盘清理仅支持 Windows');
      const disk = await app.session.execute(
        `return { boxes: document.querySelectorAll('.page input[type="checkbox"]').length,
                  text: document.querySelector('.page').textContent };`,
      );
      assert.equal(disk.boxes, 0, disk.text);
    } finally {
      await app.session.close();
    }
  });
});

// The fake cloud's sample account as the test sees it, with any account token.
const account = (path, init = {}) =>
  fetch(`${run.cloud.base}${path}`, {
    ...init,
    headers: { authorization: 'Bearer account-token-e2e', 'content-type': 'application/json' },
  }).then((r) => r.json());

describe('payment', needsAutomation, () => {
  test('the bundle is bought once, after a top-up through the payment dialog', async () => {
    const before = await account('/api/v1/billing/overview');
    assert.ok(before.spendable < 199, JSON.stringify(before));
    // The checkout page opens in the system browser (the sandbox's recording one): the user pays
    // there (here: an order the test made before the route was scripted) and the dialog sees
    // the balance rise.
    const paid = await account('/api/v1/billing/topup', { method: 'POST', body: JSON.stringify({ amount: 200 }) });
    await run.cloud.script('POST', '/api/v1/billing/topup', [
      { status: 200, body: { order_id: 'ord-e2e', out_trade_no: 'Tord-e2e', amount: 200, status: 'pending', pay_url: 'https://127.0.0.1:9/checkout/ord-e2e' } },
    ]);
    const app = await openApp();
    try {
      await logIn(app, { deviceId: 'dev-pay' });
      await go(app, '#/service/link_sync_backup');
      await onPage(app, '#/service/link_sync_backup', '已并入家庭守护版权益，不再单独售卖');
      await click(app, '开通家庭守护版 ¥199/年');
      await onPage(app, '#/service/link_sync_backup', '开通家庭守护版 · 年付');
      await onPage(app, '#/service/link_sync_backup', '¥' + before.spendable);
      await click(app, '确认支付');
      // The pool is short: the answer's reason and the top-up that covers the shortfall.
      await onPage(app, '#/service/link_sync_backup', '额度不足，请先充值');
      assert.equal(await app.session.execute(`return document.querySelector('.chip.chip-on')?.textContent;`), '¥200');
      await click(app, '去充值');
      await onPage(app, '#/service/link_sync_backup', '等待支付到账…');
      const checkout = 'https://127.0.0.1:9/checkout/ord-e2e';
      await until(() => app.sandbox.browserOpened().length === 1, 'the browser asked for the checkout');
      // The shell drops the same address again within two seconds of its start (a page that
      // opens it again and again); a click after that opens it once more.
      const first = Date.now();
      await until(() => Date.now() - first >= 2000, 'two seconds after the checkout opened');
      await click(app, '重新打开收银台');
      await until(() => app.sandbox.browserOpened().length === 2, 'the browser asked again');
      assert.deepEqual(app.sandbox.browserOpened(), [checkout, checkout]);
      assert.equal((await fetch(paid.pay_url)).status, 200);
      // The manual check and the timed one may both see the rise; the bundle is bought once.
      await click(app, '我已支付 · 刷新');
      await onPage(app, '#/service/link_sync_backup', '✓ 支付成功');
      await onPage(app, '#/service/link_sync_backup', '✓ 家庭守护版已开通');

      const bundles = (await run.cloud.requests()).filter((r) => r.path === '/api/v1/billing/purchase/bundle');
      assert.equal(bundles.length, 2, 'the refused order and the one after the top-up');
      const ledger = await account('/api/v1/billing/ledger?size=50');
      const purchases = ledger.items.filter((e) => e.entry_type === 'purchase');
      assert.deepEqual(purchases.map((e) => e.amount), [-199]);
    } finally {
      await app.session.close();
    }
  });
});

// A reinstall of this computer that has backed up half its data; `paymentId` is its order's.
function runningReinstall(hardwareId, paymentId) {
  const at = nowSecs() - 120;
  return {
    ctx: {
      hardware_id: hardwareId,
      target_os: 'win11_22h2',
      trial_count: 0,
      current_step: 'Step3_DataBackup',
      backup_id: null,
      rollback_id: null,
      payment_id: paymentId,
      started_at: at,
    },
    status: 'running',
    message: '正在备份数据',
    history: [
      { step: 'Step1_PreCheck', success: true, message: '硬件满足要求', at },
      { step: 'Step2_BackupConfirm', success: true, message: '已确认备份目录', at },
    ],
    refund: null,
    support_session_id: null,
    updated_at: at,
  };
}

const STEP_TITLES = `return [...document.querySelectorAll('.reinstall-steps > .card .bold')].map((t) => t.textContent);`;

describe('reinstall', needsAutomation, () => {
  test('cancelling a running reinstall refunds its order and shows the refund', async () => {
    const app = await openApp(undefined, { prompts: 'ignore' });
    try {
      seedCredentials(app.dataDir, { device_id: 'dev-reinstall', hardware_id: app.hardwareId });
      // The paid order of the run, placed through the core as the payment dialog places it.
      const order = await invokeInPage(app.session, 'create_reinstall_order', { targetOs: 'win11_22h2' });
      assert.equal(order.ok, true, JSON.stringify(order));
      const statePath = join(app.dataDir, 'reinstall_state.json');
      writeJson(statePath, runningReinstall(app.hardwareId, order.data.payment_id), 0o600);
      await go(app, '#/reinstall');
      await onPage(app, '#/reinstall', '⟳ 正在执行');
      assert.deepEqual(await app.session.execute(STEP_TITLES), ['✓ 预检', '✓ 备份确认', '⟳ 数据备份', '镜像预下载']);

      // The confirmation may open before the click's script has answered: that answer is not used.
      await click(app, '取消并全额退款').catch((e) => {
        if (!/unexpected alert open/.test(e.message)) throw e;
      });
      assert.equal(await app.session.alertText(), '确定取消重装吗？已支付的额度将即时全额退回。');
      await app.session.acceptAlert();
      const refund = `已自动退款（即时退回额度池，退款单号 rf-${order.data.order_id}）`;
      await onPage(app, '#/reinstall', refund);
      const shown = await app.session.execute(
        `const p = [...document.querySelectorAll('.page p')].find((e) => e.textContent === arguments[0]);
         const card = p.closest('.card');
         return { success: p.classList.contains('text-success'), card: card.innerText.split('\\n').map((t) => t.trim()).filter(Boolean),
                  buttons: [...document.querySelectorAll('.page button')].map((b) => b.textContent) };`,
        [refund],
      );
      assert.equal(shown.success, true);
      assert.deepEqual(shown.card, ['已取消', '用户已取消重装', refund]);
      // An aborted run offers neither going on nor cancelling again.
      assert.ok(!shown.buttons.includes('取消并全额退款') && !shown.buttons.includes('继续执行'), shown.buttons);
      assert.deepEqual(await app.session.execute(STEP_TITLES), ['✓ 预检', '✓ 备份确认', '数据备份', '镜像预下载']);

      const fails = (await run.cloud.requests()).filter((r) => r.path === '/api/home/reinstall/fail');
      assert.equal(fails.length, 1);
      assert.equal(fails[0].headers.authorization, 'Bearer device-token-e2e');
      assert.deepEqual(JSON.parse(fails[0].body), { hardware_id: app.hardwareId, reason: '用户取消重装', target_os: 'win11_22h2' });
      const stored = JSON.parse(readFileSync(statePath, 'utf8'));
      assert.equal(stored.status, 'aborted');
      assert.equal(stored.refund.status, 'completed');
      await screenshot(app, 'e2e-reinstall-cancelled.png', '.page .stack-lg > :last-child');
    } finally {
      await app.session.close();
    }
  });
});

// Dialogs and switches driven through WebDriver key actions: the key events are the engine's
// own (its Shift+Tab has the key "Unidentified"), not ones a script makes up. Focus never falls
// to the page: not when the focused control is disabled or goes away, not when a dialog closes.
describe('the keyboard', needsAutomation, () => {
  const FEED = '/downloads/pennowe/latest.json';
  // The control that has the keyboard focus: its text or label, "dialog" for a dialog box,
  // "body" when nothing holds it.
  const focused = (app) =>
    app.session.execute(`const a = document.activeElement;
      if (!a || a === document.body) return 'body';
      if (a.getAttribute('role') === 'dialog') return 'dialog';
      return a.getAttribute('aria-label') || a.textContent.trim();`);
  const focus = (app, label) =>
    app.session.execute(
      `[...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === arguments[0]).focus();`,
      [label],
    );
  const dialogShows = (app, text) =>
    pageUntil(
      app.session,
      `return document.querySelector('[role="dialog"]')?.textContent.includes(arguments[0]) ? true : null;`,
      [text],
      `the dialog showing ${text}`,
    );
  // Enter on the focused opener shows the dialog with `opens`; Shift+Tab from the dialog box
  // reaches its `last` control, and Enter there starts what the dialog asks for, which shows
  // `running` meanwhile. The focus stays in the dialog: on `held`, the control that its call
  // holds inactive, or on the dialog itself when that control is gone.
  async function pressLastControl(app, { opens, last, running, held = 'dialog' }) {
    await app.session.pressKeys('Enter');
    await dialogShows(app, opens);
    await app.session.pressKeys('Shift+Tab');
    assert.equal(await focused(app), last);
    await app.session.pressKeys('Enter');
    await dialogShows(app, running);
    assert.equal(await focused(app), held);
  }
  const dialogClosed = (app) =>
    pageUntil(app.session, `return document.querySelector('[role="dialog"]') ? null : true;`, [], 'the dialog to close');

  test('Shift+Tab and Tab go round the update dialog; focus stays in it and returns to the opener', async () => {
    const asked = async () => (await run.cloud.requests()).filter((r) => r.path === FEED).length;
    const before = await asked();
    const app = await openApp();
    try {
      // The start-up check has asked (and found nothing) before the feed offers an update.
      await until(async () => (await asked()) > before, 'the start-up update check');
      const platform = { x64: 'linux-x86_64', arm64: 'linux-aarch64' }[process.arch];
      await run.cloud.script('GET', FEED, [
        { status: 200, body: { version: '1.2.0', platforms: { [platform]: { url: `${run.cloud.base}/pkg/e2e-keys`, signature: 'c2ln' } } } },
      ]);
      // The package is held until the test lets it go, so the download stays running meanwhile.
      await run.cloud.script('GET', '/pkg/e2e-keys', [{ status: 200, body: 'package', gate: 'e2e-keys-package' }]);
      await go(app, '#/settings');
      await onPage(app, '#/settings', '检查更新');

      // The button is disabled while it checks; the dialog it opens still knows it.
      await focus(app, '检查更新');
      await app.session.pressKeys('Enter');
      await dialogShows(app, '立即升级');
      assert.equal(await focused(app), 'dialog');
      const ring = [];
      for (const chord of ['Tab', 'Shift+Tab', 'Shift+Tab', 'Tab', 'Tab']) {
        await app.session.pressKeys(chord);
        ring.push(await focused(app));
      }
      assert.deepEqual(ring, ['暂不升级', '立即升级', '暂不升级', '立即升级', '暂不升级']);
      await app.session.pressKeys('Escape');
      await dialogClosed(app);
      assert.equal(await focused(app), '检查更新');

      // "立即升级" goes away as the download starts: the dialog keeps the focus, and gives it
      // back to the opener when it closes after the failed install.
      await pressLastControl(app, { opens: '立即升级', last: '立即升级', running: '正在下载升级包...' });
      await run.cloud.open('e2e-keys-package');
      await dialogShows(app, '下载或安装失败');
      assert.equal(await focused(app), 'dialog');
      await app.session.pressKeys('Escape');
      await dialogClosed(app);
      assert.equal(await focused(app), '检查更新');
    } finally {
      await run.cloud.script('GET', FEED, [{ status: 204, body: '' }]);
      await app.session.close();
    }
  });

  test('Space on the autostart switch turns it on, and a second Space off again', async () => {
    const app = await openApp();
    const entry = join(app.sandbox.env.XDG_CONFIG_HOME, 'autostart', 'cn.kestrune.pennowe.desktop');
    const settled = (state) =>
      pageUntil(
        app.session,
        `const s = document.querySelector('[role="switch"][aria-label="开机自动启动 Vintaro"]');
         return s && s.getAttribute('aria-checked') === arguments[0] && s.getAttribute('aria-disabled') !== 'true' ? true : null;`,
        [state],
        `the autostart switch ${state}`,
      );
    try {
      await go(app, '#/settings');
      await settled('false');
      await focus(app, '开机自动启动 Vintaro');
      await app.session.pressKeys('Space');
      await settled('true');
      assert.equal(existsSync(entry), true);
      assert.equal(await focused(app), '开机自动启动 Vintaro');
      await app.session.pressKeys('Space');
      await settled('false');
      assert.equal(existsSync(entry), false);
    } finally {
      await app.session.close();
    }
  });

  test('"确认解绑" keeps the focus while it runs; a failure gives it back to the opener', async () => {
    await run.cloud.script('POST', '/api/v1/me/devices/dev-keys/unbind', [
      { status: 403, body: { detail: '解绑被拒绝' }, gate: 'e2e-keys-unbind' },
    ]);
    const app = await openApp();
    try {
      await logIn(app, { deviceId: 'dev-keys' });
      await go(app, '#/settings');
      await onPage(app, '#/settings', '已绑定（自己用）');
      await focus(app, '解绑此电脑');
      await pressLastControl(app, { opens: '确定解绑此电脑？', last: '确认解绑', running: '解绑中...', held: '解绑中...' });
      // A second Enter on it while it runs sends nothing.
      await app.session.pressKeys('Enter');
      await run.cloud.open('e2e-keys-unbind');
      await dialogClosed(app);
      await onPage(app, '#/settings', '解绑被拒绝');
      assert.equal(await focused(app), '解绑此电脑');
      const unbinds = (await run.cloud.requests()).filter((r) => r.path === '/api/v1/me/devices/dev-keys/unbind');
      assert.equal(unbinds.length, 1);
    } finally {
      await app.session.close();
    }
  });

  // Where the focus goes when a page's button does its work or gives way, and around the work
  // page's overlays, from keys and clicks as the engine delivers them. The events that a heartbeat
  // would bring are handed to the page as the shell hands them, through its receiver.
  describe('focus on the pages', () => {
    const LOCATE_TEXT = '📍 你的账号正在远程呼叫这台电脑 —— 如果不是你本人操作，请检查账号安全（点击关闭）';
    const deliver = (app, event, payload) =>
      app.session.execute(`window.__KESTRUNE_RECEIVER__.event(arguments[0], arguments[1]);`, [
        event,
        JSON.stringify(payload),
      ]);
    // Whether the focused element comes after (`backwards`: before) the one the page keeps as
    // `window.__e2eMark`.
    const focusFollowsMark = (app, backwards = false) =>
      app.session.execute(
        `const place = window.__e2eMark.compareDocumentPosition(document.activeElement);
         return (place & (arguments[0] ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING)) !== 0;`,
        [backwards],
      );
    const FIRST_PAGE_CONTROL = `document.querySelector('.page').querySelector('button, [href], [tabindex="0"]')`;

    describe('the work page', () => {
      let app;
      before(async () => {
        app = await openApp();
        await onPage(app, '#/work', '由家人托管（显示配对码）');
      });
      after(() => app?.session.close());

      test('the locate banner is reached with Tab and closed with Enter, Space or Escape', async () => {
        // Nothing has the focus yet: the first Tab reaches the banner at the top; later rounds come
        // back to it from the page's first control.
        for (const [reach, key] of [['Tab', 'Enter'], ['Shift+Tab', 'Space'], ['Shift+Tab', 'Escape']]) {
          await deliver(app, 'locate-ping', null);
          const shown = `return document.querySelector('.locate-banner[role="alert"]') ? true : null;`;
          await pageUntil(app.session, shown, [], 'the banner');
          await app.session.pressKeys(reach);
          assert.equal(await focused(app), LOCATE_TEXT, `${reach} reaches the banner`);
          await app.session.pressKeys(key);
          const gone = `return document.querySelector('.locate-banner') ? null : true;`;
          await pageUntil(app.session, gone, [], `${key} to close the banner`);
          // The focus it held goes on to the page's first control, not to the page.
          assert.equal(await app.session.execute(`return document.activeElement === ${FIRST_PAGE_CONTROL};`), true, key);
        }
      });

      // The dialog holds the focus and its keys from the moment it is drawn: a key pressed as it
      // shows (before the page's later work has run, as on a busy machine) is the dialog's.
      test('an offer has the focus as soon as it is drawn', async () => {
        await app.session.execute(`window.__e2eFocusAtDraw = null;
          const seen = new MutationObserver(() => {
            const dialog = document.querySelector('[role="dialog"]');
            if (!dialog) return;
            window.__e2eFocusAtDraw = dialog.contains(document.activeElement);
            seen.disconnect();
          });
          seen.observe(document.body, { subtree: true, childList: true });`);
        await deliver(app, 'incoming-transfer', {
          task_id: 'task-drawn', root_label: '照片', file_count: 2, total_bytes: 10, source_device_name: '书房电脑',
        });
        await dialogShows(app, '📥 有人给你发来文件');
        assert.equal(await app.session.execute(`return window.__e2eFocusAtDraw;`), true);
        await app.session.pressKeys('Escape');
        await dialogClosed(app);
      });

      test('an offer dismissed after a click on the title leaves the page where it was', async () => {
        const offer = {
          task_id: 'task-focus', root_label: '照片', file_count: 2, total_bytes: 10, source_device_name: '书房电脑',
        };
        const scrollY = () => app.session.execute(`return window.scrollY;`);
        const TITLE = `return [...document.querySelectorAll('.page h1')].find((h) => h.textContent === 'Vintaro');`;
        for (const dismiss of ['Escape', '忽略']) {
          // The user goes to the page's last control with Tab, which scrolls the page down to it,
          // scrolls back up and clicks the title: nothing holds the focus then.
          await app.session.execute(`document.activeElement?.blur();`);
          const last = `const stops = [...document.querySelectorAll('.page button, .page [href], .page [tabindex="0"]')];
            return document.activeElement === stops.at(-1);`;
          for (let i = 0; i < 20 && !(await app.session.execute(last)); i++) await app.session.pressKeys('Tab');
          assert.equal(await app.session.execute(last), true, 'Tab reaches the last control');
          assert.ok((await scrollY()) > 0, 'the page is taller than the window');
          await app.session.execute(`window.scrollTo(0, 0);`);
          await app.session.click(TITLE);
          assert.equal(await scrollY(), 0);
          assert.equal(await focused(app), 'body');

          await deliver(app, 'incoming-transfer', offer);
          await dialogShows(app, '📥 有人给你发来文件');
          const button = `return [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === arguments[0]);`;
          if (dismiss === 'Escape') await app.session.pressKeys('Escape');
          else await app.session.click(button, [dismiss]);
          await dialogClosed(app);
          assert.equal(await scrollY(), 0, `${dismiss}: the page stays at its top`);
          assert.equal(await focused(app), 'Vintaro', `${dismiss}: the focus is back where the user clicked`);
          // Tab goes on from there, as it would have before the offer.
          await app.session.execute(`window.__e2eMark = document.activeElement;`);
          await app.session.pressKeys('Tab');
          assert.equal(await focusFollowsMark(app), true);
        }
      });
    });

    test('a button that does its work or gives way keeps the focus on the page', async () => {
      // Enter on the focused `label` starts its call, which the fake cloud holds behind `gate`.
      // Meanwhile a `busy` button is inactive and keeps the focus, and a second Enter sends nothing
      // (a button without `busy` gives way at once to the view that waits). Once the answer is out
      // the focus rests on what replaced the button (showing `then`), and `next` (Tab, or
      // Shift+Tab where nothing follows) goes on from there, not from the top of the page.
      // `method` `path` has then had `sent` more calls.
      async function press(app, { label, busy, gate, then, method = 'POST', path, sent = 1, next = 'Tab' }) {
        const calls = async () =>
          (await run.cloud.requests()).filter((r) => r.method === method && r.path === path).length;
        const already = await calls();
        await pageUntil(
          app.session,
          `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]) ? true : null;`,
          [label],
          `the button ${label}`,
        );
        await focus(app, label);
        await app.session.pressKeys('Enter');
        if (busy) {
          await pageUntil(
            app.session,
            `const a = document.activeElement;
             return a?.textContent.trim() === arguments[0] && a.getAttribute('aria-disabled') === 'true' ? true : null;`,
            [busy],
            `${busy} held with the focus`,
          );
          await app.session.pressKeys('Enter');
        } else {
          assert.notEqual(await focused(app), 'body', `${label} gives way`);
        }
        await run.cloud.open(gate);
        await pageUntil(
          app.session,
          `return document.activeElement?.textContent.includes(arguments[0]) ? true : null;`,
          [then],
          `the focus on ${then}`,
        );
        assert.equal((await calls()) - already, sent, path);
        if (!next) return;
        await app.session.execute(`window.__e2eMark = document.activeElement;`);
        await app.session.pressKeys(next);
        assert.equal(await focusFollowsMark(app, next === 'Shift+Tab'), true, `${next} after ${label}`);
      }

      // Each row: the route and a text it shows with the button, the fake cloud's answers there
      // (the gated one answers the button's call) and what `press` checks. The rows with `login`
      // run on a managed computer.
      const notified = { status: 200, body: { request_id: 'req-focus', status: 'pending', deduped: false } };
      const CASES = [
        {
          route: '#/pairing',
          shows: '配对码已过期',
          answers: [
            ['POST', '/api/home/device/pair', [
              { status: 200, body: { pair_code: '271828', poll_token: 'poll-focus-1', expires_in_sec: 600 } },
              { status: 200, body: { pair_code: '314159', poll_token: 'poll-focus-2', expires_in_sec: 600 }, gate: 'e2e-focus-pair' },
            ]],
            ['GET', '/api/home/device/pair/status', [{ status: 200, body: { status: 'expired' } }]],
          ],
          press: { label: '点这里重新获取', gate: 'e2e-focus-pair', then: '314159', path: '/api/home/device/pair' },
        },
        {
          login: true,
          route: '#/managed',
          shows: '✨ 这台电脑还能做的事',
          answers: [['POST', '/api/home/device/service-requests', [{ ...notified, gate: 'e2e-focus-notify' }]]],
          press: {
            label: '通知管理员', busy: '通知中…', gate: 'e2e-focus-notify', then: '已通知管理员',
            path: '/api/home/device/service-requests',
          },
        },
        {
          login: true,
          route: '#/service/link_sync_backup',
          shows: '使用指南',
          answers: [['POST', '/api/home/device/service-requests', [{ ...notified, gate: 'e2e-focus-notify-2' }]]],
          press: {
            label: '通知管理员开通', busy: '正在通知…', gate: 'e2e-focus-notify-2', then: '已通知你的管理员',
            path: '/api/home/device/service-requests', next: 'Shift+Tab',
          },
        },
        {
          login: true,
          route: '#/transfer',
          shows: '本机互传密钥',
          answers: [['POST', '/api/v1/device/linkage/register-pubkey', [{ status: 200, body: {}, gate: 'e2e-focus-pubkey' }]]],
          press: {
            label: '启用互传', busy: '启用互传', gate: 'e2e-focus-pubkey', then: '已启用 · 公钥指纹后四位',
            path: '/api/v1/device/linkage/register-pubkey',
          },
        },
        {
          login: true,
          route: '#/skills',
          shows: '拉取失败：server returned 500',
          answers: [['GET', '/api/home/skills/summary', [
            { status: 500, body: { detail: '服务繁忙' } },
            { status: 200, body: { learned_count: 1, top_improvement: '开机时间', skills: [] }, gate: 'e2e-focus-skills' },
          ]]],
          // The summary has no control around it.
          press: {
            label: '重试', gate: 'e2e-focus-skills', then: '已学会技能', method: 'GET', path: '/api/home/skills/summary',
            next: null,
          },
        },
      ];
      const app = await openApp();
      try {
        let loggedIn = false;
        for (const c of CASES) {
          for (const [method, path, replies] of c.answers) await run.cloud.script(method, path, replies);
          if (c.login && !loggedIn) {
            await logIn(app, { deviceId: 'dev-focus', managed: true });
            loggedIn = true;
          }
          await go(app, c.route);
          await onPage(app, c.route, c.shows);
          await press(app, c.press);
        }
      } finally {
        await app.session.close();
      }
    });
  });
});
