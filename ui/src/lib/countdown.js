// A countdown in whole seconds for a component: `start(seconds, onEnd)` shows `seconds` and
// takes one off each second; at 0 it stops and calls `onEnd`. Starting again restarts it;
// `stop` halts it where it is, and leaving the component stops it.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useCountdown() {
  const [left, setLeft] = useState(0);
  const timer = useRef(null);

  const stop = useCallback(() => {
    clearInterval(timer.current);
    timer.current = null;
  }, []);

  const start = useCallback(
    (seconds, onEnd) => {
      stop();
      let n = seconds;
      setLeft(n);
      timer.current = setInterval(() => {
        n -= 1;
        setLeft(Math.max(0, n));
        if (n > 0) return;
        stop();
        onEnd?.();
      }, 1000);
    },
    [stop],
  );

  useEffect(() => stop, [stop]);
  return { left, start, stop };
}
