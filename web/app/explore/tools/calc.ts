// The build calculators shared by the tools and the help widgets: the LED bus model (with the
// APA102 frame length), the POV calculator, the power model, wire gauge, battery runtime, the
// parts list with its share text and the LED chip picker. Pure functions of their inputs; texts
// come back as dictionary keys with their values so every caller can word them in its language.
import { ledChipTable, type LedChipInfo, type LedModel } from '../../authoring/props/profile';

export type ChipBus = Pick<
  LedChipInfo,
  | 'protocol'
  | 'maxClockHz'
  | 'bitDepth'
  | 'channels'
  | 'pwmHz'
  | 'globalBrightnessBits'
  | 'maxCurrentPerChannel_mA'
  | 'idleCurrentPerLed_mA'
>;

/** A text to show: a dictionary key and the values it is filled with. */
export interface Note {
  key: string;
  values?: Record<string, string | number>;
}

// ---------------------------------------------------------------------------------------------
// Bus model

/** Bits of one frame on a clocked bus: start frame, one word per LED (two for 16-bit), end frame. */
export function clockedFrameBits(n: number, bitDepth: 8 | 16 = 8): number {
  return 32 + (bitDepth === 16 ? 64 : 32) * n + Math.max(32, Math.ceil(n / 2));
}

/** Bits of one APA102 frame for n LEDs. */
export function apa102FrameBits(n: number): number {
  return clockedFrameBits(n, 8);
}

export interface BusModel {
  clockHz: number;
  bitsPerLed: number;
  bitsPerFrame: number;
  fps: number;
  ledsPerSecond: number;
}

/** Frame size and rates of n LEDs of a chip at clock c (clockless chips always run at their own rate). */
export function busModel(chip: ChipBus, n: number, clockHz: number = chip.maxClockHz): BusModel {
  const c = chip.protocol === 'clockless' ? chip.maxClockHz : Math.min(clockHz, chip.maxClockHz);
  const bitsPerLed = chip.protocol === 'clocked' ? 32 : 8 * chip.channels * (chip.bitDepth === 16 ? 2 : 1);
  const bitsPerFrame =
    chip.protocol === 'clocked' ? clockedFrameBits(n, chip.bitDepth) : bitsPerLed * n + Math.ceil(0.00028 * c - 1e-9);
  return { clockHz: c, bitsPerLed, bitsPerFrame, fps: c / bitsPerFrame, ledsPerSecond: c / bitsPerLed };
}

// ---------------------------------------------------------------------------------------------
// POV calculator

export interface PovInput {
  leds: number;
  chip: LedModel;
  clockMHz: number;
  rate: number;
  revPerSec: number;
  radiusM: number;
}

export const POV_DEFAULTS: PovInput = {
  leds: 72,
  chip: 'APA102',
  clockMHz: 16,
  rate: 480,
  revPerSec: 2,
  radiusM: 0.5,
};

export interface PovResult {
  bus: BusModel;
  ceiling: number;
  rate: number;
  overCeiling: boolean;
  singleWire: boolean;
  columnsPerRev: number;
  degPerColumn: number;
  squarePixels: number;
  tipSpeed: number;
  columnWidthMm: number;
  wideColumns: boolean;
  aspect: number;
  sectors: number;
}

/** Above this column width at the tip (mm) the picture falls apart into stripes. */
export const WIDE_COLUMN_MM = 15;

export function povCalc(inp: PovInput, chip: ChipBus = ledChipTable[inp.chip]): PovResult {
  const bus = busModel(chip, inp.leds, inp.clockMHz * 1e6);
  const ceiling = bus.fps;
  const rate = Math.min(inp.rate, ceiling);
  const columnsPerRev = rate / inp.revPerSec;
  const tipSpeed = 2 * Math.PI * inp.radiusM * inp.revPerSec;
  const columnWidthMm = (tipSpeed / rate) * 1000;
  return {
    bus,
    ceiling,
    rate,
    overCeiling: inp.rate > ceiling,
    singleWire: chip.protocol === 'clockless',
    columnsPerRev,
    degPerColumn: 360 / columnsPerRev,
    squarePixels: Math.ceil(2 * Math.PI * inp.leds),
    tipSpeed,
    columnWidthMm,
    wideColumns: columnWidthMm > WIDE_COLUMN_MM,
    aspect: columnsPerRev / 2 / inp.leds,
    sectors: Math.max(3, Math.min(720, Math.floor(columnsPerRev))),
  };
}

// ---------------------------------------------------------------------------------------------
// Power model

export const BOARD_MA = 110;
export const USABLE_SHARE = 0.85;

export interface PowerInput {
  n: number;
  channels?: number;
  maxPerChannel_mA?: number;
  idlePerLed_mA?: number;
  level: number;
  brightness: number;
  limiter_mA: number;
  capacity_mAh: number;
  setMs?: number;
}

export interface PowerResult {
  led: number;
  idle: number;
  raw: number;
  cap: number;
  limited: number;
  total: number;
  worst: number;
  peak: number;
  limiting: boolean;
  usable: number;
  runtimeH: number;
  mAhPerSet: number;
  setsPerCharge: number;
  leftAfterSet: number;
  cRate: number;
  awg: number;
}

export function powerModel(p: PowerInput): PowerResult {
  const channels = p.channels ?? 3;
  const perCh = p.maxPerChannel_mA ?? 20;
  const idlePer = p.idlePerLed_mA ?? 0.8;
  const led = p.n * channels * perCh * p.level * p.brightness;
  const idle = p.n * idlePer;
  const raw = led + idle;
  const cap = p.limiter_mA > 0 ? p.limiter_mA + idle : Infinity;
  const limited = Math.min(raw, cap);
  const total = limited + BOARD_MA;
  const worst = p.n * channels * perCh + idle;
  const peak = Math.min(worst, cap) + BOARD_MA;
  const usable = USABLE_SHARE * p.capacity_mAh;
  const mAhPerSet = (total * (p.setMs ?? 0)) / 3_600_000;
  return {
    led,
    idle,
    raw,
    cap,
    limited,
    total,
    worst,
    peak,
    limiting: raw > cap,
    usable,
    runtimeH: usable / total,
    mAhPerSet,
    setsPerCharge: mAhPerSet > 0 ? Math.floor(usable / mAhPerSet) : Infinity,
    leftAfterSet: usable > 0 ? Math.min(1, Math.max(0, 1 - mAhPerSet / usable)) : 0,
    cRate: p.capacity_mAh > 0 ? peak / p.capacity_mAh : Infinity,
    awg: wireGauge(peak),
  };
}

/** The power wire for a peak current (mA): each step holds up to and including its current. */
export function wireGauge(peak_mA: number): number {
  if (peak_mA <= 1000) return 26;
  if (peak_mA <= 2000) return 24;
  if (peak_mA <= 3500) return 22;
  if (peak_mA <= 5000) return 20;
  if (peak_mA <= 7500) return 18;
  return 16;
}

/** Hours as "<h> h <mm> min", or "∞" when the runtime has no end. */
export function fmtRuntime(hours: number): string {
  if (!Number.isFinite(hours) || hours < 0) return '∞';
  const total = Math.floor(hours * 60);
  return `${Math.floor(total / 60)} h ${String(total % 60).padStart(2, '0')} min`;
}

export type BarTone = 'ok' | 'warn' | 'bad';
export interface BatteryBar {
  run: number;
  left: number;
  tone: BarTone;
}

/** The battery after each of min(8, max(1, sets + 1)) runs of a set using `usedShare` of it. */
export function batteryBars(usedShare: number, sets: number): BatteryBar[] {
  const count = Math.min(8, Math.max(1, Number.isFinite(sets) ? sets + 1 : 8));
  return Array.from({ length: count }, (_, i) => {
    const run = i + 1;
    const left = Math.max(0, 1 - usedShare * run);
    return { run, left, tone: left > 0.3 ? 'ok' : left > 0.1 ? 'warn' : 'bad' };
  });
}

// ---------------------------------------------------------------------------------------------
// Parts list

export const BOM_KINDS = ['poi', 'vpoi', 'staff', 'fan', 'hoop', 'chair'] as const;
export type BomKind = (typeof BOM_KINDS)[number];

export interface BomKindInfo {
  profile: string;
  density: number;
  cellMah: number;
  unitsPerSet: number;
  cellsPerUnit: number;
}

export const BOM_KIND_INFO: Readonly<Record<BomKind, BomKindInfo>> = {
  poi: { profile: 'lf.poi.apa102.20', density: 144, cellMah: 1000, unitsPerSet: 2, cellsPerUnit: 1 },
  vpoi: { profile: 'lf.visualpoi.apa102.72', density: 144, cellMah: 2500, unitsPerSet: 2, cellsPerUnit: 1 },
  staff: { profile: 'lf.staff.2x36', density: 144, cellMah: 3000, unitsPerSet: 1, cellsPerUnit: 1 },
  fan: { profile: 'lf.fan.7rib', density: 60, cellMah: 2500, unitsPerSet: 2, cellsPerUnit: 1 },
  hoop: { profile: 'lf.hoop.100', density: 60, cellMah: 3000, unitsPerSet: 1, cellsPerUnit: 1 },
  chair: { profile: 'lf.chair.frame', density: 60, cellMah: 5000, unitsPerSet: 1, cellsPerUnit: 2 },
};

/** Metres of strip for `units` props of `ledsPerUnit` LEDs, with 0.2 m to spare, up to the next 10 cm. */
export function stripMetres(ledsPerUnit: number, density: number, units: number): number {
  // The small epsilon keeps an exact length (1.2 m) from rounding up through float noise.
  return Math.ceil(((ledsPerUnit / density) * units + 0.2) * 10 - 1e-9) / 10;
}

export type QtyUnit = 'pcs' | 'm' | 'wire' | 'set';
export interface BomLine {
  key: string;
  qty: number;
  unit: QtyUnit;
  price: number;
  tool: boolean;
}

export interface Bom {
  kind: BomKind;
  sets: number;
  units: number;
  ledsPerUnit: number;
  metres: number;
  lines: BomLine[];
}

export function bomFor(kind: BomKind, sets: number, ledsPerUnit: number): Bom {
  const info = BOM_KIND_INFO[kind];
  const units = info.unitsPerSet * sets;
  const metres = stripMetres(ledsPerUnit, info.density, units);
  const perMetre = info.density >= 144 ? 22 : 9;
  const part = (key: string, qty: number, unit: QtyUnit, price: number): BomLine => ({
    key,
    qty,
    unit,
    price: Math.round(price * 100) / 100,
    tool: false,
  });
  const tool = (key: string, price: number): BomLine => ({ key, qty: 1, unit: 'pcs', price, tool: true });
  const lines: BomLine[] = [
    part('board', units, 'pcs', 18 * units),
    part('strip', metres, 'm', perMetre * metres),
    part('cell', units * info.cellsPerUnit, 'pcs', 7 * units * info.cellsPerUnit),
    part('wire-data', units, 'wire', 3),
    part('wire-power', units, 'wire', 3),
    part('conn', units, 'pcs', 0.5 * units),
    part('shrink', 1, 'set', 6),
    part('diffuser', units, 'pcs', 5 * units),
    part('caps', units, 'pcs', 2 * units),
  ];
  if (kind === 'fan') lines.push(part('buffer', units, 'pcs', 0.6 * units));
  lines.push(tool('iron', 45), tool('dmm', 20), tool('psu', 35), tool('usb', 5));
  return { kind, sets, units, ledsPerUnit, metres, lines };
}

export interface BomTotals {
  toBuy: number;
  tools: number;
}

/** The unticked part lines' sum (tools apart) and the tools' total. */
export function bomTotals(bom: Bom, have: ReadonlySet<string>): BomTotals {
  let toBuy = 0;
  let tools = 0;
  for (const l of bom.lines) {
    if (l.tool) tools += l.price;
    else if (!have.has(l.key)) toBuy += l.price;
  }
  return { toBuy: Math.round(toBuy * 100) / 100, tools };
}

export interface BomWords {
  kindName: string;
  lineText: (key: string) => string;
  qtyText: (line: BomLine) => string;
  toolMark: string;
}

/** The list to share: the kind and sets, an empty line, then one line per item. */
export function bomShareText(bom: Bom, have: ReadonlySet<string>, w: BomWords): string {
  const rows = bom.lines.map(
    (l) => `${have.has(l.key) ? '✓' : '☐'} ${w.lineText(l.key)} — ${w.qtyText(l)}${l.tool ? w.toolMark : ''}`,
  );
  return [`${w.kindName} × ${bom.sets}`, '', ...rows].join('\n');
}

// ---------------------------------------------------------------------------------------------
// LED chip picker

export const CHIP_USES = ['pov', 'flow', 'static', 'battery'] as const;
export type ChipUse = (typeof CHIP_USES)[number];
export const PICKER_CHIPS: readonly string[] = [
  'APA102',
  'APA102-2020',
  'SK9822',
  'HD107S',
  'HD108',
  'WS2812B',
  'WS2812C-2020',
  'SK6812',
  'SK6812-RGBW',
  'WS2815',
];

export interface ChipPick {
  model: string;
  chip: ChipBus;
  score: number;
  pros: Note[];
  cons: Note[];
  fps: number;
  ledsPerSecond: number;
  pwmKHz: number;
  maxMaPerLed: number;
}

const kHz = (hz: number) => Math.round(hz / 100) / 10;

export function scoreChip(model: string, chip: ChipBus, use: ChipUse, leds: number): ChipPick {
  const bus = busModel(chip, leds);
  const clocked = chip.protocol === 'clocked';
  let score = 50;
  const pros: Note[] = [];
  const cons: Note[] = [];
  if (use === 'pov') {
    if (clocked) {
      score += 30;
      pros.push({ key: 'tools.leds.why.clocked' });
    } else {
      score -= 40;
      cons.push({ key: 'tools.leds.why.singleWire' });
    }
    if (chip.pwmHz >= 19000) {
      score += 15;
      pros.push({ key: 'tools.leds.why.fastPwm', values: { khz: kHz(chip.pwmHz) } });
    } else if (clocked) {
      score -= 10;
      cons.push({ key: 'tools.leds.why.slowPwm', values: { khz: kHz(chip.pwmHz) } });
    }
    if (bus.fps >= 2000) score += 5;
  } else if (use === 'flow') {
    if (chip.globalBrightnessBits > 0 || chip.bitDepth === 16) {
      score += 20;
      pros.push({ key: 'tools.leds.why.smooth' });
    }
    if (clocked) score += 10;
    if (bus.fps < 200) {
      score -= 15;
      cons.push({ key: 'tools.leds.why.lowFps', values: { fps: Math.round(bus.fps), n: leds } });
    }
  } else if (use === 'static') {
    if (!clocked) {
      score += 20;
      pros.push({ key: 'tools.leds.why.simple' });
    }
    if (model === 'WS2815') {
      score += 10;
      pros.push({ key: 'tools.leds.why.ws2815' });
    }
  } else {
    score += Math.round((1 - chip.idleCurrentPerLed_mA) * 40);
    if (chip.idleCurrentPerLed_mA <= 0.7) {
      pros.push({ key: 'tools.leds.why.lowIdle', values: { ma: chip.idleCurrentPerLed_mA } });
    }
    if (chip.maxCurrentPerChannel_mA <= 10) {
      score += 10;
      pros.push({ key: 'tools.leds.why.small' });
    }
  }
  if (chip.channels === 4) pros.push({ key: 'tools.leds.why.rgbw' });
  if (chip.bitDepth === 16) pros.push({ key: 'tools.leds.why.16bit' });
  return {
    model,
    chip,
    score,
    pros,
    cons,
    fps: bus.fps,
    ledsPerSecond: bus.ledsPerSecond,
    pwmKHz: kHz(chip.pwmHz),
    maxMaPerLed: chip.maxCurrentPerChannel_mA * chip.channels,
  };
}

/** The picker's chips present in the table, best first (score, then model name). */
export function rankChips(
  use: ChipUse,
  leds: number,
  table: Readonly<Record<string, ChipBus>> = ledChipTable,
): ChipPick[] {
  return PICKER_CHIPS.filter((m) => m in table)
    .map((m) => scoreChip(m, table[m]!, use, leds))
    .sort((a, b) => b.score - a.score || (a.model < b.model ? -1 : a.model > b.model ? 1 : 0));
}
