// The result of analysing one song, its options and the progress phases of the analysis.

export type SectionName = 'intro' | 'verse' | 'build' | 'chorus' | 'bridge' | 'outro';
export type OnsetBand = 'all' | 'low' | 'mid' | 'high';
export const TONICS = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'] as const;
export type Tonic = (typeof TONICS)[number];

export interface TempoSegment {
  startMs: number;
  endMs: number;
  bpm: number;
  firstBeat: number;
  beatCount: number;
}

export interface Section {
  startMs: number;
  endMs: number;
  startBeat: number;
  endBeat: number;
  label: string;
  name: SectionName;
  energy: number;
  confidence: number;
}

export interface Onset {
  t: number;
  strength: number;
  band: OnsetBand;
}

export interface BandDef {
  id: string;
  loHz: number;
  hiHz: number;
}

/** A per-frame curve; the analysis writes Float32Array so the worker can hand the buffer over. */
export type Series = Float32Array | number[];

export interface Envelopes {
  frameMs: number;
  rms: Series;
  loudness: Series;
  onset: Series;
  onsetBands: { low: Series; mid: Series; high: Series };
  bands: Array<BandDef & { values: Series }>;
  brightness: Series;
}

export interface SongKey {
  tonic: Tonic;
  mode: 'major' | 'minor';
  confidence: number;
}

export interface SongAnalysis {
  version: 1;
  durationMs: number;
  sampleRate: number;
  bpm: number;
  bpmConfidence: number;
  beatsPerBar: number;
  offsetMs: number;
  beats: number[];
  downbeats: number[];
  downbeatIndices: number[];
  tempoSegments: TempoSegment[];
  variableTempo: boolean;
  sections: Section[];
  onsets: Onset[];
  envelopes: Envelopes;
  key: SongKey | null;
}

export interface AnalysisOptions {
  minBpm?: number;
  maxBpm?: number;
  preferredBpm?: number;
  bands?: BandDef[];
  beatsPerBar?: number;
  skipSections?: boolean;
  minSectionBeats?: number;
}

export const DEFAULT_BANDS: readonly BandDef[] = [
  { id: 'sub', loHz: 20, hiHz: 60 },
  { id: 'bass', loHz: 60, hiHz: 250 },
  { id: 'lowmid', loHz: 250, hiHz: 500 },
  { id: 'mid', loHz: 500, hiHz: 2000 },
  { id: 'highmid', loHz: 2000, hiHz: 6000 },
  { id: 'high', loHz: 6000, hiHz: 16000 },
];

export type Phase = 'spectrum' | 'onsets' | 'tempo' | 'beats' | 'downbeats' | 'envelopes' | 'sections' | 'done';

/** Each phase's share of the whole analysis, in phase order. */
export const PHASE_WEIGHTS: ReadonlyArray<readonly [Phase, number]> = [
  ['spectrum', 0.55],
  ['onsets', 0.05],
  ['tempo', 0.1],
  ['beats', 0.1],
  ['downbeats', 0.03],
  ['envelopes', 0.05],
  ['sections', 0.12],
];

/** Called with the phase, the fraction done within it and the overall fraction. */
export type ProgressSink = (phase: Phase, fraction: number, overall: number) => void;
