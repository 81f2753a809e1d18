// The app's calls with side effects: one at a time per key, the outcome kept until a page takes
// it.
import { describe, expect, it, vi } from 'vitest';
import { createAppCalls } from '../src/lib/app_calls.js';
import { deferred } from './page_helpers.jsx';

// Lets the calls' promise chains run.
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the store', () => {
  it('runs one call per key: a second start while one runs gets the same answer and sends nothing', async () => {
    const calls = createAppCalls();
    const answer = deferred();
    const work = vi.fn(() => answer.promise);
    const first = calls.start('k', work, { id: 1 });
    const second = calls.start('k', work, { id: 2 });
    expect(second).toBe(first);
    expect(work).toHaveBeenCalledTimes(1);
    expect(calls.get('k')).toMatchObject({ running: true, target: { id: 1 }, outcome: null });
    // another key runs beside it
    calls.start('other', () => 'x');
    answer.resolve('done');
    expect(await first).toEqual({ ok: true, value: 'done', target: { id: 1 } });
    calls.take('k');
    calls.start('k', work);
    expect(work).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an answer', () => Promise.resolve('rf-1'), { ok: true, value: 'rf-1', target: null }],
    ['a refusal', () => Promise.reject('额度已用完'), { ok: false, error: '额度已用完', target: null }],
    [
      'a work that throws at once',
      () => {
        throw new Error('bad');
      },
      { ok: false, error: new Error('bad'), target: null },
    ],
  ])('keeps %s until a receiver takes it, once', async (_name, work, outcome) => {
    const calls = createAppCalls();
    calls.start('k', work);
    await flush();
    expect(calls.get('k')).toMatchObject({ running: false, outcome });
    const first = vi.fn();
    const stop = calls.receive('k', first);
    expect(first.mock.calls).toEqual([[outcome]]);
    expect(calls.get('k').outcome).toBeNull();
    stop();
    const second = vi.fn();
    calls.receive('k', second);
    expect(second).not.toHaveBeenCalled();
  });

  it('hands an outcome to the newest receiver, and to the one before it once that is gone', async () => {
    const calls = createAppCalls();
    const older = vi.fn();
    const newer = vi.fn();
    calls.receive('k', older);
    const stopNewer = calls.receive('k', newer);
    await calls.start('k', () => 1);
    stopNewer();
    await calls.start('k', () => 2);
    expect(newer.mock.calls.map(([o]) => o.value)).toEqual([1]);
    expect(older.mock.calls.map(([o]) => o.value)).toEqual([2]);
  });

  it('keeps what a call reports while it runs, and drops a report after its end', async () => {
    const calls = createAppCalls();
    const answer = deferred();
    let report;
    calls.start('k', (r) => {
      report = r;
      r({ n: 1 });
      return answer.promise;
    });
    report((p) => ({ n: p.n + 1 }));
    expect(calls.get('k').progress).toEqual({ n: 2 });
    answer.resolve();
    await flush();
    report({ n: 9 });
    expect(calls.get('k').progress).toBeNull();
  });

  it('tells its listeners of every change', async () => {
    const calls = createAppCalls();
    const seen = [];
    calls.subscribe(() => seen.push(calls.get('k').running));
    await calls.start('k', () => null);
    calls.take('k');
    expect(seen).toEqual([true, false, false]);
  });
});
