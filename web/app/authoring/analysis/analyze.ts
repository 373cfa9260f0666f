// The song analysis as one call: frame features, novelty, tempo, beats, metre, envelopes,
// sections and key, reporting its progress by phase.
import { beatFeatures } from './beatFeatures';
import { cleanBeats, fillBeats, tempoSegments, trackBeats } from './beats';
import { frameFeatures } from './features';
import { allOnsets, buildEnvelopes } from './envelopes';
import { detectKey } from './key';
import { detectMetre } from './metre';
import { onsetNovelty } from './novelty';
import { findSections } from './sections';
import { maxOf } from './stats';
import { globalTempo, localPeriods, smoothNovelty } from './tempo';
import {
  DEFAULT_BANDS,
  PHASE_WEIGHTS,
  type AnalysisOptions,
  type Phase,
  type ProgressSink,
  type SongAnalysis,
} from './types';

/** Turns phase fractions into overall progress and passes on only steps of at least 1 %. */
export class ProgressThrottle {
  private last = -Infinity;

  constructor(private readonly sink: ProgressSink) {}

  report(phase: Phase, fraction: number): void {
    let overall = 1;
    if (phase !== 'done') {
      let before = 0;
      for (const [p, w] of PHASE_WEIGHTS) {
        if (p === phase) {
          overall = before + w * fraction;
          break;
        }
        before += w;
      }
    }
    if (phase !== 'done' && overall - this.last < 0.01) return;
    this.last = overall;
    this.sink(phase, fraction, overall);
  }
}

export function analyzeSong(
  pcm: Float32Array,
  sampleRate: number,
  options: AnalysisOptions = {},
  onProgress: ProgressSink = () => {},
): SongAnalysis {
  const o = { minBpm: 60, maxBpm: 200, preferredBpm: 120, ...options };
  const progress = new ProgressThrottle(onProgress);
  const durationMs = (pcm.length / sampleRate) * 1000;

  progress.report('spectrum', 0);
  const f = frameFeatures(pcm, sampleRate, o.bands ?? DEFAULT_BANDS, (x) => progress.report('spectrum', x));
  const g = f.geometry;
  const frameMs = g.frameSec * 1000;
  progress.report('spectrum', 1);

  const nov = onsetNovelty(f);
  progress.report('onsets', 1);

  const smoothed = smoothNovelty(nov.novelty);
  const tempo = globalTempo(smoothed, g.frameSec, o);
  progress.report('tempo', 0.5);
  const periods = localPeriods(smoothed, g.frameSec, tempo.period);
  progress.report('tempo', 1);

  const silent = !(maxOf(nov.novelty) > 0);
  const tracked = silent ? [] : trackBeats(nov.novelty, periods);
  progress.report('beats', 0.4);
  const cleaned = cleanBeats(tracked, {
    pcm,
    gain: f.gain,
    rate: sampleRate,
    hop: g.hop,
    window: g.window,
    rms: f.rms,
    novelty: nov.novelty,
  });
  const maxRms = maxOf(f.rms);
  let first = -1;
  let last = -1;
  for (let t = 0; t < f.rms.length; t++)
    if (maxRms > 0 && f.rms[t]! >= 0.02 * maxRms) {
      if (first < 0) first = t;
      last = t;
    }
  const beats = fillBeats(cleaned, {
    novelty: nov.novelty,
    frameMs,
    soundStartMs: Math.max(0, first) * frameMs,
    soundEndMs: Math.max(0, last) * frameMs,
    durationMs,
  }).map((t) => Math.round(t * 1000) / 1000);
  const segments = tempoSegments(beats);
  progress.report('beats', 1);

  const beatFrames = beats.map((t) => Math.min(g.frames - 1, Math.max(0, Math.round(t / frameMs))));
  const bf = beatFeatures(beatFrames, f, nov);
  const metre = detectMetre(bf, o.beatsPerBar);
  const bar = metre.beatsPerBar;
  const downbeatIndices: number[] = [];
  for (let i = metre.phase; i < beats.length; i += bar) downbeatIndices.push(i);
  const downbeats = downbeatIndices.map((i) => beats[i]!);
  let offsetMs = downbeats[0] ?? 0;
  const seg0 = segments[0];
  const d0 = downbeatIndices[0];
  if (seg0 && d0 !== undefined && d0 >= seg0.firstBeat && d0 < seg0.firstBeat + seg0.beatCount)
    offsetMs = seg0.intercept + seg0.slope * d0;
  progress.report('downbeats', 1);

  const envelopes = buildEnvelopes(f, nov);
  const onsets = allOnsets(envelopes, g.frameSec);
  progress.report('envelopes', 1);

  const mainSeg = segments.reduce<(typeof segments)[number] | null>(
    (b, s) => (!b || s.beatCount > b.beatCount ? s : b),
    null,
  );
  const bpm = mainSeg ? mainSeg.bpm : tempo.bpm;
  let sections: SongAnalysis['sections'] = [];
  if (!o.skipSections) {
    const loud = envelopes.loudness;
    const beatLoudness = beatFrames.map((fr, i) => {
      const end = i + 1 < beatFrames.length ? beatFrames[i + 1]! : fr + Math.max(1, Math.round(60000 / bpm / frameMs));
      let s = 0;
      let n = 0;
      for (let t = fr; t < Math.min(loud.length, end); t++, n++) s += loud[t]!;
      return n ? s / n : (loud[fr] ?? 0);
    });
    sections = findSections({
      beats,
      beatLoudness,
      features: bf,
      beatsPerBar: bar,
      downbeatIndices,
      minSectionBeats: o.minSectionBeats ?? 2 * bar,
      durationMs,
    });
  }
  const key = detectKey(f.chroma);
  progress.report('sections', 1);

  const result: SongAnalysis = {
    version: 1,
    durationMs,
    sampleRate,
    bpm,
    bpmConfidence: tempo.confidence,
    beatsPerBar: bar,
    offsetMs,
    beats,
    downbeats,
    downbeatIndices,
    tempoSegments: segments.map(({ startMs, endMs, bpm: b, firstBeat, beatCount }) => ({
      startMs,
      endMs,
      bpm: b,
      firstBeat,
      beatCount,
    })),
    variableTempo: segments.length > 1,
    sections,
    onsets,
    envelopes,
    key,
  };
  progress.report('done', 1);
  return result;
}
