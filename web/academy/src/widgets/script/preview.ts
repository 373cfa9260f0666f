// The drawings of a script's frame: the playground's strip with a ring of glowing dots and the
// time, and the gallery's one-row thumbnail.

/** The strip's cells: width across `width` − 16 px, with a 1 px gap when a cell is wider than 4 px. */
export function stripCells(width: number, n: number): { cell: number; gap: number } {
  const cell = n > 0 ? Math.max(0, width - 16) / n : 0;
  return { cell, gap: cell > 4 ? 1 : 0 };
}

/** The ring's radius and dot radius for `n` pixels in a box (dot radius 1.5 .. 9). */
export function ringSize(w: number, h: number, n: number): { radius: number; dot: number } {
  const room = Math.max(0, Math.min(w, h) / 2 - 12);
  const dot = Math.min(9, Math.max(1.5, n > 0 ? ((Math.PI * room) / n) * 0.7 : 1.5));
  return { radius: Math.max(0, room - dot), dot };
}

const css = (f: Uint8Array, i: number) => `rgb(${f[3 * i]},${f[3 * i + 1]},${f[3 * i + 2]})`;

/** Draws `frame` (8-bit RGB) onto the playground's canvas at `seconds`. */
export function drawPreview(canvas: HTMLCanvasElement, frame: Uint8Array, seconds: number): void {
  const dpr = Math.min(2, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
  const w = canvas.clientWidth || 640;
  const h = canvas.clientHeight || 260;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const g = canvas.getContext('2d');
  if (!g) return;
  const n = Math.floor(frame.length / 3);
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = '#07080a';
  g.fillRect(0, 0, w, h);
  const { cell, gap } = stripCells(w, n);
  for (let i = 0; i < n; i++) {
    g.fillStyle = css(frame, i);
    g.fillRect(8 + i * cell, 8, Math.max(0.5, cell - gap), 26);
  }
  const top = 42;
  const cx = w / 2;
  const cy = top + (h - top) / 2;
  const { radius, dot } = ringSize(w, h - top, n);
  for (let i = 0; i < n; i++) {
    const a = (i / Math.max(1, n)) * Math.PI * 2 - Math.PI / 2;
    const x = cx + Math.cos(a) * radius;
    const y = cy + Math.sin(a) * radius;
    const c = css(frame, i);
    g.globalAlpha = 0.25;
    g.fillStyle = c;
    g.beginPath();
    g.arc(x, y, dot * 2.2, 0, Math.PI * 2);
    g.fill();
    g.globalAlpha = 1;
    g.beginPath();
    g.arc(x, y, dot, 0, Math.PI * 2);
    g.fill();
  }
  g.fillStyle = '#b4bac4';
  g.font = '12px ui-monospace, monospace';
  g.fillText(`t = ${seconds.toFixed(2)} s`, 8, h - 8);
}

/** Draws a one-row thumbnail: one cell per pixel across the canvas. */
export function drawThumb(canvas: HTMLCanvasElement, frame: Uint8Array): void {
  const g = canvas.getContext('2d');
  if (!g) return;
  const n = Math.floor(frame.length / 3);
  const cw = canvas.width / Math.max(1, n);
  for (let i = 0; i < n; i++) {
    g.fillStyle = css(frame, i);
    g.fillRect(i * cw, 0, Math.ceil(cw), canvas.height);
  }
}
