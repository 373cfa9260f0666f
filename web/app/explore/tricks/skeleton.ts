// The performer's body: anchors in performer-local metres (times the body scale), the two-bone arm,
// the named planes, and the body pose that bends the upper body and walks the legs.
import { Vector3 } from 'three';

export type AnchorMap = Record<string, Vector3>;

/** Anchors a binding can name; the performer faces +z and the left hand is at +x. */
export const BODY_ANCHORS: Readonly<Record<string, readonly [number, number, number]>> = {
  performer_root: [0, 0, 0],
  hand_l: [0.35, 1.3, 0.25],
  hand_r: [-0.35, 1.3, 0.25],
  shoulder_l: [0.2, 1.45, 0],
  shoulder_r: [-0.2, 1.45, 0],
  neck: [0, 1.55, 0],
  chest: [0, 1.3, 0],
  hands_mid: [0, 1.3, 0.3],
};

const SKELETON_EXTRA: Readonly<Record<string, readonly [number, number, number]>> = {
  waist: [0, 1.05, 0],
  hip_l: [0.1, 0.95, 0],
  hip_r: [-0.1, 0.95, 0],
  knee_l: [0.115, 0.5, 0.03],
  knee_r: [-0.115, 0.5, 0.03],
  foot_l: [0.125, 0.03, 0.05],
  foot_r: [-0.125, 0.03, 0.05],
  head: [0, 1.69, 0.01],
  head_top: [0, 1.81, 0],
  nape: [0, 1.56, -0.07],
};

export const UPPER_ARM = 0.29;
export const FOREARM = 0.29;
export const ARM_REACH = (UPPER_ARM + FOREARM) * 0.999;

export interface ArmSolution {
  shoulder: Vector3;
  elbow: Vector3;
  hand: Vector3;
}

/**
 * Two-bone arm from a shoulder to a target (both in performer-local units at scale 1): the reach is
 * clamped to 0.5794 and at least 0.02; the elbow bends along the side's pole (s = +1 left, −1 right).
 */
export function solveArm(shoulder: Vector3, target: Vector3, side: 1 | -1): ArmSolution {
  const d = target.clone().sub(shoulder);
  let p = d.length();
  if (p < 1e-9) d.set(0, -1, 0);
  d.normalize();
  p = Math.min(ARM_REACH, Math.max(0.02, p));
  const hand = shoulder.clone().addScaledVector(d, p);
  const a = (UPPER_ARM * UPPER_ARM - FOREARM * FOREARM + p * p) / (2 * p);
  const h = Math.sqrt(Math.max(0, UPPER_ARM * UPPER_ARM - a * a));
  const pole = new Vector3(side * 0.45, -1, -0.35);
  pole.addScaledVector(d, -pole.dot(d));
  if (pole.lengthSq() < 1e-12) pole.crossVectors(d, new Vector3(1, 0, 0));
  pole.normalize();
  const elbow = shoulder.clone().addScaledVector(d, a).addScaledVector(pole, h);
  return { shoulder: shoulder.clone(), elbow, hand };
}

/** The full skeleton at rest, times the scale. */
export function skeletonAnchors(scale = 1): AnchorMap {
  const out: AnchorMap = {};
  for (const [k, v] of Object.entries(BODY_ANCHORS)) out[k] = new Vector3(...v).multiplyScalar(scale);
  for (const [k, v] of Object.entries(SKELETON_EXTRA)) out[k] = new Vector3(...v).multiplyScalar(scale);
  for (const [side, s] of [
    ['l', 1],
    ['r', -1],
  ] as const) {
    const arm = solveArm(
      new Vector3(...BODY_ANCHORS[`shoulder_${side}`]!),
      new Vector3(...BODY_ANCHORS[`hand_${side}`]!),
      s,
    );
    const elbow = arm.elbow.multiplyScalar(scale);
    out[`elbow_${side}`] = elbow;
    const hand = out[`hand_${side}`]!;
    out[`wrist_${side}`] = hand.clone().add(
      elbow
        .clone()
        .sub(hand)
        .setLength(0.06 * scale),
    );
  }
  return out;
}

export interface PlaneFrame {
  u: Vector3;
  v: Vector3;
  n: Vector3;
}

export const PLANE_NAMES = ['wall', 'wheel', 'floor'] as const;
export type PlaneName = (typeof PLANE_NAMES)[number];

export function namedPlane(name: PlaneName): PlaneFrame {
  switch (name) {
    case 'wall':
      return { u: new Vector3(1, 0, 0), v: new Vector3(0, 1, 0), n: new Vector3(0, 0, 1) };
    case 'wheel':
      return { u: new Vector3(0, 0, 1), v: new Vector3(0, 1, 0), n: new Vector3(-1, 0, 0) };
    case 'floor':
      return { u: new Vector3(1, 0, 0), v: new Vector3(0, 0, -1), n: new Vector3(0, 1, 0) };
  }
}

export const isPlaneName = (s: unknown): s is PlaneName => PLANE_NAMES.includes(s as PlaneName);

/** Parameters of the body pose an actor takes at an instant. */
export interface BodyPose {
  torsoYawDeg: number;
  leanFwdDeg: number;
  leanSideDeg: number;
  crouch_m: number;
  bob_m: number;
  walkPhase: number;
  walkAmount: number;
  stride_m: number;
  walkDir: number;
  kneeLift: number;
}

export const restBodyPose = (): BodyPose => ({
  torsoYawDeg: 0,
  leanFwdDeg: 0,
  leanSideDeg: 0,
  crouch_m: 0,
  bob_m: 0,
  walkPhase: 0,
  walkAmount: 0,
  stride_m: 0.6,
  walkDir: 0,
  kneeLift: 0,
});

const UPPER = new Set([
  'hand_l',
  'hand_r',
  'shoulder_l',
  'shoulder_r',
  'neck',
  'chest',
  'hands_mid',
  'elbow_l',
  'elbow_r',
  'wrist_l',
  'wrist_r',
  'head',
  'head_top',
  'nape',
]);

const THIGH = 0.4528;
const SHIN = 0.4318;

/**
 * The skeleton bent by a body pose: upper-body anchors turn about the waist (yaw, forward lean, side
 * lean), everything but root and feet moves up by bob − crouch, the legs walk and lift their knees.
 */
export function posedAnchors(pose: BodyPose, scale = 1, withLegs = true): AnchorMap {
  const a = skeletonAnchors(scale);
  const waist = a.waist!.clone();
  const yaw = (pose.torsoYawDeg * Math.PI) / 180;
  const fwd = (pose.leanFwdDeg * Math.PI) / 180;
  const sideLean = (pose.leanSideDeg * Math.PI) / 180;
  const up = new Vector3(0, 1, 0);
  const xAxis = new Vector3(1, 0, 0);
  const zAxis = new Vector3(0, 0, 1);
  for (const name of UPPER) {
    const p = a[name]!.sub(waist);
    p.applyAxisAngle(up, yaw).applyAxisAngle(xAxis, fwd).applyAxisAngle(zAxis, -sideLean);
    p.add(waist);
  }
  const lift = pose.bob_m - pose.crouch_m;
  for (const [name, p] of Object.entries(a)) {
    if (name !== 'performer_root' && name !== 'foot_l' && name !== 'foot_r') p.y += lift;
  }
  if (!withLegs) {
    for (const k of ['hip_l', 'hip_r', 'knee_l', 'knee_r', 'foot_l', 'foot_r']) delete a[k];
    return a;
  }
  const dir = new Vector3(Math.sin(pose.walkDir), 0, Math.cos(pose.walkDir));
  for (const [side, offset] of [
    ['l', 0],
    ['r', 0.5],
  ] as const) {
    const p = (((pose.walkPhase + offset) % 1) + 1) % 1;
    const foot = a[`foot_${side}`]!;
    const stride = pose.stride_m * scale * pose.walkAmount;
    const slide = p < 0.5 ? stride / 2 - stride * (p / 0.5) : -stride / 2 + stride * ((p - 0.5) / 0.5);
    foot.addScaledVector(dir, slide);
    if (p >= 0.5) foot.y += 0.09 * scale * Math.sin(2 * Math.PI * (p - 0.5)) * pose.walkAmount;
    const kl = Math.max(0, Math.sin(2 * Math.PI * p)) * 0.25 * scale * pose.kneeLift;
    foot.y += kl;
    foot.addScaledVector(dir, 0.4 * kl);
    const hip = a[`hip_${side}`]!;
    const ankle = foot.clone().add(new Vector3(0, 0.04 * scale, -0.05 * scale));
    const d = ankle.clone().sub(hip);
    const reach = (THIGH + SHIN) * scale * 0.999;
    const dist = Math.min(reach, Math.max(1e-6, d.length()));
    d.normalize();
    const th = THIGH * scale;
    const sh = SHIN * scale;
    const along = (th * th - sh * sh + dist * dist) / (2 * dist);
    const hgt = Math.sqrt(Math.max(0, th * th - along * along));
    const pole = new Vector3(Math.sin(pose.walkDir), 0.05, Math.cos(pose.walkDir));
    pole.addScaledVector(d, -pole.dot(d));
    if (pole.lengthSq() < 1e-12) pole.set(0, 0, 1);
    pole.normalize();
    a[`knee_${side}`] = hip.clone().addScaledVector(d, along).addScaledVector(pole, hgt);
  }
  return a;
}
