// The script bridge under stress, in the real program on a machine kept busy: bursts of
// thousands of calls answered from several threads of the core, calls answered long after WebKit
// has let go of the script context their messages arrived in, channel messages, pages left and
// entered, the document reloaded while calls are pending, and quiet spells in which the engine
// releases its idle context. The program must live through all of it and answer every call of
// the page that is still there. A fault of this kind shows only in some runs: this is a net over
// many rounds, and its rate is counted by running it again and again (`ctest -R
// e2e_bridge_stress --repeat until-fail:20`).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpus } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';
import { Worker } from 'node:worker_threads';

import {
  appEnv, dataDirOf, needsAutomation, pageUntil, seedAgreement, startRecordedSession, untilBridge,
  useE2e,
} from './lib/harness.mjs';

const run = useE2e();

// How long the rounds go on, in seconds (KESTRUNE_STRESS_SECONDS; 130 by default).
const SECONDS = Number(process.env.KESTRUNE_STRESS_SECONDS ?? 130);

// Every core busy three times over while the rounds run, so that the engine's own threads, the
// core's and the page's interleave in ways a quiet machine never shows. Threads of this process:
// they end with it, however it ends.
function loadMachine() {
  const loops = Array.from({ length: cpus().length * 3 }, () => new Worker('for (;;) {}', { eval: true }));
  return () => Promise.all(loops.map((w) => w.terminate()));
}

// What the page keeps of its calls (window.__stress): how many it made and how many came back,
// the answers that were not what the call asked for, and the channel messages of the streams.
// `expect(promise, check, what)` counts a call and checks its answer.
const TALLY = `
  const h = window.__KESTRUNE__;
  const s = (window.__stress = window.__stress ?? { issued: 0, answered: 0, wrong: [], pieces: 0 });
  const expect = (p, check, what) => {
    s.issued++;
    p.then((v) => [true, v], (e) => [false, e]).then(([ok, v]) => {
      s.answered++;
      if (!check(ok, v)) s.wrong.push(what + ': ' + JSON.stringify([ok, v]).slice(0, 200));
    });
  };`;

// A burst: the release list, a command of the core's one command thread, held 4 s with the
// core's name queries queued behind it; add-on calls answered on the main thread, runtime tasks,
// and unknown names (long ones, so that their answers are long texts) answered at once.
const BURST = `
  const [round, burst] = arguments;
  ${TALLY}
  expect(h.invoke('get_releases'), (ok, v) => ok && Array.isArray(v?.releases), 'releases');
  for (let i = 0; i < burst; i++) {
    const key = 'k' + round + '_' + i;
    switch (i % 5) {
      case 0: expect(h.invoke('plugin:app|version', { [key]: '值' + i }), (ok, v) => ok && v === '1.1.0', 'version'); break;
      case 1: expect(h.invoke('get_device_name', { [key]: i }), (ok, v) => ok && typeof v === 'string', 'name'); break;
      case 2: {
        const name = 'no_such_' + key + '_'.repeat(1000);
        expect(h.invoke(name), (ok, v) => !ok && v === 'Command ' + name + ' not found', 'unknown');
        break;
      }
      case 3: expect(h.invoke('winget_status', { [key]: [i, { deep: key }] }), () => true, 'runtime task'); break;
      default: expect(h.invoke('get_hardware_id'), (ok, v) => ok && /^[0-9a-f]{32}$/.test(v), 'hardware id');
    }
  }
  return true;`;

// Late calls: three streams of the support chat (the core's pool of blocking work), each a few
// channel messages at once, its next one 14 s later and its answer 14 s after that. In both
// pauses nothing else crosses the bridge, so the engine releases the script context the calls'
// messages arrived in (it does after 10 s without use) before the late messages and answers.
const LATE = `
  const [round] = arguments;
  ${TALLY}
  for (let i = 0; i < 3; i++) {
    const onEvent = h.channel(() => s.pieces++);
    expect(h.invoke('support_chat_stream', { message: '慢 ' + round + '.' + i, onEvent }), (ok, v) => ok && v === null, 'late stream');
  }
  return true;`;

// The pages a user walks through meanwhile; each makes calls of its own when it opens.
const PAGES = ['/work', '/settings', '/transfer', '/skills', '/refund', '/software', '/work'];

// The rounds, in turn: a burst whose page stays, a burst whose page is reloaded while its calls
// are pending, and late calls.
const KINDS = ['burst', 'burst, then reload', 'late'];

const event = (value) => `data: ${JSON.stringify(value)}\n\n`;

test('the bridge lives through bursts, late calls, channels, page changes and reloads under load', {
  ...needsAutomation,
  timeout: (SECONDS + 240) * 1000,
}, async (t) => {
  const cloud = run.cloud;
  await cloud.script('GET', '/api/v1/releases', [{ status: 200, body: { releases: [] }, delay_ms: 4000 }]);
  const pieces = [{ data: event({ type: 'start', session_id: 's' }) }];
  for (let i = 0; i < 5; i++) pieces.push({ data: event({ type: 'delta', text: '片' + i }), delay_ms: 300 });
  pieces.push({ data: event({ type: 'delta', text: '迟' }), delay_ms: 14000 });
  pieces.push({ data: event({ type: 'done', session_id: 's' }), delay_ms: 14000 });
  await cloud.script('POST', '/api/v1/support/chat/stream', [
    { status: 200, content_type: 'text/event-stream', pieces },
  ]);

  const sandbox = run.sandbox();
  seedAgreement(dataDirOf(sandbox));
  const unload = loadMachine();
  const client = await startRecordedSession(appEnv(sandbox, cloud, { KESTRUNE_LOG_STYLE: 'never' }), sandbox.root);
  const { session } = client;
  const alive = () => assert.equal(client.ended(), null, `the program ended with status ${client.ended()}`);
  // Every call of the page made since it loaded has come back with its own answer.
  const allAnswered = async (round) => {
    const out = await pageUntil(
      session,
      `const s = window.__stress; return s && s.answered === s.issued ? s : null;`,
      [], `round ${round}: every call answered`, 90000,
    );
    assert.deepEqual(out.wrong, [], `round ${round}`);
    return out;
  };
  try {
    await session.setTimeouts({ script: 60000 });
    const started = Date.now();
    for (let round = 0; Date.now() < started + SECONDS * 1000; round++) {
      const kind = KINDS[round % KINDS.length];
      t.diagnostic(`round ${round} (${kind}) at ${((Date.now() - started) / 1000).toFixed(0)} s`);
      await untilBridge(session);
      if (kind === 'late') {
        await pageUntil(session, LATE, [round], `round ${round} started`, 60000);
        const out = await allAnswered(round);
        // Each of the three streams: its start, five pieces, the late one and its end.
        assert.equal(out.pieces, 3 * 8, `round ${round}`);
      } else {
        await pageUntil(session, BURST, [round, 10000], `round ${round} started`, 60000);
        // Pages left and entered while the calls run.
        for (const page of PAGES) {
          await session.execute(`location.hash = arguments[0];`, [page]).catch(() => {});
          await sleep(150);
        }
        if (kind === 'burst') {
          await allAnswered(round);
        } else {
          // The document goes while calls are pending; their answers are dropped quietly.
          await sleep(500);
          await session.execute(`setTimeout(() => location.reload(), 0); return true;`).catch(() => {});
          await sleep(5000);
        }
      }
      alive();
      await sleep(3000);
    }
    await untilBridge(session);
    const version = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__KESTRUNE__.invoke('plugin:app|version').then(done, (e) => done('error: ' + e));`,
    );
    assert.equal(version, '1.1.0');
    alive();
  } catch (e) {
    // A WebDriver call fails when the program is gone: say how it ended.
    await sleep(1000);
    alive();
    throw e;
  } finally {
    await unload();
    await client.close();
  }
});
