// The reference interpreter: renders a script blob for one frame exactly as the render engine's
// machine does (same inputs, same integer arithmetic, same budgets), so that previews, the script
// playground and tests show the prop's colours bit for bit.
import { hsvToRgb } from '../color/hsv';
import {
  Input,
  readScriptHeader,
  SCRIPT_HEADER_SIZE,
  SCRIPT_INPUT_COUNT,
  SCRIPT_MAX_STACK,
  SCRIPT_NO_FRAME_ENTRY,
  type ScriptHeader,
} from './bytecode';
import {
  hash32,
  I32_MAX,
  I32_MIN,
  noise2,
  q16Div,
  q16Mod,
  q16Mul,
  q16Smooth,
  q16Sqrt,
  sat32,
  sin16,
  floor16,
} from './fixed';
import { scriptCode, verifyScriptBlob } from './verify';

/** One stop of a clip palette: position 0..255 and an 8-bit colour. */
export interface ScriptPaletteStop {
  pos: number;
  r: number;
  g: number;
  b: number;
}

export interface RenderScriptOptions {
  /** Time since the clip's start, µs (default 0). */
  tUs?: number | bigint;
  /** The clip's length, µs (default 0). */
  TUs?: number | bigint;
  /** The show time, µs (default `tUs`). */
  showTUs?: number | bigint;
  /** Tempo, Q16.16 beats per minute (default 120.0). */
  bpmQ16?: number | null;
  /** The clip's beat position, Q16.16; without it the beats follow from the show time and tempo. */
  beatQ16?: number | null;
  /** The prop's angle, Q16 turn; null when unknown. */
  angleQ16?: number | null;
  seed?: number;
  /** Control values (engine values) by slot; missing ones take the blob's defaults. */
  controls?: ArrayLike<number | null | undefined>;
  /** The clip's palettes as stop lists, slot 0 first. */
  palettes?: readonly (readonly ScriptPaletteStop[])[];
}

const RAINBOW = [
  0xff0000, 0xd52a00, 0xab5500, 0xab7f00, 0xabab00, 0x56d500, 0x00ff00, 0x00d52a, 0x00ab55, 0x0056aa, 0x0000ff,
  0x2a00d5, 0x5500ab, 0x7f0081, 0xab0055, 0xd5002b,
];
const HEAT = [
  0x000000, 0x330000, 0x660000, 0x990000, 0xcc0000, 0xff0000, 0xff3300, 0xff6600, 0xff9900, 0xffcc00, 0xffff00,
  0xffff33, 0xffff66, 0xffff99, 0xffffcc, 0xffffff,
];

// The pixel the output built-ins write: 16-bit channels.
type Pixel = Uint16Array;

// From 0xRRGGBB a towards b by the Q16 fraction f (0..65535), per channel in 16 bits.
function lerpColour(out: Pixel, a: number, b: number, f: number): void {
  for (let c = 0; c < 3; c++) {
    const shift = 16 - 8 * c;
    const ca = (a >> shift) & 255;
    const cb = (b >> shift) & 255;
    out[c] = ca * 257 + floor16(f * (cb - ca) * 257);
  }
}

function builtinPalette(out: Pixel, table: readonly number[], wraps: boolean, x: number): void {
  const segment = x >> 12;
  const fraction = (x & 4095) << 4;
  if (!wraps && segment === 15) {
    out[0] = out[1] = out[2] = 65535;
    return;
  }
  lerpColour(out, table[segment]!, table[(segment + 1) & 15]!, fraction);
}

function clipPalette(out: Pixel, stops: readonly ScriptPaletteStop[], x: number): void {
  const set = (s: ScriptPaletteStop) => {
    out[0] = (s.r & 255) * 257;
    out[1] = (s.g & 255) * 257;
    out[2] = (s.b & 255) * 257;
  };
  const first = stops[0]!;
  if (x <= first.pos * 256) return set(first);
  for (let g = 0; g + 1 < stops.length; g++) {
    const lo = stops[g]!;
    const hi = stops[g + 1]!;
    const h = hi.pos * 256;
    if (x >= h) continue;
    const l = lo.pos * 256;
    const m = h > l ? Math.floor(((x - l) * 65536) / (h - l)) : 65536;
    const mix = (a: number, b: number) => (a + floor16((b - a) * m)) & 0xffff;
    out[0] = mix((lo.r & 255) * 257, (hi.r & 255) * 257);
    out[1] = mix((lo.g & 255) * 257, (hi.g & 255) * 257);
    out[2] = mix((lo.b & 255) * 257, (hi.b & 255) * 257);
    return;
  }
  set(stops[stops.length - 1]!);
}

// The palette built-in: number p (the integer part of its argument) sampled at x (0..65535).
function paintPalette(out: Pixel, palettes: readonly (readonly ScriptPaletteStop[])[], p: number, x: number): void {
  if (p === -1) return builtinPalette(out, HEAT, false, x);
  const stops = p >= 0 ? palettes[p] : undefined;
  if (stops === undefined || stops.length < 2) return builtinPalette(out, RAINBOW, true, x);
  clipPalette(out, stops, x);
}

const MICROS = 1_000_000n;
const Q16_MAX = BigInt(I32_MAX);
const Q16_MIN = BigInt(I32_MIN);

const floorDiv = (a: bigint, b: bigint) => {
  const q = a / b;
  return a % b !== 0n && a < 0n !== b < 0n ? q - 1n : q;
};
const floorMod = (a: bigint, b: bigint) => a - b * floorDiv(a, b);
const satBig = (v: bigint) => Number(v > Q16_MAX ? Q16_MAX : v < Q16_MIN ? Q16_MIN : v);

function toMicros(v: number | bigint | undefined, fallback: bigint): bigint {
  if (v === undefined) return fallback;
  if (typeof v === 'bigint') return v;
  return Number.isFinite(v) ? BigInt(Math.trunc(v)) : fallback;
}

/** ⌊t × 65536 / 10⁶⌋ saturated: a time in µs as Q16.16 seconds. */
export function secondsQ16(tUs: bigint): number {
  return satBig(floorDiv(tUs * 65536n, MICROS));
}

/** ⌊show seconds × bpm / 60⌋ in Q16.16, exact, saturated. */
export function beatsQ16(showUs: bigint, bpmQ16: number): number {
  const bpm = BigInt(bpmQ16);
  const whole = floorDiv(showUs, MICROS);
  const part = floorMod(showUs, MICROS);
  return satBig(floorDiv(whole * bpm + floorDiv(part * bpm, MICROS), 60n));
}

// One parsed, verified blob.
interface Program {
  readonly header: ScriptHeader;
  readonly code: Uint8Array;
  readonly defaults: Int32Array;
}

const programs = new WeakMap<Uint8Array, Program>();

function program(blob: Uint8Array): Program {
  const cached = programs.get(blob);
  if (cached !== undefined) return cached;
  const verdict = verifyScriptBlob(blob);
  if (!verdict.ok) throw new Error(`renderScript: invalid script blob: ${verdict.error}`);
  const header = readScriptHeader(blob);
  const defaults = new Int32Array(header.nControls);
  const view = new DataView(blob.buffer, blob.byteOffset, blob.byteLength);
  for (let k = 0; k < header.nControls; k++) defaults[k] = view.getInt32(SCRIPT_HEADER_SIZE + 4 * k, true);
  const p: Program = { header, code: scriptCode(blob, header), defaults };
  programs.set(blob, p);
  return p;
}

interface Machine {
  readonly code: Uint8Array;
  readonly inputs: Int32Array;
  readonly controls: Int32Array;
  readonly vars: Int32Array;
  readonly stack: Int32Array;
  readonly palettes: readonly (readonly ScriptPaletteStop[])[];
}

const level8 = (v: number) => {
  const l = floor16(v * 255 + 32768);
  return l < 0 ? 0 : l > 255 ? 255 : l;
};
const channel16 = (v: number) => (v < 0 ? 0 : v > 65535 ? 65535 : v);

/** A binary operator (ADD .. OR) of the machine: a below the top, b the top. */
export function binaryOp(op: number, a: number, b: number): number {
  switch (op) {
    case 16: // ADD
      return sat32(a + b);
    case 17: // SUB
      return sat32(a - b);
    case 18: // MUL
      return q16Mul(a, b);
    case 19: // DIV
      return q16Div(a, b);
    case 20: // MOD
      return q16Mod(a, b);
    case 22: // LT
      return a < b ? 65536 : 0;
    case 23: // LE
      return a <= b ? 65536 : 0;
    case 24: // GT
      return a > b ? 65536 : 0;
    case 25: // GE
      return a >= b ? 65536 : 0;
    case 26: // EQ
      return a === b ? 65536 : 0;
    case 27: // NE
      return a !== b ? 65536 : 0;
    case 29: // AND
      return a !== 0 && b !== 0 ? 65536 : 0;
    case 30: // OR
      return a !== 0 || b !== 0 ? 65536 : 0;
    default: // refused by the verifier
      return 0;
  }
}

// The machine's switches name opcodes and built-ins by their numbers (bytecode.ts): numeric case
// labels let the engine compile them to jump tables, several times faster than property loads.

// Runs from `entry` for at most `budget` instructions, writing the output built-ins' colour to `pixel`.
function run(m: Machine, entry: number, budget: number, pixel: Pixel): void {
  const { code, inputs, controls, vars } = m;
  const s = m.stack;
  let sp = 0; // one past the top
  let pc = entry;
  for (let executed = 0; executed < budget; executed++) {
    const op = code[pc]!;
    switch (op) {
      case 0: // END
        return;
      case 1: // PUSH
        s[sp++] = code[pc + 1]! | (code[pc + 2]! << 8) | (code[pc + 3]! << 16) | (code[pc + 4]! << 24);
        pc += 5;
        break;
      case 2: // PUSHS
        s[sp++] = ((code[pc + 1]! << 24) >> 24) * 65536;
        pc += 2;
        break;
      case 3: // LOAD
        s[sp++] = vars[code[pc + 1]!]!;
        pc += 2;
        break;
      case 4: // STORE
        vars[code[pc + 1]!] = s[--sp]!;
        pc += 2;
        break;
      case 5: // INPUT
        s[sp++] = inputs[code[pc + 1]!]!;
        pc += 2;
        break;
      case 6: // CTRL
        s[sp++] = controls[code[pc + 1]!]!;
        pc += 2;
        break;
      case 7: // DUP
        s[sp] = s[sp - 1]!;
        sp++;
        pc += 1;
        break;
      case 8: // POP
        sp--;
        pc += 1;
        break;
      case 21: // NEG
        s[sp - 1] = sat32(-s[sp - 1]!);
        pc += 1;
        break;
      case 28: // NOT
        s[sp - 1] = s[sp - 1] === 0 ? 65536 : 0;
        pc += 1;
        break;
      case 31: // SEL
        s[sp - 3] = s[sp - 3] !== 0 ? s[sp - 2]! : s[sp - 1]!;
        sp -= 2;
        pc += 1;
        break;
      case 32: // JMP
        pc += 3 + (((code[pc + 1]! | (code[pc + 2]! << 8)) << 16) >> 16);
        break;
      case 33: // JZ
        pc += 3 + (s[--sp] === 0 ? ((code[pc + 1]! | (code[pc + 2]! << 8)) << 16) >> 16 : 0);
        break;
      case 48: // CALL
        sp = call(m, code[pc + 1]!, sp, pixel);
        pc += 2;
        break;
      default:
        // The binary operators: a below the top, b the top.
        s[sp - 2] = binaryOp(op, s[sp - 2]!, s[sp - 1]!);
        sp--;
        pc += 1;
        break;
    }
  }
}

const whole = (v: number) => sat32(floor16(v) * 65536);

/** A value built-in applied to constant arguments, exactly as the machine computes it. */
export function valueBuiltin(fn: number, args: readonly number[]): number {
  const stack = new Int32Array(SCRIPT_MAX_STACK);
  stack.set(args);
  const m: Machine = {
    code: new Uint8Array(0),
    inputs: new Int32Array(0),
    controls: new Int32Array(0),
    vars: new Int32Array(0),
    stack,
    palettes: [],
  };
  call(m, fn, args.length, new Uint16Array(3));
  return stack[0]!;
}

// Built-in `fn` on the top of the stack; returns the new stack pointer.
function call(m: Machine, fn: number, sp: number, pixel: Pixel): number {
  const s = m.stack;
  const x = s[sp - 1]!; // the only or last argument
  switch (fn) {
    case 0: // sin
      s[sp - 1] = 2 * sin16(x);
      return sp;
    case 1: // cos
      s[sp - 1] = 2 * sin16((x & 0xffff) + 16384);
      return sp;
    case 2: // wave
      s[sp - 1] = sin16(x) + 32768;
      return sp;
    case 3: {
      // triangle
      const u = x & 0xffff;
      s[sp - 1] = u < 32768 ? 2 * u : 2 * (65536 - u);
      return sp;
    }
    case 4: // square
      s[sp - 2] = (s[sp - 2]! & 0xffff) < x ? 65536 : 0;
      return sp - 1;
    case 5: // noise
      s[sp - 2] = noise2(s[sp - 2]!, x, 0);
      return sp - 1;
    case 6: // rand
      s[sp - 1] = hash32(x) >>> 16;
      return sp;
    case 7: {
      // clamp
      const v = s[sp - 3]!;
      const lo = s[sp - 2]!;
      s[sp - 3] = v < lo ? lo : Math.min(v, x);
      return sp - 2;
    }
    case 8: {
      // mix
      const a = s[sp - 3]!;
      const b = s[sp - 2]!;
      const f = x < 0 ? 0 : x > 65536 ? 65536 : x;
      s[sp - 3] = sat32(a + floor16((b - a) * f));
      return sp - 2;
    }
    case 9: // min
      s[sp - 2] = Math.min(s[sp - 2]!, x);
      return sp - 1;
    case 10: // max
      s[sp - 2] = Math.max(s[sp - 2]!, x);
      return sp - 1;
    case 11: // abs
      s[sp - 1] = sat32(Math.abs(x));
      return sp;
    case 12: // floor
      s[sp - 1] = x & ~0xffff;
      return sp;
    case 13: // ceil
      s[sp - 1] = whole(x + 65535);
      return sp;
    case 14: // round
      s[sp - 1] = whole(x + 32768);
      return sp;
    case 15: // frac
      s[sp - 1] = x & 0xffff;
      return sp;
    case 16: // sqrt
      s[sp - 1] = q16Sqrt(x);
      return sp;
    case 17: // smooth
      s[sp - 1] = q16Smooth(x);
      return sp;
    case 32: {
      // hsv
      const [r, g, b] = hsvToRgb((s[sp - 3]! >> 8) & 255, level8(s[sp - 2]!), level8(x));
      pixel[0] = r * 257;
      pixel[1] = g * 257;
      pixel[2] = b * 257;
      return sp - 3;
    }
    case 33: // rgb
      pixel[0] = channel16(s[sp - 3]!);
      pixel[1] = channel16(s[sp - 2]!);
      pixel[2] = channel16(x);
      return sp - 3;
    case 34: // palette
      paintPalette(pixel, m.palettes, s[sp - 2]! >> 16, x & 0xffff);
      return sp - 2;
    case 35: {
      // paint
      const c = s[sp - 2]!;
      const level = x < 0 ? 0 : x > 65536 ? 65536 : x;
      pixel[0] = floor16(((c >> 16) & 255) * 257 * level);
      pixel[1] = floor16(((c >> 8) & 255) * 257 * level);
      pixel[2] = floor16((c & 255) * 257 * level);
      return sp - 2;
    }
    default: // refused by the verifier
      return sp;
  }
}

/**
 * Renders one frame of a script over `pixelCount` pixels: the frame entry once (index and pos 0),
 * then the render entry for every pixel in order. Returns 16-bit RGB, three values per pixel.
 * Throws "renderScript: invalid script blob: …" for a blob the verifier refuses.
 */
export function renderScript(blob: Uint8Array, pixelCount: number, options: RenderScriptOptions = {}): Uint16Array {
  const p = program(blob);
  const h = p.header;
  const n = Math.max(0, Math.trunc(pixelCount));
  const tUs = toMicros(options.tUs, 0n);
  const TUs = toMicros(options.TUs, 0n);
  const showUs = toMicros(options.showTUs, tUs);

  const inputs = new Int32Array(SCRIPT_INPUT_COUNT);
  inputs[Input.count] = sat32(n * 65536);
  inputs[Input.time] = secondsQ16(tUs);
  inputs[Input.showtime] = secondsQ16(showUs);
  inputs[Input.duration] = secondsQ16(TUs);
  inputs[Input.progress] = TUs < 1n ? 0 : satBig((tUs * 65536n) / TUs);
  const bpm = options.bpmQ16 ?? 0x780000;
  inputs[Input.bpm] = bpm;
  inputs[Input.beats] = options.beatQ16 ?? beatsQ16(showUs, bpm);
  inputs[Input.angle] = options.angleQ16 == null ? -65536 : options.angleQ16 & 0xffff;
  inputs[Input.seed] = options.seed ?? 0;

  const controls = new Int32Array(h.nControls);
  for (let k = 0; k < h.nControls; k++) controls[k] = options.controls?.[k] ?? p.defaults[k]!;

  const m: Machine = {
    code: p.code,
    inputs,
    controls,
    vars: new Int32Array(h.nGlobals + h.nLocals),
    stack: new Int32Array(SCRIPT_MAX_STACK),
    palettes: options.palettes ?? [],
  };
  const out = new Uint16Array(3 * n);
  const pixel = new Uint16Array(3);
  if (h.frameEntry !== SCRIPT_NO_FRAME_ENTRY) run(m, h.frameEntry, h.frameBudget, pixel);
  const firstLocal = h.nGlobals;
  for (let i = 0; i < n; i++) {
    m.vars.fill(0, firstLocal);
    // The engine forms the index in 32 bits: from pixel 32768 on it wraps, as on the props.
    inputs[Input.index] = (i * 65536) | 0;
    inputs[Input.pos] = Math.floor((i * 65536) / n);
    pixel[0] = pixel[1] = pixel[2] = 0;
    run(m, h.renderEntry, h.pixelBudget, pixel);
    out[3 * i] = pixel[0]!;
    out[3 * i + 1] = pixel[1]!;
    out[3 * i + 2] = pixel[2]!;
  }
  return out;
}
