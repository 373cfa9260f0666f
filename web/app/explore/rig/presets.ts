// Motion presets: chains of operations on a running transform, the built-in library, how a preset is
// chosen for a profile, rates against the tempo, mirroring for the other hand, and the spin rate.
import { Matrix4, Vector3 } from 'three';
import type { TempoMap } from '../../authoring/model/schema';
import type { PropProfile } from '../../authoring/props/profile';
import { beatPositionAt } from '../../authoring/timeline/tempo';
import { BODY_ANCHORS, isPlaneName, namedPlane } from '../tricks/skeleton';

export type BindTarget = 'hand_l' | 'hand_r' | 'hands_mid' | 'neck' | 'chest' | 'performer_root' | 'stage';
export type Op = { op: string } & Record<string, unknown>;
export type ParamValue = number | string | Record<string, unknown>;

export interface MotionPreset {
  id: string;
  name?: string;
  bindTo: BindTarget;
  params: Record<string, ParamValue>;
  chain: Op[];
}

const V = (x: number, y: number, z: number) => [x, y, z];
const rate = (param: string) => ({ param });

const keep = (axis: unknown = '$plane'): Op => ({ op: 'keepPlane', axis });
const rot = (r: unknown, extra: Record<string, unknown> = {}): Op => ({
  op: 'rotate',
  axis: 'plane_normal',
  rate: r,
  ...extra,
});

/** The built-in presets, by id. */
export const BUILTIN_PRESETS: Readonly<Record<string, MotionPreset>> = Object.freeze(
  Object.fromEntries(
    (
      [
        { id: 'poi.spin', bindTo: 'hand_r', params: { f: 1.5 }, chain: [keep(), rot(rate('f'))] },
        {
          id: 'poi.extension',
          bindTo: 'hand_r',
          params: { f: 1, r: 0.5 },
          chain: [keep(), { op: 'orbit', center: 'shoulder', radius_m: 'r', rate: rate('f') }, rot(rate('f'))],
        },
        {
          id: 'poi.antispin_flower',
          bindTo: 'hand_r',
          params: { fh: 0.5, k: 3, r: 0.3 },
          chain: [
            keep(),
            { op: 'orbit', center: 'shoulder', radius_m: 'r', rate: rate('fh') },
            rot({ param: 'fh', mul: 'k' }, { direction: -1 }),
          ],
        },
        {
          id: 'poi.inspin_flower',
          bindTo: 'hand_r',
          params: { fh: 0.5, k: 5, r: 0.3 },
          chain: [
            keep(),
            { op: 'orbit', center: 'shoulder', radius_m: 'r', rate: rate('fh') },
            rot({ param: 'fh', mul: 'k' }),
          ],
        },
        { id: 'vpoi.image_spin', bindTo: 'hand_r', params: { f: 2 }, chain: [keep(), rot(rate('f'))] },
        { id: 'staff.spin', bindTo: 'hands_mid', params: { f: 1.5 }, chain: [keep(), rot(rate('f'))] },
        {
          id: 'staff.isolation',
          bindTo: 'hand_r',
          params: { f: 1, r: 0.25 },
          chain: [keep(), { op: 'orbit', radius_m: 'r', rate: rate('f') }, rot(rate('f'), { phase_deg: 180 })],
        },
        {
          id: 'dragon.roll',
          bindTo: 'hands_mid',
          params: { f_spin: 1, f_prec: 0.25 },
          chain: [
            { op: 'translate', offset: V(0, 0.1, 0.1) },
            { op: 'oscillate', axis: 'wall', amplitude_deg: 35, shape: 'sine', rate: rate('f_prec') },
            { op: 'oscillate', axis: 'floor', amplitude_deg: 20, rate: rate('f_prec'), phase_deg: 90 },
            { op: 'rotate', axis: 'shaft', rate: rate('f_spin') },
          ],
        },
        {
          id: 'fan.wrist_turn',
          bindTo: 'hand_r',
          params: { f: 1 },
          chain: [keep(), { op: 'oscillate', axis: 'forearm', amplitude_deg: 90, shape: 'ease', rate: rate('f') }],
        },
        { id: 'fan.spin', bindTo: 'hand_r', params: { f: 1 }, chain: [keep(), rot(rate('f'))] },
        {
          id: 'cube.spin_diagonal',
          bindTo: 'hands_mid',
          params: { f: 0.5 },
          chain: [
            { op: 'translate', offset: V(0, 0.1, 0.5) },
            { op: 'rotate', axis: V(1, 1, 1), rate: rate('f') },
          ],
        },
        {
          id: 'cube.roll',
          bindTo: 'stage',
          params: { f: 0.5, edge: 0.7, steps: 3 },
          chain: [
            { op: 'translate', offset: V(0, 0, 0) },
            { op: 'roll', edge_m: 'edge', rate: rate('f'), steps: 'steps' },
          ],
        },
        { id: 'triangle.spin', bindTo: 'hands_mid', params: { f: 1 }, chain: [keep(), rot(rate('f'))] },
        { id: 'hoop.spin', bindTo: 'hand_r', params: { f: 1 }, chain: [keep(), rot(rate('f'))] },
        {
          id: 'hose.swing',
          bindTo: 'hand_r',
          params: { f: 1.1, r: 0.14 },
          chain: [
            keep(),
            { op: 'orbit', center: 'hand', radius_m: 'r', rate: rate('f') },
            rot(rate('f')),
            { op: 'rope' },
          ],
        },
        {
          id: 'hose.jumprope',
          bindTo: 'hand_r',
          params: { f: 1.2, r: 0.16 },
          chain: [
            keep('wheel'),
            { op: 'orbit', center: 'hand', radius_m: 'r', rate: rate('f') },
            rot(rate('f')),
            {
              op: 'rope',
              endB: {
                bindTo: 'hand_l',
                chain: [keep('wheel'), { op: 'orbit', center: 'hand', radius_m: 'r', rate: rate('f') }, rot(rate('f'))],
              },
            },
          ],
        },
        {
          id: 'hose.whip',
          bindTo: 'hand_r',
          params: { f: 0.9 },
          chain: [
            keep(),
            { op: 'oscillate', axis: 'plane_normal', amplitude_deg: 70, shape: 'ease', rate: rate('f') },
            { op: 'rope', damping: 0.01 },
          ],
        },
        { id: 'static', bindTo: 'stage', params: {}, chain: [] },
        {
          id: 'carry',
          bindTo: 'hands_mid',
          params: { f: 0.25 },
          chain: [
            { op: 'translate', offset: V(0, -0.35, 0.3) },
            { op: 'oscillate', axis: V(0, 1, 0), amplitude_deg: 25, rate: rate('f') },
          ],
        },
        {
          id: 'tilt',
          bindTo: 'stage',
          params: { f: 0.3 },
          chain: [
            {
              op: 'oscillate',
              axis: V(0, 0, 1),
              amplitude_deg: 14,
              shape: 'ease',
              rate: rate('f'),
              center: V(0.2, 0, 0),
            },
          ],
        },
      ] as MotionPreset[]
    ).map((p) => [p.id, Object.freeze(p)]),
  ),
);

/** The preset a prop type moves with unless told otherwise. */
export const DEFAULT_PRESET_BY_TYPE: Readonly<Record<string, string>> = {
  poi: 'poi.spin',
  visual_poi: 'vpoi.image_spin',
  staff: 'staff.spin',
  dragon_staff: 'dragon.roll',
  fan: 'fan.spin',
  cube: 'cube.spin_diagonal',
  triangle: 'triangle.spin',
  polygon_frame: 'triangle.spin',
  hoop: 'hoop.spin',
  hose: 'hose.swing',
  chair: 'static',
  static_object: 'static',
  custom: 'static',
};

type ProfileLike = Pick<PropProfile, 'type'> & Partial<Pick<PropProfile, 'motionPresets'>>;

const copyPreset = (p: MotionPreset): { preset: MotionPreset; params: Record<string, ParamValue> } => ({
  preset: p,
  params: structuredClone(p.params) as Record<string, ParamValue>,
});

const fromProfile = (p: NonNullable<PropProfile['motionPresets']>[number]): MotionPreset => ({
  id: p.id,
  name: p.name,
  bindTo: p.bindTo,
  params: { ...(p.params ?? {}) },
  chain: p.chain as Op[],
});

const isEmptyCurvePreset = (p: MotionPreset) =>
  p.chain.some((o) => o.op === 'curve') &&
  p.chain.filter((o) => o.op === 'curve').every((o) => !Array.isArray(o.keyframes) || o.keyframes.length === 0);

/** The preset and a copy of its params for a profile and a preset id. */
export function resolvePreset(
  profile: ProfileLike,
  id?: string | null,
): { preset: MotionPreset; params: Record<string, ParamValue> } {
  let want = id ?? '';
  if (want.startsWith('builtin:')) {
    const rest = want.slice('builtin:'.length);
    const b = Object.hasOwn(BUILTIN_PRESETS, rest) ? BUILTIN_PRESETS[rest] : undefined;
    if (b) return copyPreset(b);
    want = rest;
  }
  if (want) {
    const own = profile.motionPresets?.find((p) => p.id === want);
    const builtin = Object.hasOwn(BUILTIN_PRESETS, want) ? BUILTIN_PRESETS[want] : undefined;
    if (own) {
      const p = fromProfile(own);
      if (!(isEmptyCurvePreset(p) && builtin)) return copyPreset(p);
    }
    if (builtin) return copyPreset(builtin);
    const flower = /^poi\.(antispin|inspin)_flower_(\d+(?:\.\d+)?)$/.exec(want);
    if (flower) {
      const n = Number(flower[2]);
      const out = copyPreset(BUILTIN_PRESETS[`poi.${flower[1]}_flower`]!);
      out.params.k = flower[1] === 'antispin' ? n - 1 : n + 1;
      return out;
    }
  } else if (profile.motionPresets?.length) {
    return copyPreset(fromProfile(profile.motionPresets[0]!));
  }
  return copyPreset(BUILTIN_PRESETS[DEFAULT_PRESET_BY_TYPE[profile.type] ?? 'static'] ?? BUILTIN_PRESETS.static!);
}

export interface PairBinding {
  bindTo: 'hand_l' | 'hand_r';
  direction: 1 | -1;
  phase_deg: number;
}

/** Bindings of a pair of props in two hands for a timing and direction. */
export function pairTiming(
  timing: 'same_time' | 'split_time',
  direction: 'same' | 'opp',
): { left: PairBinding; right: PairBinding } {
  const right: PairBinding = { bindTo: 'hand_r', direction: 1, phase_deg: 0 };
  const left: PairBinding =
    direction === 'same'
      ? { bindTo: 'hand_l', direction: 1, phase_deg: timing === 'split_time' ? 180 : 0 }
      : { bindTo: 'hand_l', direction: -1, phase_deg: timing === 'same_time' ? 180 : 0 };
  return { left, right };
}

// ---- rates ------------------------------------------------------------------------------------------

export interface RateClock {
  bpm: number;
  tempo?: TempoMap | null;
}

function paramNumber(params: Record<string, ParamValue>, v: unknown, dflt: number): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') {
    const name = v.startsWith('$') ? v.slice(1) : v;
    const p = Object.hasOwn(params, name) ? params[name] : undefined;
    if (typeof p === 'number') return p;
    const n = Number(v);
    if (v.trim() !== '' && Number.isFinite(n)) return n;
    if (typeof p === 'string' && p.trim() !== '' && Number.isFinite(Number(p))) return Number(p);
  }
  return dflt;
}

interface ResolvedRate {
  kind: 'time' | 'beats';
  value: number;
  mul: number;
}

function resolveRate(params: Record<string, ParamValue>, r: unknown, depth = 0): ResolvedRate {
  if (typeof r === 'number' || typeof r === 'string') return { kind: 'time', value: paramNumber(params, r, 0), mul: 1 };
  if (!r || typeof r !== 'object' || depth > 4) return { kind: 'time', value: 0, mul: 1 };
  const o = r as Record<string, unknown>;
  const mul = o.mul === undefined ? 1 : paramNumber(params, o.mul, 1);
  if (o.rev_per_s !== undefined) return { kind: 'time', value: paramNumber(params, o.rev_per_s, 0), mul };
  if (o.hz !== undefined) return { kind: 'time', value: paramNumber(params, o.hz, 0), mul };
  if (o.beats_per_rev !== undefined) return { kind: 'beats', value: paramNumber(params, o.beats_per_rev, 1), mul };
  if (typeof o.param === 'string') {
    const p = Object.hasOwn(params, o.param) ? params[o.param] : undefined;
    if (p !== undefined && typeof p === 'object') {
      const inner = resolveRate(params, p, depth + 1);
      return { ...inner, mul: inner.mul * mul };
    }
    return { kind: 'time', value: paramNumber(params, o.param, 0), mul };
  }
  return { kind: 'time', value: 0, mul };
}

export function beatsAt(clock: RateClock, t: number): number {
  const tempo = clock.tempo;
  if (tempo && (tempo.beats?.length ?? 0) >= 2) return beatPositionAt(tempo, t * 1000) - beatPositionAt(tempo, 0);
  return (t * clock.bpm) / 60;
}

/** Revolutions of a rate after t seconds. */
export function revolutions(params: Record<string, ParamValue>, r: unknown, clock: RateClock, t: number): number {
  const rr = resolveRate(params, r);
  if (rr.kind === 'time') return rr.value * rr.mul * t;
  return rr.value === 0 ? 0 : (beatsAt(clock, t) / rr.value) * rr.mul;
}

/** The rate in rev/s at the clock's bpm. */
export function revPerSecOf(params: Record<string, ParamValue>, r: unknown, clock: RateClock): number {
  const rr = resolveRate(params, r);
  if (rr.kind === 'time') return rr.value * rr.mul;
  return rr.value === 0 ? 0 : (clock.bpm / 60 / rr.value) * rr.mul;
}

// ---- mirroring --------------------------------------------------------------------------------------

const swapSide = (s: string) =>
  s.endsWith('_l') ? `${s.slice(0, -2)}_r` : s.endsWith('_r') ? `${s.slice(0, -2)}_l` : s;
const isVec = (v: unknown): v is [number, number, number] =>
  Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === 'number');

/** A chain for the other hand: every vector's x negated, `_l`/`_r` anchor names swapped. */
export function mirrorChain(chain: Op[]): Op[] {
  const walk = (v: unknown, key?: string): unknown => {
    if (isVec(v)) return [-v[0], v[1], v[2]];
    if (typeof v === 'string' && (key === 'center' || key === 'anchor' || key === 'bindTo')) return swapSide(v);
    if (Array.isArray(v)) return v.map((x) => walk(x));
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x, k)]));
    }
    return v;
  };
  return chain.map((o) => walk(o) as Op);
}

export const handOf = (b: string): 'l' | 'r' | null => (b === 'hand_l' ? 'l' : b === 'hand_r' ? 'r' : null);

// ---- chain evaluation -------------------------------------------------------------------------------

export interface ChainContext {
  params: Record<string, ParamValue>;
  clock: RateClock;
  /** Body scale of the performer. */
  scale: number;
  /** The side of the binding ('l', 'r', or null). */
  side: 'l' | 'r' | null;
  /** Reverses every operation's direction; adds a phase to every operation. */
  direction: number;
  phaseDeg: number;
}

const DEG = Math.PI / 180;

function planeFromAxis(params: Record<string, ParamValue>, axis: unknown) {
  let a = axis;
  if (a === '$plane') a = Object.hasOwn(params, 'plane') ? params.plane : 'wall';
  if (typeof a === 'string' && isPlaneName(a)) return namedPlane(a);
  if (isVec(a)) {
    const n = new Vector3(...a).normalize();
    const helper = Math.abs(n.y) < 0.99 ? new Vector3(0, 1, 0) : new Vector3(0, 0, 1);
    const u = new Vector3().crossVectors(helper, n).normalize();
    return { u, v: new Vector3().crossVectors(n, u), n };
  }
  return namedPlane('wall');
}

function anchorOf(name: string, side: 'l' | 'r' | null, scale: number): Vector3 | undefined {
  const key = name === 'shoulder' || name === 'hand' ? `${name}_${side ?? 'r'}` : name;
  const a = Object.hasOwn(BODY_ANCHORS, key) ? BODY_ANCHORS[key] : undefined;
  return a ? new Vector3(...a).multiplyScalar(scale) : undefined;
}

const shapeOf = (shape: unknown, x: number) =>
  shape === 'triangle'
    ? (2 / Math.PI) * Math.asin(Math.sin(x))
    : shape === 'ease'
      ? Math.tanh(2 * Math.sin(x)) / Math.tanh(2)
      : Math.sin(x);

/**
 * Evaluates a chain at t seconds on a transform that starts as `start` (performer-local or stage
 * frame). Returns the frame, and whether the chain marks a rope (with its options).
 */
export function evalChain(chain: Op[], ctx: ChainContext, t: number, start: Matrix4, out = new Matrix4()): Matrix4 {
  out.copy(start);
  let plane = namedPlane('wall');
  const tmp = new Matrix4();
  const pos = new Vector3();
  const localAxis = (axis: unknown): Vector3 => {
    let w: Vector3;
    if (axis === undefined || axis === 'plane_normal') w = plane.n.clone();
    else if (axis === 'shaft') return new Vector3(1, 0, 0);
    else if (axis === 'forearm') {
      const s = anchorOf('shoulder', ctx.side, 1)!;
      const h = anchorOf('hand', ctx.side, 1)!;
      w = h.sub(s).normalize();
    } else if (typeof axis === 'string' && isPlaneName(axis)) w = namedPlane(axis).n;
    else if (axis === '$plane') w = planeFromAxis(ctx.params, axis).n;
    else if (isVec(axis)) return new Vector3(...axis).normalize();
    else w = plane.n.clone();
    // A frame axis given in the binding frame, seen from the current frame.
    const rotInv = new Matrix4().extractRotation(out).transpose();
    return w.applyMatrix4(rotInv).normalize();
  };
  const dirOf = (o: Op) => (typeof o.direction === 'number' && o.direction < 0 ? -1 : 1) * (ctx.direction < 0 ? -1 : 1);
  const phaseOf = (o: Op) => ((typeof o.phase_deg === 'number' ? o.phase_deg : 0) + ctx.phaseDeg) * DEG;
  const revs = (o: Op) => revolutions(ctx.params, o.rate, ctx.clock, t);
  const rotateAbout = (axis: Vector3, angle: number, center: unknown) => {
    if (isVec(center)) {
      const c = new Vector3(...center).multiplyScalar(ctx.scale);
      out.multiply(tmp.makeTranslation(c.x, c.y, c.z));
      out.multiply(tmp.makeRotationAxis(axis, angle));
      out.multiply(tmp.makeTranslation(-c.x, -c.y, -c.z));
    } else out.multiply(tmp.makeRotationAxis(axis, angle));
  };
  for (const o of chain) {
    switch (o.op) {
      case 'translate': {
        const v = [o.offset, o.v, o.center].find(isVec);
        if (v) out.multiply(tmp.makeTranslation(v[0] * ctx.scale, v[1] * ctx.scale, v[2] * ctx.scale));
        break;
      }
      case 'rotate':
        rotateAbout(localAxis(o.axis), 2 * Math.PI * revs(o) * dirOf(o) + phaseOf(o), o.center);
        break;
      case 'orbit': {
        const pl = o.axis !== undefined ? planeFromAxis(ctx.params, o.axis) : plane;
        const r = paramNumber(ctx.params, o.radius_m, 0.3) * ctx.scale;
        const a = 2 * Math.PI * revs(o) * dirOf(o) + phaseOf(o);
        pos.setFromMatrixPosition(out);
        let c: Vector3;
        if (typeof o.center === 'string') {
          const anchor = anchorOf(o.center, ctx.side, ctx.scale) ?? pos.clone();
          c = anchor.addScaledVector(pl.n, pos.clone().sub(anchor).dot(pl.n));
        } else if (isVec(o.center)) c = new Vector3(...o.center).multiplyScalar(ctx.scale).applyMatrix4(out);
        else c = pos.clone();
        const p = c.addScaledVector(pl.u, r * Math.cos(a)).addScaledVector(pl.v, r * Math.sin(a));
        out.setPosition(p);
        break;
      }
      case 'oscillate': {
        const x = 2 * Math.PI * revs(o) * dirOf(o) + phaseOf(o);
        const s = shapeOf(o.shape, x);
        const axis = localAxis(o.axis);
        if (o.amplitude_m !== undefined) {
          const d = axis.clone().multiplyScalar(paramNumber(ctx.params, o.amplitude_m, 0) * s * ctx.scale);
          out.multiply(tmp.makeTranslation(d.x, d.y, d.z));
        }
        if (o.amplitude_deg !== undefined)
          rotateAbout(axis, paramNumber(ctx.params, o.amplitude_deg, 0) * DEG * s, o.center);
        break;
      }
      case 'keepPlane': {
        plane = planeFromAxis(ctx.params, o.axis ?? '$plane');
        pos.setFromMatrixPosition(out);
        out.makeBasis(plane.u, plane.v, plane.n).setPosition(pos);
        break;
      }
      case 'curve':
        applyCurve(o, ctx, t, out, tmp);
        break;
      case 'roll': {
        const e = paramNumber(ctx.params, o.edge_m, 0.5) * ctx.scale;
        const steps = Math.max(1, Math.round(paramNumber(ctx.params, o.steps, 3)));
        const rr = o.rate === undefined ? 0.5 * t : revs(o);
        const r = Math.max(0, rr);
        const l = r % (2 * steps);
        const u = l <= steps ? l : 2 * steps - l;
        const d = Math.min(steps - 1, Math.floor(u));
        const f0 = u - d;
        const f = f0 * f0 * (3 - 2 * f0);
        const phi = -f * 90 * DEG;
        out.multiply(
          tmp.makeTranslation(
            (d + 0.5) * e - (e / 2) * Math.cos(phi) - (e / 2) * Math.sin(phi),
            -e / 2 - (e / 2) * Math.sin(phi) + (e / 2) * Math.cos(phi),
            0,
          ),
        );
        out.multiply(tmp.makeRotationZ(-(d + f) * 90 * DEG));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

function applyCurve(o: Op, ctx: ChainContext, t: number, out: Matrix4, tmp: Matrix4) {
  const keys = (Array.isArray(o.keyframes) ? o.keyframes : []) as Record<string, unknown>[];
  if (!keys.length) return;
  const time = (k: Record<string, unknown>) => Number(k.t ?? k.time ?? 0);
  const vecOf = (k: Record<string, unknown>, names: string[]) => {
    for (const n of names) if (isVec(k[n])) return new Vector3(...(k[n] as [number, number, number]));
    return new Vector3();
  };
  const sorted = [...keys].sort((a, b) => time(a) - time(b));
  let x = o.timeUnit === 'beats' ? beatsAt(ctx.clock, t) : t;
  const t0 = time(sorted[0]!);
  const t1 = time(sorted[sorted.length - 1]!);
  if (o.loop !== false && t1 > t0) x = t0 + ((((x - t0) % (t1 - t0)) + (t1 - t0)) % (t1 - t0));
  let i = 0;
  while (i + 1 < sorted.length && time(sorted[i + 1]!) <= x) i++;
  const a = sorted[i]!;
  const b = sorted[Math.min(i + 1, sorted.length - 1)]!;
  let u = time(b) > time(a) ? Math.min(1, Math.max(0, (x - time(a)) / (time(b) - time(a)))) : 0;
  if (x <= t0) u = 0;
  const ease = b.ease ?? 'smooth';
  u = ease === 'step' ? (u >= 1 ? 1 : 0) : ease === 'linear' ? u : u * u * (3 - 2 * u);
  const p = vecOf(a, ['pos', 'position', 't_m'])
    .lerp(vecOf(b, ['pos', 'position', 't_m']), u)
    .multiplyScalar(ctx.scale);
  const r = vecOf(a, ['rot', 'rotDeg', 'r_euler_deg'])
    .lerp(vecOf(b, ['rot', 'rotDeg', 'r_euler_deg']), u)
    .multiplyScalar(DEG);
  out.multiply(tmp.makeTranslation(p.x, p.y, p.z));
  out.multiply(tmp.makeRotationX(r.x));
  out.multiply(tmp.makeRotationY(r.y));
  out.multiply(tmp.makeRotationZ(r.z));
}

/** The rope options of a chain, when it has a rope operation. */
export function ropeOptions(chain: Op[]): Op | undefined {
  return chain.find((o) => o.op === 'rope');
}

/** The sum of the chain's spin rates in rev/s; oscillations weighted by their amplitude; ropes add 1.5. */
export function chainRevPerSec(chain: Op[], params: Record<string, ParamValue>, clock: RateClock): number {
  let sum = 0;
  for (const o of chain) {
    if (o.op === 'rotate' || o.op === 'orbit') sum += Math.abs(revPerSecOf(params, o.rate, clock));
    else if (o.op === 'roll') sum += Math.abs(o.rate === undefined ? 0.5 : revPerSecOf(params, o.rate, clock));
    else if (o.op === 'oscillate') {
      const amp = Math.abs(paramNumber(params, o.amplitude_deg, 0) * DEG);
      sum += Math.abs(revPerSecOf(params, o.rate, clock)) * Math.max(0.25, amp / Math.PI);
    } else if (o.op === 'rope') sum += 1.5;
  }
  return sum;
}

export const presetParamNumber = paramNumber;
