import { describe, expect, it } from 'vitest';
import { generate } from '../../app/authoring/props/generators';
import { physicalLedCount, type Layout, type PropProfile } from '../../app/authoring/props/profile';
import { getTemplate, listTemplates } from '../../app/authoring/props/templates';
import {
  PolylineFrames,
  buildPropGeometry,
  propGeometry,
  type GeometrySource,
  type PropGeometry,
} from '../../app/explore/geometry/propGeometry';

type V = [number, number, number];
const at = (a: Float32Array, i: number): V => [a[i * 3]!, a[i * 3 + 1]!, a[i * 3 + 2]!];
const close = (got: V, want: V) => want.forEach((w, k) => expect(got[k]).toBeCloseTo(w, 5));

/** A one-strip prop with the given layout. */
function oneStrip(layout: Layout | undefined, count: number, extra: Partial<GeometrySource> = {}): GeometrySource {
  return {
    id: 'test.prop',
    type: 'custom',
    strips: [{ id: 's', output: 'o', count, ...(layout ? { layout } : {}) }],
    ...extra,
  };
}

describe('layouts', () => {
  it('puts a ring of 100 at radius 0.45 with its first LED at 1.8°', () => {
    const g = buildPropGeometry(oneStrip({ kind: 'ring', radius_m: 0.45, a0_deg: 0 }, 100));
    for (let i = 0; i < 100; i++) expect(Math.hypot(...at(g.positions, i))).toBeCloseTo(0.45, 6);
    const [x, y] = at(g.positions, 0);
    expect((Math.atan2(y, x) * 180) / Math.PI).toBeCloseTo(1.8, 4);
    close(at(g.tangents, 0), [-Math.sin(Math.PI / 100), Math.cos(Math.PI / 100), 0]);
  });

  const S = Math.SQRT1_2;
  it.each<[string, Layout, number, number, V, V, V]>([
    ['line', { kind: 'line', p0: [0, 0, 0], p1: [1, 0, 0] }, 4, 0, [0.125, 0, 0], [0, 1, 0], [1, 0, 0]],
    [
      'polyline',
      {
        kind: 'polyline',
        points: [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
        ],
      },
      4,
      3,
      [1, 0.75, 0],
      [-1, 0, 0],
      [0, 1, 0],
    ],
    [
      'polyline skipping',
      {
        kind: 'polyline',
        points: [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
        ],
        skipSegments: [0],
      },
      2,
      0,
      [1, 0.25, 0],
      [-1, 0, 0],
      [0, 1, 0],
    ],
    [
      'arc',
      { kind: 'arc', radius_m: 1, a0_deg: 0, a1_deg: 90 },
      2,
      0,
      [Math.cos(Math.PI / 8), Math.sin(Math.PI / 8), 0],
      [0, 0, 1],
      [-Math.sin(Math.PI / 8), Math.cos(Math.PI / 8), 0],
    ],
    [
      'arc backwards',
      { kind: 'arc', radius_m: 1, a0_deg: 90, a1_deg: 0 },
      2,
      1,
      [Math.cos(Math.PI / 8), Math.sin(Math.PI / 8), 0],
      [0, 0, 1],
      [Math.sin(Math.PI / 8), -Math.cos(Math.PI / 8), 0],
    ],
    ['spokes', { kind: 'spokes', spokeCount: 2, perSpoke: 2, rOuter_m: 1 }, 4, 2, [-0.25, 0, 0], [0, 0, 1], [-1, 0, 0]],
    ['box edges', { kind: 'box_edges', edge_m: 1, perEdge: 1 }, 12, 0, [0, -0.5, -0.5], [0, -S, -S], [1, 0, 0]],
    [
      'polygon edges',
      { kind: 'polygon_edges', sides: 4, radius_m: 1, perEdge: 1 },
      4,
      0,
      [-0.5, 0.5, 0],
      [0, 0, 1],
      [-S, -S, 0],
    ],
    [
      'matrix',
      { kind: 'matrix', rows: 2, cols: 3, pitch_m: 0.01, serpentine: true },
      6,
      3,
      [0.01, -0.005, 0],
      [0, 0, 1],
      [-1, 0, 0],
    ],
    [
      'explicit',
      {
        kind: 'explicit',
        positions: [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
        ],
      },
      3,
      1,
      [1, 0, 0],
      [0, 0, -1],
      [S, S, 0],
    ],
    [
      'explicit with emitNormal',
      {
        kind: 'explicit',
        positions: [
          [0, 0, 0],
          [1, 0, 0],
        ],
        emitNormal: [0, 2, 0],
      },
      2,
      0,
      [0, 0, 0],
      [0, 1, 0],
      [1, 0, 0],
    ],
  ])('places a %s', (_what, layout, count, i, pos, normal, tangent) => {
    const g = buildPropGeometry(oneStrip(layout, count));
    expect(g.warnings).toEqual([]);
    expect(g.ledCount).toBe(count);
    close(at(g.positions, i), pos);
    close(at(g.normals, i), normal);
    close(at(g.tangents, i), tangent);
  });

  it('winds a helix around its centreline', () => {
    const r = 0.005;
    const g = buildPropGeometry(
      oneStrip(
        {
          kind: 'helix',
          points: [
            [0, 0, 0],
            [0.02, 0, 0],
          ],
          helixRadius_m: r,
          helixPitch_m: 0.02,
        },
        8,
      ),
    );
    for (let i = 0; i < 8; i++) {
      const [x, y, z] = at(g.positions, i);
      expect(x).toBeCloseTo(((i + 0.5) / 8) * 0.02, 6);
      expect(Math.hypot(y, z)).toBeCloseTo(r, 6);
      close(at(g.normals, i), [0, y / r, z / r]);
      const t = at(g.tangents, i);
      expect(t[0]).toBeCloseTo(1 / Math.hypot(1, (2 * Math.PI * r) / 0.02), 5);
    }
    expect(g.centreline!.length).toBeCloseTo(0.02, 9);
    expect(Math.hypot(g.centreline!.offsetN[3]!, g.centreline!.offsetB[3]!)).toBeCloseTo(r, 6);
  });

  it('carries the normal around a bent polyline by parallel transport', () => {
    const f = new PolylineFrames([
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [1, 1, 1],
      [2, 1, 1],
    ]);
    expect(f.normals.map((n) => n.map((c) => Math.round(c * 1e9) / 1e9 + 0))).toEqual([
      [0, 1, 0],
      [-1, 0, 0],
      [-1, 0, 0],
      [0, 0, 1],
    ]);
    f.normals.forEach((n, k) =>
      expect(Math.abs(n[0] * f.dirs[k]![0] + n[1] * f.dirs[k]![1] + n[2] * f.dirs[k]![2])).toBeLessThan(1e-12),
    );
    expect(f.at(2.5).pos).toEqual([1, 1, 0.5]);
    expect(() => new PolylineFrames([[0, 0, 0]])).toThrow('polyline needs at least 2 points');
    expect(() => buildPropGeometry(oneStrip({ kind: 'polyline', points: [[0, 0, 0]] }, 2))).toThrow(
      'polyline layout needs >= 2 points',
    );
  });

  it('fails on an unknown layout kind', () => {
    expect(() => buildPropGeometry(oneStrip({ kind: 'blob' } as never, 2))).toThrow('unknown layout kind "blob"');
  });

  it('applies the transform as scale, then Rx·Ry·Rz, then translation', () => {
    const line = (transform: object): Layout => ({ kind: 'line', p0: [0, 0, 0], p1: [1, 0, 0], transform }) as Layout;
    const g = buildPropGeometry(oneStrip(line({ t: [1, 0, 0], r_euler_deg: [0, 0, 90], s: [2, 1, 1] }), 1));
    close(at(g.positions, 0), [1, 1, 0]);
    close(at(g.tangents, 0), [0, 1, 0]);
    // Rz applies first to a vector: Rx(90)·Ry(90)·(1, 0, 0) = (0, 1, 0), not Rz·Ry·Rx's (0, 0, −1).
    const h = buildPropGeometry(oneStrip(line({ r_euler_deg: [90, 90, 0] }), 1));
    close(at(h.tangents, 0), [0, 1, 0]);
  });

  it('reconciles counts: a box of 30 makes 36 and keeps 30; short layouts repeat their last LED', () => {
    const g = buildPropGeometry(oneStrip({ kind: 'box_edges', edge_m: 1 }, 30));
    expect(g.ledCount).toBe(30);
    expect(g.warnings).toEqual(['strip s: layout box_edges produced 36 LEDs but strip count is 30']);
    // LED 29 is the last of edge 9, from corner 1 (+,−,−) to corner 3 (+,+,−).
    close(at(g.positions, 29), [0.5, -0.5 + 2.5 / 3, -0.5]);
    const e = buildPropGeometry(
      oneStrip(
        {
          kind: 'explicit',
          positions: [
            [0, 0, 0],
            [1, 0, 0],
          ],
        },
        4,
      ),
    );
    expect(e.warnings).toEqual(['strip s: layout explicit produced 2 LEDs but strip count is 4']);
    close(at(e.positions, 3), [1, 0, 0]);
    const none = buildPropGeometry(oneStrip({ kind: 'explicit', positions: [] }, 2));
    close(at(none.positions, 1), [0, 0, 0]);
    close(at(none.tangents, 1), [1, 0, 0]);
  });

  it('lays a strip without a layout along +x at 6.9 mm', () => {
    const g = buildPropGeometry(oneStrip(undefined, 3));
    expect(g.warnings).toEqual(['strip s has no layout']);
    close(at(g.positions, 2), [0.0138, 0, 0]);
  });
});

describe('branches and the pixel map', () => {
  it('gives 12 LEDs with six branches 84 copies sharing the pixels', () => {
    const branch = (k: number) => ({ id: `b${k}`, layout: { kind: 'line', p0: [0, k, 0], p1: [1, k, 0] } as Layout });
    const g = buildPropGeometry({
      id: 't',
      type: 'fan',
      strips: [{ id: 's', output: 'o', count: 12, layout: { kind: 'line' }, branches: [1, 2, 3, 4, 5, 6].map(branch) }],
      pixels: { count: 12, map: [{ range: [0, 11], targets: [{ strip: 's', start: 0, reverse: true }] }] },
    });
    expect(g.ledCount).toBe(84);
    expect(g.electricalCount).toBe(12);
    for (let b = 0; b <= 6; b++) {
      const copy = b * 12 + 3;
      expect(g.ledBranch[copy]).toBe(b);
      expect(g.ledElectrical[copy]).toBe(3);
      expect(g.ledToPixel[copy]).toBe(8);
    }
  });

  it('maps a reversed entry from its end and warns on what it cannot map', () => {
    const g = buildPropGeometry({
      id: 't',
      type: 'custom',
      strips: [
        { id: 'a', output: 'o', count: 6, layout: { kind: 'line' } },
        { id: 'b', output: 'o', count: 2, layout: { kind: 'line' } },
      ],
      pixels: {
        count: 5,
        map: [
          { range: [2, 5], targets: [{ strip: 'a', start: 1, reverse: true }] },
          {
            range: [0, 2],
            targets: [
              { strip: 'b', start: 0 },
              { strip: 'c', start: 0 },
            ],
          },
        ],
      },
    });
    expect(Array.from(g.ledToPixel)).toEqual([-1, -1, 4, 3, 2, -1, 0, 1]);
    expect(g.warnings).toEqual(['pixel 2 maps outside strip b', 'pixel map references unknown strip c']);
    expect(g.stripBase).toEqual([0, 6]);
  });

  it('shows electrical LED e as pixel e without a map', () => {
    const g = buildPropGeometry({ ...oneStrip({ kind: 'line' }, 4), pixels: { count: 3 } as never });
    expect(Array.from(g.ledToPixel)).toEqual([0, 1, 2, -1]);
    expect(buildPropGeometry(oneStrip({ kind: 'line' }, 2)).pixelCount).toBe(2);
  });

  it('gives every template ledCount = physicalLedCount, a pixel on every copy and no warnings', () => {
    for (const t of listTemplates()) {
      const g = propGeometry(t);
      expect(g.ledCount, t.id).toBe(physicalLedCount(t));
      expect(g.warnings, t.id).toEqual([]);
      expect(
        g.ledToPixel.every((p) => p >= 0 && p < g.pixelCount),
        t.id,
      ).toBe(true);
    }
  });
});

describe('optical values', () => {
  it('defaults gamma to 2.2 and the PWM figure by chip, else 19200', () => {
    const bare = buildPropGeometry(oneStrip({ kind: 'line' }, 2));
    expect([bare.gamma, bare.pwmHz, bare.povSupported]).toEqual([2.2, 19200, false]);
    const chip = (model: string, pwmHz?: number) =>
      buildPropGeometry(
        oneStrip({ kind: 'line' }, 2, { ledChip: { model, protocol: 'clocked', colorOrder: 'RGB', pwmHz } as never }),
      ).pwmHz;
    expect(chip('XY9000')).toBe(19200);
    expect(chip('WS2812B')).toBe(400);
    expect(chip('WS2812B', 1000)).toBe(1000);
    const t = propGeometry(getTemplate('lf.visualpoi.apa102.72')!);
    expect([t.gamma, t.pwmHz, t.povSupported]).toEqual([2.5, 19200, true]);
    expect(buildPropGeometry(oneStrip({ kind: 'line' }, 2, { type: 'visual_poi' })).povSupported).toBe(true);
  });

  it('sizes the LEDs from the median spacing, clamped', () => {
    expect(propGeometry(getTemplate('lf.poi.apa102.20')!).ledRadius).toBeCloseTo(0.007 * 0.75, 6);
    expect(buildPropGeometry(oneStrip({ kind: 'line', p0: [0, 0, 0], p1: [0.0001, 0, 0] }, 10)).ledRadius).toBeCloseTo(
      0.007 * 0.75,
      6,
    );
    expect(buildPropGeometry(oneStrip({ kind: 'line' }, 2)).ledRadius).toBe(0.012);
    const g = propGeometry(getTemplate('lf.poi.apa102.20')!);
    expect(g.bounds.center[0]).toBeCloseTo(0.525, 6);
    expect(g.bounds.radius).toBeCloseTo(0.14 / 2 - 0.14 / 40, 6);
    expect(buildPropGeometry(oneStrip({ kind: 'line' }, 1)).bounds.radius).toBe(0.05);
  });

  it('keeps a centreline only for one strip with one line, polyline or helix', () => {
    const hose = propGeometry(getTemplate('lf.hose.2m.helix')!);
    expect(hose.centreline!.s).toHaveLength(240);
    expect(hose.centreline!.length).toBeCloseTo(2, 9);
    expect(propGeometry(getTemplate('lf.poi.apa102.20')!).centreline!.points).toEqual([
      [0.455, 0, 0],
      [0.595, 0, 0],
    ]);
    expect(propGeometry(getTemplate('lf.cube.12x20')!).centreline).toBeUndefined();
    expect(propGeometry(generate('poi', { stripsAroundAxis: 2 })).centreline).toBeUndefined();
    expect(propGeometry(getTemplate('lf.hoop.100')!).centreline).toBeUndefined();
  });

  it('is built once per profile object', () => {
    const t = getTemplate('lf.hoop.100')!;
    expect(propGeometry(t)).toBe(propGeometry(t));
    expect(propGeometry(structuredClone(t) as PropProfile)).not.toBe(propGeometry(t));
  });
});

describe('bodies', () => {
  const shapes = (g: PropGeometry) => g.bodies.map((b) => `${b.shape}:${b.material}`);
  it.each<[string, GeometrySource, string[]]>([
    ['a line', oneStrip({ kind: 'line' }, 2), ['capsule:pc_frosted']],
    ['a helix', oneStrip({ kind: 'helix', helixRadius_m: 0.01 }, 2), ['tube_path:silicone_diffuse']],
    [
      'a polyline',
      oneStrip(
        {
          kind: 'polyline',
          points: [
            [0, 0, 0],
            [1, 0, 0],
          ],
        },
        2,
      ),
      ['tube_path:pc_frosted'],
    ],
    ['a ring', oneStrip({ kind: 'ring' }, 2), ['torus:pc_frosted']],
    [
      'spokes of a fan',
      oneStrip({ kind: 'spokes', spokeCount: 2 }, 2, { type: 'fan' }),
      ['capsule:pc_frosted', 'capsule:pc_frosted', 'fan_sheet:fabric', 'capsule:black'],
    ],
    [
      'spokes of a dragon staff',
      oneStrip({ kind: 'spokes', spokeCount: 1, rInner_m: 0.05 }, 2, { type: 'dragon_staff' }),
      ['capsule:pc_frosted', 'sphere:black', 'cylinder:black'],
    ],
    [
      'box edges',
      oneStrip({ kind: 'box_edges' }, 12),
      [...Array(12).fill('cylinder:pc_frosted'), ...Array(8).fill('box:black')],
    ],
    [
      'polygon edges',
      oneStrip({ kind: 'polygon_edges', sides: 3 }, 3),
      Array(3).fill(['cylinder:pc_frosted', 'sphere:black']).flat(),
    ],
    ['a matrix', oneStrip({ kind: 'matrix', rows: 2, cols: 4 }, 8), ['box:black']],
    ['explicit points', oneStrip({ kind: 'explicit', positions: [[0, 0, 0]] }, 1), []],
  ])('derives them from %s', (_what, profile, want) => expect(shapes(buildPropGeometry(profile))).toEqual(want));

  it('sizes derived bodies by prop type', () => {
    const line = (type: PropProfile['type']) =>
      buildPropGeometry(oneStrip({ kind: 'line' }, 2, { type })).bodies[0] as { r: number };
    expect([line('hose').r, line('visual_poi').r, line('custom').r]).toEqual([0.011, 0.013, 0.012]);
    const m = buildPropGeometry(oneStrip({ kind: 'matrix', rows: 2, cols: 4, pitch_m: 0.01 }, 8)).bodies[0] as {
      size: V;
    };
    close(m.size, [0.05, 0.03, 0.004]);
    const capsule = line('custom') as unknown as { p0: V; p1: V };
    close(capsule.p0, [-0.01, 0, 0]);
    close(capsule.p1, [1.01, 0, 0]);
  });

  it('gives a poi its tether and handle unless the LEDs start within 3 cm, and a staff its shaft', () => {
    const poi = propGeometry(getTemplate('lf.poi.apa102.20')!);
    expect(shapes(poi)).toEqual(['capsule:pc_frosted', 'cylinder:black', 'sphere:black']);
    const tether = poi.bodies[1] as { p1: V; r: number };
    expect(tether.p1[0]).toBeCloseTo(0.455 + 0.14 / 40 - 0.015, 6);
    expect(tether.r).toBe(0.0025);
    const near = buildPropGeometry(oneStrip({ kind: 'line', p0: [0.02, 0, 0], p1: [0.2, 0, 0] }, 10, { type: 'poi' }));
    expect(shapes(near)).toEqual(['capsule:pc_frosted']);
    const vpoi = propGeometry(getTemplate('lf.visualpoi.apa102.72')!);
    expect(shapes(vpoi)).toEqual(['capsule:pc_frosted', 'cylinder:black', 'sphere:black']);
    const staff = propGeometry(getTemplate('lf.staff.2x36')!);
    const shaft = staff.bodies.find((b) => b.id === 'shaft') as { p0: V; p1: V; r: number };
    expect(shaft.p0[0]).toBeCloseTo(-0.75 + 0.15 / 36 - 0.01, 6);
    expect(shaft.r).toBe(0.009);
  });

  it('reads given bodies with their defaults and drops what it cannot draw', () => {
    const g = buildPropGeometry(
      oneStrip({ kind: 'line' }, 2, {
        geometry: {
          bodies: [
            { id: 'c', shape: 'cylinder', material: 'glass' as never },
            { id: 'b', shape: 'box', params: { w: 0.2 } },
            { id: 'f', shape: 'fan_sheet' },
            { id: 't', shape: 'tube_path', params: { points: [[0, 0, 0]] } },
            { id: 'm', shape: 'mesh' },
            { id: 'k', shape: 'box_frame' as never, params: { edge_m: 1 } },
            { id: 'p', shape: 'polygon_frame' as never, params: { sides: 4, radius_m: 1 } },
            { id: 'q', shape: 'torus', transform: { t: [0, 1, 0] } },
          ],
        },
      }),
    );
    expect(g.bodies.map((b) => `${b.id}:${b.shape}:${b.material}`)).toEqual([
      'c:cylinder:pc_frosted',
      'b:box:pc_frosted',
      'f:fan_sheet:fabric',
      'k:tube_path:pc_frosted',
      'p:tube_path:pc_frosted',
      'q:torus:pc_frosted',
    ]);
    expect(g.bodies[0]).toMatchObject({ p0: [-0.1, 0, 0], p1: [0.1, 0, 0], r: 0.01 });
    expect(g.bodies[1]).toMatchObject({ size: [0.2, 0.1, 0.1] });
    expect(g.bodies[2]).toMatchObject({ rInner: 0.03, rOuter: 0.4, a0_deg: 0, a1_deg: 180 });
    const frame = g.bodies[3] as { points: V[]; closed: boolean };
    expect([frame.points.length, frame.closed]).toEqual([16, false]);
    const edges = new Set(frame.points.slice(1).map((p, k) => [frame.points[k]!.join(), p.join()].sort().join('|')));
    expect(edges.size).toBe(12);
    const square = g.bodies[4] as { points: V[]; closed: boolean };
    expect(square.closed).toBe(true);
    close(square.points[0]!, [0, 1, 0]);
    expect(g.bodies[5]).toMatchObject({ R: 0.45, r: 0.01, a0_deg: 0, a1_deg: 360, transform: { t: [0, 1, 0] } });
  });
});
