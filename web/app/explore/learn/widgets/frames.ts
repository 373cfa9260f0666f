// The widgets' animation loop and their "solved once" report.
import { useEffect, useRef } from 'react';

/** The longest frame step passed on (ms): a hidden tab or a stall does not jump the animation. */
export const MAX_FRAME_MS = 100;

/** Calls `draw(dtMs, nowMs)` on every animation frame while the component lives and the page is visible. */
export function useFrames(draw: (dtMs: number, nowMs: number) => void): void {
  const fn = useRef(draw);
  fn.current = draw;
  useEffect(() => {
    if (typeof requestAnimationFrame !== 'function') return;
    let raf = 0;
    let last: number | null = null;
    const loop = (now: number) => {
      raf = requestAnimationFrame(loop);
      if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
        last = null;
        return;
      }
      const dt = last === null ? 0 : Math.min(MAX_FRAME_MS, Math.max(0, now - last));
      last = now;
      fn.current(dt, now);
    };
    raf = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(raf);
  }, []);
}

/** Reports `solved` to `onSolved` the first time it is true. */
export function useSolvedOnce(solved: boolean, onSolved: () => void): void {
  const reported = useRef(false);
  useEffect(() => {
    if (solved && !reported.current) {
      reported.current = true;
      onSolved();
    }
  }, [solved, onSolved]);
}

/** A canvas sized to its box at the device's pixel ratio (at most 2); null without a 2D context. */
export function fitCanvas(c: HTMLCanvasElement | null): CanvasRenderingContext2D | null {
  const ctx = c?.getContext?.('2d') ?? null;
  if (!c || !ctx) return null;
  if (c.clientWidth <= 0 || c.clientHeight <= 0) return ctx;
  const dpr = Math.min(2, globalThis.devicePixelRatio || 1);
  const w = Math.round(c.clientWidth * dpr);
  const h = Math.round(c.clientHeight * dpr);
  if (c.width !== w || c.height !== h) {
    c.width = w;
    c.height = h;
  }
  return ctx;
}
