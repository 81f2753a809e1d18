// Two clients, each a long-lived process with its own data folder, send a directory to each
// other through the fake cloud's relay: the tree arrives identical, both sides report exactly
// the progress they should, a refused token is renewed on the way, a refused chunk ends the
// send with its text, and a running send cannot be started twice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { startFakeCloud, killAll } from './lib/harness.mjs';
import { relay, relayState, startClient } from './lib/clients.mjs';

const MiB = 1048576;
let cloud, a, b, work, pubkeyB;

// Nested folders, empty files, non-ASCII names, a file across a chunk border: 2.5 MiB, three
// chunks.
const TREE = {
  'docs/报告 2024.txt': randomBytes(1.5 * MiB),
  'docs/deep/nested/a.bin': randomBytes(700000),
  'docs/deep/空.md': Buffer.alloc(0),
  'empty': Buffer.alloc(0),
  '照片/猫.jpg': randomBytes(321000),
};
const TOTAL = Object.values(TREE).reduce((n, bytes) => n + bytes.length, 0);

function makeTree(dir) {
  for (const [rel, bytes] of Object.entries(TREE)) {
    mkdirSync(dirname(join(dir, rel)), { recursive: true });
    writeFileSync(join(dir, rel), bytes);
  }
}

const progress = (events) => events.map((e) => {
  const line = `${e.direction} ${e.sent_bytes}/${e.total_bytes} ${e.status}`;
  return e.error === undefined ? line : `${line}: ${e.error}`;
});

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'kestrune-e2e-transfer-'));
  cloud = await startFakeCloud();
  await relay(cloud, {
    devices: [{ id: 'dev-a', token: 'tok-a' }, { id: 'dev-b', token: 'tok-b' }],
    tasks: ['t-1', 't-renew', 't-refused', 't-busy'].map((id) => ({ id, source: 'dev-a', target: 'dev-b' })),
  });
  a = await startClient(cloud, { deviceId: 'dev-a', deviceToken: 'tok-a' });
  b = await startClient(cloud, { deviceId: 'dev-b', deviceToken: 'tok-b' });
  await a.invoke('linkage_enable');
  ({ pubkey_b64: pubkeyB } = await b.invoke('linkage_enable'));
  makeTree(join(work, '备份'));
});

after(async () => {
  await a?.stop();
  await b?.stop();
  await killAll();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a tree arrives identical, with the progress of both sides', async () => {
  const src = join(work, '备份');
  assert.equal(await a.invoke('linkage_send', { taskId: 't-1', dir: src, targetPubkey: pubkeyB }), null);
  const sent = await a.progressUntilEnd('t-1', 'send');
  const steps = [MiB, 2 * MiB, TOTAL];
  assert.deepEqual(progress(sent), [
    `send 0/${TOTAL} running`,
    ...steps.map((s) => `send ${s}/${TOTAL} running`),
    `send ${TOTAL}/${TOTAL} done`,
  ]);

  const save = join(work, 'received');
  assert.equal(await b.invoke('linkage_receive', { taskId: 't-1', saveDir: save }), null);
  const received = await b.progressUntilEnd('t-1', 'recv');
  assert.deepEqual(progress(received), [
    'recv 0/0 running',
    ...steps.map((s) => `recv ${s}/${TOTAL} running`),
    `recv ${TOTAL}/${TOTAL} done`,
  ]);
  const { stdout } = await promisify(execFile)('diff', ['-r', src, join(save, '备份')]);
  assert.equal(stdout, '');
  const state = await relayState(cloud);
  assert.equal(state.tasks['t-1'].downloaded, true);
  assert.match(state.tasks['t-1'].manifest_hash, /^[0-9a-f]{64}$/);
});

test('a token refused on the way is renewed and the send goes on', async () => {
  await relay(cloud, { faults: [{ kind: 'status', method: 'POST', task: 't-renew', chunk: 2, status: 401, times: 1 }] });
  await a.invoke('linkage_send', { taskId: 't-renew', dir: join(work, '备份'), targetPubkey: pubkeyB });
  const sent = await a.progressUntilEnd('t-renew', 'send');
  assert.equal(progress(sent).at(-1), `send ${TOTAL}/${TOTAL} done`);
  const state = await relayState(cloud);
  assert.notEqual(state.tokens['dev-a'], 'tok-a');
  assert.match(a.stderr, /\[device_auth\] POST\(raw\) \/api\/v1\/device\/linkage\/transfers\/t-renew\/chunks\/2 401, 尝试 refresh 重试一次/);
});

test('a chunk refused with 413 ends the send with its text', async () => {
  await relay(cloud, {
    faults: [{ kind: 'status', method: 'POST', task: 't-refused', chunk: 3, status: 413, detail: '单块超过存储上限' }],
  });
  await a.invoke('linkage_send', { taskId: 't-refused', dir: join(work, '备份'), targetPubkey: pubkeyB });
  const sent = await a.progressUntilEnd('t-refused', 'send');
  assert.deepEqual(progress(sent), [
    `send 0/${TOTAL} running`,
    `send ${MiB}/${TOTAL} running`,
    `send ${2 * MiB}/${TOTAL} running`,
    'send 0/0 error: 块 3 上传被拒: 单块超过存储上限（413 Payload Too Large）',
  ]);
});

test('a running send cannot be started twice', async () => {
  await relay(cloud, { faults: [{ kind: 'hold', method: 'POST', task: 't-busy', chunk: 1 }] });
  const args = { taskId: 't-busy', dir: join(work, '备份'), targetPubkey: pubkeyB };
  assert.equal(await a.invoke('linkage_send', args), null);
  await assert.rejects(a.invoke('linkage_send', { ...args, taskId: ' t-busy ' }), { message: '该任务已在传输中' });
  await relay(cloud, { release: true });
  const sent = await a.progressUntilEnd('t-busy', 'send');
  assert.equal(progress(sent).at(-1), `send ${TOTAL}/${TOTAL} done`);
});
