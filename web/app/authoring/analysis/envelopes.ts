// Envelopes (loudness, band levels, brightness, onset strength) mapped to 0..1, and onsets
// picked from the onset curves.
import type { FrameFeatures } from './features';
import type { Novelty } from './novelty';
import { clamp, maxOf, percentile } from './stats';
import type { Envelopes, Onset, OnsetBand } from './types';

/** Maps dB values from (99th percentile − range) .. 99th percentile onto 0..1. */
function dbMap(db: Float64Array, range: number): Float32Array {
  const out = new Float32Array(db.length);
  const finite = db.filter((v) => Number.isFinite(v));
  if (finite.length === 0) return out;
  const top = percentile(finite, 0.99);
  for (let i = 0; i < db.length; i++)
    out[i] = Number.isFinite(db[i]!) ? clamp((db[i]! - (top - range)) / range, 0, 1) : 0;
  return out;
}

function byPercentile(x: Float64Array, q: number): Float32Array {
  const p = percentile(x, q);
  const out = new Float32Array(x.length);
  if (p > 0) for (let i = 0; i < x.length; i++) out[i] = clamp(x[i]! / p, 0, 1);
  return out;
}

export function buildEnvelopes(f: FrameFeatures, nov: Novelty): Envelopes {
  const frames = f.geometry.frames;
  const nb = f.bands.length;
  const lnLo = Math.log(50);
  const lnHi = Math.log(8000);
  return {
    frameMs: f.geometry.frameSec * 1000,
    rms: Float32Array.from(f.rms),
    loudness: dbMap(
      f.rms.map((r) => (r > 0 ? 20 * Math.log10(r) : -Infinity)),
      60,
    ),
    onset: byPercentile(nov.raw, 0.995),
    onsetBands: {
      low: byPercentile(nov.low, 0.995),
      mid: byPercentile(nov.mid, 0.995),
      high: byPercentile(nov.high, 0.995),
    },
    bands: f.bands.map((b, k) => {
      const db = new Float64Array(frames);
      for (let t = 0; t < frames; t++) {
        const p = f.bandPower[t * nb + k]!;
        db[t] = p > 0 ? 10 * Math.log10(p) : -Infinity;
      }
      return { id: b.id, loHz: b.loHz, hiHz: b.hiHz, values: dbMap(db, 48) };
    }),
    brightness: Float32Array.from(f.centroid, (c) => (c > 0 ? clamp((Math.log(c) - lnLo) / (lnHi - lnLo), 0, 1) : 0)),
  };
}

/** Onsets of one curve: clear local peaks at least 60 ms apart, strengths relative to the strongest. */
export function pickOnsets(curve: ArrayLike<number>, frameSec: number, band: OnsetBand): Onset[] {
  const n = curve.length;
  const top = maxOf(curve);
  if (!(top > 0)) return [];
  const w = Math.max(2, Math.round(0.5 / frameSec));
  const m = Math.max(1, Math.round(0.03 / frameSec));
  const prefix = new Float64Array(n + 1);
  const prefix2 = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) {
    prefix[i + 1] = prefix[i]! + curve[i]!;
    prefix2[i + 1] = prefix2[i]! + curve[i]! ** 2;
  }
  const picked: Array<{ t: number; v: number }> = [];
  let lastMs = -Infinity;
  for (let i = 0; i < n; i++) {
    const v = curve[i]!;
    if (v < 0.05 * top) continue;
    const lo = Math.max(0, i - w);
    const hi = Math.min(n, i + w + 1);
    const cnt = hi - lo;
    const mu = (prefix[hi]! - prefix[lo]!) / cnt;
    const sd = Math.sqrt(Math.max(0, (prefix2[hi]! - prefix2[lo]!) / cnt - mu * mu));
    if (v < mu + sd) continue;
    let isMax = true;
    for (let j = Math.max(0, i - m); j <= Math.min(n - 1, i + m) && isMax; j++)
      if (j < i ? curve[j]! >= v : j > i && curve[j]! > v) isMax = false;
    if (!isMax) continue;
    const t = i * frameSec * 1000;
    if (t - lastMs < 60) continue;
    lastMs = t;
    picked.push({ t, v });
  }
  const strongest = picked.reduce((s, p) => Math.max(s, p.v), 0);
  return picked.map((p) => ({ t: p.t, strength: strongest > 0 ? p.v / strongest : 0, band }));
}

export function allOnsets(env: Envelopes, frameSec: number): Onset[] {
  const list = [
    ...pickOnsets(env.onset, frameSec, 'all'),
    ...pickOnsets(env.onsetBands.low, frameSec, 'low'),
    ...pickOnsets(env.onsetBands.mid, frameSec, 'mid'),
    ...pickOnsets(env.onsetBands.high, frameSec, 'high'),
  ];
  return list.sort((a, b) => a.t - b.t);
}
