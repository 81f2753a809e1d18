// The transfer page as the receiving end, in the real program: another device (a second client
// process) uploads a directory for this computer through the fake cloud's relay, the heartbeat's
// answer offers it, the incoming dialog shows the offer, and accepting it on the transfer page
// receives the directory with its progress shown live until done; the files arrive identical.
// The page opened by changing the address, as the dialog does, takes over the offer it handed
// over every time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { promisify } from 'node:util';

import {
  OUT_DIR, appEnv, clickText, dataDirOf, grabScreen, needsAutomation, pageUntil, seedAgreement,
  startWebDriverSession, useE2e, writeTree,
} from './lib/harness.mjs';
import { relay, relayState, startClient } from './lib/clients.mjs';
import { seenWhole } from './lib/page.mjs';

const run = useE2e();

// 4.0 MB in five chunks of at most 1 MiB: nested folders, an empty file, non-ASCII names.
const TREE = {
  'docs/报告.txt': randomBytes(2621440),
  'docs/deep/a.bin': randomBytes(1300000),
  'docs/空.md': Buffer.alloc(0),
  '照片/猫.jpg': randomBytes(321000),
};
const TOTAL = Object.values(TREE).reduce((n, bytes) => n + bytes.length, 0);
const MiB = 1048576;

// The progress row of the page: its two texts and the bar's width in per cent.
const PROGRESS_ROW = `
  const row = document.querySelector('[data-testid="progress-row"]');
  if (!row) return null;
  return {
    texts: [...row.querySelectorAll('.row-between span')].map((s) => s.innerText.trim()),
    bar: parseFloat(row.querySelector('.progress-bar').style.width),
  };`;

// The page removes the offer handed over once it shows it, in an effect that runs after the card
// is drawn: the session value is gone soon after the card is there, not with it.
const handedOfferTaken = (session, what = '') =>
  pageUntil(
    session,
    `return sessionStorage.getItem('incoming-transfer') === null ? true : null;`,
    [],
    `the offer handed over removed ${what}`.trim(),
  );

test('an offer from the heartbeat is accepted on the transfer page and arrives whole', needsAutomation, async () => {
  const { cloud } = run;
  await relay(cloud, {
    devices: [{ id: 'dev-study', token: 'tok-study', name: '书房电脑' }, { id: 'dev-here', token: 'tok-here', name: '客厅电脑' }],
  });
  const files = run.sandbox();
  const src = join(files.root, '备份');
  const save = join(files.root, 'received');
  writeTree(src, TREE);

  // This computer enabled its transfer key before: the command harness does it in the
  // program's own data folder, with the credentials a login stored.
  const sandbox = run.sandbox();
  seedAgreement(dataDirOf(sandbox));
  const here = await startClient(cloud, { deviceId: 'dev-here', deviceToken: 'tok-here', sandbox });
  const { pubkey_b64: pubkey } = await here.invoke('linkage_enable');
  await here.stop();

  // The other device creates, approves and uploads a task for this computer.
  const study = await startClient(cloud, { deviceId: 'dev-study', deviceToken: 'tok-study' });
  await study.invoke('linkage_enable');
  const task = await study.invoke('linkage_create_transfer', { targetDeviceId: 'dev-here', dir: src });
  await study.invoke('linkage_accept', { taskId: task.id });
  await study.invoke('linkage_send', { taskId: task.id, dir: src, targetPubkey: pubkey });
  assert.equal((await study.progressUntilEnd(task.id, 'send')).at(-1).status, 'done');
  await study.stop();
  // The download of the third chunk waits for the test, so the page is seen half way.
  await relay(cloud, { faults: [{ kind: 'hold', method: 'GET', task: task.id, chunk: 3 }] });

  const session = await startWebDriverSession(appEnv(sandbox, cloud, { KESTRUNE_LOG_STYLE: 'never' }));
  try {
    await session.setTimeouts({ script: 30000 });
    // The first beat's offer, over the work page the start route settled on.
    await pageUntil(
      session,
      `return location.hash === '#/work' && document.querySelector('[role="dialog"] h2') ? true : null;`,
      [],
      'the incoming dialog over the work page',
    );
    assert.deepEqual(await seenWhole(session, '[role="dialog"] h2, [role="dialog"] p', assert), [
      '📥 有人给你发来文件',
      '书房电脑从电脑发给你「备份」（4 个文件），点这接收。',
      '确认来源无误再接收；不想收请点拒绝。',
    ]);

    // Accepting goes to the transfer page, which takes the offer over once.
    await clickText(session, '接收', '[role="dialog"] button');
    const offer = await pageUntil(
      session,
      `if (location.hash !== '#/transfer' || document.querySelector('[role="dialog"]')) return null;
       const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('h2')?.textContent === '📥 有待接收的传输');
       return card ? [...card.querySelectorAll('p')].map((p) => p.innerText.trim()) : null;`,
      [],
      'the offer on the transfer page',
    );
    assert.deepEqual(offer, [
      '来自 书房电脑： 「备份」共 4 个文件，4.0 MB。',
      '确认来源无误后接受；不想收请点拒绝（会清除服务端暂存）。',
    ]);
    await handedOfferTaken(session);
    assert.deepEqual(await session.execute(PROGRESS_ROW), null);

    await session.typeInto(
      `return [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith('保存到目录'))?.querySelector('input');`,
      [],
      save,
    );
    await clickText(session, '接受并开始接收');

    // Two chunks written, the third held back: the row shows the bytes so far with a speed,
    // and the bar half full.
    const halfway = await pageUntil(
      session,
      `const r = (() => { ${PROGRESS_ROW} })();
       return r && r.texts[1].startsWith('2.0 MB / ') ? r : null;`,
      [],
      'the progress of two chunks',
    );
    assert.equal(halfway.texts[0], `⬇️ 接收中 ${task.id.slice(0, 8)}…`);
    assert.match(halfway.texts[1], /^2\.0 MB \/ 4\.0 MB · \d+(\.\d)? (B|KB|MB|GB)\/s$/);
    assert.ok(Math.abs(halfway.bar - (2 * MiB * 100) / TOTAL) < 0.01, `bar at ${halfway.bar} %`);
    // The offer was taken: its card is gone.
    assert.equal(await session.execute(`return document.body.innerText.includes('📥 有待接收的传输');`), false);

    await session.execute(`document.querySelector('[data-testid="progress-row"]').scrollIntoView({ block: 'center' });`);
    await grabScreen(join(OUT_DIR, 'e2e-transfer-page.png'), session);

    await relay(cloud, { release: true });
    const done = await pageUntil(
      session,
      `const r = (() => { ${PROGRESS_ROW} })();
       return r && !r.texts[1].includes(' / ') ? r : null;`,
      [],
      'the end of the transfer',
    );
    assert.deepEqual(done, { texts: [`⬇️ 接收中 ${task.id.slice(0, 8)}…`, '✅ 完成'], bar: 100 });

    const { stdout } = await promisify(execFile)('diff', ['-r', src, join(save, '备份')]);
    assert.equal(stdout, '');
    assert.equal((await relayState(cloud)).tasks[task.id].status, 'completed');
  } finally {
    await relay(cloud, { release: true });
    await session.close();
  }
});

test('the transfer page opened by the address shows the offer handed over to it', needsAutomation, async () => {
  const sandbox = run.sandbox();
  seedAgreement(dataDirOf(sandbox));
  const session = await startWebDriverSession(appEnv(sandbox, run.cloud, { KESTRUNE_LOG_STYLE: 'never' }));
  try {
    await session.setTimeouts({ script: 30000 });
    const offer = { task_id: 'task-in-0042', root_label: '合同', file_count: 4, total_bytes: 3 * MiB, source_device_name: '办公室电脑' };
    // Every opening counts: the first loads the page's module, the later ones find it loaded.
    for (let round = 1; round <= 3; round += 1) {
      await pageUntil(
        session,
        `return location.hash === '#/work' && document.querySelector('.page') ? true : null;`,
        [],
        `the work page (round ${round})`,
      );
      await session.execute(`sessionStorage.setItem('incoming-transfer', arguments[0]); location.hash = '#/transfer';`, [
        JSON.stringify(offer),
      ]);
      const card = await pageUntil(
        session,
        `if (location.hash !== '#/transfer' || !document.body.innerText.includes('传输进度')) return null;
         const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('h2')?.textContent === '📥 有待接收的传输');
         return card
           ? { texts: [...card.querySelectorAll('p')].map((p) => p.innerText.trim()), buttons: [...card.querySelectorAll('button')].map((b) => b.textContent) }
           : false;`,
        [],
        `the transfer page (round ${round})`,
      );
      assert.deepEqual(card, {
        texts: ['来自 办公室电脑： 「合同」共 4 个文件，3.0 MB。', '确认来源无误后接受；不想收请点拒绝（会清除服务端暂存）。'],
        buttons: ['接受并开始接收', '拒绝', '忽略'],
      }, `round ${round}`);
      await handedOfferTaken(session, `round ${round}`);
      await session.execute(`location.hash = '#/work';`);
    }
  } finally {
    await session.close();
  }
});
