// The strip painter: one column of LEDs drawn on a 2D canvas as a glowing tube, as dots, or as one
// flood colour. Pixel 0 is at the bottom unless asked otherwise. Used by the light stick and by
// the previews that show a single strip.

export type StripStyle = 'tube' | 'dots' | 'flood';

/** The parts of a 2D context the painter draws with. */
export interface PainterContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  arc(x: number, y: number, r: number, a0: number, a1: number): void;
  fill(): void;
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): CanvasGradient;
}

export interface StripOptions {
  width: number;
  height: number;
  style: StripStyle;
  gain: number;
  /** Pixel 0 at the top instead of the bottom. */
  topFirst?: boolean;
}

export const TUBE_WIDTH = 0.34;
const cap = (v: number) => (v > 255 ? 255 : v < 0 ? 0 : v);

/** A band's height and the gap left between bands (12 % of it, at most 6 px, for bands over 6 px). */
export function bandGeometry(height: number, pixels: number): { band: number; gap: number } {
  const band = height / Math.max(1, pixels);
  return { band, gap: band > 6 ? Math.min(6, 0.12 * band) : 0 };
}

export const discRadius = (band: number, width: number) => Math.max(1.5, Math.min(0.38 * band, 0.2 * width));

/** The mean colour raised so that its brightest channel reaches 255, by at most ×3, then the gain. */
export function floodColour(rgb: Uint8Array, pixels: number, gain: number): [number, number, number] {
  const n = Math.max(1, Math.min(pixels, Math.floor(rgb.length / 3)));
  let r = 0;
  let g = 0;
  let b = 0;
  for (let i = 0; i < n; i++) {
    r += rgb[i * 3]!;
    g += rgb[i * 3 + 1]!;
    b += rgb[i * 3 + 2]!;
  }
  r /= n;
  g /= n;
  b /= n;
  const top = Math.max(r, g, b);
  const raise = top > 0 ? Math.min(3, 255 / top) : 1;
  return [cap(Math.round(r * raise * gain)), cap(Math.round(g * raise * gain)), cap(Math.round(b * raise * gain))];
}

const css = (r: number, g: number, b: number, a = 1) => (a >= 1 ? `rgb(${r},${g},${b})` : `rgba(${r},${g},${b},${a})`);

/** Paints the strip over a black background. */
export function paintStrip(ctx: PainterContext, rgb: Uint8Array, pixels: number, o: StripOptions): void {
  const { width: w, height: h } = o;
  ctx.globalAlpha = 1;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  const n = Math.max(0, Math.min(pixels, Math.floor(rgb.length / 3)));
  if (n === 0) return;
  if (o.style === 'flood') {
    const [r, g, b] = floodColour(rgb, n, o.gain);
    ctx.fillStyle = css(r, g, b);
    ctx.fillRect(0, 0, w, h);
    return;
  }
  const { band, gap } = bandGeometry(h, n);
  const tubeW = TUBE_WIDTH * w;
  const x0 = (w - tubeW) / 2;
  const radius = discRadius(band, w);
  for (let i = 0; i < n; i++) {
    const r = cap(Math.round(rgb[i * 3]! * o.gain));
    const g = cap(Math.round(rgb[i * 3 + 1]! * o.gain));
    const b = cap(Math.round(rgb[i * 3 + 2]! * o.gain));
    if (r === 0 && g === 0 && b === 0) continue;
    const top = o.topFirst ? i * band : h - (i + 1) * band;
    if (o.style === 'dots') {
      ctx.fillStyle = css(r, g, b);
      ctx.beginPath();
      ctx.arc(w / 2, top + band / 2, radius, 0, Math.PI * 2);
      ctx.fill();
    } else {
      // Soft edges: the colour fades out over the outer fifth on each side of the tube.
      const grad = ctx.createLinearGradient(x0, 0, x0 + tubeW, 0);
      grad.addColorStop(0, css(r, g, b, 0));
      grad.addColorStop(0.2, css(r, g, b));
      grad.addColorStop(0.8, css(r, g, b));
      grad.addColorStop(1, css(r, g, b, 0));
      ctx.fillStyle = grad;
      ctx.fillRect(x0, top + gap / 2, tubeW, band - gap);
    }
  }
}

/** The glow layer: the strip stretched over a small canvas, one full-width band per pixel. */
export function paintGlow(ctx: PainterContext, rgb: Uint8Array, pixels: number, gain: number, w = 32, h = 256): void {
  ctx.globalAlpha = 1;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  const n = Math.max(0, Math.min(pixels, Math.floor(rgb.length / 3)));
  const band = h / Math.max(1, n);
  for (let i = 0; i < n; i++) {
    const r = cap(Math.round(rgb[i * 3]! * gain));
    const g = cap(Math.round(rgb[i * 3 + 1]! * gain));
    const b = cap(Math.round(rgb[i * 3 + 2]! * gain));
    ctx.fillStyle = css(r, g, b);
    ctx.fillRect(0, h - (i + 1) * band, w, band + 0.5);
  }
}
