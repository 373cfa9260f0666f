// The tempo map's beat arithmetic: knots of (time, beat) from the analysed beat list, or from bpm
// and offset, and linear interpolation between them in both directions.
import type { TempoMap } from '../model/schema';

export interface TempoKnot {
  t: number;
  beat: number;
}

interface CacheEntry {
  bpm: number;
  offsetMs: number;
  beats: readonly number[] | undefined;
  count: number;
  first: number | undefined;
  last: number | undefined;
  knots: TempoKnot[];
}
const cache = new WeakMap<TempoMap, CacheEntry>();

function buildKnots(tempo: TempoMap): TempoKnot[] {
  const beats = [...new Set((tempo.beats ?? []).filter(Number.isFinite))].sort((a, b) => a - b);
  if (beats.length >= 2) {
    let j = 0;
    beats.forEach((b, k) => {
      if (Math.abs(b - tempo.offsetMs) < Math.abs(beats[j]! - tempo.offsetMs)) j = k;
    });
    return beats.map((t, k) => ({ t, beat: k - j }));
  }
  const bpm = tempo.bpm > 0 ? tempo.bpm : 120;
  return [
    { t: tempo.offsetMs, beat: 0 },
    { t: tempo.offsetMs + 60000 / bpm, beat: 1 },
  ];
}

/** The knots of a tempo map, sorted by time; cached until its bpm, offset or beat list changes. */
export function tempoKnots(tempo: TempoMap): TempoKnot[] {
  const b = tempo.beats;
  const hit = cache.get(tempo);
  if (
    hit &&
    hit.bpm === tempo.bpm &&
    hit.offsetMs === tempo.offsetMs &&
    hit.beats === b &&
    hit.count === (b?.length ?? 0) &&
    hit.first === b?.[0] &&
    hit.last === b?.[b.length - 1]
  ) {
    return hit.knots;
  }
  const knots = buildKnots(tempo);
  cache.set(tempo, {
    bpm: tempo.bpm,
    offsetMs: tempo.offsetMs,
    beats: b,
    count: b?.length ?? 0,
    first: b?.[0],
    last: b?.[b.length - 1],
    knots,
  });
  return knots;
}

/** The pair of knots that covers x along `key`, the first or last pair outside the knots. */
function pairAt(knots: TempoKnot[], x: number, key: 't' | 'beat'): [TempoKnot, TempoKnot] {
  let i = 0;
  while (i + 2 < knots.length && knots[i + 1]![key] <= x) i++;
  return [knots[i]!, knots[i + 1]!];
}

export function beatPositionAt(tempo: TempoMap, t: number): number {
  const [a, b] = pairAt(tempoKnots(tempo), t, 't');
  return a.beat + ((t - a.t) * (b.beat - a.beat)) / (b.t - a.t);
}

export function timeAtBeat(tempo: TempoMap, beat: number): number {
  const [a, b] = pairAt(tempoKnots(tempo), beat, 'beat');
  return a.t + ((beat - a.beat) * (b.t - a.t)) / (b.beat - a.beat);
}

export function bpmAt(tempo: TempoMap, t: number): number {
  const [a, b] = pairAt(tempoKnots(tempo), t, 't');
  return ((b.beat - a.beat) * 60000) / (b.t - a.t);
}
