// Where a spinning prop's LED run points, for pictures the engine locks to the spin angle: the
// signed angle of the run from "up" about the spin axis, and whether it can be trusted.
import { Matrix4, Quaternion, Vector3 } from 'three';
import type { EngineInputs } from '../engine/engineWasm';

export interface SpinSource {
  /** The prop's world transform at t seconds. */
  frameAt(t: number, out?: Matrix4): Matrix4;
  isRope?: boolean;
}

export interface SpinReading extends EngineInputs {
  angle: number;
  revPerSec: number;
  upright: boolean;
}

const SAMPLE_TIMES = [0.137, 0.911, 2.353];
const SAMPLE_DT = 0.004;
const RATE_DT = 0.002;
const TWO_PI = Math.PI * 2;

const rotationOf = (m: Matrix4) => new Quaternion().setFromRotationMatrix(new Matrix4().extractRotation(m));

/** Orients an axis so that its leading world component is negative (z, else y, else x). */
function orient(axis: Vector3): Vector3 {
  const c = Math.abs(axis.z) >= 0.3 ? axis.z : Math.abs(axis.y) >= 0.3 ? axis.y : axis.x;
  return c > 0 ? axis.negate() : axis;
}

export class SpinTracker {
  private readonly m = new Matrix4();
  private readonly q = new Quaternion();
  private readonly a = new Vector3();
  private readonly r = new Vector3();

  /** `radial` and `axis` in the prop's own frame. */
  constructor(
    private readonly source: SpinSource,
    readonly radial: Vector3,
    readonly axis: Vector3,
  ) {}

  /**
   * A tracker for a prop, or none: fewer than 2 LEDs, a rope, no rotation, or a run along the axis.
   * `radialAxis` is the profile's, used when it has three numbers; else first to last LED.
   */
  static create(
    source: SpinSource,
    leds: { positions: ArrayLike<number>; ledCount: number; radialAxis?: readonly number[] | null },
    heldAxis?: Vector3 | null,
  ): SpinTracker | null {
    if (source.isRope) return null;
    let radial: Vector3;
    const ra = leds.radialAxis;
    if (ra && ra.length === 3 && ra.every((v) => Number.isFinite(v))) radial = new Vector3(ra[0], ra[1], ra[2]);
    else {
      if (leds.ledCount < 2) return null;
      const p = leds.positions;
      const l = (leds.ledCount - 1) * 3;
      radial = new Vector3(p[l]! - p[0]!, p[l + 1]! - p[1]!, p[l + 2]! - p[2]!);
    }
    if (radial.lengthSq() < 1e-12) return null;
    radial.normalize();
    let axis: Vector3 | null = null;
    let best = 0;
    for (const t of SAMPLE_TIMES) {
      const q0 = rotationOf(source.frameAt(t, new Matrix4()));
      const q1 = rotationOf(source.frameAt(t + SAMPLE_DT, new Matrix4()));
      // The rotation from one frame to the next, in the prop's own frame.
      const rel = q0.clone().invert().multiply(q1);
      if (rel.w < 0) rel.set(-rel.x, -rel.y, -rel.z, -rel.w);
      const angle = 2 * Math.acos(Math.min(1, rel.w));
      if (angle <= best) continue;
      const s = Math.sqrt(Math.max(0, 1 - rel.w * rel.w));
      if (s < 1e-12) continue;
      const local = new Vector3(rel.x / s, rel.y / s, rel.z / s).normalize();
      const world = local.clone().applyQuaternion(q0);
      orient(world);
      axis = world.applyQuaternion(q0.clone().invert()).normalize();
      best = angle;
    }
    if (heldAxis && (!axis || best < 1e-4)) {
      axis = heldAxis.clone().normalize();
      best = 1;
    }
    if (!axis || best < 1e-4) return null;
    if (Math.abs(radial.dot(axis)) > 0.95) return null;
    return new SpinTracker(source, radial, axis);
  }

  /** The signed angle (radians) of the run from up about the axis at t, and whether up was usable. */
  angleAt(t: number): { angle: number; upright: boolean } {
    this.source.frameAt(t, this.m);
    this.q.setFromRotationMatrix(this.m.extractRotation(this.m));
    const a = this.a.copy(this.axis).applyQuaternion(this.q).normalize();
    const r = this.r.copy(this.radial).applyQuaternion(this.q);
    r.addScaledVector(a, -r.dot(a));
    const up = new Vector3(0, 1, 0);
    up.addScaledVector(a, -up.dot(a));
    let upright = true;
    if (up.length() < 0.2) {
      upright = false;
      up.set(0, 0, 1).addScaledVector(a, -a.z);
    }
    up.normalize();
    const angle = Math.atan2(new Vector3().crossVectors(up, r).dot(a), up.dot(r));
    return { angle, upright };
  }

  at(t: number): SpinReading {
    const now = this.angleAt(t);
    const before = this.angleAt(t - RATE_DT);
    let d = now.angle - before.angle;
    d -= TWO_PI * Math.round(d / TWO_PI);
    const rate = d / (TWO_PI * RATE_DT);
    const f = now.angle / TWO_PI - Math.floor(now.angle / TWO_PI);
    const q16 = Math.floor(f * 65536) & 0xffff;
    // A hair of tolerance so that a spin of exactly 0.5 or 5 rev/s is not lost to rounding.
    const r = Math.abs(rate);
    const valid = Number.isFinite(now.angle) && now.upright && r >= 0.5 - 1e-9 && r <= 5 + 1e-9;
    return { angleQ16: q16, angleValid: valid, angle: now.angle, revPerSec: rate, upright: now.upright };
  }
}
