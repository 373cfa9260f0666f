import { describe, expect, it } from 'vitest';
import { translator } from '../../app/i18n/i18n';
import {
  bandGeometry,
  discRadius,
  floodColour,
  paintStrip,
  type PainterContext,
  type StripStyle,
} from '../../app/explore/lightstick/stripPainter';
import {
  decodeVdevFrame,
  encodeVdevFrame,
  vdevAheadMs,
  vdevPhase,
  vdevStatusText,
  vdevSyncText,
  type VdevStatusView,
} from '../../app/explore/lightstick/vdevFrame';

function frame(version: number, state: number, declared: number, timeMs: number, present: number): Uint8Array {
  const b = new Uint8Array(8 + present * 3);
  const v = new DataView(b.buffer);
  b[0] = version;
  b[1] = state;
  v.setUint16(2, declared, true);
  v.setInt32(4, timeMs, true);
  for (let i = 0; i < present * 3; i++) b[8 + i] = i & 255;
  return b;
}

describe('virtual-prop frames', () => {
  it('decodes only the pixels actually present', () => {
    const f = decodeVdevFrame(frame(1, 2, 100, 1234, 50))!;
    expect(f).toMatchObject({ state: 'playing', pixels: 50, showTimeMs: 1234 });
    expect(f.rgb.length).toBe(150);
    // a partial last pixel does not count
    expect(decodeVdevFrame(frame(1, 0, 3, 0, 2).subarray(0, 8 + 5))!.pixels).toBe(1);
  });

  it.each([
    ['version 2', frame(2, 2, 10, 0, 10)],
    ['7 bytes', frame(1, 2, 0, 0, 0).subarray(0, 7)],
    ['empty', new Uint8Array(0)],
  ])('ignores %s', (_n, bytes) => expect(decodeVdevFrame(bytes)).toBeNull());

  it('reads an unknown state as idle and a negative time as none', () => {
    expect(decodeVdevFrame(frame(1, 42, 1, -1, 1))).toMatchObject({ state: 'idle', showTimeMs: null });
  });

  it('encodes with the time clamped and the pixel count capped', () => {
    const round = (state: string, t: number | null, n: number) => {
      const bytes = encodeVdevFrame(state, t, new Uint8Array(n));
      return { ...decodeVdevFrame(bytes)!, rgb: undefined, len: bytes.length };
    };
    expect(round('paused', 12.9, 4)).toMatchObject({ state: 'paused', showTimeMs: 12, pixels: 1 });
    expect(round('live', -5, 3)).toMatchObject({ showTimeMs: 0 });
    expect(round('ota', 3e12, 3)).toMatchObject({ state: 'ota', showTimeMs: 2147483647 });
    expect(round('nonsense', null, 3)).toMatchObject({ state: 'idle', showTimeMs: null });
    expect(round('playing', 0, 70000 * 3)).toMatchObject({ pixels: 65535, len: 8 + 65535 * 3 });
  });

  it.each([
    [30, 31.7],
    [1000, 250],
    [Number.NaN, 16.7],
    [-20, 16.7],
    [undefined, 25],
  ])('asks %s ms of latency for %s ms ahead', (lat, ahead) => expect(vdevAheadMs(lat)).toBe(ahead));
});

const status = (over: Partial<VdevStatusView>): VdevStatusView => ({
  name: 'Phone',
  ip: '10.0.0.7',
  controller: null,
  show: null,
  showTimeMs: null,
  state: 'idle',
  synced: false,
  syncErrUs: 0,
  pixels: 72,
  ...over,
});

describe('virtual-prop status', () => {
  const rows: [string, VdevStatusView | null, string, string, string][] = [
    ['starting', null, 'starting', 'Joining the network…', 'Připojuji se k síti…'],
    [
      'waiting',
      status({}),
      'waiting',
      'Visible as “Phone” · 10.0.0.7 — waiting for a controller',
      'Viditelný jako „Phone“ · 10.0.0.7 — čekám na ovladač',
    ],
    [
      'connected',
      status({ controller: '10.0.0.2:7700' }),
      'connected',
      'Connected to 10.0.0.2 — waiting for the show to be uploaded',
      'Připojeno k 10.0.0.2 — čekám na nahrání show',
    ],
    [
      'ready',
      status({ controller: '10.0.0.2:7700', show: { durationMs: 60000 } }),
      'ready',
      'Show loaded (1:00) — waiting for play',
      'Show nahraná (1:00) — čekám na spuštění',
    ],
    [
      'armed',
      status({ state: 'armed', controller: 'h:1', show: { durationMs: 60000 } }),
      'playing',
      'Starting in a moment…',
      'Za okamžik začínáme…',
    ],
    [
      'playing',
      status({ state: 'playing', controller: 'h:1', show: { durationMs: 60000 }, showTimeMs: 75500 }),
      'playing',
      'Playing · 1:15 / 1:00',
      'Hraje · 1:15 / 1:00',
    ],
    ['paused', status({ state: 'paused', showTimeMs: 9000 }), 'paused', 'Paused · 0:09', 'Pozastaveno · 0:09'],
    ['live', status({ state: 'live' }), 'live', 'Live frames from the controller', 'Živé snímky z ovladače'],
    [
      'error',
      status({ state: 'error', controller: 'h:1' }),
      'wrong-show',
      'The controller plays a show this phone does not have — press Prepare there',
      'Ovladač hraje show, kterou tento telefon nemá — stiskněte tam Připravit',
    ],
  ];
  it.each(rows)('%s', (_n, s, phase, en, cs) => {
    expect(vdevPhase(s)).toBe(phase);
    expect(vdevStatusText(translator('en'), s)).toBe(en);
    expect(vdevStatusText(translator('cs'), s)).toBe(cs);
  });
  it('shows the sync error with one decimal, or that it waits', () => {
    expect(vdevSyncText(translator('en'), status({ synced: true, syncErrUs: -1260 }))).toBe(
      'In sync ±1.3 ms · 72 pixels',
    );
    expect(vdevSyncText(translator('en'), status({}))).toBe('Waiting for time sync · 72 pixels');
  });
});

// ---- a small software canvas: solid and linear-gradient fills of rects and discs ----------------

type Stop = [number, [number, number, number, number]];
class Grad {
  stops: Stop[] = [];
  constructor(
    readonly x0: number,
    readonly x1: number,
  ) {}
  addColorStop(o: number, c: string) {
    this.stops.push([o, parse(c)]);
  }
  at(x: number): [number, number, number, number] {
    const o = (x - this.x0) / (this.x1 - this.x0);
    for (let i = 1; i < this.stops.length; i++) {
      const [o0, c0] = this.stops[i - 1]!;
      const [o1, c1] = this.stops[i]!;
      if (o <= o1) {
        const k = o1 === o0 ? 1 : Math.max(0, (o - o0) / (o1 - o0));
        return c0.map((v, j) => v + (c1[j]! - v) * k) as [number, number, number, number];
      }
    }
    return this.stops.at(-1)![1];
  }
}
function parse(c: string): [number, number, number, number] {
  if (c === '#000') return [0, 0, 0, 1];
  const m = /rgba?\((\d+),(\d+),(\d+)(?:,([\d.]+))?\)/.exec(c)!;
  return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
}
class Raster implements PainterContext {
  fillStyle: string | CanvasGradient | CanvasPattern = '#000';
  globalAlpha = 1;
  px: Float32Array;
  private disc: [number, number, number] | null = null;
  constructor(
    readonly w: number,
    readonly h: number,
  ) {
    this.px = new Float32Array(w * h * 3);
  }
  private put(x: number, y: number) {
    const s = this.fillStyle as unknown;
    const [r, g, b, a] = s instanceof Grad ? s.at(x + 0.5) : parse(s as string);
    const i = (y * this.w + x) * 3;
    this.px[i] = this.px[i]! * (1 - a) + r * a;
    this.px[i + 1] = this.px[i + 1]! * (1 - a) + g * a;
    this.px[i + 2] = this.px[i + 2]! * (1 - a) + b * a;
  }
  fillRect(x: number, y: number, w: number, h: number) {
    for (let yy = 0; yy < this.h; yy++)
      for (let xx = 0; xx < this.w; xx++)
        if (xx + 0.5 >= x && xx + 0.5 < x + w && yy + 0.5 >= y && yy + 0.5 < y + h) this.put(xx, yy);
  }
  beginPath() {
    this.disc = null;
  }
  arc(x: number, y: number, r: number) {
    this.disc = [x, y, r];
  }
  fill() {
    const [cx, cy, r] = this.disc!;
    for (let yy = 0; yy < this.h; yy++)
      for (let xx = 0; xx < this.w; xx++) if (Math.hypot(xx + 0.5 - cx, yy + 0.5 - cy) <= r) this.put(xx, yy);
  }
  createLinearGradient(x0: number, _y0: number, x1: number) {
    return new Grad(x0, x1) as unknown as CanvasGradient;
  }
  at(x: number, y: number): number[] {
    const i = (y * this.w + x) * 3;
    return [...this.px.subarray(i, i + 3)].map(Math.round);
  }
}

const paint = (style: StripStyle, rgb: number[], gain = 1, w = 100, h = 100) => {
  const c = new Raster(w, h);
  paintStrip(c, Uint8Array.from(rgb), rgb.length / 3, { width: w, height: h, style, gain });
  return c;
};

describe('strip painter', () => {
  it('draws tube bands 34 % wide with pixel 0 at the bottom and a gap between tall bands', () => {
    // 2 pixels on 100 px: bands of 50 px, a gap of 6 px (12 % would be 6), so 3 px at each band edge.
    expect(bandGeometry(100, 2)).toEqual({ band: 50, gap: 6 });
    const c = paint('tube', [255, 0, 0, 0, 0, 255]);
    expect(c.at(50, 75)).toEqual([255, 0, 0]); // pixel 0 at the bottom
    expect(c.at(50, 25)).toEqual([0, 0, 255]);
    expect(c.at(50, 51)).toEqual([0, 0, 0]); // the gap above pixel 0
    expect(c.at(50, 48)).toEqual([0, 0, 0]); // the gap below pixel 1
    expect(c.at(50, 54)).toEqual([255, 0, 0]);
    expect(c.at(32, 75)).toEqual([0, 0, 0]); // outside 33..67
    expect(c.at(68, 75)).toEqual([0, 0, 0]);
    const edge = c.at(34, 75)[0]!;
    expect(edge).toBeGreaterThan(0); // soft edge
    expect(edge).toBeLessThan(255);
  });

  it('leaves no gap between short bands and skips unlit pixels', () => {
    expect(bandGeometry(100, 20)).toEqual({ band: 5, gap: 0 });
    const rgb = Array.from({ length: 20 }, (_, i) => (i === 3 ? [0, 255, 0] : [0, 0, 0])).flat();
    const c = paint('tube', rgb);
    for (let y = 80; y < 85; y++) expect(c.at(50, y)).toEqual([0, 255, 0]);
    expect(c.at(50, 79)).toEqual([0, 0, 0]);
    expect(c.at(50, 85)).toEqual([0, 0, 0]);
  });

  it('draws dots as discs of the bounded radius', () => {
    expect(discRadius(50, 100)).toBe(19);
    expect(discRadius(50, 40)).toBe(8);
    expect(discRadius(1, 100)).toBe(1.5);
    const c = paint('dots', [255, 255, 255, 0, 0, 0]);
    expect(c.at(50, 75)).toEqual([255, 255, 255]);
    expect(c.at(50 + 18, 75)).toEqual([255, 255, 255]);
    expect(c.at(50 + 20, 75)).toEqual([0, 0, 0]);
    expect(c.at(50, 75 - 20)).toEqual([0, 0, 0]);
  });

  it('floods with the mean colour raised by at most ×3, then the gain', () => {
    expect(floodColour(Uint8Array.from([100, 0, 0, 0, 50, 0]), 2, 1)).toEqual([150, 75, 0]);
    expect(floodColour(Uint8Array.from([20, 10, 0]), 1, 1)).toEqual([60, 30, 0]);
    const c = paint('flood', [200, 100, 0, 0, 0, 0], 0.4);
    expect(c.at(0, 0)).toEqual([102, 51, 0]);
    expect(c.at(99, 99)).toEqual([102, 51, 0]);
  });

  it('multiplies by the gain and caps at 255', () => {
    expect(paint('tube', [200, 100, 10, 0, 0, 0], 1.5).at(50, 75)).toEqual([255, 150, 15]);
    expect(paint('tube', [200, 100, 10, 0, 0, 0], 0.25).at(50, 75)).toEqual([50, 25, 3]);
  });
});
