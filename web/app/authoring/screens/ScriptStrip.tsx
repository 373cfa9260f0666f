// A strip of a Lumascript example drawn by the reference interpreter: only while on screen and
// while the page is visible, on every animation frame.
import { useEffect, useRef } from 'react';
import { renderScript } from '../script/render';

const PERIOD_US = 600_000_000;

/** The script time of a moment `elapsedMs` after the strip started, in µs. */
export const scriptTimeUs = (elapsedMs: number) => Math.round(elapsedMs * 1000) % PERIOD_US;

/** Draws one frame of 16-bit colours as discs with a glow; dark pixels are left out. */
export function drawScriptFrame(ctx: CanvasRenderingContext2D, frame: Uint16Array, n: number, w: number, h: number) {
  ctx.fillStyle = '#050507';
  ctx.fillRect(0, 0, w, h);
  const r = Math.min((0.42 * w) / n, 0.36 * h);
  for (let i = 0; i < n; i++) {
    const red = frame[3 * i]! >> 8;
    const green = frame[3 * i + 1]! >> 8;
    const blue = frame[3 * i + 2]! >> 8;
    if (red + green + blue < 4) continue;
    const colour = `rgb(${red},${green},${blue})`;
    ctx.fillStyle = colour;
    ctx.shadowColor = colour;
    ctx.shadowBlur = 1.5 * r;
    ctx.beginPath();
    ctx.arc(((i + 0.5) * w) / n, h / 2, r, 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.shadowBlur = 0;
}

export function ScriptStrip({
  bytecode,
  pixels,
  controls,
  label,
  now = () => performance.now(),
}: {
  bytecode: Uint8Array | null;
  pixels: number;
  controls?: ArrayLike<number | null | undefined>;
  label: string;
  now?: () => number;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  const controlsRef = useRef(controls);
  controlsRef.current = controls;
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !bytecode) return;
    let raf = 0;
    const start = now();
    const observer =
      typeof IntersectionObserver !== 'undefined'
        ? new IntersectionObserver((entries) => {
            for (const e of entries) visible = e.isIntersecting;
          })
        : null;
    // With an observer the strip stays dark until its first answer (which comes for every
    // observed canvas), so that strips mounted off screen never draw; without one it always draws.
    let visible = observer === null;
    observer?.observe(canvas);
    const frame = () => {
      raf = requestAnimationFrame(frame);
      if (!visible || document.visibilityState === 'hidden') return;
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
      const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      const t = scriptTimeUs(now() - start);
      let out: Uint16Array;
      try {
        const c = controlsRef.current;
        out = renderScript(bytecode, pixels, { tUs: t, TUs: PERIOD_US, showTUs: t, ...(c ? { controls: c } : {}) });
      } catch {
        return;
      }
      drawScriptFrame(ctx, out, pixels, w, h);
    };
    raf = requestAnimationFrame(frame);
    return () => {
      cancelAnimationFrame(raf);
      observer?.disconnect();
    };
  }, [bytecode, pixels, now]);
  return <canvas ref={ref} className="au-script-strip" role="img" aria-label={label} data-testid="au-script-strip" />;
}
