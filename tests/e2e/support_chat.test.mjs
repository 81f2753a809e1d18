// The streamed support chat in the real program: the page calls the bridge with a channel, the
// fake cloud paces the answer over three seconds and holds its last piece behind a gate; the
// page has the first piece while the last is still unsent, and another command sent meanwhile
// is answered before the stream ends.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  appEnv, dataDirOf, invokeInPage, needsAutomation, pageUntil, seedAgreement, startWebDriverSession,
  useE2e,
} from './lib/harness.mjs';

const run = useE2e();

const event = (value) => `data: ${JSON.stringify(value)}\n\n`;

describe('support chat', needsAutomation, () => {
  test('a streamed answer reaches the page piece by piece and holds no other command', async () => {
    const cloud = run.cloud;
    await cloud.script('POST', '/api/v1/support/chat/stream', [
      {
        status: 200,
        content_type: 'text/event-stream',
        pieces: [
          { data: event({ type: 'start', session_id: 's-1' }) },
          { data: event({ type: 'delta', text: '您好，' }), delay_ms: 1000 },
          { data: 'data: [DONE]\n\n' + event({ type: 'delta', text: '请稍候。' }), delay_ms: 1000 },
          { data: event({ type: 'done', session_id: 's-1' }), delay_ms: 1000, gate: 'last-piece' },
        ],
      },
    ]);
    const sandbox = run.sandbox();
    seedAgreement(dataDirOf(sandbox));
    const session = await startWebDriverSession(appEnv(sandbox, cloud, { KESTRUNE_LOG_STYLE: 'never' }));
    try {
      await session.setTimeouts({ script: 30000 });
      assert.match(await invokeInPage(session, 'get_hardware_id'), /^[0-9a-f]{32}$/);

      // The stream starts; what arrives is kept in the page.
      await session.execute(
        `const h = window.__KESTRUNE__;
         window.__stream = { values: [], answer: undefined };
         const onEvent = h.channel((value) => window.__stream.values.push(value));
         h.invoke('support_chat_stream', { message: '开不了机', pageContext: '帮助页', onEvent })
           .then((v) => { window.__stream.answer = { ok: true, v }; },
                 (e) => { window.__stream.answer = { ok: false, e }; });`,
      );
      const first = await pageUntil(session, 'return window.__stream.values[0] ?? null;', [], 'the first piece');
      assert.deepEqual(first, { session_id: 's-1', type: 'start' });

      // Meanwhile another command is answered: the stream is still open, its last piece held back
      // until the gate opens, so a command queued behind it would never come back here.
      assert.match(await invokeInPage(session, 'get_hardware_id'), /^[0-9a-f]{32}$/);
      await pageUntil(session, 'return window.__stream.values.length === 3 ? true : null;', [], 'the second delta');
      assert.equal(await session.execute('return window.__stream.answer === undefined;'), true);

      await cloud.open('last-piece');
      const answer = await pageUntil(session, 'return window.__stream.answer ?? null;', [], 'the answer');
      assert.deepEqual(answer, { ok: true, v: null });
      assert.deepEqual(await session.execute('return window.__stream.values;'), [
        { session_id: 's-1', type: 'start' },
        { text: '您好，', type: 'delta' },
        { text: '请稍候。', type: 'delta' },
        { session_id: 's-1', type: 'done' },
      ]);

      // The request: the message, the page's context with this computer's (the care engine's
      // check-up or maintenance when it has one, else a reading on the spot), no login.
      const sent = (await cloud.requests()).filter((r) => r.path === '/api/v1/support/chat/stream');
      assert.equal(sent.length, 1);
      const body = JSON.parse(sent[0].body);
      assert.equal(body.message, '开不了机');
      assert.match(body.page_context, /^帮助页｜本机(体检|最近维护|系统)/);
    } finally {
      await session.close();
    }
  });
});
