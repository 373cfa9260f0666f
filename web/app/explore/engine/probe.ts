// The engine reachable from a test driving the built page: loaded only when the address asks for
// it (?lf-engine-probe), never by a screen. It puts the binding, the simulator's player, the worker
// starter, the page's script interpreter and the benches' lap timer on window.
import { renderScript } from '../../authoring/script';
import { LfsbOpenError, loadEngine, loadSharedEngine, SimPlayer, startEngineWorker } from './index';

/** What `timeLaps` measured: the frames, the whole time, and the fastest lap, in nanoseconds. */
export interface LapTimes {
  frames: number;
  ns: number;
  lapNs: number;
}

/**
 * Times `body(i)` for i in 0..lap-1 in laps, after `warmUp` calls, until a second has passed. The
 * fastest lap is the figure a busy machine disturbs least; the mean comes from frames and ns.
 */
export function timeLaps(body: (i: number) => void, lap: number, warmUp: number): LapTimes {
  for (let i = 0; i < warmUp; i++) body(i % lap);
  let frames = 0;
  const start = performance.now();
  let elapsed = 0;
  let best = Infinity;
  while (elapsed < 1000) {
    const lapStart = performance.now();
    for (let i = 0; i < lap; i++) body(i);
    const now = performance.now();
    best = Math.min(best, now - lapStart);
    frames += lap;
    elapsed = now - start;
  }
  return { frames, ns: Math.round(elapsed * 1e6), lapNs: Math.round(best * 1e6) };
}

export interface EngineProbe {
  loadEngine: typeof loadEngine;
  loadSharedEngine: typeof loadSharedEngine;
  startEngineWorker: typeof startEngineWorker;
  LfsbOpenError: typeof LfsbOpenError;
  SimPlayer: typeof SimPlayer;
  renderScript: typeof renderScript;
  timeLaps: typeof timeLaps;
}

declare global {
  interface Window {
    __lfEngineProbe?: EngineProbe;
  }
}

window.__lfEngineProbe = {
  loadEngine,
  loadSharedEngine,
  startEngineWorker,
  LfsbOpenError,
  SimPlayer,
  renderScript,
  timeLaps,
};
