// Metre and downbeats: which of 4 or 3 beats per bar, and at which phase, makes the bar starts
// stand out by harmony change, low accent, accent and level change.
import type { BeatFeatures } from './beatFeatures';
import { mean, standardize } from './stats';

export interface Metre {
  beatsPerBar: number;
  phase: number;
  confidence: number;
}

export function detectMetre(bf: BeatFeatures, forced?: number): Metre {
  const n = bf.chroma.length;
  if (n < 8) return { beatsPerBar: forced ?? 4, phase: 0, confidence: 0 };
  const chromaChange = bf.chroma.map((c, i) => {
    if (i === 0) return 0;
    const p = bf.chroma[i - 1]!;
    let dot = 0;
    for (let k = 0; k < 12; k++) dot += c[k]! * p[k]!;
    return 1 - dot;
  });
  const rmsChange = Array.from(bf.logRms, (v, i) => (i === 0 ? 0 : v - bf.logRms[i - 1]!));
  const cc = standardize(chromaChange);
  const la = standardize(bf.lowAccent);
  const ac = standardize(bf.accent);
  const rc = standardize(rmsChange);
  const combined = Array.from({ length: n }, (_, i) => cc[i]! + 0.6 * la[i]! + 0.6 * ac[i]! + 0.3 * rc[i]!);
  const candidates = forced ? [forced] : [4, 3];
  let best: (Metre & { score: number }) | null = null;
  for (const bar of candidates) {
    const means = Array.from({ length: bar }, (_, ph) => mean(combined.filter((_, i) => i % bar === ph)));
    const order = means.map((m, ph) => [m, ph] as const).sort((a, b) => b[0] - a[0] || a[1] - b[1]);
    const score = order[0]![0] - (bar === 3 && candidates.length > 1 ? 0.15 : 0);
    if (!best || score > best.score)
      best = {
        beatsPerBar: bar,
        phase: order[0]![1],
        confidence: order[0]![0] - (order[1]?.[0] ?? order[0]![0]),
        score,
      };
  }
  return { beatsPerBar: best!.beatsPerBar, phase: best!.phase, confidence: best!.confidence };
}
