// One prop on the 3D stage: its geometry placed and moved by a motion preset (or by a choreography's
// bindings and trick poses) so that its LEDs have a world position at any show time.
import { Euler, Matrix4, Quaternion, Vector3 } from 'three';
import type { TempoMap } from '../../authoring/model/schema';
import type { PropProfile } from '../../authoring/props/profile';
import { propGeometry, type PropGeometry } from '../geometry/propGeometry';
import { BODY_ANCHORS, solveArm } from '../tricks/skeleton';
import {
  chainRevPerSec,
  evalChain,
  handOf,
  mirrorChain,
  presetParamNumber,
  resolvePreset,
  ropeOptions,
  type BindTarget,
  type ChainContext,
  type Op,
  type ParamValue,
  type RateClock,
} from './presets';
import { ROPE_DEFAULTS, VerletRope, type RopeEnds } from './rope';

export type Rotation = number | [number, number, number];

export interface StageDeviceSpec {
  id: string;
  profile: PropProfile;
  performerId?: string | null;
  stage: {
    position?: [number, number, number];
    rotationDeg?: Rotation;
    motionPresetId?: string | null;
    motionParams?: Record<string, ParamValue> | null;
    bindTo?: BindTarget | null;
  };
}

export interface PerformerSpec {
  id: string;
  name?: string;
  position?: [number, number, number];
  rotationDeg?: Rotation;
  scale?: number;
  color?: string;
}

export interface HandTargets {
  l?: Vector3;
  r?: Vector3;
  twoHanded: boolean;
}

/** What a choreography tells a rig about its device at a time. */
export interface ChoreoDeviceFrame {
  visible: boolean;
  binding:
    | { kind: 'none' }
    | { kind: 'stage'; pos: [number, number, number]; rotationDeg: number }
    | {
        kind: 'actor';
        actorId: string;
        anchor: string;
        actorPos: [number, number, number];
        actorYawDeg: number;
        actorScale: number;
      };
  trick?: { pivot: Vector3; dir: Vector3; normal: Vector3; weight: number; hands?: { l?: Vector3; r?: Vector3 } };
  handoff?: { from: ChoreoDeviceFrame['binding']; to: ChoreoDeviceFrame['binding']; weight: number };
}

export interface ChoreoSource {
  deviceFrame(deviceId: string, ms: number): ChoreoDeviceFrame | undefined;
}

const DEG = Math.PI / 180;

function rotationMatrix(r: Rotation | undefined, out = new Matrix4()): Matrix4 {
  if (r === undefined) return out.identity();
  if (typeof r === 'number') return out.makeRotationY(r * DEG);
  return out.makeRotationFromEuler(new Euler(r[0] * DEG, r[1] * DEG, r[2] * DEG));
}

/** The performer's transform: rotation then position (scale is applied to the anchors). */
export function performerMatrix(p: PerformerSpec, out = new Matrix4()): Matrix4 {
  rotationMatrix(p.rotationDeg, out);
  const pos = p.position ?? [0, 0, 0];
  return out.setPosition(pos[0], pos[1], pos[2]);
}

const anchorPoint = (name: string, scale: number) => {
  const a = Object.hasOwn(BODY_ANCHORS, name) ? BODY_ANCHORS[name]! : BODY_ANCHORS.performer_root!;
  return new Vector3(...a).multiplyScalar(scale);
};

const geomPoint = (g: PropGeometry, i: number) =>
  new Vector3(g.positions[i * 3], g.positions[i * 3 + 1], g.positions[i * 3 + 2]);

/** The single grip of a profile and, for two-handed props, its pair of grips. */
export function gripsOf(profile: PropProfile, g: PropGeometry): { grip: Vector3; pair?: [Vector3, Vector3] } {
  const anchors = profile.geometry?.anchors ?? {};
  const pt = (name: string) => (Object.hasOwn(anchors, name) ? new Vector3(...anchors[name]!) : undefined);
  let grip = pt('grip');
  if (!grip) {
    if (profile.type === 'hoop' && g.ledCount > 0) {
      const c = new Vector3();
      for (let i = 0; i < g.ledCount; i++) c.add(geomPoint(g, i));
      c.divideScalar(g.ledCount);
      let r = 0;
      for (let i = 0; i < g.ledCount; i++) r = Math.max(r, geomPoint(g, i).distanceTo(c));
      // The ring's plane normal from its first LEDs; the lowest point is down projected onto the plane.
      const a = geomPoint(g, 0).sub(c);
      const b = geomPoint(g, Math.floor(g.ledCount / 4)).sub(c);
      const n = new Vector3().crossVectors(a, b).normalize();
      const down = new Vector3(0, -1, 0);
      down.addScaledVector(n, -down.dot(n));
      grip = down.lengthSq() > 1e-9 ? c.addScaledVector(down.normalize(), r) : c;
    } else if (profile.type === 'fan') grip = new Vector3(0, -0.03, 0);
    else grip = new Vector3();
  }
  const a = pt('grip_a');
  const b = pt('grip_b');
  if (a && b) return { grip, pair: [a, b] };
  if (profile.type === 'staff' || profile.type === 'dragon_staff') {
    return { grip, pair: [grip.clone().add(new Vector3(0.15, 0, 0)), grip.clone().add(new Vector3(-0.15, 0, 0))] };
  }
  return { grip };
}

export class DeviceRig {
  readonly id: string;
  readonly geom: PropGeometry;
  readonly bindTo: BindTarget;
  readonly performer: PerformerSpec | null;
  readonly isRope: boolean;
  /** `a`: the prop's main axis in its own frame; `n`: its face normal. */
  readonly axes: { a: Vector3; n: Vector3 };
  private readonly chain: Op[];
  private readonly params: Record<string, ParamValue>;
  private readonly ctx: ChainContext;
  private readonly base = new Matrix4();
  private readonly start = new Matrix4();
  private readonly gripShift = new Matrix4();
  private readonly grip: Vector3;
  private readonly gripPair?: [Vector3, Vector3];
  /** Which of the two grips goes to the right hand (0 or 1), decided at t = 0. */
  private rightGrip = 0;
  private clock: RateClock;
  private choreo: ChoreoSource | null = null;
  private rope?: VerletRope;
  private ropeB?: { chain: Op[]; start: Matrix4; bindTo: string };
  private readonly scratch = new Matrix4();

  constructor(
    readonly device: StageDeviceSpec,
    performer: PerformerSpec | null | undefined,
    tempo: TempoMap | { bpm: number } | null | undefined,
    choreo?: ChoreoSource | null,
  ) {
    this.id = device.id;
    this.performer = performer ?? null;
    this.geom = propGeometry(device.profile);
    const { preset, params } = resolvePreset(device.profile, device.stage.motionPresetId);
    this.params = { ...params, ...(device.stage.motionParams ?? {}) };
    const fromParams = typeof this.params.bindTo === 'string' ? (this.params.bindTo as BindTarget) : undefined;
    this.bindTo = this.performer ? (device.stage.bindTo ?? fromParams ?? preset.bindTo ?? 'stage') : 'stage';
    const presetHand = handOf(preset.bindTo);
    const bindHand = handOf(this.bindTo);
    const mirrored = presetHand !== null && bindHand !== null && presetHand !== bindHand;
    this.chain = mirrored ? mirrorChain(preset.chain) : preset.chain;
    this.clock = { bpm: tempo?.bpm ?? 120, tempo: tempo && 'offsetMs' in tempo ? tempo : null };
    const scale = this.performer?.scale && this.performer.scale > 0 ? this.performer.scale : 1;
    this.ctx = {
      params: this.params,
      clock: this.clock,
      scale,
      side: bindHand ?? (this.bindTo === 'stage' ? null : 'r'),
      direction: presetParamNumber(this.params, this.params.direction, 1),
      phaseDeg: presetParamNumber(this.params, this.params.phase_deg, 0),
    };
    const placement = rotationMatrix(device.stage.rotationDeg);
    const pos = device.stage.position ?? [0, 0, 0];
    placement.setPosition(pos[0], pos[1], pos[2]);
    if (this.bindTo === 'stage') {
      this.base.copy(placement);
      this.start.identity();
    } else {
      performerMatrix(this.performer!, this.base);
      const a = anchorPoint(this.bindTo, scale);
      this.start.makeTranslation(a.x, a.y, a.z).multiply(placement);
    }
    const rope = ropeOptions(this.chain);
    this.isRope = rope !== undefined;
    const grips = gripsOf(device.profile, this.geom);
    this.grip = grips.grip;
    this.gripPair = device.profile.type === 'hose' ? undefined : grips.pair;
    if (!this.isRope && this.bindTo !== 'stage')
      this.gripShift.makeTranslation(-this.grip.x, -this.grip.y, -this.grip.z);
    this.axes = this.computeAxes();
    if (rope) this.makeRope(rope);
    this.choreo = choreo ?? null;
    if (this.gripPair) this.decideGrips();
  }

  get hasChoreo() {
    return this.choreo !== null;
  }

  private computeAxes() {
    const g = this.geom;
    const mean = new Vector3();
    let lenSum = 0;
    for (let i = 0; i < g.ledCount; i++) {
      const d = geomPoint(g, i).sub(this.grip).setZ(0);
      mean.add(d);
      lenSum += d.length();
    }
    const meanLen = g.ledCount ? lenSum / g.ledCount : 0;
    const a = meanLen > 0.05 && mean.lengthSq() > 1e-12 ? mean.normalize() : new Vector3(1, 0, 0);
    return { a, n: new Vector3(0, 0, 1) };
  }

  /**
   * Which grip goes to which hand: decided at t = 0 in the performer's own frame (right hand at −x),
   * so a performer facing away does not cross the hands.
   */
  private decideGrips() {
    const [a, b] = this.gripPair!;
    const f = this.localFrameAt(0, new Matrix4());
    const pa = a.clone().applyMatrix4(f);
    const pb = b.clone().applyMatrix4(f);
    this.rightGrip = pa.x <= pb.x ? 0 : 1;
  }

  private makeRope(o: Op) {
    const g = this.geom;
    const length = typeof o.length_m === 'number' ? o.length_m : (g.centreline?.length ?? 1);
    const num = (k: keyof typeof ROPE_DEFAULTS) => (typeof o[k] === 'number' ? (o[k] as number) : ROPE_DEFAULTS[k]);
    if (o.endB && typeof o.endB === 'object') {
      const e = o.endB as { bindTo?: string; chain?: Op[] };
      const bindTo = e.bindTo ?? 'hand_l';
      const a = anchorPoint(bindTo, this.ctx.scale);
      this.ropeB = { chain: e.chain ?? [], start: new Matrix4().makeTranslation(a.x, a.y, a.z), bindTo };
    }
    this.rope = new VerletRope(
      {
        segments: num('segments'),
        stiffness: num('stiffness'),
        damping: num('damping'),
        gravity: num('gravity'),
        iterations: num('iterations'),
        length_m: length,
      },
      (t) => this.ropeEnds(t),
    );
  }

  /** The rope's held ends in the base frame at t seconds. */
  private ropeEnds(t: number): RopeEnds {
    if (this.choreo) {
      // Under a choreography the rope lives in world space, the floor at y = 0.
      const w = this.frameAt(t, new Matrix4());
      return {
        a: new Vector3().setFromMatrixPosition(w),
        dir: this.axes.a.clone().transformDirection(w),
        up: new Vector3(0, 1, 0),
        floor: new Vector3(0, 0, 0),
      };
    }
    const f = this.localFrameAt(t, new Matrix4());
    const a = new Vector3().setFromMatrixPosition(f);
    const dir = this.axes.a.clone().transformDirection(f);
    let b: Vector3 | undefined;
    if (this.ropeB) {
      const ctxB: ChainContext = { ...this.ctx, side: handOf(this.ropeB.bindTo) };
      const fb = evalChain(this.ropeB.chain, ctxB, t, this.ropeB.start, new Matrix4());
      b = new Vector3().setFromMatrixPosition(fb);
    }
    const up = new Vector3(0, 1, 0);
    const floor = new Vector3(0, 0, 0);
    if (this.bindTo === 'stage') {
      // The stage's floor seen from the placement frame.
      const inv = this.base.clone().invert();
      floor.applyMatrix4(inv);
      up.transformDirection(inv);
    }
    return { a, dir, b, up, floor };
  }

  /** The chain's frame at t in the base frame (before the base transform). */
  private localFrameAt(t: number, out: Matrix4): Matrix4 {
    evalChain(this.chain, this.ctx, t, this.start, out);
    return out.multiply(this.gripShift);
  }

  setTempo(tempo: TempoMap | { bpm: number }) {
    this.clock.bpm = tempo.bpm;
    this.clock.tempo = 'offsetMs' in tempo ? tempo : null;
    this.rope?.clear();
  }

  setChoreo(choreo: ChoreoSource | null) {
    this.choreo = choreo;
    this.rope?.clear();
  }

  /** The prop's world transform at t seconds. */
  frameAt(t: number, out = new Matrix4()): Matrix4 {
    const cf = this.choreo?.deviceFrame(this.id, t * 1000);
    if (cf) return this.choreoFrame(cf, t, out);
    this.localFrameAt(t, this.scratch);
    return out.multiplyMatrices(this.base, this.scratch);
  }

  private bindingFrame(b: ChoreoDeviceFrame['binding'], t: number, out: Matrix4): Matrix4 {
    if (b.kind === 'none') {
      this.localFrameAt(t, this.scratch);
      return out.multiplyMatrices(this.base, this.scratch);
    }
    if (b.kind === 'stage') {
      return out.makeRotationY(b.rotationDeg * DEG).setPosition(b.pos[0], b.pos[1], b.pos[2]);
    }
    const actor = new Matrix4().makeRotationY(b.actorYawDeg * DEG).setPosition(...b.actorPos);
    const ctx: ChainContext = { ...this.ctx, scale: b.actorScale, side: handOf(b.anchor) ?? this.ctx.side };
    const a = anchorPoint(b.anchor, b.actorScale);
    const placement = rotationMatrix(this.device.stage.rotationDeg);
    const start = new Matrix4().makeTranslation(a.x, a.y, a.z).multiply(placement);
    const idle = evalChain(this.chain, ctx, t, start, new Matrix4()).multiply(this.gripShift);
    return out.multiplyMatrices(actor, idle);
  }

  private choreoFrame(cf: ChoreoDeviceFrame, t: number, out: Matrix4): Matrix4 {
    if (cf.handoff) {
      const a = this.bindingFrame(cf.handoff.from, t, new Matrix4());
      const b = this.bindingFrame(cf.handoff.to, t, new Matrix4());
      return blendFrames(a, b, cf.handoff.weight, out);
    }
    const idle = this.bindingFrame(cf.binding, t, out);
    const tr = cf.trick;
    if (!tr || tr.weight <= 0) return idle;
    const pose = this.poseFrame(tr.pivot, tr.dir, tr.normal, new Matrix4());
    if (tr.weight >= 1) return out.copy(pose);
    return blendFrames(idle, pose, tr.weight, out);
  }

  /** The frame whose `a` axis lies along dir, `n` along normal, with the grip on the pivot (world). */
  private poseFrame(pivot: Vector3, dir: Vector3, normal: Vector3, out: Matrix4): Matrix4 {
    const x = dir.clone().normalize();
    const z = normal.clone().addScaledVector(x, -normal.dot(x));
    if (z.lengthSq() < 1e-12) z.set(0, 0, 1);
    z.normalize();
    const y = new Vector3().crossVectors(z, x);
    const world = new Matrix4().makeBasis(x, y, z);
    // The prop's own basis (a, n × a, n) maps onto (x, y, z).
    const a = this.axes.a;
    const n = this.axes.n;
    const own = new Matrix4().makeBasis(a, new Vector3().crossVectors(n, a), n);
    out.multiplyMatrices(world, own.transpose());
    const g = this.grip.clone().applyMatrix4(new Matrix4().extractRotation(out));
    return out.setPosition(pivot.clone().sub(g));
  }

  /** Whether the prop is shown at t seconds. */
  visibleAt(t: number): boolean {
    const cf = this.choreo?.deviceFrame(this.id, t * 1000);
    return cf ? cf.visible : true;
  }

  /** The rope's particles in world space at t seconds, or none for rigid props. */
  ropeAt(t: number): Vector3[] | undefined {
    if (!this.rope) return undefined;
    const pts = this.rope.at(t);
    return this.choreo ? pts : pts.map((p) => p.applyMatrix4(this.base));
  }

  /** World positions of every LED copy, three floats each, written at `offset`. */
  ledsAt(t: number, out: Float32Array, offset = 0): Float32Array {
    const g = this.geom;
    if (this.rope && g.centreline) return this.ropeLeds(t, out, offset);
    const f = this.frameAt(t, new Matrix4());
    const e = f.elements;
    const p = g.positions;
    for (let i = 0; i < g.ledCount; i++) {
      const x = p[i * 3]!;
      const y = p[i * 3 + 1]!;
      const z = p[i * 3 + 2]!;
      const o = offset + i * 3;
      out[o] = e[0]! * x + e[4]! * y + e[8]! * z + e[12]!;
      out[o + 1] = e[1]! * x + e[5]! * y + e[9]! * z + e[13]!;
      out[o + 2] = e[2]! * x + e[6]! * y + e[10]! * z + e[14]!;
    }
    return out;
  }

  private ropeLeds(t: number, out: Float32Array, offset: number): Float32Array {
    const g = this.geom;
    const cl = g.centreline!;
    const pts = this.rope!.at(t);
    const n = pts.length;
    const seg = this.rope!.opts.length_m / (n - 1);
    // Parallel transport of the normal along the particle polyline, from the frame's first normal.
    const f = this.choreo ? this.frameAt(t, new Matrix4()) : this.localFrameAt(t, new Matrix4());
    const normals: Vector3[] = [];
    const tangents: Vector3[] = [];
    let nrm = new Vector3(0, 0, 1).transformDirection(f);
    for (let i = 0; i < n - 1; i++) {
      const tg = pts[i + 1]!.clone().sub(pts[i]!).normalize();
      if (i > 0) {
        const q = new Quaternion().setFromUnitVectors(tangents[i - 1]!, tg);
        nrm = nrm.clone().applyQuaternion(q);
      }
      nrm.addScaledVector(tg, -nrm.dot(tg));
      if (nrm.lengthSq() < 1e-12) nrm.set(0, 1, 0);
      nrm.normalize();
      tangents.push(tg);
      normals.push(nrm.clone());
    }
    const binormals = tangents.map((tg, k) => new Vector3().crossVectors(tg, normals[k]!));
    const e = this.choreo ? new Matrix4().elements : this.base.elements;
    for (let i = 0; i < g.ledCount; i++) {
      const s = Math.min(cl.length, Math.max(0, cl.s[i]!));
      const k = Math.min(n - 2, Math.floor(s / seg));
      const u = Math.min(1, (s - k * seg) / seg);
      const a = pts[k]!;
      const b = pts[k + 1]!;
      const nn = normals[k]!;
      const bn = binormals[k]!;
      const on = cl.offsetN[i]!;
      const ob = cl.offsetB[i]!;
      const x = a.x + (b.x - a.x) * u + nn.x * on + bn.x * ob;
      const y = a.y + (b.y - a.y) * u + nn.y * on + bn.y * ob;
      const z = a.z + (b.z - a.z) * u + nn.z * on + bn.z * ob;
      const o = offset + i * 3;
      out[o] = e[0]! * x + e[4]! * y + e[8]! * z + e[12]!;
      out[o + 1] = e[1]! * x + e[5]! * y + e[9]! * z + e[13]!;
      out[o + 2] = e[2]! * x + e[6]! * y + e[10]! * z + e[14]!;
    }
    return out;
  }

  /** World points for the performer's hands at t seconds, and whether the prop is held in both. */
  handTargets(t: number): HandTargets {
    if (!this.performer || this.bindTo === 'stage') return { twoHanded: false };
    const f = this.frameAt(t, new Matrix4());
    if (this.gripPair) {
      const r = this.gripPair[this.rightGrip]!.clone().applyMatrix4(f);
      const l = this.gripPair[1 - this.rightGrip]!.clone().applyMatrix4(f);
      return this.underTrick(t, { l, r, twoHanded: true });
    }
    const side = handOf(this.bindTo);
    const at = this.isRope ? new Vector3().setFromMatrixPosition(f) : this.grip.clone().applyMatrix4(f);
    const out: HandTargets = { twoHanded: false };
    if (side === 'l') out.l = at;
    else if (side === 'r') out.r = at;
    else return { twoHanded: false };
    if (this.ropeB) {
      const ctxB: ChainContext = { ...this.ctx, side: handOf(this.ropeB.bindTo) };
      const fb = evalChain(this.ropeB.chain, ctxB, t, this.ropeB.start, new Matrix4());
      const b = new Vector3().setFromMatrixPosition(fb).applyMatrix4(this.base);
      if (handOf(this.ropeB.bindTo) === 'l') out.l = b;
      else out.r = b;
    }
    return this.underTrick(t, out);
  }

  /** Under a trick of weight w the targets move from the idle grip towards the pose's hands. */
  private underTrick(t: number, idle: HandTargets): HandTargets {
    const tr = this.choreo?.deviceFrame(this.id, t * 1000)?.trick;
    if (!tr || !tr.hands) return idle;
    const w = Math.min(1, Math.max(0, tr.weight));
    const out: HandTargets = { twoHanded: idle.twoHanded };
    for (const k of ['l', 'r'] as const) {
      const a = idle[k];
      const b = tr.hands[k];
      if (a && b) out[k] = a.clone().lerp(b, w);
      else if (b && w >= 0.5) out[k] = b.clone();
      else if (a && w < 0.5) out[k] = a.clone();
    }
    return out;
  }

  /** Hand targets per performer (one entry: this rig's performer). */
  handClaimsAt(t: number): Map<string, HandTargets> {
    const m = new Map<string, HandTargets>();
    if (this.performer) m.set(this.performer.id, this.handTargets(t));
    return m;
  }

  /** The chain's combined spin rate in rev/s at the current tempo. */
  get maxRevPerSec(): number {
    return chainRevPerSec(this.chain, this.params, this.clock);
  }
}

function blendFrames(a: Matrix4, b: Matrix4, w: number, out: Matrix4): Matrix4 {
  const pa = new Vector3();
  const pb = new Vector3();
  const qa = new Quaternion();
  const qb = new Quaternion();
  const s = new Vector3();
  a.decompose(pa, qa, s);
  b.decompose(pb, qb, s);
  qa.slerp(qb, Math.min(1, Math.max(0, w)));
  return out.compose(pa.lerp(pb, w), qa, new Vector3(1, 1, 1));
}

/** Per side the shoulder, elbow and hand of a performer reaching for hand targets (performer-local). */
export function armPose(
  performer: PerformerSpec,
  targets: { l?: Vector3; r?: Vector3 } | null | undefined,
): Record<'l' | 'r', { shoulder: Vector3; elbow: Vector3; hand: Vector3 }> {
  const scale = performer.scale && performer.scale > 0 ? performer.scale : 1;
  const inv = performerMatrix(performer).invert();
  const out = {} as Record<'l' | 'r', { shoulder: Vector3; elbow: Vector3; hand: Vector3 }>;
  for (const side of ['l', 'r'] as const) {
    const shoulder = new Vector3(...BODY_ANCHORS[`shoulder_${side}`]!);
    const world = targets?.[side];
    const target = world
      ? world.clone().applyMatrix4(inv).divideScalar(scale)
      : new Vector3(...BODY_ANCHORS[`hand_${side}`]!);
    out[side] = solveArm(shoulder, target, side === 'l' ? 1 : -1);
  }
  return out;
}

/**
 * Hand targets per performer from all rigs: a one-handed claim outranks a two-handed one for the
 * same hand; among equal ranks the first rig wins.
 */
export function mergeHandTargets(rigs: readonly DeviceRig[], t: number): Map<string, { l?: Vector3; r?: Vector3 }> {
  const best = new Map<string, { l?: [Vector3, number]; r?: [Vector3, number] }>();
  for (const rig of rigs) {
    if (!rig.performer) continue;
    const h = rig.handTargets(t);
    const rank = h.twoHanded ? 1 : 2;
    const cur = best.get(rig.performer.id) ?? {};
    for (const k of ['l', 'r'] as const) {
      const p = h[k];
      if (!p) continue;
      const have = cur[k];
      if (!have || rank > have[1]) cur[k] = [p, rank];
    }
    best.set(rig.performer.id, cur);
  }
  const out = new Map<string, { l?: Vector3; r?: Vector3 }>();
  for (const [id, c] of best) {
    const v: { l?: Vector3; r?: Vector3 } = {};
    if (c.l) v.l = c.l[0];
    if (c.r) v.r = c.r[0];
    out.set(id, v);
  }
  return out;
}

export interface ChoreoPropInfo {
  length: number;
  type: string;
  halfGrip?: number;
  defaultAnchor?: string;
}

/** For the choreography evaluator: per device its prop length, type, half grip and default anchor. */
export function choreoPropInfo(devices: readonly StageDeviceSpec[]): Map<string, ChoreoPropInfo> {
  const out = new Map<string, ChoreoPropInfo>();
  for (const d of devices) {
    const g = propGeometry(d.profile);
    const grips = gripsOf(d.profile, g);
    let length = 0;
    for (let i = 0; i < g.ledCount; i++) length = Math.max(length, geomPoint(g, i).distanceTo(grips.grip));
    const info: ChoreoPropInfo = { length: g.ledCount ? length : 0.6, type: d.profile.type };
    if (grips.pair && d.profile.type !== 'hose') info.halfGrip = grips.pair[0].distanceTo(grips.pair[1]) / 2;
    const { preset, params } = resolvePreset(d.profile, d.stage.motionPresetId);
    const fromParams = typeof params.bindTo === 'string' ? params.bindTo : undefined;
    const anchor = d.stage.bindTo ?? fromParams ?? preset.bindTo;
    if (anchor && anchor !== 'stage') info.defaultAnchor = anchor;
    out.set(d.id, info);
  }
  return out;
}
