// A prop's LEDs and body in its own frame, for the 3D views: one position, normal and tangent per
// physical LED copy, the logical pixel each copy shows, the body shapes (given or derived from the
// layouts) and a few optical values. Built once per profile object.
import type { PropProfile } from '../../authoring/props/profile';
import {
  IDENTITY,
  add,
  affineOf,
  applyLinear,
  applyPoint,
  cross,
  dist,
  dot,
  lerp,
  normalize,
  planeBasis,
  rotateAbout,
  scale,
  sub,
  type Affine,
  type V3,
} from './vec';

export type { V3, Affine } from './vec';

export type BodyMaterial = 'pc_clear' | 'pc_frosted' | 'silicone_diffuse' | 'fabric' | 'metal' | 'black';
interface BodyBase {
  id: string;
  material: BodyMaterial;
  transform: Affine;
}
export type BodyShape = BodyBase &
  (
    | { shape: 'cylinder' | 'capsule'; p0: V3; p1: V3; r: number }
    | { shape: 'box'; center: V3; size: V3 }
    | { shape: 'sphere'; center: V3; r: number }
    | { shape: 'torus'; center: V3; normal: V3; R: number; r: number; a0_deg: number; a1_deg: number }
    | { shape: 'tube_path'; points: V3[]; r: number; closed: boolean }
    | { shape: 'fan_sheet'; center: V3; normal: V3; rInner: number; rOuter: number; a0_deg: number; a1_deg: number }
  );

type WithoutKeys<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;

export interface Centreline {
  points: V3[];
  length: number;
  /** Per LED: arc length along the centreline. */
  s: Float32Array;
  /** Per LED: offsets along the centreline's normal and binormal. */
  offsetN: Float32Array;
  offsetB: Float32Array;
}

export interface PropGeometry {
  readonly profileId: string;
  readonly type: string;
  readonly ledCount: number;
  readonly pixelCount: number;
  readonly positions: Float32Array;
  readonly normals: Float32Array;
  readonly tangents: Float32Array;
  readonly ledToPixel: Int32Array;
  readonly ledStrip: Int32Array;
  readonly ledElectrical: Int32Array;
  readonly ledBranch: Int32Array;
  readonly electricalCount: number;
  readonly stripBase: readonly number[];
  readonly bodies: readonly BodyShape[];
  readonly bounds: { center: V3; radius: number };
  readonly gamma: number;
  readonly pwmHz: number;
  readonly povSupported: boolean;
  readonly ledRadius: number;
  readonly centreline?: Centreline;
  readonly warnings: readonly string[];
}

/** PWM frequencies by chip model, for profiles that do not state their own. */
export const PWM_FALLBACK_HZ: Readonly<Record<string, number>> = Object.freeze({
  APA102: 19200,
  'APA102-2020': 19200,
  SK9822: 4700,
  HD107S: 26000,
  HD108: 27000,
  WS2812B: 400,
  'WS2812C-2020': 1200,
  SK6812: 1100,
  'SK6812-RGBW': 1100,
  WS2815: 2000,
  WS2816: 10000,
  WS2805: 4000,
  UCS7604: 8000,
});

export const NO_LAYOUT_STEP_M = 0.0069;

type Rec = Record<string, unknown>;
const vec = (x: unknown, d: V3): V3 =>
  Array.isArray(x) && x.length >= 3 && x.slice(0, 3).every((c) => typeof c === 'number' && Number.isFinite(c))
    ? [x[0], x[1], x[2]]
    : [...d];
const numOr = (x: unknown, d: number): number => (typeof x === 'number' && Number.isFinite(x) ? x : d);
const pointsOf = (x: unknown): V3[] =>
  Array.isArray(x) ? x.filter((p) => Array.isArray(p) && p.length >= 3).map((p) => vec(p, [0, 0, 0])) : [];
const rad = (deg: number) => (deg * Math.PI) / 180;
const frac = (i: number, n: number) => (i + 0.5) / n;

// ---- polyline frames ---------------------------------------------------------------------------

export interface FrameAt {
  pos: V3;
  tangent: V3;
  normal: V3;
  binormal: V3;
  segment: number;
}

/** A polyline with cumulative lengths and normals carried along it by parallel transport. */
export class PolylineFrames {
  readonly cum: number[];
  readonly dirs: V3[];
  readonly normals: V3[];
  readonly length: number;

  constructor(readonly points: V3[]) {
    if (points.length < 2) throw new Error('polyline needs at least 2 points');
    this.cum = [0];
    this.dirs = [];
    this.normals = [];
    for (let i = 1; i < points.length; i++) {
      const d = sub(points[i]!, points[i - 1]!);
      this.cum.push(this.cum[i - 1]! + Math.hypot(...d));
      const dir = normalize(d, this.dirs[i - 2] ?? [1, 0, 0]);
      if (i === 1) {
        this.normals.push(Math.abs(dir[2]) < 0.99 ? normalize(cross([0, 0, 1], dir)) : planeBasis(dir).u);
      } else {
        const prev = this.dirs[i - 2]!;
        const axis = cross(prev, dir);
        const s = Math.hypot(...axis);
        const angle = Math.atan2(s, dot(prev, dir));
        const last = this.normals[i - 2]!;
        this.normals.push(s > 1e-12 ? normalize(rotateAbout(last, scale(axis, 1 / s), angle)) : last);
      }
      this.dirs.push(dir);
    }
    this.length = this.cum[this.cum.length - 1]!;
  }

  /** The segment holding arc length s (binary search), clamped to the ends. */
  segmentAt(s: number): number {
    let lo = 0;
    let hi = this.dirs.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.cum[mid]! <= s) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  at(s: number): FrameAt {
    const k = this.segmentAt(s);
    const a = this.cum[k]!;
    const b = this.cum[k + 1]!;
    const t = b > a ? (s - a) / (b - a) : 0;
    const tangent = this.dirs[k]!;
    const normal = this.normals[k]!;
    return {
      pos: lerp(this.points[k]!, this.points[k + 1]!, t),
      tangent,
      normal,
      binormal: cross(tangent, normal),
      segment: k,
    };
  }
}

// ---- layouts -------------------------------------------------------------------------------------

interface Placed {
  pos: V3[];
  nrm: V3[];
  tan: V3[];
  kind: string;
  /** The centreline of line, polyline and helix layouts, in the layout's frame. */
  centre?: { frames: PolylineFrames; s: number[]; offN: number[]; offB: number[] };
}

const naturalCount = (length: number, l: Rec) => {
  const pitch = l.pitch_m;
  return typeof pitch === 'number' && pitch > 0 ? Math.max(1, Math.round(length / pitch)) : 1;
};

/** A spokes layout's centre, plane normal, spoke directions and radii. */
function spokeFrame(l: Rec) {
  const { n, u, v } = planeBasis(vec(l.normal, [0, 0, 1]));
  const spokes = Math.max(1, Math.round(numOr(l.spokeCount, 1)));
  const a0 = numOr(l.a0_deg, 0);
  const a1 = numOr(l.a1_deg, 360 - 360 / spokes);
  const dirs = Array.from({ length: spokes }, (_, k) => {
    const a = rad(spokes === 1 ? a0 : a0 + (k * (a1 - a0)) / (spokes - 1));
    return add(scale(u, Math.cos(a)), scale(v, Math.sin(a)));
  });
  return { c: vec(l.center, [0, 0, 0]), n, dirs, r0: numOr(l.rInner_m, 0), r1: numOr(l.rOuter_m, 0.3) };
}

/** The corners of a regular polygon (layout or frame body): corner k at 90° + k·360°/sides + a0. */
function polygonCorners(l: Rec): { n: V3; corners: V3[] } {
  const c = vec(l.center, [0, 0, 0]);
  const { n, u, v } = planeBasis(vec(l.normal, [0, 0, 1]));
  const sides = Math.max(3, Math.round(numOr(l.sides, 3)));
  const R = numOr(l.radius_m, typeof l.edge_m === 'number' ? l.edge_m / (2 * Math.sin(Math.PI / sides)) : 0.3);
  const a0 = numOr(l.a0_deg, 0);
  const corners = Array.from({ length: sides }, (_, k) => {
    const a = rad(90 + (k * 360) / sides + a0);
    return add(c, add(scale(u, R * Math.cos(a)), scale(v, R * Math.sin(a))));
  });
  return { n, corners };
}

function placeLayout(l: Rec, count: number): Placed {
  const kind = String(l.kind);
  const out: Placed = { pos: [], nrm: [], tan: [], kind };
  const push = (p: V3, n: V3, t: V3) => {
    out.pos.push(p);
    out.nrm.push(n);
    out.tan.push(t);
  };
  switch (kind) {
    case 'line':
    case 'polyline': {
      const pts = kind === 'line' ? [vec(l.p0, [0, 0, 0]), vec(l.p1, [1, 0, 0])] : pointsOf(l.points);
      if (pts.length < 2) throw new Error('polyline layout needs >= 2 points');
      const frames = new PolylineFrames(pts);
      const skip = new Set(Array.isArray(l.skipSegments) ? (l.skipSegments as number[]) : []);
      const lit: [number, number][] = [];
      for (let k = 0; k < frames.dirs.length; k++) if (!skip.has(k)) lit.push([frames.cum[k]!, frames.cum[k + 1]!]);
      const total = lit.reduce((s, [a, b]) => s + b - a, 0);
      const n = count > 0 ? count : naturalCount(total, l);
      const s: number[] = [];
      for (let i = 0; i < n; i++) {
        let want = frac(i, n) * total;
        let at = lit.length ? lit[lit.length - 1]![1] : 0;
        for (const [a, b] of lit) {
          if (want <= b - a) {
            at = a + want;
            break;
          }
          want -= b - a;
        }
        const f = frames.at(at);
        push(f.pos, f.normal, f.tangent);
        s.push(at);
      }
      out.centre = { frames, s, offN: s.map(() => 0), offB: s.map(() => 0) };
      return out;
    }
    case 'helix': {
      const pts = Array.isArray(l.points) ? pointsOf(l.points) : [vec(l.p0, [0, 0, 0]), vec(l.p1, [1, 0, 0])];
      const frames = new PolylineFrames(pts);
      const r = numOr(l.helixRadius_m, 0.005);
      const pitch = numOr(l.helixPitch_m, 0.02);
      const n = count > 0 ? count : naturalCount(frames.length, l);
      const centre = { frames, s: [] as number[], offN: [] as number[], offB: [] as number[] };
      for (let i = 0; i < n; i++) {
        const s = frac(i, n) * frames.length;
        const f = frames.at(s);
        const th = (2 * Math.PI * s) / pitch;
        const off = add(scale(f.normal, Math.cos(th)), scale(f.binormal, Math.sin(th)));
        const turn = add(scale(f.normal, -Math.sin(th)), scale(f.binormal, Math.cos(th)));
        push(add(f.pos, scale(off, r)), off, normalize(add(f.tangent, scale(turn, (2 * Math.PI * r) / pitch))));
        centre.s.push(s);
        centre.offN.push(r * Math.cos(th));
        centre.offB.push(r * Math.sin(th));
      }
      out.centre = centre;
      return out;
    }
    case 'arc':
    case 'ring': {
      const c = vec(l.center, [0, 0, 0]);
      const { n: nrm, u, v } = planeBasis(vec(l.normal, [0, 0, 1]));
      const R = numOr(l.radius_m, 0.5);
      const a0 = numOr(l.a0_deg, 0);
      const a1 = kind === 'ring' ? a0 + 360 : numOr(l.a1_deg, 180);
      const n = count > 0 ? count : naturalCount(R * Math.abs(rad(a1 - a0)), l);
      const sign = a1 < a0 ? -1 : 1;
      for (let i = 0; i < n; i++) {
        const a = rad(a0 + frac(i, n) * (a1 - a0));
        const dir = add(scale(u, Math.cos(a)), scale(v, Math.sin(a)));
        const t = scale(add(scale(u, -Math.sin(a)), scale(v, Math.cos(a))), sign);
        push(add(c, scale(dir, R)), nrm, t);
      }
      return out;
    }
    case 'spokes': {
      const { c, n: nrm, dirs, r0, r1 } = spokeFrame(l);
      const per = Math.max(1, Math.round(numOr(l.perSpoke, Math.round(count / dirs.length))));
      for (const dir of dirs) {
        for (let i = 0; i < per; i++) push(add(c, scale(dir, r0 + frac(i, per) * (r1 - r0))), nrm, dir);
      }
      return out;
    }
    case 'box_edges': {
      const c = vec(l.center, [0, 0, 0]);
      const corners = boxCorners(c, numOr(l.edge_m, 0.5));
      const per = Math.max(1, Math.round(numOr(l.perEdge, Math.round(count / 12))));
      const inset = numOr(l.inset_m, 0);
      for (const [ia, ib] of BOX_EDGES) {
        const a = corners[ia]!;
        const b = corners[ib]!;
        const d = normalize(sub(b, a));
        const m = sub(lerp(a, b, 0.5), c);
        const n = normalize(sub(m, scale(d, dot(m, d))));
        edgeLeds(a, b, inset, per, (p) => push(p, n, d));
      }
      return out;
    }
    case 'polygon_edges': {
      const { n: nrm, corners } = polygonCorners(l);
      const per = Math.max(1, Math.round(numOr(l.perEdge, Math.round(count / corners.length))));
      const inset = numOr(l.inset_m, 0);
      corners.forEach((a, k) => {
        const b = corners[(k + 1) % corners.length]!;
        edgeLeds(a, b, inset, per, (p) => push(p, nrm, normalize(sub(b, a))));
      });
      return out;
    }
    case 'matrix': {
      const c = vec(l.center, [0, 0, 0]);
      const { n: nrm, u, v } = planeBasis(vec(l.normal, [0, 0, 1]));
      const rows = Math.max(1, Math.round(numOr(l.rows, 1)));
      const cols = Math.max(1, Math.round(numOr(l.cols, Math.round(count / rows))));
      const pitch = numOr(l.pitch_m, 0.01);
      for (let r = 0; r < rows; r++) {
        const flip = l.serpentine === true && r % 2 === 1;
        for (let col = 0; col < cols; col++) {
          const cc = flip ? cols - 1 - col : col;
          const p = add(c, add(scale(u, (cc - (cols - 1) / 2) * pitch), scale(v, ((rows - 1) / 2 - r) * pitch)));
          push(p, nrm, flip ? scale(u, -1) : u);
        }
      }
      return out;
    }
    case 'explicit': {
      const pts = pointsOf(l.positions);
      const given = Array.isArray(l.normals) ? pointsOf(l.normals) : [];
      const emit = l.emitNormal === undefined ? undefined : normalize(vec(l.emitNormal, [0, 0, 1]));
      pts.forEach((p, i) => {
        const prev = pts[Math.max(0, i - 1)]!;
        const next = pts[Math.min(pts.length - 1, i + 1)]!;
        const t = normalize(sub(next, prev), [1, 0, 0]);
        const n = given[i] ? normalize(given[i]!) : (emit ?? planeBasis(t).u);
        push(p, n, t);
      });
      return out;
    }
    default:
      throw new Error(`unknown layout kind "${kind}"`);
  }
}

/** Corner k of a cube: x, y, z = ±edge/2 by bits 0, 1, 2 of k (bit set = +). */
function boxCorners(c: V3, edge: number): V3[] {
  const h = edge / 2;
  return Array.from({ length: 8 }, (_, k) => add(c, [k & 1 ? h : -h, k & 2 ? h : -h, k & 4 ? h : -h]));
}
const BOX_EDGES: ReadonlyArray<[number, number]> = [
  [0, 1],
  [1, 5],
  [5, 4],
  [4, 0],
  [2, 3],
  [3, 7],
  [7, 6],
  [6, 2],
  [0, 2],
  [1, 3],
  [5, 7],
  [4, 6],
];

function edgeLeds(a: V3, b: V3, inset: number, per: number, put: (p: V3) => void) {
  const d = normalize(sub(b, a));
  const p0 = add(a, scale(d, inset));
  const p1 = sub(b, scale(d, inset));
  for (let i = 0; i < per; i++) put(lerp(p0, p1, frac(i, per)));
}

// ---- bodies -------------------------------------------------------------------------------------

const MATERIALS = new Set<BodyMaterial>(['pc_clear', 'pc_frosted', 'silicone_diffuse', 'fabric', 'metal', 'black']);

function readBody(b: Rec): BodyShape | undefined {
  const f: Rec = { ...((b.params as Rec | undefined) ?? {}), ...b };
  const shape = String(f.shape);
  const fallback: BodyMaterial = shape === 'fan_sheet' ? 'fabric' : 'pc_frosted';
  const material = MATERIALS.has(f.material as BodyMaterial) ? (f.material as BodyMaterial) : fallback;
  const base = { id: String(f.id ?? shape), material, transform: affineOf(f.transform as Rec | undefined) };
  const center = vec(f.center, [0, 0, 0]);
  const normal = vec(f.normal, [0, 0, 1]);
  const r = (d: number) => numOr(f.r ?? f.radius ?? f.radius_m, d);
  switch (shape) {
    case 'cylinder':
    case 'capsule': {
      const length = numOr(f.length ?? f.length_m, 0.2);
      return {
        ...base,
        shape,
        p0: vec(f.p0, [-length / 2, 0, 0]),
        p1: vec(f.p1, [length / 2, 0, 0]),
        r: r(0.01),
      };
    }
    case 'box': {
      const size = vec(f.size ?? f.size_m, [numOr(f.w, 0.1), numOr(f.h, 0.1), numOr(f.d, 0.1)]);
      return { ...base, shape, center, size };
    }
    case 'sphere':
      return { ...base, shape, center, r: numOr(f.r, 0.05) };
    case 'torus':
      return {
        ...base,
        shape,
        center,
        normal,
        R: numOr(f.R ?? f.majorRadius ?? f.radius_m, 0.45),
        r: numOr(f.tube ?? f.r ?? f.minorRadius, 0.01),
        a0_deg: numOr(f.a0_deg, 0),
        a1_deg: numOr(f.a1_deg, 360),
      };
    case 'tube_path': {
      const points = pointsOf(f.points);
      if (points.length < 2) return undefined;
      return { ...base, shape, points, r: r(0.01), closed: f.closed === true };
    }
    case 'fan_sheet':
      return {
        ...base,
        shape,
        center,
        normal,
        rInner: numOr(f.rInner_m, 0.03),
        rOuter: numOr(f.rOuter_m, 0.4),
        a0_deg: numOr(f.a0_deg, 0),
        a1_deg: numOr(f.a1_deg, 180),
      };
    case 'box_frame': {
      const c = boxCorners(center, numOr(f.edge_m, 0.5));
      const path = [0, 1, 5, 4, 0, 2, 3, 7, 6, 2, 3, 1, 5, 7, 6, 4].map((k) => c[k]!);
      return { ...base, shape: 'tube_path', points: path, r: r(0.01), closed: false };
    }
    case 'polygon_frame': {
      const { corners } = polygonCorners({ ...f, a0_deg: 0 });
      return { ...base, shape: 'tube_path', points: corners, r: numOr(f.r ?? f.radius, 0.01), closed: true };
    }
    default:
      return undefined;
  }
}

function bodiesFromLayout(l: Rec, type: string, id: string, bodies: BodyShape[]) {
  const transform = affineOf(l.transform as Rec | undefined);
  const lineR = type === 'hose' ? 0.011 : type === 'visual_poi' ? 0.013 : 0.012;
  const mk = (b: WithoutKeys<BodyShape, 'transform'>) => bodies.push({ ...b, transform } as BodyShape);
  switch (l.kind) {
    case 'line': {
      const p0 = vec(l.p0, [0, 0, 0]);
      const p1 = vec(l.p1, [1, 0, 0]);
      const d = normalize(sub(p1, p0), [1, 0, 0]);
      const a = sub(p0, scale(d, 0.01));
      const b = add(p1, scale(d, 0.01));
      const mid = lerp(a, b, 0.5);
      const near = bodies.some((x) => x.shape === 'capsule' && dist(lerp(x.p0, x.p1, 0.5), mid) <= 0.03);
      if (!near) mk({ id, shape: 'capsule', material: 'pc_frosted', p0: a, p1: b, r: lineR });
      return;
    }
    case 'polyline':
      mk({ id, shape: 'tube_path', material: 'pc_frosted', points: pointsOf(l.points), r: lineR, closed: false });
      return;
    case 'helix': {
      const points = Array.isArray(l.points) ? pointsOf(l.points) : [vec(l.p0, [0, 0, 0]), vec(l.p1, [1, 0, 0])];
      const r = numOr(l.helixRadius_m, 0.005) + 0.006;
      mk({ id, shape: 'tube_path', material: 'silicone_diffuse', points, r, closed: false });
      return;
    }
    case 'spokes': {
      const { c, dirs, r0, r1 } = spokeFrame(l);
      const nrm = vec(l.normal, [0, 0, 1]);
      dirs.forEach((dir, k) =>
        mk({
          id: `${id}.spoke${k}`,
          shape: 'capsule',
          material: 'pc_frosted',
          p0: add(c, scale(dir, Math.max(0, r0 - 0.02))),
          p1: add(c, scale(dir, r1 + 0.01)),
          r: type === 'fan' ? 0.006 : lineR,
        }),
      );
      if (type === 'fan') {
        mk({
          id: `${id}.sheet`,
          shape: 'fan_sheet',
          material: 'fabric',
          center: c,
          normal: nrm,
          rInner: numOr(l.rInner_m, 0.05),
          rOuter: r1 + 0.01,
          a0_deg: numOr(l.a0_deg, 0),
          a1_deg: numOr(l.a1_deg, 180),
        });
      }
      if (type === 'dragon_staff') mk({ id: `${id}.hub`, shape: 'sphere', material: 'black', center: c, r: 0.03 });
      return;
    }
    case 'arc':
    case 'ring': {
      const a0 = numOr(l.a0_deg, 0);
      mk({
        id,
        shape: 'torus',
        material: 'pc_frosted',
        center: vec(l.center, [0, 0, 0]),
        normal: vec(l.normal, [0, 0, 1]),
        R: numOr(l.radius_m, 0.45),
        r: 0.008,
        a0_deg: a0,
        a1_deg: l.kind === 'ring' ? a0 + 360 : numOr(l.a1_deg, 180),
      });
      return;
    }
    case 'box_edges': {
      const corners = boxCorners(vec(l.center, [0, 0, 0]), numOr(l.edge_m, 0.5));
      BOX_EDGES.forEach(([a, b], k) =>
        mk({
          id: `${id}.edge${k}`,
          shape: 'cylinder',
          material: 'pc_frosted',
          p0: corners[a]!,
          p1: corners[b]!,
          r: 0.011,
        }),
      );
      corners.forEach((c, k) =>
        mk({ id: `${id}.corner${k}`, shape: 'box', material: 'black', center: c, size: [0.045, 0.045, 0.045] }),
      );
      return;
    }
    case 'polygon_edges': {
      const { corners } = polygonCorners(l);
      corners.forEach((corner, k) => {
        const next = corners[(k + 1) % corners.length]!;
        mk({ id: `${id}.edge${k}`, shape: 'cylinder', material: 'pc_frosted', p0: corner, p1: next, r: 0.011 });
        mk({ id: `${id}.corner${k}`, shape: 'sphere', material: 'black', center: corner, r: 0.022 });
      });
      return;
    }
    case 'matrix': {
      const rows = Math.max(1, Math.round(numOr(l.rows, 1)));
      const cols = Math.max(1, Math.round(numOr(l.cols, 1)));
      const pitch = numOr(l.pitch_m, 0.01);
      mk({
        id,
        shape: 'box',
        material: 'black',
        center: vec(l.center, [0, 0, 0]),
        size: [cols * pitch + 0.01, rows * pitch + 0.01, 0.004],
      });
      return;
    }
  }
}

function bodiesByType(type: string, positions: V3[], bodies: BodyShape[]) {
  const black = (b: WithoutKeys<BodyShape, 'transform' | 'material'>) =>
    bodies.push({ ...b, material: 'black', transform: IDENTITY } as BodyShape);
  if (!positions.length) return;
  const xs = positions.map((p) => p[0]);
  const minX = Math.min(...xs);
  const maxX = Math.max(...xs);
  if (type === 'poi' || type === 'visual_poi') {
    if (minX > 0.03) {
      const r = type === 'visual_poi' ? 0.004 : 0.0025;
      black({ id: 'tether', shape: 'cylinder', p0: [0, 0, 0], p1: [minX - 0.015, 0, 0], r });
      black({ id: 'handle', shape: 'sphere', center: [0, 0, 0], r: 0.018 });
    }
  } else if (type === 'staff' || type === 'dragon_staff') {
    const r = type === 'dragon_staff' ? 0.011 : 0.009;
    black({ id: 'shaft', shape: 'cylinder', p0: [minX - 0.01, 0, 0], p1: [maxX + 0.01, 0, 0], r });
  } else if (type === 'fan') {
    black({ id: 'handle', shape: 'capsule', p0: [0, -0.08, 0], p1: [0, 0.02, 0], r: 0.012 });
  }
}

// ---- building -------------------------------------------------------------------------------------

/** Reads what the geometry needs from a profile; other fields are not looked at. */
export type GeometrySource = Pick<PropProfile, 'id' | 'type' | 'strips'> &
  Partial<Pick<PropProfile, 'pixels' | 'geometry' | 'calibration' | 'ledChip'>>;

const cache = new WeakMap<object, PropGeometry>();

/** The geometry of a profile, built on first use and kept for as long as the profile object lives. */
export function propGeometry(profile: GeometrySource): PropGeometry {
  const hit = cache.get(profile);
  if (hit) return hit;
  const g = buildPropGeometry(profile);
  cache.set(profile, g);
  return g;
}

export function buildPropGeometry(profile: GeometrySource): PropGeometry {
  const warnings: string[] = [];
  const type = profile.type;
  const strips = profile.strips;
  const stripBase: number[] = [];
  let electricalCount = 0;
  for (const s of strips) {
    stripBase.push(electricalCount);
    electricalCount += s.count;
  }

  const pos: V3[] = [];
  const nrm: V3[] = [];
  const tan: V3[] = [];
  const ledStrip: number[] = [];
  const ledElectrical: number[] = [];
  const ledBranch: number[] = [];
  let centreline: Centreline | undefined;

  strips.forEach((s, si) => {
    const layouts: [Rec, number][] = [];
    if (s.layout) layouts.push([s.layout as Rec, 0]);
    (s.branches ?? []).forEach((b, k) => layouts.push([b.layout as Rec, k + 1]));
    if (!layouts.length) {
      warnings.push(`strip ${s.id} has no layout`);
      for (let i = 0; i < s.count; i++) {
        pos.push([i * NO_LAYOUT_STEP_M, 0, 0]);
        nrm.push([0, 0, 1]);
        tan.push([1, 0, 0]);
        ledStrip.push(si);
        ledElectrical.push(stripBase[si]! + i);
        ledBranch.push(0);
      }
      return;
    }
    for (const [layout, branch] of layouts) {
      const prefix = branch === 0 ? `strip ${s.id}: ` : `strip ${s.id} branch ${branch}: `;
      const placed = placeLayout(layout, s.count);
      if (placed.pos.length !== s.count) {
        warnings.push(
          `${prefix}layout ${placed.kind} produced ${placed.pos.length} LEDs but strip count is ${s.count}`,
        );
      }
      const emit = layout.emitNormal === undefined ? undefined : normalize(vec(layout.emitNormal, [0, 0, 1]));
      const xf = affineOf(layout.transform as Rec | undefined);
      for (let i = 0; i < s.count; i++) {
        const j = Math.min(i, placed.pos.length - 1);
        const have = j >= 0;
        const p: V3 = have ? placed.pos[j]! : [0, 0, 0];
        const n: V3 = have ? (emit ?? placed.nrm[j]!) : [0, 0, 1];
        const t: V3 = have ? placed.tan[j]! : [1, 0, 0];
        pos.push(applyPoint(xf, p));
        nrm.push(normalize(applyLinear(xf, n)));
        tan.push(normalize(applyLinear(xf, t), [1, 0, 0]));
        ledStrip.push(si);
        ledElectrical.push(stripBase[si]! + i);
        ledBranch.push(branch);
      }
      if (strips.length === 1 && layouts.length === 1 && placed.centre && placed.pos.length === s.count) {
        const c = placed.centre;
        // Lengths along the centreline scale with the transform; a uniform scale is assumed.
        const k = Math.hypot(...applyLinear(xf, [1, 0, 0]));
        centreline = {
          points: c.frames.points.map((p) => applyPoint(xf, p)),
          length: c.frames.length * k,
          s: Float32Array.from(c.s, (x) => x * k),
          offsetN: Float32Array.from(c.offN, (x) => x * k),
          offsetB: Float32Array.from(c.offB, (x) => x * k),
        };
      }
    }
  });

  // Electrical LED → logical pixel.
  const pixelCount = profile.pixels?.count ?? electricalCount;
  const elecPixel = new Int32Array(electricalCount).fill(-1);
  const map = profile.pixels?.map;
  if (!map) {
    for (let e = 0; e < Math.min(electricalCount, pixelCount); e++) elecPixel[e] = e;
  } else {
    const index = new Map(strips.map((s, i) => [s.id, i]));
    for (const entry of map) {
      const [a, b] = entry.range;
      for (const t of entry.targets) {
        const si = index.get(t.strip);
        if (si === undefined) {
          warnings.push(`pixel map references unknown strip ${t.strip}`);
          continue;
        }
        const count = strips[si]!.count;
        for (let p = a; p <= b; p++) {
          const k = p - a;
          const led = t.reverse ? t.start + (b - a) - k : t.start + k;
          if (led < 0 || led >= count) {
            warnings.push(`pixel ${p} maps outside strip ${t.strip}`);
            continue;
          }
          if (p < 0 || p >= pixelCount) continue;
          elecPixel[stripBase[si]! + led] = p;
        }
      }
    }
  }

  const ledCount = pos.length;
  const flat = (vs: V3[]) => {
    const out = new Float32Array(vs.length * 3);
    vs.forEach((v, i) => out.set(v, i * 3));
    return out;
  };
  const ledToPixel = Int32Array.from(ledElectrical, (e) => elecPixel[e]!);

  // Bodies: the profile's own, else made from the layouts and the prop type.
  const bodies: BodyShape[] = [];
  const given = profile.geometry?.bodies;
  if (given?.length) {
    for (const b of given) {
      const body = readBody(b as Rec);
      if (body) bodies.push(body);
    }
  } else {
    strips.forEach((s) => {
      if (s.layout) bodiesFromLayout(s.layout as Rec, type, s.id, bodies);
      (s.branches ?? []).forEach((b) => bodiesFromLayout(b.layout as Rec, type, `${s.id}.${b.id}`, bodies));
    });
    bodiesByType(type, pos, bodies);
  }

  const center: V3 = ledCount ? scale(pos.reduce(add, [0, 0, 0] as V3), 1 / ledCount) : [0, 0, 0];
  const radius = Math.max(0.05, ...pos.map((p) => dist(p, center)));

  const gammaValue = profile.calibration?.gamma;
  const gamma = typeof gammaValue === 'number' && gammaValue > 0 ? gammaValue : 2.2;
  const model = profile.ledChip?.model ?? 'APA102';
  const pwmHz = profile.ledChip?.pwmHz ?? PWM_FALLBACK_HZ[model] ?? 19200;
  const povSupported = profile.geometry?.pov?.supported === true || type === 'visual_poi';

  const gaps: number[] = [];
  for (let i = 1; i < ledCount; i++) {
    if (ledStrip[i] !== ledStrip[i - 1] || ledBranch[i] !== ledBranch[i - 1]) continue;
    const d = dist(pos[i]!, pos[i - 1]!);
    if (d >= 1e-4) gaps.push(d);
  }
  gaps.sort((a, b) => a - b);
  const median = gaps.length
    ? gaps.length % 2
      ? gaps[(gaps.length - 1) / 2]!
      : (gaps[gaps.length / 2 - 1]! + gaps[gaps.length / 2]!) / 2
    : 0.007;
  const ledRadius = Math.min(0.012, Math.max(0.0025, median * (type === 'visual_poi' ? 0.55 : 0.75)));

  const g: PropGeometry = {
    profileId: profile.id,
    type,
    ledCount,
    pixelCount,
    positions: flat(pos),
    normals: flat(nrm),
    tangents: flat(tan),
    ledToPixel,
    ledStrip: Int32Array.from(ledStrip),
    ledElectrical: Int32Array.from(ledElectrical),
    ledBranch: Int32Array.from(ledBranch),
    electricalCount,
    stripBase: Object.freeze(stripBase),
    bodies: Object.freeze(bodies),
    bounds: { center, radius },
    gamma,
    pwmHz,
    povSupported,
    ledRadius,
    ...(centreline ? { centreline } : {}),
    warnings: Object.freeze(warnings),
  };
  return Object.freeze(g);
}
