// Per-beat descriptors used by the metre and the sections: the beat's chroma, its timbre as
// 12 cepstral coefficients, its level and its accents.
import { MEL_BANDS, type FrameFeatures } from './features';
import type { Novelty } from './novelty';
import { maxAround } from './stats';

export interface BeatFeatures {
  chroma: Float64Array[];
  cepstrum: Float64Array[];
  logRms: Float64Array;
  accent: Float64Array;
  lowAccent: Float64Array;
  /** First frame of each beat and the frame after its last. */
  spans: Array<[number, number]>;
}

let dctRows: Float64Array[] | null = null;

/** Rows 1..12 of the DCT-II over the mel bands, built once. */
function cepstrumMatrix(): Float64Array[] {
  if (!dctRows)
    dctRows = Array.from({ length: 12 }, (_, r) =>
      Float64Array.from({ length: MEL_BANDS }, (_, n) => Math.cos((Math.PI * (r + 1) * (n + 0.5)) / MEL_BANDS)),
    );
  return dctRows;
}

export function beatSpans(beatFrames: number[], frames: number): Array<[number, number]> {
  return beatFrames.map((f, i) => {
    const next = beatFrames[i + 1];
    const len = next !== undefined ? next - f : i > 0 ? f - beatFrames[i - 1]! : 40;
    const a = Math.min(Math.max(0, f), Math.max(0, frames - 1));
    return [a, Math.min(frames, Math.max(a + 1, f + len))];
  });
}

export function beatFeatures(beatFrames: number[], f: FrameFeatures, nov: Novelty): BeatFeatures {
  const frames = f.geometry.frames;
  const spans = beatSpans(beatFrames, frames);
  const dct = cepstrumMatrix();
  const n = beatFrames.length;
  const out: BeatFeatures = {
    chroma: [],
    cepstrum: [],
    logRms: new Float64Array(n),
    accent: new Float64Array(n),
    lowAccent: new Float64Array(n),
    spans,
  };
  spans.forEach(([a, b], i) => {
    const c = new Float64Array(12);
    const mel = new Float64Array(MEL_BANDS);
    let ms = 0;
    for (let t = a; t < b; t++) {
      for (let k = 0; k < 12; k++) c[k] = c[k]! + f.chroma[t * 12 + k]!;
      for (let k = 0; k < MEL_BANDS; k++) mel[k] = mel[k]! + f.logMel[t * MEL_BANDS + k]!;
      ms += f.rms[t]! ** 2;
    }
    const len = Math.max(1, b - a);
    const norm = Math.hypot(...c);
    if (norm > 0) for (let k = 0; k < 12; k++) c[k] = c[k]! / norm;
    out.chroma.push(c);
    out.cepstrum.push(Float64Array.from(dct, (row) => row.reduce((s, w, k) => s + (w * mel[k]!) / len, 0)));
    out.logRms[i] = Math.log(1e-6 + Math.sqrt(ms / len));
    out.accent[i] = maxAround(nov.raw, beatFrames[i]!, 2);
    out.lowAccent[i] = maxAround(nov.low, beatFrames[i]!, 2);
  });
  return out;
}
