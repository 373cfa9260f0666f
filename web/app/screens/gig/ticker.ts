// A clock for views that count: the page's monotonic time, refreshed every `periodMs` while
// `active`, and left alone otherwise so an idle screen does not re-render.
import { useEffect, useState } from 'react';
import { monotonicNow } from '../../session/sessionStore';

export function useTicker(periodMs: number, active: boolean, clock: () => number = monotonicNow): number {
  const [now, setNow] = useState(() => clock());
  useEffect(() => {
    setNow(clock());
    if (!active) return;
    const id = setInterval(() => setNow(clock()), periodMs);
    return () => clearInterval(id);
  }, [periodMs, active, clock]);
  return now;
}

export const wallNow = () => Date.now();
