// Onset novelty: the positive rise of the log-mel spectrum per frame, in three frequency classes,
// weighted, with its slow trend removed and scaled to unit deviation.
import { MEL_BANDS, type FrameFeatures } from './features';
import { stdDev } from './stats';

export interface Novelty {
  /** The detrended, scaled novelty that tempo and beats follow. */
  novelty: Float64Array;
  /** Summed rises of all bands, and per class. */
  raw: Float64Array;
  low: Float64Array;
  mid: Float64Array;
  high: Float64Array;
}

export function onsetNovelty(f: FrameFeatures): Novelty {
  const frames = f.geometry.frames;
  const cls = Array.from(f.melCentreHz, (c) => (c < 200 ? 0 : c < 2500 ? 1 : 2));
  const counts = [0, 0, 0];
  for (const c of cls) counts[c]!++;
  const out: Novelty = {
    novelty: new Float64Array(frames),
    raw: new Float64Array(frames),
    low: new Float64Array(frames),
    mid: new Float64Array(frames),
    high: new Float64Array(frames),
  };
  const sums = [out.low, out.mid, out.high];
  const flux = new Float64Array(frames);
  const m = f.logMel;
  for (let t = 1; t < frames; t++) {
    const cur = t * MEL_BANDS;
    const prev = cur - MEL_BANDS;
    for (let k = 0; k < MEL_BANDS; k++) {
      let ref = m[prev + k]!;
      if (k > 0 && m[prev + k - 1]! > ref) ref = m[prev + k - 1]!;
      if (k < MEL_BANDS - 1 && m[prev + k + 1]! > ref) ref = m[prev + k + 1]!;
      const rise = m[cur + k]! - ref;
      if (rise > 0) sums[cls[k]!]![t] = sums[cls[k]!]![t]! + rise;
    }
    out.raw[t] = out.low[t]! + out.mid[t]! + out.high[t]!;
    const part = (v: number, n: number) => (n ? v / n : 0);
    flux[t] =
      1.3 * part(out.low[t]!, counts[0]!) + part(out.mid[t]!, counts[1]!) + 0.6 * part(out.high[t]!, counts[2]!);
  }
  const r = Math.max(1, Math.round(0.2 / f.geometry.frameSec));
  const prefix = new Float64Array(frames + 1);
  for (let t = 0; t < frames; t++) prefix[t + 1] = prefix[t]! + flux[t]!;
  for (let t = 0; t < frames; t++) {
    const lo = Math.max(0, t - r);
    const hi = Math.min(frames, t + r + 1);
    const avg = (prefix[hi]! - prefix[lo]!) / (hi - lo);
    out.novelty[t] = Math.max(0, flux[t]! - avg);
  }
  const sd = stdDev(out.novelty);
  if (sd > 1e-12) for (let t = 0; t < frames; t++) out.novelty[t] = out.novelty[t]! / sd;
  return out;
}
