// The heartbeat of the real program against the fake cloud: a locate call in a heartbeat answer
// brings the hidden main window back and reaches the page as "locate-ping".
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  appEnv, hook, mainVisible, needsAutomation, seedThisComputer,
  startWebDriverSession, until, useE2e, waitForHooks,
} from './lib/harness.mjs';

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
    await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const wait = () => window.__KESTRUNE__ ? go() : setTimeout(wait, 50);
       const go = () => {
         window.__pings = [];
         window.__KESTRUNE__.listen('locate-ping', (e) => window.__pings.push(e.payload));
         done(true);
       };
       wait();`,
    );
    await waitForHooks();
    const beats = await until(async () => {
      const sent = (await cloud.requests()).filter((r) => r.path === HEARTBEAT);
      return sent.length ? sent : null;
    }, 'the first heartbeat to arrive');
    assert.equal(beats[0].headers.authorization, 'Bearer device-token-e2e');

    await hook('CloseMain');
    await until(async () => !(await mainVisible()), 'the window to hide');

    await fetch(`${cloud.base}/__fake/open`, { method: 'POST', body: JSON.stringify({ gate: 'hidden' }) });
    await until(() => mainVisible(), 'the window to come back');
    const pings = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const check = () => window.__pings.length ? done(window.__pings) : setTimeout(check, 50);
       check();`,
    );
    assert.deepEqual(pings, [null]);
  } finally {
    await session.close();
  }
});
