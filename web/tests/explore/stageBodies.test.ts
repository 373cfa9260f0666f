import { Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { getTemplate } from '../../app/authoring/props/templates';
import {
  ARTICULATED_BONES,
  fingersAt,
  handFingers,
  LedFrame,
  mannequinBones,
  posedArms,
  SEGMENT_FLOATS,
  SIMPLE_BONES,
} from '../../app/explore/stage/stageFrame';
import {
  pwmCoverage,
  pwmGain,
  QUALITY,
  ropeTubeIndices,
  ropeTubeRadius,
  trailConfig,
  writeRopeTube,
} from '../../app/explore/stage/stageMath';
import { posedAnchors, restBodyPose } from '../../app/explore/tricks/skeleton';
import type { FingerPose } from '../../app/explore/tricks/trick';

const white = (_: string, __: number, out: Uint8Array) => void out.fill(255);
const hoseFrame = (pwmHz?: number) => {
  const p = getTemplate('lf.hose.2m.helix')!;
  const profile = pwmHz ? { ...p, ledChip: { ...p.ledChip, pwmHz } } : p;
  const f = new LedFrame();
  f.setDevices(
    [{ id: 'h', profile, stage: { position: [0, 1.2, 0], motionPresetId: 'builtin:hose.swing' } }],
    [],
    { bpm: 120 },
    null,
  );
  return f;
};

describe('rope tubes', () => {
  it.each([
    ['no bodies', [], 0.012],
    [
      'a tube body',
      [
        { shape: 'capsule', r: 0.03 },
        { shape: 'tube_path', r: 0.02 },
      ],
      0.02,
    ],
    ['only other shapes', [{ shape: 'capsule', r: 0.03 }], 0.012],
    ['a tube body without a radius', [{ shape: 'tube_path', r: 0 }], 0.012],
  ])('radius with %s', (_, bodies, r) => expect(ropeTubeRadius(bodies)).toBe(r));

  // A path that bends, doubles a point and runs straight up (the start's fallback normal case).
  const path = [
    ...Array.from({ length: 12 }, (_, i) => [0.5 * Math.cos(i * 0.3), 0.5 * Math.sin(i * 0.3), 0.02 * i]),
    [0.5 * Math.cos(3.3), 0.5 * Math.sin(3.3), 0.22],
    [0.5 * Math.cos(3.3), 0.5 * Math.sin(3.3), 0.22],
  ];
  const cases: [string, number[][]][] = [
    ['a bent path with a doubled point', path],
    ['a vertical run', Array.from({ length: 5 }, (_, i) => [0, i * 0.1, 0])],
  ];
  it.each(cases)('%s: rings at the radius, normals across the path, faces outwards', (_, pts) => {
    const rings = pts.length;
    const sides = 8;
    const r = 0.015;
    const pos = new Float32Array(rings * sides * 3);
    const nor = new Float32Array(rings * sides * 3);
    writeRopeTube(pts.flat(), rings, r, sides, pos, nor);
    const v = (a: Float32Array, k: number) => new Vector3(a[k * 3], a[k * 3 + 1], a[k * 3 + 2]);
    const centre = (k: number) => new Vector3(...(pts[Math.floor(k / sides)] as [number, number, number]));
    for (let k = 0; k < rings * sides; k++) {
      expect(v(pos, k).distanceTo(centre(k))).toBeCloseTo(r, 6);
      expect(v(nor, k).length()).toBeCloseTo(1, 5);
      expect(v(pos, k).sub(centre(k)).normalize().dot(v(nor, k))).toBeCloseTo(1, 5);
    }
    // No twist: one side's normal turns little from ring to ring on a smooth path.
    for (let i = 1; i + 1 < rings; i++) expect(v(nor, i * sides).dot(v(nor, (i - 1) * sides))).toBeGreaterThan(0.9);
    const idx = ropeTubeIndices(rings, sides);
    expect(idx.length).toBe((rings - 1) * sides * 6);
    expect(Math.max(...idx)).toBe(rings * sides - 1);
    for (let t = 0; t < idx.length; t += 3) {
      const [a, b, c] = [v(pos, idx[t]!), v(pos, idx[t + 1]!), v(pos, idx[t + 2]!)];
      const n = b.clone().sub(a).cross(c.clone().sub(a));
      if (n.lengthSq() < 1e-14) continue; // the doubled point's zero-length band
      const out = v(nor, idx[t]!)
        .add(v(nor, idx[t + 1]!))
        .add(v(nor, idx[t + 2]!));
      expect(n.dot(out)).toBeGreaterThan(0);
    }
  });

  it('a rope prop keeps one tube around its particles, its buffers made once', () => {
    const f = hoseFrame();
    const e = f.entries[0]!;
    expect(e.tube?.radius).toBe(0.012);
    f.update(1.5, white);
    const buf = e.tube!.positions;
    f.update(2, white);
    expect(e.tube!.positions).toBe(buf);
    const pts = e.rig.ropeAt(2)!;
    expect(e.tube!.rings).toBe(pts.length);
    for (const i of [0, 17, pts.length - 1]) {
      const p = new Vector3(buf[i * 24], buf[i * 24 + 1], buf[i * 24 + 2]);
      expect(p.distanceTo(pts[i]!)).toBeCloseTo(0.012, 5);
    }
  });

  it('rigid props have no tube', () => {
    const f = new LedFrame();
    f.setDevices(
      [{ id: 's', profile: getTemplate('lf.staff.2x36')!, stage: { position: [0, 1.2, 0] } }],
      [],
      { bpm: 120 },
      null,
    );
    expect(f.entries[0]!.tube).toBeNull();
  });
});

describe('PWM along trail segments', () => {
  it.each([
    // c, w (cycles per pixel), duty, share on
    [0.2, 0, 0.5, 1],
    [0.7, 0, 0.5, 0],
    [3.05, 0, 0.1, 1],
    [0.25, 0.5, 0.5, 1],
    [0.5, 0.5, 0.5, 0.5],
    [0.75, 0.5, 0.5, 0],
    [0.37, 1, 0.3, 0.3],
    [12.9, 7, 0.25, 0.25],
    [0.4, 0.2, 1, 1],
    [0.4, 0.2, 0, 0],
  ])('at cycle %f over %f cycles with duty %f the LED is on %f of the time', (c, w, d, on) =>
    expect(pwmCoverage(c, w, d)).toBeCloseTo(on, 9),
  );

  it.each([0.05, 0.3, 0.9])('duty %f: dashes brighter by 1/duty keep the mean brightness', (d) => {
    let sum = 0;
    const n = 4000;
    for (let i = 0; i < n; i++) sum += pwmGain((i + 0.5) / n, 0, d);
    expect(sum / n).toBeCloseTo(1, 2);
    expect(pwmGain(0.5, 20, d)).toBeCloseTo(1, 9);
  });

  it('segments carry the LED phase, cycles per step and duty; zeros without PWM', () => {
    const hz = 120;
    const f = hoseFrame(hz);
    f.update(2, white);
    const t0 = 2;
    const t1 = 2 + 1 / 60;
    const half = (_: string, __: number, out: Uint8Array) => void out.fill(128);
    const n = f.emitTrails(t0, t1, trailConfig({ pwm: true }), QUALITY.medium, false, half, 9);
    expect(n).toBeGreaterThan(0);
    const s = f.segments!;
    const step = (t1 - t0) / f.avgK;
    const lut = (128 / 255) ** f.entries[0]!.rig.geom.gamma;
    const phases = new Set<number>();
    for (let i = 0; i < n; i++) {
      const o = i * SEGMENT_FLOATS;
      expect(s[o + 11]).toBeCloseTo(step * hz, 4);
      expect(s[o + 12]).toBeCloseTo(lut, 6);
      phases.add(Math.round(s[o + 10]! * 1e6));
    }
    // One phase per sub-step, each the fraction of the cycle at its start.
    const want = Array.from({ length: f.avgK }, (_, j) => {
      const c = (t0 + j * step) * hz;
      return Math.round((c - Math.floor(c)) * 1e6);
    });
    expect([...phases].sort()).toEqual([...new Set(want)].sort());
    f.emitTrails(t0, t1, trailConfig('eye'), QUALITY.medium, false, half, 9);
    expect([s[10], s[11]]).toEqual([0, 0]);
  });
});

describe('mannequins', () => {
  const S = 1.1;
  const anchors = posedAnchors({ ...restBodyPose(), leanFwdDeg: 20, crouch_m: 0.1 }, S, true);
  const arms = posedArms(anchors, {}, S);
  const fingerBones = (side: 'l' | 'r', pose?: FingerPose) =>
    fingersAt(arms[side].hand, arms[side].elbow, side, S, pose).flatMap((f) =>
      f.slice(1).map((p, i) => p.distanceTo(f[i]!)),
    );

  it.each([
    ['simple', null, SIMPLE_BONES],
    ['articulated', { fingers: {} }, ARTICULATED_BONES],
  ] as const)('the %s mannequin has its bones', (_, art, n) => {
    expect(mannequinBones(anchors, arms, S, art).length).toBe(n);
  });

  it('the arms start at the leaning torso’s shoulders and reach a target within reach', () => {
    const target = anchors.shoulder_r!.clone().add(new Vector3(-0.1, -0.2, 0.3));
    const a = posedArms(anchors, { r: target }, S);
    expect(a.r.shoulder.distanceTo(anchors.shoulder_r!)).toBeLessThan(1e-9);
    expect(a.r.hand.distanceTo(target)).toBeLessThan(1e-6);
    expect(a.r.elbow.distanceTo(a.r.shoulder)).toBeCloseTo(0.29 * S, 6);
  });

  it('feet lie on the floor pointing forward, ankles above them', () => {
    const bones = mannequinBones(anchors, arms, S, { fingers: {} });
    const feet = bones.filter((b) => Math.abs(b.r - 0.03 * S) < 1e-12);
    expect(feet.length).toBe(2);
    for (const f of feet) {
      expect(f.b.z - f.a.z).toBeCloseTo(0.185 * S, 9);
      expect(Math.max(f.a.y, f.b.y)).toBeLessThan(0.05 * S);
    }
  });

  it.each(['l', 'r'] as const)('hand %s: 15 finger bones of the hand’s proportions, at the wrist', (side) => {
    const lens = fingerBones(side);
    expect(lens.length).toBe(15);
    expect(lens.reduce((a, b) => a + b, 0)).toBeCloseTo(0.477 * S, 6);
    const knuckles = fingersAt(arms[side].hand, arms[side].elbow, side, S).map((f) => f[0]!);
    for (const k of knuckles) expect(k.distanceTo(arms[side].hand)).toBeLessThan(0.1 * S);
  });

  it.each(['l', 'r'] as const)('hand %s: a choreographed finger pose moves onto the drawn wrist', (side) => {
    const wrist = new Vector3(0.3, 1.4, 0.4);
    const point = new Vector3(0.2, -1, 0.3).normalize();
    const palm = new Vector3(0, 0, 1);
    const joints = handFingers(wrist, point, palm, side, S, 0.8);
    const pose: FingerPose = { side, palm, point, normal: palm, curls: [0.8, 0.8, 0.8, 0.8, 0.8], joints };
    const drawn = fingersAt(arms[side].hand, arms[side].elbow, side, S, pose);
    const shift = arms[side].hand.clone().sub(wrist);
    for (let j = 0; j < 5; j++)
      for (let k = 0; k < 4; k++)
        expect(drawn[j]![k]!.distanceTo(joints[j]![k]!.clone().add(shift))).toBeLessThan(1e-9);
    // The pose's curl shows: the fingertips come closer to the wrist than at rest.
    const reach = (fs: Vector3[][]) => fs.reduce((a, f) => a + f[3]!.distanceTo(arms[side].hand), 0);
    expect(reach(drawn)).toBeLessThan(reach(fingersAt(arms[side].hand, arms[side].elbow, side, S)));
  });
});
