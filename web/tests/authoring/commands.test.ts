import { applyPatches } from 'immer';
import { describe, expect, it } from 'vitest';
import { applyCommand, combineCommands, type Command } from '../../app/authoring/commands/apply';
import {
  addClipCommand,
  addMarkerCommand,
  addPaletteCommand,
  addPatternCommand,
  addTrackCommand,
  deleteClipsCommand,
  deleteMarkerCommand,
  duplicateClipsCommand,
  editClipTimingCommand,
  editStageCommand,
  editTrackCommand,
  masterBrightnessCommand,
  moveClipsCommand,
  removeTrackCommand,
  resizeClipCommand,
  splitClipsCommand,
} from '../../app/authoring/commands/table';
import { deepEqual } from '../../app/authoring/hash';
import { getLibraryPalette } from '../../app/authoring/library/palettes';
import { getLibraryPattern } from '../../app/authoring/library/patterns';
import { CommandError } from '../../app/authoring/model/errors';
import { createClip, createTrack } from '../../app/authoring/model/factories';
import type { Curve, Project } from '../../app/authoring/model/schema';
import { asJson, countingRandom, pinnedEnv, sampleProject } from './fixtures';

const NOW = '2026-05-06T07:08:09.000Z';
const apply = (p: Project, c: Command) => applyCommand(p, c, { now: () => NOW });
const env = () => ({ random: countingRandom(100) });
const ramp: Curve = {
  points: [
    { t: 0, v: 0, shape: 'linear' },
    { t: 2000, v: 1, shape: 'linear' },
  ],
};
const clipsOf = (p: Project, i = 0) => p.tracks[i]!.clips.map((c) => [c.id, c.start, c.end]);

/** The sample with linked clips c1 and c2 on the main track. */
function linkedSample(): Project {
  const p = sampleProject();
  p.tracks[0]!.clips[0]!.linkId = 'L';
  p.tracks[0]!.clips[1]!.linkId = 'L';
  p.tracks[0]!.clips[1]!.symbolOffset = 500;
  p.tracks[0]!.clips[1]!.params = { speed: { curve: ramp, unit: 'px/s' } };
  return p;
}

/** The sample with a free third track "Side" holding c5 at 2000..2500 ms. */
function threeTracks(): Project {
  const p = sampleProject();
  p.tracks.push(
    createTrack(
      {
        id: 't3',
        name: 'Side',
        clips: [createClip({ id: 'c5', effect: 'solid', start: 2000, end: 2500 }, {}, pinnedEnv())],
      },
      pinnedEnv(),
    ),
  );
  return p;
}

const ROWS: Array<[string, () => Project, () => Command, (p: Project, meta?: Record<string, unknown>) => void]> = [
  [
    'Add marker',
    sampleProject,
    () => addMarkerCommand({ t: -0, endT: 500, label: 'Drop' }, env()),
    (p, meta) => {
      expect(p.markers.map((m) => [m.id, m.t, m.endT, m.label])).toEqual([
        ['m1', 0, undefined, 'Intro'],
        [meta!.id, 0, 500, 'Drop'],
      ]);
      expect(meta!.id).toMatch(/^[0-9a-zA-Z]{10}$/);
    },
  ],
  ['Delete marker', sampleProject, () => deleteMarkerCommand('m1'), (p) => expect(p.markers).toEqual([])],
  [
    'Add pattern',
    sampleProject,
    () => addPatternCommand(getLibraryPattern('lib.pat.solid.red')!),
    (p) => expect(p.patterns.map((x) => x.id)).toEqual(['lib.pat.solid.red']),
  ],
  [
    'Add palette',
    sampleProject,
    () => addPaletteCommand(getLibraryPalette('lib.pal.mono')!),
    (p) => expect(p.palettes.map((x) => x.id)).toEqual(['lib.pal.mono']),
  ],
  [
    'Add track',
    sampleProject,
    () => addTrackCommand(createTrack({ id: 'tn', name: 'New' }, pinnedEnv()), 99),
    (p) => expect(p.tracks.map((t) => t.id)).toEqual(['t1', 't2', 'tn']),
  ],
  [
    'Remove track (dissolving a lone link)',
    () => {
      const p = linkedSample();
      p.tracks.push(createTrack({ id: 't3', clips: [] }, pinnedEnv()));
      p.tracks[2]!.clips.push(p.tracks[0]!.clips.splice(1, 1)[0]!);
      return p;
    },
    () => removeTrackCommand('t3'),
    (p) => {
      expect(p.tracks.map((t) => t.id)).toEqual(['t1', 't2']);
      expect(['linkId', 'symbolOffset', 'overrides'].some((k) => k in p.tracks[0]!.clips[0]!)).toBe(false);
    },
  ],
  [
    'Edit track',
    sampleProject,
    () =>
      editTrackCommand('t1', {
        name: 'Renamed',
        opacityCurve: { points: [ramp.points[1]!, ramp.points[0]!] },
      }),
    (p) => {
      expect(p.tracks[0]!.name).toBe('Renamed');
      expect(p.tracks[0]!.opacityCurve!.points.map((x) => x.t)).toEqual([0, 2000]);
    },
  ],
  [
    'Add clip',
    sampleProject,
    () =>
      addClipCommand(
        't1',
        createClip({ id: 'cn', effect: 'solid', start: 3000, end: 3500.4, fadeIn: 900, fadeOut: 900 }),
      ),
    (p) => {
      expect(clipsOf(p)).toEqual([
        ['c1', 0, 1000],
        ['c2', 1000, 3000],
        ['cn', 3000, 3500],
        ['c3', 4000, 5000],
      ]);
      expect([p.tracks[0]!.clips[2]!.fadeIn, p.tracks[0]!.clips[2]!.fadeOut]).toEqual([500, 0]);
    },
  ],
  [
    'Resize clip (start, curves stay in show time)',
    () => {
      const p = sampleProject();
      p.tracks[0]!.clips[1]!.params.speed = { curve: ramp, unit: 'px/s' };
      return p;
    },
    () => resizeClipCommand('c2', 'start', 1499.6),
    (p) => {
      const c = p.tracks[0]!.clips[1]!;
      expect([c.start, c.end]).toEqual([1500, 3000]);
      const pts = (c.params.speed as { curve: Curve }).curve.points;
      expect(pts.map((x) => [x.t, x.v])).toEqual([
        [0, 0.25],
        [1500, 1],
      ]);
    },
  ],
  [
    'Resize clip (end with ripple)',
    sampleProject,
    () => resizeClipCommand('c2', 'end', 3500, { ripple: true }),
    (p) =>
      expect(clipsOf(p)).toEqual([
        ['c1', 0, 1000],
        ['c2', 1000, 3500],
        ['c3', 4500, 5500],
      ]),
  ],
  [
    'Split clip',
    sampleProject,
    () => splitClipsCommand(['c2', 'c3'], 1500.2, env()),
    (p, meta) => {
      const ids = meta!.newIds as Record<string, string>;
      expect(Object.keys(ids)).toEqual(['c2']);
      expect(clipsOf(p)).toEqual([
        ['c1', 0, 1000],
        ['c2', 1000, 1500],
        [ids.c2, 1500, 3000],
        ['c3', 4000, 5000],
      ]);
    },
  ],
  [
    'Move 2 clips (the earliest stops at 0, the other keeps its distance)',
    sampleProject,
    () => moveClipsCommand(['c3', 'c2'], -5000),
    (p) =>
      expect(clipsOf(p)).toEqual([
        ['c1', 0, 1000],
        ['c2', 0, 2000],
        ['c3', 3000, 4000],
      ]),
  ],
  [
    'Move clip to another track',
    threeTracks,
    () => moveClipsCommand(['c2'], 250.6, 't3'),
    (p) => {
      expect(clipsOf(p, 0)).toEqual([
        ['c1', 0, 1000],
        ['c3', 4000, 5000],
      ]);
      expect(clipsOf(p, 2)).toEqual([
        ['c2', 1251, 3251],
        ['c5', 2000, 2500],
      ]);
    },
  ],
  [
    'Edit timing (re-sorts the track)',
    sampleProject,
    () => editClipTimingCommand(['c1'], { start: 4500.4 }),
    (p) =>
      expect(clipsOf(p)).toEqual([
        ['c2', 1000, 3000],
        ['c3', 4000, 5000],
        ['c1', 4500, 5500],
      ]),
  ],
  [
    'Duplicate clips',
    sampleProject,
    () => duplicateClipsCommand(['c3', 'c1', 'c3'], env()),
    (p, meta) => {
      const ids = meta!.newIds as Record<string, string>;
      expect(Object.keys(ids)).toEqual(['c3', 'c1']);
      expect(new Set(Object.values(ids)).size).toBe(2);
      // The selection spans 0..5000 ms, so every copy lands 5000 ms later.
      expect(clipsOf(p)).toEqual([
        ['c1', 0, 1000],
        ['c2', 1000, 3000],
        ['c3', 4000, 5000],
        [ids.c1, 5000, 6000],
        [ids.c3, 9000, 10000],
      ]);
      const [c1, copy] = [p.tracks[0]!.clips[0]!, p.tracks[0]!.clips[3]!];
      expect({ ...copy, id: c1.id, start: c1.start, end: c1.end }).toEqual(c1);
      expect(copy.params).not.toBe(c1.params);
    },
  ],
  [
    'Delete clip',
    linkedSample,
    () => deleteClipsCommand(['c1']),
    (p) => {
      const c2 = p.tracks[0]!.clips[0]!;
      expect(clipsOf(p)).toEqual([
        ['c2', 1000, 3000],
        ['c3', 4000, 5000],
      ]);
      // The lone instance keeps its look: its curve is materialised at its offset.
      expect([c2.linkId, c2.symbolOffset]).toEqual([undefined, undefined]);
      expect((c2.params.speed as { curve: Curve }).curve.points[0]).toEqual({ t: 0, v: 0.25, shape: 'linear' });
    },
  ],
  [
    'Delete 2 clips with ripple',
    sampleProject,
    () => deleteClipsCommand(['c2', 'c1'], { ripple: true }),
    (p) => expect(clipsOf(p)).toEqual([['c3', 1000, 2000]]),
  ],
  [
    'Master brightness',
    sampleProject,
    () => masterBrightnessCommand({ staticBrightness: 1.5, brightness: null }),
    (p) => expect(p.master).toEqual({ brightness: null, staticBrightness: 1 }),
  ],
  [
    'Edit stage',
    sampleProject,
    () => editStageCommand({ floor: 'dark' }),
    (p) => expect(p.stage).toEqual({ performers: [], floor: 'dark' }),
  ],
];

describe('commands', () => {
  it.each(ROWS)('%s: undoes and replays exactly', (_name, make, command, check) => {
    const before = make();
    const snapshot = asJson(before);
    const cmd = command();
    const r = apply(before, cmd);
    expect(r.changed).toBe(true);
    expect(r.label).toBe(cmd.label);
    check(r.project, r.meta);
    expect(r.project.modifiedAt).toBe(NOW);
    expect(deepEqual(before, snapshot)).toBe(true); // the input is never edited in place
    expect(deepEqual(applyPatches(r.project, r.inversePatches), before)).toBe(true);
    expect(deepEqual(applyPatches(before, r.patches), r.project)).toBe(true);
    expect(r.patches.at(-1)).toEqual({ op: 'replace', path: ['modifiedAt'], value: NOW });
    expect(r.inversePatches[0]).toEqual({ op: 'replace', path: ['modifiedAt'], value: before.modifiedAt });
  });

  it.each([
    ['a track name set to its own', () => editTrackCommand('t1', { name: 'Main' })],
    ['a target rebuilt equal', () => editTrackCommand('t1', { target: { kind: 'all' } })],
    ['a pattern already there', () => addPatternCommand({ ...getLibraryPattern('lib.pat.solid.red')!, id: 'p0' })],
    ['a split at a clip edge', () => splitClipsCommand(['c1'], 1000)],
    ['a marker that is not there', () => deleteMarkerCommand('nope')],
    ['the master at its level', () => masterBrightnessCommand({ staticBrightness: 1 })],
    ['a clip at 0 moved left', () => moveClipsCommand(['c1', 'c2'], -500)],
    ['a clip moved by 0 to its own track', () => moveClipsCommand(['c1'], 0.4, 't1')],
    ['a clip timed as it is', () => editClipTimingCommand(['c2'], { start: 1000, duration: 2000 })],
    ['no clips moved', () => moveClipsCommand([], 100)],
  ])('%s is no change', (_n, command) => {
    const p = sampleProject();
    p.patterns.push({ ...getLibraryPattern('lib.pat.solid.red')!, id: 'p0', pixels: ['#000000'] });
    const r = apply(p, command());
    expect([r.changed, r.patches, r.inversePatches]).toEqual([false, [], []]);
    expect(r.project).toBe(p);
    expect(r.project.modifiedAt).toBe(p.modifiedAt);
  });

  it('leaves modifiedAt alone when asked not to touch', () => {
    const r = applyCommand(sampleProject(), editTrackCommand('t1', { name: 'X' }), { touch: false });
    expect(r.project.modifiedAt).toBe(sampleProject().modifiedAt);
    expect(r.patches).toEqual([{ op: 'replace', path: ['tracks', 0, 'name'], value: 'X' }]);
  });

  it('applies the locked-track rules', () => {
    const p = sampleProject();
    const ok = (c: Command) => expect(apply(p, c).changed).toBe(true);
    const locked = (c: Command) => expect(() => apply(p, c)).toThrow(new CommandError('Track Locked is locked'));
    for (const edit of [{ muted: true }, { solo: true }, { collapsed: true }, { height: 90 }, { folderId: 'f' }]) {
      ok(editTrackCommand('t2', edit));
    }
    ok(editTrackCommand('t2', { locked: false, name: 'Free' }));
    ok(editTrackCommand('t2', { name: 'Locked', muted: true })); // the name is not changed
    locked(editTrackCommand('t2', { name: 'Other' }));
    locked(editTrackCommand('t2', { opacity: 0.5 }));
    locked(removeTrackCommand('t2'));
    locked(addClipCommand('t2', createClip({ effect: 'solid', start: 5000, end: 6000 })));
    locked(resizeClipCommand('c4', 'end', 2500));
    locked(splitClipsCommand(['c4'], 1000));
    locked(deleteClipsCommand(['c1', 'c4']));
    locked(moveClipsCommand(['c1', 'c4'], 100));
    locked(moveClipsCommand(['c1'], 100, 't2'));
    locked(moveClipsCommand(['c4'], 0, 't1'));
    locked(editClipTimingCommand(['c4'], { duration: 500 }));
    locked(duplicateClipsCommand(['c1', 'c4']));
    const withFolder = apply(p, editTrackCommand('t2', { folderId: 'f' })).project;
    const removed = apply(withFolder, editTrackCommand('t2', { folderId: undefined })).project;
    expect('folderId' in removed.tracks[1]!).toBe(false);
  });

  it('never ripples a clip before 0', () => {
    const p = sampleProject();
    p.tracks[0]!.clips = [
      createClip({ id: 'a', effect: 'solid', start: 500, end: 1500 }, {}, pinnedEnv()),
      createClip({ id: 'b', effect: 'solid', start: 300, end: 2000 }, {}, pinnedEnv()),
      createClip({ id: 'c', effect: 'solid', start: 1500, end: 1800 }, {}, pinnedEnv()),
    ];
    p.tracks[0]!.clips.sort((x, y) => x.start - y.start);
    const r = apply(p, deleteClipsCommand(['b'], { ripple: true }));
    expect(clipsOf(r.project)).toEqual([
      ['a', 500, 1500],
      ['c', 1500, 1800],
    ]);
    const q = apply(sampleProject(), deleteClipsCommand(['c2'], { ripple: true })).project;
    expect(clipsOf(q)).toEqual([
      ['c1', 0, 1000],
      ['c3', 2000, 3000],
    ]);
    const shrink = apply(sampleProject(), resizeClipCommand('c1', 'end', -500, { ripple: true })).project;
    expect(clipsOf(shrink)).toEqual([
      ['c1', 0, 1],
      ['c2', 1, 2001],
      ['c3', 3001, 4001],
    ]);
  });

  it.each([
    ['an unknown track', () => removeTrackCommand('tx'), 'Track tx not found'],
    ['an unknown clip', () => resizeClipCommand('cx', 'end', 10), 'Clip cx not found'],
    ['one unknown clip of several', () => deleteClipsCommand(['c1', 'cx']), 'Clip cx not found'],
    [
      'a clip rounding to nothing',
      () => addClipCommand('t1', createClip({ effect: 'solid', start: 10.2, end: 10.4 })),
      'Clip end must be after start',
    ],
    ['a split after a good one fails', () => splitClipsCommand(['c2', 'c4'], 1500), 'Track Locked is locked'],
    ['a move to an unknown track', () => moveClipsCommand(['c1'], 10, 'tx'), 'Track tx not found'],
    ['a move of an unknown clip', () => moveClipsCommand(['c1', 'cx'], 10), 'Clip cx not found'],
    ['timing of an unknown clip', () => editClipTimingCommand(['cx'], { start: 0 }), 'Clip cx not found'],
    ['a duplicate of an unknown clip', () => duplicateClipsCommand(['cx']), 'Clip cx not found'],
    // c2 starts at 1000 ms.
    ['an end before the kept start', () => editClipTimingCommand(['c2'], { end: 800 }), 'Clip end must be after start'],
    [
      'a timing rounding to nothing',
      () => editClipTimingCommand(['c2'], { start: 10.2, end: 10.4 }),
      'Clip end must be after start',
    ],
    [
      'a duration rounding to 0',
      () => editClipTimingCommand(['c2'], { duration: 0.4 }),
      'Clip end must be after start',
    ],
    [
      'a timing that fits one clip but not the next',
      () => editClipTimingCommand(['c1', 'c3'], { end: 3000 }),
      'Clip end must be after start',
    ],
  ])('%s fails and leaves the project untouched', (_n, command, text) => {
    const p = sampleProject();
    const snapshot = asJson(p);
    expect(() => apply(p, command())).toThrow(new CommandError(text));
    expect(deepEqual(p, snapshot)).toBe(true);
  });

  it.each([
    [
      'marker',
      () => addMarkerCommand({ t: 100, endT: 100 }),
      'Invalid marker: endT: region end must be after its start',
    ],
    ['marker time', () => addMarkerCommand({ t: -1 }), 'Invalid marker: t: '],
    [
      'clip',
      () => addClipCommand('t1', createClip({ effect: 'solid', start: 50, end: 50 })),
      'Invalid clip: end: clip end must be after start',
    ],
    ['edge time', () => resizeClipCommand('c1', 'start', NaN), 'Invalid clip edge time: expected a finite number'],
    ['split time', () => splitClipsCommand(['c1'], Infinity), 'Invalid split time: expected a finite number'],
    [
      'master',
      () => masterBrightnessCommand({ staticBrightness: NaN }),
      'Invalid master brightness: expected a finite number',
    ],
    [
      'master curve',
      () => masterBrightnessCommand({ brightness: { points: [] } }),
      'Invalid master brightness curve: points: ',
    ],
    [
      'track curve',
      () => editTrackCommand('t1', { opacityCurve: { points: [{ t: 0, v: 0, shape: 'bumpy' as 'linear' }] } }),
      'Invalid track brightness curve: points.0.shape: ',
    ],
    ['stage', () => editStageCommand({ floor: 'sand' as 'dark' }), 'Invalid stage: floor: '],
    ['move', () => moveClipsCommand(['c1'], NaN), 'Invalid move: expected a finite number'],
    ['infinite move', () => moveClipsCommand(['c1'], -Infinity), 'Invalid move: expected a finite number'],
    ['negative start', () => editClipTimingCommand(['c1'], { start: -1 }), 'Invalid timing: start: '],
    ['zero duration', () => editClipTimingCommand(['c1'], { duration: 0 }), 'Invalid timing: duration: '],
    ['zero end', () => editClipTimingCommand(['c1'], { end: 0 }), 'Invalid timing: end: '],
    ['infinite end', () => editClipTimingCommand(['c1'], { end: Infinity }), 'Invalid timing: end: '],
    [
      'end not after start',
      () => editClipTimingCommand(['c1'], { start: 500, end: 500 }),
      'Invalid timing: end: end must be after start',
    ],
  ])('a rejected %s gives the invalid command', (_n, command, text) => {
    const c = command();
    expect(c.label).toBe('Invalid command');
    const p = sampleProject();
    let err: unknown;
    try {
      apply(p, c);
    } catch (e) {
      err = e;
    }
    expect(err).toBeInstanceOf(CommandError);
    expect((err as CommandError).name).toBe('CommandError');
    expect((err as CommandError).message.startsWith(text), (err as Error).message).toBe(true);
  });

  it('lists at most three issues', () => {
    const c = addMarkerCommand({ t: -1, endT: 'x' as unknown as number, label: 3 as unknown as string, color: 'red' });
    let msg = '';
    try {
      c.run(sampleProject());
    } catch (e) {
      msg = (e as Error).message;
    }
    expect(msg.split('; ')).toHaveLength(3);
  });

  it('names its steps and coalesce keys', () => {
    expect(deleteClipsCommand(['a']).label).toBe('Delete clip');
    expect(deleteClipsCommand(['a', 'b', 'c']).label).toBe('Delete 3 clips');
    expect(resizeClipCommand('c1', 'start', 5).coalesceKey).toBe('clip:resize:c1:start');
    expect(resizeClipCommand('c1', 'end', 5, { ripple: true }).coalesceKey).toBe('clip:resize:c1:end:ripple');
    expect([masterBrightnessCommand({}).coalesceKey, editStageCommand({}).coalesceKey]).toEqual(['master', 'stage']);
    const move = moveClipsCommand(['c3', 'c10', 'c3'], 5);
    expect([move.label, move.coalesceKey]).toEqual(['Move 2 clips', 'clips:move:c10,c3']);
    expect([moveClipsCommand(['c1'], 5).label, moveClipsCommand(['c1'], 5, 't3').coalesceKey]).toEqual([
      'Move clip',
      'clips:move:c1',
    ]);
    const timing = editClipTimingCommand(['b', 'a'], { start: 0 });
    expect([timing.label, timing.coalesceKey]).toEqual(['Edit timing', 'clips:timing:a,b']);
    expect(duplicateClipsCommand(['a']).label).toBe('Duplicate clips');
  });

  it.each([
    // c2 spans 1000..3000 ms with a 100 ms fade in.
    ['a start keeps the length', { start: 1500 }, [1500, 3500, 100]],
    ['an end is rounded', { end: 2500.5 }, [1000, 2501, 100]],
    ['a duration counts from the start', { duration: 500 }, [1000, 1500, 100]],
    ['a duration counts from the new start', { start: 200.4, duration: 299.6 }, [200, 500, 100]],
    ['an end wins over a duration', { end: 4000, duration: 10 }, [1000, 4000, 100]],
    ['the fade in is cut to the length', { start: 0, end: 60 }, [0, 60, 60]],
  ])('edit timing: %s', (_n, timing, [start, end, fadeIn]) => {
    const c = apply(sampleProject(), editClipTimingCommand(['c2'], timing)).project.tracks[0]!.clips.find(
      (x) => x.id === 'c2',
    )!;
    expect([c.start, c.end, c.fadeIn]).toEqual([start, end, fadeIn]);
  });

  it('edit timing applies one start to every listed clip', () => {
    const p = threeTracks();
    const r = apply(p, editClipTimingCommand(['c5', 'c3'], { start: 100 }));
    expect(clipsOf(r.project, 0)).toEqual([
      ['c1', 0, 1000],
      ['c3', 100, 1100],
      ['c2', 1000, 3000],
    ]);
    expect(clipsOf(r.project, 2)).toEqual([['c5', 100, 600]]);
  });

  it('combines commands into one step with merged meta', () => {
    const add = addMarkerCommand({ t: 10 }, env());
    const split = splitClipsCommand(['c2', 'c4'], 2000, { random: countingRandom(7) });
    const both = combineCommands('Mark and cut', [add, editTrackCommand('t2', { locked: false }), split], 'k');
    const before = sampleProject();
    const r = apply(before, both);
    expect([r.label, r.coalesceKey, r.changed]).toEqual(['Mark and cut', 'k', true]);
    expect(Object.keys(r.meta!)).toEqual(['id', 'newIds']);
    expect(Object.keys(r.meta!.newIds as object)).toEqual(['c2']); // c4 ends at the cut
    expect(r.project.markers).toHaveLength(2);
    expect(r.project.tracks[0]!.clips).toHaveLength(4);
    expect(deepEqual(applyPatches(r.project, r.inversePatches), before)).toBe(true);
    // A failing part drops the whole step.
    const failing = combineCommands('Bad', [add, removeTrackCommand('t2')]);
    expect(() => apply(before, failing)).toThrow('Track Locked is locked');
    expect(before.markers).toHaveLength(1);
  });
});
