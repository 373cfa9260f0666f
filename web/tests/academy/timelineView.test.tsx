// The timeline view's gestures as a state machine (press, drag, release on canvas coordinates),
// the readouts and keys, the edits of the timeline widgets as show-model commands, the tutorial
// driven by pointer events on the canvas to its end, and both widgets mounting in both languages.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { applyCommand } from '../../app/authoring/commands/apply';
import {
  fadeReadout,
  minClipMs,
  moveReadout,
  rippleShift,
  rollCut,
  slipReadout,
  trimReadout,
  trimSpan,
} from '../../academy/src/widgets/timeline/edit';
import {
  dragGesture,
  followView,
  keyAction,
  pressGesture,
  wheelPixels,
  type EditMode,
  type EditScene,
  type Emit,
  type PointerIn,
} from '../../academy/src/widgets/timeline/interaction';
import { layoutRows, timeToX } from '../../academy/src/widgets/timeline/layout';
import {
  brightnessCommand,
  curveFromLane,
  envelopeProject,
  laneFromCurve,
  miniTimelineProject,
  newClipCommand,
  placementCommand,
  tutorialSteps,
} from '../../academy/src/widgets/timeline/miniProject';
import { EnvelopeDemo, MiniTimeline } from '../../academy/src/widgets/timeline/TimelineWidgets';
import type { SnapSetting, TimelineLane, TimelineLoop, TimelineTrack } from '../../academy/src/widgets/timeline/types';
import { inLang, quietDemoLogs, stubCanvas } from './widgetHarness';

quietDemoLogs();

const TEMPO = { bpm: 120, offsetMs: 0, beatsPerBar: 4 };
const ROW = 48;
const FIRST_ROW = 54;

const clip = (id: string, start: number, end: number, extra: object = {}) => ({
  id,
  start,
  end,
  color: '#20e0ff',
  label: id,
  ...extra,
});

function scene(
  tracks: TimelineTrack[],
  o: {
    snap?: SnapSetting;
    editMode?: EditMode;
    pxPerMs?: number;
    loop?: TimelineLoop;
    selected?: string[];
    pinned?: TimelineLane[];
  } = {},
): EditScene {
  return {
    view: { startMs: 0, pxPerMs: o.pxPerMs ?? 0.1, width: 1000 },
    layout: layoutRows({ tracks, waveformHeight: 0, ...(o.pinned ? { pinnedLanes: o.pinned } : {}) }),
    scrollY: 0,
    tracks,
    tempo: TEMPO,
    snap: o.snap ?? 'beat',
    editMode: o.editMode ?? 'normal',
    durationMs: 20000,
    playheadMs: 0,
    selectedClipIds: o.selected ?? [],
    selectedKeyIds: [],
    ...(o.loop ? { loop: o.loop } : {}),
  };
}

/** Press at a, move to b, release at b: what the press and the release report. */
function drag(s: EditScene, a: PointerIn, b: PointerIn): { press: Emit[]; release: Emit[]; readout?: string } {
  const started = pressGesture(s, a);
  const mid = dragGesture(s, started.gesture, b);
  const out = dragGesture(s, started.gesture, b);
  return { press: started.emits, release: out.emits, ...(mid.preview.readout ? { readout: mid.preview.readout } : {}) };
}

const rowY = (i: number) => FIRST_ROW + i * ROW + ROW / 2;
const atT = (s: EditScene, t: number) => timeToX(s.view, t);
const changesOf = (emits: Emit[]) => {
  const e = emits.find((x) => x.type === 'clipsChange');
  return e && e.type === 'clipsChange' ? e : undefined;
};

describe('clip gestures', () => {
  const one = (): TimelineTrack[] => [{ id: 'a', name: 'A', color: '#fff', clips: [clip('c1', 1000, 2000)] }];

  it('a drag to the left stops at 0 ms', () => {
    const s = scene(one());
    const r = drag(s, { x: atT(s, 1500), y: rowY(0) }, { x: atT(s, 1500) - 400, y: rowY(0) });
    expect(changesOf(r.release)?.changes).toEqual([{ id: 'c1', trackId: 'a', start: 0, end: 1000 }]);
    expect(changesOf(r.release)?.kind).toBe('move');
    expect(r.readout).toBe('0:00.000  ·  1.1   Δ −1.000s');
  });

  it.each([
    // 146 px = 1460 ms: the end lands 4 px before the beat at 3.5 s and snaps to it, unless Ctrl is held.
    { mod: false, start: 2500 },
    { mod: true, start: 2460 },
  ])('a move snaps to the beat grid unless Ctrl is held (mod $mod)', ({ mod, start }) => {
    const s = scene(one());
    const r = drag(s, { x: atT(s, 1500), y: rowY(0) }, { x: atT(s, 1500) + 146, y: rowY(0), mod });
    expect(changesOf(r.release)?.changes[0]).toMatchObject({ start, end: start + 1000 });
  });

  it('a move under 3 px is a click and reports nothing', () => {
    const s = scene(one());
    const r = drag(s, { x: atT(s, 1500), y: rowY(0) }, { x: atT(s, 1500) + 2, y: rowY(0) });
    expect(r.press).toEqual([{ type: 'selectClips', ids: ['c1'] }]);
    expect(r.release).toEqual([]);
  });

  it('a body drag moves across tracks by the pointer row, and Shift keeps the tracks', () => {
    const tracks: TimelineTrack[] = [...one(), { id: 'b', name: 'B', color: '#fff', clips: [] }];
    const s = scene(tracks, { snap: 'off' });
    const to = drag(s, { x: atT(s, 1500), y: rowY(0) }, { x: atT(s, 1500), y: rowY(1) });
    expect(changesOf(to.release)?.changes).toEqual([{ id: 'c1', trackId: 'b', start: 1000, end: 2000 }]);
    const kept = drag(s, { x: atT(s, 1500), y: rowY(0) }, { x: atT(s, 1500) + 50, y: rowY(1), shift: true });
    expect(changesOf(kept.release)?.changes).toEqual([{ id: 'c1', trackId: 'a', start: 1500, end: 2500 }]);
  });

  it.each([
    { pxPerMs: 0.1, min: 40 },
    { pxPerMs: 1, min: 10 },
    { pxPerMs: 0.5, min: 10 },
  ])('a trim stops at max(10 ms, 4 px) at $pxPerMs px/ms', ({ pxPerMs, min }) => {
    expect(minClipMs(pxPerMs)).toBe(min);
    const s = scene(one(), { snap: 'off', pxPerMs });
    // The end edge, dragged far past the start.
    const r = drag(s, { x: atT(s, 2000) - 1, y: rowY(0) }, { x: atT(s, 500), y: rowY(0) });
    expect(changesOf(r.release)).toMatchObject({
      kind: 'resize',
      changes: [{ id: 'c1', start: 1000, end: 1000 + min }],
    });
  });

  it('a trim of the start never goes before 0, and reads out the edge and the length', () => {
    const s = scene(one(), { snap: 'off' });
    const r = drag(s, { x: atT(s, 1000) + 1, y: rowY(0) }, { x: atT(s, -600), y: rowY(0) });
    expect(changesOf(r.release)?.changes[0]).toMatchObject({ start: 0, end: 2000 });
    expect(r.readout).toBe('0:00.000  ·  1.1   ⟷ 2.000s');
  });

  it('locked and derived clips and clips on locked tracks are selected but not dragged', () => {
    for (const tracks of [
      [{ id: 'a', name: 'A', color: '#fff', clips: [clip('c1', 1000, 2000, { locked: true })] }],
      [{ id: 'a', name: 'A', color: '#fff', clips: [clip('c1', 1000, 2000, { derived: true })] }],
      [{ id: 'a', name: 'A', color: '#fff', locked: true, clips: [clip('c1', 1000, 2000)] }],
    ]) {
      const s = scene(tracks);
      const r = drag(s, { x: atT(s, 1500), y: rowY(0) }, { x: atT(s, 1500) + 100, y: rowY(0) });
      expect(r.press).toEqual([{ type: 'selectClips', ids: ['c1'] }]);
      expect(r.release).toEqual([]);
    }
  });

  it('Alt on the body duplicates: the copies are reported, the original stays', () => {
    const s = scene(one(), { snap: 'off' });
    const r = drag(s, { x: atT(s, 1500), y: rowY(0), alt: true }, { x: atT(s, 1500) + 150, y: rowY(0), alt: true });
    expect(changesOf(r.release)).toEqual({
      type: 'clipsChange',
      kind: 'duplicate',
      changes: [{ id: 'c1', trackId: 'a', start: 2500, end: 3500 }],
    });
  });

  it('selection: Shift toggles, Ctrl on a selected body deselects on a click, a click on one of several selects it alone', () => {
    const tracks: TimelineTrack[] = [
      { id: 'a', name: 'A', color: '#fff', clips: [clip('c1', 0, 1000), clip('c2', 2000, 3000)] },
    ];
    const s = scene(tracks, { selected: ['c1', 'c2'] });
    const at = { x: atT(s, 2500), y: rowY(0) };
    expect(drag(s, { ...at, shift: true }, { ...at, shift: true }).press).toEqual([
      { type: 'selectClips', ids: ['c1'] },
    ]);
    expect(drag(s, { ...at, mod: true }, { ...at, mod: true }).release).toEqual([{ type: 'selectClips', ids: ['c1'] }]);
    expect(drag(s, at, at).release).toEqual([{ type: 'selectClips', ids: ['c2'] }]);
    // Both selected clips move together.
    const moved = drag(scene(tracks, { selected: ['c1', 'c2'], snap: 'off' }), at, { ...at, x: at.x + 50 });
    expect(changesOf(moved.release)?.changes.map((c) => [c.id, c.start])).toEqual([
      ['c1', 500],
      ['c2', 2500],
    ]);
  });

  it('a fade handle sets the fade up to the length minus the other fade', () => {
    const tracks: TimelineTrack[] = [
      { id: 'a', name: 'A', color: '#fff', clips: [clip('c1', 1000, 3000, { fadeIn: 0, fadeOut: 500 })] },
    ];
    const s = scene(tracks, { snap: 'off' });
    const top = FIRST_ROW + 3;
    const r = drag(s, { x: atT(s, 1000) + 3, y: top }, { x: atT(s, 1800), y: top });
    expect(r.release).toEqual([{ type: 'fade', clip: tracks[0]!.clips[0], change: { fadeIn: 800 } }]);
    expect(r.readout).toBe('Fade in 0.800s');
    const far = drag(s, { x: atT(s, 1000) + 3, y: top }, { x: atT(s, 9000), y: top });
    expect(far.release[0]).toMatchObject({ change: { fadeIn: 1500 } });
  });
});

describe('edit modes', () => {
  const three = (): TimelineTrack[] => [
    { id: 'a', name: 'A', color: '#fff', clips: [clip('a1', 0, 1000), clip('a2', 2000, 3000), clip('a3', 4000, 5000)] },
    { id: 'b', name: 'B', color: '#fff', clips: [clip('b1', 6000, 7000)] },
  ];

  it.each([
    {
      press: 'a2',
      t: 2500,
      shifted: [
        ['a2', 2500],
        ['a3', 4500],
      ],
    },
    { press: 'a3', t: 4500, shifted: [['a3', 4500]] },
    {
      press: 'a1',
      t: 500,
      shifted: [
        ['a1', 500],
        ['a2', 2500],
        ['a3', 4500],
      ],
    },
  ])(
    'ripple: moving $press by +500 ms shifts every later clip of its track and nothing else',
    ({ press, t, shifted }) => {
      const s = scene(three(), { editMode: 'ripple', snap: 'off' });
      const r = drag(s, { x: atT(s, t), y: rowY(0) }, { x: atT(s, t) + 50, y: rowY(0) });
      expect(r.press).toEqual([{ type: 'selectClips', ids: [press] }]);
      expect(changesOf(r.release)?.changes.map((c) => [c.id, c.start])).toEqual(shifted);
    },
  );

  it('ripple: later clips are never shifted before 0', () => {
    expect(rippleShift(three(), [{ trackId: 'a', clip: { id: 'a1', start: 0, end: 1000 } }], -5000)).toEqual([
      { id: 'a2', trackId: 'a', start: 0, end: 1000 },
      { id: 'a3', trackId: 'a', start: 2000, end: 3000 },
    ]);
  });

  it('roll: an edge at a cut moves the cut, each clip keeping its minimum', () => {
    const tracks: TimelineTrack[] = [
      { id: 'a', name: 'A', color: '#fff', clips: [clip('l', 0, 1000), clip('r', 1000, 2000)] },
    ];
    const s = scene(tracks, { editMode: 'roll', snap: 'off' });
    const at = { x: atT(s, 1000) - 1, y: rowY(0) };
    const r = drag(s, at, { ...at, x: atT(s, 1300) });
    expect(r.release).toEqual([{ type: 'rollEdit', left: tracks[0]!.clips[0], right: tracks[0]!.clips[1], cut: 1300 }]);
    expect(r.readout).toBe('roll 0:01.300  ·  1.3');
    expect(drag(s, at, { ...at, x: atT(s, 5000) }).release[0]).toMatchObject({ cut: 2000 - 40 });
    expect(rollCut({ start: 0, end: 1000 }, { start: 1000, end: 2000 }, -50, 10)).toBe(10);
  });

  it('roll: an edge without a neighbour trims', () => {
    const tracks: TimelineTrack[] = [
      { id: 'a', name: 'A', color: '#fff', clips: [clip('l', 0, 1000), clip('r', 1500, 2000)] },
    ];
    const s = scene(tracks, { editMode: 'roll', snap: 'off' });
    const r = drag(s, { x: atT(s, 1000) - 1, y: rowY(0) }, { x: atT(s, 1200), y: rowY(0) });
    expect(changesOf(r.release)?.kind).toBe('resize');
  });

  it('slip: a body drag reports the content shift with its readout', () => {
    const tracks: TimelineTrack[] = [{ id: 'a', name: 'A', color: '#fff', clips: [clip('c', 1000, 3000)] }];
    const s = scene(tracks, { editMode: 'slip' });
    const r = drag(s, { x: atT(s, 2000), y: rowY(0) }, { x: atT(s, 2000) - 25, y: rowY(0) });
    expect(r.release).toEqual([{ type: 'slip', clip: tracks[0]!.clips[0], delta: -250 }]);
    expect(r.readout).toBe('slip −250 ms');
  });

  it.each([
    [250, 'slip +250 ms'],
    [-250, 'slip −250 ms'],
    [0, 'slip ±0 ms'],
    [0.4, 'slip ±0 ms'],
    [999, 'slip +999 ms'],
    [1000, 'slip +1.000 s'],
    [-1500, 'slip −1.500 s'],
  ])('slip readout of %s ms: %s', (ms, text) => {
    expect(slipReadout(ms)).toBe(text);
  });
});

describe('loop, marquee, scrubbing and lanes', () => {
  const tracks = (): TimelineTrack[] => [
    { id: 'a', name: 'A', color: '#fff', clips: [clip('a1', 1000, 2000)] },
    { id: 'b', name: 'B', color: '#fff', clips: [clip('b1', 3000, 4000), clip('b2', 8000, 9000)] },
  ];
  const loop = { start: 2000, end: 6000, enabled: true };

  it('a click on the loop body toggles it; a drag moves it (snapped) without toggling', () => {
    const s = scene(tracks(), { loop });
    const at = { x: atT(s, 4000), y: 6 };
    expect(drag(s, at, at).release).toEqual([{ type: 'loop', loop: { ...loop, enabled: false } }]);
    const moved = drag(s, at, { x: at.x + 52, y: 6 });
    expect(moved.release).toEqual([{ type: 'loop', loop: { start: 2500, end: 6500, enabled: true } }]);
    expect(moved.readout).toBe('0:02.500  ·  2.2 – 0:06.500  ·  4.2');
  });

  it.each([
    { what: 'the start edge', from: 2000, to: 1000, loop: { start: 1000, end: 6000 } },
    { what: 'the start edge past the end', from: 2000, to: 9000, loop: { start: 5990, end: 6000 } },
    { what: 'the end edge before 0', from: 6000, to: -2000, loop: { start: 2000, end: 2010 } },
    { what: 'empty space', from: 8000, to: 10000, loop: { start: 8000, end: 10000 } },
  ])('dragging $what of the loop bar', ({ from, to, loop: expected }) => {
    const s = scene(tracks(), { loop, snap: 'off' });
    const r = drag(s, { x: atT(s, from), y: 6 }, { x: atT(s, to), y: 6 });
    expect(r.release).toEqual([{ type: 'loop', loop: { ...expected, enabled: true } }]);
  });

  it('a marquee selects the clips it touches; Shift adds; a click clears, selects the track and seeks', () => {
    const s = scene(tracks(), { selected: ['b2'] });
    const r = drag(s, { x: atT(s, 500), y: rowY(0) }, { x: atT(s, 3200), y: rowY(1) });
    expect(r.release).toEqual([{ type: 'selectClips', ids: ['a1', 'b1'] }]);
    const added = drag(s, { x: atT(s, 500), y: rowY(0), shift: true }, { x: atT(s, 1200), y: rowY(0), shift: true });
    expect(added.release).toEqual([{ type: 'selectClips', ids: ['b2', 'a1'] }]);
    const click = drag(s, { x: atT(s, 2480), y: rowY(0) }, { x: atT(s, 2480), y: rowY(0) });
    expect(click.release).toEqual([
      { type: 'selectClips', ids: [] },
      { type: 'selectTrack', id: 'a' },
      { type: 'seek', t: 2500 },
    ]);
  });

  it('the ruler scrubs within 0..duration', () => {
    const s = scene(tracks());
    const started = pressGesture(s, { x: atT(s, 1000), y: 20 });
    expect(started.emits).toEqual([{ type: 'scrubStart' }, { type: 'seek', t: 1000 }]);
    expect(dragGesture(s, started.gesture, { x: atT(s, 90000), y: 20 }).emits).toEqual([{ type: 'seek', t: 20000 }]);
    expect(dragGesture(s, started.gesture, { x: -50, y: 20 }).emits).toEqual([{ type: 'seek', t: 0 }]);
  });

  const lane = (): TimelineLane => ({
    id: 'm',
    name: 'M',
    color: '#ffd02a',
    height: 108,
    points: [
      { t: 0, v: 0, shape: 'linear' },
      { t: 2000, v: 0.5, shape: 'linear' },
      { t: 4000, v: 1, shape: 'linear' },
    ],
  });
  // The pinned lane spans 54..162: values map to 58 (1) .. 158 (0).
  const vy = (v: number) => 58 + (1 - v) * 100;

  it('a lane point drags in time and value, clamped by its neighbours and the range', () => {
    const l = lane();
    const s = scene([], { pinned: [l], snap: 'off' });
    const r = drag(s, { x: atT(s, 2000), y: vy(0.5) }, { x: atT(s, 9000), y: vy(0.5) - 30 });
    expect(r.release).toEqual([
      { type: 'lane', lane: l, points: [l.points[0], { t: 4000, v: 0.8, shape: 'linear' }, l.points[2]] },
    ]);
    expect(r.readout).toBe('80 %  @ 0:04.000  ·  3.1');
    const clamped = drag(s, { x: atT(s, 2000), y: vy(0.5) }, { x: atT(s, 1000), y: vy(0.5) + 500 });
    expect(clamped.release[0]).toMatchObject({ points: [{}, { t: 1000, v: 0 }, {}] });
  });

  it('a press on the line adds a point with the curve value and drags it; Shift moves it finely in value only', () => {
    const l = lane();
    const s = scene([], { pinned: [l], snap: 'off' });
    const add = drag(s, { x: atT(s, 1000), y: vy(0.25) }, { x: atT(s, 1000), y: vy(0.25) });
    expect(add.release[0]).toMatchObject({ points: [{}, { t: 1000, v: 0.25, shape: 'linear' }, {}, {}] });
    const fine = drag(s, { x: atT(s, 2000), y: vy(0.5) }, { x: atT(s, 3000), y: vy(0.5) - 20, shift: true });
    expect(fine.release[0]).toMatchObject({ points: [{}, { t: 2000, v: 0.53 }, {}] });
  });
});

describe('keys, wheel and follow', () => {
  it.each([
    [{ key: 'Delete' }, { type: 'command', command: 'delete' }],
    [{ key: 'Backspace' }, { type: 'command', command: 'delete' }],
    [
      { key: 'c', ctrlKey: true },
      { type: 'command', command: 'copy' },
    ],
    [
      { key: 'x', metaKey: true },
      { type: 'command', command: 'cut' },
    ],
    [
      { key: 'v', ctrlKey: true },
      { type: 'command', command: 'paste' },
    ],
    [
      { key: 'd', ctrlKey: true },
      { type: 'command', command: 'duplicate' },
    ],
    [
      { key: 'a', ctrlKey: true },
      { type: 'command', command: 'selectAll' },
    ],
    [{ key: 's' }, { type: 'command', command: 'split' }],
    [{ key: 'Escape' }, { type: 'command', command: 'deselect' }],
    [{ key: '+' }, { type: 'zoom', factor: 1.4 }],
    [{ key: '=' }, { type: 'zoom', factor: 1.4 }],
    [{ key: '-' }, { type: 'zoom', factor: 1 / 1.4 }],
    [{ key: 's', ctrlKey: true }, null],
    [{ key: 'z', ctrlKey: true }, null],
  ])('key %o → %o', (e, action) => {
    expect(keyAction(e, { keyboardCommands: true, laneActive: false })).toEqual(action);
  });

  it('after a lane interaction Delete removes points and Escape clears them; commands can be off', () => {
    expect(keyAction({ key: 'Delete' }, { keyboardCommands: true, laneActive: true })).toEqual({
      type: 'deletePoints',
    });
    expect(keyAction({ key: 'Escape' }, { keyboardCommands: false, laneActive: true })).toEqual({
      type: 'clearPoints',
    });
    expect(keyAction({ key: 'Delete' }, { keyboardCommands: false, laneActive: false })).toBeNull();
  });

  it.each([
    [3, 0, 3],
    [3, 1, 48],
    [1, 2, 600],
  ])('a wheel delta of %s in mode %s is %s px', (d, mode, px) => {
    expect(wheelPixels(d, mode, 600)).toBe(px);
  });

  it('a playing playhead past 92 % of the width (or before the start) moves the view to 8 %', () => {
    const v = { startMs: 0, pxPerMs: 0.1, width: 1000 };
    expect(followView(v, 9000)).toBeNull();
    expect(followView(v, 9300)).toEqual({ ...v, startMs: 9300 - 800 });
    expect(followView({ ...v, startMs: 5000 }, 1000)).toEqual({ ...v, startMs: 200 });
  });

  it('readouts', () => {
    expect(moveReadout(2500, 1500)).toBe('0:02.500   Δ +1.500s');
    expect(moveReadout(2500, 0)).toBe('0:02.500');
    expect(trimReadout(3000, 1250)).toBe('0:03.000   ⟷ 1.250s');
    expect(fadeReadout('fadeOut', 250)).toBe('Fade out 0.250s');
    expect(trimSpan({ start: 100, end: 105 }, 'end', -50, 10)).toEqual({ start: 100, end: 105 });
  });
});

describe('the widgets’ edits as commands', () => {
  it('a move to another track is a move with delta 0 and the new timing, as one step', () => {
    const p = miniTimelineProject();
    const cmd = placementCommand(p, [{ id: 'c1', trackId: 'ts', start: 9000.4, end: 11000.6 }], 'Move clips');
    const r = applyCommand(p, cmd);
    expect(r.label).toBe('Move clips');
    const ts = r.project.tracks.find((t) => t.id === 'ts')!;
    expect(ts.clips.map((c) => [c.id, c.start, c.end])).toEqual([
      ['c2', 4000, 8000],
      ['c1', 9000, 11001],
    ]);
    expect(r.project.tracks.find((t) => t.id === 'tp')!.clips).toEqual([]);
  });

  it.each([
    { ms: 6240, start: 6000, end: 8000 },
    { ms: 15200, start: 15000, end: 16000 },
    { ms: -100, start: 0, end: 2000 },
  ])('a double-click at $ms ms adds a 4-beat clip at $start', ({ ms, start, end }) => {
    const p = miniTimelineProject();
    const r = applyCommand(p, newClipCommand('tp', ms, 'sparkle')!);
    const added = r.project.tracks[0]!.clips.find((c) => c.id !== 'c1')!;
    expect([added.start, added.end, added.effect, added.params.color]).toEqual([start, end, 'sparkle', '#ffd02a']);
  });

  it('a double-click at the very end adds nothing', () => {
    expect(newClipCommand('tp', 16100, 'strobe')).toBeNull();
  });

  it('the envelope lane round-trips through a master brightness command with rounded times', () => {
    const p = envelopeProject();
    const points = laneFromCurve(p.master.brightness);
    expect(points.map((q) => q.shape)).toEqual(['smooth', 'linear', 'easeOut', 'hold', 'linear']);
    const moved = points.map((q, i) => (i === 1 ? { ...q, t: 4321.7, v: 0.7 } : q));
    const r = applyCommand(p, brightnessCommand(moved));
    expect(r.label).toBe('Master brightness');
    expect(r.project.master.brightness!.points[1]).toEqual({ t: 4322, v: 0.7, shape: 'linear' });
    expect(curveFromLane([{ t: 1, v: 1, shape: 'bezier' }]).points[0]).toEqual({
      t: 1,
      v: 1,
      shape: 'linear',
      cp: { x1: 0.42, y1: 0, x2: 0.58, y2: 1 },
    });
  });

  it.each([
    { c1: 1998, done: false },
    { c1: 1999, done: true },
    { c1: 2000, done: true },
  ])('the first step is done when the chase starts at $c1 ms: $done', ({ c1, done }) => {
    const p = miniTimelineProject();
    p.tracks[0]!.clips[0]!.start = c1;
    p.tracks[0]!.clips[0]!.end = c1 + 2000;
    expect(tutorialSteps(p, { played: false, undone: false })[0]).toBe(done);
  });

  it('the second step needs the rainbow to end at 15,999 ms or later and still start by 4,000 ms', () => {
    const p = miniTimelineProject();
    const c2 = p.tracks[1]!.clips[0]!;
    c2.end = 15999;
    expect(tutorialSteps(p, { played: false, undone: false })[1]).toBe(true);
    c2.start = 4001;
    expect(tutorialSteps(p, { played: false, undone: false })[1]).toBe(false);
  });
});

describe('the widgets in the page', () => {
  beforeEach(() => stubCanvas());
  afterEach(cleanup);

  const canvasOf = (c: HTMLElement) => c.querySelector('canvas')!;
  // The tutorial's canvas: 800 px wide (the test DOM has no layout), headers 110 px, 0.05 px/ms,
  // the Poi row at 54..100 and the Staff row at 100..146.
  const X = (ms: number) => 110 + ms * 0.05;
  const POI = 77;
  const STAFF = 123;
  const dragOn = (canvas: HTMLCanvasElement, from: [number, number], to: [number, number]) => {
    fireEvent.pointerDown(canvas, { clientX: from[0], clientY: from[1], button: 0, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: (from[0] + to[0]) / 2, clientY: to[1], button: 0, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: to[0], clientY: to[1], button: 0, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: to[0], clientY: to[1], button: 0, pointerId: 1 });
  };
  const statuses = (c: HTMLElement) => [...c.querySelectorAll('.tl-step')].map((li) => li.getAttribute('data-status'));

  it('the tutorial completes with pointer events on the canvas, including its undo', async () => {
    const { container } = inLang('en', <MiniTimeline />);
    const canvas = canvasOf(container);
    expect(statuses(container)).toEqual(['current', 'pending', 'pending', 'pending', 'pending']);
    const undo = screen.getByRole('button', { name: '↶ Undo' });
    expect(undo).toHaveProperty('disabled', true);

    // 1. The chase from 0 to bar 2.
    dragOn(canvas, [X(1000), POI], [X(3000), POI]);
    expect(statuses(container)[0]).toBe('done');
    // 2. The rainbow's end edge to the end.
    dragOn(canvas, [X(8000) - 1, STAFF], [X(16000), STAFF]);
    expect(statuses(container).slice(0, 2)).toEqual(['done', 'done']);
    // 3. A clip on the Poi track by double-click.
    fireEvent.doubleClick(canvas, { clientX: X(9000), clientY: POI });
    expect(statuses(container)[2]).toBe('done');
    // 4. Play, and pause again.
    fireEvent.click(screen.getByRole('button', { name: '▶ Play' }));
    fireEvent.click(screen.getByRole('button', { name: '❚❚ Pause' }));
    expect(statuses(container)[3]).toBe('done');
    // 5. Break something (move the chase back) and undo it.
    dragOn(canvas, [X(3000), POI], [X(500), POI]);
    expect(statuses(container)[0]).toBe('current');
    expect(undo).toHaveProperty('disabled', false);
    fireEvent.click(undo);
    expect(statuses(container)).toEqual(['done', 'done', 'done', 'done', 'done']);
    expect(screen.getByRole('status').textContent).toBe('Done! That is the whole trick of the timeline.');
    await act(async () => {});
  });

  it('Ctrl+Z inside the tutorial undoes', () => {
    const { container } = inLang('en', <MiniTimeline />);
    const canvas = canvasOf(container);
    dragOn(canvas, [X(1000), POI], [X(3000), POI]);
    expect(statuses(container)[0]).toBe('done');
    fireEvent.keyDown(container.querySelector('.tl-view')!, { key: 'z', ctrlKey: true });
    expect(statuses(container)).toEqual(['current', 'pending', 'pending', 'pending', 'done']);
  });

  it.each(['cs', 'en'] as const)('both widgets mount in %s', (lang) => {
    const { container } = inLang(
      lang,
      <>
        <MiniTimeline />
        <EnvelopeDemo />
      </>,
    );
    expect(container.querySelectorAll('.demo-card')).toHaveLength(2);
    expect(container.querySelectorAll('.tl-view')).toHaveLength(2);
    expect(container.textContent).toContain(lang === 'cs' ? 'Efekt pro nový klip:' : 'Effect for a new clip:');
    expect(container.textContent).toContain(lang === 'cs' ? 'Obálka hlavního jasu' : 'A master brightness envelope');
  });
});
