// The card art of a log entry: a looping figure of additive strokes per palette column whose
// colour follows the palette rows, on a near-black square. Without a palette, colours come from
// an FNV-1a hash of the entry id.
import { decodePalette, type LogEntry, type Rgb } from './model';

export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

function hsl(h: number, s: number, l: number): Rgb {
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

/** The entry's palette rows, or 48 generated rows with 2–8 columns. */
export function artRows(e: LogEntry): Rgb[][] {
  const rows = decodePalette(e.palette, e.paletteCols);
  if (rows.length > 0) return rows;
  const cols = Math.max(2, Math.min(8, e.props));
  let h = fnv1a(e.id);
  const out: Rgb[][] = [];
  for (let r = 0; r < 48; r++) {
    const row: Rgb[] = [];
    for (let c = 0; c < cols; c++) {
      h = Math.imul(h ^ (h >>> 15), 0x2c1b3c6d) >>> 0;
      row.push(hsl(((h % 360) + r * 4) % 360, 0.9, 0.55));
    }
    out.push(row);
  }
  return out;
}

export function drawCardArt(canvas: HTMLCanvasElement, e: LogEntry, size: number): void {
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.fillStyle = '#07070a';
  ctx.fillRect(0, 0, size, size);
  const rows = artRows(e);
  const cols = rows[0]?.length ?? 0;
  ctx.globalCompositeOperation = 'lighter';
  ctx.lineWidth = size / 160;
  ctx.lineCap = 'round';
  const cx = size / 2;
  const cy = size / 2;
  for (let c = 0; c < cols; c++) {
    const radius = (size * (0.18 + (0.24 * (c + 1)) / cols)) / 1.2;
    const lobes = 2 + (c % 4);
    const phase = (c / Math.max(1, cols)) * Math.PI * 2;
    for (let r = 0; r < rows.length; r++) {
      const [red, g, b] = rows[r]![c]!;
      ctx.strokeStyle = `rgba(${red},${g},${b},0.55)`;
      const a0 = (r / rows.length) * Math.PI * 2;
      const a1 = ((r + 1) / rows.length) * Math.PI * 2;
      ctx.beginPath();
      for (let k = 0; k <= 6; k++) {
        const a = a0 + ((a1 - a0) * k) / 6;
        const rr = radius * (0.75 + 0.25 * Math.sin(lobes * a + phase));
        const x = cx + rr * Math.cos(a + phase);
        const y = cy + rr * Math.sin(a * 2 + phase) * 0.8;
        if (k === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.stroke();
    }
  }
  ctx.globalCompositeOperation = 'source-over';
}
