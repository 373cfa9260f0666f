// MIDI input: the byte-stream parser (running status, real-time bytes inside messages, SysEx
// ended by F7 or by a new status, system messages), labels, learning, clock locking, what messages
// do while jam mode is off, and stored bindings that are not an array.
import { beforeEach, describe, expect, it } from 'vitest';
import { createParser } from '../../app/jam/midi/parser';
import { bindingLabel, meaningOf } from '../../app/jam/midi/parser';
import {
  clockLocked,
  midiMap,
  parseBindings,
  resetMidiMapForTests,
  setMidiMapDeps,
  storageKey,
  useMidiMap,
  type MidiTarget,
} from '../../app/jam/midi/mapStore';

describe('the byte-stream parser', () => {
  it.each([
    [
      'running status',
      [0x90, 0x3c, 0x40, 0x3e, 0x40],
      [
        [0x90, 0x3c, 0x40],
        [0x90, 0x3e, 0x40],
      ],
    ],
    ['clock inside a note', [0x90, 0x3c, 0xf8, 0x40], [[0xf8], [0x90, 0x3c, 0x40]]],
    ['SysEx ended by F7', [0xf0, 0x7e, 0x01, 0xf7, 0xb0, 0x07, 0x64], [[0xb0, 0x07, 0x64]]],
    ['SysEx ended by a new status', [0xf0, 0x7e, 0x01, 0x90, 0x3c, 0x40], [[0x90, 0x3c, 0x40]]],
    ['bytes after a SysEx end need a status', [0xf0, 0x01, 0xf7, 0x3c, 0x40], []],
    ['song position with two data bytes', [0xf2, 0x10, 0x20], [[0xf2, 0x10, 0x20]]],
    [
      'system status clears the running status',
      [0x90, 0x3c, 0x40, 0xf3, 0x01, 0x3e, 0x40],
      [
        [0x90, 0x3c, 0x40],
        [0xf3, 0x01],
      ],
    ],
    ['a data byte without running status', [0x3c, 0x40, 0x40], []],
    [
      'program change, one data byte',
      [0xc0, 0x05, 0x06],
      [
        [0xc0, 0x05],
        [0xc0, 0x06],
      ],
    ],
    ['tune request at once', [0xf6], [[0xf6]]],
    ['start, clock, stop', [0xfa, 0xf8, 0xfc], [[0xfa], [0xf8], [0xfc]]],
  ])('%s', (_n, bytes, messages) => {
    expect(createParser().feed(bytes)).toEqual(messages);
  });

  it('a message split over packets completes; sources keep their own state', () => {
    const a = createParser();
    const b = createParser();
    expect(a.feed([0x90, 0x3c])).toEqual([]);
    expect(b.feed([0x40])).toEqual([]);
    expect(a.feed([0x40])).toEqual([[0x90, 0x3c, 0x40]]);
  });

  it.each([
    [[0x90, 60, 127], { type: 'note', channel: 0, number: 60, on: true, value: 1 }],
    [[0x91, 60, 0], { type: 'note', channel: 1, number: 60, on: false, value: 0 }],
    [[0x80, 60, 99], { type: 'note', channel: 0, number: 60, on: false, value: 0 }],
    [[0xb2, 7, 64], { type: 'cc', channel: 2, number: 7, on: true, value: 64 / 127 }],
    [[0xb2, 7, 63], { type: 'cc', channel: 2, number: 7, on: false, value: 63 / 127 }],
    [[0xe0, 0, 64], null],
    [[0xc0, 5], null],
  ])('%j means %j', (msg, meaning) => {
    expect(meaningOf(msg)).toEqual(meaning);
  });

  it.each([
    [{ type: 'note', channel: 0, number: 60 }, 'C4'],
    [{ type: 'note', channel: 0, number: 61 }, 'C#4'],
    [{ type: 'note', channel: 9, number: 0 }, 'C-1/10'],
    [{ type: 'cc', channel: 2, number: 7 }, 'CC7/3'],
    [{ type: 'cc', channel: 0, number: 1 }, 'CC1'],
  ] as const)('%j is labelled %s', (b, label) => {
    expect(bindingLabel(b)).toBe(label);
  });
});

/** The map store on a memory storage, a hand clock and a recorded jam. */
function rig(opts: { running?: boolean; source?: string } = {}) {
  const mem = new Map<string, string>();
  const calls: [string, unknown][] = [];
  const forwarded: unknown[] = [];
  const state = { now: 1000, running: opts.running ?? true, source: opts.source ?? 'internal' };
  setMidiMapDeps({
    storage: () => ({ getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => void mem.set(k, v) }),
    now: () => state.now,
    jamRunning: () => state.running,
    tempoSource: () => state.source,
    quantize: () => 'bar',
    call: async (cmd, args) => {
      calls.push([cmd, args ?? null]);
      return null;
    },
    forward: async (m) => {
      forwarded.push(m);
      return 0;
    },
  });
  return { mem, calls, forwarded, state };
}

const PAD_A: MidiTarget = { kind: 'pad', lane: null, scene: 'A' };
const PAD_B: MidiTarget = { kind: 'pad', lane: 'p0', scene: 'B' };

describe('learning and acting', () => {
  beforeEach(() => resetMidiMapForTests());

  it('learning a control already bound moves it; learning a bound target replaces its control', () => {
    const r = rig();
    midiMap.openDevice('Pads');
    midiMap.setLearnTarget(PAD_A);
    midiMap.handle([0x90, 60, 100]);
    midiMap.setLearnTarget(PAD_B);
    midiMap.handle([0x90, 60, 100]);
    expect(useMidiMap.getState().mapping.map((b) => [b.number, b.target])).toEqual([[60, PAD_B]]);
    midiMap.setLearnTarget(PAD_B);
    midiMap.handle([0xb0, 7, 100]);
    expect(useMidiMap.getState().mapping.map((b) => [b.type, b.number])).toEqual([['cc', 7]]);
    expect(useMidiMap.getState().lastLearned).toEqual(PAD_B);
    expect(useMidiMap.getState().learnTarget).toBeNull();
    expect(parseBindings(r.mem.get(storageKey('Pads')) ?? null)).toHaveLength(1);
  });

  it('a note-off does not learn', () => {
    rig();
    midiMap.openDevice('Pads');
    midiMap.setLearnTarget(PAD_A);
    midiMap.handle([0x80, 60, 0]);
    midiMap.handle([0x90, 60, 0]);
    expect(useMidiMap.getState().mapping).toEqual([]);
    expect(useMidiMap.getState().learnTarget).toEqual(PAD_A);
  });

  it('a bound pad launches with the current quantize; blackout follows press and release', () => {
    const r = rig();
    midiMap.openDevice('Pads');
    midiMap.setLearnTarget(PAD_B);
    midiMap.handle([0x90, 60, 100]);
    midiMap.setLearnTarget({ kind: 'blackout' });
    midiMap.handle([0x90, 61, 100]);
    midiMap.setLearnTarget({ kind: 'dip' });
    midiMap.handle([0xb0, 1, 100]);
    midiMap.stopLearning();
    midiMap.handleBatch([
      [0x90, 60, 90],
      [0x80, 60, 0],
      [0x90, 61, 90],
      [0x80, 61, 0],
      [0xb0, 1, 127],
    ]);
    expect(r.calls).toEqual([
      ['jam_launch', { lane: 'p0', scene: 'B', quantize: 'bar' }],
      ['jam_blackout', { on: true }],
      ['jam_blackout', { on: false }],
      ['jam_dip', { ms: 500 }],
    ]);
  });

  it('while jam mode is off messages do nothing, but learning and clock counting go on', () => {
    const r = rig({ running: false, source: 'midi_clock' });
    midiMap.openDevice('Pads');
    midiMap.setLearnTarget(PAD_A);
    midiMap.handle([0x90, 60, 100]);
    midiMap.handleBatch([[0x90, 60, 100], [0xf8], [0xf8]]);
    expect(r.calls).toEqual([]);
    expect(r.forwarded).toEqual([]);
    expect(useMidiMap.getState().mapping).toHaveLength(1);
    expect(useMidiMap.getState().clockTicks).toBe(2);
  });

  it('the bindings are per device', () => {
    rig();
    midiMap.openDevice('Pads');
    midiMap.setLearnTarget(PAD_A);
    midiMap.handle([0x90, 60, 100]);
    midiMap.openDevice('Knobs');
    expect(useMidiMap.getState().mapping).toEqual([]);
    midiMap.openDevice('Pads');
    expect(useMidiMap.getState().mapping).toHaveLength(1);
    expect(storageKey('')).toBe('lf.stagehand.jam.midi.default');
  });
});

describe('the clock', () => {
  beforeEach(() => resetMidiMapForTests());
  const ticks = (n: number) => Array.from({ length: n }, () => [0xf8]);

  it.each([
    [24, 499, true],
    [24, 0, true],
    [23, 0, false],
    [24, 501, false],
    [24, 500, false],
  ])('%i ticks, seen %i ms after the last: locked %s', (n, after, locked) => {
    const r = rig();
    midiMap.handleBatch(ticks(n));
    r.state.now += after;
    const s = useMidiMap.getState();
    expect(clockLocked(s.clockTicks, s.lastClockAt, r.state.now)).toBe(locked);
  });

  it('the count restarts after a gap of more than 500 ms and on start', () => {
    const r = rig();
    midiMap.handleBatch(ticks(20));
    r.state.now += 501;
    midiMap.handleBatch(ticks(5));
    expect(useMidiMap.getState().clockTicks).toBe(5);
    r.state.now += 10;
    midiMap.handleBatch([[0xfa], ...ticks(3)]);
    expect(useMidiMap.getState().clockTicks).toBe(3);
  });

  it('real-time messages go to the jam engine only while it runs on MIDI clock', () => {
    const internal = rig({ running: true, source: 'internal' });
    midiMap.handleBatch(ticks(2));
    expect(internal.forwarded).toEqual([]);
    const clocked = rig({ running: true, source: 'midi_clock' });
    midiMap.handleBatch([[0xfa], [0xf8]]);
    expect(clocked.forwarded).toEqual([
      [
        { data: [0xfa], ts: null },
        { data: [0xf8], ts: null },
      ],
    ]);
  });
});

describe('stored bindings', () => {
  const good = { type: 'note', channel: 0, number: 60, target: { kind: 'tap' } };
  it.each([
    ['not JSON', '{', 0],
    ['an object', '{"a":1}', 0],
    ['a number', '5', 0],
    ['null', 'null', 0],
    ['absent', null, 0],
    ['one good entry', JSON.stringify([good]), 1],
    [
      'entries without a target or of another type dropped',
      JSON.stringify([good, { ...good, target: null }, { ...good, type: 'pc' }]),
      1,
    ],
  ])('%s', (_n, text, n) => {
    expect(parseBindings(text)).toHaveLength(n);
  });
});
