// The stage's per-frame data without a GPU: one entry per prop (rig, geometry, LED size, colours,
// spin tracker, rope tube), the shared LED instance buffers filled at a show time, the trail segments
// of a window of show time, and the mannequins' bones. The renderer uploads the used ranges of these
// buffers.
import { Matrix4, Vector3 } from 'three';
import type { TempoMap } from '../../authoring/model/schema';
import type { EngineInputs } from '../engine/engineWasm';
import { DeviceRig, type ChoreoSource, type PerformerSpec, type StageDeviceSpec } from '../rig/deviceRig';
import { solveArm, type AnchorMap } from '../tricks/skeleton';
import { FINGER_BASES, FINGER_SEGMENTS, type FingerPose } from '../tricks/trick';
import { SpinTracker } from './spinTracker';
import {
  allocateLeds,
  gammaTable,
  LED_GAIN,
  LED_LIMIT,
  ledSize,
  mapColours,
  ROPE_TUBE_SIDES,
  ropeTubeIndices,
  ropeTubeRadius,
  writeRopeTube,
  SEGMENT_CAPACITY,
  segmentWeight,
  splitBudget,
  subSteps,
  type LedSize,
  type QualityPreset,
  type TrailConfig,
} from './stageMath';

/** The colour source: fills `out` with the device's 8-bit RGB at a show time in µs. */
export type GetColors = (deviceId: string, tUs: number, out: Uint8Array, inputs?: EngineInputs) => void;

export interface StageEntry {
  id: string;
  spec: StageDeviceSpec;
  rig: DeviceRig;
  offset: number;
  leds: number;
  bytes: Uint8Array;
  linear: Float32Array;
  lut: Float32Array;
  size: LedSize;
  pov: boolean;
  spins: boolean;
  tracker: SpinTracker | null;
  center: Vector3;
  radius: number;
  visible: boolean;
  inputs?: EngineInputs;
  /** The LED chip's PWM rate (Hz). */
  pwmHz: number;
  /** A rope prop's tube around its particles (world space), rewritten every frame. */
  tube: RopeTube | null;
}

export interface RopeTube {
  radius: number;
  sides: number;
  rings: number;
  /** The material of the profile's tube body. */
  material: string;
  positions: Float32Array;
  normals: Float32Array;
  index: Uint32Array;
}

/**
 * Floats per trail segment: from (3), to (3), colour (3), width in mm (1), and the LED's PWM at the
 * segment's start: phase in its cycle (1), cycles over the segment (1), duty (1).
 */
export const SEGMENT_FLOATS = 13;

const m4 = new Matrix4();

export class LedFrame {
  entries: StageEntry[] = [];
  dropped: string[] = [];
  readonly positions = new Float32Array(LED_LIMIT * 3);
  readonly tangents = new Float32Array(LED_LIMIT * 3);
  /** Per LED: radius across and along. */
  readonly sizes = new Float32Array(LED_LIMIT * 2);
  /** Linear LED colours × the LED gain. */
  readonly colours = new Float32Array(LED_LIMIT * 3);
  ledCount = 0;
  segments: Float32Array | null = null;
  segmentCount = 0;
  avgK = 0;
  private scratchA = new Float32Array(0);
  private scratchB = new Float32Array(0);

  /** Rebuilds the entries for a device and performer list. */
  setDevices(
    devices: readonly StageDeviceSpec[],
    performers: readonly PerformerSpec[],
    tempo: TempoMap | { bpm: number },
    choreo: ChoreoSource | null,
  ): void {
    const perf = new Map(performers.map((p) => [p.id, p]));
    const rigs = devices.map((d) => ({
      d,
      rig: new DeviceRig(d, d.performerId ? perf.get(d.performerId) : null, tempo, choreo),
    }));
    const alloc = allocateLeds(rigs.map(({ d, rig }) => ({ id: d.id, leds: rig.geom.ledCount })));
    this.dropped = alloc.dropped;
    this.entries = [];
    let max = 0;
    for (const { d, rig } of rigs) {
      const offset = alloc.offsets.get(d.id);
      if (offset === undefined) continue;
      const g = rig.geom;
      const size = ledSize({ ...g, ledRadius: g.ledRadius });
      const spins = rig.maxRevPerSec > 0;
      const ra = d.profile.geometry?.pov?.radialAxis;
      const tracker = spins
        ? SpinTracker.create(rig, { positions: g.positions, ledCount: g.ledCount, radialAxis: ra })
        : null;
      for (let i = 0; i < g.ledCount; i++) {
        this.sizes[(offset + i) * 2] = size.radius;
        this.sizes[(offset + i) * 2 + 1] = size.along;
      }
      this.entries.push({
        id: d.id,
        spec: d,
        rig,
        offset,
        leds: g.ledCount,
        bytes: new Uint8Array(g.pixelCount * 3),
        linear: new Float32Array(g.ledCount * 3),
        lut: gammaTable(g.gamma),
        size,
        pov: g.povSupported,
        spins,
        tracker,
        center: new Vector3(),
        radius: 0.05,
        visible: true,
        pwmHz: g.pwmHz,
        tube: rig.isRope ? ropeTube(g.bodies) : null,
      });
      max = Math.max(max, g.ledCount);
    }
    this.ledCount = alloc.used;
    this.scratchA = new Float32Array(max * 3);
    this.scratchB = new Float32Array(max * 3);
  }

  /** Colours of one entry at t seconds into its linear buffer (black when hidden). */
  private coloursAt(e: StageEntry, t: number, get: GetColors | null): Float32Array {
    e.bytes.fill(0);
    if (e.rig.visibleAt(t) && get) {
      e.inputs = e.tracker ? e.tracker.at(t) : undefined;
      get(e.id, Math.round(t * 1e6), e.bytes, e.inputs);
    }
    return mapColours(e.bytes, e.rig.geom.ledToPixel, e.lut, e.linear);
  }

  /** Positions, tangents, colours, centres and radii of every prop at t seconds. */
  update(t: number, get: GetColors | null): void {
    for (const e of this.entries) {
      const g = e.rig.geom;
      e.visible = e.rig.visibleAt(t);
      e.rig.ledsAt(t, this.positions, e.offset * 3);
      const f = e.rig.frameAt(t, m4);
      const rope = e.rig.isRope;
      for (let i = 0; i < g.ledCount; i++) {
        const o = (e.offset + i) * 3;
        let tx: number, ty: number, tz: number;
        if (rope) {
          const a = Math.max(0, i - 1);
          const b = Math.min(g.ledCount - 1, i + 1);
          const pa = (e.offset + a) * 3;
          const pb = (e.offset + b) * 3;
          tx = this.positions[pb]! - this.positions[pa]!;
          ty = this.positions[pb + 1]! - this.positions[pa + 1]!;
          tz = this.positions[pb + 2]! - this.positions[pa + 2]!;
        } else {
          const el = f.elements;
          const x = g.tangents[i * 3]!;
          const y = g.tangents[i * 3 + 1]!;
          const z = g.tangents[i * 3 + 2]!;
          tx = el[0]! * x + el[4]! * y + el[8]! * z;
          ty = el[1]! * x + el[5]! * y + el[9]! * z;
          tz = el[2]! * x + el[6]! * y + el[10]! * z;
        }
        const l = Math.hypot(tx, ty, tz) || 1;
        this.tangents[o] = tx / l;
        this.tangents[o + 1] = ty / l;
        this.tangents[o + 2] = tz / l;
      }
      const lin = this.coloursAt(e, t, get);
      this.colours.set(lin, e.offset * 3);
      for (let i = e.offset * 3; i < (e.offset + e.leds) * 3; i++) this.colours[i]! *= LED_GAIN;
      this.boundsAt(e, t, f);
    }
  }

  private boundsAt(e: StageEntry, t: number, f: Matrix4): void {
    const g = e.rig.geom;
    if (e.rig.isRope) {
      const pts = e.rig.ropeAt(t);
      if (pts && pts.length) {
        e.center.copy(pts[Math.floor(pts.length / 2)]!);
        if (e.tube) writeTube(e.tube, pts);
      }
      e.radius = 0.55 * (g.centreline?.length ?? 1);
      return;
    }
    if (e.spins) {
      e.center.setFromMatrixPosition(f);
      let r = 0.05;
      for (let i = 0; i < g.ledCount; i++)
        r = Math.max(r, Math.hypot(g.positions[i * 3]!, g.positions[i * 3 + 1]!, g.positions[i * 3 + 2]!));
      e.radius = r;
      return;
    }
    e.center.set(...g.bounds.center).applyMatrix4(f);
    e.radius = g.bounds.radius;
  }

  /** Writes the trail segments of [t0, t1] and returns their count. */
  emitTrails(
    t0: number,
    t1: number,
    cfg: TrailConfig,
    preset: Pick<QualityPreset, 'kMax' | 'kMin' | 'maxSegLen' | 'segmentCap'>,
    reemit: boolean,
    get: GetColors | null,
    boost: number,
  ): number {
    if (!this.segments) this.segments = new Float32Array(SEGMENT_CAPACITY * SEGMENT_FLOATS);
    const delta = t1 - t0;
    this.segmentCount = 0;
    if (!(delta > 0)) return 0;
    const probe = Math.min(delta, 1 / 240);
    const ks: { k: number; leds: number; pov: boolean }[] = [];
    for (const e of this.entries) {
      if (!e.visible && !e.rig.visibleAt(t1)) {
        ks.push({ k: 0, leds: e.leds, pov: e.pov });
        continue;
      }
      const a = e.rig.ledsAt(t1, this.scratchA, 0);
      const b = e.rig.ledsAt(t1 - probe, this.scratchB, 0);
      const stride = Math.max(1, Math.floor(e.leds / 24));
      let maxD = 0;
      for (let i = 0; i < e.leds; i += stride) {
        const d = Math.hypot(a[i * 3]! - b[i * 3]!, a[i * 3 + 1]! - b[i * 3 + 1]!, a[i * 3 + 2]! - b[i * 3 + 2]!);
        if (d > maxD) maxD = d;
      }
      const path = (maxD / probe) * delta;
      const camera = cfg.mode === 'camera';
      ks.push({ k: subSteps(delta, path, { reemit: reemit || camera, preset, pov: e.pov }), leds: e.leds, pov: e.pov });
    }
    const budget = splitBudget(ks, preset.segmentCap);
    const seg = this.segments;
    const cap = Math.min(preset.segmentCap, SEGMENT_CAPACITY);
    let n = 0;
    let kSum = 0;
    let kN = 0;
    for (let p = 0; p < this.entries.length; p++) {
      const e = this.entries[p]!;
      const k = budget[p]!;
      if (k <= 0) continue;
      kSum += k;
      kN++;
      const step = delta / k;
      const w = (2 * e.size.radiusMm) / 1000;
      const cycles = cfg.pwm ? step * e.pwmHz : 0;
      for (let j = 0; j < k; j++) {
        const l = t0 + j * step;
        const from = e.rig.ledsAt(l, this.scratchA, 0);
        const to = e.rig.ledsAt(l + step, this.scratchB, 0);
        const lin = this.coloursAt(e, l, get);
        const weight = segmentWeight(cfg, t1, l, step, boost);
        const phase = cfg.pwm ? l * e.pwmHz - Math.floor(l * e.pwmHz) : 0;
        for (let i = 0; i < e.leds; i++) {
          const r = lin[i * 3]!;
          const g = lin[i * 3 + 1]!;
          const b = lin[i * 3 + 2]!;
          if (Math.max(r, g, b) < 2e-4) continue;
          const dx = to[i * 3]! - from[i * 3]!;
          const dy = to[i * 3 + 1]! - from[i * 3 + 1]!;
          const dz = to[i * 3 + 2]! - from[i * 3 + 2]!;
          const len = Math.hypot(dx, dy, dz);
          if (len < 1e-5) continue;
          if (n >= cap) break;
          const s = weight * (len > w ? w / len : 1);
          const o = n * SEGMENT_FLOATS;
          seg[o] = from[i * 3]!;
          seg[o + 1] = from[i * 3 + 1]!;
          seg[o + 2] = from[i * 3 + 2]!;
          seg[o + 3] = to[i * 3]!;
          seg[o + 4] = to[i * 3 + 1]!;
          seg[o + 5] = to[i * 3 + 2]!;
          seg[o + 6] = r * s;
          seg[o + 7] = g * s;
          seg[o + 8] = b * s;
          seg[o + 9] = e.size.radiusMm;
          seg[o + 10] = phase;
          seg[o + 11] = cycles;
          seg[o + 12] = Math.max(r, g, b);
          n++;
        }
      }
    }
    this.avgK = kN ? kSum / kN : 0;
    this.segmentCount = n;
    return n;
  }
}

/** A rope prop's tube buffers, allocated once for the rope's particle count. */
function ropeTube(bodies: readonly { shape: string; material: string; r?: number }[]): RopeTube {
  const body = bodies.find((b) => b.shape === 'tube_path');
  return {
    radius: ropeTubeRadius(bodies),
    sides: ROPE_TUBE_SIDES,
    rings: 0,
    material: body?.material ?? 'pc_frosted',
    positions: new Float32Array(0),
    normals: new Float32Array(0),
    index: new Uint32Array(0),
  };
}

/** Rewrites a tube around the rope's particles (its buffers are made on the first call). */
export function writeTube(tube: RopeTube, pts: readonly Vector3[]): void {
  const n = pts.length;
  if (tube.rings !== n) {
    tube.rings = n;
    tube.positions = new Float32Array(n * tube.sides * 3);
    tube.normals = new Float32Array(n * tube.sides * 3);
    tube.index = ropeTubeIndices(n, tube.sides);
  }
  const flat = tubePoints.length >= n * 3 ? tubePoints : (tubePoints = new Float32Array(n * 3));
  for (let i = 0; i < n; i++) {
    flat[i * 3] = pts[i]!.x;
    flat[i * 3 + 1] = pts[i]!.y;
    flat[i * 3 + 2] = pts[i]!.z;
  }
  writeRopeTube(flat, n, tube.radius, tube.sides, tube.positions, tube.normals);
}
let tubePoints = new Float32Array(0);

// ---- mannequins --------------------------------------------------------------------------------

/** One limb of a mannequin: a cylinder from a to b of radius r (performer-local metres). */
export interface Bone {
  a: Vector3;
  b: Vector3;
  r: number;
}

type Arms = Record<'l' | 'r', { shoulder: Vector3; elbow: Vector3; hand: Vector3 }>;

const BASE_MEAN = FINGER_BASES.reduce((m, [x, y]) => [m[0]! + x / 5, m[1]! + y / 5], [0, 0]);
/** A hand at rest: a slight curl, fingers a little apart. */
export const REST_CURL = 0.3;
const REST_SPREAD = (8 * Math.PI) / 180;

const acrossOf = (point: Vector3, palm: Vector3, side: 'l' | 'r') =>
  new Vector3().crossVectors(point, palm).multiplyScalar(side === 'l' ? -1 : 1);

/** Five fingers of four joints each (knuckle to tip) from a wrist, pointing along `point`. */
export function handFingers(
  hand: Vector3,
  point: Vector3,
  palm: Vector3,
  side: 'l' | 'r',
  scale: number,
  curl = REST_CURL,
): Vector3[][] {
  const pt = point.clone().normalize();
  const pa = palm.clone().addScaledVector(pt, -palm.dot(pt));
  if (pa.lengthSq() < 1e-12) pa.set(0, 0, 1).addScaledVector(pt, -pt.z);
  pa.normalize();
  const across = acrossOf(pt, pa, side);
  const bends = [0.45, 0.8, 1];
  const out: Vector3[][] = [];
  for (let j = 0; j < 5; j++) {
    const [bx, by] = FINGER_BASES[j]!;
    let p = hand
      .clone()
      .addScaledVector(across, bx * scale)
      .addScaledVector(pt, by * scale);
    let dir = pt.clone().applyAxisAngle(pa, (j - 2) * REST_SPREAD);
    const axis = new Vector3().crossVectors(dir, pa).normalize();
    const k = j === 0 ? 0.6 : 0.95;
    const list = [p.clone()];
    for (let s = 0; s < 3; s++) {
      dir = dir.applyAxisAngle(axis, curl * Math.PI * bends[s]! * k * (s === 0 ? 1 : bends[s]! - bends[s - 1]!));
      p = p.clone().addScaledVector(dir, FINGER_SEGMENTS[j]![s]! * scale);
      list.push(p);
    }
    out.push(list);
  }
  return out;
}

/**
 * The fingers drawn at a mannequin's wrist: a choreography's finger pose moved so that the wrist it
 * was built around lands on the drawn wrist, else a hand at rest along the forearm, palm inwards.
 */
export function fingersAt(
  hand: Vector3,
  elbow: Vector3,
  side: 'l' | 'r',
  scale: number,
  pose?: FingerPose,
): Vector3[][] {
  if (pose && pose.joints.length === 5 && pose.joints.every((f) => f.length === 4)) {
    const point = pose.point.clone().normalize();
    const palm = pose.palm.clone().addScaledVector(point, -pose.palm.dot(point)).normalize();
    const across = acrossOf(point, palm, side);
    const knuckles = new Vector3();
    for (const f of pose.joints) knuckles.addScaledVector(f[0]!, 1 / 5);
    const wrist = knuckles
      .addScaledVector(across, -BASE_MEAN[0]! * scale)
      .addScaledVector(point, -BASE_MEAN[1]! * scale);
    const shift = hand.clone().sub(wrist);
    return pose.joints.map((f) => f.map((p) => p.clone().add(shift)));
  }
  const point = hand.clone().sub(elbow);
  if (point.lengthSq() < 1e-12) point.set(0, -1, 0);
  point.normalize();
  const palm = new Vector3(side === 'l' ? -1 : 1, 0, 0);
  return handFingers(hand, point, palm, side, scale);
}

/** Arms from the posed shoulders to hand targets (performer-local, scaled); none: the rest hands. */
export function posedArms(anchors: AnchorMap, targets: { l?: Vector3; r?: Vector3 }, scale: number): Arms {
  const out = {} as Arms;
  for (const side of ['l', 'r'] as const) {
    const shoulder = anchors[`shoulder_${side}`]!.clone().divideScalar(scale);
    const t = (targets[side] ?? anchors[`hand_${side}`]!).clone().divideScalar(scale);
    const a = solveArm(shoulder, t, side === 'l' ? 1 : -1);
    out[side] = {
      shoulder: a.shoulder.multiplyScalar(scale),
      elbow: a.elbow.multiplyScalar(scale),
      hand: a.hand.multiplyScalar(scale),
    };
  }
  return out;
}

const TRUNK: [string, string][] = [
  ['neck', 'waist'],
  ['shoulder_l', 'shoulder_r'],
  ['hip_l', 'hip_r'],
  ['waist', 'hip_l'],
  ['waist', 'hip_r'],
  ['hip_l', 'knee_l'],
  ['hip_r', 'knee_r'],
];
/** Bones of a performer without a choreography: a stick figure whose arms reach the hand targets. */
export const SIMPLE_BONES = 13;
/** Bones of an articulated performer: trunk, arms, shins, feet and 15 finger bones per hand. */
export const ARTICULATED_BONES = TRUNK.length + 4 + 4 + 30;

/**
 * A mannequin's bones (performer-local): the simple one reaches its feet with its shins; the
 * articulated one has ankles, feet pointing forward and 15 finger bones per hand.
 */
export function mannequinBones(
  anchors: AnchorMap,
  arms: Arms,
  scale: number,
  articulated: { fingers: { l?: FingerPose; r?: FingerPose } } | null,
): Bone[] {
  const bones: Bone[] = [];
  const limb = 0.035 * scale;
  const add = (a: Vector3 | undefined, b: Vector3 | undefined, r: number) => {
    if (a && b && a.distanceToSquared(b) > 1e-8) bones.push({ a, b, r });
  };
  for (const [a, b] of TRUNK) add(anchors[a], anchors[b], a === 'neck' ? 0.11 * scale : limb);
  for (const side of ['l', 'r'] as const) {
    const arm = arms[side];
    add(arm.shoulder, arm.elbow, limb);
    add(arm.elbow, arm.hand, limb);
    const knee = anchors[`knee_${side}`];
    const foot = anchors[`foot_${side}`];
    if (!articulated) {
      add(knee, foot, limb);
      continue;
    }
    if (foot) {
      const ankle = foot.clone().add(new Vector3(0, 0.04 * scale, -0.05 * scale));
      add(knee, ankle, limb);
      const heel = new Vector3(foot.x, foot.y, foot.z - 0.085 * scale);
      const toe = new Vector3(foot.x, foot.y - 0.005 * scale, foot.z + 0.1 * scale);
      add(heel, toe, 0.03 * scale);
    }
    for (const [j, f] of fingersAt(arm.hand, arm.elbow, side, scale, articulated.fingers[side]).entries()) {
      const r = (j === 0 ? 0.009 : 0.0075) * scale;
      for (let s = 0; s + 1 < f.length; s++) add(f[s], f[s + 1], r);
    }
  }
  return bones;
}
