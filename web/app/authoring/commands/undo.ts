// The undo history of an editor. It owns no project: it reads and writes the editor's current
// project through the getter and setter it is built with, changes it only through commands
// (`applyCommand`) and keeps each step as the command's forward and inverse patches.
//
// Steps with the same coalesce key that follow each other within the coalescing window become one
// step (a drag of many small moves undoes at once); steps without a key never merge. A transaction gathers every command run while
// it is open into one step that never merges with its neighbours.
import { enablePatches, Immer } from 'immer';
import type { Project } from '../model/schema';
import { applyCommand, type ApplyOptions, type Command, type CommandResult, type Patch } from './apply';

enablePatches();
// Like the commands' results, the projects made by undo and redo are not frozen.
const immer = new Immer({ autoFreeze: false });

export interface UndoStep {
  label: string;
  patches: Patch[];
  inversePatches: Patch[];
  coalesceKey?: string;
  /** The clock's time of the latest command merged into the step. */
  time: number;
}

export interface UndoHistoryOptions {
  /** The editor's current project. */
  get: () => Project;
  /** Replaces the editor's current project. */
  set: (project: Project) => void;
  /** Steps kept; the oldest beyond it are dropped. Default 500. */
  limit?: number;
  /** Milliseconds within which steps of one coalesce key merge. Default 1000. */
  coalesceMs?: number;
  /** The time in milliseconds; default `Date.now`. */
  clock?: () => number;
  /** Passed to every `applyCommand`. */
  commandOptions?: ApplyOptions;
}

interface Transaction {
  label: string;
  depth: number;
  patches: Patch[];
  inversePatches: Patch[];
}

export class UndoHistory {
  private readonly get: () => Project;
  private readonly set: (project: Project) => void;
  private readonly limit: number;
  private readonly coalesceMs: number;
  private readonly clock: () => number;
  private readonly commandOptions: ApplyOptions | undefined;
  private past: UndoStep[] = [];
  private future: UndoStep[] = [];
  private coalescingBroken = false;
  private open: Transaction | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(options: UndoHistoryOptions) {
    this.get = options.get;
    this.set = options.set;
    this.limit = Math.max(1, Math.floor(options.limit ?? 500));
    this.coalesceMs = options.coalesceMs ?? 1000;
    this.clock = options.clock ?? Date.now;
    this.commandOptions = options.commandOptions;
  }

  /**
   * Runs a command on the current project. An unchanged result is returned and nothing is
   * recorded; a failing command throws and changes nothing.
   */
  dispatch(command: Command): CommandResult {
    const result = applyCommand(this.get(), command, this.commandOptions);
    if (!result.changed) return result;
    this.set(result.project);
    if (this.open) {
      this.open.patches.push(...result.patches);
      this.open.inversePatches.unshift(...result.inversePatches);
    } else {
      this.record({
        label: result.label,
        patches: result.patches,
        inversePatches: result.inversePatches,
        ...(result.coalesceKey !== undefined ? { coalesceKey: result.coalesceKey } : {}),
        time: this.clock(),
      });
    }
    this.notify();
    return result;
  }

  /** Makes the next recorded step a new one even when it could merge. */
  breakCoalescing(): void {
    this.coalescingBroken = true;
  }

  /** Opens a transaction, or goes one level deeper into the open one (its label stays). */
  beginTransaction(label: string): void {
    if (this.open) {
      this.open.depth += 1;
      return;
    }
    this.open = { label, depth: 1, patches: [], inversePatches: [] };
    this.notify();
  }

  /** Closes one level; closing the outermost records the transaction as one step. */
  commitTransaction(): void {
    const tx = this.requireOpen();
    tx.depth -= 1;
    if (tx.depth > 0) return;
    this.open = null;
    // The step carries no coalesce key, so it never merges with a neighbour.
    if (tx.patches.length) {
      this.record({
        label: tx.label,
        patches: tx.patches,
        inversePatches: tx.inversePatches,
        time: this.clock(),
      });
    }
    this.notify();
  }

  /** Reverts everything done in the open transaction, at every level, and closes it. */
  rollbackTransaction(): void {
    const tx = this.requireOpen();
    this.open = null;
    if (tx.inversePatches.length) this.set(immer.applyPatches(this.get(), tx.inversePatches));
    this.notify();
  }

  /** Runs `fn` inside a transaction; when it throws, the whole transaction is rolled back. */
  transaction<T>(label: string, fn: () => T): T {
    this.beginTransaction(label);
    const tx = this.open;
    let result: T;
    try {
      result = fn();
    } catch (e) {
      if (this.open === tx) this.rollbackTransaction();
      throw e;
    }
    // `fn` may have rolled the transaction back itself; then there is nothing left to commit.
    if (this.open === tx) this.commitTransaction();
    return result;
  }

  /** Reverts the last step; false when there is none or a transaction is open. */
  undo(): boolean {
    const step = this.past.at(-1);
    if (!step || this.open) return false;
    this.set(immer.applyPatches(this.get(), step.inversePatches));
    this.past.pop();
    this.future.push(step);
    this.coalescingBroken = true;
    this.notify();
    return true;
  }

  /** Replays the last undone step; false when there is none or a transaction is open. */
  redo(): boolean {
    const step = this.future.at(-1);
    if (!step || this.open) return false;
    this.set(immer.applyPatches(this.get(), step.patches));
    this.future.pop();
    this.past.push(step);
    this.coalescingBroken = true;
    this.notify();
    return true;
  }

  get canUndo(): boolean {
    return !this.open && this.past.length > 0;
  }

  get canRedo(): boolean {
    return !this.open && this.future.length > 0;
  }

  /** The label of the step `undo` would revert, or null. */
  get undoLabel(): string | null {
    return this.past.at(-1)?.label ?? null;
  }

  /** The label of the step `redo` would replay, or null. */
  get redoLabel(): string | null {
    return this.future.at(-1)?.label ?? null;
  }

  get size(): { past: number; future: number } {
    return { past: this.past.length, future: this.future.length };
  }

  /** Forgets every step and an open transaction; the current project stays as it is. */
  clear(): void {
    this.past = [];
    this.future = [];
    this.open = null;
    this.coalescingBroken = false;
    this.notify();
  }

  /** Calls `listener` after every change of the history or the project; returns the unsubscribe. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private requireOpen(): Transaction {
    if (!this.open) throw new Error('No open transaction');
    return this.open;
  }

  private record(step: UndoStep): void {
    this.future = [];
    const last = this.past.at(-1);
    const merges =
      last !== undefined &&
      !this.coalescingBroken &&
      step.coalesceKey !== undefined &&
      step.coalesceKey === last.coalesceKey &&
      step.time - last.time <= this.coalesceMs;
    if (merges) {
      last.patches = [...last.patches, ...step.patches];
      last.inversePatches = [...step.inversePatches, ...last.inversePatches];
      last.time = step.time;
    } else {
      this.past.push(step);
      if (this.past.length > this.limit) this.past.splice(0, this.past.length - this.limit);
    }
    this.coalescingBroken = false;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
