// Tempo: the global beat period from the autocorrelation of the smoothed novelty with a tempo
// prior and octave checks, and the local period of every frame for songs whose tempo drifts.
import { fft } from './fft';
import { clamp, median, runningMedian } from './stats';

/** Two passes of the 1-4-6-4-1 kernel, renormalised at the edges. */
export function smoothNovelty(x: ArrayLike<number>): Float64Array {
  const k = [1, 4, 6, 4, 1];
  let cur = Float64Array.from(x);
  for (let pass = 0; pass < 2; pass++) {
    const next = new Float64Array(cur.length);
    for (let i = 0; i < cur.length; i++) {
      let s = 0;
      let w = 0;
      for (let j = -2; j <= 2; j++) {
        const t = i + j;
        if (t < 0 || t >= cur.length) continue;
        s += k[j + 2]! * cur[t]!;
        w += k[j + 2]!;
      }
      next[i] = s / w;
    }
    cur = next;
  }
  return cur;
}

/** Autocorrelation with the mean removed, each lag divided by its overlap and by lag 0. */
export function autocorrelation(x: ArrayLike<number>, maxLag: number): Float64Array {
  const n = x.length;
  const out = new Float64Array(Math.max(0, Math.min(maxLag, n - 1) + 1));
  if (n === 0) return out;
  let m = 0;
  for (let i = 0; i < n; i++) m += x[i]!;
  m /= n;
  let size = 1;
  while (size < 2 * n) size *= 2;
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let i = 0; i < n; i++) re[i] = x[i]! - m;
  fft(re, im);
  for (let i = 0; i < size; i++) {
    re[i] = re[i]! * re[i]! + im[i]! * im[i]!;
    im[i] = 0;
  }
  // The inverse of a real, even spectrum equals its forward transform divided by the size.
  fft(re, im);
  const zero = re[0]! / size / n;
  if (zero <= 0) return out;
  for (let lag = 0; lag < out.length; lag++) out[lag] = re[lag]! / size / (n - lag) / zero;
  return out;
}

export interface Peak {
  lag: number;
  value: number;
}

/** Local maxima of `ac` within [lo, hi], refined by parabolic interpolation. */
export function acPeaks(ac: ArrayLike<number>, lo: number, hi: number): Peak[] {
  const peaks: Peak[] = [];
  const a = Math.max(1, Math.ceil(lo));
  const b = Math.min(ac.length - 2, Math.floor(hi));
  for (let l = a; l <= b; l++) {
    const y0 = ac[l]!;
    const ym = ac[l - 1]!;
    const yp = ac[l + 1]!;
    if (!(y0 > ym && y0 >= yp)) continue;
    const den = ym - 2 * y0 + yp;
    const off = den !== 0 ? clamp((0.5 * (ym - yp)) / den, -0.5, 0.5) : 0;
    peaks.push({ lag: l + off, value: y0 - 0.25 * (ym - yp) * off });
  }
  return peaks;
}

const logNormal = (x: number, centre: number, width: number) => Math.exp(-0.5 * (Math.log2(x / centre) / width) ** 2);

/** How strong the novelty is half a period after its strongest phase, as a median over windows. */
export function halfPeriodRatio(nov: ArrayLike<number>, period: number, frameSec: number): number {
  const win = Math.max(Math.round(4 * period), Math.round(8 / frameSec));
  const bins = Math.max(4, Math.round(period));
  const ratios: number[] = [];
  for (let s = 0; s + win <= nov.length; s += win) {
    const h = new Float64Array(bins);
    for (let t = s; t < s + win; t++) {
      const ph = (t % period) / period;
      h[Math.min(bins - 1, Math.floor(ph * bins))] = h[Math.min(bins - 1, Math.floor(ph * bins))]! + nov[t]!;
    }
    let pk = 0;
    for (let i = 1; i < bins; i++) if (h[i]! > h[pk]!) pk = i;
    if (!(h[pk]! > 0)) continue;
    const opposite = pk + Math.round(bins / 2);
    let best = 0;
    for (let d = -2; d <= 2; d++) best = Math.max(best, h[(((opposite + d) % bins) + bins) % bins]!);
    ratios.push(best / h[pk]!);
  }
  return ratios.length ? median(ratios) : 1;
}

export interface TempoOptions {
  minBpm: number;
  maxBpm: number;
  preferredBpm: number;
}

export interface GlobalTempo {
  /** Beat period in frames. */
  period: number;
  bpm: number;
  confidence: number;
}

export function globalTempo(smoothed: Float64Array, frameSec: number, o: TempoOptions): GlobalTempo {
  const lagOf = (bpm: number) => 60 / (bpm * frameSec);
  const minLag = lagOf(o.maxBpm);
  const maxLag = lagOf(o.minBpm);
  const ac = autocorrelation(smoothed, Math.ceil(2.1 * maxLag) + 2);
  const all = acPeaks(ac, Math.max(1, minLag / 2.2), ac.length);
  const bpmOf = (lag: number) => 60 / (lag * frameSec);
  // Every peak carries its prior-weighted value: the choice and the octave checks compare
  // peaks as the prior sees them, so a slower reading cannot win the choice on its raw height
  // and then block the step back up to the faster one by the same raw height.
  const weighted = (p: Peak) => p.value * logNormal(bpmOf(p.lag), o.preferredBpm, 1.5);
  let best: Peak | null = null;
  let bestW = -Infinity;
  for (const p of all) {
    if (p.lag < minLag || p.lag > maxLag) continue;
    const w = weighted(p);
    if (w > bestW) {
      bestW = w;
      best = p;
    }
  }
  if (!best) return { period: lagOf(o.preferredBpm), bpm: o.preferredBpm, confidence: 0 };
  const near = (lag: number, minWeighted: number): Peak | null => {
    const tol = Math.max(1.5, 0.04 * lag);
    let hit: Peak | null = null;
    for (const p of all)
      if (Math.abs(p.lag - lag) <= tol && weighted(p) >= minWeighted && (!hit || weighted(p) > weighted(hit))) hit = p;
    return hit;
  };
  let cur = best;
  for (let i = 0; i < 3; i++) {
    const lag = 2 * cur.lag;
    if (lag > 1.03 * maxLag) break;
    const p = near(lag, 0.5 * weighted(cur));
    if (!p || halfPeriodRatio(smoothed, lag, frameSec) >= 0.55) break;
    cur = p;
  }
  for (let i = 0; i < 3; i++) {
    const lag = cur.lag / 2;
    if (lag <= minLag / 1.03) break;
    const p = near(lag, 0.9 * weighted(cur));
    if (!p || halfPeriodRatio(smoothed, cur.lag, frameSec) < 0.55) break;
    cur = p;
  }
  let period = cur.lag;
  while (bpmOf(period) > o.maxBpm) period *= 2;
  return { period, bpm: bpmOf(period), confidence: clamp(cur.value, 0, 1) };
}

/** The beat period (frames) at every frame, following drift in 8-second windows. */
export function localPeriods(smoothed: Float64Array, frameSec: number, global: number): Float64Array {
  const frames = smoothed.length;
  const out = new Float64Array(frames).fill(global);
  const win = Math.round(8 / frameSec);
  const step = Math.max(1, Math.round(1 / frameSec));
  if (frames < 1.25 * win) return out;
  const centres: number[] = [];
  const found: Array<number | null> = [];
  for (let s = 0; s + win <= frames; s += step) {
    const ac = autocorrelation(smoothed.subarray(s, s + win), Math.ceil(1.45 * global) + 2);
    let best: Peak | null = null;
    let bestW = -Infinity;
    for (const p of acPeaks(ac, 0.7 * global, 1.45 * global)) {
      const w = p.value * logNormal(p.lag, global, 0.35);
      if (w > bestW) {
        bestW = w;
        best = p;
      }
    }
    centres.push(s + win / 2);
    found.push(best && best.value > 0.25 ? best.lag : null);
  }
  const filled = found.map((v, i) => {
    if (v !== null) return v;
    for (let j = i - 1; j >= 0; j--) if (found[j] !== null) return found[j]!;
    for (let j = i + 1; j < found.length; j++) if (found[j] !== null) return found[j]!;
    return global;
  });
  const med = runningMedian(filled, 2);
  let w = 0;
  for (let t = 0; t < frames; t++) {
    if (t <= centres[0]!) out[t] = med[0]!;
    else if (t >= centres[centres.length - 1]!) out[t] = med[med.length - 1]!;
    else {
      while (centres[w + 1]! < t) w++;
      const a = centres[w]!;
      const b = centres[w + 1]!;
      out[t] = med[w]! + ((med[w + 1]! - med[w]!) * (t - a)) / (b - a);
    }
  }
  return out;
}
