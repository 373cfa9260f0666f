// Song sections: boundaries where the beat-to-beat self-similarity changes, snapped to downbeats,
// clustered into repeated parts (labels A, B, …), with energies and names.
import type { BeatFeatures } from './beatFeatures';
import { mean, standardize, stdDev } from './stats';
import type { Section, SectionName } from './types';

export interface SectionInput {
  beats: number[];
  beatLoudness: number[];
  features: BeatFeatures;
  beatsPerBar: number;
  downbeatIndices: number[];
  minSectionBeats: number;
  durationMs: number;
}

const unit = (v: Float64Array) => {
  const n = Math.hypot(...v);
  if (n > 0) for (let i = 0; i < v.length; i++) v[i] = v[i]! / n;
  return v;
};

function beatVectors(s: SectionInput): Float64Array[] {
  const n = s.beats.length;
  const cols: Array<{ values: number[]; weight: number }> = [];
  for (let k = 0; k < 12; k++) cols.push({ values: s.features.chroma.map((c) => c[k]!), weight: 1 });
  for (let k = 0; k < 12; k++) cols.push({ values: s.features.cepstrum.map((c) => c[k]!), weight: 0.9 });
  for (let k = 0; k < 3; k++) cols.push({ values: s.beatLoudness, weight: 1 });
  const std = cols.map((c) => standardize(c.values));
  return Array.from({ length: n }, (_, i) => unit(Float64Array.from(std, (c, k) => c[i]! * cols[k]!.weight)));
}

function checkerboard(sim: Float64Array[], h: number): Float64Array {
  const n = sim.length;
  const sigma = h / 2;
  const g = Array.from({ length: 2 * h }, (_, j) => Math.exp(-0.5 * ((j - h + 0.5) / sigma) ** 2));
  let total = 0;
  for (let a = 0; a < 2 * h; a++) for (let b = 0; b < 2 * h; b++) total += g[a]! * g[b]!;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    let s = 0;
    for (let a = -h; a < h; a++) {
      const x = i + a;
      if (x < 0 || x >= n) continue;
      for (let b = -h; b < h; b++) {
        const y = i + b;
        if (y < 0 || y >= n) continue;
        const sign = a < 0 === b < 0 ? 1 : -1;
        s += sign * g[a + h]! * g[b + h]! * sim[x]![y]!;
      }
    }
    const fade = Math.min(1, i / h, (n - 1 - i) / h);
    out[i] = Math.max(0, s / total) * Math.max(0, fade);
  }
  let m = 0;
  for (const v of out) m = Math.max(m, v);
  if (m > 0) for (let i = 0; i < n; i++) out[i] = out[i]! / m;
  return out;
}

export function sectionLabel(cluster: number): string {
  const letter = String.fromCharCode(65 + (cluster % 26));
  return cluster >= 26 ? `${letter}${Math.floor(cluster / 26)}` : letter;
}

export function findSections(s: SectionInput): Section[] {
  const n = s.beats.length;
  if (n === 0) return [];
  const bar = s.beatsPerBar;
  const endOf = (b: number) => (b >= n ? s.durationMs : s.beats[b]!);
  if (n < 2 * s.minSectionBeats)
    return [
      {
        startMs: 0,
        endMs: s.durationMs,
        startBeat: 0,
        endBeat: n,
        label: 'A',
        name: 'verse',
        energy: 0.5,
        confidence: 1,
      },
    ];
  const vec = beatVectors(s);
  const sim = vec.map((a) => Float64Array.from(vec, (b) => a.reduce((acc, x, k) => acc + x * b[k]!, 0)));
  const curves = [2 * bar, 4 * bar].filter((h) => h < n / 2).map((h) => checkerboard(sim, h));
  const nov = new Float64Array(n);
  for (const c of curves) for (let i = 0; i < n; i++) nov[i] = nov[i]! + c[i]! / curves.length;

  const maxNov = nov.reduce((m, v) => Math.max(m, v), 0);
  const floor = Math.max(mean(nov) + 0.4 * stdDev(nov), 0.3 * maxNov);
  const r = Math.max(2, Math.floor(bar / 2));
  const cands: number[] = [];
  for (let i = 0; i < n; i++) {
    if (!(nov[i]! >= floor) || nov[i]! <= 0) continue;
    let strict = true;
    for (let j = Math.max(0, i - r); j <= Math.min(n - 1, i + r) && strict; j++)
      if (j !== i && nov[j]! >= nov[i]!) strict = false;
    if (strict) cands.push(i);
  }
  cands.sort((a, b) => nov[b]! - nov[a]! || a - b);
  const isDown = new Set(s.downbeatIndices);
  const snap = (b: number) => {
    if (isDown.has(b)) return b;
    if (isDown.has(b - 1)) return b - 1;
    if (isDown.has(b + 1)) return b + 1;
    let best = -1;
    for (const d of s.downbeatIndices) if (best < 0 || Math.abs(d - b) < Math.abs(best - b)) best = d;
    return best < 0 ? b : best;
  };
  const kept: Array<{ beat: number; nov: number }> = [];
  const msb = s.minSectionBeats;
  for (const c of cands) {
    const b = snap(c);
    if (b < msb || n - b < msb) continue;
    if (kept.some((k) => Math.abs(k.beat - b) < msb)) continue;
    kept.push({ beat: b, nov: nov[c]! });
  }
  kept.sort((a, b) => a.beat - b.beat);
  const edges = [0, ...kept.map((k) => k.beat), n];
  const parts = edges.slice(0, -1).map((a, i) => ({
    a,
    b: edges[i + 1]!,
    confidence: i === 0 ? 1 : Math.min(1, maxNov > 0 ? kept[i - 1]!.nov / maxNov : 0),
  }));

  const clusters: number[][] = [];
  const sectionVec = parts.map(({ a, b }) => {
    const v = new Float64Array(27);
    for (let i = a; i < b; i++) for (let k = 0; k < 27; k++) v[k] = v[k]! + vec[i]![k]!;
    return unit(v);
  });
  const clusterOf = parts.map((_, i) => {
    let best = -1;
    let bestDot = 0.85;
    clusters.forEach((members, c) => {
      const dot = sectionVec[i]!.reduce((acc, x, k) => acc + x * sectionVec[members[0]!]![k]!, 0);
      if (dot > bestDot) {
        bestDot = dot;
        best = c;
      }
    });
    if (best < 0) {
      clusters.push([i]);
      return clusters.length - 1;
    }
    clusters[best]!.push(i);
    return best;
  });

  const raw = parts.map(({ a, b }) => mean(s.beatLoudness.slice(a, b)));
  const lo = Math.min(...raw);
  const spread = Math.max(...raw) - lo;
  const energy = raw.map((v) => (spread <= 0.02 ? 0.5 : (v - lo) / spread));
  const names = nameSections(
    parts.map((p) => p.b - p.a),
    clusterOf,
    clusters,
    energy,
    bar,
  );
  return parts.map((p, i) => ({
    startMs: i === 0 ? 0 : s.beats[p.a]!,
    endMs: endOf(i === parts.length - 1 ? n : p.b),
    startBeat: p.a,
    endBeat: p.b,
    label: sectionLabel(clusterOf[i]!),
    name: names[i]!,
    energy: energy[i]!,
    confidence: p.confidence,
  }));
}

function nameSections(
  lengths: number[],
  clusterOf: number[],
  clusters: number[][],
  energy: number[],
  bar: number,
): SectionName[] {
  const n = lengths.length;
  if (n === 1) return ['verse'];
  const clusterMean = clusters.map((m) => mean(m.map((i) => energy[i]!)));
  const top = Math.max(...energy);
  const pickBest = (ids: number[]) => ids.reduce((b, c) => (clusterMean[c]! > clusterMean[b]! ? c : b), ids[0]!);
  const repeated = clusters.map((m, c) => (m.length >= 2 ? c : -1)).filter((c) => c >= 0);
  let chorus = repeated.length ? pickBest(repeated) : -1;
  if (chorus < 0 || clusterMean[chorus]! < 0.6 * top) chorus = pickBest(clusters.map((_, c) => c));
  const names: Array<SectionName | null> = clusterOf.map((c) => (c === chorus ? 'chorus' : null));
  const med = [...energy].sort((a, b) => a - b)[Math.floor(n / 2)]!;
  const unique = (i: number) => clusters[clusterOf[i]!]!.length === 1;
  if (names[0] === null && (energy[0]! <= med || unique(0))) names[0] = 'intro';
  const l = n - 1;
  if (names[l] === null && (energy[l]! <= med || unique(l) || clusterOf[l] === clusterOf[0])) names[l] = 'outro';
  let chorusSeen = false;
  for (let i = 0; i < n; i++) {
    if (names[i] === 'chorus') {
      chorusSeen = true;
      continue;
    }
    if (names[i] !== null) continue;
    const nextChorus = names[i + 1] === 'chorus';
    if (nextChorus && lengths[i]! <= 4 * bar && (unique(i) || energy[i]! < energy[i + 1]!)) names[i] = 'build';
    else if (unique(i) && chorusSeen) names[i] = 'bridge';
    else names[i] = 'verse';
  }
  return names as SectionName[];
}
