import { applyPatches } from 'immer';
import { describe, expect, it } from 'vitest';
import type { SongAnalysis } from '../../../app/authoring/analysis/types';
import { applyCommand } from '../../../app/authoring/commands/apply';
import { envelopeCurve, generateAutoShow, seededRandom, weightedPick } from '../../../app/authoring/autoshow';
import {
  beatGrid,
  buildLanes,
  effectParams,
  sectionTier,
  snapSections,
} from '../../../app/authoring/autoshow/generate';
import { STYLE_PRESETS } from '../../../app/authoring/autoshow/presets';
import { fnv1a32 } from '../../../app/authoring/hash';
import { evalCurve } from '../../../app/authoring/timeline/curve';
import { getLibraryPalette } from '../../../app/authoring/library/palettes';
import { profileResolver } from '../../../app/authoring/props/templates';
import { counterIds, device, group, HOOP, planAnalysis, POI, project, VPOI, type PlanSection } from './fixtures';

const SONG: PlanSection[] = [
  { name: 'intro', label: 'A', bars: 4, energy: 0.2 },
  { name: 'verse', label: 'B', bars: 4, energy: 0.5 },
  { name: 'build', label: 'C', bars: 2, energy: 0.7 },
  { name: 'chorus', label: 'D', bars: 4, energy: 1 },
  { name: 'outro', label: 'A', bars: 2, energy: 0.1 },
];
const pair = () => [device('l', POI, { hand: 'L', performer: 'p' }), device('r', POI, { hand: 'R', performer: 'p' })];
const LABELS = {
  section: (n: string, l: string) => `${n} ${l}`,
  accents: 'Accents',
  others: 'Others',
  pov: 'POV',
  left: 'L',
  right: 'R',
  center: 'C',
};

/** mulberry32 written again with BigInt arithmetic, as an independent check. */
function referenceDraws(state: number, n: number): number[] {
  const M = 0xffffffffn;
  let s = BigInt(state >>> 0);
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    s = (s + 0x6d2b79f5n) & M;
    let t = s;
    t = ((t ^ (t >> 15n)) * (t | 1n)) & M;
    t = (t ^ ((t + (((t ^ (t >> 7n)) * (t | 61n)) & M)) & M)) & M;
    out.push(Number((t ^ (t >> 14n)) & M) / 2 ** 32);
  }
  return out;
}

describe('seeded random', () => {
  it.each([
    [42, ['palettes']],
    [7, ['A', 't:poi', 3]],
    [0, []],
  ] as const)('seed %s with keys %j matches mulberry32 over fnv1a32 ^ 0x9E3779B9', (seed, keys) => {
    const r = seededRandom(seed, ...keys);
    const state = (fnv1a32([String(seed), ...keys.map(String)].join('|')) ^ 0x9e3779b9) >>> 0;
    const want = referenceDraws(state, 5);
    expect(Array.from({ length: 5 }, r)).toEqual(want);
    for (const x of want) (expect(x).toBeGreaterThanOrEqual(0), expect(x).toBeLessThan(1));
  });

  it('weighted picks walk the weights; negative ones count as zero', () => {
    const items = ['a', 'b', 'c'];
    const w = { a: 1, b: -5, c: 3 } as Record<string, number>;
    for (const [r, want] of [
      [0, 'a'],
      [0.25, 'a'],
      [0.26, 'c'],
      [0.999, 'c'],
    ] as const)
      expect(
        weightedPick(
          () => r,
          items,
          (i) => w[i]!,
        ),
      ).toBe(want);
  });
});

describe('grid, sections and tiers', () => {
  it.each([
    { first: 1000, want: [0, 500, 1000] },
    { first: 400, want: [0, 400] },
    { first: 300, want: [300] },
  ])('the grid reaches back from a first beat at $first ms', ({ first, want }) => {
    const a = planAnalysis(120, SONG);
    a.beats = [first, first + 500, first + 1000];
    a.durationMs = first + 2300;
    const g = beatGrid(a, 120, 0);
    expect(g.slice(0, want.length)).toEqual(want);
    expect(g.slice(-3)).toEqual([first + 1000, first + 1500, first + 2000]);
  });

  it('a grid every beat stands in for a song without beats', () => {
    const a = planAnalysis(120, SONG);
    a.beats = [];
    a.durationMs = 2000;
    expect(beatGrid(a, 120, 0)).toEqual([0, 500, 1000, 1500, 2000]);
  });

  it('sections snap to the nearest beat (the earlier on a tie) and follow each other', () => {
    const a = planAnalysis(120, SONG);
    a.sections[1]!.startMs = 8250; // tie between 8000 and 8500
    a.sections[0]!.endMs = 8249;
    a.sections[2]!.startMs = 16100;
    const s = snapSections(a, beatGrid(a, 120, 0), 0);
    expect(s.map((x) => [x.start, x.end])).toEqual([
      [0, 8000],
      [8000, 16000],
      [16000, 20000],
      [20000, 28000],
      [28000, 32000],
    ]);
  });

  it.each([
    ['intro', 0.9, 'energetic', 1],
    ['verse', 0.9, 'energetic', 2],
    ['verse', 0.1, 'club', 2],
    ['chorus', 0.1, 'energetic', 1],
    ['chorus', 1, 'calm', 2],
    ['build', 0.5, 'calm', 1],
    ['outro', 0.5, 'club', 1],
    ['bridge', 0.5, 'theatrical', 1],
  ] as const)('%s at energy %s in %s has tier %i', (name, energy, style, tier) => {
    expect(sectionTier(name, energy, STYLE_PRESETS[style])).toBe(tier);
  });
});

describe('lanes', () => {
  const resolve = profileResolver();
  const lanesOf = (p: ReturnType<typeof project>, o: Partial<Parameters<typeof buildLanes>[3]> = {}) =>
    buildLanes(p, resolve, LABELS, { pictures: true, symmetry: 'mirror', ...o }).map((l) => ({
      key: l.key,
      name: l.name,
      ids: l.devices.map((d) => d.id),
      group: l.groupId,
      pov: l.pov,
    }));

  it('groups first, the rest by type, a group target only when the whole group is in the lane', () => {
    const p = project([device('a', POI), device('b', POI), device('h', HOOP), device('v', VPOI)], {
      groups: [group('g1', 'Front', ['a', 'b']), group('g2', 'Mixed', ['b', 'h'])],
    });
    expect(lanesOf(p)).toEqual([
      { key: 'g:g1', name: 'Front', ids: ['a', 'b'], group: 'g1', pov: false },
      { key: 'g:g2', name: 'Mixed', ids: ['h'], group: null, pov: false },
      { key: 't:visual_poi', name: 'Others', ids: ['v'], group: null, pov: true },
    ]);
    expect(lanesOf(p, { groupIds: ['g2'] })).toEqual([
      { key: 'g:g2', name: 'Mixed', ids: ['b', 'h'], group: 'g2', pov: false },
    ]);
  });

  it('visual poi in a mixed lane get a POV lane only when pictures are there', () => {
    const devices = [device('a', POI), device('v', VPOI)];
    const withPics = project(devices, {
      groups: [group('g', 'All', ['a', 'v'])],
      pictures: [
        {
          id: 'pic',
          name: 'x',
          assetId: 'x',
          width: 1,
          height: 1,
          fit: 'stretch',
          flipVertical: false,
          blackThreshold: 20,
        },
      ],
    });
    expect(lanesOf(withPics).map((l) => [l.key, l.name, l.ids, l.pov])).toEqual([
      ['g:g', 'All', ['a'], false],
      ['g:g:pov', 'All · POV', ['v'], true],
    ]);
    expect(lanesOf(withPics, { pictures: false }).map((l) => l.key)).toEqual(['g:g']);
  });

  it.each(['mirror', 'opposite'] as const)('both hands split into L, R and C under %s', (symmetry) => {
    const p = project([...pair(), device('c', HOOP)], { groups: [group('g', 'Duo', ['l', 'r', 'c'])] });
    expect(lanesOf(p, { symmetry }).map((l) => [l.key, l.name, l.ids])).toEqual([
      ['g:g:L', 'Duo L', ['l']],
      ['g:g:R', 'Duo R', ['r']],
      ['g:g:C', 'Duo C', ['c']],
    ]);
    expect(lanesOf(p, { symmetry: 'none' }).map((l) => l.key)).toEqual(['g:g']);
  });
});

describe('generateAutoShow', () => {
  const build = (p = project(pair()), a = planAnalysis(120, SONG), o: Parameters<typeof generateAutoShow>[2] = {}) =>
    generateAutoShow(p, a, { style: 'energetic', seed: 5, idFactory: counterIds(), labels: LABELS, ...o });
  const laneTrack = (r: ReturnType<typeof build>, side: string) => r.tracks.find((t) => t.name.endsWith(` ${side}`))!;

  it('the same inputs give identical commands; another seed changes the show', () => {
    const run = (seed: number) =>
      JSON.stringify(
        applyCommand(project(pair()), build(undefined, undefined, { seed }).command, { touch: false }).project,
      );
    expect(run(5)).toBe(run(5));
    expect(run(6)).not.toBe(run(5));
  });

  it('mirror keeps the palette and reverses R; opposite gives R the contrast palette', () => {
    const m = build(undefined, undefined, { symmetry: 'mirror' });
    const [l, r] = [laneTrack(m, 'L'), laneTrack(m, 'R')];
    expect(r.clips.map((c) => c.effect)).toEqual(l.clips.map((c) => c.effect));
    expect(r.clips.map((c) => c.params.palette)).toEqual(l.clips.map((c) => c.params.palette));
    expect(r.clips.every((c) => c.reverse) && l.clips.every((c) => !c.reverse)).toBe(true);
    const o = build(undefined, undefined, { symmetry: 'opposite' });
    const candidates = STYLE_PRESETS.energetic.palettes.map((n) => `lib.pal.${n}`);
    const n = candidates.length;
    const lp = laneTrack(o, 'L').clips.find((c) => typeof c.params.palette === 'string' && c.params.palette)!;
    const rp = laneTrack(o, 'R').clips.find((c) => c.start === lp.start)!;
    if (rp.params.palette)
      expect(rp.params.palette).toBe(
        candidates[(candidates.indexOf(lp.params.palette as string) + Math.floor(n / 2)) % n],
      );
  });

  it('chorus labels take palettes from the upper 40 % of the candidates', () => {
    for (let seed = 0; seed < 12; seed++) {
      const r = build(undefined, undefined, { seed });
      const chorus = r.summary.sections.find((s) => s.name === 'chorus')!;
      const candidates = STYLE_PRESETS.energetic.palettes
        .map((n) => `lib.pal.${n}`)
        .filter((id) => getLibraryPalette(id));
      expect(candidates.indexOf(chorus.paletteId!)).toBeGreaterThanOrEqual(Math.floor(candidates.length * 0.6));
    }
  });

  it.each([
    [4, [2, 2]],
    [5, [2, 3]],
    [6, [2, 2, 2]],
    [7, [2, 2, 3]],
  ])('a %i-bar verse in 2-bar phrases is cut into %j bars', (bars, want) => {
    const a = planAnalysis(120, [{ name: 'verse', label: 'A', bars, energy: 0.5 }], { tailMs: 0 });
    const r = build(project([device('a', POI)]), a, { style: 'club', accents: false });
    expect(r.tracks[0]!.clips.map((c) => (c.end - c.start) / 2000)).toEqual(want);
  });

  it('accents: a riser over the build, a drop, hits a bar apart and sparkles between them', () => {
    const onsets: SongAnalysis['onsets'] = [20100, 20600, 22000, 22400, 25000].map((t) => ({
      t,
      strength: 0.9,
      band: 'low',
    }));
    onsets.push({ t: 26000, strength: 0.5, band: 'low' }, { t: 26500, strength: 0.9, band: 'high' });
    const r = build(project(pair()), planAnalysis(120, SONG, { onsets }), { style: 'club' });
    const acc = r.tracks[0]!;
    expect(acc).toMatchObject({ name: 'Auto · Accents', blend: 'add', height: 40, target: { kind: 'all' } });
    const riser = acc.clips.find((c) => c.label === 'build C · riser')!;
    expect(riser).toMatchObject({
      effect: 'strobe',
      start: 16000,
      end: 20000,
      params: { duty: 0.4, color: '#ffffff' },
    });
    expect(riser.opacityCurve!.points.map((p) => [p.t, p.v, p.shape])).toEqual([
      [0, 0.15, 'easeIn'],
      [4000, 0.85, 'linear'],
    ]);
    expect(riser.params.frequency).toEqual({
      curve: {
        points: [
          { t: 0, v: 1, shape: 'easeIn' },
          { t: 4000, v: 4, shape: 'linear' },
        ],
      },
      unit: 'cycles/beat',
    });
    const chorus = acc.clips.filter((c) => c.start >= 20000 && c.start < 28000);
    expect(chorus.map((c) => [c.label!.split(' · ')[1], c.start, c.end])).toEqual([
      ['drop', 20000, 20500],
      ['hit', 20500, 21000],
      ['sparkle', 21000, 22500],
      ['hit', 22500, 23000],
      ['sparkle', 23000, 25000],
      ['hit', 25000, 25500],
      ['sparkle', 25500, 28000],
    ]);
    const sparkle = chorus.find((c) => c.effect === 'sparkle')!;
    expect(sparkle.opacity).toBe(0.85);
    expect(sparkle.params).toMatchObject({
      density: 0.2,
      decayMs: 150,
      seed: Math.floor(65535 * seededRandom(5, 'sparkle', 3)()),
    });
    expect(chorus.find((c) => c.label!.endsWith('drop'))).toMatchObject({
      opacity: 0.9,
      params: { frequency: { unit: 'cycles/beat', value: 4 }, duty: 0.5 },
    });
  });

  it('the master curve starts and ends dark on the grid ends, in the style range between', () => {
    const r = build();
    const pts = r.master!.points;
    expect(pts[0]).toEqual({ t: 0, v: 0, shape: 'easeOut' });
    expect(pts.at(-1)).toEqual({ t: 32000, v: 0, shape: 'linear' });
    expect(pts.slice(1, -1).every((p) => p.t >= 1000 && p.t <= 32000 - 2000 && p.shape === 'smooth')).toBe(true);
    expect(pts.slice(1, -1).every((p) => p.v >= 0.6 && p.v <= 1)).toBe(true);
    expect(pts.length).toBeLessThanOrEqual(242);
  });

  it('a steady song keeps its level between the fades instead of staying dark', () => {
    // Equal loudness everywhere: the envelope thins to its two ends, which both fades replace.
    const steady = planAnalysis(120, [
      { name: 'verse', label: 'A', bars: 4, energy: 0.6 },
      { name: 'chorus', label: 'B', bars: 4, energy: 0.6 },
    ]);
    const pts = build(undefined, steady).master!.points;
    expect(pts.map((p) => [p.t, p.shape])).toEqual([
      [0, 'easeOut'],
      [1000, 'smooth'],
      [14000, 'smooth'],
      [16000, 'linear'],
    ]);
    expect(pts.slice(1, -1).every((p) => p.v >= 0.6 && p.v <= 1)).toBe(true);
  });

  it('markers: one region per section coloured by its name', () => {
    expect(build().markers.map((m) => [m.t, m.endT, m.label, m.color])).toEqual([
      [0, 8000, 'intro A', '#4363d8'],
      [8000, 16000, 'verse B', '#3cb44b'],
      [16000, 20000, 'build C', '#f58231'],
      [20000, 28000, 'chorus D', '#e6194b'],
      [28000, 32000, 'outro A', '#46f0f0'],
    ]);
  });

  it('regenerating the chorus keeps clips outside it and trims clips that straddle it', () => {
    const first = applyCommand(project(pair()), build().command, { touch: false }).project;
    const lane = first.tracks.find((t) => t.name === 'Auto · Others L')!;
    lane.clips.push({ ...lane.clips[0]!, id: 'straddle', start: 18000, end: 30000 });
    lane.locked = true;
    const outside = lane.clips.filter((c) => c.end <= 20000 || c.start >= 28000).map((c) => c.id);
    const again = build(first, undefined, { sectionRange: { from: 3, to: 3 }, seed: 9, idFactory: counterIds('n') });
    const next = applyCommand(first, again.command, { touch: false }).project;
    const after = next.tracks.find((t) => t.name === 'Auto · Others L')!;
    expect(after.locked).toBe(true);
    for (const id of outside) expect(after.clips.find((c) => c.id === id)).toEqual(lane.clips.find((c) => c.id === id));
    expect(after.clips.find((c) => c.id === 'straddle')).toMatchObject({ start: 18000, end: 20000 });
    expect(after.clips.filter((c) => c.start === 28000 && c.end === 30000)).toHaveLength(1);
    const inside = after.clips.filter((c) => c.start >= 20000 && c.start < 28000);
    expect(inside.every((c) => c.id.startsWith('n'))).toBe(true);
    expect(next.tracks.length).toBe(first.tracks.length);
    expect(again.summary.rangeMs).toEqual([20000, 28000]);
  });

  it('is one command, labelled by style and seed, that undoes exactly', () => {
    const p = project(pair());
    const before = JSON.parse(JSON.stringify(p));
    const r = build(p);
    expect(r.command.label).toBe('Auto-show (energetic, seed 5)');
    const done = applyCommand(p, r.command);
    expect(done.project.tracks.length).toBe(3);
    expect(JSON.parse(JSON.stringify(p))).toEqual(before);
    expect(JSON.parse(JSON.stringify(applyPatches(done.project, done.inversePatches)))).toEqual(before);
    expect(done.project.palettes.map((x) => x.id)).toEqual([...new Set(done.project.palettes.map((x) => x.id))]);
  });

  it('refuses a song that is too short, an empty range and a project without devices', () => {
    const short = planAnalysis(120, SONG);
    short.beats = [0];
    short.durationMs = 100;
    expect(() => build(undefined, short)).toThrow('The song is too short for an auto-show');
    expect(() => build(undefined, undefined, { sectionRange: { from: 7, to: 9 } })).toThrow(
      'No sections in the selected range',
    );
    expect(() => build(project([]))).toThrow('No devices to choreograph');
  });

  it('an analysis without sections gives one verse over the whole song', () => {
    const a = planAnalysis(120, SONG);
    a.sections = [];
    const r = build(undefined, a);
    expect(r.summary.sections.map((s) => [s.name, s.label, s.start, s.end])).toEqual([['verse', 'A', 0, 32000]]);
  });
});

describe('effect parameters', () => {
  const ctx = (
    effect: Parameters<typeof effectParams>[0],
    tier: number,
    pixels: number,
    style: keyof typeof STYLE_PRESETS = 'energetic',
    r = 0.5,
  ) =>
    effectParams(effect, {
      rand: () => r,
      tier,
      pixels,
      preset: STYLE_PRESETS[style],
      bpm: 120,
      palette: getLibraryPalette('lib.pal.fire'),
      paletteId: 'lib.pal.fire',
      usedPatterns: new Set(),
    });
  it.each([
    ['gradient', 2, 60, 'club', { scale: 2, speed: { unit: 'px/beat', value: 10.8 } }],
    ['gradient', 0, 10, 'calm', { scale: 1, speed: { unit: 'px/beat', value: 0.5 } }],
    ['colorcycle', 1, 20, 'energetic', { frequency: { unit: 'cycles/beat', value: 0.13 } }],
    ['colorcycle', 1, 20, 'calm', { frequency: { unit: 'cycles/beat', value: 0.06 } }],
    ['noise', 3, 20, 'club', { speed: 2.2, scale: 1 }],
    ['wave', 1, 20, 'energetic', { wavelength: 7, speed: { unit: 'px/beat', value: 3.2 } }],
    ['scroll', 2, 20, 'energetic', { speed: { unit: 'cycles/beat', value: 0.5 }, smooth: true }],
    ['chase', 1, 60, 'energetic', { count: 2, size: 2, tail: 10, speed: { unit: 'px/beat', value: 15 }, bounce: true }],
    ['chase', 3, 20, 'club', { count: 4, size: 1, tail: 3, speed: { unit: 'px/beat', value: 22.5 }, bounce: false }],
    ['pulse', 2, 20, 'club', { speed: { unit: 'px/beat', value: 15 }, from: 'start' }],
    ['rainbow', 3, 20, 'energetic', { hueSpeed: 192, spread: 12.8, intensity: 1 }],
    ['rainbow', 0, 1000, 'calm', { hueSpeed: 64, spread: 0.5 }],
    ['fire', 2, 20, 'theatrical', { palette: 'lib.pal.fire', speed: 1.75, scale: 1, intensity: 1 }],
    ['breathe', 0, 20, 'calm', { frequency: { unit: 'cycles/beat', value: 0.25 }, minLevel: 0.1 }],
  ] as const)('%s at tier %i on %i pixels (%s)', (effect, tier, pixels, style, want) => {
    const got = ctx(effect, tier, pixels, style);
    expect(got.effect).toBe(effect);
    expect(got.params).toMatchObject(want);
  });
});

describe('envelopeCurve', () => {
  const a = planAnalysis(120, SONG);
  it('follows the loudness within its range and thins to maxPoints', () => {
    const c = envelopeCurve(a, { kind: 'loudness' }, { min: 0.2, max: 0.8, tolerance: 0 });
    expect(c.points[0]).toEqual({ t: 0, v: 0.2 + 0.6 * 0.2, shape: 'linear' });
    expect(c.points.at(-1)!.t).toBe(a.durationMs);
    const thin = envelopeCurve(a, { kind: 'beats' }, { maxPoints: 40 });
    expect(thin.points.length).toBeLessThanOrEqual(40);
    const times = thin.points.map((p) => p.t);
    expect(times).toEqual([...times].sort((x, y) => x - y));
    expect(new Set(times).size).toBe(times.length);
  });

  it('beats decay from each beat and an unknown band is refused', () => {
    const c = envelopeCurve(a, { kind: 'beats', decay: 100 }, { startMs: 0, endMs: 600, tolerance: 0 });
    const at = (t: number) => evalCurve(c, t);
    expect(at(0)).toBe(1);
    expect(at(100)).toBeCloseTo(Math.exp(-4.6), 3);
    expect(at(50)).toBeCloseTo(Math.exp(-2.3), 2);
    expect(at(300)).toBe(0);
    expect(at(500)).toBe(1);
    expect(() => envelopeCurve(a, { kind: 'band', id: 'nope' })).toThrow('Unknown band nope');
  });
});
