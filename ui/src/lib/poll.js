// A periodic call that never overlaps itself: a tick that comes while the previous call is
// still in flight is skipped, so a slow core or cloud never piles up requests, and so is a tick
// while the page is hidden (the window closed to the tray), where nobody sees the answer; the
// next tick after the window is back calls again. `tick` is called every `ms` milliseconds
// until the returned function is called; it may return a promise. Callers check `poll.active`
// after awaiting, since an answer can arrive after stop.
export function startPoll(tick, ms) {
  let busy = false;
  const poll = {
    active: true,
    stop() {
      poll.active = false;
      clearInterval(id);
    },
  };
  const id = setInterval(() => {
    if (busy || !poll.active || document.visibilityState === 'hidden') return;
    busy = true;
    Promise.resolve()
      .then(tick)
      .catch(() => {})
      .finally(() => {
        busy = false;
      });
  }, ms);
  return poll;
}
