// Time points of a choreography, the order of an actor's track, the search for relation cycles and
// the integrity check (duplicates are errors; everything that merely does not fit is a hint).
import type { Project, TempoMap } from '../model/schema';
import { beatPositionAt, timeAtBeat } from '../timeline/tempo';
import type { ActorTrack, BlockingItem, Choreography, Duration, Relation, TimePoint } from './schema';

const round6 = (x: number) => Math.round(x * 1e6) / 1e6 + 0;

/** The beat position at a time, rounded to 1e−6. */
export const beatAt = (tempo: TempoMap, ms: number) => round6(beatPositionAt(tempo, ms));

/**
 * A time as stored: a number becomes whole milliseconds (at least 0), with its beat when the lock is
 * `beats` or the caller's hint carries a beat; a time point keeps its fields with `ms` rounded.
 */
export function normalizeTime(
  value: number | TimePoint,
  tempo: TempoMap,
  lock: 'beats' | 'time',
  hint?: TimePoint | null,
): TimePoint {
  if (typeof value === 'number') {
    const ms = Math.max(0, Math.round(value)) + 0;
    return lock === 'beats' || hint?.beat !== undefined ? { ms, beat: beatAt(tempo, ms) } : { ms };
  }
  return { ...value, ms: Math.max(0, Math.round(value.ms)) + 0 };
}

function shift(tempo: TempoMap, time: TimePoint, d: Duration, sign: 1 | -1): TimePoint {
  if ('ms' in d) {
    const ms = Math.max(0, time.ms + sign * d.ms);
    return time.beat !== undefined ? { ms, beat: beatAt(tempo, ms) } : { ms };
  }
  const beat = (time.beat ?? beatPositionAt(tempo, time.ms)) + sign * d.beats;
  const ms = Math.max(0, timeAtBeat(tempo, beat));
  return { ms, beat: beatAt(tempo, ms) };
}

/** A time plus a duration: milliseconds add, beats move along the tempo map. */
export const timeAfter = (tempo: TempoMap, time: TimePoint, d: Duration) => shift(tempo, time, d, 1);
/** A time minus a duration, never before 0. */
export const timeBefore = (tempo: TempoMap, time: TimePoint, d: Duration) => shift(tempo, time, d, -1);

// ---- sorting ---------------------------------------------------------------------------------------

const msOf = (t: TimePoint | undefined) => t?.ms ?? 0;

function blockingStart(item: BlockingItem, cueStart: (id: string) => number): number {
  switch (item.kind) {
    case 'key':
      return item.t.ms;
    case 'slot':
      return cueStart(item.cueId);
    default:
      return item.start.ms;
  }
}

/** Sorts a track's lists in place: each by its start, trick clips then by layer. */
export function sortActorTrack(track: ActorTrack, choreo: Pick<Choreography, 'formationCues'>) {
  const cues = new Map(choreo.formationCues.map((c) => [c.id, c.start.ms]));
  track.presence.sort((a, b) => a.enter.ms - b.enter.ms);
  track.blocking.sort(
    (a, b) => blockingStart(a, (id) => cues.get(id) ?? 0) - blockingStart(b, (id) => cues.get(id) ?? 0),
  );
  track.facing.sort((a, b) => msOf('t' in a ? a.t : a.start) - msOf('t' in b ? b.t : b.start));
  track.groove?.sort((a, b) => a.start.ms - b.start.ms);
  track.tricks.sort((a, b) => a.start.ms - b.start.ms || (a.layer ?? 0) - (b.layer ?? 0));
}

// ---- relation cycles ---------------------------------------------------------------------------------

/** The actor a relation makes its owner depend on, if any. */
export function relationTarget(rel: Relation): string | undefined {
  switch (rel.kind) {
    case 'follow':
    case 'offset':
      return rel.leaderId;
    case 'mirror':
    case 'canon':
      return rel.sourceId;
    case 'orbit':
      return 'actorId' in rel.center ? rel.center.actorId : undefined;
  }
}

/** Every actor that lies on a cycle of relations, in the order the search meets them. */
export function relationCycles(tracks: readonly Pick<ActorTrack, 'actorId' | 'blocking'>[]): string[] {
  const deps = new Map<string, string[]>();
  for (const t of tracks) {
    const list = deps.get(t.actorId) ?? [];
    for (const b of t.blocking) {
      if (b.kind !== 'relation') continue;
      const target = relationTarget(b.rel);
      // A relation to the actor itself is hinted at on its own, not as a cycle.
      if (target !== undefined && target !== t.actorId) list.push(target);
    }
    deps.set(t.actorId, list);
  }
  // An actor lies on a cycle when a depth-first walk from its dependencies leads back to it.
  return [...deps.keys()].filter((a) => deps.get(a)!.some((d) => reaches(deps, d, a)));
}

function reaches(deps: Map<string, string[]>, from: string, to: string): boolean {
  const seen = new Set<string>();
  const todo = [from];
  while (todo.length) {
    const x = todo.pop()!;
    if (x === to) return true;
    if (seen.has(x)) continue;
    seen.add(x);
    todo.push(...(deps.get(x) ?? []));
  }
  return false;
}

// ---- integrity ---------------------------------------------------------------------------------------

export interface ChoreoCheck {
  errors: string[];
  hints: string[];
}

type Rec = Record<string, unknown>;
const list = <T = Rec>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const rec = (v: unknown): Rec => (typeof v === 'object' && v !== null ? (v as Rec) : {});
const str = (v: unknown) => (typeof v === 'string' ? v : undefined);
const ms = (v: unknown) => (typeof rec(v).ms === 'number' ? (rec(v).ms as number) : 0);

/**
 * The problems of a choreography. Duplicate ids are errors; references to missing things, overlaps,
 * empty spans and relation cycles are hints. Reads defensively, so it can run on unchecked input.
 */
export function checkChoreography(project: Pick<Project, 'stage' | 'devices'>, choreo: unknown): ChoreoCheck {
  const c = rec(choreo);
  const errors: string[] = [];
  const hints: string[] = [];
  const dupes = (kind: string, ids: unknown[]) => {
    const seen = new Set<unknown>();
    const told = new Set<unknown>();
    for (const id of ids) {
      if (seen.has(id) && !told.has(id)) {
        errors.push(`duplicate ${kind} id ${String(id)}`);
        told.add(id);
      }
      seen.add(id);
    }
  };
  const stage = rec(c.stage);
  const actors = list(c.actors);
  const formations = list(c.formations);
  const cues = list(c.formationCues);
  const tracks = list(c.actorTracks);
  const bindings = list(c.bindings);
  dupes(
    'actor',
    actors.map((a) => a.id),
  );
  dupes(
    'formation',
    formations.map((f) => f.id),
  );
  dupes(
    'formation cue',
    cues.map((x) => x.id),
  );
  dupes(
    'actor track',
    tracks.map((t) => t.actorId),
  );
  dupes(
    'binding',
    bindings.map((b) => b.id),
  );
  dupes(
    'trick',
    list(c.tricks).map((t) => t.id),
  );
  dupes(
    'wing',
    list(stage.wings).map((w) => w.id),
  );
  dupes(
    'mark',
    list(stage.marks).map((m) => m.id),
  );
  dupes(
    'obstacle',
    list(stage.obstacles).map((o) => o.id),
  );
  for (const f of formations)
    dupes(
      `slot (formation ${String(f.name)})`,
      list(f.slots).map((s) => s.id),
    );
  const items = (t: Rec) => ['presence', 'blocking', 'facing', 'groove', 'tricks'].flatMap((k) => list(t[k]));
  dupes(
    'choreography item',
    tracks.flatMap((t) => items(t).map((i) => i.id)),
  );

  const performers = new Set(project.stage.performers.map((p) => p.id));
  const devices = new Set(project.devices.map((d) => d.id));
  const actorIds = new Set(actors.map((a) => a.id));
  const roleOf = new Map<unknown, string>();
  for (const a of actors) if (!roleOf.has(a.id)) roleOf.set(a.id, str(a.role) ?? String(a.id));
  const wings = new Set(list(stage.wings).map((w) => w.id));
  const marks = new Set(list(stage.marks).map((m) => m.id));
  const formationById = new Map(formations.map((f) => [f.id, f]));
  const cueIds = new Set(cues.map((x) => x.id));

  for (const a of actors) {
    if (!performers.has(a.id as string)) hints.push(`actor "${String(a.role)}" has no performer ${String(a.id)}`);
  }
  for (const cue of cues) {
    const name = `cue ${str(cue.label) ?? String(cue.id)}`;
    const f = formationById.get(cue.formationId);
    if (!f) hints.push(`${name} uses a missing formation`);
    const slots = new Set(list(f?.slots).map((s) => s.id));
    const assignment = rec(cue.assignment);
    const resolved = Object.entries(rec(assignment.resolved));
    const taken = new Map<unknown, string>();
    for (const [actor, slot] of [...Object.entries(rec(assignment.locked)), ...resolved]) {
      if (!actorIds.has(actor)) hints.push(`${name} assigns a missing actor ${actor}`);
      if (f && !slots.has(slot)) hints.push(`${name} uses a missing slot ${String(slot)}`);
    }
    for (const [actor, slot] of resolved) {
      const other = taken.get(slot);
      if (other !== undefined && other !== actor) hints.push(`${name} puts two actors on slot ${String(slot)}`);
      taken.set(slot, actor);
    }
    if (Array.isArray(cue.participants)) {
      for (const a of cue.participants as unknown[]) {
        if (!actorIds.has(a)) hints.push(`${name} lists a missing actor ${String(a)}`);
      }
    }
  }
  for (const t of tracks) {
    const actor = t.actorId as string;
    const who = roleOf.get(actor) ?? String(actor);
    const hint = (text: string) => hints.push(`${who}: ${text}`);
    if (!actorIds.has(actor)) hint('choreography track for a missing actor');
    const presence = [...list(t.presence)].sort((a, b) => ms(a.enter) - ms(b.enter));
    for (const p of presence) {
      for (const place of [rec(p.from), rec(p.to)]) {
        if (place.wingId !== undefined && !wings.has(place.wingId))
          hint(`presence uses a missing wing ${String(place.wingId)}`);
      }
    }
    for (let i = 0; i + 1 < presence.length; i++) {
      const exit = presence[i]!.exit;
      if (exit === null || exit === undefined || ms(exit) > ms(presence[i + 1]!.enter)) {
        hint(`presence intervals overlap (${String(presence[i]!.id)}, ${String(presence[i + 1]!.id)})`);
      }
    }
    for (const b of list(t.blocking)) {
      const kind = String(b.kind);
      const markOf = (v: unknown) => str(rec(v).markId);
      if (kind === 'key' && markOf(b.pos) !== undefined && !marks.has(markOf(b.pos))) hint('key uses a missing mark');
      if (kind === 'path' && markOf(b.endPos) !== undefined && !marks.has(markOf(b.endPos))) {
        hint('path ends on a missing mark');
      }
      if ((kind === 'path' || kind === 'relation') && ms(b.end) <= ms(b.start))
        hint(`${kind} ${String(b.id)} has no duration`);
      if (kind === 'slot' && !cueIds.has(b.cueId)) hint('slot binding to a missing cue');
      if (kind === 'relation') {
        const rel = rec(b.rel);
        const relKind = String(rel.kind);
        const target = str(rel.leaderId) ?? str(rel.sourceId) ?? str(rec(rel.center).actorId);
        if (target !== undefined) {
          if (target === actor) hint(`${relKind} relation to itself`);
          else if (!actorIds.has(target)) hint(`${relKind} relation to a missing actor ${target}`);
        }
        const mark = str(rec(rel.center).markId);
        if (relKind === 'orbit' && mark !== undefined && !marks.has(mark)) hint('orbit around a missing mark');
      }
    }
    for (const clip of list(t.tricks)) {
      if (list<string>(clip.devices).some((d) => !devices.has(d))) {
        hint(`trick ${str(clip.label) ?? String(clip.trickId)} drives a missing device`);
      }
    }
  }
  const cycleInput = tracks.map((t) => ({
    actorId: t.actorId as string,
    blocking: list(t.blocking).filter((b) => b.kind === 'relation' && typeof b.rel === 'object') as BlockingItem[],
  }));
  for (const a of relationCycles(cycleInput)) hints.push(`${roleOf.get(a) ?? a}: relations form a cycle (ignored)`);
  for (const b of bindings) {
    if (!devices.has(b.deviceId as string)) hints.push(`binding ${String(b.id)} refers to a missing device`);
    const actor = str(rec(b.bind).actorId);
    if (actor !== undefined && !actorIds.has(actor) && !performers.has(actor)) {
      hints.push(`binding ${String(b.id)} refers to a missing actor`);
    }
  }
  return { errors, hints };
}
