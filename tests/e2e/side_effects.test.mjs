// Calls with side effects belong to the app, not to the page, in the real program: each call is
// held by the fake cloud while the user leaves its page through the tray's scan item (which sends
// the window to the start route) and comes back. The page then shows the call running, with its
// control inactive, and its outcome once it has come, also when it came while the page was gone;
// nothing is sent twice (the refund is asked for with Enter pressed twice). The payment dialog
// cannot be dismissed while it pays, and "检查更新" keeps the keyboard focus through its check and
// the alert that ends it. The bound-device page takes the outcome of an appeal whose form the
// owner has closed, and what the calls of a login left goes with it when the computer is unbound.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  OUT_DIR, appEnv, clickText, dataDirOf, grabScreen, hook, invokeInPage, needsAutomation, pageUntil,
  seedAgreement, seedCredentials, startWebDriverSession, until, useE2e,
} from './lib/harness.mjs';

const run = useE2e();
const FEED = '/downloads/pennowe/latest.json';
const PACKAGE = '/pkg/e2e-side-effects';
const CHECKOUT = 'https://127.0.0.1:9/checkout/ord-side-effects';

// One program for the whole file, logged in as an unmanaged computer; prompts that open while a
// command runs stay for the test to answer (the rebind's confirmation, the update check's alerts).
// Started by the first test that needs it (the file's fake cloud is there by then).
const app = {};
let appStarted = null;
const theApp = () => (appStarted ??= startApp());
async function startApp() {
  app.sandbox = run.sandbox();
  app.dataDir = dataDirOf(app.sandbox);
  seedAgreement(app.dataDir);
  app.session = await startWebDriverSession(appEnv(app.sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }), {
    prompts: 'ignore',
  });
  await app.session.setTimeouts({ script: 30000 });
  app.hardwareId = await invokeInPage(app.session, 'get_hardware_id');
  seedCredentials(app.dataDir, { device_id: 'dev-side', hardware_id: app.hardwareId });
  await app.session.execute(`window.__e2eOldPage = true; setTimeout(() => { location.hash = '#/'; location.reload(); }, 0);`);
  await pageUntil(app.session, `return window.__e2eOldPage ? null : true;`, [], 'the page loaded again');
  await onHome();
  app.login = false;
  // What the cases need around their own call: a transfer key (its registration answered), a
  // device with a key to send to, an update on offer, and a pool too short for the bundle.
  await run.cloud.script('POST', '/api/v1/device/linkage/register-pubkey', [{ status: 200, body: {} }]);
  await run.cloud.script('GET', '/api/v1/me/devices', [
    { status: 200, body: { devices: [{ device_id: 'dev-study', device_name: '书房电脑', linkage_pubkey: 'c3R1ZHlrZXk=' }] } },
  ]);
  await run.cloud.script('GET', FEED, [
    { status: 200, body: { version: '1.2.0', platforms: { [platform]: { url: `${run.cloud.base}${PACKAGE}`, signature: 'c2ln' } } } },
  ]);
  await run.cloud.script('POST', '/api/v1/billing/purchase/bundle', [
    { status: 402, body: { detail: '额度不足，请先充值' } },
  ]);
  const enabled = await invokeInPage(app.session, 'linkage_enable');
  assert.equal(enabled.enabled, true, JSON.stringify(enabled));
}
after(async () => {
  await app.session?.close();
});

// Credentials of this computer as a login would have stored them, an unmanaged one by default
// (`managed`: a managed one), read by the pages from their next visit on; the start route then
// settles on their home page. The page is not loaded again: the store of calls stays, and what it
// holds of another login goes as soon as a page names the new one.
async function logIn({ managed = false } = {}) {
  if (app.login === managed) return;
  seedCredentials(app.dataDir, { device_id: 'dev-side', hardware_id: app.hardwareId, managed });
  await go('#/work');
  await onHome();
  app.login = managed;
}

const shows = (t) => app.session.execute(`return document.body.innerText.includes(arguments[0]);`, [t]);
const text = (t) =>
  pageUntil(app.session, `return document.body.innerText.includes(arguments[0]) ? true : null;`, [t], `the text ${t}`);
// The home page the start route settles on: the work page, or the managed home of a managed
// computer.
const onHome = () =>
  pageUntil(
    app.session,
    `const page = document.querySelector('.page')?.textContent ?? '';
     return (location.hash === '#/work' && page.includes('由家人托管')) ||
       (location.hash === '#/managed' && page.includes('已由家人托管')) ? true : null;`,
    [],
    'the home page',
  );
const go = (hash) => app.session.execute(`location.hash = arguments[0];`, [hash]);
const click = (label, selector) => clickText(app.session, label, selector);
const typeInto = (selector, value) =>
  app.session.typeInto(`return document.querySelector(arguments[0]);`, [selector], value);
const requested = async (method, path) =>
  (await run.cloud.requests()).filter((r) => r.method === method && r.path === path).length;
// Every call of the page's bridge has had its answer.
const answered = () =>
  pageUntil(app.session, `return window.__KESTRUNE__.pending().calls === 0 ? true : null;`, [], 'every answer');

// A fresh visit of `hash`: through the home page, so that a page already shown opens anew.
async function visit(hash, shows) {
  await go('#/work');
  await onHome();
  await go(hash);
  await text(shows);
}

const platform = { x64: 'linux-x86_64', arm64: 'linux-aarch64' }[process.arch];
const ACCOUNT_PAGE = '#/service/link_sync_backup';

// Each case: the path its call reaches and the answer held there; how the user starts it from
// `route` (`idle` is the label of its control when nothing runs); the text of its outcome.
// `away`: the gate opens while the user is on the start route, so that the outcome lands while
// the page is gone; otherwise once the user is back, where `running` is the label of its control
// shown inactive meanwhile. The synchronous commands run one at a time, so a page's own queries
// wait behind the held call: the settings page and the service page show the call running before
// they know the login, and meanwhile never say that this computer is not logged in (`never`).
// `managed`: the case runs on a managed computer (its cases come last). `view`: a script naming
// the element the screenshot of the outcome is to show.
const NOT_LOGGED_IN = ['本变体无账号登录', '未绑定，请先登录或完成托管配对。'];
const CASES = [
  {
    name: 'refund',
    route: '#/refund',
    shows: '三条件实时校验',
    method: 'POST',
    path: '/api/home/refund/request',
    reply: { status: 200, body: { refund_id: 'rf-side', status: 'pending' } },
    idle: '申请退款 (1-3 个工作日到账)',
    start: refundByKeys,
    running: '正在处理...',
    outcome: '✓ 退款已申请',
  },
  {
    name: 'rebind',
    route: '#/settings',
    shows: '已绑定（自己用）',
    method: 'POST',
    path: '/api/home/device/rebind',
    reply: { status: 200, body: {} },
    idle: '换机重绑（每年 1 次额度）',
    start: confirmRebind,
    outcome: '重绑成功，设备指纹已更新',
    away: true,
  },
  {
    name: 'rebind-refused',
    route: '#/settings',
    shows: '已绑定（自己用）',
    method: 'POST',
    path: '/api/home/device/rebind',
    reply: { status: 403, body: { detail: '额度已用完，每台设备每年仅可重绑 1 次' } },
    idle: '换机重绑（每年 1 次额度）',
    start: confirmRebind,
    running: '重绑中...',
    never: NOT_LOGGED_IN,
    outcome: '额度已用完，每台设备每年仅可重绑 1 次',
  },
  {
    name: 'transfer-task',
    route: '#/transfer',
    shows: '已启用 · 公钥指纹后四位',
    method: 'POST',
    path: '/api/v1/me/linkage/transfers',
    reply: { status: 200, body: { id: 'lt-side', root_label: 'docs', file_count: 1, total_bytes: 5 } },
    idle: '创建传输任务',
    start: createTask,
    outcome: '任务已创建，待批准',
    away: true,
  },
  {
    name: 'update-download',
    route: '#/settings',
    shows: '检查更新',
    method: 'GET',
    path: PACKAGE,
    reply: { status: 200, body: 'package' },
    idle: '立即升级',
    start: startDownload,
    // the dialog, which has no control while it downloads
    runningText: '正在下载升级包...',
    outcome: '下载或安装失败',
    // The update dialog stays over every page until it is closed.
    done: () => click('关闭'),
  },
  {
    name: 'sms',
    route: '#/bound-conflict',
    shows: '无法登录到这台设备',
    method: 'POST',
    path: '/api/v1/identity/sms/send',
    reply: { status: 200, body: {} },
    idle: '获取验证码',
    start: () => ownerForm({ captcha: 'AB12' }, '获取验证码'),
    outcome: '验证码已发送，请注意查收短信',
    away: true,
  },
  {
    name: 'appeal-refused',
    route: '#/bound-conflict',
    shows: '无法登录到这台设备',
    method: 'POST',
    path: '/api/v1/identity/sms/login',
    reply: { status: 400, body: { detail: '验证码错误或已过期' } },
    idle: '验证身份并强制解绑',
    start: () => ownerForm({ code: '123456' }, '验证身份并强制解绑'),
    running: '验证解绑中...',
    outcome: '验证码错误或已过期',
  },
  {
    name: 'topup-order',
    route: ACCOUNT_PAGE,
    shows: '开通家庭守护版 ¥199/年',
    method: 'POST',
    path: '/api/v1/billing/topup',
    reply: {
      status: 200,
      body: { order_id: 'ord-side', out_trade_no: 'Tord-side', amount: 200, status: 'pending', pay_url: CHECKOUT },
    },
    idle: '去充值',
    start: orderTopup,
    outcome: '等待支付到账…',
    away: true,
  },
  {
    name: 'purchase',
    route: ACCOUNT_PAGE,
    shows: '开通家庭守护版 ¥199/年',
    method: 'POST',
    path: '/api/v1/billing/purchase/bundle',
    reply: { status: 200, body: { bundle_key: 'home_guard', renewed: false } },
    idle: '开通家庭守护版 ¥199/年',
    start: async () => {
      await click('开通家庭守护版 ¥199/年');
      await click('确认支付');
    },
    // the payment dialog, over the page that still loads
    running: '支付中…',
    outcome: '✓ 家庭守护版已开通',
  },
  // The cloud's list of requests does not have a notice that is still held, so only the app can
  // tell that it was sent. The start route of a managed computer is its managed home, which lists
  // the services with their notices: the service page is come back to while its notice runs.
  {
    name: 'notify-admin-home',
    managed: true,
    route: '#/managed',
    shows: '✨ 这台电脑还能做的事',
    method: 'POST',
    path: '/api/home/device/service-requests',
    reply: { status: 200, body: { request_id: 'req-side', status: 'pending', deduped: false } },
    idle: '通知管理员',
    start: () => notifyFromRow('电脑日常维护'),
    outcome: '已通知管理员',
    // the services, below the fold
    view: `[...document.querySelectorAll('.page .settings-row')].at(-1)`,
    away: true,
  },
  {
    name: 'notify-admin-service',
    managed: true,
    route: '#/service/pc_reinstall',
    shows: '通知管理员开通',
    method: 'POST',
    path: '/api/home/device/service-requests',
    reply: { status: 200, body: { request_id: 'req-side-2', status: 'pending', deduped: false } },
    idle: '通知管理员开通',
    start: () => click('通知管理员开通'),
    outcome: '已通知你的管理员，开通后本机自动生效',
  },
];

// The managed home's "通知管理员" of the service named `name`.
const notifyFromRow = (name) =>
  pageUntil(
    app.session,
    `const row = [...document.querySelectorAll('.page .settings-row')].find((r) => r.querySelector('.bold')?.textContent === arguments[0]);
     const button = row?.querySelector('button');
     if (!button || button.textContent.trim() !== '通知管理员') return null;
     setTimeout(() => button.click(), 0);
     return true;`,
    [name],
    `the notify button of ${name}`,
  );

// Enter twice on the focused button, as a user who is not sure the first took: one request.
async function refundByKeys() {
  await pageUntil(
    app.session,
    `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return null;
     b.focus();
     return true;`,
    ['申请退款 (1-3 个工作日到账)'],
    'the refund button ready',
  );
  await app.session.pressKeys('Enter', 'Enter');
}

async function confirmRebind() {
  // The confirmation opens while the click's script still runs: that answer is not used.
  await click('换机重绑（每年 1 次额度）').catch((e) => {
    if (!/unexpected alert open/.test(e.message)) throw e;
  });
  assert.match(await app.session.alertText(), /^换机重绑会把本机绑定刷新为当前硬件指纹/);
  await app.session.acceptAlert();
}

// The key is enabled before (its registration answered by the fake cloud), a device with a key
// is listed, and the folder holds one file.
async function createTask() {
  const dir = join(app.sandbox.root, 'docs');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'a.txt'), 'hello');
  await typeInto('input[placeholder^="例如 C:"]', dir);
  await pageUntil(app.session, `return document.querySelector('option[value="dev-study"]') ? true : null;`, [], 'the target');
  await app.session.execute(
    `const select = document.querySelector('select');
     select.value = 'dev-study';
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await click('创建传输任务');
}

async function startDownload() {
  await click('检查更新');
  await click('立即升级');
  await text('正在下载升级包...');
}

async function ownerForm({ captcha, code }, press) {
  await click('我是机主，申请强制解绑');
  await typeInto('input[placeholder="机主手机号"]', '13800138000');
  if (captcha) await typeInto('input[placeholder="右图字符"]', captcha);
  if (code) await typeInto('input[placeholder="短信验证码"]', code);
  await click(press);
}

async function orderTopup() {
  await click('开通家庭守护版 ¥199/年');
  await click('确认支付');
  await text('额度不足，请先充值');
  await click('去充值');
}

// The control labelled `label` while its call runs: there and inactive.
const shownRunning = (label) =>
  pageUntil(
    app.session,
    `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]);
     return b && (b.disabled || b.getAttribute('aria-disabled') === 'true') ? true : null;`,
    [label],
    `${label} shown inactive`,
  );

// Presses every button labelled `idle` or `running` as a user who wants it done would, active
// or not; what that sends is counted afterwards.
const pressAgain = (labels) =>
  app.session.execute(
    `for (const b of document.querySelectorAll('button')) if (arguments[0].includes(b.textContent.trim())) b.click();`,
    [labels],
  );

describe('calls that outlive their page', needsAutomation, () => {
  for (const c of CASES) {
    test(`${c.name}: left while it runs, shown when back, sent once`, async () => {
      await theApp();
      await logIn({ managed: c.managed ?? false });
      const gate = `side-${c.name}`;
      await run.cloud.script(c.method, c.path, [{ ...c.reply, gate }]);
      const before = await requested(c.method, c.path);
      try {
        await visit(c.route, c.shows);
        await c.start();
        await until(async () => (await requested(c.method, c.path)) > before, `${c.path} requested`);
        // The cloud holds the answer for less than the client's 15 s timeout from here on.
        // The start route stays until the core answers where it leads, which may be at once.
        await hook('ActivateTrayItem', 'scan');
        await pageUntil(
          app.session,
          `return ['#/', '#/work', '#/managed'].includes(location.hash) ? true : null;`,
          [],
          'the start route',
        );
        if (c.away) {
          await run.cloud.open(gate);
          await answered();
          await go(c.route);
        } else {
          await go(c.route);
          if (c.running) await shownRunning(c.running);
          if (c.runningText) await text(c.runningText);
          for (const t of c.never ?? []) assert.equal(await shows(t), false, t);
          await grabScreen(join(OUT_DIR, `e2e-side-effects-${c.name}-running.png`), app.session);
          await pressAgain([c.idle, c.running].filter(Boolean));
          await run.cloud.open(gate);
        }
        await text(c.outcome);
        if (c.view) await app.session.execute(`${c.view}?.scrollIntoView({ block: 'center' });`);
        await grabScreen(join(OUT_DIR, `e2e-side-effects-${c.name}.png`), app.session);
        await answered();
        assert.equal((await requested(c.method, c.path)) - before, 1);
        await c.done?.();
      } finally {
        // A case that failed half way holds no answer back from the next one.
        await run.cloud.open(gate);
      }
    });
  }

  test('the order opened its checkout once', () => {
    assert.deepEqual(app.sandbox.browserOpened(), [CHECKOUT]);
  });

});

describe('the payment dialog', needsAutomation, () => {
  test('while it pays, Escape and the backdrop leave it open; the purchase is shown and sent once', async () => {
    await theApp();
    await logIn();
    const path = '/api/v1/billing/purchase/bundle';
    await run.cloud.script('POST', path, [{ status: 200, body: { bundle_key: 'home_guard', renewed: false }, gate: 'pay-keys' }]);
    const before = await requested('POST', path);
    await visit(ACCOUNT_PAGE, '开通家庭守护版 ¥199/年');
    await click('开通家庭守护版 ¥199/年');
    await click('确认支付');
    await text('支付中…');
    await app.session.pressKeys('Escape');
    // The backdrop's corner, beside the dialog.
    await app.session.clickAt(4, 4);
    const open = await app.session.execute(
      `const dialog = document.querySelector('[role="dialog"]');
       const cancel = dialog && [...dialog.querySelectorAll('button')].find((b) => b.textContent === '取消');
       return { dialog: Boolean(dialog), cancel: cancel?.getAttribute('aria-disabled') ?? null, at: location.hash };`,
    );
    assert.deepEqual(open, { dialog: true, cancel: 'true', at: ACCOUNT_PAGE });
    await grabScreen(join(OUT_DIR, 'e2e-side-effects-paying.png'), app.session);
    await run.cloud.open('pay-keys');
    await text('✓ 支付成功');
    await text('✓ 家庭守护版已开通');
    assert.equal((await requested('POST', path)) - before, 1);
  });
});

describe('"检查更新" from the keyboard', needsAutomation, () => {
  const focused = () =>
    app.session.execute(`const a = document.activeElement;
      return !a || a === document.body ? 'body' : a.textContent.trim();`);

  for (const [name, reply, alert] of [
    ['no update', { status: 204, body: '' }, '当前已是最新版本'],
    ['a failure', { status: 500, body: { detail: 'feed down' } }, '检查更新失败，可能是网络问题，请稍后重试'],
  ]) {
    test(`keeps the focus while it checks and gets it back after the alert: ${name}`, async () => {
      await theApp();
      await logIn();
      const gate = `check-${name}`;
      await run.cloud.script('GET', FEED, [{ ...reply, gate }]);
      const before = await requested('GET', FEED);
      await visit('#/settings', '检查更新');
      await app.session.execute(
        `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '检查更新').focus();`,
      );
      await app.session.pressKeys('Enter');
      await text('检查中...');
      assert.equal(await focused(), '检查中...');
      // A second Enter while it checks is ignored.
      await app.session.pressKeys('Enter');
      await until(async () => (await requested('GET', FEED)) > before, 'the feed asked');
      await run.cloud.open(gate);
      assert.equal(await app.session.alertText(), alert);
      await app.session.acceptAlert();
      await pageUntil(
        app.session,
        `return [...document.querySelectorAll('button')].some((b) => b.textContent === '检查更新') ? true : null;`,
        [],
        'the check ended',
      );
      assert.equal(await focused(), '检查更新');
      assert.equal((await requested('GET', FEED)) - before, 1);
    });
  }
});

// Both change the login of the program; they come last.
describe('a change of login', needsAutomation, () => {
  test('an appeal answered after "返回" closed its form goes on to the start route, and its binding stays', async () => {
    await theApp();
    await logIn();
    const LOGIN = '/api/v1/identity/sms/login';
    const APPEAL = '/api/v1/identity/unbind-appeal';
    const BIND = '/api/home/device/bind';
    await run.cloud.script('POST', LOGIN, [
      {
        status: 200,
        body: { account_token: 'account-token-e2e', account_id: 'acc-appeal', expires_in: 7200 },
        gate: 'appeal-back',
      },
    ]);
    await run.cloud.script('POST', APPEAL, [{ status: 200, body: {} }]);
    await run.cloud.script('POST', BIND, [
      { status: 200, body: { device_id: 'dev-appeal', device_token: 'device-token-e2e', expires_in_days: 30 } },
    ]);
    const before = await Promise.all([LOGIN, APPEAL, BIND].map((path) => requested('POST', path)));
    try {
      await visit('#/bound-conflict', '无法登录到这台设备');
      await ownerForm({ code: '123456' }, '验证身份并强制解绑');
      await until(async () => (await requested('POST', LOGIN)) > before[0], 'the appeal sent');
      await click('返回');
      await text('无法登录到这台设备');
      // Its logout would wait for the appeal and then remove the binding the appeal makes.
      await shownRunning('返回登录');
      await pressAgain(['返回登录']);
      await run.cloud.open('appeal-back');
      await pageUntil(app.session, `return location.hash === '#/work' ? true : null;`, [], 'the start route settled');
      await answered();
      const sent = await Promise.all([LOGIN, APPEAL, BIND].map((path) => requested('POST', path)));
      assert.deepEqual(sent.map((n, i) => n - before[i]), [1, 1, 1]);
      const stored = JSON.parse(readFileSync(join(app.dataDir, 'device_token.json'), 'utf8'));
      assert.deepEqual([stored.account_id, stored.device_id], ['acc-appeal', 'dev-appeal']);
      // The page opened again is not sent on by an outcome still held.
      await visit('#/bound-conflict', '无法登录到这台设备');
      await answered();
      assert.equal(await app.session.execute(`return location.hash;`), '#/bound-conflict');
    } finally {
      await run.cloud.open('appeal-back');
      app.login = undefined;
    }
  });

  test('after "解绑此电脑" the transfer page no longer offers the task created before', async () => {
    await theApp();
    await logIn();
    await run.cloud.script('POST', '/api/v1/me/linkage/transfers', [
      { status: 200, body: { id: 'lt-unbound', root_label: 'docs', file_count: 1, total_bytes: 5 } },
    ]);
    await run.cloud.script('POST', '/api/v1/me/devices/dev-side/unbind', [{ status: 200, body: {} }]);
    try {
      // A task created before, still offered, will do.
      await visit('#/transfer', '已启用 · 公钥指纹后四位');
      await answered();
      if (!(await shows('任务已创建，待批准'))) await createTask();
      await text('任务已创建，待批准');
      await visit('#/settings', '已绑定（自己用）');
      await click('解绑此电脑');
      await click('确认解绑');
      await pageUntil(app.session, `return location.hash === '#/work' ? true : null;`, [], 'the work page');
      await go('#/transfer');
      await text('本机互传密钥');
      await answered();
      await text('创建传输任务');
      assert.equal(await shows('任务已创建，待批准'), false);
      assert.equal(await shows('批准并开始加密发送'), false);
      await grabScreen(join(OUT_DIR, 'e2e-side-effects-unbound-transfer.png'), app.session);
    } finally {
      app.login = undefined;
    }
  });
});
