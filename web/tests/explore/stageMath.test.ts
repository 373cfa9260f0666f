import { Matrix4 } from 'three';
import { describe, expect, it, vi } from 'vitest';
import { getTemplate } from '../../app/authoring/props/templates';
import { propGeometry } from '../../app/explore/geometry/propGeometry';
import { DeviceRig } from '../../app/explore/rig/deviceRig';
import { SpinTracker } from '../../app/explore/stage/spinTracker';
import {
  allocateLeds,
  cameraPreset,
  CameraMove,
  compositeTrail,
  compressPeak,
  focusDistance,
  FOV_DEG,
  gammaCacheSize,
  gammaTable,
  hueRun,
  ledSize,
  mapColours,
  QUALITY,
  rainbowColours,
  splitBudget,
  subSteps,
  TONE,
  trailConfig,
  TrailScheduler,
  type CameraScene,
} from '../../app/explore/stage/stageMath';
import { LedFrame } from '../../app/explore/stage/stageFrame';

const tan = (deg: number) => Math.tan((deg * Math.PI) / 360);

describe('camera presets', () => {
  const performers = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ x: n === 1 ? 0.5 : (i - 1.5) * 1.6, z: -2 }));
  const scene = (n: number, aspect: number): CameraScene => ({ performers: performers(n), props: [], aspect });
  const hfov = (aspect: number) => 2 * Math.atan(tan(FOV_DEG) * Math.max(0.5, aspect));
  // The audience distance worked by hand: width from the outermost performer, the wider of the two fits.
  const audienceD = (n: number, aspect: number) => {
    const ps = performers(n);
    const cx = ps.length ? ps.reduce((a, p) => a + p.x, 0) / ps.length : 0;
    const w = Math.max(3, ...ps.map((p) => 2 * Math.abs(p.x - cx) + 2.5));
    return Math.max(4, 1.05 * Math.max(w / 2 / Math.tan(hfov(aspect) / 2), 1.3 / tan(FOV_DEG)));
  };
  it.each([
    [0, 0.4],
    [0, 2],
    [1, 0.4],
    [1, 2],
    [4, 0.4],
    [4, 2],
  ])('%i performers at aspect %f', (n, aspect) => {
    const s = scene(n, aspect);
    const cx = n === 0 ? 0 : n === 1 ? 0.5 : 0;
    const cz = -2;
    const d = audienceD(n, aspect);
    expect(cameraPreset('audience', s)!.position[0]).toBeCloseTo(cx, 9);
    expect(cameraPreset('audience', s)!.position[2]).toBeCloseTo(cz + d, 9);
    expect(cameraPreset('audience', s)!.target).toEqual([cx, 1.15, cz]);
    expect(cameraPreset('top', s)!.position[1]).toBeCloseTo(1.2 * d, 9);
    expect(cameraPreset('side', s)!.position).toEqual([cx + d, 1.9, cz]);
    expect(cameraPreset('free', s)).toBeNull();
  });
  it('a narrow screen moves the camera back, four performers further than one', () => {
    const d = (n: number, a: number) => cameraPreset('audience', scene(n, a))!.position[2] + 2;
    expect(d(4, 0.4)).toBeGreaterThan(d(4, 2));
    expect(d(4, 0.4)).toBeGreaterThan(d(1, 0.4));
    // Nothing on stage: the fixed centre and at least 4 m.
    expect(cameraPreset('audience', scene(0, 2))!.target).toEqual([0, 1.15, -2]);
    expect(d(0, 2)).toBeGreaterThanOrEqual(4);
  });
  it.each([
    [0.4, []],
    [2, []],
    [0.4, [{ center: [1.5, 1, -2] as [number, number, number], radius: 0.6 }]],
    [2, [{ center: [1.5, 1, -2] as [number, number, number], radius: 0.6 }]],
  ])('hero distance at aspect %f', (aspect, props) => {
    const s: CameraScene = { performers: [{ x: 0, z: -2 }], props, aspect };
    const e = Math.max(0.9, ...props.map((p) => Math.abs(p.center[0]) + p.radius), 0.5);
    const want = Math.max(2.5, (1.12 * e) / Math.tan(hfov(aspect) / 2), 1.15 / tan(FOV_DEG));
    const pose = cameraPreset('hero', s)!;
    expect(pose.position[2]).toBeCloseTo(-2 + want, 9);
    expect(pose.position[1]).toBe(1.45);
    expect(pose.target).toEqual([0, 1.25, -2]);
  });
  it.each([
    [0.1, 0.4],
    [0.5, 2],
    [1, 1],
  ])('focus distance for radius %f at aspect %f', (r, aspect) => {
    const a = Math.min((FOV_DEG * Math.PI) / 180, hfov(aspect));
    expect(focusDistance(r, aspect)).toBeCloseTo(Math.max(0.35, 1.35 * r) / Math.tan(a / 2) + 0.3, 9);
  });
  it('the first move jumps, later ones ease over 650 ms', () => {
    const m = new CameraMove();
    const a = { position: [0, 0, 0] as [number, number, number], target: [0, 0, 0] as [number, number, number] };
    const b = { position: [10, 0, 0] as [number, number, number], target: [0, 1, 0] as [number, number, number] };
    expect(m.start(a, b, 0)).toEqual(b);
    expect(m.active).toBe(false);
    m.start(b, a, 1000);
    expect(m.sample(1000)!.position[0]).toBeCloseTo(10, 9);
    expect(m.sample(1325)!.position[0]).toBeCloseTo(5, 9);
    expect(m.sample(1650)!.position[0]).toBeCloseTo(0, 9);
    expect(m.active).toBe(false);
  });
});

describe('LED size', () => {
  const src = (type: string, spacing: number, ledRadius: number) => ({
    type,
    ledCount: 3,
    ledRadius,
    positions: [0, 0, 0, spacing, 0, 0, 2 * spacing, 0, 0],
    ledStrip: [0, 0, 0],
    ledBranch: [0, 0, 0],
  });
  it.each([
    // type, spacing, ledRadius → radius, along, radiusMm
    ['visual_poi', 0.01, 0.003, 0.003, 0.003, 5],
    ['visual_poi', 0.005, 0.003, 0.0021, 0.0021, 3],
    ['custom', 0.001, 0.003, 0.00042, 0.00042, 1],
    ['poi', 0.0166, 0.002, 0.0045, 0.010292, 5],
    ['staff', 0.005, 0.006, 0.006, 0.006, 7],
    ['poi', 0.01, 0.05, 0.05, 0.05, 40],
    ['visual_poi', 0.2, 0.5, 0.084, 0.084, 40],
  ])('%s at %f m with LED radius %f', (type, s, lr, radius, along, mm) => {
    const z = ledSize(src(type, s, lr));
    expect(z.radius).toBeCloseTo(radius, 9);
    expect(z.along).toBeCloseTo(along, 9);
    expect(z.radiusMm).toBe(mm);
  });
  it('counts only neighbours on the same strip and branch; none gives 0.007', () => {
    const g = src('poi', 0.01, 0.001);
    expect(ledSize({ ...g, ledStrip: [0, 1, 2] }).spacing).toBe(0.007);
    expect(ledSize({ ...g, ledBranch: [0, 0, 1] }).spacing).toBeCloseTo(0.01, 12);
  });
  it('gamma tables are cached per gamma rounded to 0.001', () => {
    const a = gammaTable(2.2);
    expect(gammaTable(2.2004)).toBe(a);
    const before = gammaCacheSize();
    expect(gammaTable(2.3)).not.toBe(a);
    expect(gammaCacheSize()).toBe(before + 1);
    expect(a[0]).toBe(0);
    expect(a[255]).toBe(1);
    expect(a[128]).toBeCloseTo(Math.pow(128 / 255, 2.2), 6);
  });
  it('maps pixels to LED copies; LEDs mapped to −1 are black', () => {
    const lut = gammaTable(1);
    const out = new Float32Array(9).fill(7);
    mapColours(new Uint8Array([255, 0, 0, 0, 255, 0]), [1, -1, 0], lut, out);
    expect([...out]).toEqual([0, 1, 0, 0, 0, 0, 1, 0, 0]);
  });
});

describe('trail scheduler', () => {
  const eye = () => new TrailScheduler(trailConfig('eye'));
  it('rendering the same time twice adds nothing', () => {
    const s = eye();
    expect(s.step(1, false).reemit).toBe(true);
    const again = s.step(1, false);
    expect(again.window).toBeNull();
    expect(again.clear).toBe(false);
    expect(again.decay).toBe(1);
  });
  it.each([
    ['backwards', 2, 1.5],
    ['by more than 0.25 s', 2, 2.26],
    ['from the start', 0.03, 0.1],
  ])('seeking %s clears and re-emits min(4 tau, t)', (_, t0, t1) => {
    const s = eye();
    s.step(t0, false);
    const w = s.step(t1, false);
    const ok = t1 < t0 || t1 - t0 > 0.25;
    if (ok) {
      expect(w.clear).toBe(true);
      expect(w.window![0]).toBeCloseTo(t1 - Math.min(0.24, t1), 12);
      expect(w.window![1]).toBe(t1);
    } else {
      expect(w.clear).toBe(false);
      expect(w.decay).toBeCloseTo(Math.exp(-(t1 - t0) / 0.06), 12);
      expect(w.window).toEqual([t0, t1]);
    }
  });
  it('re-emits a window shorter than 4 tau near the start', () => {
    const w = eye().step(0.1, false);
    expect(w.window).toEqual([0, 0.1]);
  });
  it('a camera move, or an image made anew, re-emits', () => {
    const s = eye();
    s.step(1, false);
    expect(s.step(1.01, true).reemit).toBe(true);
    expect(s.step(1.02, false, false).reemit).toBe(true);
    expect(s.step(1.03, false).reemit).toBe(false);
  });
  it('camera mode re-emits the shutter every frame and skips when nothing changed', () => {
    const s = new TrailScheduler(trailConfig({ mode: 'camera', shutterMs: 40 }));
    expect(s.step(1, false).window).toEqual([0.96, 1]);
    expect(s.step(1, false).window).toBeNull();
    expect(s.step(1, true).window).toEqual([0.96, 1]);
    expect(s.step(1.5, false).window![0]).toBeCloseTo(1.46, 12);
  });
  it('off clears once and draws nothing', () => {
    const s = new TrailScheduler(trailConfig(false));
    expect(s.step(1, false)).toMatchObject({ clear: true, window: null });
    expect(s.step(2, false)).toMatchObject({ clear: false, window: null });
  });
  it.each([
    [true, { mode: 'eye', tauMs: 60, shutterMs: 20, pwm: false, gain: 1 }],
    [false, { mode: 'off' }],
    ['camera', { mode: 'camera', tauMs: 60 }],
    [
      { tauMs: 120, gain: 2 },
      { mode: 'eye', tauMs: 120, gain: 2 },
    ],
    [
      { tauMs: -1, mode: 'bogus' as never },
      { mode: 'eye', tauMs: 60 },
    ],
  ])('trail option %j', (v, want) => {
    expect(trailConfig(v)).toMatchObject(want);
  });
});

describe('sub-steps and budget', () => {
  const preset = QUALITY.high;
  it.each([
    // delta, path, reemit, pov → k
    [1 / 60, 0.00005, false, false, 0], // a still prop emits nothing
    [1 / 60, 0.01, false, false, 4], // slow: the floor kMin × u
    [1 / 60, 1, false, false, 32], // fast: capped by kMax × u (u = 1)
    [0.1, 10, false, false, 48], // u capped at 1.5 outside re-emission: 32 × 1.5
    [0.24, 100, true, false, 461], // re-emitting: u = 14.4 → 32 × 14.4 caps it
    [1, 1000, true, false, 1024], // u capped at 32
    [1 / 60, 0.05, false, true, 19], // POV props use a third of the segment length
  ])('Δ %f path %f reemit %s pov %s', (delta, path, reemit, pov, k) => {
    expect(subSteps(delta, path, { reemit, pov, preset })).toBe(k);
  });
  it('the budget leaves props alone under the cap', () => {
    expect(
      splitBudget(
        [
          { k: 10, leds: 100, pov: true },
          { k: 10, leds: 100, pov: false },
        ],
        2000,
      ),
    ).toEqual([10, 10]);
  });
  it.each([
    // POV props over 70 %, the others take the rest.
    [
      [
        { k: 100, leds: 100, pov: true },
        { k: 100, leds: 100, pov: false },
      ],
      10000,
      [70, 30],
    ],
    // POV props under 70 %: the others get what is left.
    [
      [
        { k: 10, leds: 100, pov: true },
        { k: 100, leds: 100, pov: false },
      ],
      10000,
      [10, 90],
    ],
    // Only POV props: they get the whole cap.
    [[{ k: 100, leds: 100, pov: true }], 5000, [50]],
    // Only others.
    [
      [
        { k: 100, leds: 100, pov: false },
        { k: 0, leds: 50, pov: false },
      ],
      5000,
      [50, 0],
    ],
    // Never below 1.
    [[{ k: 3, leds: 10000, pov: false }], 100, [1]],
    // The buffer capacity caps a larger preset cap.
    [[{ k: 100, leds: 10000, pov: false }], 10_000_000, [40]],
  ])('split %j under %i', (items, cap, want) => {
    expect(splitBudget(items, cap)).toEqual(want);
  });
});

describe('composite curve', () => {
  it.each([
    [0.3, 0.3],
    [0.6, 0.6],
    [1, TONE.knee + 0.75 * (1 - Math.exp(-0.4 / 0.75))],
    [100, 1.35],
  ])('peak %f → %f', (m, want) => {
    expect(compressPeak(m)).toBeCloseTo(want, 9);
  });
  it('keeps the hue, glows only above the knee', () => {
    const dim = compositeTrail([0.2, 0.1, 0]);
    expect(dim.rgb).toEqual([0.2, 0.1, 0]);
    expect(dim.glow).toEqual([0, 0, 0]);
    const hot = compositeTrail([4, 2, 0]);
    expect(hot.rgb[0] / hot.rgb[1]).toBeCloseTo(2, 9);
    expect(hot.glow[0]).toBeGreaterThan(0);
  });
});

describe('spin tracker', () => {
  // A staff in the wall plane (x, y), spinning about z at `rps`, its LEDs along x.
  const staff = (rps: number, axis: 'z' | 'y' = 'z') => ({
    frameAt: (t: number, out = new Matrix4()) =>
      axis === 'z' ? out.makeRotationZ(2 * Math.PI * rps * t) : out.makeRotationY(2 * Math.PI * rps * t),
  });
  const leds = { positions: [-0.6, 0, 0, 0.6, 0, 0], ledCount: 2 };
  it.each([
    [0.4, false],
    [0.5, true],
    [5, true],
    [5.1, false],
  ])('in the wall plane at %f rev/s: angleValid %s', (rps, valid) => {
    const tr = SpinTracker.create(staff(rps), leds)!;
    expect(tr).not.toBeNull();
    for (const t of [0.3, 1.7, 2.9]) {
      const r = tr.at(t);
      expect(r.angleValid).toBe(valid);
      expect(Math.abs(r.revPerSec)).toBeCloseTo(rps, 6);
    }
  });
  it('angleQ16 follows the angle from up', () => {
    const tr = SpinTracker.create(staff(1), leds)!;
    // The axis is oriented to −z, so the angle grows as the staff turns counter-clockwise seen from +z.
    const a = (t: number) => tr.at(t).angleQ16;
    const q0 = a(0);
    expect(a(0.25)).toBe((q0 + 49152) & 0xffff);
    expect(a(0.5)).toBe((q0 + 32768) & 0xffff);
    expect(q0).toBe(Math.floor(((((tr.at(0).angle / (2 * Math.PI)) % 1) + 1) % 1) * 65536) & 0xffff);
  });
  it('spinning in the floor plane is not upright, so never valid', () => {
    const tr = SpinTracker.create(staff(2, 'y'), leds)!;
    const r = tr.at(1);
    expect(r.upright).toBe(false);
    expect(r.angleValid).toBe(false);
    expect(Number.isFinite(r.angle)).toBe(true);
  });
  it('no tracker without rotation, for a run along the axis, or for one LED', () => {
    expect(SpinTracker.create({ frameAt: (_t, o = new Matrix4()) => o.identity() }, leds)).toBeNull();
    expect(SpinTracker.create(staff(1), { positions: [0, 0, 0, 0, 0, 1], ledCount: 2 })).toBeNull();
    expect(SpinTracker.create(staff(1), { positions: [0, 0, 0], ledCount: 1 })).toBeNull();
  });
  it('a spinning poi on the stage gets a tracker', () => {
    const profile = getTemplate('lf.poi.apa102.20')!;
    const rig = new DeviceRig(
      { id: 'p', profile, stage: { position: [0, 1.2, 0], motionPresetId: 'builtin:poi.spin' } },
      null,
      { bpm: 120 },
    );
    const g = propGeometry(profile);
    const tr = SpinTracker.create(rig, { positions: g.positions, ledCount: g.ledCount });
    expect(tr).not.toBeNull();
    // 1.5 rev/s at 120 BPM, in the wall plane: a usable angle.
    expect(tr!.at(1).angleValid).toBe(true);
    expect(Math.abs(tr!.at(1).revPerSec)).toBeCloseTo(1.5, 3);
  });
});

describe('LED budget', () => {
  it('25,000 LEDs leave out the prop that crosses 20,000, with the warning, and draw the others', () => {
    const warn = vi.fn();
    const a = allocateLeds(
      [
        { id: 'a', leds: 9000 },
        { id: 'b', leds: 9000 },
        { id: 'c', leds: 5000 },
        { id: 'd', leds: 2000 },
      ],
      20000,
      warn,
    );
    expect(a.dropped).toEqual(['c']);
    expect([...a.offsets]).toEqual([
      ['a', 0],
      ['b', 9000],
      ['d', 18000],
    ]);
    expect(warn).toHaveBeenCalledExactlyOnceWith('[visualizer] LED budget 20000 exceeded; device c not rendered');
  });
  it('the frame builder leaves the prop out and feeds the others from the colour source', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const profile = getTemplate('lf.poi.apa102.20')!;
    const geo = propGeometry(profile);
    const count = Math.ceil(25000 / geo.ledCount);
    const devices = Array.from({ length: count }, (_, i) => ({
      id: `p${i}`,
      profile,
      stage: { position: [i * 0.1, 1, 0] as [number, number, number] },
    }));
    const calls: string[] = [];
    const frame = new LedFrame();
    frame.setDevices(devices, [], { bpm: 120 }, null);
    frame.update(0.5, (id, tUs, out) => {
      calls.push(id);
      expect(tUs).toBe(500000);
      out.fill(255);
    });
    const drawn = Math.floor(20000 / geo.ledCount);
    expect(frame.ledCount).toBe(drawn * geo.ledCount);
    expect(calls.length).toBe(drawn);
    expect(warn).toHaveBeenCalledWith(`[visualizer] LED budget 20000 exceeded; device p${drawn} not rendered`);
    // Colours flow from the source's bytes through the gamma table into the instance buffer, × 3.2.
    expect(frame.colours[0]).toBeCloseTo(3.2, 5);
    expect(frame.colours[frame.ledCount * 3 - 1]).toBeCloseTo(3.2, 5);
    expect(frame.entries.map((e) => e.id)).not.toContain(`p${drawn}`);
    warn.mockRestore();
  });
});

describe('preview colours', () => {
  it('the rainbow moves and stays in range', () => {
    const a = rainbowColours(20, 0);
    const b = rainbowColours(20, 0.5);
    expect(a).not.toEqual(b);
    expect(a.length).toBe(60);
    // Pixel 0 at t = 0: hue 0 (red), value 0.35 + 0.65 × 0.5.
    expect([...a.subarray(0, 3)]).toEqual([Math.round(0.675 * 255), 0, 0]);
  });
  it('a device hue runs over its pixels', () => {
    const c = hueRun(0.02, 10);
    expect(c.length).toBe(30);
    expect(Math.max(...c)).toBe(255);
  });
});

describe('trail segments', () => {
  const poi = getTemplate('lf.poi.apa102.20')!;
  const frameOf = (preset: string) => {
    const f = new LedFrame();
    f.setDevices(
      [{ id: 'p', profile: poi, stage: { position: [0, 1.2, 0], motionPresetId: preset } }],
      [],
      { bpm: 120 },
      null,
    );
    return f;
  };
  const white = (_id: string, _t: number, out: Uint8Array) => void out.fill(255);
  const cfg = trailConfig('eye');
  it('a still prop emits nothing, even lit', () => {
    const f = frameOf('builtin:static');
    f.update(1, white);
    expect(f.emitTrails(0.76, 1, cfg, QUALITY.medium, true, white, 9)).toBe(0);
  });
  it('a spinning poi emits one segment per lit LED and sub-step, from old to new positions', () => {
    const f = frameOf('builtin:poi.spin');
    f.update(1, white);
    const n = f.emitTrails(1, 1 + 1 / 60, cfg, QUALITY.medium, false, white, 9);
    expect(n).toBe(f.avgK * f.ledCount);
    const s = f.segments!;
    const len = Math.hypot(s[3]! - s[0]!, s[4]! - s[1]!, s[5]! - s[2]!);
    expect(len).toBeGreaterThan(1e-5);
    // Radius in mm after the colour; colours carry the weight.
    expect(s[9]).toBe(f.entries[0]!.size.radiusMm);
    expect(s[6]).toBeGreaterThan(0);
  });
  it('dark LEDs emit nothing', () => {
    const f = frameOf('builtin:poi.spin');
    const dark = (_id: string, _t: number, out: Uint8Array) => void out.fill(0);
    f.update(1, dark);
    expect(f.emitTrails(1, 1.1, cfg, QUALITY.medium, true, dark, 9)).toBe(0);
  });
  it('the segment budget caps the count', () => {
    const f = frameOf('builtin:poi.spin');
    f.update(1, white);
    const n = f.emitTrails(0.76, 1, cfg, { ...QUALITY.low, segmentCap: 100 }, true, white, 9);
    expect(n).toBeLessThanOrEqual(100);
    expect(n).toBeGreaterThan(0);
  });
});
