import { describe, expect, it } from 'vitest';
import { createClip, createProject } from '../../app/authoring/model/factories';
import type { Curve, CurveShape, JamSetup, Project } from '../../app/authoring/model/schema';
import { clampClipFades, materializeLinkedParams, splitClip } from '../../app/authoring/timeline/clip';
import { bezierEase, evalCurve, flattenBezierCurve, shiftCurve } from '../../app/authoring/timeline/curve';
import { easeProgress, type Ease } from '../../app/authoring/timeline/ease';
import { checkJam, exportJam, jamLanes, jamScenesFromRegions, markerRegions } from '../../app/authoring/timeline/jam';
import { beatPositionAt, bpmAt, tempoKnots, timeAtBeat } from '../../app/authoring/timeline/tempo';
import { pinnedEnv } from './fixtures';

const seg = (shape: CurveShape, cp?: Curve['points'][number]['cp']): Curve => ({
  points: [
    { t: 0, v: 10, shape, ...(cp ? { cp } : {}) },
    { t: 100, v: 20, shape: 'linear' },
  ],
});

describe('curves', () => {
  it.each([
    ['hold', 10],
    ['linear', 12.5],
    ['smooth', 10 + 10 * 0.25 * 0.25 * (3 - 0.5)],
    ['easeIn', 10 + 10 * 0.0625],
    ['easeOut', 10 + 10 * (1 - 0.75 ** 2)],
  ] as const)('%s segment at a quarter', (shape, v) => {
    expect(evalCurve(seg(shape), 25)).toBeCloseTo(v, 12);
    expect([evalCurve(seg(shape), -5), evalCurve(seg(shape), 100), evalCurve(seg(shape), 1e9)]).toEqual([10, 20, 20]);
  });

  it('evaluates edge cases and bezier handles', () => {
    expect(evalCurve({ points: [] }, 5)).toBe(0);
    expect(evalCurve({ points: [{ t: 5, v: 3, shape: 'linear' }] }, 0)).toBe(3);
    const linearHandles = { x1: 1 / 3, y1: 1 / 3, x2: 2 / 3, y2: 2 / 3 };
    expect(evalCurve(seg('hold', linearHandles), 30)).toBeCloseTo(13, 9); // handles win over the shape
    expect(bezierEase({ x1: 0.3, y1: 0, x2: 0.7, y2: 1 }, 0.5)).toBeCloseTo(0.5, 9);
    expect(bezierEase({ x1: 0, y1: 1, x2: 0, y2: 1 }, 0.5)).toBeGreaterThan(0.9);
    expect([bezierEase(linearHandles, -1), bezierEase(linearHandles, 2)]).toEqual([0, 1]);
  });

  it('flattens handles into linear points and leaves other curves alone', () => {
    const plain = seg('smooth');
    expect(flattenBezierCurve(plain)).toBe(plain);
    const cp = { x1: 0.3, y1: 0, x2: 0.7, y2: 1 };
    const flat = flattenBezierCurve(seg('smooth', cp), 4);
    expect(flat.points.map((p) => [p.t, p.shape, 'cp' in p])).toEqual([
      [0, 'linear', false],
      [25, 'linear', false],
      [50, 'linear', false],
      [75, 'linear', false],
      [100, 'linear', false],
    ]);
    expect(flat.points[2]!.v).toBeCloseTo(15, 9);
    // Short segments skip duplicate times; a segment count below 2 counts as 2.
    const short: Curve = {
      points: [
        { t: 0, v: 0, shape: 'linear', cp },
        { t: 2, v: 1, shape: 'linear' },
      ],
    };
    expect(flattenBezierCurve(short, 16).points.map((p) => p.t)).toEqual([0, 1, 2]);
    expect(flattenBezierCurve(seg('smooth', cp), 1).points.map((p) => p.t)).toEqual([0, 50, 100]);
  });

  it('shifts without a length and cuts with one', () => {
    const c: Curve = {
      points: [
        { t: 0, v: 0, shape: 'hold' },
        { t: 100, v: 10, shape: 'linear' },
        { t: 300, v: 30, shape: 'smooth' },
      ],
    };
    expect(shiftCurve(c, 50).points.map((p) => p.t)).toEqual([50, 150, 350]);
    // Cut [150, 250] of the show: a first point at 0 with the shape of the last point before it.
    const cut = shiftCurve(c, -150, 100);
    expect(cut.points).toEqual([
      { t: 0, v: 15, shape: 'linear' },
      { t: 100, v: 25, shape: 'linear' },
    ]);
    const head = shiftCurve(c, -50, 100);
    expect(head.points).toEqual([
      { t: 0, v: 0, shape: 'hold' },
      { t: 50, v: 10, shape: 'linear' },
      { t: 100, v: 15, shape: 'linear' },
    ]);
    const later = shiftCurve(c, 20, 1000);
    expect(later.points.map((p) => [p.t, p.v, p.shape])).toEqual([
      [0, 0, 'linear'],
      [20, 0, 'hold'],
      [120, 10, 'linear'],
      [320, 30, 'smooth'],
      [1000, 30, 'linear'],
    ]);
    const withHandles: Curve = {
      points: [
        { t: 0, v: 0, shape: 'linear' },
        { t: 10, v: 1, shape: 'linear', cp: { x1: 0.3, y1: 0, x2: 0.7, y2: 1 } },
      ],
    };
    expect('cp' in shiftCurve(withHandles, 0, 10).points[1]!).toBe(false);
  });
});

describe('clips', () => {
  const curve: Curve = {
    points: [
      { t: 0, v: 0, shape: 'linear' },
      { t: 1000, v: 1, shape: 'linear' },
    ],
  };
  const base = () =>
    createClip(
      {
        id: 'c',
        effect: 'chase',
        start: 1000,
        end: 2000,
        fadeIn: 400,
        fadeOut: 700,
        opacityCurve: curve,
        params: { size: { curve } },
      },
      {},
      pinnedEnv(),
    );

  it('does nothing at the start or the end', () => {
    expect(splitClip(base(), 1000, 'n')).toBeNull();
    expect(splitClip(base(), 2000, 'n')).toBeNull();
    expect(splitClip(base(), 2500, 'n')).toBeNull();
  });

  it('splits inside with cut fades and curves', () => {
    const [l, r] = splitClip(base(), 1300, 'n')!;
    expect([l.id, l.start, l.end, l.fadeIn, l.fadeOut]).toEqual(['c', 1000, 1300, 300, 0]);
    expect([r.id, r.start, r.end, r.fadeIn, r.fadeOut]).toEqual(['n', 1300, 2000, 0, 700]);
    expect(l.opacityCurve!.points.map((p) => [p.t, p.v])).toEqual([
      [0, 0],
      [300, 0.3],
    ]);
    expect(r.opacityCurve!.points.map((p) => [p.t, p.v])).toEqual([
      [0, 0.3],
      [700, 1],
    ]);
    expect((r.params.size as { curve: Curve }).curve.points.map((p) => p.t)).toEqual([0, 700]);
  });

  it('keeps a linked clip’s parameters and grows the right part’s offset', () => {
    const linked = { ...base(), linkId: 'L', symbolOffset: 100 };
    const [l, r] = splitClip(linked, 1300, 'n')!;
    expect(l.params).toBe(linked.params);
    expect(r.params).toBe(linked.params);
    expect([l.symbolOffset, r.symbolOffset]).toEqual([100, 400]);
    expect(splitClip({ ...base(), linkId: 'L' }, 1300, 'n')![1].symbolOffset).toBe(300);
    expect(materializeLinkedParams(r).size).toEqual({
      curve: {
        points: [
          { t: 0, v: 0.4, shape: 'linear' },
          { t: 600, v: 1, shape: 'linear' },
          { t: 700, v: 1, shape: 'linear' },
        ],
      },
    });
    const plain = base();
    expect(materializeLinkedParams(plain)).toBe(plain.params);
  });

  it.each([
    [800, 800, 800, 200],
    [1200, 50, 1000, 0],
    [-5, 10.6, 0, 11],
    [100.4, 100.5, 100, 101],
  ])('fades %s/%s on 1000 ms become %s/%s', (fi, fo, ei, eo) => {
    const c = clampClipFades({ ...base(), start: 0, end: 1000, fadeIn: fi, fadeOut: fo });
    expect([c.fadeIn, c.fadeOut]).toEqual([ei, eo]);
  });
});

describe('tempo', () => {
  const analysed = { bpm: 120, offsetMs: 1450, beatsPerBar: 4, beats: [2000, 1000, 1500, 1500, NaN] };

  it('numbers analysed beats from the one nearest the offset', () => {
    expect(tempoKnots(analysed)).toEqual([
      { t: 1000, beat: -1 },
      { t: 1500, beat: 0 },
      { t: 2000, beat: 1 },
    ]);
    expect(beatPositionAt(analysed, 1500)).toBe(0);
    expect(beatPositionAt(analysed, 1000)).toBe(-1);
    expect(beatPositionAt(analysed, 1750)).toBe(0.5);
    expect(beatPositionAt(analysed, 500)).toBe(-2); // extrapolated with the first pair
    expect(beatPositionAt(analysed, 3000)).toBe(3);
    expect(timeAtBeat(analysed, 0.5)).toBe(1750);
    expect(timeAtBeat(analysed, -3)).toBe(0);
    expect(bpmAt(analysed, 1200)).toBe(120);
    const tie = { bpm: 120, offsetMs: 1250, beatsPerBar: 4, beats: [1000, 1500] };
    expect(tempoKnots(tie)[0]).toEqual({ t: 1000, beat: 0 }); // the earlier beat on a tie
  });

  it('keeps the knots of a map without a beat list between calls', () => {
    const t = { bpm: 100, offsetMs: 0, beatsPerBar: 4 };
    expect(tempoKnots(t)).toBe(tempoKnots(t));
    t.bpm = 50;
    expect(tempoKnots(t)[1]).toEqual({ t: 1200, beat: 1 });
  });

  it('falls back to bpm and offset with fewer than two beats', () => {
    const t = { bpm: 120, offsetMs: 0, beatsPerBar: 4 };
    expect(beatPositionAt(t, 1000)).toBe(2);
    expect(timeAtBeat(t, 2)).toBe(1000);
    expect(bpmAt(t, 99999)).toBe(120);
    expect(tempoKnots({ bpm: 0, offsetMs: 100, beatsPerBar: 4, beats: [5] })).toEqual([
      { t: 100, beat: 0 },
      { t: 600, beat: 1 },
    ]);
  });

  it('rebuilds cached knots when the beat list changes', () => {
    const t = { bpm: 90, offsetMs: 0, beatsPerBar: 4, beats: [0, 500] };
    expect(bpmAt(t, 100)).toBe(120);
    t.beats.push(750);
    expect(bpmAt(t, 600)).toBe(240);
    t.bpm = 60;
    t.beats = [];
    expect(bpmAt(t, 600)).toBe(60);
  });
});

describe('easeProgress', () => {
  it.each([
    [undefined, 0.25, 0.25 * 0.25 * 2.5],
    ['hold', 0.99, 0],
    ['hold', 1, 1],
    ['linear', 0.3, 0.3],
    ['smooth', 0.5, 0.5],
    ['easeIn', 0.5, 0.125],
    ['easeOut', 0.5, 0.875],
    ['easeInOutSine', 0.5, 0.5],
    ['hit', 0.125, 0.875],
    ['hit', 0.3, 1],
    [{ hit: 0.5 }, 0.25, 0.875],
    [{ hit: 0 }, 0.0000001, 1 - 0.9 ** 3],
    [{ steps: 4 }, 0.6, 0.5],
    [{ steps: 0 }, 0.6, 0],
    [{ steps: 4 }, 1, 1],
    [{ bezier: [0.3, 0, 0.7, 1] }, 0.5, 0.5],
    ['linear', -1, 0],
    ['linear', 2, 1],
  ] as Array<[Ease | undefined, number, number]>)('%j at %s', (ease, x, y) => {
    expect(easeProgress(ease, x)).toBeCloseTo(y, 9);
  });
});

describe('jam', () => {
  const project = (o: Partial<Project> = {}) =>
    createProject({ durationMs: 60000, tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 }, ...o }, pinnedEnv());
  let n = 0;
  const ids = () => `s${n++}`;

  it('turns regions into whole-bar scenes and drops short ones', () => {
    n = 0;
    const scenes = jamScenesFromRegions(
      project(),
      [
        { start: 0, end: 2800 }, // 1.4 bars → 1 bar
        { start: 4000, end: 4800 }, // 0.4 bars → dropped
        { start: 5100, end: 9000, name: 'Verse', energy: 0.7 }, // snapped to 6000, 2 bars
        { start: 10000, end: 100000, color: '#123456' }, // 45 bars → maxBars
      ],
      { newId: ids },
    );
    expect(scenes.map((s) => [s.id, s.name, s.startMs, s.endMs, s.bars, s.color])).toEqual([
      ['s0', 'Scene 1', 0, 2000, 1, '#e5484d'],
      ['s1', 'Verse', 6000, 10000, 2, '#f76b15'],
      ['s2', 'Scene 4', 10000, 42000, 16, '#123456'],
    ]);
    expect(scenes[1]).toMatchObject({ energy: 0.7, follow: 'none', followAfter: 0 });
    expect('energy' in scenes[0]!).toBe(false);
  });

  it('keeps region ends without snapping, limits to maxBars and the show end', () => {
    const p = project({ durationMs: 11000, tempo: { bpm: 120, offsetMs: 500, beatsPerBar: 4 } });
    const regions = [
      { start: 1100, end: 4300 },
      { start: 7000, end: 30000, energy: 2 },
    ];
    const snapped = jamScenesFromRegions(p, regions, { newId: ids, maxBars: 3, follow: 'next', followAfter: 2 });
    expect(snapped.map((s) => [s.startMs, s.endMs, s.bars, s.follow, s.followAfter, s.energy])).toEqual([
      [500, 4500, 2, 'next', 2, undefined],
      [6500, 11000, 3, 'next', 2, 1],
    ]);
    expect(snapped[1]!.color).toBe('#e5484d');
    const loose = jamScenesFromRegions(p, regions, { newId: ids, snapToBars: false, maxBars: 3 });
    expect(loose.map((s) => [s.startMs, s.endMs, s.bars])).toEqual([
      [1100, 4300, 2],
      [7000, 11000, 3],
    ]);
    // A scene left without length at the show end is dropped.
    expect(jamScenesFromRegions(project({ durationMs: 3000 }), [{ start: 3500, end: 8000 }], { newId: ids })).toEqual(
      [],
    );
  });

  it('makes regions from markers', () => {
    const p = project({
      durationMs: 9000,
      markers: [
        { id: 'b', t: 4000, label: 'B', color: '#000002' },
        { id: 'a', t: 0, endT: 1000, label: 'A', color: '#000001' },
        { id: 'c', t: 6000, label: 'C', color: '#000003' },
      ],
    });
    expect(markerRegions(p)).toEqual([
      { start: 0, end: 1000, name: 'A', color: '#000001' },
      { start: 4000, end: 6000, name: 'B', color: '#000002' },
      { start: 6000, end: 9000, name: 'C', color: '#000003' },
    ]);
  });

  const rig = () =>
    project({
      devices: ['d1', 'd2', 'd3'].map((id) => ({ id, name: id, profileId: 'p', color: '#000000', stage: {} })),
      groups: [
        { id: 'g1', name: 'One', deviceIds: ['d1', 'd2'], color: '#111111' },
        { id: 'g2', name: 'Two', deviceIds: ['d2', 'd3', 'gone'], color: '#222222' },
      ],
    });
  const jam = (o: Partial<JamSetup> = {}): JamSetup => ({
    version: 1,
    quantize: 'bar',
    dipMs: 150,
    resyncLoops: true,
    laneGroupIds: ['g1', 'missing', 'g2'],
    scenes: [],
    ...o,
  });

  it('gives a device listed by two lanes to the first', () => {
    expect(jamLanes(rig(), jam()).map((l) => [l.id, l.deviceIds])).toEqual([
      ['g1', ['d1', 'd2']],
      ['g2', ['d3']],
    ]);
  });

  it('checks lanes and scenes', () => {
    const s = (id: string, name: string, startMs: number, endMs: number, laneIds?: string[]) => ({
      id,
      name,
      color: '#000000',
      startMs,
      endMs,
      bars: 1,
      follow: 'none' as const,
      followAfter: 0,
      ...(laneIds ? { laneIds } : {}),
    });
    const j = jam({
      scenes: [s('a', 'A', 0, 2000), s('a', 'B', 3000, 3000), s('c', 'C', 60000, 62000, ['g2', 'gx'])],
    });
    expect(checkJam(rig(), j)).toEqual([
      'jam lane refers to a missing group missing',
      'duplicate jam scene id a',
      'jam scene "B" has an empty region',
      'jam scene "C" starts after the show end',
      'jam scene "C" refers to a missing lane gx',
    ]);
    expect(checkJam({ ...rig(), durationMs: 0 }, j)).not.toContain('jam scene "C" starts after the show end');
  });

  it('exports the jam with its keys in order and only slotted devices', () => {
    const slots: Record<string, number> = { d1: 0, d3: 2 };
    const scene = { id: 'a', name: 'A', color: '#000000', startMs: 0, endMs: 2000, bars: 1 };
    const p = {
      ...rig(),
      jam: jam({
        scenes: [
          { ...scene, follow: 'next', followAfter: 1, energy: 0.5, laneIds: ['g1'] },
          { ...scene, id: 'b', follow: 'none', followAfter: 0 },
        ],
      }),
    };
    const out = exportJam(p, (id) => slots[id]);
    expect(JSON.stringify(out)).toBe(
      JSON.stringify({
        version: 1,
        bpm: 120,
        beatsPerBar: 4,
        quantize: 'bar',
        dipMs: 150,
        resyncLoops: true,
        lanes: [
          { id: 'g1', name: 'One', color: '#111111', slots: [0], deviceIds: ['d1'] },
          { id: 'g2', name: 'Two', color: '#222222', slots: [2], deviceIds: ['d3'] },
        ],
        scenes: [
          { ...scene, follow: 'next', followAfter: 1, lanes: ['g1'], energy: 0.5 },
          { ...scene, id: 'b', follow: 'none', followAfter: 0, lanes: [] },
        ],
      }),
    );
    expect(exportJam({ ...p, jam: { ...p.jam, bpm: 90 } }, () => 0)!.bpm).toBe(90);
    expect(exportJam({ ...p, jam: { ...p.jam, scenes: [] } }, () => 0)).toBeNull();
    expect(exportJam(rig(), () => 0)).toBeNull();
  });
});
