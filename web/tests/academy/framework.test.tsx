// The widgets' shared pieces: control value texts and behaviour, checksums, the picture builders,
// the prop stage's wiring to the stage view, the strip view's cells and gamma, and the thumbnail's
// projection, outlines and fit.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { decodePng } from '../../app/authoring/compiler/pictures';
import { sha256Hex } from '../../app/authoring/hash';
import type { PropProfile } from '../../app/authoring/props/profile';
import { propGeometry, type BodyShape, type V3 } from '../../app/explore/geometry/propGeometry';
import { IDENTITY } from '../../app/explore/geometry/vec';
import type { StageViewProps } from '../../app/explore/stage/StageView';
import { crc32, fnv1a32 } from '../../academy/src/widgets/checksums';
import {
  ControlGrid,
  RangeControl,
  SegmentedChoice,
  SelectChoice,
  Stat,
  Stats,
  rangeText,
} from '../../academy/src/widgets/controls';
import { builtinProfile } from '../../academy/src/widgets/demoProject';
import { displayLevel, displayTable } from '../../academy/src/widgets/gamma';
import { pictureAsset, textPictureWidth } from '../../academy/src/widgets/pictures';
import { PropStage } from '../../academy/src/widgets/PropStage';
import { previewSpec } from '../../app/explore/stage/PropPreview3D';
import { StripView, stripCells, stripLabel } from '../../academy/src/widgets/StripView';
import {
  bodyOutline,
  drawThumbnail,
  fitPoints,
  project,
  resolveView,
  thumbnailLayout,
} from '../../academy/src/widgets/thumbnail';

const stageProps: StageViewProps[] = [];
vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: StageViewProps) => {
    stageProps.push(p);
    return <div data-testid={p.testId} />;
  },
}));

afterEach(cleanup);

describe('controls', () => {
  it.each([
    [3.6, 1, undefined, undefined, '4'],
    [3.6, 1, 'px', undefined, '4 px'],
    [7, 5, 'ms', undefined, '7 ms'],
    [0.456, 0.05, undefined, undefined, '0.46'],
    [0.456, 0.1, undefined, undefined, '0.5'],
    [12.34, 0.5, 'Hz', undefined, '12.3 Hz'],
    [0.5, 0.01, '%', (v: number) => String(v * 100), '50 %'],
    [0.5, 1, undefined, (v: number) => `${v}!`, '0.5!'],
  ])('value %s at step %s with unit %s reads as the table says', (value, step, unit, format, want) => {
    expect(rangeText(value, step, unit, format)).toBe(want);
  });

  it('a range control shows its value, changes, and a double click restores the default', () => {
    const seen: number[] = [];
    function Harness({ withDefault }: { withDefault: boolean }) {
      const [v, setV] = useState(0.25);
      return (
        <RangeControl
          label={withDefault ? 'Gain' : 'Other'}
          value={v}
          min={0}
          max={1}
          step={0.05}
          unit="x"
          defaultValue={withDefault ? 1 : undefined}
          onChange={(n) => (seen.push(n), setV(n))}
        />
      );
    }
    const { container } = render(
      <>
        <Harness withDefault />
        <Harness withDefault={false} />
      </>,
    );
    const [gain, other] = container.querySelectorAll('label.ctl-range');
    expect(gain!.textContent).toContain('Gain');
    expect(gain!.querySelector('.ctl-value')!.textContent).toBe('0.25 x');
    fireEvent.change(screen.getByRole('slider', { name: 'Gain' }), { target: { value: '0.4' } });
    expect(gain!.querySelector('.ctl-value')!.textContent).toBe('0.40 x');
    fireEvent.doubleClick(screen.getByRole('slider', { name: 'Gain' }));
    expect(gain!.querySelector('.ctl-value')!.textContent).toBe('1.00 x');
    fireEvent.doubleClick(screen.getByRole('slider', { name: 'Other' }));
    expect(other!.querySelector('.ctl-value')!.textContent).toBe('0.25 x');
    expect(seen).toEqual([0.4, 1]);
  });

  it('choices, grid and stats carry their classes and report the chosen value', () => {
    const picked: string[] = [];
    const opts = [
      { value: 'a', label: 'Alpha' },
      { value: 'b', label: 'Beta' },
    ];
    const { container } = render(
      <ControlGrid>
        <SegmentedChoice label="Mode" value="a" options={opts} onChange={(v) => picked.push(v)} />
        <SelectChoice label="Kind" value="a" options={opts} onChange={(v) => picked.push(v)} />
        <Stats>
          <Stat label="Power" value="4 W" tone="warn" />
          <Stat label="Plain" value="1" />
        </Stats>
      </ControlGrid>,
    );
    const grid = container.querySelector('.ctl-grid')!;
    expect(grid.querySelectorAll('.ctl-choice')).toHaveLength(2);
    const seg = grid.querySelector('.ctl-choice .ctl-seg')!;
    expect(screen.getByRole('radio', { name: 'Alpha' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'Beta' }));
    expect(seg.contains(screen.getByRole('radio', { name: 'Beta' }))).toBe(true);
    fireEvent.change(grid.querySelector('.ctl-choice select.ctl-select')!, { target: { value: 'b' } });
    expect(picked).toEqual(['b', 'b']);
    const stats = grid.querySelectorAll('.stats > .stat');
    expect([...stats].map((s) => s.className)).toEqual(['stat stat-warn', 'stat']);
    expect(stats[0]!.textContent).toBe('4 WPower');
  });
});

describe('checksums', () => {
  const utf8 = (s: string) => new TextEncoder().encode(s);
  it.each([
    ['CRC-32 of 123456789', crc32('123456789'), 0xcbf43926],
    ['CRC-32 continued from a seed', crc32('56789', crc32('1234')), 0xcbf43926],
    ['CRC-32 of bytes', crc32(utf8('123456789')), 0xcbf43926],
    ['CRC-32 of nothing', crc32(''), 0],
    ['CRC-32 of text as UTF-8', crc32('žluť'), crc32(utf8('žluť'))],
    ['FNV-1a of nothing', fnv1a32(''), 0x811c9dc5],
    ['FNV-1a of a', fnv1a32('a'), 0xe40c292c],
    ['FNV-1a of bytes', fnv1a32(Uint8Array.of(0x61)), 0xe40c292c],
    ['FNV-1a of text as UTF-8', fnv1a32('é'), fnv1a32(Uint8Array.of(0xc3, 0xa9))],
  ])('%s', (_name, got, want) => expect(got).toBe(want));
});

describe('pictures', () => {
  it.each([
    [0, 10, 24],
    [100, 20, 110],
    [100.2, 20, 111],
    [590, 20, 600],
    [2000, 40, 600],
  ])('text %s px wide, %s px tall: a picture %s px wide', (text, h, want) => {
    expect(textPictureWidth(text, h)).toBe(want);
  });

  it('a picture asset is the canvas as PNG under its content id, with the picture record', () => {
    const rgba = Uint8ClampedArray.of(255, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 255);
    const canvas = {
      width: 3,
      height: 1,
      getContext: () => ({ getImageData: () => ({ data: rgba }) }),
    } as unknown as HTMLCanvasElement;
    const assets = new Map<string, Uint8Array>();
    const pic = pictureAsset(canvas, 'pic.text', 'Text', assets);
    const png = assets.get(pic.assetId)!;
    expect(pic).toEqual({
      id: 'pic.text',
      name: 'Text',
      assetId: `${sha256Hex(png)}.png`,
      width: 3,
      height: 1,
      fit: 'stretch',
      flipVertical: false,
      blackThreshold: 12,
    });
    const back = decodePng(png);
    expect([back.width, back.height, [...back.data]]).toEqual([3, 1, [...rgba]]);
  });
});

describe('prop stage', () => {
  const poi = builtinProfile('lf.poi.apa102.20');

  it('places one device; a still poi hangs down; a motion preset is kept with its parameters', () => {
    expect(previewSpec(poi, 'preview', 'static').stage).toEqual({
      position: [0, 1.2, 0],
      rotationDeg: [0, 0, -90],
      motionPresetId: 'builtin:static',
    });
    const spin = previewSpec(poi, 'p2', 'builtin:poi.spin', { rpm: 60 });
    expect([spin.id, spin.stage.rotationDeg, spin.stage.motionPresetId, spin.stage.motionParams]).toEqual([
      'p2',
      0,
      'builtin:poi.spin',
      { rpm: 60 },
    ]);
  });

  it('a still prop runs at the clock; colours come from getColors with the device id; the overlay', () => {
    stageProps.length = 0;
    let now = 1000;
    const clockSpy = vi.spyOn(performance, 'now').mockImplementation(() => now);
    const calls: [string, number][] = [];
    const getColors = (id: string, t: number) => void calls.push([id, t]);
    const clock = { getShowTimeUs: () => 4_200_000 };
    const { container, rerender } = render(
      <PropStage profile={poi} getColors={getColors} clock={clock} overlay={<b>hi</b>} deviceId="dev" />,
    );
    let p = stageProps.at(-1)!;
    expect(container.firstElementChild!.className).toBe('viewport viewport-3d');
    expect(container.querySelector('.viewport-overlay')!.textContent).toBe('hi');
    expect([p.quality, p.lighting, p.autoRotate, p.trails, p.devices[0]!.id]).toEqual([
      'medium',
      'showroom',
      true,
      'off',
      'dev',
    ]);
    expect(p.time.getShowTimeUs()).toBe(4_200_000);
    p.getColors!('whatever', 17, new Uint8Array(3));
    expect(calls).toEqual([['dev', 17]]);

    rerender(
      <PropStage
        profile={poi}
        getColors={getColors}
        clock={clock}
        motionPresetId="builtin:poi.spin"
        autoRotate={false}
        lighting="stage"
        className="box"
      />,
    );
    p = stageProps.at(-1)!;
    expect(container.firstElementChild!.className).toBe('box');
    expect(container.querySelector('.viewport-overlay')).toBeNull();
    expect([p.lighting, p.autoRotate, p.trails, p.devices[0]!.id]).toEqual(['stage', false, 'eye', 'preview']);
    // A moving prop runs at the preview's own time, from its mount.
    now = 1500;
    expect(p.time.getShowTimeUs()).toBe(500_000);
    clockSpy.mockRestore();
  });
});

describe('strip view', () => {
  it.each([
    // width, label column, pixels -> cell width, gap
    [750, 150, 60, 10, 1],
    [750, 150, 120, 5, 1],
    [750, 150, 150, 4, 0],
    [750, 150, 300, 2, 0],
    [150, 150, 1, 10, 1],
    [100, 150, 5, 2, 0],
  ])('%s px wide with %s px of labels and %s pixels: cells of %s px, gap %s', (w, lw, n, cell, gap) => {
    expect(stripCells(w, lw, n)).toEqual({ cell, gap });
  });

  it('colours go through the gamma and back: unchanged at 2.2, darker mid-tones above it', () => {
    const t = displayTable(2.2);
    expect([...t]).toEqual(Array.from({ length: 256 }, (_, i) => i));
    expect(displayLevel(128, 4.4)).toBe(64);
    expect([displayLevel(0, 2.8), displayLevel(255, 2.8)]).toEqual([0, 255]);
    expect(displayLevel(128, 2.8)).toBeLessThan(128);
    expect(displayTable(2.8)).toBe(displayTable(2.8));
  });

  it('labels a row by device label, profile name or id; a click reports the row under it', () => {
    const hoop = builtinProfile('lf.hoop.100');
    expect(stripLabel({ id: 'a', label: 'Left', profile: hoop })).toBe('Left');
    expect(stripLabel({ id: 'a', profile: hoop })).toBe(hoop.name);
    expect(stripLabel({ id: 'a' })).toBe('a');
    const picked: string[] = [];
    render(
      <StripView
        devices={[{ id: 'a' }, { id: 'b' }, { id: 'c' }]}
        getColors={() => undefined}
        clock={{ getShowTimeUs: () => 0 }}
        onSelect={(id) => picked.push(id)}
      />,
    );
    const c = screen.getByRole('img');
    fireEvent.click(c, { clientY: 30 });
    fireEvent.click(c, { clientY: 65 });
    fireEvent.click(c, { clientY: 70 });
    expect(picked).toEqual(['b', 'c']);
  });
});

describe('profile thumbnail', () => {
  const [c35, s35, c25, s25] = [Math.cos(0.6108652), Math.sin(0.6108652), Math.cos(0.4363323), Math.sin(0.4363323)];
  it.each<[string, V3, V3]>([
    ['front', [1, 2, 3], [1, 2, 3]],
    ['side', [1, 2, 3], [3, 2, 1]],
    ['top', [1, 2, 3], [1, -3, 2]],
    ['iso', [1, 0, 0], [c35, -s35 * s25, -s35 * c25]],
    ['iso', [0, 1, 0], [0, c25, -s25]],
    ['iso', [0, 0, 1], [s35, c35 * s25, c35 * c25]],
  ])('%s view of %j', (view, p, want) => {
    const got = project(p, view as 'front');
    got.forEach((x, i) => expect(x).toBeCloseTo(want[i]!, 6));
  });

  it.each([
    ['cube', 'iso'],
    ['dragon_staff', 'iso'],
    ['chair', 'iso'],
    ['staff', 'front'],
    ['poi', 'front'],
    ['hoop', 'front'],
  ])('auto views a %s from the %s', (type, want) => expect(resolveView('auto', type)).toBe(want));

  const base = { id: 'b', material: 'pc_clear' as const, transform: IDENTITY };
  const near = (a: V3, b: V3) => a.forEach((x, i) => expect(x).toBeCloseTo(b[i]!, 9));
  it.each<[string, BodyShape, number, V3, V3]>([
    ['cylinder', { ...base, shape: 'cylinder', p0: [0, 0, 0], p1: [0, 1, 0], r: 0.01 }, 2, [0, 0, 0], [0, 1, 0]],
    ['sphere', { ...base, shape: 'sphere', center: [1, 2, 3], r: 0.5 }, 17, [1.5, 2, 3], [1.5, 2, 3]],
    [
      'open tube',
      {
        ...base,
        shape: 'tube_path',
        points: [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
        ],
        r: 0.01,
        closed: false,
      },
      3,
      [0, 0, 0],
      [1, 1, 0],
    ],
    [
      'closed tube',
      {
        ...base,
        shape: 'tube_path',
        points: [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
        ],
        r: 0.01,
        closed: true,
      },
      4,
      [0, 0, 0],
      [0, 0, 0],
    ],
    ['box', { ...base, shape: 'box', center: [0, 0, 1], size: [2, 4, 6] }, 5, [-1, -2, -2], [-1, -2, -2]],
    [
      'torus facing z',
      { ...base, shape: 'torus', center: [0, 0, 0], normal: [0, 0, 1], R: 2, r: 0.1, a0_deg: 0, a1_deg: 180 },
      33,
      [2, 0, 0],
      [-2, 0, 0],
    ],
    [
      'torus facing up',
      { ...base, shape: 'torus', center: [0, 0, 0], normal: [0, 1, 0], R: 1, r: 0.1, a0_deg: 0, a1_deg: 90 },
      33,
      [-1, 0, 0],
      [0, 0, 1],
    ],
    [
      'fan sheet: the centre, then its arc',
      {
        ...base,
        shape: 'fan_sheet',
        center: [0, 0, 0],
        normal: [0, 0, 1],
        rInner: 0.1,
        rOuter: 1,
        a0_deg: 0,
        a1_deg: 90,
      },
      34,
      [0, 0, 0],
      [0, 1, 0],
    ],
  ])('%s outline', (_name, body, count, first, last) => {
    const o = bodyOutline(body);
    expect(o.points).toHaveLength(count);
    near(o.points[0]!, first);
    near(o.points.at(-1)!, last);
  });

  it('outlines follow the body transform; the sphere lies on its circle, the torus arc passes the middle', () => {
    const moved = bodyOutline({
      ...base,
      transform: { m: [1, 0, 0, 0, 1, 0, 0, 0, 1], t: [0, 5, 0] },
      shape: 'cylinder',
      p0: [0, 0, 0],
      p1: [1, 0, 0],
      r: 0.01,
    });
    near(moved.points[1]!, [1, 5, 0]);
    const sphere = bodyOutline({ ...base, shape: 'sphere', center: [1, 2, 3], r: 0.5 }).points;
    for (const p of sphere) expect([Math.hypot(p[0] - 1, p[1] - 2), p[2]]).toEqual([expect.closeTo(0.5, 9), 3]);
    const torus = bodyOutline({
      ...base,
      shape: 'torus',
      center: [0, 0, 0],
      normal: [0, 0, 1],
      R: 2,
      r: 0.1,
      a0_deg: 0,
      a1_deg: 180,
    });
    near(torus.points[16]!, [0, 2, 0]);
  });

  it.each<[number, number, [number, number][], number, [number, number][]]>([
    // canvas, points, scale, where the corners land
    [
      200,
      200,
      [
        [0, 0],
        [2, 1],
      ],
      80,
      [
        [20, 140],
        [180, 60],
      ],
    ],
    [
      100,
      300,
      [
        [0, 0],
        [2, 1],
      ],
      40,
      [
        [10, 170],
        [90, 130],
      ],
    ],
    [
      100,
      100,
      [
        [1, -1],
        [1, 3],
      ],
      20,
      [
        [50, 90],
        [50, 10],
      ],
    ],
  ])('fit into %s × %s: one scale, 10 %% margins, centred, v up', (W, H, pts, scale, want) => {
    const fit = fitPoints(pts, W, H);
    expect(fit.scale).toBeCloseTo(scale, 9);
    pts.forEach(([u, v], i) => fit.toCanvas(u, v).forEach((x, k) => expect(x).toBeCloseTo(want[i]![k]!, 9)));
  });

  it('a single point: the extents count as at least a millimetre, the point sits in the middle', () => {
    const fit = fitPoints([[3, 3]], 100, 50);
    expect(fit.scale).toBeCloseTo(40 / 0.001, 6);
    expect(fit.toCanvas(3, 3)).toEqual([50, 25]);
  });

  const staff = builtinProfile('lf.staff.2x36');
  it('LEDs: inside the margins, farthest first, pixel colours through the gamma, dark pixels left out', () => {
    const geom = propGeometry(staff);
    const n = geom.pixelCount;
    const colours = new Uint8Array(n * 3);
    for (let i = 0; i < n; i += 2) colours.set([200, 100, 50], i * 3);
    const layout = thumbnailLayout(geom, 300, 120, { view: 'iso', colors: colours, showBodies: false });
    const litLeds = [...geom.ledToPixel].filter((px) => px >= 0 && px % 2 === 0).length;
    expect(layout.outlines).toEqual([]);
    expect(layout.leds).toHaveLength(litLeds);
    const lut = displayTable(geom.gamma);
    for (const l of layout.leds) {
      expect(l.rgb).toEqual([lut[200], lut[100], lut[50]]);
      expect(l.x).toBeGreaterThanOrEqual(30 - 1e-6);
      expect(l.x).toBeLessThanOrEqual(270 + 1e-6);
      expect(l.y).toBeGreaterThanOrEqual(12 - 1e-6);
      expect(l.y).toBeLessThanOrEqual(108 + 1e-6);
      expect(l.glow).toBeGreaterThanOrEqual(1.2);
      expect(l.glow).toBeLessThanOrEqual(6);
    }
    const depths = layout.leds.map((l) => l.depth);
    expect(depths).toEqual([...depths].sort((a, b) => a - b));
  });

  it('draws the background, then the outlines, then the glows added on top', () => {
    const log: string[] = [];
    const ctx = new Proxy(
      {},
      {
        get: (_t, k: string) =>
          k === 'createRadialGradient'
            ? () => ({ addColorStop: (at: number, c: string) => log.push(`stop ${at} ${c}`) })
            : (...a: unknown[]) => log.push(`${k}(${a.length})`),
        set: (_t, k: string, v: unknown) => (log.push(`${k}=${String(v)}`), true),
      },
    ) as CanvasRenderingContext2D;
    const one: PropProfile = { ...staff, id: 'x.one' };
    drawThumbnail(ctx, one, 100, 100, { colors: () => [0, 0, 255] });
    const at = (s: string) => log.indexOf(s);
    expect(log.slice(0, 4)).toEqual([
      'save(0)',
      'globalCompositeOperation=source-over',
      'fillStyle=#07080c',
      'fillRect(4)',
    ]);
    expect(at('lineCap=round')).toBeGreaterThan(0);
    expect(at('strokeStyle=rgba(170, 190, 230, 0.22)')).toBeGreaterThan(0);
    expect(at('globalCompositeOperation=lighter')).toBeGreaterThan(at('stroke(0)'));
    const b = displayTable(propGeometry(one).gamma)[255];
    expect(log).toContain(`stop 0 rgba(90, 90, ${Math.min(255, b! + 90)}, 0.95)`);
    expect(log).toContain(`stop 0.28 rgba(0, 0, ${b}, 0.75)`);
    expect(log).toContain(`stop 1 rgba(0, 0, ${b}, 0)`);
    expect(log.at(-1)).toBe('restore(0)');
  });
});
