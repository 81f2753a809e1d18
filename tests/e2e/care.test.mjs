// The care engine in the real program against the fake cloud: the security-intel thread starts
// after the popup-guard step; the diagnosis answers although ping never ends; and a program
// running under a name from the built-in suspicious list is reported to the cloud as a hit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  appEnv, dataDirOf, invokeInPage, launchApp, needsAutomation, seedThisComputer,
  startWebDriverSession, stopProcess, until, useE2e,
} from './lib/harness.mjs';

const FAKE_BIN = process.env.KESTRUNE_E2E_FAKE_BIN;

const INTEL = '/api/home/security-intel';
const HITS = '/api/home/security-intel/hits';

const run = useE2e();

test('the intel thread starts after the popup-guard step', async () => {
  const sandbox = run.sandbox();
  const { cloud } = run;
  await cloud.script('GET', INTEL, [{ status: 200, body: { version: 3 } }]);
  const env = appEnv(sandbox, cloud, { KESTRUNE_LOG: 'info', KESTRUNE_LOG_STYLE: 'never' });
  await seedThisComputer(sandbox, env);
  const app = launchApp(env);
  try {
    await app.stderr.wait(/\[security_intel\] 云端特征名单已更新到版本 3$/);
    const lines = app.stderr.all;
    const popup = lines.findIndex((l) => l.includes('[popup_guard] 非 Windows 平台，弹窗拦截不启动'));
    const intel = lines.findIndex((l) => l.includes('[security_intel]'));
    assert.ok(popup >= 0 && popup < intel, lines.join('\n'));
    const stored = JSON.parse(readFileSync(join(dataDirOf(sandbox), 'security_intel.json'), 'utf8'));
    assert.equal(stored.version, 3);
  } finally {
    await app.stop();
  }
});

test('a diagnosis with a ping that never ends reports a rogue program', needsAutomation, async () => {
  const sandbox = run.sandbox();
  const { cloud } = run;
  // A copy of sleep named after the built-in keyword "DriverBooster"; the kernel keeps only
  // "DriverBoosterHe" of its name.
  const binDir = join(sandbox.root, 'bin');
  mkdirSync(binDir);
  const rogue = join(binDir, 'DriverBoosterHelper');
  copyFileSync('/bin/sleep', rogue);
  const digest = createHash('sha256').update(readFileSync(rogue)).digest('hex');
  await cloud.script('POST', HITS, [{ status: 200, body: {} }]);
  const env = appEnv(sandbox, cloud, {
    KESTRUNE_LOG_STYLE: 'never',
    PATH: `${FAKE_BIN}:${process.env.PATH}`,
    KESTRUNE_FAKE_PING_OUTPUT: 'PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.\n',
    KESTRUNE_FAKE_PING_HANG: '1',
  });
  await seedThisComputer(sandbox, env);
  await fetch(`${cloud.base}/__fake/clear`, { method: 'POST' });

  const proc = spawn(rogue, ['600'], { stdio: 'ignore' });
  const session = await startWebDriverSession(env).catch(async (e) => {
    await stopProcess(proc);
    throw e;
  });
  try {
    await session.setTimeouts({ script: 60000 });
    const answer = await invokeInPage(session, 'run_diagnostics', { hardwareId: 'e2e' });
    assert.ok(Array.isArray(answer), JSON.stringify(answer));
    assert.deepEqual(answer.map((r) => r.id), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const malware = answer[3];
    assert.equal(malware.detected, true);
    assert.equal(malware.severity, 'high');

    const hit = await until(async () => {
      for (const r of await cloud.requests()) {
        if (r.path !== HITS) continue;
        const found = JSON.parse(r.body).hits.find((h) => h.object_name === 'DriverBoosterHelper');
        if (found) return { found, auth: r.headers.authorization };
      }
      return null;
    }, 'the hit upload');
    assert.deepEqual(hit.found, {
      keyword: 'DriverBooster',
      object_name: 'DriverBoosterHelper',
      object_type: 'process',
      severe: true,
      sha256: digest,
    });
    assert.equal(hit.auth, 'Bearer device-token-e2e');
  } finally {
    await session.close();
    await stopProcess(proc);
  }
});

test('the guardian ticks on its interval and records its runs', async () => {
  const sandbox = run.sandbox();
  const env = appEnv(sandbox, run.cloud, {
    KESTRUNE_LOG: 'kestrune_client::guardian=info',
    KESTRUNE_LOG_STYLE: 'never',
    TARVO_GUARDIAN_TICK_SEC: '1',
    TARVO_GUARDIAN_M4_INTERVAL_SEC: '0',
  });
  const stateFile = join(dataDirOf(sandbox), 'guardian_state.json');
  const app = launchApp(env);
  try {
    // The first tick patrols and maintains; each later one (a second apart) patrols again.
    const state = await until(() => {
      try {
        const s = JSON.parse(readFileSync(stateFile, 'utf8'));
        return s.history.length >= 4 ? s : null;
      } catch {
        return null;
      }
    }, 'four recorded runs', 30000);
    assert.ok(state.last_maintenance_at > 0);
    assert.ok(state.last_summary.some((l) => l.startsWith('[补丁检查] ')), state.last_summary.join('\n'));
    assert.ok(state.history.at(-1).at >= state.last_maintenance_at);
    assert.deepEqual(state.history.at(-1).lines.length, 1);
    await app.stderr.wait(/\[guardian\] 主动维护线程启动，tick=1s interval=864000s$/);
  } finally {
    await app.stop();
  }
});
