// The animated preview of the demo show: two spinning props drawn additively on a canvas, with the
// demo's music looping beside it. Not playing, or with reduced motion, it draws one still picture
// at the show's most colourful moment.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n/useT';
import { reducedMotion } from '../../ui/prefs';
import type { DemoShow } from './demoShow';
import { canvasPixels, DARK_SUM, fadeAlpha, hueRamp, ledPlace, spinner, STILL_FRAMES, STILL_STEP_MS } from './model';

const RAMP_LEDS = 24;
const RAMP_MS = 8000;

/** The frames of both arms of prop k at `tMs`: its two slots, or the hue ramp without a show. */
function armFrames(show: DemoShow | null, k: 0 | 1, tMs: number): Uint8Array[] {
  if (!show) return [hueRamp(RAMP_LEDS, tMs, 2 * k), hueRamp(RAMP_LEDS, tMs, 2 * k + 1)];
  const out: Uint8Array[] = [];
  for (const i of [2 * k, 2 * k + 1]) {
    const h = show.handles[i] ?? show.handles[i % show.handles.length];
    if (h) out.push(h.render8(Math.max(0, tMs) * 1000));
  }
  return out;
}

/** Adds the LEDs of both props at show time `tMs` to the canvas. */
function drawProps(ctx: CanvasRenderingContext2D, show: DemoShow | null, tMs: number, w: number, h: number) {
  ctx.globalCompositeOperation = 'lighter';
  for (const k of [0, 1] as const) {
    const s = spinner(k, tMs, w, h);
    const arms = armFrames(show, k, tMs);
    arms.forEach((frame, arm) => {
      const n = Math.floor(frame.length / 3);
      const angle = s.angle + arm * Math.PI;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      for (let i = 0; i < n; i++) {
        const r = frame[i * 3]!;
        const g = frame[i * 3 + 1]!;
        const b = frame[i * 3 + 2]!;
        if (r + g + b < DARK_SUM) continue;
        const p = ledPlace(i, n, s.d);
        ctx.fillStyle = `rgb(${r},${g},${b})`;
        ctx.beginPath();
        ctx.arc(s.cx + cos * p.r, s.cy + sin * p.r, p.dot, 0, 2 * Math.PI);
        ctx.fill();
      }
    });
  }
  ctx.globalCompositeOperation = 'source-over';
}

/** The still picture: 37 frames 20 ms apart from the most colourful moment, added over black. */
function drawStill(ctx: CanvasRenderingContext2D, show: DemoShow | null, w: number, h: number) {
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  const t0 = show ? show.stillMs : RAMP_MS * 0.3;
  for (let i = 0; i < STILL_FRAMES; i++) drawProps(ctx, show, t0 + i * STILL_STEP_MS, w, h);
}

export interface DemoPreviewProps {
  playing: boolean;
  sound?: boolean;
  /** Reports the show time and length while playing. */
  onTime?: (tMs: number, durationMs: number) => void;
  height?: number;
}

export function DemoPreview({ playing, sound = false, onTime, height = 200 }: DemoPreviewProps) {
  const t = useT();
  const canvas = useRef<HTMLCanvasElement>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const [show, setShow] = useState<DemoShow | null | undefined>(undefined);
  const timeRef = useRef(onTime);
  timeRef.current = onTime;

  useEffect(() => {
    let live = true;
    // The bundle reader and the engine load with the first preview, not with the screen.
    void import('./demoShow').then((m) => m.demoShow()).then((s) => live && setShow(s));
    return () => {
      live = false;
    };
  }, []);

  // The music: a looping element of the demo's audio, muted unless the sound is on.
  useEffect(() => {
    if (!show?.audio) return;
    const url = URL.createObjectURL(new Blob([show.audio as BlobPart]));
    const el = new Audio(url);
    el.loop = true;
    audio.current = el;
    return () => {
      el.pause();
      audio.current = null;
      URL.revokeObjectURL(url);
    };
  }, [show]);
  useEffect(() => {
    const el = audio.current;
    if (!el) return;
    el.muted = !sound;
    if (playing && sound) void el.play().catch(() => undefined);
    else el.pause();
  }, [playing, sound, show]);

  useEffect(() => {
    const c = canvas.current;
    if (!c || show === undefined) return;
    const rect = c.getBoundingClientRect();
    const px = canvasPixels(rect.width || 320, rect.height || height, globalThis.devicePixelRatio ?? 1);
    c.width = px.w;
    c.height = px.h;
    const ctx = c.getContext('2d');
    if (!ctx) return;
    const length = show ? show.durationMs : RAMP_MS;
    if (!playing || reducedMotion()) {
      drawStill(ctx, show, px.w, px.h);
      c.dataset.mode = 'still';
      timeRef.current?.(0, length);
      return;
    }
    c.dataset.mode = 'playing';
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, px.w, px.h);
    const start = performance.now();
    let last = start;
    let frame = 0;
    const step = (now: number) => {
      const el = audio.current;
      const tMs = el && !el.paused ? el.currentTime * 1000 : (now - start) % length;
      ctx.fillStyle = `rgba(0,0,0,${fadeAlpha(now - last)})`;
      ctx.fillRect(0, 0, px.w, px.h);
      drawProps(ctx, show, tMs, px.w, px.h);
      last = now;
      timeRef.current?.(tMs, length);
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [show, playing, height]);

  return (
    <canvas
      ref={canvas}
      className="home-demo-canvas"
      style={{ height }}
      role="img"
      aria-label={t('home.demo.canvas')}
      data-testid="demo-preview"
      data-show={show ? 'demo' : show === null ? 'ramp' : 'loading'}
    />
  );
}
