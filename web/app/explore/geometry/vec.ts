// Small 3-vector and affine-transform helpers of the prop geometry.
export type V3 = [number, number, number];

export const add = (a: V3, b: V3): V3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
export const sub = (a: V3, b: V3): V3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
export const scale = (a: V3, k: number): V3 => [a[0] * k, a[1] * k, a[2] * k];
export const dot = (a: V3, b: V3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
export const cross = (a: V3, b: V3): V3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
export const len = (a: V3) => Math.hypot(a[0], a[1], a[2]);
export const dist = (a: V3, b: V3) => len(sub(a, b));
export function normalize(a: V3, fallback: V3 = [0, 0, 1]): V3 {
  const l = len(a);
  return l > 1e-12 ? scale(a, 1 / l) : [...fallback];
}
export const lerp = (a: V3, b: V3, t: number): V3 => add(a, scale(sub(b, a), t));

/** Rotates v about the unit axis by `angle` radians (Rodrigues). */
export function rotateAbout(v: V3, axis: V3, angle: number): V3 {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return add(add(scale(v, c), scale(cross(axis, v), s)), scale(axis, dot(axis, v) * (1 - c)));
}

export interface PlaneBasis {
  n: V3;
  u: V3;
  v: V3;
}

/** The in-plane axes of a plane normal: u ⟂ n from a helper axis, v = n × u. */
export function planeBasis(normal: V3 | undefined): PlaneBasis {
  const n = normalize(normal ?? [0, 0, 1]);
  const a: V3 = Math.abs(n[1]) < 0.99 ? [0, 1, 0] : [0, 0, 1];
  const u = normalize(cross(a, n));
  return { n, u, v: cross(n, u) };
}

/** An affine transform: a row-major 3×3 rotation-and-scale matrix and a translation. */
export interface Affine {
  m: number[];
  t: V3;
}

export const IDENTITY: Affine = Object.freeze({ m: [1, 0, 0, 0, 1, 0, 0, 0, 1], t: [0, 0, 0] }) as Affine;

export interface TransformRecord {
  t?: readonly number[];
  r_euler_deg?: readonly number[];
  s?: readonly number[];
}

const mul3 = (a: number[], b: number[]): number[] => {
  const out = new Array<number>(9).fill(0);
  for (let r = 0; r < 3; r++)
    for (let c = 0; c < 3; c++) for (let k = 0; k < 3; k++) out[r * 3 + c]! += a[r * 3 + k]! * b[k * 3 + c]!;
  return out;
};

/** The affine form of a profile transform: Rx·Ry·Rz, its columns scaled by `s`, then `t`. */
export function affineOf(rec: TransformRecord | undefined): Affine {
  if (!rec) return IDENTITY;
  const [ax, ay, az] = (rec.r_euler_deg ?? [0, 0, 0]).map((d) => (d * Math.PI) / 180) as V3;
  const rx = [1, 0, 0, 0, Math.cos(ax), -Math.sin(ax), 0, Math.sin(ax), Math.cos(ax)];
  const ry = [Math.cos(ay), 0, Math.sin(ay), 0, 1, 0, -Math.sin(ay), 0, Math.cos(ay)];
  const rz = [Math.cos(az), -Math.sin(az), 0, Math.sin(az), Math.cos(az), 0, 0, 0, 1];
  const m = mul3(mul3(rx, ry), rz);
  const s = rec.s ?? [1, 1, 1];
  for (let r = 0; r < 3; r++) for (let c = 0; c < 3; c++) m[r * 3 + c]! *= s[c] ?? 1;
  const t = rec.t ?? [0, 0, 0];
  return { m, t: [t[0] ?? 0, t[1] ?? 0, t[2] ?? 0] };
}

export const applyLinear = (a: Affine, v: V3): V3 => [
  a.m[0]! * v[0] + a.m[1]! * v[1] + a.m[2]! * v[2],
  a.m[3]! * v[0] + a.m[4]! * v[1] + a.m[5]! * v[2],
  a.m[6]! * v[0] + a.m[7]! * v[1] + a.m[8]! * v[2],
];
export const applyPoint = (a: Affine, p: V3): V3 => add(applyLinear(a, p), a.t);
export const isIdentity = (a: Affine) => a === IDENTITY;
