// Undoable edits. A project changes only through a command: `applyCommand` runs it on a draft and
// records forward and inverse patches, so an editor can undo and redo exactly; a command that
// throws leaves the project as it was.
import { enablePatches, Immer, type Patch } from 'immer';
import { deepEqual } from '../hash';
import { CommandError } from '../model/errors';
import type { Project } from '../model/schema';

enablePatches();
// Results are not frozen: callers own the projects they get back.
const immer = new Immer({ autoFreeze: false });

export type { Patch };

export interface Command {
  label: string;
  /** Commands with the same key may be merged into one undo step by the editor. */
  coalesceKey?: string;
  /** What the command tells its caller, such as the ids it made. */
  meta?: Record<string, unknown>;
  /** Edits the mutable working copy; throws `CommandError` to refuse. */
  run(draft: Project): void;
}

export interface ApplyOptions {
  /** Set `modifiedAt` on a change; default true. */
  touch?: boolean;
  /** The time written into `modifiedAt`; the system clock when not given. */
  now?: () => Date | string;
}

export interface CommandResult {
  project: Project;
  patches: Patch[];
  inversePatches: Patch[];
  label: string;
  changed: boolean;
  meta?: Record<string, unknown>;
  coalesceKey?: string;
}

const valueAt = (root: unknown, path: readonly (string | number)[]): unknown => {
  let v: unknown = root;
  for (const k of path) {
    if (v === null || typeof v !== 'object') return undefined;
    v = (v as Record<string | number, unknown>)[k];
  }
  return v;
};

const stamp = (now: ApplyOptions['now']): string => {
  const t = now ? now() : new Date();
  return typeof t === 'string' ? t : t.toISOString();
};

export function applyCommand(project: Project, command: Command, options: ApplyOptions = {}): CommandResult {
  const base = { label: command.label, meta: command.meta, coalesceKey: command.coalesceKey };
  const [next, patches, inverse] = immer.produceWithPatches(project, (draft) => {
    command.run(draft as Project);
  });
  const same = patches.every((p) => {
    const parent = p.path.slice(0, -1);
    return deepEqual(valueAt(project, parent), valueAt(next, parent));
  });
  if (patches.length === 0 || same) {
    return { ...base, project, patches: [], inversePatches: [], changed: false };
  }
  if (options.touch === false) {
    return { ...base, project: next as Project, patches, inversePatches: inverse, changed: true };
  }
  const modifiedAt = stamp(options.now);
  const [touched, touchPatches, touchInverse] = immer.produceWithPatches(next, (draft) => {
    draft.modifiedAt = modifiedAt;
  });
  return {
    ...base,
    project: touched as Project,
    patches: [...patches, ...touchPatches],
    inversePatches: [...touchInverse, ...inverse],
    changed: true,
  };
}

/** Several commands as one undo step; their `meta` records are merged in order, again after a run. */
export function combineCommands(label: string, commands: readonly Command[], coalesceKey?: string): Command {
  const meta: Record<string, unknown> = {};
  const merge = () => Object.assign(meta, ...commands.map((c) => c.meta ?? {}));
  merge();
  return {
    label,
    ...(coalesceKey !== undefined ? { coalesceKey } : {}),
    meta,
    run(draft) {
      for (const c of commands) c.run(draft);
      merge();
    },
  };
}

/** The command a builder returns for input it refuses: running it throws the refusal. */
export function invalidCommand(error: CommandError): Command {
  return {
    label: 'Invalid command',
    run() {
      throw error;
    },
  };
}
