// Beats: dynamic-programming beat tracking over the novelty, then cleaning (silent edges dropped,
// each beat moved onto its attack), gap filling at the local interval and the tempo segments.
import { fitLine, maxAround, maxOf, median } from './stats';
import type { TempoSegment } from './types';

/** Beat frames found by dynamic programming with tightness 100. */
export function trackBeats(novelty: Float64Array, periods: Float64Array): number[] {
  const n = novelty.length;
  const score = new Float64Array(n);
  const prev = new Int32Array(n).fill(-1);
  for (let i = 0; i < n; i++) {
    const p = Math.max(2, periods[i]!);
    const lo = Math.max(0, i - Math.round(2 * p));
    const hi = i - Math.round(p / 2);
    let best = -Infinity;
    let arg = -1;
    for (let e = lo; e <= hi; e++) {
      const v = score[e]! - 100 * Math.log((i - e) / p) ** 2;
      if (v > best) {
        best = v;
        arg = e;
      }
    }
    if (arg >= 0 && best > 0) {
      score[i] = novelty[i]! + best;
      prev[i] = arg;
    } else score[i] = novelty[i]!;
  }
  const isPeak = (i: number) =>
    score[i]! > 0 && (i === 0 || score[i]! > score[i - 1]!) && (i === n - 1 || score[i]! >= score[i + 1]!);
  const p = Math.max(2, periods[n - 1] ?? 2);
  let end = -1;
  for (let i = Math.max(0, Math.floor(n - 1.5 * p)); i < n; i++)
    if (isPeak(i) && (end < 0 || score[i]! > score[end]!)) end = i;
  if (end < 0) for (let i = n - 1; i >= 0 && end < 0; i--) if (isPeak(i)) end = i;
  const beats: number[] = [];
  for (let i = end; i >= 0; i = prev[i]!) beats.push(i);
  return beats.reverse();
}

export interface CleanInput {
  pcm: Float32Array;
  gain: number;
  rate: number;
  hop: number;
  window: number;
  rms: Float64Array;
  novelty: Float64Array;
}

/** Drops weak beats in the silent edges and moves each beat onto the attack near it; times in ms. */
export function cleanBeats(frames: number[], c: CleanInput): number[] {
  const frameMs = (c.hop / c.rate) * 1000;
  const maxRms = maxOf(c.rms);
  const local = frames.map((f) => maxAround(c.novelty, f, 3));
  const med = median(local);
  const droppable = (i: number) => maxAround(c.rms, frames[i]!, 4) < 0.02 * maxRms && local[i]! < 0.1 * med;
  let a = 0;
  let b = frames.length;
  while (b - a > 3 && droppable(a)) a++;
  while (b - a > 3 && droppable(b - 1)) b--;
  const kept = frames.slice(a, b);

  const fh = Math.max(8, Math.round(0.002 * c.rate));
  const count = Math.ceil(c.pcm.length / fh);
  const energy = new Float64Array(count);
  for (let j = 0; j < count; j++) {
    const s = j * fh;
    const e = Math.min(c.pcm.length, s + 2 * fh);
    let acc = 0;
    for (let i = s; i < e; i++) acc += (c.pcm[i]! * c.gain) ** 2;
    energy[j] = Math.log(1e-10 + acc / (2 * fh));
  }
  const rise = (j: number) => (j < 3 ? 0 : Math.max(0, energy[j]! - Math.max(energy[j - 2]!, energy[j - 3]!)));
  const fineMs = (fh / c.rate) * 1000;
  const after = (c.window / 2 / c.rate) * 1000 + 15;
  return kept.map((f) => {
    const t = f * frameMs;
    const lo = Math.max(0, Math.ceil((t - 30) / fineMs) - 1);
    const hi = Math.min(count - 1, Math.floor((t + after) / fineMs));
    let best = -1;
    let bestRise = 2;
    for (let j = lo; j <= hi; j++) {
      const r = rise(j);
      if (r > bestRise) {
        bestRise = r;
        best = j;
      }
    }
    return best >= 0 ? (best + 1) * fineMs : t;
  });
}

export interface FillInput {
  novelty: Float64Array;
  frameMs: number;
  soundStartMs: number;
  soundEndMs: number;
  durationMs: number;
}

/** Rebuilds the grid from the reliable beats: extends it to the sound and fills missed beats. */
export function fillBeats(beats: number[], f: FillInput): number[] {
  let out = beats.slice();
  if (beats.length >= 6) {
    const strength = beats.map((t) => maxAround(f.novelty, Math.round(t / f.frameMs), 2));
    const floor = 0.35 * median(strength);
    const rel = beats.map((_, i) => i).filter((i) => strength[i]! >= floor);
    if (rel.length >= 4) out = rebuild(beats, rel, f);
  }
  for (let i = 1; i < out.length; i++) if (out[i]! < out[i - 1]! + 1) out[i] = out[i - 1]! + 1;
  return out;
}

function rebuild(beats: number[], rel: number[], f: FillInput): number[] {
  const pairs: Array<{ at: number; d: number }> = [];
  for (let k = 1; k < rel.length; k++)
    if (rel[k]! === rel[k - 1]! + 1) pairs.push({ at: rel[k - 1]!, d: beats[rel[k]!]! - beats[rel[k - 1]!]! });
  const allIntervals = beats.slice(1).map((t, i) => t - beats[i]!);
  const pairMedian = pairs.length ? median(pairs.map((p) => p.d)) : median(allIntervals);
  const intervalAt = (i: number) => {
    const near = pairs.filter((p) => Math.abs(p.at - i) <= 16).map((p) => p.d);
    return near.length >= 2 ? median(near) : pairMedian;
  };
  const out: number[] = [];
  const first = rel[0]!;
  const t0 = beats[first]!;
  const i0 = intervalAt(first);
  const back = t0 - Math.min(beats[0]!, f.soundStartMs);
  const nb = i0 > 0 ? Math.floor(back / i0 + 0.25) : 0;
  for (let k = nb; k >= 1; k--) {
    const t = t0 - k * i0;
    if (t >= -i0 / 4) out.push(Math.max(0, t));
  }
  out.push(t0);
  for (let k = 1; k < rel.length; k++) {
    const a = rel[k - 1]!;
    const b = rel[k]!;
    const ta = beats[a]!;
    const tb = beats[b]!;
    if (b > a + 1) {
      const gap = tb - ta;
      const m = Math.max(1, Math.round(gap / intervalAt(a))) - 1;
      for (let j = 1; j <= m; j++) out.push(ta + (gap * j) / (m + 1));
    }
    out.push(tb);
  }
  const last = rel[rel.length - 1]!;
  const tl = beats[last]!;
  const il = intervalAt(last);
  const fwd = Math.max(beats[beats.length - 1]!, f.soundEndMs) - tl;
  const nf = il > 0 ? Math.floor(fwd / il + 0.25) : 0;
  for (let k = 1; k <= nf; k++) {
    const t = tl + k * il;
    if (t <= f.durationMs) out.push(t);
  }
  return out;
}

export interface FittedSegment extends TempoSegment {
  slope: number;
  intercept: number;
}

/** Splits the beats where the tempo changes for good and fits each part's tempo. */
export function tempoSegments(beats: number[]): FittedSegment[] {
  if (beats.length === 0) return [];
  if (beats.length === 1)
    return [
      { startMs: beats[0]!, endMs: beats[0]!, bpm: 120, firstBeat: 0, beatCount: 1, slope: 500, intercept: beats[0]! },
    ];
  const d = beats.slice(1).map((t, i) => t - beats[i]!);
  const filt = d.map((_, i) => median(d.slice(Math.max(0, i - 3), i + 4)));
  const refFrom = (i: number) => median(filt.slice(i, i + 8));
  const starts = [0];
  let ref = refFrom(0);
  let run = 0;
  for (let i = 0; i < filt.length; i++) {
    if (Math.abs(filt[i]! - ref) > 0.03 * ref) run++;
    else run = 0;
    if (run >= 4) {
      const s = i - run + 1;
      if (s - starts[starts.length - 1]! >= 8) {
        starts.push(s);
        ref = refFrom(s);
        run = 0;
        i = s - 1;
      }
    }
  }
  let bounds = starts.map((s, k) => [s, starts[k + 1] ?? beats.length] as [number, number]);
  const fit = ([s, e]: [number, number]): FittedSegment => {
    const last = Math.min(beats.length - 1, e);
    const xs: number[] = [];
    const ys: number[] = [];
    for (let i = s; i <= last; i++) {
      xs.push(i);
      ys.push(beats[i]!);
    }
    const { slope, intercept } = fitLine(xs, ys);
    return {
      startMs: beats[s]!,
      endMs: beats[last]!,
      bpm: slope > 0 ? 60000 / slope : 120,
      firstBeat: s,
      beatCount: (e >= beats.length ? beats.length : e) - s,
      slope,
      intercept,
    };
  };
  let segs = bounds.map(fit);
  for (let k = 1; k < segs.length;) {
    if (Math.abs(segs[k]!.bpm - segs[k - 1]!.bpm) < 0.01 * segs[k - 1]!.bpm) {
      bounds = [...bounds.slice(0, k - 1), [bounds[k - 1]![0], bounds[k]![1]], ...bounds.slice(k + 1)];
      segs = bounds.map(fit);
    } else k++;
  }
  return segs;
}
