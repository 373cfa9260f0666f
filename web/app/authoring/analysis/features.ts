// Frame features of a song: level normalisation, then per frame the RMS, the spectral centroid,
// the chroma, a 64-band log-mel spectrum and the power of each frequency band.
import { RealFft } from './fft';
import { median } from './stats';
import type { BandDef } from './types';

export const MEL_BANDS = 64;

export interface FrameGeometry {
  rate: number;
  hop: number;
  window: number;
  frames: number;
  bins: number;
  /** Frame length in seconds (hop / rate). */
  frameSec: number;
}

export function frameGeometry(samples: number, rate: number): FrameGeometry {
  const hop = Math.max(32, Math.round(0.01161 * rate));
  let window = 1;
  const want = Math.round(0.046 * rate);
  while (window < want) window *= 2;
  window = Math.max(4, window);
  return { rate, hop, window, frames: Math.ceil(samples / hop), bins: window / 2 + 1, frameSec: hop / rate };
}

/** The gain that brings the active part of the song to an RMS of 0.1 (1 for silence). */
export function levelGain(pcm: Float32Array): number {
  const powers: number[] = [];
  for (let s = 0; s < pcm.length; s += 1024) {
    const e = Math.min(pcm.length, s + 1024);
    let acc = 0;
    for (let i = s; i < e; i++) acc += pcm[i]! * pcm[i]!;
    powers.push(acc / (e - s));
  }
  const floor = 0.01 * median(powers);
  let sum = 0;
  let n = 0;
  for (const p of powers)
    if (p > floor) {
      sum += p;
      n++;
    }
  const rms = n ? Math.sqrt(sum / n) : 0;
  return rms < 1e-9 ? 1 : 0.1 / rms;
}

export interface FrameFeatures {
  geometry: FrameGeometry;
  gain: number;
  rms: Float64Array;
  centroid: Float64Array;
  /** 12 per frame. */
  chroma: Float64Array;
  /** MEL_BANDS per frame. */
  logMel: Float64Array;
  melCentreHz: Float64Array;
  bands: BandDef[];
  /** bands.length per frame. */
  bandPower: Float64Array;
}

interface MelFilter {
  first: number;
  weights: Float64Array;
}

function melFilters(g: FrameGeometry): { filters: MelFilter[]; centres: Float64Array } {
  const mel = (f: number) => 2595 * Math.log10(1 + f / 700);
  const hz = (m: number) => 700 * (10 ** (m / 2595) - 1);
  const lo = mel(30);
  const hi = mel(Math.min(11025, g.rate / 2 - 1));
  const edges = Array.from({ length: MEL_BANDS + 2 }, (_, i) => hz(lo + ((hi - lo) * i) / (MEL_BANDS + 1)));
  const binHz = g.rate / g.window;
  const filters: MelFilter[] = [];
  const centres = new Float64Array(MEL_BANDS);
  for (let k = 0; k < MEL_BANDS; k++) {
    const a = edges[k]!;
    const c = edges[k + 1]!;
    const b = edges[k + 2]!;
    centres[k] = c;
    const w: number[] = [];
    let first = -1;
    for (let bin = Math.max(0, Math.ceil(a / binHz)); bin < g.bins && bin * binHz <= b; bin++) {
      const f = bin * binHz;
      const v = f <= c ? (c > a ? (f - a) / (c - a) : 1) : b > c ? (b - f) / (b - c) : 1;
      if (v <= 0) continue;
      if (first < 0) first = bin;
      while (first + w.length < bin) w.push(0);
      w.push(v);
    }
    const total = w.reduce((s, x) => s + x, 0);
    if (total <= 0) filters.push({ first: Math.min(g.bins - 1, Math.round(c / binHz)), weights: Float64Array.of(1) });
    else filters.push({ first, weights: Float64Array.from(w, (x) => x / total) });
  }
  return { filters, centres };
}

/**
 * Computes the frame features of `pcm` (mono). `tick` is called with the fraction of frames done,
 * about 50 times over the run.
 */
export function frameFeatures(
  pcm: Float32Array,
  rate: number,
  bands: readonly BandDef[],
  tick: (fraction: number) => void = () => {},
): FrameFeatures {
  const g = frameGeometry(pcm.length, rate);
  const gain = levelGain(pcm);
  const { hop, window, frames, bins } = g;
  const half = window / 2;
  const hann = new Float64Array(window);
  let wsum = 0;
  for (let n = 0; n < window; n++) {
    hann[n] = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / window);
    wsum += hann[n]!;
  }
  const scale = 2 / wsum;
  const binHz = rate / window;

  const chromaOf = new Int8Array(bins).fill(-1);
  for (let k = 1; k < bins; k++) {
    const f = k * binHz;
    if (f < 55 || f > 4000) continue;
    chromaOf[k] = (((Math.round(69 + 12 * Math.log2(f / 440)) % 12) + 12) % 12) as number;
  }
  const { filters, centres } = melFilters(g);
  const bandRange = bands.map((b) => {
    const lo = Math.max(1, Math.floor(b.loHz / binHz));
    const hi = Math.min(bins - 1, Math.max(Math.floor(b.loHz / binHz), Math.ceil(b.hiHz / binHz) - 1));
    return [lo, hi] as const;
  });

  const blocks = hopSquares(pcm, gain, hop);

  const out: FrameFeatures = {
    geometry: g,
    gain,
    rms: new Float64Array(frames),
    centroid: new Float64Array(frames),
    chroma: new Float64Array(frames * 12),
    logMel: new Float64Array(frames * MEL_BANDS),
    melCentreHz: centres,
    bands: bands.map((b) => ({ ...b })),
    bandPower: new Float64Array(frames * bands.length),
  };
  const fft = new RealFft(window);
  const frame = new Float64Array(window);
  const mag = new Float64Array(bins);
  const freq = Float64Array.from({ length: bins }, (_, k) => k * binHz);
  const cum = new Float64Array(bins + 1);
  const chromaList = Array.from(chromaOf, (pc, k) => [k, pc] as const).filter(([, pc]) => pc >= 0);
  const chromaBins = Int32Array.from(chromaList, ([k]) => k);
  const chromaPc = Int32Array.from(chromaList, ([, pc]) => pc);
  const melFirst = Int32Array.from(filters, (f) => f.first);
  const melLen = Int32Array.from(filters, (f) => f.weights.length);
  const melW = Float64Array.from(filters.flatMap((f) => Array.from(f.weights)));
  const bandLo = Int32Array.from(bandRange, (r) => r[0]);
  const bandHi = Int32Array.from(bandRange, (r) => r[1]);
  const tickEvery = Math.max(1, Math.ceil(frames / 50));
  for (let t = 0; t < frames; t++) {
    out.rms[t] = Math.sqrt(((t > 0 ? blocks[t - 1]! : 0) + blocks[t]!) / (2 * hop));
    windowed(pcm, t * hop - half, gain, hann, frame);
    fft.magnitudes(frame, mag);
    out.centroid[t] = spectrumFeatures(mag, scale, freq, cum, chromaBins, chromaPc, out.chroma, t * 12);
    melBands(mag, melFirst, melLen, melW, out.logMel, t * MEL_BANDS);
    bandPowers(cum, bandLo, bandHi, out.bandPower, t * bands.length);
    if ((t + 1) % tickEvery === 0) tick((t + 1) / frames);
  }
  return out;
}

/** The sum of the gained squares of each hop-long block of samples (the last one may be short). */
function hopSquares(pcm: Float32Array, gain: number, hop: number): Float64Array {
  const blocks = new Float64Array(Math.ceil(pcm.length / hop) + 1);
  for (let j = 0; j * hop < pcm.length; j++) {
    const end = Math.min(pcm.length, (j + 1) * hop);
    let acc = 0;
    for (let i = j * hop; i < end; i++) {
      const v = pcm[i]! * gain;
      acc += v * v;
    }
    blocks[j] = acc;
  }
  return blocks;
}

/** The gained, Hann-weighted frame starting at sample `start` (zeros outside the signal). */
function windowed(pcm: Float32Array, start: number, gain: number, hann: Float64Array, into: Float64Array): void {
  const n = into.length;
  const a = Math.max(0, -start);
  const b = Math.min(n, pcm.length - start);
  if (a > 0 || b < n) into.fill(0);
  for (let i = a; i < b; i++) into[i] = pcm[start + i]! * gain * hann[i]!;
}

/**
 * Scales the magnitudes in place, writes the running power sums (`cum[k]` = Σ power below bin k),
 * adds the chroma and returns the spectral centroid.
 */
function spectrumFeatures(
  mag: Float64Array,
  scale: number,
  freq: Float64Array,
  cum: Float64Array,
  chromaBins: Int32Array,
  chromaPc: Int32Array,
  chroma: Float64Array,
  base: number,
): number {
  let num = 0;
  let den = 0;
  const m0 = mag[0]! * scale;
  mag[0] = m0;
  let run = m0 * m0;
  cum[0] = 0;
  cum[1] = run;
  for (let k = 1; k < mag.length; k++) {
    const m = mag[k]! * scale;
    mag[k] = m;
    num += m * freq[k]!;
    den += m;
    run += m * m;
    cum[k + 1] = run;
  }
  for (let j = 0; j < chromaBins.length; j++) {
    const k = chromaBins[j]!;
    const m = mag[k]!;
    const c = base + chromaPc[j]!;
    chroma[c] = chroma[c]! + m * m;
  }
  return den < 1e-9 ? 0 : num / den;
}

/** ln(1 + 1000·Σ weight·magnitude) of each mel filter, stored as offsets, lengths and weights. */
function melBands(
  mag: Float64Array,
  first: Int32Array,
  len: Int32Array,
  weights: Float64Array,
  into: Float64Array,
  base: number,
): void {
  let w = 0;
  for (let k = 0; k < first.length; k++) {
    const f = first[k]!;
    const l = len[k]!;
    let s = 0;
    for (let j = 0; j < l; j++) s += weights[w + j]! * mag[f + j]!;
    w += l;
    into[base + k] = Math.log(1 + 1000 * s);
  }
}

function bandPowers(cum: Float64Array, lo: Int32Array, hi: Int32Array, into: Float64Array, base: number): void {
  for (let b = 0; b < lo.length; b++) into[base + b] = cum[hi[b]! + 1]! - cum[lo[b]!]!;
}
