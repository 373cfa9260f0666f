// The show compiler: its edge cases as one table, unit factors, the pattern pool keyed by colours
// (two patterns whose FNV-1a collide stay two), the cache, and the warning and error texts.
import { describe, expect, it } from 'vitest';
import {
  CompileCache,
  CompileError,
  compileDevice,
  compileProjectDetailed,
  fastHash,
  inspectLfsb,
  integrateSpeedCurve,
  paletteToStops,
  resamplePattern,
  SCRIPT_RAINBOW_STOPS,
  unitFactor,
  type LfsbInspection,
} from '../../app/authoring/compiler';
import { fnv1a32 } from '../../app/authoring/hash';
import { ENGINE_PARAM_IDS as P } from '../../app/authoring/model/effects';
import type { Project } from '../../app/authoring/model/schema';
import { clip, oneDeviceProject, track } from './compilerFixtures';

const SCRIPT_SRC =
  'param level = slider(0.5, 0, 1, "Level")\nexport function render(index, count, time) {\n  palette(0, pos)\n}\n';

const inspect = (p: Project, id = 'dev') => inspectLfsb(compileDevice(p, id).bytes);
const paramsOf = (r: LfsbInspection, k = 0) => r.clips[k]!.paramList.map((x) => [x.name, x.kind, x.value]);

describe('compileDevice edge cases', () => {
  const cases: [string, () => Project, (r: LfsbInspection, p: Project) => void][] = [
    [
      'no tracks: one default layer, no clips, empty pools, master',
      () => oneDeviceProject(),
      (r) => {
        expect(r.layers).toEqual([{ blend: 0, flags: 0, opacity: 65535, opacityCurve: 0xffffffff }]);
        expect(r.clips).toEqual([]);
        expect(r.sections.map((s) => `${s.name}+${s.length}`).slice(0, 6)).toEqual([
          'LAYERS+8',
          'CLIPS+0',
          'PARAMS+0',
          'CURVES+4',
          'PATTERNS+4',
          'MASTER+8',
        ]);
      },
    ],
    [
      'the last track is layer 0; muted and non-solo layers are flagged',
      () =>
        oneDeviceProject([
          track([clip({ effect: 'solid' })], { blend: 'add' }),
          track([clip({ effect: 'solid' })], { muted: true, blend: 'max' }),
          track([clip({ effect: 'solid' })], { solo: true, blend: 'subtract' }),
        ]),
      (r) => {
        expect(r.layers.map((l) => [l.blend, l.flags])).toEqual([
          [4, 0],
          [2, 1],
          [1, 1],
        ]);
        expect(r.clips.map((c) => c.layer)).toEqual([0, 1, 2]);
      },
    ],
    [
      'reverse on a reversed segment gets no REVERSE flag',
      () =>
        oneDeviceProject([
          track([
            clip({ effect: 'solid', reverse: true, segment: { kind: 'segment', id: 'rev' } }),
            clip({ effect: 'solid', reverse: true, segment: { kind: 'segment', id: 'fwd' }, start: 1 }),
            clip({ effect: 'solid', segment: { kind: 'segment', id: 'rev' }, start: 2, mirror: true }),
          ]),
        ]),
      (r) =>
        expect(r.clips.map((c) => [c.pxStart, c.pxLen, c.flags])).toEqual([
          [10, 10, 0],
          [20, 10, 1],
          [10, 10, 3],
        ]),
    ],
    [
      'a fraction range of 0.25..0.75 on 100 pixels covers 25..74; a tag gives every tagged segment',
      () =>
        oneDeviceProject([
          track([
            clip({ effect: 'solid', segment: { kind: 'range', start: 0.75, end: 0.25, unit: 'fraction' } }),
            clip({ effect: 'solid', segment: { kind: 'tag', tag: 'tips' }, start: 5 }),
            clip({ effect: 'solid', segment: { kind: 'range', start: 90, end: 130, unit: 'px' }, start: 9 }),
          ]),
        ]),
      (r) =>
        expect(r.clips.map((c) => [c.pxStart, c.pxLen])).toEqual([
          [25, 50],
          [0, 5],
          [95, 5],
          [90, 10],
        ]),
    ],
    [
      'a speed curve 0..100 px/s over a second is SPEED 0 and an OFFSET curve to about 50 px',
      () =>
        oneDeviceProject([
          track([
            clip({
              effect: 'scroll',
              params: {
                pattern: 'lib.pat.solid.red',
                speed: {
                  curve: {
                    points: [
                      { t: 0, v: 0, shape: 'linear' },
                      { t: 1000, v: 100, shape: 'linear' },
                    ],
                  },
                },
              },
            }),
          ]),
        ]),
      (r) => {
        const ps = r.clips[0]!.paramList;
        expect(ps.find((x) => x.id === P.SPEED)).toMatchObject({ kind: 0, value: 0 });
        const off = ps.find((x) => x.id === P.OFFSET)!;
        expect(off.kind).toBe(1);
        const pts = r.curves[off.value]!.points;
        expect(pts[pts.length - 1]!.tMs).toBe(1000);
        expect(Math.abs(pts[pts.length - 1]!.value - 3276800)).toBeLessThan(64);
      },
    ],
    [
      'a 20-stop palette becomes 16 stops; one stop at 0.5 becomes three',
      () => {
        const p = oneDeviceProject([
          track([
            clip({ effect: 'colorcycle', params: { palette: 'many' } }),
            clip({ effect: 'colorcycle', params: { palette: 'one' }, start: 1 }),
          ]),
        ]);
        p.palettes = [
          {
            id: 'many',
            name: 'm',
            stops: Array.from({ length: 20 }, (_, i) => ({ pos: i / 19, color: i % 2 ? '#ff0000' : '#0000ff' })),
          },
          { id: 'one', name: 'o', stops: [{ pos: 0.5, color: '#102030' }] },
        ];
        return p;
      },
      (r) => {
        expect(r.palettes[0]!.stops.length).toBe(16);
        expect(r.palettes[1]!.stops).toEqual([0, 128, 255].map((pos) => ({ pos, r: 0x10, g: 0x20, b: 0x30 })));
      },
    ],
    [
      'a script clip with only palette2 gets the rainbow first, then its palette',
      () => {
        const p = oneDeviceProject([
          track([clip({ effect: 'script', params: { script: 's1', palette2: 'fire', 'ctl.level': 0.25 } })]),
        ]);
        p.scripts = [{ id: 's1', name: 'S', source: SCRIPT_SRC }];
        p.palettes = [
          {
            id: 'fire',
            name: 'f',
            stops: [
              { pos: 0, color: '#ff0000' },
              { pos: 1, color: '#ffff00' },
            ],
          },
        ];
        return p;
      },
      (r) => {
        const pal = r.clips[0]!.paramList.filter((x) => x.id === P.PALETTE).map((x) => x.value);
        expect(pal).toEqual([0, 1]);
        expect(r.palettes[0]!.stops).toEqual(SCRIPT_RAINBOW_STOPS);
        expect(r.scripts.length).toBe(1);
        expect(paramsOf(r).find((x) => x[0] === 'CTRL0')).toEqual(['CTRL0', 0, 16384]);
        expect(paramsOf(r).find((x) => x[0] === 'BPM')).toEqual(['BPM', 0, 120 * 65536]);
      },
    ],
    [
      'the same pattern used by two clips of equal pixel length is stored once',
      () =>
        oneDeviceProject([
          track([
            clip({ effect: 'pattern', params: { pattern: 'lib.pat.solid.red' } }),
            clip({ effect: 'pattern', params: { pattern: 'lib.pat.solid.red' }, start: 2000, end: 3000 }),
            clip({
              effect: 'pattern',
              params: { pattern: 'lib.pat.solid.red' },
              start: 3000,
              end: 3500,
              segment: { kind: 'segment', id: 'fwd' },
            }),
          ]),
        ]),
      (r) => {
        expect(r.patterns.map((x) => x.length)).toEqual([100, 10]);
        expect(r.clips.map((c) => c.paramList[0]!.value)).toEqual([0, 0, 1]);
      },
    ],
  ];
  for (const [name, make, check] of cases) {
    it(name, () => {
      const p = make();
      check(inspect(p), p);
    });
  }

  it('recompiles only the device a one-clip edit touches', () => {
    const p = oneDeviceProject();
    p.devices.push({ ...p.devices[0]!, id: 'dev2', name: 'Other' });
    p.tracks = [
      track([clip({ effect: 'solid' })], { target: { kind: 'devices', deviceIds: ['dev'] } }),
      track([clip({ effect: 'rainbow' })], { target: { kind: 'devices', deviceIds: ['dev2'] } }),
    ];
    const cache = new CompileCache();
    compileProjectDetailed(p, { cache });
    expect([cache.hits, cache.misses]).toEqual([0, 2]);
    const edited = structuredClone(p);
    edited.tracks[0]!.clips[0]!.params.color = '#00ff00';
    const r = compileProjectDetailed(edited, { cache });
    expect([cache.hits, cache.misses]).toEqual([1, 3]);
    expect([r.devices.get('dev')!.cached, r.devices.get('dev2')!.cached]).toEqual([false, true]);
    edited.devices.pop();
    compileProjectDetailed(edited, { cache });
    expect([...cache.devices.keys()]).toEqual(['dev']);
  });
});

describe('pattern pooling', () => {
  it('keeps two patterns whose FNV-1a of the joined colours collide apart', () => {
    // Search colour pairs for a 32-bit collision (birthday bound: some 10^5 tries).
    const seen = new Map<number, string[]>();
    let pair: [string[], string[]] | null = null;
    for (let i = 0; !pair; i++) {
      const colors = [
        `#${(i & 0xffffff).toString(16).padStart(6, '0')}`,
        `#${((i * 2654435761) >>> 8).toString(16).padStart(6, '0').slice(0, 6)}`,
      ];
      const h = fnv1a32(colors.join(','));
      const other = seen.get(h);
      if (other && other.join() !== colors.join()) pair = [other, colors];
      else seen.set(h, colors);
    }
    const p = oneDeviceProject([
      track([
        clip({ effect: 'pattern', params: { pattern: 'a' } }),
        clip({ effect: 'pattern', params: { pattern: 'b' }, start: 1000, end: 2000 }),
      ]),
    ]);
    p.patterns = [
      { id: 'a', name: 'a', category: 'x', tags: [], pixels: pair[0], fit: 'repeat' },
      { id: 'b', name: 'b', category: 'x', tags: [], pixels: pair[1], fit: 'repeat' },
    ];
    const r = inspect(p);
    expect(r.patterns.length).toBe(2);
    expect(r.clips.map((c) => c.paramList[0]!.value)).toEqual([0, 1]);
    expect(Array.from(r.patterns[1]!.rgb.subarray(0, 6))).toEqual(
      Array.from(
        resamplePattern(
          pair[1].map((c) => parseInt(c.slice(1), 16)),
          2,
          'repeat',
        ),
      ),
    );
  });
});

describe('helpers', () => {
  it('gives the unit factors', () => {
    const c = { n: 50, bpm: 120, rps: 2, width: 40, pitch: 0.01 };
    const rows: [Parameters<typeof unitFactor>[0], Parameters<typeof unitFactor>[1], number][] = [
      ['px/s', 'position', 1],
      ['col/s', 'columns', 1],
      ['Hz', 'frequency', 1],
      ['seg/s', 'position', 50],
      ['m/s', 'position', 100],
      ['px/beat', 'position', 2],
      ['cycles/beat', 'position', 100],
      ['cycles/beat', 'frequency', 2],
      ['cols/rev', 'columns', 2],
      ['per-beat', 'columns', 80],
      ['per-beat', 'frequency', 2],
      ['per-rev', 'position', 100],
      ['per-rev', 'columns', 80],
      ['per-rev', 'frequency', 2],
    ];
    for (const [unit, target, f] of rows) expect(unitFactor(unit, target, c), `${unit} ${target}`).toBeCloseTo(f, 12);
    expect(unitFactor('m/s', 'position', { ...c, pitch: 0 })).toBe(0);
  });

  it('resamples patterns by each fit', () => {
    const cols = [1, 2, 3];
    const idx = (fit: Parameters<typeof resamplePattern>[2], n: number) => {
      const b = resamplePattern(cols, n, fit);
      return Array.from({ length: n }, (_, i) => b[3 * i + 2]);
    };
    expect(idx('stretch', 7)).toEqual([1, 1, 2, 2, 2, 3, 3]);
    expect(idx('repeat', 5)).toEqual([1, 2, 3, 1, 2]);
    expect(idx('crop', 5)).toEqual([1, 2, 3, 0, 0]);
    expect(idx('center', 6)).toEqual([0, 1, 2, 3, 0, 0]);
    expect(idx('center', 1)).toEqual([2]);
  });

  it('pads and resamples palette stops', () => {
    expect(paletteToStops([])).toEqual([
      { pos: 0, r: 0, g: 0, b: 0 },
      { pos: 255, r: 255, g: 255, b: 255 },
    ]);
    expect(
      paletteToStops([
        { pos: 1, color: 0xff0000 },
        { pos: 0.2, color: 0x00ff00 },
      ]).map((s) => s.pos),
    ).toEqual([0, 51, 255]);
  });

  it('integrates a constant speed into a straight line of two points', () => {
    expect(integrateSpeedCurve({ points: [{ t: 0, v: 10, shape: 'hold' }] }, 2, 1000)).toEqual([
      { tMs: 0, value: 0, shape: 1 },
      { tMs: 1000, value: 20 * 65536, shape: 1 },
    ]);
  });

  it('hashes texts with cyrb53', () => {
    expect(fastHash('')).toMatch(/^[0-9a-f]{16}0$/);
    expect(fastHash('abc')).not.toBe(fastHash('abd'));
    expect(fastHash('a'.repeat(40)).endsWith((40).toString(36))).toBe(true);
  });
});

describe('warnings and errors', () => {
  it('words each warning and error', () => {
    const p = oneDeviceProject([
      track([
        clip({ effect: 'pattern', params: { pattern: 'nope' } }),
        clip({ effect: 'solid', segment: { kind: 'segment', id: 'zz' }, start: 10 }),
        clip({ effect: 'colorcycle', params: { palette: 'gone' }, start: 20 }),
        clip({ effect: 'pulse', params: { from: 'sideways' }, start: 30 }),
        clip({ effect: 'picture', params: { pictures: ['pic'], polar: true }, start: 40 }),
        clip({ effect: 'picture', params: { pictures: ['nopic'], mode: 'beat' }, start: 50 }),
        clip({ effect: 'script', params: {}, start: 60 }),
        clip({ effect: 'script', params: { script: 'zz' }, start: 70 }),
        clip({ effect: 'solid', start: 80, end: 80 }),
      ]),
    ]);
    p.pictures = [
      {
        id: 'pic',
        name: 'Logo',
        assetId: 'asset1',
        width: 2,
        height: 2,
        fit: 'stretch',
        flipVertical: false,
        blackThreshold: 0,
      },
    ];
    const w = compileDevice(p, 'dev').warnings.map((x) => x.message);
    expect(w).toEqual([
      'pattern nope not found',
      'segment zz does not exist on Strip',
      'palette gone not found',
      'unknown from value sideways',
      'polar warp needs POV mode "angle"; ignored',
      'asset asset1 of picture "Logo" is missing',
      'picture nopic not found',
      'POV mode "beat": set the column rate in pictures per beat (per-beat)',
      'script clip has no script assigned (renders black)',
      'script zz not found (renders black)',
      'clip has zero length; skipped',
    ]);
  });

  it('stops a device with a CompileError', () => {
    const p = oneDeviceProject();
    expect(() => compileDevice(p, 'x')).toThrow(new CompileError('Device x not found'));
    const many = oneDeviceProject(Array.from({ length: 65 }, () => track([])));
    expect(() => compileDevice(many, 'dev')).toThrow(
      new CompileError('Device Strip: 65 tracks target it (max 64 layers)'),
    );
    expect(() => compileDevice(oneDeviceProject(Array.from({ length: 64 }, () => track([]))), 'dev')).not.toThrow();
    const bad = oneDeviceProject([track([clip({ effect: 'script', params: { script: 's' } })])]);
    bad.scripts = [
      { id: 's', name: 'Broken', source: 'export function render(index, count, time) {\n  rgb(nope, 0, 0)\n}\n' },
    ];
    expect(() => compileDevice(bad, 'dev')).toThrow(/^Script "Broken": line 2:\d+: /);
    const missing = oneDeviceProject();
    missing.devices[0]!.profileId = 'no.such';
    const r = compileDevice(missing, 'dev');
    expect([r.pixelCount, r.warnings[0]!.message]).toEqual([1, 'profile no.such not found; using 1 px']);
  });
});
