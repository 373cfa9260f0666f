// The jam demo's clock: launch quantisation on a beat grid counted from an anchor, the next
// boundary a pressed scene starts on, and a scene's position in its loop.

export type Quantisation = 'now' | 'beat' | 'bar' | '2bars' | '4bars';
export const QUANTISATIONS: readonly Quantisation[] = ['now', 'beat', 'bar', '2bars', '4bars'];

/** Beats between launch points; null when launches are not quantised. */
export function gridBeats(q: Quantisation, beatsPerBar = 4): number | null {
  switch (q) {
    case 'now':
      return null;
    case 'beat':
      return 1;
    case 'bar':
      return beatsPerBar;
    case '2bars':
      return 2 * beatsPerBar;
    case '4bars':
      return 4 * beatsPerBar;
  }
}

/**
 * The next launch point strictly after `now` (ms) on the grid counted from `anchor`; `now` itself
 * when launches are not quantised. A press exactly on a boundary waits for the following one.
 */
export function nextBoundaryMs(now: number, anchor: number, bpm: number, beatsPerBar: number, q: Quantisation): number {
  const grid = gridBeats(q, beatsPerBar);
  if (grid === null) return now;
  const beatMs = 60000 / bpm;
  const beats = (now - anchor) / beatMs;
  return anchor + (Math.floor(beats / grid + 1e-6) + 1) * grid * beatMs;
}

/**
 * A scene's time at `now` (ms) when it was launched at `launch` starting at `start` into the scene,
 * wrapped into its loop of `loopMs` (unwrapped when the loop has no length).
 */
export function sceneShowTime(now: number, launch: number, start: number, loopMs: number): number {
  const t = start + (now - launch);
  if (!(loopMs > 0)) return t;
  return ((t % loopMs) + loopMs) % loopMs;
}
