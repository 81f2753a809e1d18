// The heartbeat of the real program against the fake cloud: a locate call in a heartbeat answer
// brings the hidden main window back and reaches the page as "locate-ping"; the banner and the
// incoming-transfer offer it shows, read as a user sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import {
  OUT_DIR, appEnv, dataDirOf, grabScreen, hook, mainVisible, needsAutomation, pageUntil, seedAgreement,
  seedThisComputer, startWebDriverSession, until, untilBridge, useE2e, waitForHooks,
} from './lib/harness.mjs';
import { emojiInColour, seenWhole } from './lib/page.mjs';

const HEARTBEAT = '/api/home/device/heartbeat';

const run = useE2e();

test('a locate call brings the hidden window back and reaches the page', needsAutomation, async () => {
  const sandbox = run.sandbox();
  const { cloud } = run;
  const env = appEnv(sandbox, cloud, { KESTRUNE_LOG_STYLE: 'never' });
  await seedThisComputer(sandbox, env);

  // Every heartbeat answer waits until the window has been hidden.
  await cloud.script('POST', HEARTBEAT, [{ status: 200, body: { locate_ping: true }, gate: 'hidden' }]);
  await cloud.script('GET', '/api/v1/device/linkage/pending-send', [{ status: 200, body: { tasks: [] } }]);
  await fetch(`${cloud.base}/__fake/clear`, { method: 'POST' });

  const session = await startWebDriverSession(env);
  try {
    await session.setTimeouts({ script: 30000 });
    await untilBridge(session);
    await session.execute(
      `window.__pings = [];
       window.__KESTRUNE__.listen('locate-ping', (e) => window.__pings.push(e.payload));`,
    );
    await waitForHooks();
    const beats = await until(async () => {
      const sent = (await cloud.requests()).filter((r) => r.path === HEARTBEAT);
      return sent.length ? sent : null;
    }, 'the first heartbeat to arrive');
    assert.equal(beats[0].headers.authorization, 'Bearer device-token-e2e');

    await hook('CloseMain');
    await until(async () => !(await mainVisible()), 'the window to hide');

    await cloud.open('hidden');
    await until(() => mainVisible(), 'the window to come back');
    const pings = await pageUntil(session, `return window.__pings.length ? window.__pings : null;`, [], 'the locate ping');
    assert.deepEqual(pings, [null]);
  } finally {
    await session.close();
  }
});

test('the locate banner leaves the page heading whole; the incoming offer shows its texts', needsAutomation, async () => {
  const sandbox = run.sandbox();
  const { cloud } = run;
  const env = appEnv(sandbox, cloud, { KESTRUNE_LOG_STYLE: 'never' });
  // The agreement is accepted, so the work page shows behind the overlays.
  await seedThisComputer(sandbox, env);
  seedAgreement(dataDirOf(sandbox));
  const offer = { task_id: 'task-e2e', root_label: '照片', file_count: 12, total_bytes: 2048, source_device_name: '书房电脑' };
  await cloud.script('POST', HEARTBEAT, [{ status: 200, body: { locate_ping: true, incoming_transfer: offer } }]);
  await cloud.script('GET', '/api/v1/device/linkage/pending-send', [{ status: 200, body: { tasks: [] } }]);

  const session = await startWebDriverSession(env);
  try {
    const shown = `return document.querySelector('.locate-banner[role="alert"]') && document.querySelector('[role="dialog"] h2') ? true : null;`;
    await until(() => session.execute(shown), 'the banner and the offer');
    await grabScreen(join(OUT_DIR, 'e2e-incoming-dialog.png'), session);

    const dialog = await seenWhole(session, '[role="dialog"] h2, [role="dialog"] p, [role="dialog"] button', assert);
    assert.deepEqual(dialog, [
      '📥 有人给你发来文件',
      '书房电脑从电脑发给你「照片」（12 个文件），点这接收。',
      '确认来源无误再接收；不想收请点拒绝。',
      '忽略',
      '拒绝',
      '接收',
    ]);
    assert.deepEqual(await seenWhole(session, '.locate-banner[role="alert"]', assert), [
      '📍 你的账号正在远程呼叫这台电脑 —— 如果不是你本人操作，请检查账号安全（点击关闭）',
    ]);
    assert.deepEqual(await emojiInColour(session, ['📍', '📥']), { '📍': true, '📥': true });

    await session.execute(`const b = [...document.querySelectorAll('[role="dialog"] button')].find((x) => x.textContent === '忽略');
                           setTimeout(() => b.click(), 0);`);
    await until(() => session.execute(`return document.querySelector('[role="dialog"]') ? null : true;`), 'the offer to close');
    await grabScreen(join(OUT_DIR, 'e2e-locate-banner.png'), session);
    // The banner stays on top, and the page's heading lies whole below it.
    const headings = await seenWhole(session, '.page h1, .page h2, .page h3', assert);
    assert.ok(headings.length > 0, 'the work page shows a heading');
    assert.equal((await seenWhole(session, '.locate-banner[role="alert"]', assert)).length, 1);
  } finally {
    await session.close();
  }
});
