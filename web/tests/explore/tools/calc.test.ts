import { describe, expect, it } from 'vitest';
import { ledChipTable } from '../../../app/authoring/props/profile';
import {
  apa102FrameBits,
  batteryBars,
  bomFor,
  bomShareText,
  bomTotals,
  busModel,
  fmtRuntime,
  POV_DEFAULTS,
  povCalc,
  powerModel,
  rankChips,
  stripMetres,
  wireGauge,
  type BomLine,
} from '../../../app/explore/tools/calc';

describe('bus model', () => {
  it.each([
    // chip, LEDs, clock, bits per frame, frames per second (rounded)
    ['APA102', 72, 16e6, 2372, 6745],
    ['APA102', 288, 1e6, 9392, 106],
    ['APA102', 8, 16e6, 32 + 256 + 32, 50000],
    ['APA102', 64, 16e6, 32 + 2048 + 32, 7576],
    ['APA102', 66, 16e6, 32 + 2112 + 33, 7350],
    ['HD108', 72, 40e6, 32 + 64 * 72 + 36, 8554],
    ['WS2812B', 300, 800_000, 7424, 108],
    ['SK6812-RGBW', 100, 800_000, 3200 + 224, 234],
  ] as const)('%s with %i LEDs at %d Hz: %i bits, %i fps', (chip, n, c, bits, fps) => {
    const bus = busModel(ledChipTable[chip], n, c);
    expect(bus.bitsPerFrame).toBe(bits);
    expect(Math.round(bus.fps)).toBe(fps);
  });

  it('runs a clockless chip at its own rate whatever the clock asked', () => {
    expect(busModel(ledChipTable.WS2812B, 300, 16e6).clockHz).toBe(800_000);
    expect(busModel(ledChipTable.WS2812B, 300, 16e6).ledsPerSecond).toBe(800_000 / 24);
  });

  it('caps a clocked chip at its fastest clock', () => {
    expect(busModel(ledChipTable.SK9822, 72, 40e6).clockHz).toBe(15e6);
    expect(busModel(ledChipTable.APA102, 72, 16e6).ledsPerSecond).toBe(500_000);
  });

  it('apa102FrameBits agrees with the bus model', () => {
    for (const n of [1, 8, 63, 64, 65, 72, 288]) {
      expect(apa102FrameBits(n)).toBe(busModel(ledChipTable.APA102, n, 1e6).bitsPerFrame);
    }
  });
});

describe('POV calculator', () => {
  it('shows the defaults', () => {
    const r = povCalc(POV_DEFAULTS);
    expect(Math.round(r.ceiling)).toBe(6745);
    expect(r.rate).toBe(480);
    expect(r.overCeiling).toBe(false);
    expect(r.columnsPerRev).toBe(240);
    expect(r.degPerColumn).toBe(1.5);
    expect(r.squarePixels).toBe(453);
    expect(r.tipSpeed).toBeCloseTo(6.2832, 4);
    expect(r.columnWidthMm).toBeCloseTo(13.09, 2);
    expect(r.wideColumns).toBe(false);
    expect(r.aspect).toBeCloseTo(240 / 2 / 72, 9);
    expect(r.sectors).toBe(240);
  });

  it('holds the rate at the bus ceiling and warns', () => {
    const r = povCalc({ ...POV_DEFAULTS, leds: 288, clockMHz: 1, rate: 4000 });
    expect(r.bus.bitsPerFrame).toBe(9392);
    expect(Math.floor(r.ceiling)).toBe(106);
    expect(r.rate).toBe(r.ceiling);
    expect(r.overCeiling).toBe(true);
  });

  it.each([
    [410, true],
    [420, false],
  ])('warns about wide columns above 15 mm (rate %i)', (rate, warn) => {
    const r = povCalc({ ...POV_DEFAULTS, rate });
    expect(r.columnWidthMm > 15).toBe(warn);
    expect(r.wideColumns).toBe(warn);
  });

  it('names single-wire chips', () => {
    expect(povCalc({ ...POV_DEFAULTS, chip: 'WS2812B' }).singleWire).toBe(true);
    expect(povCalc(POV_DEFAULTS).singleWire).toBe(false);
  });

  it.each([
    [50, 5, 10, 10],
    [50, 0.5, 100, 100],
    [4000, 0.5, 8000, 720],
    [60, 5, 12, 12],
    [50, 5, 2, 3],
  ])('rate %i at %d rev/s: %i columns, %i sectors', (rate, rev, cols, sectors) => {
    const leds = cols === 2 ? 8 : 72;
    const r = povCalc({ ...POV_DEFAULTS, leds, rate: cols === 2 ? 10 : rate, revPerSec: rev });
    expect(r.columnsPerRev).toBeCloseTo(cols, 9);
    expect(r.sectors).toBe(sectors);
  });
});

describe('power model', () => {
  const staff = { n: 72, level: 1, brightness: 1, capacity_mAh: 2500 };
  it('adds LEDs, idle and the board and caps at the limiter', () => {
    const r = powerModel({ ...staff, limiter_mA: 1500 });
    expect(r.led).toBe(72 * 3 * 20);
    expect(r.idle).toBeCloseTo(57.6, 9);
    expect(r.cap).toBeCloseTo(1557.6, 9);
    expect(r.limited).toBeCloseTo(1557.6, 9);
    expect(r.total).toBeCloseTo(1667.6, 9);
    expect(r.limiting).toBe(true);
    expect(r.worst).toBeCloseTo(4377.6, 9);
    expect(r.peak).toBeCloseTo(1667.6, 9);
    expect(r.awg).toBe(24);
  });

  it('a limiter of 0 never limits', () => {
    for (const level of [0, 0.5, 1]) {
      const r = powerModel({ ...staff, n: 600, level, limiter_mA: 0 });
      expect(r.limited).toBe(r.raw);
      expect(r.limiting).toBe(false);
      expect(r.peak).toBeCloseTo(r.worst + 110, 9);
    }
  });

  it('works out runtime, sets and what is left', () => {
    const r = powerModel({
      n: 20,
      level: 0.5,
      brightness: 0.8,
      limiter_mA: 1500,
      capacity_mAh: 1000,
      setMs: 5 * 60_000,
    });
    // 20 × 3 × 20 × 0.4 = 480 LED mA + 16 idle + 110 board
    expect(r.total).toBeCloseTo(606, 9);
    expect(r.usable).toBe(850);
    expect(r.runtimeH).toBeCloseTo(850 / 606, 9);
    expect(r.mAhPerSet).toBeCloseTo(50.5, 9);
    expect(r.setsPerCharge).toBe(16);
    expect(r.leftAfterSet).toBeCloseTo(1 - 50.5 / 850, 9);
    expect(r.cRate).toBeCloseTo(r.peak / 1000, 9);
  });

  it('clamps what is left after a set too long for the cell', () => {
    const r = powerModel({ n: 600, level: 1, brightness: 1, limiter_mA: 0, capacity_mAh: 300, setMs: 45 * 60_000 });
    expect(r.leftAfterSet).toBe(0);
    expect(r.setsPerCharge).toBe(0);
  });

  it.each([
    [999, 26],
    [1000, 26],
    [1001, 24],
    [2000, 24],
    [2001, 22],
    [3500, 22],
    [3501, 20],
    [5000, 20],
    [5001, 18],
    [7500, 18],
    [7501, 16],
  ])('wire gauge at %i mA is AWG %i', (ma, awg) => {
    expect(wireGauge(ma)).toBe(awg);
  });

  it.each([
    [Infinity, '∞'],
    [NaN, '∞'],
    [0, '0 h 00 min'],
    [1.5, '1 h 30 min'],
    [850 / 606, '1 h 24 min'],
    [12.999, '12 h 59 min'],
  ])('runtime %d reads %s', (h, text) => {
    expect(fmtRuntime(h)).toBe(text);
  });

  it('draws the battery bars with their tones', () => {
    expect(batteryBars(0.25, 3).map((b) => [b.left, b.tone])).toEqual([
      [0.75, 'ok'],
      [0.5, 'ok'],
      [0.25, 'warn'],
      [0, 'bad'],
    ]);
    expect(batteryBars(0.01, 84)).toHaveLength(8);
    expect(batteryBars(2, 0)).toEqual([{ run: 1, left: 0, tone: 'bad' }]);
    // either side of 30 % and 10 %
    expect(batteryBars(0.6875, 1)[0]!.tone).toBe('ok');
    expect(batteryBars(0.71875, 1)[0]!.tone).toBe('warn');
    expect(batteryBars(0.875, 1)[0]!.tone).toBe('warn');
    expect(batteryBars(0.90625, 1)[0]!.tone).toBe('bad');
  });
});

describe('parts list', () => {
  it('2 sets of poi: 4 boards at 72 € and 0.8 m of strip', () => {
    const bom = bomFor('poi', 2, 20);
    expect(bom.units).toBe(4);
    const board = bom.lines.find((l) => l.key === 'board')!;
    expect([board.qty, board.price]).toEqual([4, 72]);
    expect(bom.metres).toBe(0.8);
    expect(bom.lines.find((l) => l.key === 'strip')!.price).toBeCloseTo(17.6, 9);
  });

  it.each([
    [72, 144, 2, 1.2],
    [144, 144, 1, 1.2],
    [20, 144, 2, 0.5],
    [100, 60, 1, 1.9],
    [30, 60, 1, 0.7],
  ])('%i LEDs at %i/m × %i units need %d m', (n, d, u, m) => {
    expect(stripMetres(n, d, u)).toBe(m);
  });

  it('adds the buffer only for fans and doubles the chair cells', () => {
    expect(bomFor('fan', 1, 100).lines.some((l) => l.key === 'buffer')).toBe(true);
    expect(bomFor('poi', 1, 20).lines.some((l) => l.key === 'buffer')).toBe(false);
    expect(bomFor('chair', 3, 100).lines.find((l) => l.key === 'cell')!.qty).toBe(6);
    expect(bomFor('fan', 1, 100).lines.find((l) => l.key === 'strip')!.price).toBeCloseTo(9 * 3.6, 9);
  });

  it('sums the unticked parts without the tools', () => {
    const bom = bomFor('poi', 1, 20);
    const all = bomTotals(bom, new Set());
    // 36 board + 22 × 0.5 strip + 14 cells + 3 + 3 + 1 conn + 6 + 10 diffusers + 4 caps
    expect(all.toBuy).toBe(36 + 11 + 14 + 3 + 3 + 1 + 6 + 10 + 4);
    expect(all.tools).toBe(105);
    expect(bomTotals(bom, new Set(['board', 'iron'])).toBuy).toBe(all.toBuy - 36);
  });

  it('writes the share text line by line', () => {
    const bom = bomFor('poi', 2, 20);
    const qty = (l: BomLine) =>
      l.unit === 'm'
        ? `${l.qty} m`
        : l.unit === 'wire'
          ? `${l.qty} × 2 × 20 cm`
          : l.unit === 'set'
            ? '1 set'
            : `${l.qty} pcs`;
    const text = bomShareText(bom, new Set(['board', 'dmm']), {
      kindName: 'Poi',
      lineText: (k) => k.toUpperCase(),
      qtyText: qty,
      toolMark: ' (tool)',
    });
    expect(text.split('\n')).toEqual([
      'Poi × 2',
      '',
      '✓ BOARD — 4 pcs',
      '☐ STRIP — 0.8 m',
      '☐ CELL — 4 pcs',
      '☐ WIRE-DATA — 4 × 2 × 20 cm',
      '☐ WIRE-POWER — 4 × 2 × 20 cm',
      '☐ CONN — 4 pcs',
      '☐ SHRINK — 1 set',
      '☐ DIFFUSER — 4 pcs',
      '☐ CAPS — 4 pcs',
      '☐ IRON — 1 pcs (tool)',
      '✓ DMM — 1 pcs (tool)',
      '☐ PSU — 1 pcs (tool)',
      '☐ USB — 1 pcs (tool)',
    ]);
  });
});

describe('LED chip picker', () => {
  const order = (use: Parameters<typeof rankChips>[0], n = 72) => rankChips(use, n).map((c) => `${c.model}:${c.score}`);
  it('ranks for POV', () => {
    expect(order('pov')).toEqual([
      'APA102:100',
      'APA102-2020:100',
      'HD107S:100',
      'HD108:100',
      'SK9822:75',
      'SK6812:10',
      'SK6812-RGBW:10',
      'WS2812B:10',
      'WS2812C-2020:10',
      'WS2815:10',
    ]);
  });
  it('ranks for flow at 300 LEDs with the low-fps caution', () => {
    const r = rankChips('flow', 300);
    expect(r.map((c) => `${c.model}:${c.score}`)).toEqual([
      'APA102:80',
      'APA102-2020:80',
      'HD107S:80',
      'HD108:80',
      'SK9822:80',
      'SK6812:35',
      'SK6812-RGBW:35',
      'WS2812B:35',
      'WS2812C-2020:35',
      'WS2815:35',
    ]);
    expect(r.find((c) => c.model === 'WS2812B')!.cons).toEqual([
      { key: 'tools.leds.why.lowFps', values: { fps: 108, n: 300 } },
    ]);
  });
  it('ranks for decor', () => {
    expect(order('static')[0]).toBe('WS2815:80');
    expect(order('static').slice(1, 6)).toEqual([
      'SK6812:70',
      'SK6812-RGBW:70',
      'WS2812B:70',
      'WS2812C-2020:70',
      'APA102:50',
    ]);
  });
  it('ranks for battery', () => {
    expect(order('battery')).toEqual([
      'WS2812C-2020:80',
      'APA102-2020:68',
      'HD107S:62',
      'HD108:62',
      'APA102:58',
      'SK9822:58',
      'SK6812:50',
      'SK6812-RGBW:50',
      'WS2812B:50',
      'WS2815:50',
    ]);
    const c2020 = rankChips('battery', 72)[0]!;
    expect(c2020.pros.map((p) => p.key)).toEqual(['tools.leds.why.lowIdle', 'tools.leds.why.small']);
  });
  it('notes RGBW and 16-bit chips and the card figures', () => {
    const rgbw = rankChips('pov', 72).find((c) => c.model === 'SK6812-RGBW')!;
    expect(rgbw.pros.map((p) => p.key)).toContain('tools.leds.why.rgbw');
    expect(rgbw.maxMaPerLed).toBe(72);
    const hd = rankChips('pov', 72).find((c) => c.model === 'HD108')!;
    expect(hd.pros.map((p) => p.key)).toContain('tools.leds.why.16bit');
    expect(hd.pwmKHz).toBe(27);
    const sk = rankChips('pov', 72).find((c) => c.model === 'SK9822')!;
    expect(sk.cons).toEqual([{ key: 'tools.leds.why.slowPwm', values: { khz: 4.7 } }]);
  });
  it('leaves out chips missing from the table', () => {
    expect(rankChips('pov', 72, { APA102: ledChipTable.APA102 }).map((c) => c.model)).toEqual(['APA102']);
  });
});
