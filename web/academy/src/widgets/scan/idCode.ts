// The LED identification code of a camera scan: every LED blinks its index followed by parity
// bits, chosen so that any two LEDs' codewords differ in at least d bits. A misread frame then
// gives a word that belongs to no LED instead of another LED's word.
import { mulberry32 } from '../../../../app/authoring/autoshow/random';

/** The scan's random source: mulberry32 on a 32-bit state (a zero state starts at 0x9E3779B9). */
export class ScanRandom {
  private readonly u: () => number;
  private spare: number | null = null;

  constructor(seed: number) {
    this.u = mulberry32(seed >>> 0 || 0x9e3779b9);
  }

  /** Uniform in [0, 1). */
  uniform(): number {
    return this.u();
  }

  /** An integer in 0 .. n − 1. */
  int(n: number): number {
    return Math.floor(this.u() * n);
  }

  /** Standard normal (the polar method; the second value of each pair is kept for the next call). */
  gaussian(): number {
    if (this.spare !== null) {
      const v = this.spare;
      this.spare = null;
      return v;
    }
    let x: number;
    let y: number;
    let s: number;
    do {
      x = 2 * this.u() - 1;
      y = 2 * this.u() - 1;
      s = x * x + y * y;
    } while (s >= 1 || s === 0);
    const m = Math.sqrt((-2 * Math.log(s)) / s);
    this.spare = y * m;
    return x * m;
  }

  /** k distinct indices of 0 .. n − 1 in drawn order (all of them, in order, when k ≥ n). */
  sample(k: number, n: number): number[] {
    const all = Array.from({ length: Math.max(0, n) }, (_, i) => i);
    if (k >= n) return all;
    for (let i = 0; i < k; i++) {
      const j = i + this.int(n - i);
      [all[i], all[j]] = [all[j]!, all[i]!];
    }
    return all.slice(0, Math.max(0, k));
  }
}

export function popcount(v: number): number {
  let x = v >>> 0;
  let c = 0;
  while (x) {
    x &= x - 1;
    c++;
  }
  return c;
}

/** The parity bits of message m: the XOR of the parity words of m's set bits. */
export function parityOf(m: number, parity: readonly number[]): number {
  let p = 0;
  for (let i = 0; i < parity.length; i++) if ((m >>> i) & 1) p ^= parity[i]!;
  return p;
}

/**
 * The code's minimum distance: the lowest weight of a non-zero codeword (the code is linear).
 * With `atLeast`, stops as soon as a codeword lighter than that is found.
 */
export function codeDistance(k: number, r: number, parity: readonly number[], atLeast = 0): number {
  const count = 2 ** k;
  const par = new Int32Array(count);
  let best = k + r;
  for (let m = 1; m < count; m++) {
    const low = 31 - Math.clz32(m & -m);
    par[m] = par[m & (m - 1)]! ^ parity[low]!;
    const w = popcount(m) + popcount(par[m]!);
    if (w < best) {
      best = w;
      if (best < atLeast) return best;
    }
  }
  return best;
}

export interface IdCode {
  /** LEDs the code names. */
  n: number;
  /** Data bits (the LED index). */
  k: number;
  /** Parity bits. */
  r: number;
  /** The distance it was built for. */
  d: number;
  /** One r-bit parity word per data bit. */
  parity: readonly number[];
  /** Bits per codeword, k + r. */
  length: number;
}

export const MAX_SCAN_LEDS = 65536;
const MAX_PARITY = 20;
const MAX_LENGTH = 30;
const ATTEMPTS = 600;
const REDRAWS = 100;

const codes = new Map<string, IdCode>();

/** The code for n LEDs with minimum distance d: the same n and d always give the same code. */
export function buildCode(n: number, d = 4): IdCode {
  if (!Number.isInteger(n) || n < 1 || n > MAX_SCAN_LEDS) throw new Error(`code: unsupported LED count ${n}`);
  const key = `${n}|${d}`;
  const known = codes.get(key);
  if (known) return known;
  let k = 1;
  while (2 ** k < n) k++;
  for (let r = 0; r <= MAX_PARITY && k + r <= MAX_LENGTH; r++) {
    const rnd = new ScanRandom(0x5eed0000 + 97 * k + 7919 * r + d);
    const minBits = Math.min(r, d - 1);
    const attempts = r === 0 ? 1 : ATTEMPTS;
    for (let a = 0; a < attempts; a++) {
      const parity: number[] = [];
      for (let i = 0; i < k; i++) {
        let w = rnd.int(2 ** r);
        for (let t = 0; t < REDRAWS && popcount(w) < minBits; t++) w = rnd.int(2 ** r);
        parity.push(w);
      }
      if (codeDistance(k, r, parity, d) >= d) {
        const code: IdCode = { n, k, r, d, parity, length: k + r };
        codes.set(key, code);
        return code;
      }
    }
  }
  throw new Error(`code: could not build a code with d=${d} for ${n} IDs`);
}

/** The codeword of LED i: i in the low k bits, its parity bits above them. */
export function codeword(code: IdCode, i: number): number {
  return (i + parityOf(i, code.parity) * 2 ** code.k) >>> 0;
}
