// Seeded random numbers for generated shows: the same seed and keys give the same draws
// everywhere, so a generated show can be rebuilt exactly.
import { fnv1a32 } from '../hash';

/** A mulberry32 generator from a 32-bit state; each call returns a number in [0, 1). */
export function mulberry32(state: number): () => number {
  let s = state >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The generator of a seed and the keys of one choice (a section, a lane, ...). */
export function seededRandom(seed: number | string, ...keys: Array<string | number>): () => number {
  return mulberry32((fnv1a32([String(seed), ...keys.map(String)].join('|')) ^ 0x9e3779b9) >>> 0);
}

/** Picks an entry with probability proportional to its (non-negative) weight. */
export function weightedPick<T>(rand: () => number, items: readonly T[], weight: (item: T) => number): T {
  const ws = items.map((i) => Math.max(0, weight(i)));
  let r = rand() * ws.reduce((s, w) => s + w, 0);
  for (let i = 0; i < items.length; i++) {
    r -= ws[i]!;
    if (r <= 0) return items[i]!;
  }
  return items[items.length - 1]!;
}

/** A Fisher–Yates shuffle of a copy, driven by `rand`. */
export function shuffled<T>(rand: () => number, items: readonly T[]): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}
