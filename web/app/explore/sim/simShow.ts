// A show as the simulator plays it, and the two ways to make one: from a show bundle (the demo
// and library shows) and from a starter template arranged for the user's virtual rig.
import { readShowBundle } from '../../authoring/compiler/bundle';
import { CompileCache, compileDevice } from '../../authoring/compiler/compile';
import type { Marker, Project } from '../../authoring/model/schema';
import { buildStarterShow } from '../../authoring/starter/build';
import { SONG_SAMPLE_RATE, synthSong } from '../../authoring/starter/song';
import { simCueModel, stageDocument, type SimCueModel } from '../choreo/cues';
import { manifestDevices, songPlan, stageFromManifest } from './staging';
import { rosterFromCounts, stageFor, type RigCounts, type SimStage } from './virtualRig';

export type SimSource =
  | { kind: 'template'; id: string }
  | { kind: 'demo' }
  | { kind: 'library'; id: string }
  | { kind: 'custom'; key: string };

export type SimAudio = { kind: 'encoded'; bytes: Uint8Array } | { kind: 'pcm'; pcm: Float32Array; sampleRate: number };

export interface SimDevice {
  id: string;
  name: string;
  profileId: string;
  pixelCount: number;
  lfsb: Uint8Array;
}

export interface SimMarker {
  t: number;
  endT?: number;
  label: string;
  color: string;
}

export interface SimShow {
  key: string;
  source: SimSource['kind'];
  name: string;
  durationMs: number;
  bpm: number;
  devices: SimDevice[];
  stage: SimStage;
  choreo: SimCueModel | null;
  audio: SimAudio | null;
  markers: SimMarker[];
  project?: Project;
  assets?: Map<string, Uint8Array>;
}

export type LoadPhase = 'load' | 'song' | 'choreo' | 'compile';
export type Progress = (phase: LoadPhase, fraction: number) => void;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function markersOf(list: unknown): SimMarker[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isObj).flatMap((m) =>
    typeof m.t === 'number'
      ? [
          {
            t: m.t,
            ...(typeof m.endT === 'number' ? { endT: m.endT } : {}),
            label: typeof m.label === 'string' ? m.label : '',
            color: typeof m.color === 'string' ? m.color : '#8b929d',
          },
        ]
      : [],
  );
}

const yieldLoop = () => new Promise<void>((r) => setTimeout(r, 0));

/** The show of a bundle's bytes, read without verifying hashes; a song is made when it has none. */
export function showFromBundle(
  bytes: Uint8Array,
  key: string,
  source: 'demo' | 'library',
  progress?: Progress,
): SimShow {
  const b = readShowBundle(bytes, { verify: false });
  const m = b.manifest;
  const durationMs = typeof m.durationMs === 'number' && m.durationMs > 0 ? m.durationMs : 0;
  const tempo = isObj(m.tempo) ? m.tempo : {};
  const bpm = typeof tempo.bpm === 'number' && tempo.bpm > 0 ? tempo.bpm : 120;
  const entries = manifestDevices(m);
  const raw = Array.isArray(m.devices) ? m.devices.filter(isObj) : [];
  const docProject = isObj(b.stage) ? stageDocument(b.stage.project) : null;
  let stage: SimStage;
  let choreo: SimCueModel | null = null;
  let ids: string[];
  if (docProject) {
    ids = raw.map((e) => (typeof e.deviceId === 'string' ? e.deviceId : `slot${Number(e.slot)}`));
    stage = stageFor(docProject);
    choreo = simCueModel(docProject);
  } else {
    ids = entries.map((e) => `slot${e.slot}`);
    stage = stageFromManifest(entries, bpm);
  }
  const devices: SimDevice[] = [];
  entries.forEach((e, i) => {
    const lfsb = b.devices.get(e.slot);
    if (lfsb) devices.push({ id: ids[i]!, name: e.name, profileId: e.profileId, pixelCount: e.pixelCount, lfsb });
  });
  let audio: SimAudio | null = null;
  if (b.audio) audio = { kind: 'encoded', bytes: b.audio };
  else if (durationMs > 0) {
    progress?.('song', 0.4);
    const song = synthSong(songPlan(bpm, durationMs), bpm, SONG_SAMPLE_RATE);
    audio = { kind: 'pcm', pcm: song.pcm, sampleRate: song.sampleRate };
  }
  return {
    key,
    source,
    name: typeof m.name === 'string' ? m.name : '',
    durationMs,
    bpm,
    devices,
    stage,
    choreo,
    audio,
    markers: markersOf(m.markers),
  };
}

/** Compiles every device of a project with one cache, yielding to the event loop after each. */
export async function compileSimDevices(
  project: Project,
  assets: Map<string, Uint8Array>,
  onDevice?: (done: number, total: number) => void,
): Promise<SimDevice[]> {
  const cache = new CompileCache();
  const out: SimDevice[] = [];
  const total = project.devices.length;
  for (const d of project.devices) {
    const r = compileDevice(project, d.id, cache, { assets });
    out.push({ id: d.id, name: d.name, profileId: d.profileId, pixelCount: r.pixelCount, lfsb: r.bytes });
    onDevice?.(out.length, total);
    await yieldLoop();
  }
  return out;
}

/** A simulator show of a compiled project (templates and automatic shows). */
export async function showFromProject(
  project: Project,
  assets: Map<string, Uint8Array>,
  key: string,
  source: 'template' | 'custom',
  progress?: Progress,
): Promise<SimShow> {
  progress?.('choreo', 0.3);
  const choreo = simCueModel(project);
  const devices = await compileSimDevices(project, assets, (done, total) =>
    progress?.('compile', 0.3 + (0.7 * done) / Math.max(1, total)),
  );
  const wav = project.audio ? assets.get(project.audio.assetId) : undefined;
  return {
    key,
    source,
    name: project.name,
    durationMs: project.durationMs,
    bpm: project.tempo.bpm || 120,
    devices,
    stage: stageFor(project),
    choreo,
    audio: wav ? { kind: 'encoded', bytes: wav } : null,
    markers: project.markers.map((m: Marker) => ({
      t: m.t,
      ...(m.endT !== undefined ? { endT: m.endT } : {}),
      label: m.label,
      color: m.color,
    })),
    project,
    assets,
  };
}

/** A starter template built for the rig's roster and the language, then compiled. */
export async function showFromTemplate(
  id: string,
  rig: RigCounts,
  lang: 'en' | 'cs',
  key: string,
  progress?: Progress,
): Promise<SimShow> {
  progress?.('song', 0);
  await yieldLoop();
  const roster = rosterFromCounts(rig, (k, n) => `${k.name[lang]} ${n}`).map((r) => ({
    name: r.name,
    profileId: r.profileId,
  }));
  const built = buildStarterShow(id, { lang, roster });
  return showFromProject(built.project, built.assets, key, 'template', progress);
}
