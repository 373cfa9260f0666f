// Display-frame helpers of the show-day widgets: a callback on every frame, and a time in ms since
// mount that re-renders the widget on every frame.
import { useEffect, useRef, useState } from 'react';

/** Calls `fn` with the page time (ms) and the time since the previous frame on every display frame. */
export function useFrame(fn: (now: number, dt: number) => void, active = true): void {
  const live = useRef(fn);
  live.current = fn;
  useEffect(() => {
    if (!active) return;
    let raf = 0;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      live.current(now, now - last);
      last = now;
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [active]);
}

/** Ms since mount, updated on every display frame. */
export function useElapsed(active = true): number {
  const start = useRef(performance.now());
  const [t, setT] = useState(0);
  useFrame((now) => setT(now - start.current), active);
  return t;
}
