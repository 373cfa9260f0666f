// The edit commands of a choreography. Each runs on the project draft, so a refusal (a thrown
// CommandError) leaves the project as it was and a change can be undone by its inverse patches.
import type { z } from 'zod';
import { deepClone, newId, secureRandom } from '../hash';
import { CommandError } from '../model/errors';
import type { Project } from '../model/schema';
import type { Command } from '../commands/apply';
import { build, check, type CommandEnv } from '../commands/table';
import { normalizeTime, relationCycles, sortActorTrack } from './model';
import {
  Actor as ActorSchema,
  BlockingItem,
  ChoreoSettings,
  FacingItem,
  Formation as FormationSchema,
  FormationCue as FormationCueSchema,
  Groove,
  Presence,
  TrickClip,
  defaultChoreography,
  emptyActorTrack,
  type ActorTrack,
  type Choreography,
  type TimePoint,
} from './schema';

type Rec = Record<string, unknown>;

/** The project's choreography, or the refusal of commands that need one. */
export function choreographyOf(p: Project): Choreography {
  if (!p.choreo) throw new CommandError('The project has no choreography');
  return p.choreo as unknown as Choreography;
}

function enableIn(p: Project): Choreography {
  if (!p.choreo) {
    const c = defaultChoreography();
    c.actors = p.stage.performers.map((perf) => ({ id: perf.id, role: perf.name }));
    c.actorTracks = c.actors.map((a) => emptyActorTrack(a.id));
    p.choreo = c as unknown as Rec;
  }
  return p.choreo as unknown as Choreography;
}

/** A merge where a value of undefined removes the key. */
function merged<T extends object>(base: T, edit: Rec): Rec {
  const out: Rec = { ...(base as Rec) };
  for (const [k, v] of Object.entries(edit)) {
    if (v === undefined) delete out[k];
    else out[k] = deepClone(v);
  }
  return out;
}

const TIME_FIELDS = ['t', 'start', 'end', 'enter', 'exit', 'from', 'to'] as const;
export type TimeHints = Partial<Record<(typeof TIME_FIELDS)[number], TimePoint>>;

/** Brings the time fields of an item to stored time points; places and nulls pass unchanged. */
function normalizeTimes(p: Project, c: Choreography, item: Rec, hints: TimeHints = {}): Rec {
  const out: Rec = { ...item };
  for (const f of TIME_FIELDS) {
    const v = out[f];
    const isPoint = typeof v === 'object' && v !== null && typeof (v as Rec).ms === 'number';
    if (typeof v === 'number' || isPoint) {
      out[f] = normalizeTime(v as number | TimePoint, p.tempo, c.settings.lock, hints[f]);
    }
  }
  return out;
}

export function enableChoreographyCommand(): Command {
  return {
    label: 'Enable choreography',
    run(p) {
      enableIn(p);
    },
  };
}

export function editChoreoSettingsCommand(edit: Rec): Command {
  const fields = deepClone(edit);
  return {
    label: 'Edit choreography settings',
    coalesceKey: 'choreo:settings',
    run(p) {
      const c = choreographyOf(p);
      c.settings = check(ChoreoSettings, merged(c.settings, fields), 'choreography settings');
    },
  };
}

export function editActorCommand(actorId: string, edit: Rec): Command {
  const fields = deepClone(edit);
  return {
    label: 'Edit actor',
    coalesceKey: `choreo:actor:${actorId}`,
    run(p) {
      const c = choreographyOf(p);
      const i = c.actors.findIndex((a) => a.id === actorId);
      if (i < 0) throw new CommandError(`Actor ${actorId} not found`);
      c.actors[i] = check(ActorSchema, { ...merged(c.actors[i]!, fields), id: actorId }, 'actor');
    },
  };
}

const withId = (input: Rec, env: CommandEnv): Rec =>
  typeof input.id === 'string' && input.id !== '' ? input : { ...input, id: newId(env.random ?? secureRandom) };

export function addFormationCommand(formation: Rec, env: CommandEnv = {}): Command {
  return build(() => {
    const f = check(FormationSchema, withId(deepClone(formation), env), 'formation');
    return {
      label: 'Add formation',
      meta: { id: f.id },
      run(p) {
        const c = choreographyOf(p);
        if (c.formations.some((x) => x.id === f.id)) throw new CommandError(`Formation ${f.id} exists`);
        c.formations.push(deepClone(f));
      },
    };
  });
}

export function addFormationCueCommand(cue: Rec, env: CommandEnv = {}, hints: TimeHints = {}): Command {
  const input = withId(deepClone(cue), env);
  return {
    label: 'Add formation cue',
    meta: { id: input.id },
    run(p) {
      const c = enableIn(p);
      const parsed = check(FormationCueSchema, normalizeTimes(p, c, input, hints), 'formation cue');
      if (c.formationCues.some((x) => x.id === parsed.id)) throw new CommandError(`Cue ${parsed.id} exists`);
      if (!c.formations.some((f) => f.id === parsed.formationId)) {
        throw new CommandError(`Formation ${parsed.formationId} not found`);
      }
      c.formationCues.push(parsed);
      c.formationCues.sort((a, b) => a.start.ms - b.start.ms);
    },
  };
}

export type ChoreoItemKind = 'presence' | 'blocking' | 'facing' | 'groove' | 'trick clip';

const ITEM_KINDS: Record<ChoreoItemKind, { schema: z.ZodType; list: (t: ActorTrack) => Rec[] }> = {
  presence: { schema: Presence, list: (t) => t.presence as Rec[] },
  blocking: { schema: BlockingItem, list: (t) => t.blocking as Rec[] },
  facing: { schema: FacingItem, list: (t) => t.facing as Rec[] },
  groove: { schema: Groove, list: (t) => (t.groove ??= []) as Rec[] },
  'trick clip': { schema: TrickClip, list: (t) => t.tricks as Rec[] },
};

const trackItems = (t: ActorTrack) => [...t.presence, ...t.blocking, ...t.facing, ...(t.groove ?? []), ...t.tricks];

/** "Add presence", "Add blocking", …: one item on an actor's track. */
export function addChoreoItemCommand(
  kind: ChoreoItemKind,
  actorId: string,
  item: Rec,
  env: CommandEnv = {},
  hints: TimeHints = {},
): Command {
  const input = withId(deepClone(item), env);
  const { schema, list } = ITEM_KINDS[kind];
  return {
    label: `Add ${kind}`,
    meta: { id: input.id },
    run(p) {
      const c = choreographyOf(p);
      if (!c.actors.some((a) => a.id === actorId)) throw new CommandError(`Actor ${actorId} not found`);
      if (c.actorTracks.some((t) => trackItems(t).some((x) => x.id === input.id))) {
        throw new CommandError(`Item ${String(input.id)} exists`);
      }
      const parsed = check(schema, normalizeTimes(p, c, input, hints), kind) as Rec;
      const before = kind === 'blocking' ? new Set(relationCycles(c.actorTracks)) : undefined;
      let track = c.actorTracks.find((t) => t.actorId === actorId);
      if (!track) {
        track = emptyActorTrack(actorId);
        c.actorTracks.push(track);
      }
      list(track).push(parsed);
      sortActorTrack(track, c);
      if (before) {
        const fresh = relationCycles(c.actorTracks).filter((a) => !before.has(a));
        if (fresh.length) throw new CommandError(`Relations would form a cycle (${fresh.join(', ')})`);
      }
    },
  };
}
