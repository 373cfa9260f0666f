// Song analyses and projects for the automatic show builder's tests.
import type { SectionName, SongAnalysis } from '../../../app/authoring/analysis/types';
import { createDeviceInstance, createGroup, createProject } from '../../../app/authoring/model/factories';
import type { DeviceInstance, Project } from '../../../app/authoring/model/schema';

export interface PlanSection {
  name: SectionName;
  label: string;
  bars: number;
  energy: number;
}

/** An exact analysis of a steady song: beats every beat from 0, sections by bars, a loudness ramp. */
export function planAnalysis(
  bpm: number,
  plan: PlanSection[],
  o: { tailMs?: number; onsets?: SongAnalysis['onsets'] } = {},
): SongAnalysis {
  const B = 60000 / bpm;
  const totalBeats = plan.reduce((n, s) => n + 4 * s.bars, 0);
  const durationMs = Math.round(totalBeats * B) + (o.tailMs ?? 0);
  const beats = Array.from({ length: totalBeats }, (_, i) => Math.round(i * B * 1000) / 1000);
  let at = 0;
  const sections = plan.map((s, i) => {
    const startBeat = at;
    at += 4 * s.bars;
    return {
      startMs: startBeat === 0 ? 0 : beats[startBeat]!,
      endMs: i === plan.length - 1 ? durationMs : beats[at]!,
      startBeat,
      endBeat: at,
      label: s.label,
      name: s.name,
      energy: s.energy,
      confidence: 1,
    };
  });
  const frameMs = 20;
  const frames = Math.ceil(durationMs / frameMs);
  const loudness = Float32Array.from({ length: frames }, (_, f) => {
    const s = sections.find((x) => f * frameMs >= x.startMs && f * frameMs < x.endMs) ?? sections[sections.length - 1]!;
    return s.energy;
  });
  const zeros = () => new Float32Array(frames);
  return {
    version: 1,
    durationMs,
    sampleRate: 22050,
    bpm,
    bpmConfidence: 1,
    beatsPerBar: 4,
    offsetMs: 0,
    beats,
    downbeats: beats.filter((_, i) => i % 4 === 0),
    downbeatIndices: beats.map((_, i) => i).filter((i) => i % 4 === 0),
    tempoSegments: [{ startMs: 0, endMs: beats[beats.length - 1]!, bpm, firstBeat: 0, beatCount: beats.length }],
    variableTempo: false,
    sections,
    onsets: o.onsets ?? [],
    envelopes: {
      frameMs,
      rms: loudness.slice(),
      loudness,
      onset: zeros(),
      onsetBands: { low: zeros(), mid: zeros(), high: zeros() },
      bands: [],
      brightness: zeros(),
    },
    key: null,
  };
}

/** Ids 'id000', 'id001', … */
export const counterIds = (prefix = 'id') => {
  let n = 0;
  return () => `${prefix}${String(n++).padStart(3, '0')}`;
};

/** Random bytes from a counter, for factories that need a source. */
export const fixedRandom = () => {
  let x = 7;
  return (n: number) => Uint8Array.from({ length: n }, () => (x = (x * 73 + 41) % 247));
};

export function device(id: string, profileId: string, extra: Partial<DeviceInstance> = {}): DeviceInstance {
  return createDeviceInstance({ id, name: id, profileId, ...extra });
}

export function project(devices: DeviceInstance[], extra: Partial<Project> = {}): Project {
  return createProject(
    {
      id: 'p1',
      name: 'Test',
      durationMs: 60000,
      devices,
      createdAt: '2026-01-01T00:00:00.000Z',
      modifiedAt: '2026-01-01T00:00:00.000Z',
      ...extra,
    },
    { now: () => new Date('2026-01-01T00:00:00Z'), random: fixedRandom() },
  );
}

export const group = (id: string, name: string, deviceIds: string[]) => createGroup({ id, name, deviceIds });

export const POI = 'lf.poi.apa102.20';
export const VPOI = 'lf.visualpoi.apa102.72';
export const HOOP = 'lf.hoop.100';
