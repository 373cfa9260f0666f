import { describe, expect, it } from 'vitest';
import { defaultChoreography, emptyActorTrack, type Choreography } from '../../app/authoring/choreo/schema';
import { createDeviceInstance, createPerformer, createProject } from '../../app/authoring/model/factories';
import type { Project } from '../../app/authoring/model/schema';
import { checkSpacing, checkSpeeds } from '../../app/explore/choreo/checks';
import {
  buildCueSheets,
  countsText,
  cuesNow,
  simCueModel,
  spotText,
  stageDocument,
  stageNow,
} from '../../app/explore/choreo/cues';
import { ChoreoEvaluator } from '../../app/explore/choreo/evaluator';
import { pinnedEnv } from '../authoring/fixtures';

const t = (ms: number) => ({ ms });
const BEAT = 500; // 120 BPM

/** A project of three performers and a poi, with a choreography built by `edit`. */
function fixture(edit: (c: Choreography) => void, durationMs = 20000): Project {
  const e = pinnedEnv();
  const c = defaultChoreography();
  c.actors = [
    { id: 'p1', role: 'Lead' },
    { id: 'p2', role: 'Second', castName: 'Ben' },
    { id: 'p3', role: '' },
  ];
  c.actorTracks = c.actors.map((a) => emptyActorTrack(a.id));
  edit(c);
  return createProject(
    {
      id: 'proj',
      durationMs,
      tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
      devices: [
        createDeviceInstance({ id: 'd1', name: 'Poi R', profileId: 'lf.poi.apa102.20', performer: 'p1', hand: 'R' }, e),
      ],
      stage: {
        performers: [
          createPerformer({ id: 'p1', name: 'Ana', position: { x: 1, y: 0, z: -2 }, color: '#20e0ff' }, e),
          createPerformer({ id: 'p2', name: 'Ben', position: { x: -1, y: 0, z: -2 } }, e),
          createPerformer({ id: 'p3', name: 'Cyril', position: { x: 0, y: 0, z: -4 }, color: '#20e0ff' }, e),
        ],
        floor: 'dark',
      },
      choreo: c as unknown as Project['choreo'],
    },
    e,
  );
}
const track = (c: Choreography, id: string) => c.actorTracks.find((x) => x.actorId === id)!;

describe('choreography evaluator', () => {
  it('stands an actor without blocking at its home, present for the whole show', () => {
    const ev = new ChoreoEvaluator(fixture(() => {}));
    expect(ev.stageXZ('p1', 1234)).toEqual([1, -2]);
    expect(ev.presenceIntervals('p1')).toEqual([{ enter: 0, exit: Infinity, fadeMs: 0, light: 'black' }]);
    expect(ev.isPresent('p1', 19999)).toBe(true);
  });

  it('staggers a formation move over the actors, never past the cue time', () => {
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        c.formations = [
          {
            id: 'f',
            name: 'Line',
            slots: [0, 1, 2].map((i) => ({ id: `s${i}`, pos: { x: 2 - 2 * i, z: 0 }, yawDeg: 0 })),
          },
        ];
        c.formationCues = [
          {
            id: 'cue',
            formationId: 'f',
            start: t(8 * BEAT),
            end: t(12 * BEAT),
            transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
            participants: 'present',
            assignment: { mode: 'manual', resolved: { p1: 's0', p2: 's1', p3: 's2' } },
            transition: {
              duration: { beats: 4 },
              ease: 'linear',
              pathing: 'straight',
              stagger: { kind: 'left', spreadBeats: 4 },
            },
          },
        ];
      }),
    );
    // p1 (slot x = 2) starts at beat 4, p2 (x = 0) two beats later, p3 (x = −2) at the cue itself.
    const moved = (id: string, ms: number, home: [number, number]) =>
      Math.hypot(ev.stageXZ(id, ms)[0] - home[0], ev.stageXZ(id, ms)[1] - home[1]) > 1e-9;
    expect(moved('p1', 4 * BEAT + 10, [1, -2])).toBe(true);
    expect(moved('p2', 6 * BEAT - 10, [-1, -2])).toBe(false);
    expect(moved('p2', 6 * BEAT + 10, [-1, -2])).toBe(true);
    expect(moved('p3', 8 * BEAT - 10, [0, -4])).toBe(false);
    expect(ev.stageXZ('p3', 8 * BEAT)).toEqual([-2, 0]);
    expect(ev.stageXZ('p2', 8 * BEAT)).toEqual([0, 0]);
    expect(ev.actor('p2', 9 * BEAT).slot).toEqual({ cueId: 'cue', slotId: 's1', arrived: true });
  });

  it('reaches a clip weight of its influence after the blend', () => {
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        track(c, 'p1').tricks.push({
          id: 'k1',
          start: t(2000),
          end: t(8000),
          slot: 'R',
          trickId: 'poi.spin.together_same',
          params: {},
          influence: 0.5,
          blendIn: { beats: 2, curve: 'linear', match: 'phase' },
        });
      }),
    );
    expect(ev.device('d1', 1999).trick).toBeUndefined();
    expect(ev.device('d1', 2500)!.trick!.weight).toBeCloseTo(0.25);
    expect(ev.device('d1', 3000)!.trick!.weight).toBeCloseTo(0.5);
    expect(ev.device('d1', 5000)!.trick).toMatchObject({
      weight: 0.5,
      role: 'R',
      clipId: 'k1',
      trickId: 'poi.spin.together_same',
    });
    expect(ev.revPerSec('d1', 5000)).toBeCloseTo(2);
    // Two seconds at 2 rev/s, plus the ramps.
    expect(ev.propRevs('d1', 8000) - ev.propRevs('d1', 2000)).toBeGreaterThan(10);
  });

  it('hands a prop over in 400 ms centred on the binding change', () => {
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        c.bindings = [
          { id: 'b1', deviceId: 'd1', from: t(0), to: t(4000), bind: { actorId: 'p1', anchor: 'hand_r' } },
          { id: 'b2', deviceId: 'd1', from: t(4000), to: null, bind: { actorId: 'p2', anchor: 'hand_l' } },
        ];
      }),
    );
    expect(ev.device('d1', 3799).handoff).toBeUndefined();
    expect(ev.device('d1', 3800).handoff!.weight).toBeCloseTo(0);
    expect(ev.device('d1', 4000).handoff).toMatchObject({
      from: { kind: 'actor', actorId: 'p1', anchor: 'hand_r' },
      to: { kind: 'actor', actorId: 'p2', anchor: 'hand_l' },
      weight: 0.5,
    });
    expect(ev.device('d1', 4199).handoff!.weight).toBeGreaterThan(0.99);
    expect(ev.device('d1', 4200).handoff).toBeUndefined();
    expect(ev.binding('d1', 4200)).toEqual({ kind: 'actor', actorId: 'p2', anchor: 'hand_l' });
  });

  it.each<[string, string, string | undefined, string | undefined]>([
    ['the stage performer, the field holding a name', 'Ben', 'p2', 'p2'],
    ['the performer field naming an actor id', 'p2', undefined, 'p2'],
    ['a name alone', 'Ben', undefined, undefined],
  ])('without a binding a prop follows its performer: %s', (_, performer, performerId, actor) => {
    const p = fixture(() => {});
    const d = p.devices[0]!;
    p.devices[0] = { ...d, performer, stage: { ...d.stage, performerId } };
    const ev = new ChoreoEvaluator(p);
    expect(ev.binding('d1', 1000)).toEqual(
      actor ? { kind: 'actor', actorId: actor, anchor: 'hand_r' } : { kind: 'none' },
    );
    expect(ev.devicesOf('p2')).toEqual(actor ? ['d1'] : []);
  });

  it('reports the clearance of two actors too close together', () => {
    const ev = new ChoreoEvaluator(fixture(closePair, 1000));
    const v = checkSpacing(ev, { propInfo: new Map() });
    const pair = v.filter((x) => x.kind === 'actors');
    expect(pair).toHaveLength(1);
    expect(pair[0]).toMatchObject({ a: 'p1', b: 'p2', t0: 0, t1: 1000 });
    // The poi bound to p1 has no trick: its reach counts 0.6 instead of the body radius.
    expect(pair[0]!.minClearance).toBeCloseTo(0.5 - (0.6 + 0.25 + 0.3));
    const bare = new ChoreoEvaluator({ ...fixtureNoDevices(), durationMs: 1000 });
    expect(checkSpacing(bare)[0]!.minClearance).toBeCloseTo(0.5 - (0.25 + 0.25 + 0.3));
  });

  it('finds a speed violation on a synthetic walk, with steps per beat', () => {
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        const b = track(c, 'p2').blocking;
        b.push({ kind: 'key', id: 'a', t: t(1000), pos: { x: 0, z: 0 }, ease: 'linear' });
        b.push({ kind: 'key', id: 'b', t: t(2000), pos: { x: 3, z: 0 }, ease: 'linear' });
      }, 3000),
    );
    const v = checkSpeeds(ev).filter((x) => x.actorId === 'p2');
    expect(v).toHaveLength(1);
    expect(v[0]).toMatchObject({ kind: 'walk', limit: 1.5, t0: 1100, t1: 1900 });
    expect(v[0]!.peak).toBeCloseTo(3);
    expect(v[0]!.stepsPerBeat).toBeCloseTo(2.5);
  });

  it('ignores a cycle of relations and sends a self-reference home', () => {
    const rel = (id: string, leaderId: string) => ({
      kind: 'relation' as const,
      id,
      start: t(0),
      end: t(5000),
      rel: { kind: 'follow' as const, leaderId },
    });
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        track(c, 'p1').blocking.push(rel('r1', 'p2'));
        track(c, 'p2').blocking.push(rel('r2', 'p1'));
        track(c, 'p3').blocking.push(rel('r3', 'p3'));
      }),
    );
    expect(ev.stageXZ('p1', 2500)).toEqual([1, -2]);
    expect(ev.stageXZ('p2', 2500)).toEqual([-1, -2]);
    expect(ev.stageXZ('p3', 2500)).toEqual([0, -4]);
  });

  it('walks paths by arc length: straight, smooth through the via points, and arcs', () => {
    const path = (id: string, spline: 'catmullRom' | 'arc', via: { x: number; z: number }[]) => ({
      kind: 'path' as const,
      id,
      start: t(1000),
      end: t(3000),
      via,
      spline,
      timing: 'linear' as const,
      endPos: { x: 2, z: 0 },
    });
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        for (const id of ['p1', 'p2', 'p3'])
          track(c, id).blocking.push({ kind: 'key', id: `${id}k`, t: t(0), pos: { x: -2, z: 0 }, ease: 'linear' });
        track(c, 'p1').blocking.push(path('a', 'catmullRom', []));
        track(c, 'p2').blocking.push(path('b', 'catmullRom', [{ x: 0, z: 1 }]));
        track(c, 'p3').blocking.push(path('c', 'arc', [{ x: 0, z: 2 }]));
      }),
    );
    expect(ev.stageXZ('p1', 2000).map((v) => +v.toFixed(9))).toEqual([0, 0]);
    const mid = ev.stageXZ('p2', 2000);
    expect(mid[0]).toBeCloseTo(0, 2);
    expect(mid[1]).toBeCloseTo(1, 2);
    for (const ms of [1200, 1700, 2000, 2600]) expect(Math.hypot(...ev.stageXZ('p3', ms))).toBeCloseTo(2, 3);
    expect(ev.stageXZ('p3', 2000)[1]).toBeCloseTo(2, 3);
    expect(ev.stageXZ('p3', 3000)).toEqual([2, 0]);
  });

  it('enters from a wing over two beats', () => {
    const ev = new ChoreoEvaluator(
      fixture((c) => {
        track(c, 'p1').presence.push({
          id: 'in',
          enter: t(1000),
          exit: t(9000),
          from: { wingId: 'SL1' },
          to: { wingId: 'US' },
          fadeMs: 300,
        });
      }),
    );
    expect(ev.isPresent('p1', 999)).toBe(false);
    expect(ev.stageXZ('p1', 1000)).toEqual([6, -2]);
    expect(ev.stageXZ('p1', 2000)).toEqual([1, -2]);
    expect(ev.stageXZ('p1', 8999)[1]).toBeLessThan(-8);
    expect(ev.presenceIntervals('p1')).toEqual([{ enter: 1000, exit: 9000, fadeMs: 300, light: 'black' }]);
    expect(ev.device('d1', 500).visible).toBe(false);
  });
});

/** p1 and p2 half a metre apart; p3 never enters. */
function closePair(c: Choreography) {
  track(c, 'p1').blocking.push({ kind: 'key', id: 'k', t: t(0), pos: { x: 0.25, z: 1 }, ease: 'linear' });
  track(c, 'p2').blocking.push({ kind: 'key', id: 'k', t: t(0), pos: { x: -0.25, z: 1 }, ease: 'linear' });
  track(c, 'p3').presence.push({
    id: 'x',
    enter: t(50000),
    exit: null,
    from: { wingId: 'SL1' },
    to: { wingId: 'SL1' },
  });
}

function fixtureNoDevices(): Project {
  return { ...fixture(closePair, 1000), devices: [] };
}

/**
 * The cue-sheet fixture: an entrance, moves, a formation, a trick, turns, a groove and an exit. Two
 * pairs of cues start together: the entrance with a facing, and the trick with a turn (written
 * before the turn, but sorted after it).
 */
function cueProject(): Project {
  return fixture((c) => {
    c.stage.marks = [{ id: 'm1', name: 'A', pos: { x: 1.5, z: -1 } }];
    c.formations = [
      {
        id: 'f',
        name: 'Pair',
        slots: [
          { id: 'a', pos: { x: -0.75, z: -2.25 }, yawDeg: 0 },
          { id: 'b', pos: { x: 0, z: -3 }, yawDeg: 90 },
        ],
      },
    ];
    c.formationCues = [
      {
        id: 'cue1',
        formationId: 'f',
        start: t(8000),
        end: t(10000),
        transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
        participants: 'present',
        assignment: { mode: 'manual', resolved: { p1: 'a', p2: 'b' } },
        transition: { duration: { beats: 2 }, ease: 'smooth', pathing: 'straight' },
        label: 'Pair up',
      },
    ];
    const p1 = track(c, 'p1');
    p1.presence.push({ id: 'pr', enter: t(1000), exit: t(14000), from: { wingId: 'SL1' }, to: { wingId: 'US' } });
    p1.blocking.push({ kind: 'key', id: 'k1', t: t(3000), pos: { markId: 'm1' }, ease: 'smooth' });
    p1.blocking.push({ kind: 'key', id: 'k2', t: t(5000), pos: { x: 0, z: -0.5 }, ease: 'smooth' });
    p1.tricks.push({
      id: 'tr',
      start: t(5000),
      end: t(6500),
      slot: 'R',
      trickId: 'poi.flower.antispin',
      params: {},
      mirror: true,
    });
    p1.facing.push({ kind: 'mode', id: 'f0', start: t(1000), end: t(3000), mode: 'audience' });
    p1.facing.push({ kind: 'fixed', id: 'f1', t: t(5000), yawDeg: 0, ease: 'smooth', turns: 2 });
    p1.groove = [{ id: 'g1', kind: 'bounce', amount: 0.02, start: t(10000), end: t(12000) }];
  });
}

describe('cue sheets', () => {
  it('counts and places in both languages', () => {
    expect(['en', 'cs'].flatMap((l) => [1, 2, 4, 5, 1.5, 0.3].map((n) => countsText(l as 'en' | 'cs', n)))).toEqual([
      '1 count',
      '2 counts',
      '4 counts',
      '5 counts',
      '1.5 counts',
      '0.25 counts',
      '1 doba',
      '2 doby',
      '4 doby',
      '5 dob',
      '1,5 doby',
      '0,25 doby',
    ]);
    const c = defaultChoreography();
    c.stage.marks = [{ id: 'm', name: 'X', pos: { x: 2, z: 0 } }];
    expect(spotText(c, [2.1, 0.1])).toEqual({ en: 'mark X', cs: 'značka X' });
    expect(spotText(c, [0.04, -1.26])).toEqual({ en: 'centre, US 1.3 m', cs: 'střed, vzadu 1,3 m' });
    expect(spotText(c, [-1.25, 0.5])).toEqual({ en: 'SR 1.3 m, US 0.0 m', cs: 'VP 1,3 m, vzadu 0,0 m' });
  });

  it.each<[string, string, 'text' | 'detail', string, string]>([
    // Czech declines the spot after its preposition: "na značku" (where to), "na značce" (where),
    // "ze značky" (where from); "z" turns into "ze" before s, z, š and ž.
    ['an entrance on the spot', 'in.enter', 'detail', 'at mark A', 'na značce A'],
    ['standing at a mark', 'k0', 'text', 'Be at mark A', 'Buď na značce A'],
    ['moving to a mark', 'k1', 'text', 'Move to mark A', 'Přejdi na značku A'],
    ['a path to a mark', 'walk', 'text', 'Walk the path to mark A', 'Projdi cestu na značku A'],
    ['holding a slot on a mark', 'hold', 'text', 'Hold mark A', 'Drž značku A'],
    ['an exit from a mark', 'in.exit', 'detail', 'from mark A', 'ze značky A'],
    ['an exit from the centre', 'out.exit', 'detail', 'from centre, US 1.0 m', 'ze středu, vzadu 1,0 m'],
    ['an exit from the side', 'side.exit', 'detail', 'from SL 2.0 m, US 1.0 m', 'z VL 2,0 m, vzadu 1,0 m'],
    ['one and a half turns', 'half', 'detail', '1.5 spins', '1,5 otočky'],
    ['five turns', 'five', 'detail', '5 spins', '5 otoček'],
  ])('%s reads "%s"', (_, id, field, en, cs) => {
    const project = fixture((c) => {
      c.stage.marks = [{ id: 'm1', name: 'A', pos: { x: 1.5, z: -1 } }];
      c.formations = [{ id: 'f', name: 'One', slots: [{ id: 'a', pos: { x: 1.5, z: -1 }, yawDeg: 0 }] }];
      c.formationCues = [
        {
          id: 'hold',
          formationId: 'f',
          start: t(9000),
          end: t(10000),
          transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
          participants: 'present',
          assignment: { mode: 'manual', resolved: { p1: 'a' } },
          transition: { duration: { beats: 1 }, ease: 'smooth', pathing: 'straight' },
        },
      ];
      const p1 = track(c, 'p1');
      p1.presence.push({
        id: 'in',
        enter: t(1000),
        exit: t(12000),
        from: { how: 'appear', pos: { x: 1.5, z: -1 } },
        to: { how: 'vanish', pos: { x: 1.5, z: -1 } },
      });
      p1.blocking.push({ kind: 'key', id: 'k0', t: t(0), pos: { markId: 'm1' }, ease: 'smooth' });
      p1.blocking.push({ kind: 'key', id: 'kh', t: t(2000), pos: { markId: 'm1' }, ease: 'smooth' });
      p1.blocking.push({ kind: 'key', id: 'kc', t: t(3000), pos: { x: 0, z: -1 }, ease: 'smooth' });
      p1.blocking.push({ kind: 'key', id: 'k1', t: t(5000), pos: { markId: 'm1' }, ease: 'smooth' });
      p1.facing.push({ kind: 'fixed', id: 'half', t: t(2000), yawDeg: 0, ease: 'smooth', turns: 1.5 });
      p1.facing.push({ kind: 'fixed', id: 'five', t: t(4000), yawDeg: 0, ease: 'smooth', turns: -5 });
      const p2 = track(c, 'p2');
      const here = (x: number) => ({ how: 'appear' as const, pos: { x, z: -1 } });
      const gone = (x: number) => ({ how: 'vanish' as const, pos: { x, z: -1 } });
      p2.presence.push({ id: 'out', enter: t(0), exit: t(4000), from: here(0), to: gone(0) });
      p2.blocking.push({ kind: 'key', id: 'c', t: t(0), pos: { x: 0, z: -1 }, ease: 'smooth' });
      p2.blocking.push({
        kind: 'path',
        id: 'walk',
        start: t(5000),
        end: t(7000),
        via: [],
        spline: 'catmullRom',
        timing: 'linear',
        endPos: { markId: 'm1' },
      });
      const p3 = track(c, 'p3');
      p3.presence.push({ id: 'side', enter: t(0), exit: t(4000), from: here(2), to: gone(2) });
      p3.blocking.push({ kind: 'key', id: 's', t: t(0), pos: { x: 2, z: -1 }, ease: 'smooth' });
    });
    const cue = buildCueSheets(project, new ChoreoEvaluator(project))
      .flatMap((s) => s.cues)
      .find((c) => c.id === id)!;
    expect(cue[field]).toEqual({ en, cs });
  });

  it('writes the fixture sheets in Czech and English', () => {
    const project = cueProject();
    const ev = new ChoreoEvaluator(project);
    const sheets = buildCueSheets(project, ev);
    const lines = (lang: 'cs' | 'en') =>
      sheets.map((s) => [
        `${s.name} ${s.color} [${s.props.join(', ')}]`,
        ...s.cues.map((c) => `${c.count} ${c.kind} ${c.text[lang]} | ${c.detail[lang]} (${c.counts})`),
      ]);
    expect(lines('en')).toMatchSnapshot();
    expect(lines('cs')).toMatchSnapshot();
    const p1 = sheets[0]!.cues.map((c) => c.kind);
    // Cues at the same time go by kind: the entrance before the facing, the turn before the trick.
    expect(p1).toEqual(['enter', 'face', 'move', 'move', 'face', 'trick', 'formation', 'groove', 'exit']);
    const at = (ms: number) => sheets[0]!.cues.filter((c) => c.t === ms).map((c) => c.id);
    expect([at(1000), at(5000)]).toEqual([
      ['pr.enter', 'f0'],
      ['f1', 'tr'],
    ]);
    expect(sheets.map((s) => s.color)).toEqual(['#20e0ff', '#f58231', '#ff8f2e']);
    expect(sheets[1]!.cast).toBe('Ben');
    expect(sheets[2]!.name).toBe('Cyril');
  });

  it('a trap-door entrance and a fly exit take their beat in the sheet, as on stage', () => {
    const project = fixture((c) => {
      track(c, 'p1').presence.push({
        id: 'up',
        enter: t(1000),
        exit: t(6000),
        from: { how: 'trap', pos: { x: 0, z: -1 } },
        to: { how: 'fly', pos: { x: 0, z: -1 } },
      });
    });
    const cues = buildCueSheets(project, new ChoreoEvaluator(project)).find((s) => s.actorId === 'p1')!.cues;
    const enter = cues.find((c) => c.id === 'up.enter')!;
    const exit = cues.find((c) => c.id === 'up.exit')!;
    expect([enter.t, enter.counts, enter.detail.en]).toEqual([1000, 1, 'to SL 1.0 m, US 2.0 m · 1 count']);
    expect([exit.t, exit.counts, exit.detail.cs]).toEqual([6000 - BEAT, 1, 'z VL 1,0 m, vzadu 2,0 m · 1 doba']);
  });

  it('tells what is happening now and next at exact cue boundaries', () => {
    const project = cueProject();
    const ev = new ChoreoEvaluator(project);
    const sheets = buildCueSheets(project, ev);
    const cues = sheets[0]!.cues;
    const enter = cues[0]!;
    expect(cuesNow(cues, enter.t - 1, project.tempo)).toMatchObject({ active: [], next: enter, index: 0 });
    // The entrance and the facing that starts with it are both active; next is the first later cue.
    const atEnter = cuesNow(cues, enter.t, project.tempo);
    expect(atEnter.active).toEqual([enter, cues[1]]);
    expect(atEnter.next).toBe(cues[2]);
    expect(atEnter.nextIn).toBeCloseTo((cues[2]!.t - enter.t) / BEAT);
    expect(cuesNow(cues, enter.end, project.tempo).active).not.toContain(enter);
    expect(stageNow(project.tempo, ev, sheets, 999)).toMatchObject({
      on: ['p2', 'p3'],
      next: { actorId: 'p1', kind: 'enter', t: 1000, counts: 0 },
    });
    expect(stageNow(project.tempo, ev, sheets, 1000).on).toEqual(['p1', 'p2', 'p3']);
    expect(stageNow(project.tempo, ev, sheets, 1000).next).toMatchObject({ actorId: 'p1', kind: 'exit' });
  });

  it('reads a bundle stage document back, or refuses it', () => {
    const project = cueProject();
    const back = stageDocument(JSON.stringify(project));
    expect(back?.choreo).toBeDefined();
    expect(stageDocument({ ...project, choreo: undefined })).toBeNull();
    expect(() => stageDocument('{')).toThrow('stage.json is not a valid project');
    expect(() => stageDocument({ hello: 1 })).toThrow('stage.json is not a valid project');
    const model = simCueModel(back!);
    expect(model?.sheets).toHaveLength(3);
  });
});
