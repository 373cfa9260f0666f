// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { Choreography } from '../../../app/authoring/choreo/schema';
import { choreoPreflight } from '../../../app/authoring/compiler/choreoEvaluator';
import type { Project } from '../../../app/authoring/model/schema';
import { buildStarterShow } from '../../../app/authoring/starter';
import {
  demoArc,
  demoFirstTricks,
  demoLine,
  demoWing,
  walkBeats,
  wholeCycleEnd,
} from '../../../app/authoring/starter/choreo';
import { ChoreoEvaluator } from '../../../app/explore/choreo/evaluator';
import { getTrick } from '../../../app/explore/tricks/lookup';
import { compileTrick } from '../../../app/explore/tricks/trick';

vi.setConfig({ testTimeout: 60_000 });
const FIXED = { now: () => new Date('2026-02-01T10:00:00Z'), projectId: '00000000-0000-4000-8000-000000000001' };
const { project } = buildStarterShow('choreo-demo', FIXED);
const choreo = Choreography.parse(project.choreo);
const BEAT_MS = 500; // 120 bpm
const idOf = (name: string) => project.stage.performers.find((p) => p.name === name)!.id;
const trackOf = (name: string) => choreo.actorTracks.find((t) => t.actorId === idOf(name))!;
const beatOf = (t: { ms: number; beat?: number }) => t.beat;
const evaluator = () => new ChoreoEvaluator({ ...project, choreo } as Project);

describe('choreography demo: cast and entrances', () => {
  it('the default rig (4 poi, 1 staff) gives three performers on a line 2.6 m upstage, renamed by stage x', () => {
    const cast = [...project.stage.performers]
      .sort((a, b) => a.position.x - b.position.x)
      .map((p) => [p.name, p.position.x, p.position.z]);
    // spacing min(2.8, 8/3) = 2.67 m; the second performer 0.4 m further back
    expect(cast).toEqual([
      ['Ada', -2.67, -2.6],
      ['Bruno', 0, -3],
      ['Cleo', 2.67, -2.6],
    ]);
    expect(choreo.actors.map((a) => [a.id, a.role])).toEqual(project.stage.performers.map((p) => [p.id, p.name]));
    expect(project.devices.map((d) => d.performer)).toEqual(['Ada', 'Ada', 'Bruno', 'Bruno', 'Cleo']);
    expect(choreo.settings.lock).toBe('beats');
  });

  it.each([
    // name, wing, enter beat, entrance beats, exit beat, exit wing
    ['Ada', 'SR1', 0.5, 9, null, 'SR1'],
    ['Bruno', 'US', 2, 16, null, 'US'],
    ['Cleo', 'SL1', 3.5, 9, 66, 'SR1'],
  ] as const)('%s enters from %s at beat %s walking %s beats (exit %s)', (name, wing, enter, beats, exit, to) => {
    const [p, ...more] = trackOf(name).presence;
    expect(more).toEqual([]);
    expect(p!.from).toEqual({ wingId: wing });
    expect(p!.to).toEqual({ wingId: to });
    expect(beatOf(p!.enter)).toBe(enter);
    expect(p!.enter.ms).toBe(enter * BEAT_MS);
    expect(p!.entrance).toEqual({ dur: { beats }, ease: { bezier: [0.3, 0, 0.7, 1] } });
    expect(p!.fadeMs).toBe(300);
    expect(p!.exit === null ? null : beatOf(p!.exit)).toBe(exit);
    // the leaver walks out from its swap slot (x −2.67) to the nearer wing over the walking rule's beats
    if (exit !== null) expect(p!.exitMove).toEqual({ dur: { beats: 9 }, ease: { bezier: [0.3, 0, 0.7, 1] } });
    else expect(p!.exitMove).toBeUndefined();
  });

  it.each([
    [3, ['SR1', 'US', 'SL1']],
    [4, ['SR1', 'SR2', 'SL1', 'SL2']],
    [5, ['SR1', 'SR2', 'US', 'SL2', 'SL1']],
    [2, ['SR1', 'SL2']],
    [1, ['SL1']],
  ] as const)('with %i performers the wings are %j', (n, wings) => {
    expect(Array.from({ length: n }, (_, i) => demoWing(i, n))).toEqual(wings);
  });

  it.each([
    // distance m, bpm, beats: max(6, ceil(d·1.35/1.05/beat s))
    [Math.hypot(3.33, 0.6), 120, 9],
    [6, 120, 16],
    [1, 120, 6],
    [7, 60, 9], // 7·1.35/1.05 is 9 up to a float error
    [3.5, 120, 9],
  ])('a walk of %f m at %i bpm takes %i beats', (d, bpm, beats) => {
    expect(walkBeats(d, bpm)).toBe(beats);
  });

  it.each([
    [2, [-1.4, 1.4], [0, -0.4]],
    [4, [-3, -1, 1, 3], [0, -0.4, 0, -0.4]],
    [5, [-3.2, -1.6, 0, 1.6, 3.2], [0, -0.4, 0, -0.4, 0]],
  ])('the line of %i: x %j, depth %j', (n, xs, zs) => {
    const line = demoLine(n);
    expect(line.map((s) => s.x)).toEqual(xs);
    expect(line.map((s) => s.z)).toEqual(zs);
  });
});

describe('choreography demo: formations, facing, tricks', () => {
  it('cues Line 16–38, the reversed Swap 54–64 and the Arc of the two who stay 72–80', () => {
    const cues = choreo.formationCues.map((c) => [
      c.label,
      beatOf(c.start),
      beatOf(c.end),
      c.transition.duration,
      c.transition.pathing,
      c.transition.bend,
      c.transition.ease,
    ]);
    expect(cues).toEqual([
      ['Line', 16, 38, { beats: 2 }, 'straight', undefined, 'smooth'],
      ['Swap', 54, 64, { beats: 16 }, 'curved', 0.5, { bezier: [0.3, 0, 0.7, 1] }],
      ['Arc', 72, 80, { beats: 6 }, 'straight', undefined, { bezier: [0.3, 0, 0.7, 1] }],
    ]);
    const [line, swap, arc] = choreo.formationCues;
    const names = (cue: typeof line) =>
      Object.fromEntries(
        Object.entries(cue!.assignment.resolved).map(([a, s]) => [
          project.stage.performers.find((p) => p.id === a)!.name,
          s,
        ]),
      );
    expect(line!.formationId).toBe(swap!.formationId);
    expect(names(line)).toEqual({ Ada: 's1', Bruno: 's2', Cleo: 's3' });
    expect(names(swap)).toEqual({ Ada: 's3', Bruno: 's2', Cleo: 's1' });
    expect(names(arc)).toEqual({ Bruno: 'a1', Ada: 'a2' });
    expect(arc!.participants).not.toContain(idOf('Cleo'));
    const lineF = choreo.formations.find((f) => f.id === line!.formationId)!;
    expect(lineF.name).toBe('Line');
    // the line slots put each performer back on its starting place
    for (const p of project.stage.performers) {
      const slot = lineF.slots.find((s) => s.id === line!.assignment.resolved[p.id])!;
      expect([slot.pos.x + line!.transform.origin.x, slot.pos.z + line!.transform.origin.z]).toEqual([
        p.position.x,
        p.position.z,
      ]);
    }
  });

  it('the arc has radius 3.4 m, spread min(1.1, 0.45·n) rad and every slot faces its centre', () => {
    for (const n of [1, 2, 3, 4]) {
      const slots = demoArc(n);
      const angles = slots.map((s) => Math.atan2(s.pos.x, -s.pos.z));
      for (const s of slots) {
        expect(Math.hypot(s.pos.x, s.pos.z)).toBeCloseTo(3.4, 1);
        const towardCentre = (Math.atan2(-s.pos.x, -s.pos.z) * 180) / Math.PI;
        expect(s.yawDeg).toBeCloseTo(towardCentre, 1);
      }
      expect(angles[n - 1]! - angles[0]!).toBeCloseTo(n > 1 ? Math.min(1.1, 0.45 * n) : 0, 2);
    }
    const arcF = choreo.formations.find((f) => f.name === 'Arc')!;
    expect(arcF.slots.map((s) => s.pos)).toEqual(demoArc(2).map((s) => s.pos));
  });

  it('everyone faces the way they travel from beat 38.5 to 53', () => {
    for (const name of ['Ada', 'Bruno', 'Cleo'])
      expect(trackOf(name).facing.map((f) => f.kind === 'mode' && [f.mode, beatOf(f.start), beatOf(f.end)])).toEqual([
        ['travel', 38.5, 53],
      ]);
  });

  it.each([
    // name, [trick, start, end, params, blend-in beats, blend-out beats] per clip
    [
      'Ada',
      [
        ['poi.weave', 18, 36, { N: 3 }, 1, 1],
        ['poi.weave', 54, 66, { N: 3 }, 1, 1],
        ['poi.flower.antispin', 74, 80, { petals: 4 }, 2, null],
      ],
    ],
    [
      'Bruno',
      [
        ['poi.butterfly', 18, 38, {}, 1, 1],
        ['poi.butterfly', 54, 66, {}, 1, 1],
        ['poi.weave', 74, 80, { N: 3 }, 2, null],
      ],
    ],
    [
      'Cleo',
      [
        ['staff.figure8', 18, 38, {}, 1, 1],
        ['staff.figure8', 54, 58, {}, 1, 1],
      ],
    ],
  ] as const)('%s plays its tricks in whole cycles', (name, clips) => {
    const got = trackOf(name).tricks;
    expect(
      got.map((c) => [
        c.trickId,
        beatOf(c.start),
        beatOf(c.end),
        c.params,
        c.blendIn?.beats,
        c.blendOut?.beats ?? null,
      ]),
    ).toEqual(clips);
    for (const c of got) {
      const def = getTrick(c.trickId);
      expect(def, c.trickId).toBeDefined();
      expect(def!.propTypes).toContain(name === 'Cleo' ? 'staff' : 'poi');
      const cycle = compileTrick(def!, c.params).cycleBeats;
      const cycles = (beatOf(c.end)! - beatOf(c.start)!) / cycle;
      expect(cycles).toBe(Math.floor(cycles));
      expect(cycles).toBeGreaterThanOrEqual(1);
    }
  });

  it('clip ends round down to whole cycles of the catalogue trick', () => {
    expect(wholeCycleEnd('poi.weave', 18, 38)).toBe(36); // 6-beat cycle
    expect(wholeCycleEnd('poi.flower.antispin', 74, 81)).toBe(80); // petals 4: 3-beat cycle
    expect(wholeCycleEnd('staff.figure8', 18, 37)).toBe(34); // 4-beat cycle
    expect(wholeCycleEnd('poi.butterfly', 18, 38.5)).toBe(38); // 1-beat cycle
  });

  it.each([
    [
      ['poi', 'poi', 'staff'],
      ['poi.weave', 'poi.butterfly', 'staff.figure8'],
    ],
    [
      ['staff', 'poi', 'poi'],
      ['staff.figure8', 'poi.weave', 'poi.butterfly'],
    ],
    [
      ['poi', 'poi', 'poi'],
      ['poi.weave', 'poi.butterfly', 'poi.weave'],
    ],
    [
      ['staff', 'staff'],
      ['staff.figure8', 'staff.figure8'],
    ],
  ])('first tricks for %j are %j', (types, tricks) => {
    expect(demoFirstTricks(types)).toEqual(tricks);
  });

  it('the first who stays bounces from beat 66 to 72, nobody else grooves', () => {
    expect(trackOf('Ada').groove?.map((g) => [g.kind, g.amount, beatOf(g.start), beatOf(g.end)])).toEqual([
      ['bounce', 0.03, 66, 72],
    ]);
    expect(trackOf('Bruno').groove ?? []).toEqual([]);
    expect(trackOf('Cleo').groove ?? []).toEqual([]);
  });

  it('the same options build the same choreography, ids included', () => {
    expect(JSON.stringify(buildStarterShow('choreo-demo', FIXED).project.choreo)).toBe(JSON.stringify(project.choreo));
  });
});

describe('choreography demo in the evaluator', () => {
  it('passes the preflight: every trick known, no speed or spacing problem', () => {
    expect(choreoPreflight(evaluator())).toEqual([]);
  });

  const at = (beat: number) => beat * BEAT_MS;
  it.each([
    // beat, who is present, where each present performer stands (x, z)
    [0, {}],
    [1, { Ada: null }],
    [14, { Ada: [-2.67, -2.6], Bruno: null, Cleo: [2.67, -2.6] }],
    [30, { Ada: [-2.67, -2.6], Bruno: [0, -3], Cleo: [2.67, -2.6] }],
    [56, { Ada: [2.67, -2.6], Bruno: [0, -3], Cleo: [-2.67, -2.6] }],
    [68, { Ada: null, Bruno: null }],
    [78, { Ada: [1.48, -2.26], Bruno: [-1.48, -2.26] }],
  ] as const)('at beat %s: %j', (beat, expected) => {
    const ev = evaluator();
    const present = ['Ada', 'Bruno', 'Cleo'].filter((n) => ev.isPresent(idOf(n), at(beat)));
    expect(present).toEqual(Object.keys(expected));
    for (const [name, xz] of Object.entries(expected)) {
      if (!xz) continue;
      const [x, z] = ev.stageXZ(idOf(name), at(beat));
      expect(x).toBeCloseTo(xz[0], 2);
      expect(z).toBeCloseTo(xz[1], 2);
    }
  });

  it('Bruno is still walking in from upstage at beat 14 and stands on the line by beat 18', () => {
    const ev = evaluator();
    expect(ev.stageXZ(idOf('Bruno'), at(14))[1]).toBeLessThan(-3.05);
    expect(ev.stageXZ(idOf('Bruno'), at(18))).toEqual([0, -3]);
  });

  it('the leaver walks out towards SR1 from beat 57 and is gone at 66', () => {
    const ev = evaluator();
    const cleo = idOf('Cleo');
    expect(ev.stageXZ(cleo, at(57))[0]).toBeCloseTo(-2.67, 2);
    const xs = [59, 61, 63, 65].map((b) => ev.stageXZ(cleo, at(b))[0]);
    expect(xs).toEqual([...xs].sort((a, b) => b - a));
    expect(xs[3]!).toBeLessThan(-4.5);
    expect(ev.isPresent(cleo, at(65.9))).toBe(true);
    expect(ev.isPresent(cleo, at(66))).toBe(false);
  });

  it('every prop is held by its performer', () => {
    const ev = evaluator();
    for (const d of project.devices)
      expect(ev.binding(d.id, at(40))).toEqual({
        kind: 'actor',
        actorId: d.stage.performerId,
        anchor: d.hand === 'L' ? 'hand_l' : d.hand === 'R' ? 'hand_r' : 'hands_mid',
      });
  });

  it.each([
    [30, 'Ada', 'poi.weave'],
    [30, 'Bruno', 'poi.butterfly'],
    [30, 'Cleo', 'staff.figure8'],
    [62, 'Cleo', undefined],
    [78, 'Ada', 'poi.flower.antispin'],
    [78, 'Bruno', 'poi.weave'],
  ])('at beat %s the props of %s play %s', (beat, name, trickId) => {
    const ev = evaluator();
    const devices = project.devices.filter((d) => d.stage.performerId === idOf(name));
    expect(devices.length).toBeGreaterThan(0);
    for (const d of devices) expect(ev.device(d.id, at(beat)).trick?.trickId).toBe(trickId);
  });
});
