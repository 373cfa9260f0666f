// The timeline page's small projects and their rules: the two-prop project of the tutorial and the
// staff with a master brightness curve, how a project shows as timeline rows and lanes, how the
// timeline's edits become the show model's commands, and which tutorial step is current.
import { combineCommands, type Command } from '../../../../app/authoring/commands/apply';
import {
  addClipCommand,
  deleteClipsCommand,
  duplicateClipsCommand,
  editClipTimingCommand,
  masterBrightnessCommand,
  moveClipsCommand,
} from '../../../../app/authoring/commands/table';
import { getEffect } from '../../../../app/authoring/model/effects';
import {
  createClip,
  createDeviceInstance,
  createProject,
  createTrack,
} from '../../../../app/authoring/model/factories';
import type { Curve, CurvePoint, EffectType, ParamValue, Project } from '../../../../app/authoring/model/schema';
import type { Lang } from '../../toc';
import type { ClipPlacement } from './edit';
import type { LanePoint, TimelineLane, TimelineTrack } from './types';

export const MINI_DURATION_MS = 16000;
export const MINI_BEAT_MS = 500;
export const MINI_ROW_HEIGHT = 46;
export const TRACK_COLOURS = ['#ff4f7a', '#20e0ff'];

export const EFFECT_COLOURS: Partial<Record<EffectType, string>> = {
  chase: '#20e0ff',
  rainbow: '#a24dff',
  strobe: '#ffffff',
  wipe: '#ff4f7a',
  sparkle: '#ffd02a',
  fire: '#ff8f2e',
  pulse: '#37d67a',
};
export const effectColour = (e: EffectType) => EFFECT_COLOURS[e] ?? '#888';

/** The effects a double-click may add, the first the default. */
export const NEW_CLIP_EFFECTS: readonly EffectType[] = ['strobe', 'wipe', 'sparkle', 'fire', 'pulse'];

/** What the demo clips start with over the effects' defaults. */
export const DEMO_OVERRIDES: Partial<Record<EffectType, Record<string, ParamValue>>> = {
  chase: { color: '#20e0ff', count: 2 },
  wipe: { pattern: 'lib.pat.gradient.purple-pink' },
  sparkle: { color: '#ffd02a' },
  pulse: { pattern: 'lib.pat.gradient.lime' },
};

const fixedEnv = () => {
  let n = 0;
  return { random: (k: number) => new Uint8Array(k).fill(++n & 0xff), now: () => new Date(0) };
};

const demoClip = (id: string, effect: EffectType, start: number, end: number) =>
  createClip({ id, effect, start, end, params: {} }, DEMO_OVERRIDES[effect] ?? {}, fixedEnv());

/** The tutorial's project: a poi with a chase and a staff with a rainbow, 16 s at 120 BPM. */
export function miniTimelineProject(): Project {
  const env = fixedEnv();
  return createProject(
    {
      name: 'Academy timeline',
      durationMs: MINI_DURATION_MS,
      tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
      devices: [
        createDeviceInstance({ id: 'poi', name: 'Poi', profileId: 'lf.poi.apa102.20' }, env),
        createDeviceInstance({ id: 'staff', name: 'Staff', profileId: 'lf.staff.2x36' }, env),
      ],
      tracks: [
        createTrack(
          {
            id: 'tp',
            name: 'Poi',
            target: { kind: 'devices', deviceIds: ['poi'] },
            height: MINI_ROW_HEIGHT,
            clips: [demoClip('c1', 'chase', 0, 2000)],
          },
          env,
        ),
        createTrack(
          {
            id: 'ts',
            name: 'Staff',
            target: { kind: 'devices', deviceIds: ['staff'] },
            height: MINI_ROW_HEIGHT,
            clips: [demoClip('c2', 'rainbow', 4000, 8000)],
          },
          env,
        ),
      ],
    },
    env,
  );
}

export const ENVELOPE_POINTS: readonly CurvePoint[] = [
  { t: 0, v: 0.05, shape: 'smooth' },
  { t: 4000, v: 1, shape: 'linear' },
  { t: 8000, v: 1, shape: 'easeOut' },
  { t: 12000, v: 0.2, shape: 'hold' },
  { t: 16000, v: 0.2, shape: 'linear' },
];

/** The staff alone with a rainbow over the whole 16 s and a master brightness curve. */
export function envelopeProject(): Project {
  const env = fixedEnv();
  return createProject(
    {
      name: 'Academy timeline',
      durationMs: MINI_DURATION_MS,
      tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
      devices: [createDeviceInstance({ id: 'staff', name: 'Staff', profileId: 'lf.staff.2x36' }, env)],
      tracks: [
        createTrack(
          {
            id: 'ts',
            name: 'Staff',
            target: { kind: 'all' },
            height: MINI_ROW_HEIGHT,
            clips: [demoClip('c1', 'rainbow', 0, MINI_DURATION_MS)],
          },
          env,
        ),
      ],
      master: { staticBrightness: 1, brightness: { points: ENVELOPE_POINTS.map((p) => ({ ...p })) } },
    },
    env,
  );
}

/** The project's tracks as timeline rows: clips coloured and labelled by effect. */
export function timelineTracks(project: Project, lang: Lang): TimelineTrack[] {
  return project.tracks.map((t, i) => ({
    id: t.id,
    name: t.name,
    color: TRACK_COLOURS[i % TRACK_COLOURS.length]!,
    height: MINI_ROW_HEIGHT,
    muted: t.muted,
    solo: t.solo,
    locked: t.locked,
    clips: t.clips.map((c) => ({
      id: c.id,
      start: c.start,
      end: c.end,
      color: effectColour(c.effect),
      label: c.label ?? getEffect(c.effect).label[lang],
      fadeIn: c.fadeIn,
      fadeOut: c.fadeOut,
    })),
  }));
}

/** A curve's points as lane points (a point with control points is a Bézier segment). */
export const laneFromCurve = (curve: Curve | null): LanePoint[] =>
  (curve?.points ?? []).map((p) =>
    p.cp ? { t: p.t, v: p.v, shape: 'bezier', cp: p.cp } : { t: p.t, v: p.v, shape: p.shape },
  );

/** Lane points as a curve, times rounded to whole milliseconds. */
export const curveFromLane = (points: readonly LanePoint[]): Curve => ({
  points: points.map((p) => ({
    t: Math.round(p.t),
    v: p.v,
    shape: p.shape === 'bezier' ? 'linear' : p.shape,
    ...(p.cp ? { cp: p.cp } : p.shape === 'bezier' ? { cp: { x1: 0.42, y1: 0, x2: 0.58, y2: 1 } } : {}),
  })),
});

export const brightnessLane = (project: Project, lang: Lang): TimelineLane => ({
  id: 'master',
  name: lang === 'cs' ? 'Jas (master)' : 'Brightness (master)',
  color: '#ffd02a',
  height: 90,
  min: 0,
  max: 1,
  defaultValue: 1,
  points: laneFromCurve(project.master.brightness),
});

/** The master brightness command for a lane's new points. */
export const brightnessCommand = (points: readonly LanePoint[]): Command =>
  masterBrightnessCommand({ brightness: points.length ? curveFromLane(points) : null });

const trackIdOf = (project: Project, clipId: string) =>
  project.tracks.find((t) => t.clips.some((c) => c.id === clipId))?.id;

/**
 * A move or resize as one command: per changed clip, a move to its new track (delta 0) when it
 * changed track, then its new start and end (rounded).
 */
export function placementCommand(project: Project, changes: readonly ClipPlacement[], label: string): Command {
  const parts: Command[] = [];
  for (const c of changes) {
    if (c.trackId !== trackIdOf(project, c.id)) parts.push(moveClipsCommand([c.id], 0, c.trackId));
    parts.push(editClipTimingCommand([c.id], { start: Math.round(c.start), end: Math.round(c.end) }));
  }
  return combineCommands(label, parts);
}

/** Copies of clips, put where they were dropped. */
export function duplicateCommand(project: Project, changes: readonly ClipPlacement[]): Command {
  const dup = duplicateClipsCommand(changes.map((c) => c.id));
  const newIds = (dup.meta?.newIds ?? {}) as Record<string, string>;
  const placed: Command[] = [];
  for (const c of changes) {
    const id = newIds[c.id];
    if (!id) continue;
    if (c.trackId !== trackIdOf(project, c.id)) placed.push(moveClipsCommand([id], 0, c.trackId));
    placed.push(editClipTimingCommand([id], { start: Math.round(c.start), end: Math.round(c.end) }));
  }
  return combineCommands('Duplicate clips', [dup, ...placed]);
}

/** A new clip from a double-click: at the nearest beat, 4 beats long, cut at the end; null past it. */
export function newClipCommand(trackId: string, ms: number, effect: EffectType): Command | null {
  const start = Math.max(0, Math.round(ms / MINI_BEAT_MS) * MINI_BEAT_MS);
  const end = Math.min(MINI_DURATION_MS, start + 4 * MINI_BEAT_MS);
  if (end <= start) return null;
  return addClipCommand(trackId, createClip({ effect, start, end, params: {} }, DEMO_OVERRIDES[effect] ?? {}));
}

export const deleteCommand = (ids: readonly string[]) => deleteClipsCommand(ids);

export interface TutorialState {
  played: boolean;
  undone: boolean;
}

/** Which of the five steps are done, in order. */
export function tutorialSteps(project: Project, s: TutorialState): boolean[] {
  const clip = (id: string) => project.tracks.flatMap((t) => t.clips).find((c) => c.id === id);
  const c1 = clip('c1');
  const c2 = clip('c2');
  const poi = project.tracks.find((t) => t.id === 'tp');
  return [
    !!c1 && c1.start >= 1999,
    !!c2 && c2.end >= 15999 && c2.start <= 4000,
    !!poi && poi.clips.length >= 2,
    s.played,
    s.undone,
  ];
}

/** The current step: the first not done, or −1 when all are. */
export const currentStep = (done: readonly boolean[]) => done.indexOf(false);
