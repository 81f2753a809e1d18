// Two clients, each a long-lived process with its own data folder, send a directory to each
// other through the fake cloud's relay: the tree arrives identical, and so does a short note in
// one small chunk, both sides report exactly the progress they should, a refused token is
// renewed on the way, a refused chunk ends the send with its text, and a running send cannot be
// started twice. And a task's whole life as
// the owner goes through it: the device list, creation, approval, the pending send with the
// target's key, the send, the heartbeat's offer to the receiver, the receipt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { killAll, removeTree, startFakeCloud, writeTree } from './lib/harness.mjs';
import { relay, relayState, startClient } from './lib/clients.mjs';

const MiB = 1048576;
let cloud, a, b, work, pubkeyB, fingerprintB;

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

const progress = (events) => events.map((e) => {
  const line = `${e.direction} ${e.sent_bytes}/${e.total_bytes} ${e.status}`;
  return e.error === undefined ? line : `${line}: ${e.error}`;
});

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'kestrune-e2e-transfer-'));
  cloud = await startFakeCloud();
  await relay(cloud, {
    devices: [{ id: 'dev-a', token: 'tok-a', name: '书房电脑' }, { id: 'dev-b', token: 'tok-b', name: '笔记本' }],
    tasks: ['t-1', 't-note', 't-renew', 't-refused', 't-busy'].map((id) => ({ id, source: 'dev-a', target: 'dev-b' })),
  });
  a = await startClient(cloud, { deviceId: 'dev-a', deviceToken: 'tok-a' });
  b = await startClient(cloud, { deviceId: 'dev-b', deviceToken: 'tok-b' });
  await a.invoke('linkage_enable');
  ({ pubkey_b64: pubkeyB, fingerprint: fingerprintB } = await b.invoke('linkage_enable'));
  writeTree(join(work, '备份'), TREE);
});

after(async () => {
  await a?.stop();
  await b?.stop();
  await killAll();
  if (work) removeTree(work);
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

// One short note: a single chunk far smaller than the 1 MiB it may hold.
test('a folder of 20 bytes arrives', async () => {
  const src = join(work, '便签');
  const note = randomBytes(20);
  writeTree(src, { 'note.txt': note });
  await a.invoke('linkage_send', { taskId: 't-note', dir: src, targetPubkey: pubkeyB });
  assert.equal(progress(await a.progressUntilEnd('t-note', 'send')).at(-1), 'send 20/20 done');

  const save = join(work, 'received-note');
  assert.equal(await b.invoke('linkage_receive', { taskId: 't-note', saveDir: save }), null);
  assert.deepEqual(progress(await b.progressUntilEnd('t-note', 'recv')), [
    'recv 0/0 running',
    'recv 20/20 running',
    'recv 20/20 done',
  ]);
  assert.deepEqual(readFileSync(join(save, '便签', 'note.txt')), note);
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

test('a task created and approved on the account side reaches the target through its heartbeat', async () => {
  const src = join(work, '备份');
  // The owner picks the target among the account's devices, each with its key's fingerprint.
  const devices = await a.invoke('linkage_list_devices');
  assert.deepEqual(devices.map((d) => d.device_id), ['dev-a', 'dev-b']);  // this device stays
  assert.deepEqual(devices[1], {
    device_id: 'dev-b', device_name: '笔记本', carrier: 'pc', status: 'online',
    linkage_pubkey: pubkeyB, pubkey_fingerprint: fingerprintB,
  });

  const task = await a.invoke('linkage_create_transfer', { targetDeviceId: 'dev-b', dir: src });
  assert.deepEqual([task.root_label, task.file_count, task.total_bytes], ['备份', 5, TOTAL]);
  const mine = (list) => list.filter((t) => t.task_id === task.id);
  assert.deepEqual(mine(await a.invoke('linkage_pending_send')), []);  // not approved yet

  assert.equal(await a.invoke('linkage_accept', { taskId: task.id }), null);
  const [pending, ...more] = mine(await a.invoke('linkage_pending_send'));
  assert.deepEqual(more, []);
  assert.deepEqual(pending, {
    task_id: task.id, root_label: '备份', file_count: 5, total_bytes: TOTAL, status: 'approved',
    target_device_id: 'dev-b', target_pubkey: pubkeyB,
  });
  await a.heartbeat();  // the page hears of the same pending send
  assert.deepEqual(mine(a.events('pending-send').at(-1)), [pending]);

  // Nothing is offered to the receiver before the upload has finished.
  await b.heartbeat();
  assert.deepEqual(mine(b.events('incoming-transfer')), []);

  await a.invoke('linkage_send', { taskId: pending.task_id, dir: src, targetPubkey: pending.target_pubkey });
  assert.equal(progress(await a.progressUntilEnd(task.id, 'send')).at(-1), `send ${TOTAL}/${TOTAL} done`);

  await b.heartbeat();
  await b.heartbeat();  // offered again by the cloud, announced once
  const offers = mine(b.events('incoming-transfer'));
  assert.deepEqual(offers, [
    { task_id: task.id, root_label: '备份', file_count: 5, total_bytes: TOTAL, source_device_name: '书房电脑' },
  ]);

  const save = join(work, 'offered');
  assert.equal(await b.invoke('linkage_receive', { taskId: offers[0].task_id, saveDir: save }), null);
  assert.equal(progress(await b.progressUntilEnd(task.id, 'recv')).at(-1), `recv ${TOTAL}/${TOTAL} done`);
  const { stdout } = await promisify(execFile)('diff', ['-r', src, join(save, offers[0].root_label)]);
  assert.equal(stdout, '');
  assert.equal((await relayState(cloud)).tasks[task.id].status, 'completed');

  // The sent task has left the pending list, and the next beat tells the page so.
  await a.heartbeat();
  assert.deepEqual(mine(a.events('pending-send').at(-1)), []);
});
