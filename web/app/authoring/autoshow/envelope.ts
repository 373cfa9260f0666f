// Curves from a song analysis: an envelope (loudness, a band, onsets, beats, ...) sampled every
// 5 ms, shaped (threshold, gamma, attack and release, range) and thinned to a few points.
import type { Curve, CurvePoint } from '../model/schema';
import type { OnsetBand, Series, SongAnalysis } from '../analysis/types';

export type EnvelopeSource =
  | { kind: 'loudness' }
  | { kind: 'rms' }
  | { kind: 'brightness' }
  | { kind: 'onset'; band?: 'all' | 'low' | 'mid' | 'high' }
  | { kind: 'band'; id: string }
  | { kind: 'custom'; values: ArrayLike<number>; frameMs: number }
  | { kind: 'onsets'; band?: OnsetBand; minStrength?: number; decay?: number }
  | { kind: 'beats'; every?: 'beat' | 'bar'; decay?: number };

export interface EnvelopeShaping {
  /** The analysed stretch in the song's time; default the whole song. */
  startMs?: number;
  endMs?: number;
  /** Moving-average width in ms. */
  smoothing?: number;
  threshold?: number;
  gamma?: number;
  /** Follower times in ms (0: follow at once). */
  attack?: number;
  release?: number;
  invert?: boolean;
  min?: number;
  max?: number;
  tolerance?: number;
  maxPoints?: number;
  /** Subtracted from every point's time. */
  timeOrigin?: number;
}

const STEP_MS = 5;

function sampleSeries(values: ArrayLike<number>, frameMs: number, t: number): number {
  if (values.length === 0) return 0;
  const f = t / frameMs;
  if (f <= 0) return values[0]!;
  const i = Math.floor(f);
  if (i >= values.length - 1) return values[values.length - 1]!;
  const u = f - i;
  return values[i]! * (1 - u) + values[i + 1]! * u;
}

function impulses(times: Array<{ t: number; s: number }>, decay: number, at: number[]): Float64Array {
  const out = new Float64Array(at.length);
  const tau = Math.max(1, decay) / 4.6;
  const reach = 1.5 * decay;
  for (const { t, s } of times) {
    for (let i = 0; i < at.length; i++) {
      const dt = at[i]! - t;
      if (dt < 0 || dt > reach) continue;
      const v = s * Math.exp(-dt / tau);
      if (v > out[i]!) out[i] = v;
    }
  }
  return out;
}

function rawValues(a: SongAnalysis, source: EnvelopeSource, at: number[]): Float64Array {
  const e = a.envelopes;
  const series = (values: Series, scale = 1) =>
    Float64Array.from(at, (t) => sampleSeries(values, e.frameMs, t) * scale);
  switch (source.kind) {
    case 'loudness':
      return series(e.loudness);
    case 'brightness':
      return series(e.brightness);
    case 'rms': {
      let m = 0;
      for (let i = 0; i < e.rms.length; i++) m = Math.max(m, e.rms[i]!);
      return series(e.rms, m > 0 ? 1 / m : 0);
    }
    case 'onset':
      return series(!source.band || source.band === 'all' ? e.onset : e.onsetBands[source.band]);
    case 'band': {
      const band = e.bands.find((b) => b.id === source.id);
      if (!band) throw new Error(`Unknown band ${source.id}`);
      return series(band.values);
    }
    case 'custom':
      return Float64Array.from(at, (t) => sampleSeries(source.values, source.frameMs, t));
    case 'onsets': {
      const band = source.band ?? 'all';
      const min = source.minStrength ?? 0.2;
      const list = a.onsets.filter((o) => o.band === band && o.strength >= min).map((o) => ({ t: o.t, s: o.strength }));
      return impulses(list, source.decay ?? 250, at);
    }
    case 'beats': {
      const bars = source.every === 'bar';
      const list = (bars ? a.downbeats : a.beats).map((t) => ({ t, s: 1 }));
      return impulses(list, source.decay ?? (bars ? 800 : 300), at);
    }
  }
}

/** Ramer–Douglas–Peucker over (time, value): the indices kept. */
function rdp(ts: number[], vs: Float64Array, tol: number): number[] {
  const keep = new Uint8Array(ts.length);
  keep[0] = 1;
  keep[ts.length - 1] = 1;
  const stack: Array<[number, number]> = [[0, ts.length - 1]];
  while (stack.length) {
    const [a, b] = stack.pop()!;
    let worst = -1;
    let dist = tol;
    for (let i = a + 1; i < b; i++) {
      const u = (ts[i]! - ts[a]!) / (ts[b]! - ts[a]!);
      const d = Math.abs(vs[i]! - (vs[a]! + u * (vs[b]! - vs[a]!)));
      if (d > dist) {
        dist = d;
        worst = i;
      }
    }
    if (worst >= 0) {
      keep[worst] = 1;
      stack.push([a, worst], [worst, b]);
    }
  }
  const out: number[] = [];
  keep.forEach((k, i) => k && out.push(i));
  return out;
}

export function envelopeCurve(analysis: SongAnalysis, source: EnvelopeSource, shaping: EnvelopeShaping = {}): Curve {
  const start = shaping.startMs ?? 0;
  const end = Math.max(start, shaping.endMs ?? analysis.durationMs);
  const n = Math.max(1, Math.ceil((end - start) / STEP_MS) + 1);
  const at = Array.from({ length: n }, (_, i) => Math.min(end, start + STEP_MS * i));
  let v = rawValues(analysis, source, at);
  const half = Math.round((shaping.smoothing ?? 0) / 10);
  if (half > 0) {
    const prefix = new Float64Array(n + 1);
    for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i]! + v[i]!;
    v = Float64Array.from(v, (_, i) => {
      const lo = Math.max(0, i - half);
      const hi = Math.min(n, i + half + 1);
      return (prefix[hi]! - prefix[lo]!) / (hi - lo);
    });
  }
  const threshold = Math.min(0.999, shaping.threshold ?? 0);
  const gamma = shaping.gamma ?? 1;
  const coef = (ms: number | undefined) => (ms && ms > 0 ? 1 - Math.exp(-STEP_MS / ms) : 1);
  const up = coef(shaping.attack);
  const down = coef(shaping.release);
  const lo = shaping.min ?? 0;
  const hi = shaping.max ?? 1;
  let y = 0;
  for (let i = 0; i < n; i++) {
    let x = Math.min(1, Math.max(0, v[i]!));
    x = x <= threshold ? 0 : threshold > 0 ? (x - threshold) / (1 - threshold) : x;
    x = x ** gamma;
    y = i === 0 ? x : y + (x > y ? up : down) * (x - y);
    v[i] = y;
  }
  for (let i = 0; i < n; i++) v[i] = lo + (shaping.invert ? 1 - v[i]! : v[i]!) * (hi - lo);
  const maxPoints = shaping.maxPoints ?? 1500;
  let tol = (shaping.tolerance ?? 0.02) * Math.abs(hi - lo);
  let kept = rdp(at, v, tol);
  for (let k = 0; k < 40 && kept.length > maxPoints; k++) {
    tol *= 1.4;
    kept = rdp(at, v, tol);
  }
  const origin = shaping.timeOrigin ?? 0;
  const points: CurvePoint[] = [];
  for (const i of kept) {
    const t = Math.round(at[i]! - origin);
    if (points.length && t <= points[points.length - 1]!.t) continue;
    points.push({ t, v: Math.round(v[i]! * 10000) / 10000, shape: 'linear' });
  }
  return { points };
}
