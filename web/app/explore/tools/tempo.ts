// Tap tempo: the series of taps, the tempo read from the median interval, how steady the taps were,
// and the tempo folded into the range a show runs at. Times are in milliseconds of any one clock;
// the series is a plain array the caller keeps, so every function here is pure.

/** A tap this much later than the previous one (or not later at all) starts a new series. */
export const TAP_RESET_MS = 2000;
/** The most taps a series keeps: the newest ones. */
export const MAX_TAPS = 8;
/** The tempo before any tapping. */
export const DEFAULT_BPM = 120;
/** The range a tapped tempo is folded into, by halving or doubling. */
export const FOLD_MIN_BPM = 60;
export const FOLD_MAX_BPM = 200;
/** The range of the −1 / +1 buttons. */
export const NUDGE_MIN_BPM = 30;
export const NUDGE_MAX_BPM = 300;

/** The series after a tap at time t (ms). */
export function addTap(taps: readonly number[], t: number): number[] {
  const last = taps.at(-1);
  const series = last === undefined || t - last > TAP_RESET_MS || !(t > last) ? [] : [...taps];
  series.push(t);
  return series.slice(-MAX_TAPS);
}

export interface TapReading {
  /** Taps in the series. */
  taps: number;
  /** 60000 / the median interval, from two taps on; null before. */
  tapped: number | null;
  /** 0..1, from three taps on; null before. */
  steadiness: number | null;
  /** The tempo to set: the tapped one folded into 60..200 and rounded to 0.1, from three taps on. */
  bpm: number | null;
}

function median(v: readonly number[]): number {
  const s = [...v].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 === 1 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

/** What a series of taps says. */
export function readTaps(taps: readonly number[]): TapReading {
  const intervals = taps.slice(1).map((t, i) => t - taps[i]!);
  if (intervals.length === 0) return { taps: taps.length, tapped: null, steadiness: null, bpm: null };
  const tapped = 60000 / median(intervals);
  if (intervals.length < 2) return { taps: taps.length, tapped, steadiness: null, bpm: null };
  const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
  const variance = intervals.reduce((a, b) => a + (b - mean) ** 2, 0) / intervals.length;
  const steadiness = Math.min(1, Math.max(0, 1 - (Math.sqrt(variance) / mean) * 5));
  return { taps: taps.length, tapped, steadiness, bpm: foldTempo(tapped) };
}

/** bpm halved while above 200, doubled while below 60, rounded to 0.1. */
export function foldTempo(bpm: number): number {
  if (!(bpm > 0) || !Number.isFinite(bpm)) return DEFAULT_BPM;
  let b = bpm;
  while (b > FOLD_MAX_BPM) b /= 2;
  while (b < FOLD_MIN_BPM) b *= 2;
  return Math.round(b * 10) / 10;
}

/** The tempo after the −1 (step −1) or +1 (step 1) button: whole, within 30..300. */
export function nudgeTempo(bpm: number, step: number): number {
  return Math.min(NUDGE_MAX_BPM, Math.max(NUDGE_MIN_BPM, Math.round(bpm + step)));
}

/** The tempo as shown: a decimal only when it has one. */
export function formatBpm(bpm: number): string {
  const tenths = Math.round(bpm * 10);
  return tenths % 10 === 0 ? String(tenths / 10) : (tenths / 10).toFixed(1);
}

/** Length of one beat in ms. */
export const beatMs = (bpm: number) => 60000 / bpm;

/** Length of one bar of `metre` beats (4 or 3) in ms. */
export const barMs = (bpm: number, metre: number) => (60000 / bpm) * metre;
