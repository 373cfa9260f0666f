import { describe, expect, it } from 'vitest';
import type { Command } from '../../app/authoring/commands/apply';
import {
  addMarkerCommand,
  editTrackCommand,
  masterBrightnessCommand,
  moveClipsCommand,
  removeTrackCommand,
} from '../../app/authoring/commands/table';
import { UndoHistory, type UndoHistoryOptions } from '../../app/authoring/commands/undo';
import { deepEqual } from '../../app/authoring/hash';
import { CommandError } from '../../app/authoring/model/errors';
import type { Project } from '../../app/authoring/model/schema';
import { asJson, countingRandom, sampleProject } from './fixtures';

const NOW = '2026-05-06T07:08:09.000Z';

/** A history over a sample project with a hand-driven clock. */
function editor(options: Partial<UndoHistoryOptions> = {}) {
  const initial = sampleProject();
  const state = { project: initial, time: 0, sets: 0, told: 0 };
  const history = new UndoHistory({
    get: () => state.project,
    set: (p) => {
      state.project = p;
      state.sets += 1;
    },
    clock: () => state.time,
    commandOptions: { now: () => NOW },
    ...options,
  });
  history.subscribe(() => {
    state.told += 1;
  });
  return { history, state, initial: asJson(initial) };
}

const nudge = (ms = 100) => moveClipsCommand(['c1'], ms); // coalesce key "clips:move:c1"
const rename = (name: string) => editTrackCommand('t1', { name }); // no coalesce key
const c1Start = (p: Project) => p.tracks[0]!.clips.find((c) => c.id === 'c1')!.start;

describe('undo history', () => {
  it('records nothing for an unchanged result and keeps the redo list', () => {
    const { history, state } = editor();
    history.dispatch(rename('A'));
    history.undo();
    const before = state.project;
    const { sets, told } = state;
    const r = history.dispatch(rename('Main'));
    expect(r.changed).toBe(false);
    expect(state.project).toBe(before);
    expect([state.sets, state.told]).toEqual([sets, told]);
    expect(history.size).toEqual({ past: 0, future: 1 });
    expect(history.redoLabel).toBe('Edit track');
  });

  it('leaves everything as it was when a command fails', () => {
    const { history, state } = editor();
    history.dispatch(rename('A'));
    const before = state.project;
    expect(() => history.dispatch(removeTrackCommand('t2'))).toThrow(new CommandError('Track Locked is locked'));
    expect(state.project).toBe(before);
    expect(history.size).toEqual({ past: 1, future: 0 });
  });

  it('undoes and redoes step by step, and a new step empties the redo list', () => {
    const { history, state, initial } = editor();
    const random = countingRandom(50);
    history.dispatch(rename('A'));
    history.dispatch(addMarkerCommand({ t: 500 }, { random }));
    history.dispatch(nudge());
    const last = asJson(state.project);
    expect([history.undoLabel, history.redoLabel, history.canRedo]).toEqual(['Move clip', null, false]);
    expect([history.undo(), history.undo(), history.undo(), history.undo()]).toEqual([true, true, true, false]);
    expect(deepEqual(state.project, initial)).toBe(true);
    expect([history.canUndo, history.redoLabel]).toEqual([false, 'Edit track']);
    expect([history.redo(), history.redo(), history.redo(), history.redo()]).toEqual([true, true, true, false]);
    expect(deepEqual(state.project, last)).toBe(true);
    history.undo();
    history.undo();
    history.dispatch(rename('B'));
    expect(history.size).toEqual({ past: 2, future: 0 });
    expect(history.redo()).toBe(false);
  });

  // Each entry: milliseconds the clock moves on, then a command or a break.
  type Action = [number, Command | 'break'];
  it.each<[string, Action[], number]>([
    [
      'same key at once',
      [
        [0, nudge()],
        [0, nudge()],
      ],
      1,
    ],
    [
      'same key at the window edge',
      [
        [0, nudge()],
        [1000, nudge()],
      ],
      1,
    ],
    [
      'same key past the window',
      [
        [0, nudge()],
        [1001, nudge()],
      ],
      2,
    ],
    // The window counts from the latest merged command, not from the first.
    [
      'a chain of close steps',
      [
        [0, nudge()],
        [800, nudge()],
        [800, nudge()],
        [800, nudge()],
      ],
      1,
    ],
    [
      'different keys',
      [
        [0, nudge()],
        [0, moveClipsCommand(['c2'], 100)],
      ],
      2,
    ],
    [
      'commands without a key',
      [
        [0, rename('A')],
        [0, rename('B')],
      ],
      2,
    ],
    [
      'a break between',
      [
        [0, nudge()],
        [0, 'break'],
        [0, nudge()],
        [0, nudge()],
      ],
      2,
    ],
    [
      'another key between',
      [
        [0, nudge()],
        [0, masterBrightnessCommand({ staticBrightness: 0.5 })],
        [0, nudge()],
      ],
      3,
    ],
  ])('coalescing: %s', (_n, actions, steps) => {
    const { history, state, initial } = editor();
    for (const [ms, action] of actions) {
      state.time += ms;
      if (action === 'break') history.breakCoalescing();
      else history.dispatch(action);
    }
    expect(history.size.past).toBe(steps);
    for (let i = 0; i < steps; i++) history.undo();
    expect(deepEqual(state.project, initial)).toBe(true);
  });

  it('undoes a merged step at once and redoes it whole', () => {
    const { history, state } = editor();
    history.dispatch(nudge(100));
    state.time += 500;
    history.dispatch(nudge(250));
    expect(history.undo()).toBe(true);
    expect(c1Start(state.project)).toBe(0);
    expect(history.redo()).toBe(true);
    expect(c1Start(state.project)).toBe(350);
  });

  it('starts a new step after an undo or a redo', () => {
    const { history, state } = editor();
    history.dispatch(nudge());
    history.dispatch(rename('A'));
    history.undo();
    history.dispatch(nudge()); // same key as the step now on top, at the same time
    expect(history.size.past).toBe(2);
    history.undo();
    expect(c1Start(state.project)).toBe(100);
    history.redo();
    history.dispatch(nudge());
    expect(history.size.past).toBe(3);
  });

  it('keeps 500 steps at most, dropping the oldest', () => {
    const { history, state } = editor();
    const random = countingRandom(0);
    for (let i = 0; i < 501; i++) history.dispatch(addMarkerCommand({ t: i, label: `M${i}` }, { random }));
    expect(history.size).toEqual({ past: 500, future: 0 });
    while (history.undo());
    expect(state.project.markers.map((m) => m.label)).toEqual(['Intro', 'M0']);
  });

  it('keeps a smaller limit when given one', () => {
    const { history } = editor({ limit: 2 });
    for (const n of ['A', 'B', 'C']) history.dispatch(rename(n));
    expect(history.size.past).toBe(2);
  });

  describe('transactions', () => {
    it('nest, and the outermost commit records one step under its label', () => {
      const { history, state, initial } = editor();
      history.beginTransaction('Arrange');
      history.dispatch(nudge(100));
      history.beginTransaction('Inner');
      history.dispatch(rename('A'));
      history.commitTransaction();
      expect([history.size.past, history.canUndo, history.undo()]).toEqual([0, false, false]);
      history.dispatch(nudge(100));
      const done = asJson(state.project);
      history.commitTransaction();
      expect(history.size).toEqual({ past: 1, future: 0 });
      expect([history.undoLabel, history.canUndo]).toEqual(['Arrange', true]);
      history.undo();
      expect(deepEqual(state.project, initial)).toBe(true);
      expect(history.canRedo).toBe(true);
      history.redo();
      expect(deepEqual(state.project, done)).toBe(true);
    });

    it('commit a step that merges neither with the last one nor with the next', () => {
      const { history, state } = editor();
      history.dispatch(nudge());
      history.transaction('Nudge', () => history.dispatch(nudge()));
      history.dispatch(nudge());
      expect(history.size.past).toBe(3);
      history.undo();
      history.undo();
      expect(c1Start(state.project)).toBe(100);
    });

    it('record nothing when nothing changed', () => {
      const { history } = editor();
      history.transaction('Nothing', () => history.dispatch(rename('Main')));
      expect(history.size.past).toBe(0);
      expect(history.canUndo).toBe(false);
    });

    it('roll back every level of what they did', () => {
      const { history, state, initial } = editor();
      history.dispatch(rename('A'));
      const kept = asJson(state.project);
      history.beginTransaction('Try');
      history.dispatch(nudge());
      history.beginTransaction('Deeper');
      history.dispatch(rename('B'));
      expect([history.canUndo, history.undo(), history.redo()]).toEqual([false, false, false]);
      history.rollbackTransaction();
      expect(deepEqual(state.project, kept)).toBe(true);
      expect([history.size.past, history.canUndo]).toEqual([1, true]);
      expect(() => history.commitTransaction()).toThrow('No open transaction');
      history.undo();
      expect(deepEqual(state.project, initial)).toBe(true);
    });

    it('run a function and roll back the whole transaction when it throws', () => {
      const { history, state } = editor();
      history.dispatch(rename('A'));
      const kept = asJson(state.project);
      const boom = new Error('boom');
      expect(() =>
        history.transaction('Outer', () => {
          history.dispatch(nudge());
          history.transaction('Inner', () => {
            history.dispatch(rename('B'));
            throw boom;
          });
        }),
      ).toThrow(boom);
      expect(deepEqual(state.project, kept)).toBe(true);
      expect([history.size.past, history.canUndo]).toEqual([1, true]);
      // A refused command inside rolls back what came before it.
      expect(() =>
        history.transaction('Refused', () => {
          history.dispatch(nudge());
          history.dispatch(removeTrackCommand('t2'));
        }),
      ).toThrow('Track Locked is locked');
      expect(deepEqual(state.project, kept)).toBe(true);
      expect(history.transaction('Value', () => 42)).toBe(42);
    });

    it.each([
      ['commit', (h: UndoHistory) => h.commitTransaction()],
      ['roll back', (h: UndoHistory) => h.rollbackTransaction()],
    ])('%s fails with none open', (_n, act) => {
      const { history } = editor();
      expect(() => act(history)).toThrow('No open transaction');
      history.beginTransaction('Once');
      history.commitTransaction();
      expect(() => act(history)).toThrow('No open transaction');
    });
  });

  it('tells its listeners of every change until they leave', () => {
    const { history, state } = editor();
    let mine = 0;
    const leave = history.subscribe(() => {
      mine += 1;
    });
    history.dispatch(nudge());
    history.undo();
    history.redo();
    expect(mine).toBe(3);
    leave();
    history.dispatch(rename('A'));
    expect(mine).toBe(3);
    expect(state.told).toBe(4);
  });

  it('forgets its steps on clear and keeps the project', () => {
    const { history, state } = editor();
    history.dispatch(nudge());
    history.dispatch(rename('A'));
    history.undo();
    const current = state.project;
    history.clear();
    expect(history.size).toEqual({ past: 0, future: 0 });
    expect([history.undo(), history.redo(), state.project]).toEqual([false, false, current]);
  });
});
