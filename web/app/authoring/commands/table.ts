// The edit commands of the timeline and the stage. Each builder checks its input first and
// returns "Invalid command" when it refuses it; checks that need the project run inside `run`
// and throw `CommandError`, which leaves the project untouched.
import { z } from 'zod';
import { deepClone, deepEqual, newId, secureRandom, type RandomSource } from '../hash';
import { CommandError } from '../model/errors';
import {
  Curve as CurveSchema,
  Hex,
  Track as TrackSchema,
  ClipFields,
  StageSetup,
  type Clip,
  type Curve,
  type Marker,
  type Palette,
  type Pattern,
  type Project,
  type StageSetup as Stage,
  type Track,
} from '../model/schema';
import { clampClipFades, materializeLinkedParams, shiftParams, splitClip } from '../timeline/clip';
import { shiftCurve } from '../timeline/curve';
import { invalidCommand, type Command } from './apply';

export interface CommandEnv {
  random?: RandomSource;
}

const issuesText = (what: string, error: z.ZodError) =>
  `Invalid ${what}: ${error.issues
    .slice(0, 3)
    .map((i) => (i.path.length ? `${i.path.map(String).join('.')}: ${i.message}` : i.message))
    .join('; ')}`;

/** Parses `value` or throws the command error of `what`. */
export function check<T extends z.ZodType>(schema: T, value: unknown, what: string): z.infer<T> {
  const r = schema.safeParse(value);
  if (!r.success) throw new CommandError(issuesText(what, r.error));
  return r.data;
}

const finite = (x: unknown, what: string): number => {
  if (typeof x !== 'number' || !Number.isFinite(x)) throw new CommandError(`Invalid ${what}: expected a finite number`);
  return x;
};

/** Runs a builder's checks; a refusal becomes the "Invalid command". */
export function build(f: () => Command): Command {
  try {
    return f();
  } catch (e) {
    if (e instanceof CommandError) return invalidCommand(e);
    throw e;
  }
}

const sortCurve = (c: Curve): Curve => ({ ...c, points: [...c.points].sort((a, b) => a.t - b.t) });
const byTime = (a: Clip, b: Clip) => a.start - b.start || a.end - b.end;

function trackById(p: Project, id: string): Track {
  const t = p.tracks.find((x) => x.id === id);
  if (!t) throw new CommandError(`Track ${id} not found`);
  return t;
}

function clipById(p: Project, id: string): { track: Track; clip: Clip; index: number } {
  for (const track of p.tracks) {
    const index = track.clips.findIndex((c) => c.id === id);
    if (index >= 0) return { track, clip: track.clips[index]!, index };
  }
  throw new CommandError(`Clip ${id} not found`);
}

function unlocked(t: Track): Track {
  if (t.locked) throw new CommandError(`Track ${t.name} is locked`);
  return t;
}

/** A link id left on a single clip is dissolved: that clip gets its own parameters. */
function dissolveLoneLinks(p: Project) {
  const uses = new Map<string, Clip[]>();
  for (const t of p.tracks)
    for (const c of t.clips) if (c.linkId !== undefined) uses.set(c.linkId, [...(uses.get(c.linkId) ?? []), c]);
  for (const clips of uses.values()) {
    if (clips.length !== 1) continue;
    const c = clips[0]!;
    if (c.symbolOffset) c.params = materializeLinkedParams(c);
    delete c.linkId;
    delete c.symbolOffset;
    delete c.overrides;
  }
}

/** Moves clips of a track that start at or after `from` by `delta`, never before 0. */
function ripple(track: Track, from: number, delta: number, skip: ReadonlySet<Clip> = new Set()) {
  const later = track.clips.filter((c) => c.start >= from && !skip.has(c));
  if (!later.length || delta === 0) return;
  const d = Math.max(delta, -Math.min(...later.map((c) => c.start)));
  for (const c of later) {
    c.start += d;
    c.end += d;
  }
}

// ---- markers, patterns, palettes ----------------------------------------------------------------

const MarkerInput = z
  .object({ t: z.number().min(0), endT: z.number().optional(), label: z.string().optional(), color: Hex.optional() })
  .refine((m) => m.endT === undefined || m.endT > m.t, {
    message: 'region end must be after its start',
    path: ['endT'],
  });

export function addMarkerCommand(input: Partial<Marker>, env: CommandEnv = {}): Command {
  return build(() => {
    const m = check(MarkerInput, input, 'marker');
    const id = newId(env.random ?? secureRandom);
    // + 0 turns -0 into 0.
    const marker: Marker = { id, t: m.t + 0, label: m.label ?? 'Marker', color: m.color ?? '#ffe119' };
    if (m.endT !== undefined) marker.endT = m.endT;
    return {
      label: 'Add marker',
      meta: { id },
      run(p) {
        p.markers.push(marker);
        p.markers.sort((a, b) => a.t - b.t);
      },
    };
  });
}

export function deleteMarkerCommand(id: string): Command {
  return {
    label: 'Delete marker',
    run(p) {
      const i = p.markers.findIndex((m) => m.id === id);
      if (i >= 0) p.markers.splice(i, 1);
    },
  };
}

/** Appends a copy of a library item to a project list unless one with its id is there. */
function addCopyCommand<T extends { id: string }>(label: string, item: T, list: (p: Project) => T[]): Command {
  const copy = deepClone(item);
  return {
    label,
    run(p) {
      const items = list(p);
      if (!items.some((x) => x.id === copy.id)) items.push(deepClone(copy));
    },
  };
}

export const addPatternCommand = (pattern: Pattern): Command =>
  addCopyCommand('Add pattern', pattern, (p) => p.patterns);

export const addPaletteCommand = (palette: Palette): Command =>
  addCopyCommand('Add palette', palette, (p) => p.palettes);

// ---- tracks ------------------------------------------------------------------------------------

export function addTrackCommand(track: Track, index: number): Command {
  return build(() => {
    const copy = check(TrackSchema, deepClone(track), 'track');
    return {
      label: 'Add track',
      run(p) {
        const at = Math.min(p.tracks.length, Math.max(0, Math.round(Number.isFinite(index) ? index : p.tracks.length)));
        p.tracks.splice(at, 0, deepClone(copy));
      },
    };
  });
}

export function removeTrackCommand(trackId: string): Command {
  return {
    label: 'Remove track',
    run(p) {
      const t = unlocked(trackById(p, trackId));
      p.tracks.splice(p.tracks.indexOf(t), 1);
      dissolveLoneLinks(p);
    },
  };
}

const TrackEdit = TrackSchema.omit({ id: true, clips: true, opacityCurve: true, folderId: true })
  .extend({ folderId: z.string().optional() })
  .partial();
const LOCKED_EDITABLE = new Set(['locked', 'muted', 'solo', 'collapsed', 'height', 'folderId']);

export function editTrackCommand(trackId: string, edit: Partial<Omit<Track, 'id' | 'clips'>>): Command {
  return build(() => {
    const { opacityCurve, ...rest } = edit;
    const fields = check(TrackEdit, rest, 'track') as Partial<Track>;
    const removesFolder = 'folderId' in edit && edit.folderId === undefined;
    let curve: Curve | null | undefined;
    if (opacityCurve !== undefined) {
      curve = opacityCurve === null ? null : sortCurve(check(CurveSchema, opacityCurve, 'track brightness curve'));
    }
    return {
      label: 'Edit track',
      run(p) {
        const t = trackById(p, trackId);
        const changes: Partial<Track> = { ...fields };
        if (curve !== undefined) changes.opacityCurve = curve;
        if (t.locked && fields.locked !== false) {
          const current = t as unknown as Record<string, unknown>;
          for (const [k, v] of Object.entries(changes)) {
            if (!LOCKED_EDITABLE.has(k) && !deepEqual(current[k], v)) {
              throw new CommandError(`Track ${t.name} is locked`);
            }
          }
        }
        Object.assign(t, changes);
        if (removesFolder) delete t.folderId;
      },
    };
  });
}

// ---- clips -------------------------------------------------------------------------------------

// Times may arrive fractional from the editors; they are rounded after the check.
const NewClip = ClipFields.extend({
  start: z.number().min(0),
  end: z.number(),
  fadeIn: z.number().min(0),
  fadeOut: z.number().min(0),
}).refine((c) => c.end > c.start, { message: 'clip end must be after start', path: ['end'] });

export function addClipCommand(trackId: string, clip: Clip): Command {
  return build(() => {
    const c = check(NewClip, deepClone(clip), 'clip') as Clip;
    const placed: Clip = { ...c, start: Math.round(c.start), end: Math.round(c.end) };
    return {
      label: 'Add clip',
      run(p) {
        const t = unlocked(trackById(p, trackId));
        if (placed.end <= placed.start) throw new CommandError('Clip end must be after start');
        t.clips.push(clampClipFades(deepClone(placed)));
        t.clips.sort(byTime);
      },
    };
  });
}

export interface ResizeOptions {
  minLength?: number;
  ripple?: boolean;
}

export function resizeClipCommand(
  clipId: string,
  edge: 'start' | 'end',
  time: number,
  options: ResizeOptions = {},
): Command {
  return build(() => {
    const at = Math.round(finite(time, 'clip edge time'));
    const minLength = Math.max(1, Math.round(options.minLength ?? 1));
    const rippling = options.ripple === true;
    return {
      label: 'Resize clip',
      coalesceKey: `clip:resize:${clipId}:${edge}${rippling ? ':ripple' : ''}`,
      run(p) {
        const { track, clip } = clipById(p, clipId);
        unlocked(track);
        if (edge === 'start') {
          const start = Math.min(Math.max(0, at), clip.end - minLength);
          const moved = start - clip.start;
          if (moved !== 0) {
            const length = clip.end - start;
            if (clip.linkId !== undefined) {
              clip.symbolOffset = (clip.symbolOffset ?? 0) + moved;
            } else {
              if (clip.opacityCurve) clip.opacityCurve = shiftCurve(clip.opacityCurve, -moved, length);
              clip.params = shiftParams(clip.params, -moved, length);
            }
            clip.start = start;
          }
        } else {
          const oldEnd = clip.end;
          clip.end = Math.max(at, clip.start + minLength);
          if (rippling) ripple(track, oldEnd, clip.end - oldEnd, new Set([clip]));
        }
        Object.assign(clip, clampClipFades(clip));
        track.clips.sort(byTime);
      },
    };
  });
}

export function splitClipsCommand(clipIds: readonly string[], time: number, env: CommandEnv = {}): Command {
  return build(() => {
    const at = Math.round(finite(time, 'split time'));
    const newIds: Record<string, string> = {};
    for (const id of clipIds) newIds[id] = newId(env.random ?? secureRandom);
    const meta: Record<string, unknown> = { newIds };
    return {
      label: 'Split clip',
      meta,
      run(p) {
        const made: Record<string, string> = {};
        for (const id of clipIds) {
          const { track, clip, index } = clipById(p, id);
          unlocked(track);
          const parts = splitClip(clip, at, newIds[id]!);
          if (!parts) continue;
          track.clips.splice(index, 1, ...parts);
          track.clips.sort(byTime);
          made[id] = newIds[id]!;
        }
        meta.newIds = made;
      },
    };
  });
}

export function deleteClipsCommand(clipIds: readonly string[], options: { ripple?: boolean } = {}): Command {
  const n = clipIds.length;
  return {
    label: n === 1 ? 'Delete clip' : `Delete ${n} clips`,
    run(p) {
      const found = clipIds.map((id) => clipById(p, id));
      for (const f of found) unlocked(f.track);
      for (const track of new Set(found.map((f) => f.track))) {
        const gone = found.filter((f) => f.track === track).map((f) => f.clip);
        track.clips = track.clips.filter((c) => !gone.includes(c));
        if (options.ripple) {
          for (const c of [...gone].sort((a, b) => b.start - a.start)) ripple(track, c.end, -(c.end - c.start));
        }
        track.clips.sort(byTime);
      }
      dissolveLoneLinks(p);
    },
  };
}

/** The distinct ids, in their first order; a clip listed twice is edited once. */
const distinct = (ids: readonly string[]): string[] => [...new Set(ids)];
const idsKey = (ids: readonly string[]) => [...ids].sort().join(',');

/**
 * Shifts clips by `delta` ms, never before 0: the delta is cut at the earliest start, then rounded.
 * With `targetTrackId` the clips of other tracks go to that track.
 */
export function moveClipsCommand(clipIds: readonly string[], delta: number, targetTrackId?: string): Command {
  return build(() => {
    const by = finite(delta, 'move');
    const ids = distinct(clipIds);
    return {
      label: ids.length === 1 ? 'Move clip' : `Move ${ids.length} clips`,
      coalesceKey: `clips:move:${idsKey(ids)}`,
      run(p) {
        const found = ids.map((id) => clipById(p, id));
        const target = targetTrackId === undefined ? undefined : unlocked(trackById(p, targetTrackId));
        for (const f of found) unlocked(f.track);
        if (!found.length) return;
        const d = Math.round(Math.max(by, -Math.min(...found.map((f) => f.clip.start))));
        const touched = new Set<Track>();
        for (const f of found) {
          f.clip.start += d;
          f.clip.end += d;
          touched.add(f.track);
        }
        if (target) {
          for (const f of found) {
            if (f.track === target) continue;
            f.track.clips = f.track.clips.filter((c) => c !== f.clip);
            target.clips.push(f.clip);
          }
          touched.add(target);
        }
        for (const t of touched) t.clips.sort(byTime);
      },
    };
  });
}

export interface ClipTiming {
  start?: number;
  duration?: number;
  end?: number;
}

const Timing = z
  .object({
    start: z.number().min(0).optional(),
    duration: z.number().positive().optional(),
    end: z.number().positive().optional(),
  })
  .refine((t) => t.start === undefined || t.end === undefined || t.end > t.start, {
    message: 'end must be after start',
    path: ['end'],
  });

/**
 * Sets the start, end or length of clips. A clip keeps its start unless one is given; its end is
 * the given end, else start + duration, else start + its old length. Curves move with the clip.
 */
export function editClipTimingCommand(clipIds: readonly string[], timing: ClipTiming): Command {
  return build(() => {
    const t = check(Timing, timing, 'timing');
    const ids = distinct(clipIds);
    return {
      label: 'Edit timing',
      coalesceKey: `clips:timing:${idsKey(ids)}`,
      run(p) {
        const found = ids.map((id) => clipById(p, id));
        for (const f of found) unlocked(f.track);
        for (const { clip } of found) {
          const start = t.start === undefined ? clip.start : Math.round(t.start);
          const end =
            t.end !== undefined
              ? Math.round(t.end)
              : t.duration !== undefined
                ? start + Math.round(t.duration)
                : start + (clip.end - clip.start);
          if (end <= start) throw new CommandError('Clip end must be after start');
          clip.start = start;
          clip.end = end;
          Object.assign(clip, clampClipFades(clip));
        }
        for (const track of new Set(found.map((f) => f.track))) track.clips.sort(byTime);
      },
    };
  });
}

/**
 * Copies clips onto their own tracks, later by the span of the selection (latest end minus
 * earliest start). `meta.newIds` maps each clip id to its copy's id.
 */
export function duplicateClipsCommand(clipIds: readonly string[], env: CommandEnv = {}): Command {
  const ids = distinct(clipIds);
  const newIds: Record<string, string> = {};
  for (const id of ids) newIds[id] = newId(env.random ?? secureRandom);
  return {
    label: 'Duplicate clips',
    meta: { newIds },
    run(p) {
      const found = ids.map((id) => clipById(p, id));
      for (const f of found) unlocked(f.track);
      if (!found.length) return;
      const span = Math.max(...found.map((f) => f.clip.end)) - Math.min(...found.map((f) => f.clip.start));
      for (const { track, clip } of found) {
        const copy = deepClone(clip);
        copy.id = newIds[clip.id]!;
        copy.start += span;
        copy.end += span;
        track.clips.push(copy);
      }
      for (const track of new Set(found.map((f) => f.track))) track.clips.sort(byTime);
    },
  };
}

// ---- master and stage --------------------------------------------------------------------------

export function masterBrightnessCommand(edit: { staticBrightness?: number; brightness?: Curve | null }): Command {
  return build(() => {
    const level =
      edit.staticBrightness === undefined
        ? undefined
        : Math.min(1, Math.max(0, finite(edit.staticBrightness, 'master brightness')));
    const curve =
      edit.brightness === undefined || edit.brightness === null
        ? edit.brightness
        : sortCurve(check(CurveSchema, edit.brightness, 'master brightness curve'));
    return {
      label: 'Master brightness',
      coalesceKey: 'master',
      run(p) {
        if (level !== undefined) p.master.staticBrightness = level;
        if (curve !== undefined) p.master.brightness = curve;
      },
    };
  });
}

const StageEdit = StageSetup.partial();

export function editStageCommand(edit: Partial<Stage>): Command {
  return build(() => {
    const fields = check(StageEdit, edit, 'stage');
    return {
      label: 'Edit stage',
      coalesceKey: 'stage',
      run(p) {
        Object.assign(p.stage, deepClone(fields));
      },
    };
  });
}
