import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { startPoll } from '../src/lib/poll.js';

let state = 'visible';
beforeEach(() => {
  vi.useFakeTimers();
  state = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
});
afterEach(() => {
  delete document.visibilityState;
});

it('calls on every tick while visible, skips while a call is in flight or the page is hidden', async () => {
  const answers = [];
  const tick = vi.fn(() => new Promise((resolve) => answers.push(resolve)));
  const poll = startPoll(tick, 1000);
  await vi.advanceTimersByTimeAsync(1000);
  expect(tick).toHaveBeenCalledTimes(1);
  await vi.advanceTimersByTimeAsync(3000); // the first call is still in flight
  expect(tick).toHaveBeenCalledTimes(1);
  answers[0]();
  state = 'hidden';
  await vi.advanceTimersByTimeAsync(60000);
  expect(tick).toHaveBeenCalledTimes(1);
  state = 'visible';
  await vi.advanceTimersByTimeAsync(1000);
  expect(tick).toHaveBeenCalledTimes(2);
  answers[1]();
  poll.stop();
  await vi.advanceTimersByTimeAsync(5000);
  expect(tick).toHaveBeenCalledTimes(2);
  expect(poll.active).toBe(false);
});
