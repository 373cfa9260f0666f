// Jam scenes: deriving looped scenes from marker regions, the lanes of a jam (one per group), the
// jam's checks and the record the show bundle carries for the jam engine.
import type { JamScene, JamSetup, Project } from '../model/schema';

export interface JamRegion {
  start: number;
  end: number;
  name?: string;
  color?: string;
  energy?: number;
}

export const SCENE_COLORS = ['#e5484d', '#f76b15', '#ffc53d', '#46a758', '#12a594', '#0090ff', '#6e56cf', '#d6409f'];
export const ENERGY_COLORS = ['#0090ff', '#12a594', '#46a758', '#ffc53d', '#f76b15', '#e5484d'];

export const energyColor = (e: number) => ENERGY_COLORS[Math.min(5, Math.floor(e * 6))]!;

let sceneCounter = 0;
/** New scene ids: "jam", the time in base 36 and a running counter in base 36. */
export function newSceneId(now: () => number = Date.now): string {
  return `jam${now().toString(36)}${(sceneCounter++).toString(36)}`;
}

export interface JamSceneOptions {
  snapToBars?: boolean;
  maxBars?: number;
  follow?: JamScene['follow'];
  followAfter?: number;
  newId?: () => string;
}

export function barLengthMs(project: Project): number {
  return (60000 / project.tempo.bpm) * Math.max(1, project.tempo.beatsPerBar);
}

export function jamScenesFromRegions(
  project: Project,
  regions: readonly JamRegion[],
  options: JamSceneOptions = {},
): JamScene[] {
  const snap = options.snapToBars ?? true;
  const maxBars = options.maxBars ?? 16;
  const makeId = options.newId ?? (() => newSceneId());
  const B = barLengthMs(project);
  const offset = project.tempo.offsetMs;
  const scenes: JamScene[] = [];
  regions.forEach((region, l) => {
    const length = region.end - region.start;
    if (!(length >= B / 2)) return;
    const start = snap ? Math.max(0, Math.round(offset + Math.round((region.start - offset) / B) * B)) : region.start;
    const bars = Math.min(maxBars, Math.max(1, Math.round(length / B)));
    let end = Math.round(snap ? start + bars * B : Math.min(region.end, start + maxBars * B));
    if (project.durationMs > 0) end = Math.min(end, project.durationMs);
    if (!(end > start)) return;
    const scene: JamScene = {
      id: makeId(),
      name: region.name || `Scene ${l + 1}`,
      color: region.color ?? (region.energy !== undefined ? energyColor(region.energy) : SCENE_COLORS[l % 8]!),
      startMs: Math.round(start),
      endMs: end,
      bars,
      follow: options.follow ?? 'none',
      followAfter: options.followAfter ?? 0,
    };
    if (region.energy !== undefined) scene.energy = Math.min(1, Math.max(0, region.energy));
    scenes.push(scene);
  });
  return scenes;
}

/** Each marker as a region up to its end, else the next marker, else the show's end. */
export function markerRegions(project: Project): JamRegion[] {
  const markers = [...project.markers].sort((a, b) => a.t - b.t);
  return markers.map((m, i) => ({
    start: m.t,
    end: m.endT ?? markers[i + 1]?.t ?? project.durationMs,
    name: m.label,
    color: m.color,
  }));
}

export interface JamLane {
  id: string;
  name: string;
  color: string;
  deviceIds: string[];
}

/** One lane per listed group that exists; a device belongs to the first lane that lists it. */
export function jamLanes(project: Project, jam: JamSetup): JamLane[] {
  const devices = new Set(project.devices.map((d) => d.id));
  const taken = new Set<string>();
  const lanes: JamLane[] = [];
  for (const gid of jam.laneGroupIds) {
    const g = project.groups.find((x) => x.id === gid);
    if (!g) continue;
    const ids = g.deviceIds.filter((id) => devices.has(id) && !taken.has(id));
    ids.forEach((id) => taken.add(id));
    lanes.push({ id: g.id, name: g.name, color: g.color, deviceIds: ids });
  }
  return lanes;
}

const sceneName = (s: JamScene) => `jam scene "${s.name}"`;

function duplicateSceneMessages(jam: JamSetup): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const s of jam.scenes) {
    if (seen.has(s.id)) out.push(`duplicate jam scene id ${s.id}`);
    seen.add(s.id);
  }
  return out;
}

const emptyRegion = (s: JamScene) => (s.endMs <= s.startMs ? [`${sceneName(s)} has an empty region`] : []);

/** The jam's problems that make a whole project invalid: duplicate scene ids and empty regions. */
export function jamIntegrityMessages(_project: Project, jam: JamSetup): string[] {
  return [...duplicateSceneMessages(jam), ...jam.scenes.flatMap(emptyRegion)];
}

/** Every problem of a jam setup, in a fixed order. */
export function checkJam(project: Project, jam: JamSetup): string[] {
  const groups = new Set(project.groups.map((g) => g.id));
  const out = jam.laneGroupIds.filter((id) => !groups.has(id)).map((id) => `jam lane refers to a missing group ${id}`);
  out.push(...duplicateSceneMessages(jam));
  const lanes = new Set(jam.laneGroupIds);
  for (const s of jam.scenes) {
    out.push(...emptyRegion(s));
    if (project.durationMs > 0 && s.startMs >= project.durationMs)
      out.push(`${sceneName(s)} starts after the show end`);
    for (const id of s.laneIds ?? []) if (!lanes.has(id)) out.push(`${sceneName(s)} refers to a missing lane ${id}`);
  }
  return out;
}

export interface ExportedJam {
  version: 1;
  bpm: number;
  beatsPerBar: number;
  quantize: JamSetup['quantize'];
  dipMs: number;
  resyncLoops: boolean;
  lanes: Array<{ id: string; name: string; color: string; slots: number[]; deviceIds: string[] }>;
  scenes: Array<{
    id: string;
    name: string;
    color: string;
    startMs: number;
    endMs: number;
    bars: number;
    follow: JamScene['follow'];
    followAfter: number;
    lanes: string[];
    energy?: number;
  }>;
}

/** The jam record of a show bundle; null without a jam or without scenes. */
export function exportJam(project: Project, slotOf: (deviceId: string) => number | undefined): ExportedJam | null {
  const jam = project.jam;
  if (!jam || jam.scenes.length === 0) return null;
  return {
    version: 1,
    bpm: jam.bpm ?? project.tempo.bpm,
    beatsPerBar: project.tempo.beatsPerBar,
    quantize: jam.quantize,
    dipMs: jam.dipMs,
    resyncLoops: jam.resyncLoops,
    lanes: jamLanes(project, jam).map((lane) => {
      const withSlot = lane.deviceIds.flatMap((id) => {
        const slot = slotOf(id);
        return slot === undefined ? [] : [{ id, slot }];
      });
      return {
        id: lane.id,
        name: lane.name,
        color: lane.color,
        slots: withSlot.map((x) => x.slot),
        deviceIds: withSlot.map((x) => x.id),
      };
    }),
    scenes: jam.scenes.map((s) => ({
      id: s.id,
      name: s.name,
      color: s.color,
      startMs: s.startMs,
      endMs: s.endMs,
      bars: s.bars,
      follow: s.follow,
      followAfter: s.followAfter,
      lanes: s.laneIds ? [...s.laneIds] : [],
      ...(s.energy !== undefined ? { energy: s.energy } : {}),
    })),
  };
}
