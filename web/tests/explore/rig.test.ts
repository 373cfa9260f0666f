import { Matrix4, Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { getTemplate } from '../../app/authoring/props/templates';
import {
  armPose,
  choreoPropInfo,
  DeviceRig,
  mergeHandTargets,
  type PerformerSpec,
  type StageDeviceSpec,
} from '../../app/explore/rig/deviceRig';
import {
  BUILTIN_PRESETS,
  DEFAULT_PRESET_BY_TYPE,
  evalChain,
  pairTiming,
  resolvePreset,
} from '../../app/explore/rig/presets';
import { ARM_REACH } from '../../app/explore/tricks/skeleton';

const profile = (id: string) => {
  const p = getTemplate(id);
  if (!p) throw new Error(`no template ${id}`);
  return p;
};
const POI = 'lf.poi.apa102.20';
const STAFF = 'lf.staff.2x36';
const HOSE = 'lf.hose.2m.helix';
const CUBE = 'lf.cube.12x20';

const performer = (rotationDeg = 0): PerformerSpec => ({ id: 'p1', name: 'Ana', position: [0, 0, 0], rotationDeg });
const device = (tpl: string, stage: StageDeviceSpec['stage'] = {}, id = 'd1'): StageDeviceSpec => ({
  id,
  profile: profile(tpl),
  performerId: 'p1',
  stage,
});
const leds = (rig: DeviceRig, t: number) => {
  const out = new Float32Array(rig.geom.ledCount * 3);
  rig.ledsAt(t, out, 0);
  return out;
};
const framePos = (rig: DeviceRig, t: number) => new Vector3().setFromMatrixPosition(rig.frameAt(t, new Matrix4()));

describe('motion presets', () => {
  it('has the built-ins and a default per prop type', () => {
    expect(Object.keys(BUILTIN_PRESETS)).toEqual([
      'poi.spin',
      'poi.extension',
      'poi.antispin_flower',
      'poi.inspin_flower',
      'vpoi.image_spin',
      'staff.spin',
      'staff.isolation',
      'dragon.roll',
      'fan.wrist_turn',
      'fan.spin',
      'cube.spin_diagonal',
      'cube.roll',
      'triangle.spin',
      'hoop.spin',
      'hose.swing',
      'hose.jumprope',
      'hose.whip',
      'static',
      'carry',
      'tilt',
    ]);
    for (const id of Object.values(DEFAULT_PRESET_BY_TYPE)) expect(BUILTIN_PRESETS[id]).toBeDefined();
  });

  it('resolves ids in order, with the numbered flower forms', () => {
    // A profile without presets of its own.
    const poi = { type: 'poi' as const };
    expect(resolvePreset(poi, 'poi.antispin_flower_4')).toMatchObject({
      preset: { id: 'poi.antispin_flower' },
      params: { k: 3 },
    });
    expect(resolvePreset(poi, 'poi.inspin_flower_4')).toMatchObject({
      preset: { id: 'poi.inspin_flower' },
      params: { k: 5 },
    });
    expect(resolvePreset(poi, 'builtin:fan.spin').preset.id).toBe('fan.spin');
    expect(resolvePreset(poi, 'builtin:nothing').preset.id).toBe('poi.spin');
    expect(resolvePreset(poi, null).preset.id).toBe('poi.spin');
    expect(resolvePreset(profile(STAFF), null).preset.chain[0]).toMatchObject({ op: 'spin' });
    expect(resolvePreset({ type: 'staff' }, 'unknown.id').preset.id).toBe('staff.spin');
    // The params are a copy.
    const a = resolvePreset(poi, 'poi.spin');
    a.params.f = 9;
    expect(BUILTIN_PRESETS['poi.spin']!.params.f).toBe(1.5);
    const own = {
      ...poi,
      motionPresets: [
        { id: 'poi.spin', name: 'empty', bindTo: 'hand_r' as const, chain: [{ op: 'curve', keyframes: [] }] },
      ],
    };
    expect(resolvePreset(own, 'poi.spin').preset.chain).toHaveLength(2);
  });

  it('pairs two props for timing and direction', () => {
    expect(pairTiming('split_time', 'same')).toEqual({
      right: { bindTo: 'hand_r', direction: 1, phase_deg: 0 },
      left: { bindTo: 'hand_l', direction: 1, phase_deg: 180 },
    });
    expect(pairTiming('same_time', 'opp').left).toEqual({ bindTo: 'hand_l', direction: -1, phase_deg: 180 });
    expect(pairTiming('split_time', 'opp').left).toEqual({ bindTo: 'hand_l', direction: -1, phase_deg: 0 });
  });

  it('rolls a box three edges out and three back', () => {
    const chain = BUILTIN_PRESETS['cube.roll']!.chain;
    const ctx = {
      params: { f: 0.5, edge: 0.7, steps: 3 },
      clock: { bpm: 120 },
      scale: 1,
      side: null,
      direction: 1,
      phaseDeg: 0,
    };
    const xAt = (rev: number) => new Vector3().setFromMatrixPosition(evalChain(chain, ctx, rev / 0.5, new Matrix4())).x;
    expect([0, 1, 2, 3, 4, 5, 6].map((r) => +xAt(r).toFixed(9))).toEqual([0, 0.7, 1.4, 2.1, 1.4, 0.7, 0]);
    const yAt = (rev: number) => new Vector3().setFromMatrixPosition(evalChain(chain, ctx, rev / 0.5, new Matrix4())).y;
    expect(yAt(0.5)).toBeGreaterThan(0);
  });
});

describe('device rigs', () => {
  it('turns poi.spin half a turn in a third of a second about the right hand', () => {
    const rig = new DeviceRig(device(POI, { motionPresetId: 'builtin:poi.spin' }), performer(), { bpm: 120 });
    const hand = new Vector3(-0.35, 1.3, 0.25);
    const a = leds(rig, 0);
    const b = leds(rig, 1 / 3);
    for (let i = 0; i < rig.geom.ledCount; i++) {
      expect(b[i * 3]! - hand.x).toBeCloseTo(-(a[i * 3]! - hand.x), 5);
      expect(b[i * 3 + 1]! - hand.y).toBeCloseTo(-(a[i * 3 + 1]! - hand.y), 5);
      expect(b[i * 3 + 2]!).toBeCloseTo(a[i * 3 + 2]!, 5);
    }
    expect(rig.maxRevPerSec).toBeCloseTo(1.5);
  });

  it('mirrors a right-hand preset bound to the left hand, orbiting the left shoulder', () => {
    const left = new DeviceRig(
      device(POI, { motionPresetId: 'builtin:poi.extension', bindTo: 'hand_l' }),
      performer(),
      {
        bpm: 120,
      },
    );
    const right = new DeviceRig(
      device(POI, { motionPresetId: 'builtin:poi.extension', bindTo: 'hand_r' }),
      performer(),
      {
        bpm: 120,
      },
    );
    for (const t of [0, 0.2, 0.45, 0.8]) {
      const l = framePos(left, t);
      const r = framePos(right, t);
      expect(l.distanceTo(new Vector3(0.2, 1.45, 0.25))).toBeCloseTo(0.5, 6);
      expect(r.distanceTo(new Vector3(-0.2, 1.45, 0.25))).toBeCloseTo(0.5, 6);
    }
    expect(left.maxRevPerSec).toBeCloseTo(2);
  });

  it('stops the arm at full reach, straight', () => {
    const arms = armPose(performer(), { r: new Vector3(-3, 1.45, 0) });
    const { shoulder, elbow, hand } = arms.r;
    expect(hand.distanceTo(shoulder)).toBeCloseTo(0.5794, 4);
    expect(ARM_REACH).toBeCloseTo(0.58 * 0.999, 12);
    expect(elbow.distanceTo(shoulder) + elbow.distanceTo(hand)).toBeCloseTo(0.58, 3);
    // Without a target the hand rests at its anchor.
    expect(arms.l.hand.toArray().map((v) => +v.toFixed(9))).toEqual([0.35, 1.3, 0.25]);
  });

  it('gives a rope sought backwards the same positions as playing there', () => {
    const spec = device(HOSE, { motionPresetId: 'builtin:hose.swing' });
    const played = new DeviceRig(spec, performer(), { bpm: 120 });
    for (let k = 0; k <= 90; k++) played.ropeAt(k / 60);
    const atPlayed = played.ropeAt(1.5)!.map((p) => p.toArray());
    const sought = new DeviceRig(spec, performer(), { bpm: 120 });
    for (let k = 0; k <= 210; k++) sought.ropeAt(k / 60);
    const atSought = sought.ropeAt(1.5)!.map((p) => p.toArray());
    expect(atSought).toEqual(atPlayed);
    expect(sought.isRope).toBe(true);
    expect(sought.maxRevPerSec).toBeCloseTo(3.7);
    const out = leds(sought, 1.5);
    expect(out.every(Number.isFinite)).toBe(true);
  });

  it('simulates a rope under a choreography in world space above the floor', () => {
    const frame = {
      visible: true,
      binding: {
        kind: 'actor' as const,
        actorId: 'p1',
        anchor: 'hand_r',
        actorPos: [3, 0, -1] as [number, number, number],
        actorYawDeg: 90,
        actorScale: 1,
      },
    };
    const rig = new DeviceRig(
      device(HOSE, { motionPresetId: 'builtin:hose.swing' }),
      performer(),
      { bpm: 120 },
      { deviceFrame: () => frame },
    );
    expect(rig.hasChoreo).toBe(true);
    const pts = rig.ropeAt(1.25)!;
    const held = new Vector3().setFromMatrixPosition(rig.frameAt(1.25, new Matrix4()));
    expect(pts[0]!.distanceTo(held)).toBeLessThan(1e-9);
    expect(Math.min(...pts.map((p) => p.y))).toBeGreaterThan(0.0119);
    expect(leds(rig, 1.25).every(Number.isFinite)).toBe(true);
  });

  it('ranks a one-handed claim above a two-handed one for the same hand', () => {
    const staff = new DeviceRig(device(STAFF, { motionPresetId: 'builtin:staff.spin' }, 'staff'), performer(), {
      bpm: 120,
    });
    const poi = new DeviceRig(device(POI, { motionPresetId: 'builtin:poi.spin' }, 'poi'), performer(), { bpm: 120 });
    const merged = mergeHandTargets([staff, poi], 0).get('p1')!;
    expect(merged.r!.distanceTo(poi.handTargets(0).r!)).toBeLessThan(1e-9);
    expect(merged.l!.distanceTo(staff.handTargets(0).l!)).toBeLessThan(1e-9);
    const first = mergeHandTargets(
      [poi, new DeviceRig(device(POI, { motionPresetId: 'builtin:poi.extension' }, 'poi2'), performer(), { bpm: 120 })],
      0,
    );
    expect(first.get('p1')!.r!.distanceTo(poi.handTargets(0).r!)).toBeLessThan(1e-9);
  });

  it('gives a two-handed prop its grips by the performer frame, even turned away', () => {
    for (const yaw of [0, 180]) {
      const p = performer(yaw);
      const rig = new DeviceRig(device(STAFF, { motionPresetId: 'builtin:staff.spin' }), p, { bpm: 120 });
      const h = rig.handTargets(0);
      expect(h.twoHanded).toBe(true);
      const inv = new Matrix4().makeRotationY((yaw * Math.PI) / 180).invert();
      // In the performer's own frame the right hand is at −x.
      expect(h.r!.clone().applyMatrix4(inv).x).toBeLessThan(h.l!.clone().applyMatrix4(inv).x);
    }
  });

  it('reads prop info for the choreography', () => {
    const info = choreoPropInfo([
      device(POI, { motionPresetId: 'builtin:poi.spin' }, 'a'),
      device(STAFF, {}, 'b'),
      device(CUBE, { bindTo: 'stage' }, 'c'),
    ]);
    expect(info.get('a')).toMatchObject({ type: 'poi', defaultAnchor: 'hand_r' });
    expect(info.get('a')!.length).toBeGreaterThan(0.1);
    expect(info.get('b')).toMatchObject({ type: 'staff', halfGrip: 0.15, defaultAnchor: 'hands_mid' });
    expect(info.get('c')!.defaultAnchor).toBeUndefined();
  });
});
