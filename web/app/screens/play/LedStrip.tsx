// The LED strip preview shared by the screens that show a compiled effect: the render blob opened
// in the previews' one engine, a frame at the caller's time (or a freely running one) drawn as dots
// along the strip over a blurred copy of it as glow. All strips share one animation-frame loop,
// and a strip scrolled out of view is not drawn.
import { useEffect, useRef } from 'react';
import { freeRunningMs, glowSize, litEnough, stripGeometry, stripPixelRatio } from './ledStrip';
import { type PreviewHandle, previewEngine } from './previews';

export interface LedStripProps {
  /** The compiled render blob; null draws nothing. */
  blob: Uint8Array | null;
  /** The time to show, in milliseconds; without it the preview runs freely. */
  timeMs?: number;
  vertical?: boolean;
  /** Length and thickness of the strip on screen, in CSS pixels. */
  length: number;
  thickness?: number;
  label: string;
}

interface Strip {
  canvas: HTMLCanvasElement;
  handle: PreviewHandle;
  frame: Uint8Array;
  glow: HTMLCanvasElement;
  time: () => number | undefined;
  vertical: boolean;
  visible: boolean;
}
const strips = new Set<Strip>();
let stripRaf = 0;

function drawStrip(s: Strip, frameMs: number): void {
  const ctx = s.canvas.getContext('2d');
  if (!ctx) return;
  const { handle, frame, vertical } = s;
  const n = handle.pixelCount;
  const given = s.time();
  const ms = given ?? freeRunningMs(frameMs, handle.durationMs);
  handle.render8(Math.min(Math.max(ms, 0), Math.max(0, handle.durationMs - 1)) * 1000, frame);
  const w = s.canvas.width;
  const h = s.canvas.height;
  ctx.clearRect(0, 0, w, h);
  // The glow: the strip's colours on a small canvas, stretched and blurred under the dots.
  const gctx = s.glow.getContext('2d');
  if (gctx) {
    const gw = s.glow.width;
    const gh = s.glow.height;
    const along = vertical ? gh : gw;
    const img = gctx.createImageData(gw, gh);
    for (let k = 0; k < along; k++) {
      const j = 3 * Math.min(n - 1, Math.floor(((k + 0.5) * n) / along));
      for (let c = 0; c < (vertical ? gw : gh); c++) {
        const o = 4 * (vertical ? k * gw + c : c * gw + k);
        img.data[o] = frame[j] as number;
        img.data[o + 1] = frame[j + 1] as number;
        img.data[o + 2] = frame[j + 2] as number;
        img.data[o + 3] = 255;
      }
    }
    gctx.putImageData(img, 0, 0);
    ctx.save();
    ctx.filter = `blur(${Math.max(2, (vertical ? w : h) / 3)}px)`;
    ctx.globalAlpha = 0.55;
    ctx.drawImage(s.glow, 0, 0, w, h);
    ctx.restore();
  }
  const { pitch, radius, square } = stripGeometry(n, vertical ? h : w, vertical ? w : h);
  for (let i = 0; i < n; i++) {
    const r = frame[3 * i] as number;
    const g = frame[3 * i + 1] as number;
    const b = frame[3 * i + 2] as number;
    if (!litEnough(r, g, b)) continue;
    const along = (i + 0.5) * pitch;
    const x = vertical ? w / 2 : along;
    const y = vertical ? along : h / 2;
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    if (square) ctx.fillRect(x - radius, y - radius, 2 * radius, 2 * radius);
    else {
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, 2 * Math.PI);
      ctx.fill();
    }
  }
}

function stripLoop(frameMs: number) {
  stripRaf = 0;
  if (strips.size === 0) return;
  if (document.visibilityState !== 'hidden') for (const s of strips) if (s.visible) drawStrip(s, frameMs);
  stripRaf = requestAnimationFrame(stripLoop);
}

export function LedStrip({ blob, timeMs, vertical = false, length, thickness = 12, label }: LedStripProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const time = useRef(timeMs);
  time.current = timeMs;

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !blob) return;
    let closed = false;
    let strip: Strip | null = null;
    let observer: IntersectionObserver | null = null;
    void previewEngine().then((engine) => {
      if (closed || !engine) return;
      let handle: PreviewHandle;
      try {
        handle = engine.openShow(blob);
      } catch (e) {
        console.warn('LED strip preview stays dark', e);
        return;
      }
      const dpr = stripPixelRatio(window.devicePixelRatio);
      canvas.width = Math.round((vertical ? thickness : length) * dpr);
      canvas.height = Math.round((vertical ? length : thickness) * dpr);
      const glow = document.createElement('canvas');
      const gs = glowSize(handle.pixelCount, vertical);
      glow.width = gs.width;
      glow.height = gs.height;
      const s: Strip = {
        canvas,
        handle,
        frame: new Uint8Array(handle.pixelCount * 3),
        glow,
        time: () => time.current,
        vertical,
        visible: true,
      };
      strip = s;
      if (typeof IntersectionObserver !== 'undefined') {
        observer = new IntersectionObserver((entries) => {
          for (const e of entries) s.visible = e.isIntersecting;
        });
        observer.observe(canvas);
      }
      strips.add(s);
      if (!stripRaf) stripRaf = requestAnimationFrame(stripLoop);
    });
    return () => {
      closed = true;
      observer?.disconnect();
      if (strip) {
        strips.delete(strip);
        strip.handle.close();
      }
      if (strips.size === 0 && stripRaf) {
        cancelAnimationFrame(stripRaf);
        stripRaf = 0;
      }
    };
  }, [blob, vertical, length, thickness]);

  return (
    <canvas
      ref={ref}
      className="led-strip"
      role="img"
      aria-label={label}
      style={vertical ? { width: thickness, height: length } : { width: length, height: thickness }}
    />
  );
}
