// The blink pattern of a camera scan: lead-in, a Barker-7 sync, colour calibration, the codeword
// bits of every LED (Manchester-coded by default) and a tail, one symbol after another.
import { builtinProfile } from '../demoProject';
import { buildCode, codeword, type IdCode } from './idCode';

export type ScanColour = 'white' | 'black' | 'red' | 'green' | 'blue';
export type SymbolKind = 'lead' | 'sync' | 'cal' | 'data' | 'tail';

export interface PatternSymbol {
  kind: SymbolKind;
  /** The fixed colour of every lead, sync, calibration and tail symbol. */
  colour?: ScanColour;
  /** Data symbols: which group of codeword bits, the repeat, and the Manchester half (0 or 1). */
  data?: number;
  repeat?: number;
  half?: 0 | 1;
}

export interface PatternOptions {
  ledCount: number;
  frameRate?: number;
  framesPerSymbol?: number;
  /** `rgb` sends 3 bits per symbol on the three channels, `mono` one bit as grey. */
  colorMode?: 'rgb' | 'mono';
  modulation?: 'manchester' | 'plain';
  minDistance?: number;
  level?: number;
  /** A current budget (mA) for the LEDs that blink, at `mAPerChannel` per full channel. */
  powerBudget_mA?: number;
  mAPerChannel?: number;
  repeats?: number;
  leadIn?: number;
  tail?: number;
  /** Only these LEDs blink; the others stay black. */
  subset?: readonly number[];
}

export interface ScanPattern {
  ledCount: number;
  code: IdCode;
  bitsPerSymbol: 1 | 3;
  modulation: 'manchester' | 'plain';
  level: number;
  symbolMs: number;
  /** Index of the first sync symbol. */
  syncStart: number;
  /** Data symbols per repeat: ⌈code length / bits per symbol⌉. */
  dataSymbols: number;
  repeats: number;
  symbols: PatternSymbol[];
  durationMs: number;
  subset: ReadonlySet<number> | null;
}

export const BARKER7: readonly ScanColour[] = ['white', 'white', 'white', 'black', 'black', 'white', 'black'];

/** The LED level: 1..255, and under a power budget at most ⌊255 b / (3 m c)⌋ but at least 8. */
export function patternLevel(level: number, active: number, budget_mA?: number, mAPerChannel = 20): number {
  let l = Math.min(255, Math.max(1, Math.round(level)));
  if (budget_mA !== undefined && active > 0) {
    l = Math.min(l, Math.max(8, Math.floor((255 * budget_mA) / (3 * active * mAPerChannel))));
  }
  return l;
}

export function buildPattern(o: PatternOptions): ScanPattern {
  if (!(o.ledCount >= 1)) throw new Error('pattern: ledCount must be ≥ 1');
  const framesPerSymbol = o.framesPerSymbol ?? 3;
  if (!(framesPerSymbol >= 1)) throw new Error('pattern: framesPerSymbol must be ≥ 1');
  const code = buildCode(o.ledCount, o.minDistance ?? 4);
  const bitsPerSymbol = (o.colorMode ?? 'rgb') === 'rgb' ? 3 : 1;
  const modulation = o.modulation ?? 'manchester';
  const subset = o.subset ? new Set(o.subset.filter((i) => i >= 0 && i < o.ledCount)) : null;
  const level = patternLevel(o.level ?? 200, subset ? subset.size : o.ledCount, o.powerBudget_mA, o.mAPerChannel);
  const repeats = o.repeats ?? 1;
  const dataSymbols = Math.ceil(code.length / bitsPerSymbol);

  const symbols: PatternSymbol[] = [];
  const fixed = (kind: SymbolKind, colour: ScanColour) => symbols.push({ kind, colour });
  for (let i = 0; i < (o.leadIn ?? 2); i++) fixed('lead', 'black');
  const syncStart = symbols.length;
  for (const c of BARKER7) fixed('sync', c);
  for (const c of bitsPerSymbol === 3 ? (['red', 'green', 'blue', 'black'] as const) : (['black'] as const))
    fixed('cal', c);
  for (let repeat = 0; repeat < repeats; repeat++)
    for (let data = 0; data < dataSymbols; data++) {
      if (modulation === 'manchester') {
        symbols.push({ kind: 'data', data, repeat, half: 0 }, { kind: 'data', data, repeat, half: 1 });
      } else {
        symbols.push({ kind: 'data', data, repeat });
      }
    }
  for (let i = 0; i < (o.tail ?? 2); i++) fixed('tail', 'black');

  const symbolMs = (framesPerSymbol * 1000) / (o.frameRate ?? 30);
  return {
    ledCount: o.ledCount,
    code,
    bitsPerSymbol,
    modulation,
    level,
    symbolMs,
    syncStart,
    dataSymbols,
    repeats,
    symbols,
    durationMs: symbols.length * symbolMs,
    subset,
  };
}

const FIXED: Record<ScanColour, readonly [number, number, number]> = {
  white: [1, 1, 1],
  black: [0, 0, 0],
  red: [1, 0, 0],
  green: [0, 1, 0],
  blue: [0, 0, 1],
};

/** LED `led`'s colour (RGB bytes) in symbol `index` of the pattern. */
export function ledColour(p: ScanPattern, index: number, led: number): [number, number, number] {
  const s = p.symbols[index];
  if (!s || led < 0 || led >= p.ledCount || (p.subset && !p.subset.has(led))) return [0, 0, 0];
  if (s.kind !== 'data') {
    const [r, g, b] = FIXED[s.colour ?? 'black'];
    return [r * p.level, g * p.level, b * p.level];
  }
  const word = codeword(p.code, led);
  const on: number[] = [];
  for (let c = 0; c < p.bitsPerSymbol; c++) {
    const bit = s.data! * p.bitsPerSymbol + c;
    const value = bit < p.code.length ? Math.floor(word / 2 ** bit) % 2 : 0;
    // Manchester: a 1 is lit in the first half, a 0 in the second.
    on.push(s.half === 1 ? 1 - value : value);
  }
  if (p.bitsPerSymbol === 1) return [on[0]! * p.level, on[0]! * p.level, on[0]! * p.level];
  return [on[0]! * p.level, on[1]! * p.level, on[2]! * p.level];
}

/** How many data symbols (a Manchester pair counting once) have started up to symbol `index`. */
export function dataShown(p: ScanPattern, index: number): number {
  let n = 0;
  for (let i = 0; i <= index && i < p.symbols.length; i++) {
    const s = p.symbols[i]!;
    if (s.kind === 'data' && s.half !== 1) n++;
  }
  return n;
}

/** The prop the handbook's scan widget shows. */
export const SCAN_PROFILE = 'lf.fan.7rib';

/** The fan's pattern as the widget shows it: 30 fps, 3 frames per symbol, in colour. */
export function fanPattern(): ScanPattern {
  const profile = builtinProfile(SCAN_PROFILE);
  return buildPattern({ ledCount: profile.pixels.count, frameRate: 30, framesPerSymbol: 3, colorMode: 'rgb' });
}
