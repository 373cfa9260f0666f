import { applyPatches } from 'immer';
import { describe, expect, it } from 'vitest';
import { applyCommand, type Command } from '../../app/authoring/commands/apply';
import {
  addChoreoItemCommand,
  addFormationCommand,
  addFormationCueCommand,
  editActorCommand,
  editChoreoSettingsCommand,
  enableChoreographyCommand,
} from '../../app/authoring/choreo/commands';
import {
  checkChoreography,
  normalizeTime,
  relationCycles,
  timeAfter,
  timeBefore,
} from '../../app/authoring/choreo/model';
import { Choreography, defaultChoreography, type Choreography as Choreo } from '../../app/authoring/choreo/schema';
import { TRICK_ID_MESSAGE, TrickDef } from '../../app/authoring/choreo/trickDef';
import { deepEqual } from '../../app/authoring/hash';
import { parseProject } from '../../app/authoring/model/load';
import { createDeviceInstance, createPerformer, createProject } from '../../app/authoring/model/factories';
import type { Project } from '../../app/authoring/model/schema';
import { asJson, countingRandom, pinnedEnv } from './fixtures';

const NOW = '2026-05-06T07:08:09.000Z';
const apply = (p: Project, c: Command) => applyCommand(p, c, { now: () => NOW });
const env = () => ({ random: countingRandom(50) });
const tempo = { bpm: 120, offsetMs: 0, beatsPerBar: 4 };

function stageProject(): Project {
  const e = pinnedEnv();
  return createProject(
    {
      id: 'proj',
      devices: [createDeviceInstance({ id: 'd1', name: 'Left', profileId: 'lf.poi.apa102.20' }, e)],
      stage: {
        performers: [createPerformer({ id: 'p1', name: 'Ana' }, e), createPerformer({ id: 'p2', name: 'Ben' }, e)],
        floor: 'dark',
      },
    },
    e,
  );
}
const enabled = () => apply(stageProject(), enableChoreographyCommand()).project;
const choreo = (p: Project) => p.choreo as unknown as Choreo;
const key = (id: string, t: number | object) => ({ kind: 'key', id, t, pos: { x: 0, z: 0 }, ease: 'linear' });
const follow = (id: string, leaderId: string) => ({
  kind: 'relation',
  id,
  start: 0,
  end: 4000,
  rel: { kind: 'follow', leaderId },
});
const presence = (id: string, enter: number, exit: number | null) => ({
  id,
  enter,
  exit,
  from: { wingId: 'SL1' },
  to: { wingId: 'SR1' },
});

describe('choreography record', () => {
  it('starts with the default stage and settings', () => {
    const c = defaultChoreography();
    expect(Choreography.parse(c)).toEqual(c);
    expect(c.stage.wings.map((w) => `${w.id} ${w.name} ${w.pos.x},${w.pos.z}`)).toEqual([
      'SL1 SL1 6,-2',
      'SL2 SL2 6,-5',
      'SR1 SR1 -6,-2',
      'SR2 SR2 -6,-5',
      'US US centre 0,-9',
    ]);
    expect(c.settings).toEqual({
      lock: 'beats',
      minSpacing_m: 0.3,
      speedLimits: { walk: 1.5, walkSpinning: 1.2, run: 3.5, back: 0.8 },
      offstageLight: 'black',
    });
  });

  it('is enabled once, with an actor and an empty track per performer', () => {
    const first = apply(stageProject(), enableChoreographyCommand());
    expect(first.changed).toBe(true);
    expect(choreo(first.project).actors).toEqual([
      { id: 'p1', role: 'Ana' },
      { id: 'p2', role: 'Ben' },
    ]);
    expect(choreo(first.project).actorTracks).toEqual([
      { actorId: 'p1', presence: [], blocking: [], facing: [], tricks: [] },
      { actorId: 'p2', presence: [], blocking: [], facing: [], tricks: [] },
    ]);
    const again = apply(first.project, enableChoreographyCommand());
    expect(again.changed).toBe(false);
    expect(again.project).toBe(first.project);
  });

  it('lower-cases mark colours and fills blend defaults', () => {
    const c = defaultChoreography() as unknown as Record<string, any>;
    c.stage.marks = [{ id: 'm', name: 'Mark', pos: { x: 0, z: 0 }, color: '#AABBCC' }];
    c.actorTracks = [
      {
        actorId: 'a',
        presence: [],
        blocking: [],
        facing: [],
        tricks: [
          { id: 't', start: { ms: 0 }, end: { ms: 10 }, slot: 'R', trickId: 'poi.weave', params: {}, blendIn: {} },
        ],
      },
    ];
    const parsed = Choreography.parse(c);
    expect(parsed.stage.marks[0]!.color).toBe('#aabbcc');
    expect(parsed.actorTracks[0]!.tricks[0]!.blendIn).toEqual({ beats: 0.5, curve: 'smooth', match: 'phase' });
  });
});

describe('time points', () => {
  it.each<[number | { ms: number; beat?: number }, 'beats' | 'time', { beat?: number } | undefined, object]>([
    [1500, 'beats', undefined, { ms: 1500, beat: 3 }],
    [1500.6, 'time', undefined, { ms: 1501 }],
    [1250, 'time', { beat: 0 }, { ms: 1250, beat: 2.5 }],
    [-20, 'beats', undefined, { ms: 0, beat: 0 }],
    [{ ms: 1500.4, beat: 7 }, 'beats', undefined, { ms: 1500, beat: 7 }],
    [{ ms: -3 }, 'beats', undefined, { ms: 0 }],
  ])('normalises %o under the %s lock', (value, lock, hint, want) => {
    expect(normalizeTime(value, tempo, lock, hint as never)).toEqual(want);
  });

  it('adds and subtracts durations in ms or along the beats', () => {
    expect(timeAfter(tempo, { ms: 1000 }, { ms: 250 })).toEqual({ ms: 1250 });
    expect(timeAfter(tempo, { ms: 1000, beat: 2 }, { beats: 2 })).toEqual({ ms: 2000, beat: 4 });
    expect(timeAfter({ ...tempo, bpm: 60 }, { ms: 1000 }, { beats: 1.5 })).toEqual({ ms: 2500, beat: 2.5 });
    expect(timeBefore(tempo, { ms: 2000, beat: 4 }, { beats: 1 })).toEqual({ ms: 1500, beat: 3 });
    expect(timeBefore(tempo, { ms: 500 }, { ms: 800 })).toEqual({ ms: 0 });
    expect(timeBefore(tempo, { ms: 500 }, { beats: 4 }).ms).toBe(0);
  });
});

describe('choreography commands', () => {
  it('stores a key at 1500 ms as beat 3 under the beat lock at 120 bpm', () => {
    const r = apply(enabled(), addChoreoItemCommand('blocking', 'p1', key('k1', 1500)));
    expect(choreo(r.project).actorTracks[0]!.blocking[0]).toMatchObject({ id: 'k1', t: { ms: 1500, beat: 3 } });
    const timeLocked = apply(enabled(), editChoreoSettingsCommand({ lock: 'time' })).project;
    const t = apply(timeLocked, addChoreoItemCommand('blocking', 'p1', key('k1', 1500))).project;
    expect((choreo(t).actorTracks[0]!.blocking[0] as { t: object }).t).toEqual({ ms: 1500 });
  });

  it('refuses an item id used by any item of any actor', () => {
    const p = apply(
      enabled(),
      addChoreoItemCommand('facing', 'p1', { kind: 'fixed', id: 'x1', t: 0, yawDeg: 0, ease: 'hold' }),
    ).project;
    expect(() => apply(p, addChoreoItemCommand('presence', 'p2', presence('x1', 0, 1000)))).toThrow('Item x1 exists');
  });

  it('refuses relations that would form a cycle, naming both actors', () => {
    const p = apply(enabled(), addChoreoItemCommand('blocking', 'p1', follow('r1', 'p2'))).project;
    expect(() => apply(p, addChoreoItemCommand('blocking', 'p2', follow('r2', 'p1')))).toThrow(
      'Relations would form a cycle (p1, p2)',
    );
    expect(choreo(p).actorTracks[1]!.blocking).toEqual([]);
  });

  it('creates a missing track and keeps every list sorted', () => {
    let p = enabled();
    const c = choreo(p);
    c.actors.push({ id: 'p3', role: 'Cleo' });
    p = apply(
      p,
      addFormationCommand({ id: 'f1', name: 'Line', slots: [{ id: 's1', pos: { x: 0, z: 0 }, yawDeg: 0 }] }),
    ).project;
    const cue = (id: string, start: number) => ({
      id,
      formationId: 'f1',
      start,
      end: start + 1000,
      transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
      participants: 'present',
      assignment: { mode: 'auto', resolved: {} },
      transition: { duration: { beats: 2 }, ease: 'smooth', pathing: 'straight' },
    });
    for (const cmd of [
      addFormationCueCommand(cue('c2', 3000)),
      addFormationCueCommand(cue('c1', 500)),
      addChoreoItemCommand('blocking', 'p3', key('k2', 2000)),
      addChoreoItemCommand('blocking', 'p3', { kind: 'slot', id: 'sl', cueId: 'c1' }),
      addChoreoItemCommand('blocking', 'p3', key('k1', 100)),
      addChoreoItemCommand('trick clip', 'p3', {
        id: 't2',
        start: 0,
        end: 500,
        slot: 'R',
        trickId: 'poi.weave',
        params: {},
        layer: 2,
      }),
      addChoreoItemCommand('trick clip', 'p3', {
        id: 't1',
        start: 0,
        end: 500,
        slot: 'R',
        trickId: 'poi.weave',
        params: {},
      }),
      addChoreoItemCommand('presence', 'p3', presence('pr2', 4000, null)),
      addChoreoItemCommand('presence', 'p3', presence('pr1', 0, 1000)),
    ]) {
      p = apply(p, cmd).project;
    }
    const c2 = choreo(p);
    expect(c2.formationCues.map((x) => x.id)).toEqual(['c1', 'c2']);
    const track = c2.actorTracks.find((t) => t.actorId === 'p3')!;
    expect(track.blocking.map((b) => b.id)).toEqual(['k1', 'sl', 'k2']);
    expect(track.tricks.map((b) => b.id)).toEqual(['t1', 't2']);
    expect(track.presence.map((b) => b.id)).toEqual(['pr1', 'pr2']);
  });

  const bad: [string, () => Command, string][] = [
    [
      'settings',
      () => editChoreoSettingsCommand({ minSpacing_m: 11 }),
      'Invalid choreography settings: minSpacing_m: ',
    ],
    ['actor', () => editActorCommand('p1', { heightScale: 2 }), 'Invalid actor: heightScale: '],
    ['formation', () => addFormationCommand({ name: 'X', slots: [{ id: 's' }] }), 'Invalid formation: slots.0.pos: '],
    [
      'formation cue',
      () =>
        addFormationCueCommand({
          formationId: 'f',
          start: 1000,
          end: 500,
          transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
          participants: 'present',
          assignment: { mode: 'auto', resolved: {} },
          transition: { duration: { ms: 0 }, ease: 'smooth', pathing: 'straight' },
        }),
      'Invalid formation cue: end: cue end must not be before its start',
    ],
    [
      'presence',
      () => addChoreoItemCommand('presence', 'p1', presence('a', 1000, 1000)),
      'Invalid presence: exit: exit must be after enter',
    ],
    ['blocking', () => addChoreoItemCommand('blocking', 'p1', { kind: 'jump', id: 'b' }), 'Invalid blocking: kind: '],
    [
      'orbit',
      () =>
        addChoreoItemCommand('blocking', 'p1', {
          kind: 'relation',
          id: 'o',
          start: 0,
          end: 10,
          rel: { kind: 'orbit', center: { x: 0, z: 0 }, radius_m: 1, beatsPerRev: 0, phaseDeg: 0, dir: 1 },
        }),
      'Invalid blocking: rel.beatsPerRev: beatsPerRev must be non-zero',
    ],
    [
      'facing',
      () => addChoreoItemCommand('facing', 'p1', { kind: 'fixed', id: 'f', t: 0, ease: 'hold' }),
      'Invalid facing: yawDeg: ',
    ],
    [
      'groove',
      () =>
        addChoreoItemCommand('groove', 'p1', { id: 'g', kind: 'bounce', amount: 1, start: 0, end: 10, perBeat: 17 }),
      'Invalid groove: perBeat: ',
    ],
    [
      'trick clip',
      () =>
        addChoreoItemCommand('trick clip', 'p1', {
          id: 't',
          start: 500,
          end: 500,
          slot: 'R',
          trickId: 'x.y',
          params: {},
        }),
      'Invalid trick clip: end: trick clip end must be after its start',
    ],
    ['unknown actor', () => editActorCommand('zz', {}), 'Actor zz not found'],
    ['item of an unknown actor', () => addChoreoItemCommand('groove', 'zz', {}), 'Actor zz not found'],
  ];
  it.each(bad)('refuses bad %s input and changes nothing', (_what, make, text) => {
    const before = enabled();
    const copy = asJson(before);
    expect(() => apply(before, make())).toThrow(text);
    expect(deepEqual(before, copy)).toBe(true);
  });

  it('refuses duplicates and missing references', () => {
    let p = apply(enabled(), addFormationCommand({ id: 'f1', name: 'A', slots: [] })).project;
    expect(() => apply(p, addFormationCommand({ id: 'f1', name: 'B', slots: [] }))).toThrow('Formation f1 exists');
    const cue = {
      id: 'c1',
      formationId: 'f2',
      start: 0,
      end: 10,
      transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
      participants: ['p1'],
      assignment: { mode: 'keep', resolved: {} },
      transition: { duration: { ms: 0 }, ease: 'hold', pathing: 'manual' },
    };
    expect(() => apply(p, addFormationCueCommand(cue))).toThrow('Formation f2 not found');
    p = apply(p, addFormationCueCommand({ ...cue, formationId: 'f1' })).project;
    expect(() => apply(p, addFormationCueCommand({ ...cue, formationId: 'f1' }))).toThrow('Cue c1 exists');
    const bare = stageProject();
    // A first cue enables the choreography, which has no formation yet: refused, nothing kept.
    expect(() => apply(bare, addFormationCueCommand({ ...cue, formationId: 'f1' }))).toThrow('Formation f1 not found');
    expect(bare.choreo).toBeUndefined();
    for (const cmd of [
      addFormationCommand({ name: 'A', slots: [] }),
      editChoreoSettingsCommand({}),
      addChoreoItemCommand('groove', 'p1', {}),
    ]) {
      expect(() => apply(bare, cmd)).toThrow('The project has no choreography');
    }
  });

  it('gives new formations an id in meta', () => {
    const f = addFormationCommand({ name: 'Wedge', slots: [] }, env());
    const r = apply(enabled(), f);
    expect(choreo(r.project).formations[0]!.id).toBe(r.meta!.id);
    expect(String(r.meta!.id)).toMatch(/^[0-9A-Za-z]{10}$/);
  });

  it('merges settings and actors, removing keys given as undefined', () => {
    let p = apply(enabled(), editChoreoSettingsCommand({ bodyRadius_m: 0.3, minSpacing_m: 1 })).project;
    expect(choreo(p).settings).toMatchObject({ bodyRadius_m: 0.3, minSpacing_m: 1, lock: 'beats' });
    const r = apply(p, editChoreoSettingsCommand({ bodyRadius_m: undefined }));
    expect(r.coalesceKey).toBe('choreo:settings');
    expect(choreo(r.project).settings).not.toHaveProperty('bodyRadius_m');
    p = apply(p, editActorCommand('p2', { castName: 'B. B.', handedness: 'L' })).project;
    const a = apply(p, editActorCommand('p2', { castName: undefined, id: 'nope' }));
    expect(a.coalesceKey).toBe('choreo:actor:p2');
    expect(choreo(a.project).actors[1]).toEqual({ id: 'p2', role: 'Ben', handedness: 'L' });
  });

  it('is undone by its inverse patches to a deep-equal project', () => {
    const start = stageProject();
    const steps = [
      enableChoreographyCommand(),
      addFormationCommand({ id: 'f1', name: 'A', slots: [{ id: 's', pos: { x: 1, z: 2 }, yawDeg: 0 }] }),
      addChoreoItemCommand('presence', 'p1', presence('pr', 0, null)),
      addChoreoItemCommand('blocking', 'p2', follow('r', 'p1')),
      editChoreoSettingsCommand({ lock: 'time' }),
      editActorCommand('p1', { skill: { poi: 5 } }),
    ];
    let p = start;
    const history: [Project, ReturnType<typeof apply>][] = [];
    for (const s of steps) {
      const r = apply(p, s);
      expect(r.changed).toBe(true);
      history.push([p, r]);
      p = r.project;
    }
    for (const [before, r] of history.reverse())
      expect(deepEqual(applyPatches(r.project, r.inversePatches), before)).toBe(true);
  });
});

describe('trick definition schema', () => {
  const trick = (over: Record<string, unknown> = {}, track: Record<string, unknown> = {}) => ({
    id: 'poi.weave',
    name: 'Weave',
    propTypes: ['poi'],
    hands: 'one',
    family: 'weave',
    difficulty: 2,
    params: { speed: { kind: 'number', default: 1, min: 0, step: 0.1, unit: 'ratio', label: 'Speed' } },
    cycle: { beats: 2 },
    tracks: [
      {
        role: 'R',
        plane: { base: 'wall' },
        hand: { kind: 'fixed', anchor: 'hand_r' },
        prop: { revsPerCycle: 2 },
        ...track,
      },
    ],
    sources: [],
    ...over,
  });
  const issues = (v: unknown) => {
    const r = TrickDef.safeParse(v);
    return r.success ? [] : r.error.issues.map((i) => `${i.path.join('.')}: ${i.message}`);
  };

  it('accepts a plain trick', () => expect(issues(trick())).toEqual([]));

  it.each(['poi.weave', 'user.my_trick', 'a.b.c-d', 'x_1.y-2'])('accepts the id %s', (id) =>
    expect(issues(trick({ id }))).toEqual([]),
  );
  it.each(['poi', 'Poi.weave', 'poi.', '.weave', 'poi.we ave', 'poi-x.weave'])('refuses the id %s', (id) =>
    expect(issues(trick({ id }))).toEqual([`id: ${TRICK_ID_MESSAGE}`]),
  );

  const R = {
    role: 'R',
    plane: { base: 'wall' },
    hand: { kind: 'fixed', anchor: 'hand_r' },
    prop: { revsPerCycle: 1 },
  };
  it.each<[string, Record<string, unknown>, string[]]>([
    ['a pair trick with R and L', { hands: 'pair', tracks: [R, { ...R, role: 'L' }] }, []],
    ['a pair trick with both', { hands: 'pair', tracks: [{ ...R, role: 'both' }] }, []],
    [
      'a pair trick with R only',
      { hands: 'pair', tracks: [R] },
      ['tracks: a pair trick needs a `both` track or R and L tracks'],
    ],
    [
      'a one-hand trick without R',
      { tracks: [{ ...R, role: 'L' }] },
      ['tracks: a one-hand trick authors the R track (it is mirrored for L)'],
    ],
    ['a two-hand trick without C', { hands: 'two', tracks: [R] }, ['tracks: a two-hand trick needs a C track']],
    ['a role used twice', { tracks: [R, R] }, ['tracks: duplicate track roles']],
  ])('checks %s', (_what, over, want) => expect(issues(trick(over))).toEqual(want));

  const curve = (n: number) => ({ curve: Array.from({ length: n }, (_, k) => [k / Math.max(1, n - 1), k]) });
  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean]>([
    ['an expression of 512 characters', {}, { prop: { revsPerCycle: 'x'.repeat(512) } }, true],
    ['an expression of 513 characters', {}, { prop: { revsPerCycle: 'x'.repeat(513) } }, false],
    ['an empty expression', {}, { prop: { revsPerCycle: '' } }, false],
    ['an infinite number', {}, { prop: { revsPerCycle: Infinity } }, false],
    ['a curve of 64 keys', {}, { prop: { revsPerCycle: 1, rollDeg: curve(64) } }, true],
    ['a curve of 65 keys', {}, { prop: { revsPerCycle: 1, rollDeg: curve(65) } }, false],
    ['a curve key past phase 1', {}, { prop: { revsPerCycle: 1, rollDeg: { curve: [[1.01, 0]] } } }, false],
    [
      'a curve key with an ease',
      {},
      { prop: { revsPerCycle: 1, rollDeg: { curve: [[0, 0, { steps: 256 }]], loop: true } } },
      true,
    ],
    ['steps of 257', {}, { prop: { revsPerCycle: 1, rollDeg: { curve: [[0, 0, { steps: 257 }]] } } }, false],
    ['a hit of 0', {}, { prop: { revsPerCycle: 1, rollDeg: { curve: [[0, 0, { hit: 0 }]] } } }, false],
    [
      'a bezier with x past 1',
      {},
      { prop: { revsPerCycle: 1, rollDeg: { curve: [[0, 0, { bezier: [1.2, 0, 0.5, 1] }]] } } },
      false,
    ],
    [
      'a length in prop lengths',
      {},
      { hand: { kind: 'circle', anchor: 'hand_r', radius: { unit: 'L', value: 0.5 }, revsPerCycle: 1 } },
      true,
    ],
    ['harmonic 16', {}, { prop: { revsPerCycle: 1, profile: { kind: 'sine', amount: 0.2, harmonic: 16 } } }, true],
    ['harmonic 17', {}, { prop: { revsPerCycle: 1, profile: { kind: 'sine', amount: 0.2, harmonic: 17 } } }, false],
    ['an anchor of 33 characters', {}, { hand: { kind: 'fixed', anchor: 'a'.repeat(33) } }, false],
    ['five holds', {}, { holds: Array(5).fill({ hand: 'own' }) }, false],
    ['four finger curls', {}, { fingers: { curls: [0, 0, 0, 0] } }, false],
    ['a rope of 1 segment', {}, { rope: { length: 1, ends: 'one', segments: 1 } }, false],
    ['a siteswap of 33', {}, { juggle: { siteswap: '5'.repeat(33) } }, false],
    ['difficulty 6', { difficulty: 6 }, {}, false],
    ['five tracks', { tracks: Array(5).fill(R) }, {}, false],
    ['no prop type', { propTypes: [] }, {}, false],
    ['a parameter name with a dash', { params: { 'a-b': { kind: 'bool', default: true, label: 'A' } } }, {}, false],
    ['a step of 0', { params: { a: { kind: 'number', default: 1, step: 0, label: 'A' } } }, {}, false],
    ['a tempo range', { constraints: { tempoBpm: [60, 140], minRevPerSec: 0 } }, {}, true],
    [
      'pov visibility past 1',
      { pov: { imageFriendly: true, frontVisibility: 1.5, mirrorOnReverse: false } },
      {},
      false,
    ],
    [
      'an entry with spin sign 0',
      { entry: { plane: 'wall', propAngleVtgDeg: 0, handRadiusL: 0, spinSign: 0 } },
      {},
      false,
    ],
    ['17 segments', { segments: Array(17).fill({ from: 0, to: 1, kind: 'stall' }) }, {}, false],
  ])('%s', (_what, over, track, ok) => expect(issues(trick(over, track)).length === 0).toBe(ok));

  it('refuses a segment whose end is not after its start', () => {
    expect(issues(trick({ segments: [{ from: 0.5, to: 0.5, kind: 'pause' }] }))).toEqual([
      'segments.0.to: segment `to` must be after `from`',
    ]);
  });

  it('checks the tricks a choreography carries', () => {
    const c = { ...defaultChoreography(), tricks: [trick({ id: 'weave' })] };
    expect(Choreography.safeParse(c).success).toBe(false);
    expect(Choreography.safeParse({ ...c, tricks: [trick()] }).success).toBe(true);
  });
});

describe('integrity check', () => {
  function messy(): { project: Project; c: Record<string, any> } {
    const project = enabled();
    const c = choreo(project) as unknown as Record<string, any>;
    c.actors.push({ id: 'p9', role: 'Ghost' }, { id: 'p1', role: 'Again' });
    c.stage.marks = [{ id: 'm1', name: 'M', pos: { x: 0, z: 0 } }];
    c.formations = [
      {
        id: 'f1',
        name: 'Line',
        slots: [
          { id: 's1', pos: { x: 0, z: 0 }, yawDeg: 0 },
          { id: 's1', pos: { x: 1, z: 0 }, yawDeg: 0 },
        ],
      },
    ];
    c.formationCues = [
      {
        id: 'c1',
        label: 'Opening',
        formationId: 'f1',
        participants: ['p1', 'px'],
        assignment: { mode: 'manual', resolved: { p1: 's1', p2: 's1', pz: 's9' } },
      },
      { id: 'c2', formationId: 'nope', participants: 'present', assignment: { mode: 'auto', resolved: {} } },
    ];
    const t1 = c.actorTracks[0];
    t1.presence = [presence('a', 0, null), { ...presence('b', 5000, 6000), from: { wingId: 'W9' } }];
    t1.blocking = [
      key('k', { ms: 0 }),
      { ...key('k2', { ms: 0 }), pos: { markId: 'm7' } },
      { kind: 'path', id: 'pa', start: { ms: 10 }, end: { ms: 10 }, endPos: { markId: 'm8' } },
      { kind: 'slot', id: 'sl', cueId: 'c9' },
      { kind: 'relation', id: 'r1', start: { ms: 0 }, end: { ms: 10 }, rel: { kind: 'follow', leaderId: 'p2' } },
      { kind: 'relation', id: 'r2', start: { ms: 0 }, end: { ms: 10 }, rel: { kind: 'canon', sourceId: 'p1' } },
      {
        kind: 'relation',
        id: 'r3',
        start: { ms: 0 },
        end: { ms: 10 },
        rel: { kind: 'orbit', center: { markId: 'm5' } },
      },
    ];
    t1.facing = [{ kind: 'fixed', id: 'k', t: { ms: 0 } }];
    t1.tricks = [{ id: 'tr', trickId: 'poi.weave', devices: ['d1', 'd7'] }];
    c.actorTracks[1].blocking = [
      { kind: 'relation', id: 'r4', start: { ms: 0 }, end: { ms: 10 }, rel: { kind: 'mirror', sourceId: 'px' } },
    ];
    c.actorTracks.push({ actorId: 'gone', presence: [], blocking: [], facing: [], tricks: [] });
    c.bindings = [
      { id: 'b1', deviceId: 'd9', bind: { actorId: 'p1', anchor: 'hand_r' } },
      { id: 'b1', deviceId: 'd1', bind: { actorId: 'q' } },
    ];
    return { project, c };
  }

  it('reports duplicates as errors and the rest as hints, in order', () => {
    const { project, c } = messy();
    const r = checkChoreography(project, c);
    expect(r.errors).toEqual([
      'duplicate actor id p1',
      'duplicate binding id b1',
      'duplicate slot (formation Line) id s1',
      'duplicate choreography item id k',
    ]);
    expect(r.hints).toEqual([
      'actor "Ghost" has no performer p9',
      'cue Opening assigns a missing actor pz',
      'cue Opening uses a missing slot s9',
      'cue Opening puts two actors on slot s1',
      'cue Opening lists a missing actor px',
      'cue c2 uses a missing formation',
      'Ana: presence uses a missing wing W9',
      'Ana: presence intervals overlap (a, b)',
      'Ana: key uses a missing mark',
      'Ana: path ends on a missing mark',
      'Ana: path pa has no duration',
      'Ana: slot binding to a missing cue',
      'Ana: canon relation to itself',
      'Ana: orbit around a missing mark',
      'Ana: trick poi.weave drives a missing device',
      'Ben: mirror relation to a missing actor px',
      'gone: choreography track for a missing actor',
      'binding b1 refers to a missing device',
      'binding b1 refers to a missing actor',
    ]);
  });

  it('hints at relation cycles and at overlapping presence', () => {
    const tracks = [
      { actorId: 'a', blocking: [follow('1', 'b')] },
      { actorId: 'b', blocking: [follow('2', 'c')] },
      { actorId: 'c', blocking: [follow('3', 'a')] },
      { actorId: 'd', blocking: [follow('4', 'a')] },
    ] as never;
    expect(relationCycles(tracks)).toEqual(['a', 'b', 'c']);
    let p = enabled();
    p = apply(p, addChoreoItemCommand('presence', 'p1', presence('a', 0, null))).project;
    p = apply(p, addChoreoItemCommand('presence', 'p1', presence('b', 5000, 6000))).project;
    expect(checkChoreography(p, p.choreo).hints).toEqual(['Ana: presence intervals overlap (a, b)']);
  });

  it('makes a project invalid for the errors only', () => {
    const p = enabled();
    (choreo(p).actors[0] as { role: string }).role = 'Solo';
    choreo(p).actors.push({ id: 'p7', role: 'Nobody' });
    expect(() => parseProject(asJson(p))).not.toThrow();
    choreo(p).actors.push({ id: 'p7', role: 'Twice' });
    expect(() => parseProject(asJson(p))).toThrow('Invalid project: duplicate actor id p7');
  });
});
