// The trick model: a validated trick definition compiled with its parameters into evaluators of the
// prop's pose per hand role, of the body, and of the spin rate, all as functions of the beat.
import { Vector3 } from 'three';
import { TrickDef as TrickDefSchema } from '../../authoring/choreo/trickDef';
import type {
  Animated,
  TrickDef as TrickDefRecord,
  TrickTrack as TrickTrackSchema,
} from '../../authoring/choreo/trickDef';
import type { z } from 'zod';

type AnimatedValue = z.infer<typeof Animated>;
import { easeProgress, type Ease } from '../../authoring/timeline/ease';
import { ExprError, parseExpr, toNumber, type Expr, type Value } from './expr';
import { defaultSpins, JUGGLE_DEFAULTS, JugglePattern, parseSiteswap, SiteswapError, type ClubPose } from './siteswap';
import { isPlaneName, namedPlane, skeletonAnchors, type AnchorMap, type PlaneFrame } from './skeleton';

export type TrickDef = TrickDefRecord;
export type Role = 'R' | 'L' | 'C';
type Track = z.infer<typeof TrickTrackSchema>;
type Segment = NonNullable<TrickDef['segments']>[number];

export class TrickDefError extends Error {
  constructor(
    readonly trickId: string,
    readonly issues: string[],
  ) {
    super(`TrickDef ${trickId} is invalid:${issues.map((i) => `\n  - ${i}`).join('')}`);
    this.name = 'TrickDefError';
  }
}

/** Names every expression may read besides the params. */
export const EVAL_NAMES = ['phase', 'cycle', 'beat', 'side', 'crossed', 'own', 'lr', 'L', 'S', 'j'] as const;

type Scope = Record<string, Value>;
type Num = (sc: Scope) => number;

export type ParamValues = Record<string, unknown>;

/** Given values over defaults: non-finite numbers fall back, ints round, then clamp; bools and options check. */
export function resolveParams(def: TrickDef, given: ParamValues = {}): Record<string, number | string | boolean> {
  const out: Record<string, number | string | boolean> = {};
  for (const [name, param] of Object.entries(def.params)) {
    const raw = Object.hasOwn(given, name) ? given[name] : undefined;
    switch (param.kind) {
      case 'number':
      case 'int': {
        const dflt = Number(param.default);
        let v = typeof raw === 'number' && Number.isFinite(raw) ? raw : dflt;
        if (param.kind === 'int') v = Math.round(v);
        if (param.min !== undefined) v = Math.max(param.min, v);
        if (param.max !== undefined) v = Math.min(param.max, v);
        out[name] = v;
        break;
      }
      case 'bool':
        out[name] = raw === undefined ? param.default === true : raw === true || raw === 'true' || raw === 1;
        break;
      case 'enum': {
        const opts = param.options ?? [];
        out[name] = typeof raw === 'string' && opts.includes(raw) ? raw : String(param.default);
        break;
      }
      case 'plane': {
        const opts = param.options ?? ['wall', 'wheel', 'floor'];
        const dflt = typeof param.default === 'string' ? param.default : 'wall';
        out[name] = typeof raw === 'string' && opts.includes(raw) ? raw : dflt;
        break;
      }
    }
  }
  return out;
}

// ---- field compilation ------------------------------------------------------------------------------

class Compiler {
  readonly problems: string[] = [];
  constructor(
    private readonly known: ReadonlySet<string>,
    readonly params: Record<string, number | string | boolean>,
  ) {}

  expr(text: string, path: string): Expr | undefined {
    try {
      const e = parseExpr(text);
      for (const id of e.identifiers) {
        if (!this.known.has(id)) {
          this.problems.push(`${path}: unknown identifier "${id}"`);
          return undefined;
        }
      }
      return e;
    } catch (err) {
      if (err instanceof ExprError) {
        this.problems.push(`${path}: ${err.message}`);
        return undefined;
      }
      throw err;
    }
  }

  /** A number or expression text. */
  value(v: number | string | undefined, path: string, dflt: number): Num {
    if (v === undefined) return () => dflt;
    if (typeof v === 'number') return () => v;
    const e = this.expr(v, path);
    if (!e) return () => dflt;
    if (e.constant !== undefined) {
      const c = toNumber(e.constant);
      if (!Number.isFinite(c)) this.problems.push(`${path}: not a finite number`);
      return () => c;
    }
    const paramsOnly = [...e.identifiers].every((id) => Object.hasOwn(this.params, id));
    if (paramsOnly) {
      const c = e.number(this.params);
      if (!Number.isFinite(c)) this.problems.push(`${path}: not a finite number`);
      return () => c;
    }
    return (sc) => e.number(sc);
  }

  /** A number, expression, or curve over the phase. */
  animated(v: AnimatedValue | undefined, path: string, dflt: number): Num {
    if (v === undefined || typeof v !== 'object') return this.value(v, path, dflt);
    const keys = v.curve.map((k, i) => ({
      phase: k[0],
      value: this.value(k[1], `${path}.curve.${i}`, 0),
      ease: (k[2] ?? 'linear') as Ease,
    }));
    keys.sort((a, b) => a.phase - b.phase);
    const loop = v.loop ?? true;
    return (sc) => curveAt(keys, loop, toNumber(sc.phase ?? 0), sc);
  }

  /** A length: plain values in metres times the scale; `{unit, value}` times L or S. */
  length(v: unknown, path: string, dflt: number): Num {
    if (v !== null && typeof v === 'object' && 'unit' in (v as object)) {
      const lv = v as { unit: 'm' | 'L'; value: AnimatedValue };
      const f = this.animated(lv.value, `${path}.value`, dflt);
      return lv.unit === 'L' ? (sc) => f(sc) * toNumber(sc.L!) : (sc) => f(sc) * toNumber(sc.S!);
    }
    const f = this.animated(v as AnimatedValue, path, dflt);
    return (sc) => f(sc) * toNumber(sc.S!);
  }

  vector(v: readonly (number | string)[] | undefined, path: string): (sc: Scope) => Vector3 {
    if (!v) return () => new Vector3();
    const f = v.map((c, i) => this.value(c, `${path}.${i}`, 0));
    return (sc) => new Vector3(f[0]!(sc), f[1]!(sc), f[2]!(sc));
  }
}

interface CurveKey {
  phase: number;
  value: Num;
  ease: Ease;
}

function curveAt(keys: CurveKey[], loop: boolean, phase: number, sc: Scope): number {
  const first = keys[0]!;
  const last = keys[keys.length - 1]!;
  if (keys.length === 1) return first.value(sc);
  const p = loop ? phase - Math.floor(phase) : Math.min(1, Math.max(0, phase));
  if (p < first.phase || p >= last.phase) {
    if (!loop) return p < first.phase ? first.value(sc) : last.value(sc);
    const span = 1 - last.phase + first.phase;
    const u = span > 0 ? (p >= last.phase ? p - last.phase : p + 1 - last.phase) / span : 0;
    const a = last.value(sc);
    return a + (first.value(sc) - a) * easeProgress(first.ease, u);
  }
  let i = 0;
  while (i + 1 < keys.length && keys[i + 1]!.phase <= p) i++;
  const a = keys[i]!;
  const b = keys[i + 1]!;
  const u = b.phase > a.phase ? (p - a.phase) / (b.phase - a.phase) : 1;
  const av = a.value(sc);
  return av + (b.value(sc) - av) * easeProgress(b.ease, u);
}

// ---- segment warps ----------------------------------------------------------------------------------

const REVERSING_DEFAULT = new Set(['stall', 'break', 'wrap']);
export const isReversal = (s: Segment) =>
  s.kind === 'reverse' || (REVERSING_DEFAULT.has(s.kind) && s.reverse !== false);

const holdN = (x: number) => x * x * x - (x * x * x * x) / 2;

/** The local travel g(t) of a span over t = 0..1 (in units of the span's width). */
export function spanTravel(kind: string, reverse: boolean, t: number, mul?: (p: number) => number): number {
  switch (kind) {
    case 'stall':
    case 'break':
    case 'wrap':
      if (reverse) return t - t * t;
      return t <= 0.5 ? t - t * t : t * t - t + 0.5;
    case 'pause':
      return t <= 0.5 ? t - t * t : t * t - t + 0.5;
    case 'reverse':
      return Math.sin(Math.PI * t) / Math.PI;
    case 'hold': {
      const e = 0.25;
      if (t <= e) return t - e * holdN(t / e);
      if (t < 1 - e) return e / 2;
      return e / 2 + e * holdN((t - 1 + e) / e);
    }
    case 'custom': {
      if (!mul || t <= 0) return 0;
      const n = 16;
      const h = t / n;
      let s = mul(0) + mul(t);
      for (let i = 1; i < n; i++) s += (i % 2 ? 4 : 2) * mul(i * h);
      return (s * h) / 3;
    }
    default:
      return t;
  }
}

interface Span {
  from: number;
  to: number;
  seg: Segment;
  reverses: boolean;
  depth: number;
  mul?: Num;
  height?: Num;
  spins?: Num;
}

/** The warped phase ψ(p) of a role's spans, and the total travel over one cycle. */
function warp(spans: Span[], p: number, sc: Scope): { psi: number; span: Span | undefined; local: number } {
  let dir = 1;
  let psi = 0;
  let at = 0;
  for (const s of spans) {
    if (p < s.from) break;
    psi += dir * (s.from - at);
    const w = s.to - s.from;
    const mulF = s.mul;
    const mul = mulF ? (t: number) => mulF({ ...sc, phase: s.from + t * w }) : undefined;
    if (p < s.to) {
      const local = (p - s.from) / w;
      return { psi: psi + dir * w * spanTravel(s.seg.kind, s.reverses, local, mul), span: s, local };
    }
    psi += dir * w * spanTravel(s.seg.kind, s.reverses, 1, mul);
    if (s.reverses) dir = -dir;
    at = s.to;
  }
  return { psi: psi + dir * (p - at), span: undefined, local: 0 };
}

// ---- poses ------------------------------------------------------------------------------------------

export interface PoseContext {
  /** Prop length (m). */
  L?: number;
  /** Performer scale. */
  S?: number;
  bpm?: number;
  /** Performer-local anchors overriding the rest skeleton. */
  anchors?: AnchorMap;
  /** Yaw of the performer on stage (degrees), taken off planes in the stage frame. */
  stageYawDeg?: number;
  halfGrip?: number;
}

export interface RopePose {
  points: Vector3[];
  heads: Vector3[];
  length: number;
}

export interface FingerPose {
  side: 'l' | 'r';
  palm: Vector3;
  point: Vector3;
  normal: Vector3;
  curls: number[];
  /** Per finger its joints from base to tip. */
  joints: Vector3[][];
}

export interface TrickPose {
  role: Role;
  pivot: Vector3;
  dir: Vector3;
  normal: Vector3;
  angle: number;
  plane: PlaneFrame;
  hand: Vector3;
  hands: { l?: Vector3; r?: Vector3 };
  phase: number;
  cycle: number;
  side?: number;
  rope?: RopePose;
  fingers?: FingerPose;
  airborne?: boolean;
}

export interface BodyState {
  torsoYawDeg: number;
  leanDeg: number;
  crouch_m: number;
  turnDeg: number;
  lockYaw: boolean;
}

interface BuiltTrack {
  role: Track['role'];
  raw: Track;
  plane: (sc: Scope, mirrored: boolean, stageYaw: number) => PlaneFrame;
  handKind: Track['hand']['kind'];
  hand: (
    sc: Scope,
    plane: PlaneFrame,
    roleSide: Role,
    anchors: AnchorMap,
    pairAngle: (a: number) => number,
  ) => HandResult;
  propRevs: Num;
  propPhase: Num;
  delta: Num | undefined;
  oscillate?: { amp: Num; center: Num; shape: string; cycles: Num };
  propRoll: Num;
  lengthScale: Num;
  pivot?: { anchor: string; offset: (sc: Scope) => Vector3; at: Num; orbit: Num };
  third?: { radius: Num; revs: Num; phase: Num };
  holds?: { hand: string; at: Num; when?: [number, number] }[];
  freeHands?: { own?: KeysPath; other?: KeysPath };
  rope?: {
    length: Num;
    two: boolean;
    lag: Num;
    sag: Num;
    segments: number;
    wraps: { anchor: string; offset: (sc: Scope) => Vector3; radius: Num; turns: Num; from: number; to: number }[];
  };
  fingers?: {
    point: (sc: Scope) => Vector3;
    palm: (sc: Scope) => Vector3;
    roll: Num;
    curls: Num[];
    spread: Num;
  };
  juggle?: JugglePattern;
  handRevs: Num;
  handPhase: Num;
}

interface KeysPath {
  anchor: string;
  keys: { phase: number; pos: (sc: Scope) => Vector3; ease: Ease }[];
}

interface HandResult {
  point: Vector3;
  angle?: number;
  side?: number;
  crossed?: number;
  ends?: [Vector3, Vector3];
}

const DEG = Math.PI / 180;
const fracOf = (x: number) => x - Math.floor(x);

/** The name of an anchor as seen by a role: `hand`, `shoulder`, … mean that point on the role's side. */
export function sideAnchor(name: string, role: Role): string {
  if (['hand', 'shoulder', 'hip', 'elbow', 'wrist', 'knee', 'foot'].includes(name)) {
    if (role === 'C') return name === 'hand' ? 'hands_mid' : name === 'shoulder' ? 'chest' : `${name}_r`;
    return `${name}_${role === 'L' ? 'l' : 'r'}`;
  }
  return name;
}

function anchorPoint(anchors: AnchorMap, name: string, role: Role): Vector3 {
  const key = sideAnchor(name, role);
  return (anchors[key] ?? anchors.chest ?? new Vector3(0, 1.3, 0)).clone();
}

function keysAt(path: KeysPath, sc: Scope, anchors: AnchorMap, role: Role): Vector3 {
  const base = anchorPoint(anchors, path.anchor, role);
  const keys = path.keys;
  if (keys.length === 1) return base.add(keys[0]!.pos(sc));
  const p = fracOf(toNumber(sc.phase!));
  let i = keys.length - 1;
  for (let k = 0; k < keys.length; k++) if (keys[k]!.phase <= p) i = k;
  const a = keys[i]!;
  const b = keys[(i + 1) % keys.length]!;
  let span = b.phase - a.phase;
  let off = p - a.phase;
  if (span <= 0) span += 1;
  if (off < 0) off += 1;
  const u = span > 0 ? Math.min(1, off / span) : 0;
  return base.add(a.pos(sc).lerp(b.pos(sc), easeProgress(b.ease, u)));
}

function buildKeys(
  c: Compiler,
  anchor: string | undefined,
  keys: { phase: number; pos: (number | string)[]; ease?: unknown }[],
  path: string,
): KeysPath {
  return {
    anchor: anchor ?? 'hand',
    keys: [...keys]
      .map((k, i) => ({
        phase: k.phase,
        pos: c.vector(k.pos, `${path}.keys.${i}.pos`),
        ease: (k.ease ?? 'smooth') as Ease,
      }))
      .sort((a, b) => a.phase - b.phase),
  };
}

function buildTrack(c: Compiler, t: Track, path: string, problems: string[]): BuiltTrack {
  const P = `${path}.plane`;
  const base = t.plane.base;
  let baseName = base;
  if (base.startsWith('$')) {
    const pv = c.params[base.slice(1)];
    baseName = typeof pv === 'string' ? pv : base;
  }
  if (!isPlaneName(baseName)) problems.push(`${P}.base: unknown plane "${baseName}"`);
  const planeName = isPlaneName(baseName) ? baseName : 'wall';
  const yaw = c.animated(t.plane.yawDeg, `${P}.yawDeg`, 0);
  const pitch = c.animated(t.plane.pitchDeg, `${P}.pitchDeg`, 0);
  const roll = c.animated(t.plane.rollDeg, `${P}.rollDeg`, 0);
  const mirrorYaw = t.plane.mirrorYaw ?? true;
  const stageFrame = t.plane.frame === 'stage';
  const up = new Vector3(0, 1, 0);
  const plane = (sc: Scope, mirrored: boolean, stageYaw: number): PlaneFrame => {
    const f = namedPlane(planeName);
    const r = roll(sc) * DEG;
    const p = pitch(sc) * DEG;
    let y = yaw(sc) * DEG;
    if (mirrored && mirrorYaw) y = -y;
    if (stageFrame) y -= stageYaw * DEG;
    if (r) {
      f.u.applyAxisAngle(f.n, r);
      f.v.applyAxisAngle(f.n, r);
    }
    if (p) {
      const axis = f.u.clone();
      f.v.applyAxisAngle(axis, p);
      f.n.applyAxisAngle(axis, p);
    }
    if (y) {
      f.u.applyAxisAngle(up, y);
      f.v.applyAxisAngle(up, y);
      f.n.applyAxisAngle(up, y);
    }
    return f;
  };
  const offset = c.vector(t.plane.offset_m, `${P}.offset_m`);
  const H = `${path}.hand`;
  const h = t.hand;
  let handRevs: Num = () => 0;
  let handPhase: Num = () => 0;
  let hand: BuiltTrack['hand'];
  switch (h.kind) {
    case 'fixed': {
      const off = c.vector(h.offset_m, `${H}.offset_m`);
      hand = (sc, _pl, role, anchors) => ({
        point: anchorPoint(anchors, h.anchor, role).addScaledVector(off(sc), toNumber(sc.S!)),
      });
      break;
    }
    case 'circle': {
      const radius = c.length(h.radius, `${H}.radius`, 0.3);
      handRevs = c.value(h.revsPerCycle, `${H}.revsPerCycle`, 1);
      handPhase = c.value(h.phaseDeg, `${H}.phaseDeg`, 0);
      const off = c.vector(h.offset_m, `${H}.offset_m`);
      const prof = h.profile && h.profile !== 'constant' ? h.profile : undefined;
      const amount = prof ? c.value(prof.amount, `${H}.profile.amount`, 0) : undefined;
      const k = prof?.harmonic ?? 1;
      const phi0 = prof ? c.value(prof.phaseDeg, `${H}.profile.phaseDeg`, 0) : undefined;
      const depthKind = h.depth === undefined || h.depth === 'hand' ? 'hand' : h.depth === 'reach' ? 'reach' : 'value';
      const depthValue = depthKind === 'value' ? c.value(h.depth as number | string, `${H}.depth`, 0) : undefined;
      hand = (sc, pl, role, anchors, pairAngle) => {
        const S = toNumber(sc.S!);
        const r = radius(sc);
        const anchor = anchorPoint(anchors, h.anchor, role).addScaledVector(off(sc), S);
        const handPt = anchorPoint(anchors, 'hand', role);
        const along = anchor.dot(pl.n);
        let depth = along;
        if (depthKind === 'hand') depth = handPt.dot(pl.n);
        else if (depthKind === 'reach') {
          const reach = Math.sqrt(Math.max(0.0025 * S * S, (0.574 * S) ** 2 - r * r));
          const sideSign = Math.sign(handPt.clone().sub(anchor).dot(pl.n)) || 1;
          depth = along + sideSign * reach;
        } else depth = along + depthValue!(sc) * S;
        const centre = anchor.addScaledVector(pl.n, depth - along);
        let p = toNumber(sc.phase!);
        if (amount) {
          const A = amount(sc);
          const f0 = phi0!(sc) * DEG;
          p = p + (A / (2 * Math.PI * k)) * (Math.sin(2 * Math.PI * k * p + f0) - Math.sin(f0));
        }
        const revs = handRevs(sc);
        const a = pairAngle(
          Math.sign(revs) * handPhase(sc) * DEG - Math.PI / 2 + 2 * Math.PI * revs * (toNumber(sc.cycle!) + p),
        );
        return {
          point: centre.addScaledVector(pl.u, r * Math.cos(a)).addScaledVector(pl.v, r * Math.sin(a)),
          angle: a,
        };
      };
      break;
    }
    case 'sideSchedule': {
      const N = c.value(h.beatsPerSide, `${H}.beatsPerSide`, 1);
      const sideOff = c.value(h.sideOffset_m, `${H}.sideOffset_m`, 0.3);
      const dz = c.value(h.crossed.dz_m, `${H}.crossed.dz_m`, 0.12);
      const dx = c.value(h.crossed.dx_m, `${H}.crossed.dx_m`, -0.1);
      const transit = c.value(h.transit, `${H}.transit`, 0.5);
      const behind = h.crossed.where === 'behind';
      hand = (sc, _pl, role, anchors) => {
        const S = toNumber(sc.S!);
        const n = Math.max(0.25, N(sc));
        const x = 2 * n * fracOf(toNumber(sc.phase!));
        let side: number;
        if (h.sweep === 'sine') side = Math.cos((Math.PI * (x - (n - 1) / 2)) / n);
        else {
          const tr = Math.max(1e-6, transit(sc));
          const s0 = n - 0.5 - tr / 2;
          const ss = (u: number) => {
            const v = Math.min(1, Math.max(0, u));
            return v * v * (3 - 2 * v);
          };
          const s1 = 2 * n - 0.5 - tr / 2;
          if (x < s0) side = 1;
          else if (x < s0 + tr) side = 1 - 2 * ss((x - s0) / tr);
          else if (x < s1) side = -1;
          else if (x < s1 + tr) side = -1 + 2 * ss((x - s1) / tr);
          else side = 1;
        }
        const own = role === 'L' ? -1 : 1;
        const crossed = (1 - side * own) / 2;
        const sx = role === 'L' ? 1 : -1;
        const base = anchorPoint(anchors, h.anchor ?? 'hand', role);
        const ownX = sx * (sideOff(sc) + 0.05) * S;
        const crossX = -sx * (sideOff(sc) + dx(sc)) * S;
        const depth = behind ? -0.42 * S : dz(sc) * S;
        const point = new Vector3(
          ownX + (crossX - ownX) * crossed,
          base.y + 0.04 * S * crossed,
          base.z + (depth - base.z) * crossed,
        );
        return { point, side, crossed };
      };
      break;
    }
    case 'spheroid': {
      const offA = c.vector(h.offsetA_m, `${H}.offsetA_m`);
      const offB = c.vector(h.offsetB_m, `${H}.offsetB_m`);
      const str = c.value(h.string_m, `${H}.string_m`, 1.2);
      handRevs = c.value(h.revsPerCycle, `${H}.revsPerCycle`, 1);
      handPhase = c.value(h.phaseDeg, `${H}.phaseDeg`, 0);
      hand = (sc, pl, role, anchors, pairAngle) => {
        const S = toNumber(sc.S!);
        const A = anchorPoint(anchors, h.handA, role).addScaledVector(offA(sc), S);
        const B = anchorPoint(anchors, h.handB, role).addScaledVector(offB(sc), S);
        const mid = A.clone().add(B).multiplyScalar(0.5);
        const i = A.distanceTo(B) / 2;
        const o = (str(sc) * S) / 2;
        const r = Math.sqrt(Math.max(0, o * o - i * i));
        const revs = handRevs(sc);
        const a = pairAngle(
          Math.sign(revs) * handPhase(sc) * DEG -
            Math.PI / 2 +
            2 * Math.PI * revs * (toNumber(sc.cycle!) + toNumber(sc.phase!)),
        );
        const axis = B.clone().sub(A);
        const u = axis.lengthSq() > 1e-12 ? new Vector3().crossVectors(axis, pl.n).normalize() : pl.u.clone();
        const w = pl.n.clone();
        return {
          point: mid.addScaledVector(u, r * Math.cos(a)).addScaledVector(w, r * Math.sin(a)),
          angle: a,
          ends: [A, B],
        };
      };
      break;
    }
    case 'keys': {
      const path0 = buildKeys(c, h.anchor, h.keys, H);
      hand = (sc, _pl, role, anchors) => ({ point: keysAt(path0, sc, anchors, role) });
      break;
    }
  }
  const third = t.third
    ? {
        radius: c.length(t.third.radius, `${path}.third.radius`, 0),
        revs: c.value(t.third.revsPerCycle, `${path}.third.revsPerCycle`, 0),
        phase: c.value(t.third.phaseDeg, `${path}.third.phaseDeg`, 0),
      }
    : undefined;
  const withOffset: BuiltTrack['hand'] = (sc, pl, role, anchors, pairAngle) => {
    const r = hand(sc, pl, role, anchors, pairAngle);
    r.point.addScaledVector(offset(sc), toNumber(sc.S!));
    if (third) {
      const a = pairAngle(
        third.phase(sc) * DEG -
          Math.PI / 2 +
          2 * Math.PI * third.revs(sc) * (toNumber(sc.cycle!) + toNumber(sc.phase!)),
      );
      const rr = third.radius(sc);
      r.point.addScaledVector(pl.u, rr * Math.cos(a)).addScaledVector(pl.v, rr * Math.sin(a));
    }
    return r;
  };
  const pr = t.prop;
  const R = `${path}.prop`;
  const osc = pr.oscillate;
  const built: BuiltTrack = {
    role: t.role,
    raw: t,
    plane,
    handKind: h.kind,
    hand: withOffset,
    propRevs: c.value(pr.revsPerCycle, `${R}.revsPerCycle`, 1),
    propPhase: c.value(pr.phaseDeg, `${R}.phaseDeg`, 0),
    delta: pr.deltaDeg !== undefined ? c.value(pr.deltaDeg, `${R}.deltaDeg`, 0) : undefined,
    oscillate: osc
      ? {
          amp: c.value(osc.amplitudeDeg, `${R}.oscillate.amplitudeDeg`, 90),
          center: c.value(osc.centerDeg, `${R}.oscillate.centerDeg`, 0),
          shape: osc.shape,
          cycles: c.value(osc.cyclesPerCycle, `${R}.oscillate.cyclesPerCycle`, 1),
        }
      : undefined,
    propRoll: c.animated(pr.rollDeg, `${R}.rollDeg`, 0),
    lengthScale: c.animated(t.lengthScale, `${path}.lengthScale`, 1),
    handRevs,
    handPhase,
    third,
  };
  if (t.pivot) {
    const pv = t.pivot;
    built.pivot = {
      anchor: pv.anchor,
      offset: c.vector(pv.offset_m, `${path}.pivot.offset_m`),
      at: c.length(pv.at, `${path}.pivot.at`, 0),
      orbit: c.value(pv.orbit_m, `${path}.pivot.orbit_m`, 0),
    };
  }
  if (t.holds) {
    built.holds = t.holds.map((hd, i) => ({
      hand: hd.hand,
      at: c.value(hd.at_m, `${path}.holds.${i}.at_m`, 0),
      when: hd.when,
    }));
  }
  if (t.freeHands) {
    built.freeHands = {};
    for (const k of ['own', 'other'] as const) {
      const fh = t.freeHands[k];
      if (fh?.keys) built.freeHands[k] = buildKeys(c, fh.anchor, fh.keys, `${path}.freeHands.${k}`);
    }
  }
  if (t.rope) {
    const rp = t.rope;
    const wraps = (rp.wraps ?? []).map((w, i) => {
      const wp = `${path}.rope.wraps.${i}`;
      if (!(w.to > w.from)) problems.push(`${wp}: \`to\` must be after \`from\``);
      return {
        anchor: w.anchor,
        offset: c.vector(w.offset_m, `${wp}.offset_m`),
        radius: c.value(w.radius_m, `${wp}.radius_m`, 0.04),
        turns: c.value(w.turns, `${wp}.turns`, 1),
        from: w.from,
        to: w.to,
      };
    });
    const sorted = [...wraps].sort((a, b) => a.from - b.from);
    for (let i = 1; i < sorted.length; i++) {
      if (sorted[i]!.from < sorted[i - 1]!.to) {
        problems.push(`${path}.rope.wraps: windows overlap`);
        break;
      }
    }
    built.rope = {
      length: c.length(rp.length, `${path}.rope.length`, 1),
      two: rp.ends === 'two',
      lag: c.value(rp.lag, `${path}.rope.lag`, 0.15),
      sag: c.value(rp.sag_m, `${path}.rope.sag_m`, 0),
      segments: Math.min(64, Math.max(2, rp.segments ?? 16)),
      wraps,
    };
  }
  if (t.fingers) {
    const fg = t.fingers;
    const F = `${path}.fingers`;
    if (fg.curl === undefined && fg.curls === undefined) problems.push(`${F}: fingers need \`curl\` or \`curls\``);
    const one = c.animated(fg.curl, `${F}.curl`, 0);
    built.fingers = {
      point: fg.point ? c.vector(fg.point, `${F}.point`) : () => new Vector3(0, 1, 0),
      palm: fg.palm ? c.vector(fg.palm, `${F}.palm`) : () => new Vector3(0, 0, 1),
      roll: c.animated(fg.rollDeg, `${F}.rollDeg`, 0),
      curls: fg.curls ? fg.curls.map((cv, i) => c.animated(cv, `${F}.curls.${i}`, 0)) : [1, 2, 3, 4, 5].map(() => one),
      spread: c.animated(fg.spreadDeg, `${F}.spreadDeg`, 6),
    };
  }
  if (t.juggle) {
    const jg = t.juggle;
    const J = `${path}.juggle`;
    let text = jg.siteswap;
    if (text.startsWith('$')) {
      const pv = c.params[text.slice(1)];
      text = pv === undefined ? '3' : String(pv);
    }
    try {
      const ss = parseSiteswap(text);
      const num = (v: number | string | undefined, name: string, d: number) => c.value(v, `${J}.${name}`, d)(c.params);
      const settings = {
        throwsPerBeat: Math.max(0.25, num(jg.throwsPerBeat, 'throwsPerBeat', JUGGLE_DEFAULTS.throwsPerBeat)),
        dwell: Math.min(0.9, Math.max(0.2, num(jg.dwell, 'dwell', JUGGLE_DEFAULTS.dwell))),
        throwX_m: num(jg.throwX_m, 'throwX_m', JUGGLE_DEFAULTS.throwX_m),
        catchX_m: num(jg.catchX_m, 'catchX_m', JUGGLE_DEFAULTS.catchX_m),
        height_m: num(jg.height_m, 'height_m', JUGGLE_DEFAULTS.height_m),
        depth_m: num(jg.depth_m, 'depth_m', JUGGLE_DEFAULTS.depth_m),
        spins: Object.fromEntries(Object.entries(jg.spins ?? {}).map(([k, v]) => [Number(k), Number(v)])) as Record<
          number,
          number
        >,
        catchDeg: num(jg.catchDeg, 'catchDeg', JUGGLE_DEFAULTS.catchDeg),
      };
      built.juggle = new JugglePattern(ss, settings);
    } catch (err) {
      if (!(err instanceof SiteswapError)) throw err;
      problems.push(`juggle: ${err.message}`);
    }
  }
  return built;
}

// ---- compiled tricks --------------------------------------------------------------------------------

const PAIR_CACHE = 64;
const compiledCache = new WeakMap<TrickDef, Map<string, CompiledTrick>>();

/** Compiles a trick with params; the last 64 parameter sets of each definition are kept. */
export function compileTrick(def: TrickDef, params: ParamValues = {}): CompiledTrick {
  const key = JSON.stringify(
    Object.keys(params)
      .sort()
      .map((k) => [k, params[k]]),
  );
  let per = compiledCache.get(def);
  if (!per) {
    per = new Map();
    compiledCache.set(def, per);
  }
  const hit = per.get(key);
  if (hit) {
    per.delete(key);
    per.set(key, hit);
    return hit;
  }
  const c = CompiledTrick.build(def, params);
  if (c.problems.length) throw new TrickDefError(def.id, c.problems);
  per.set(key, c);
  if (per.size > PAIR_CACHE) per.delete(per.keys().next().value!);
  return c;
}

export const compiledCacheSize = (def: TrickDef) => compiledCache.get(def)?.size ?? 0;

export class CompiledTrick {
  readonly problems: string[];
  readonly params: Record<string, number | string | boolean>;
  readonly cycleBeats: number;
  readonly propRevs: number;
  readonly roles: Role[];
  private readonly tracks: BuiltTrack[];
  private readonly spans: Record<'R' | 'L', Span[]>;
  private readonly bodySpec?: { yaw: Num; lean: Num; crouch: Num; turns: number; ease: string; lock: boolean };
  private readonly pairOffset: number;
  private readonly pairOpposite: boolean;
  private readonly baseScope: Scope;
  private gripSign = new Map<string, number>();

  private constructor(
    readonly def: TrickDef,
    given: ParamValues,
  ) {
    this.params = resolveParams(def, given);
    const known = new Set<string>([...EVAL_NAMES, ...Object.keys(this.params)]);
    const c = new Compiler(known, this.params);
    this.problems = c.problems;
    this.baseScope = {
      ...this.params,
      phase: 0,
      cycle: 0,
      beat: 0,
      side: 0,
      crossed: 0,
      own: 1,
      lr: 1,
      L: 0.6,
      S: 1,
      j: 1,
    };
    this.tracks = def.tracks.map((t, i) => buildTrack(c, t, `tracks.${i}`, this.problems));
    // cycle
    const juggleTrack = this.tracks.find((t) => t.juggle);
    let beats: number;
    if (juggleTrack?.juggle) {
      const jp = juggleTrack.juggle;
      beats = jp.cycleThrows / jp.s.throwsPerBeat;
    } else {
      const b = def.cycle.beats;
      const cc = new Compiler(known, this.params);
      beats = cc.value(b, 'cycle.beats', 1)(this.baseScope);
      for (const p of cc.problems) this.problems.push(`cycle.beats: ${p.replace(/^cycle\.beats: /, '')}`);
      if (!(beats > 0)) beats = 1;
      beats = Math.max(1 / 64, beats);
    }
    this.cycleBeats = beats;
    const main =
      this.tracks.find((t) => t.role === 'both') ??
      this.tracks.find((t) => t.role === 'R') ??
      this.tracks.find((t) => t.role === 'C') ??
      this.tracks[0]!;
    let revs = Math.abs(main.propRevs(this.baseScope));
    if (juggleTrack?.juggle) {
      const jp = juggleTrack.juggle;
      let spins = 0;
      for (const chain of jp.unrolled.objects)
        for (const f of chain) spins += jp.s.spins[f.value] ?? defaultSpins(f.value);
      revs = spins / Math.max(1, jp.objectCount);
    }
    if (def.cycle.propRevs !== undefined)
      revs = Math.abs(c.value(def.cycle.propRevs, 'cycle.propRevs', revs)(this.baseScope));
    this.propRevs = revs;
    this.roles = def.hands === 'two' ? ['C'] : ['R', 'L'];
    // pair
    const timing = def.pair?.timing ?? 'together';
    this.pairOffset = (timing === 'together' ? 0 : timing === 'split' ? 180 : timing.phaseDeg) * DEG;
    this.pairOpposite = (def.pair?.direction ?? 'same') === 'opposite';
    // segments
    this.spans = { R: [], L: [] };
    for (const [i, s] of (def.segments ?? []).entries()) {
      const sp: Span = {
        from: s.from,
        to: s.to,
        seg: s,
        reverses: isReversal(s),
        depth: Math.min(0.9, Math.max(0, c.value(s.depth, `segments.${i}.depth`, 0.4)(this.baseScope))),
        mul: s.mul !== undefined ? c.animated(s.mul, `segments.${i}.mul`, 1) : undefined,
        height: s.height_m !== undefined ? c.value(s.height_m, `segments.${i}.height_m`, 0) : undefined,
        spins: c.value(s.spins, `segments.${i}.spins`, 0),
      };
      const applies = s.appliesTo ?? 'both';
      if (applies !== 'L') this.spans.R.push(sp);
      if (applies !== 'R') this.spans.L.push(sp);
    }
    for (const role of ['R', 'L'] as const) {
      const list = this.spans[role].sort((a, b) => a.from - b.from || a.to - b.to);
      if (list.some((s, i) => i > 0 && s.from < list[i - 1]!.to)) {
        if (!this.problems.includes('segments: segments overlap')) this.problems.push('segments: segments overlap');
      }
      if (list.filter((s) => s.reverses).length % 2 === 1) {
        const msg = 'segments: an odd number of reversals (the trick does not loop)';
        if (!this.problems.includes(msg)) this.problems.push(msg);
      }
    }
    if (def.body) {
      const b = def.body;
      this.bodySpec = {
        yaw: c.animated(b.torsoYawDeg, 'body.torsoYawDeg', 0),
        lean: c.animated(b.leanDeg, 'body.leanDeg', 0),
        crouch: c.animated(b.crouch_m, 'body.crouch_m', 0),
        turns: b.turnsPerCycle ?? 0,
        ease: b.turnEase ?? 'linear',
        lock: b.lockYaw ?? false,
      };
    }
    // Every expression once at the start of the cycle, so that reads of per-evaluation names fail here.
    if (this.problems.length === 0) {
      try {
        for (const role of this.roles) {
          const p = this.pose(role, 0);
          if (![p.pivot.x, p.pivot.y, p.pivot.z, p.dir.x, p.angle].every(Number.isFinite)) {
            this.problems.push('tracks: not a finite number');
            break;
          }
        }
      } catch (err) {
        if (err instanceof ExprError) this.problems.push(`tracks: ${err.message}`);
        else throw err;
      }
    }
  }

  /** @internal */
  static build(def: TrickDef, params: ParamValues): CompiledTrick {
    return new CompiledTrick(def, params);
  }

  /** Spin rate of the prop at a tempo. */
  revPerSec(bpm: number): number {
    return ((this.propRevs / this.cycleBeats) * bpm) / 60;
  }

  /** The juggling pattern when the trick has one. */
  get juggle(): JugglePattern | undefined {
    return this.tracks.find((t) => t.juggle)?.juggle;
  }

  /** The pose of club k at a beat (juggling tricks). */
  objectPose(k: number, beat: number, ctx: PoseContext = {}): ClubPose | undefined {
    const jp = this.juggle;
    if (!jp) return undefined;
    const bpm = ctx.bpm ?? 120;
    jp.setSecondsPerThrow(60 / bpm / jp.s.throwsPerBeat);
    const pose = jp.objectPose(k, beat);
    if (ctx.S !== undefined && ctx.S !== 1) pose.pos.multiplyScalar(ctx.S);
    return pose;
  }

  body(beat: number): BodyState {
    if (!this.bodySpec) return { torsoYawDeg: 0, leanDeg: 0, crouch_m: 0, turnDeg: 0, lockYaw: false };
    const x = beat / this.cycleBeats;
    const cycle = Math.floor(x);
    const phase = x - cycle;
    const sc = { ...this.baseScope, phase, cycle, beat };
    const b = this.bodySpec;
    const eased = b.ease === 'step' ? 0 : b.ease === 'smooth' ? phase * phase * (3 - 2 * phase) : phase;
    return {
      torsoYawDeg: b.yaw(sc),
      leanDeg: b.lean(sc),
      crouch_m: b.crouch(sc),
      turnDeg: 360 * b.turns * (cycle + eased),
      lockYaw: b.lock,
    };
  }

  private trackFor(role: Role): { track: BuiltTrack; mirrorOne: boolean; shared: boolean } {
    const by = (r: string) => this.tracks.find((t) => t.role === r);
    if (this.def.hands === 'two') return { track: by('C') ?? this.tracks[0]!, mirrorOne: false, shared: false };
    if (this.def.hands === 'one') return { track: by('R') ?? this.tracks[0]!, mirrorOne: role === 'L', shared: false };
    const own = by(role);
    if (own) return { track: own, mirrorOne: false, shared: false };
    return { track: by('both') ?? by('R') ?? this.tracks[0]!, mirrorOne: false, shared: true };
  }

  /** The pose of a role at a beat, in performer-local coordinates. */
  pose(role: Role, beat: number, ctx: PoseContext = {}): TrickPose {
    const { track, mirrorOne, shared } = this.trackFor(role);
    if (mirrorOne) return mirrorPose(this.evalTrack(track, 'R', beat, ctx, 0), 'L');
    const side = shared && role === 'L' ? 1 : 0;
    return this.evalTrack(track, role, beat, ctx, side);
  }

  private evalTrack(t: BuiltTrack, role: Role, beat: number, ctx: PoseContext, pairSide: number): TrickPose {
    const L = ctx.L ?? 0.6;
    const S = ctx.S ?? 1;
    const anchors = ctx.anchors ?? restAnchors(S);
    const x = beat / this.cycleBeats;
    const cycle = Math.floor(x);
    const phase = x - cycle;
    const lr = role === 'L' ? -1 : role === 'R' ? 1 : 0;
    const sc: Scope = { ...this.baseScope, phase, cycle, beat, side: 0, crossed: 0, own: 1, lr, L, S };
    // The left role of a shared track runs through the pair transform.
    const pairAngle = (a: number) =>
      pairSide === 0
        ? a
        : this.pairOpposite
          ? -a - Math.PI - pairSide * this.pairOffset
          : a + pairSide * this.pairOffset;
    if (t.juggle) return this.jugglePose(t, role, beat, ctx, phase, cycle);
    const plane = t.plane(sc, role === 'L', ctx.stageYawDeg ?? 0);
    const h = t.hand(sc, plane, role, anchors, pairAngle);
    if (h.side !== undefined) {
      sc.side = h.side;
      sc.crossed = h.crossed ?? 0;
    }
    const spans = role === 'C' ? this.spans.R : this.spans[role];
    const w = spans.length ? warp(spans, phase, sc) : { psi: phase, span: undefined, local: 0 };
    const total = spans.length ? warp(spans, 1 - 1e-12, sc).psi : 1;
    const revs = t.propRevs(sc);
    let baseAngle: number;
    if (t.handKind === 'circle' && t.delta) {
      baseAngle = Math.sign(t.handRevs(sc)) * t.handPhase(sc) * DEG - Math.PI / 2 + t.delta(sc) * DEG;
    } else baseAngle = Math.sign(revs) * t.propPhase(sc) * DEG - Math.PI / 2;
    let angle: number;
    if (t.oscillate) {
      const o = t.oscillate;
      const arg = 2 * Math.PI * o.cycles(sc) * phase;
      const shape =
        o.shape === 'triangle'
          ? (2 / Math.PI) * Math.asin(Math.sin(arg))
          : o.shape === 'ease'
            ? Math.tanh(2 * Math.sin(arg)) / Math.tanh(2)
            : Math.sin(arg);
      angle = -Math.PI / 2 + (o.center(sc) + o.amp(sc) * shape) * DEG;
    } else {
      angle = baseAngle + 2 * Math.PI * revs * (cycle * total + w.psi);
    }
    angle = pairAngle(angle);
    const dir = plane.u.clone().multiplyScalar(Math.cos(angle)).addScaledVector(plane.v, Math.sin(angle));
    const normal = plane.n.clone().applyAxisAngle(dir, t.propRoll(sc) * DEG);
    let dip = 1;
    if (w.span?.seg.kind === 'wrap') dip = 1 - w.span.depth * Math.sin(Math.PI * w.local);
    const ls = t.lengthScale(sc);
    let pivot: Vector3;
    if (t.pivot) {
      pivot = anchorPoint(anchors, t.pivot.anchor, role).addScaledVector(t.pivot.offset(sc), S);
      const orbit = t.pivot.orbit(sc) * S;
      if (orbit) pivot.addScaledVector(dir, orbit);
      pivot.addScaledVector(dir, -t.pivot.at(sc));
    } else pivot = h.point.clone().addScaledVector(dir, (ls * dip - 1) * L);
    const pose: TrickPose = {
      role,
      pivot,
      dir,
      normal,
      angle,
      plane,
      hand: h.point,
      hands: {},
      phase,
      cycle,
    };
    if (h.side !== undefined) pose.side = h.side;
    // hands
    const sideKey = role === 'L' ? 'l' : 'r';
    const otherKey = role === 'L' ? 'r' : 'l';
    if (t.holds) {
      for (const hd of t.holds) {
        if (hd.when && !(phase >= hd.when[0] && phase <= hd.when[1])) continue;
        const key = hd.hand === 'own' ? sideKey : hd.hand === 'other' ? otherKey : hd.hand;
        pose.hands[key as 'l' | 'r'] = pivot.clone().addScaledVector(dir, hd.at(sc));
      }
    }
    if (h.ends) {
      pose.hands.r ??= h.ends[0];
      pose.hands.l ??= h.ends[1];
    } else if (role === 'C' || this.def.hands === 'two') {
      const hg = ctx.halfGrip ?? 0.15;
      const sign = this.gripSignFor(t, sc, plane, pairAngle);
      pose.hands.r ??= pivot.clone().addScaledVector(dir, sign * hg);
      pose.hands.l ??= pivot.clone().addScaledVector(dir, -sign * hg);
    } else {
      pose.hands[sideKey] ??= t.pivot ? pivot.clone() : h.point.clone();
    }
    if (t.freeHands) {
      if (t.freeHands.own && !pose.hands[sideKey]) pose.hands[sideKey] = keysAt(t.freeHands.own, sc, anchors, role);
      if (t.freeHands.other && !pose.hands[otherKey]) {
        pose.hands[otherKey] = keysAt(t.freeHands.other, sc, anchors, role === 'L' ? 'R' : 'L');
      }
    }
    if (t.rope) pose.rope = this.ropePose(t, sc, pose, anchors, role, revs, ls);
    if (t.fingers) pose.fingers = fingerPose(t.fingers, sc, pose, role);
    if (w.span?.seg.kind === 'toss') return this.tossPose(t, role, beat, ctx, pairSide, w.span, pose);
    return pose;
  }

  private jugglePose(
    t: BuiltTrack,
    role: Role,
    beat: number,
    ctx: PoseContext,
    phase: number,
    cycle: number,
  ): TrickPose {
    const jp = t.juggle!;
    jp.setSecondsPerThrow(60 / (ctx.bpm ?? 120) / jp.s.throwsPerBeat);
    const S = ctx.S ?? 1;
    const club = jp.objectPose(role === 'L' ? Math.min(1, jp.objectCount - 1) : 0, beat);
    const plane = namedPlane('wheel');
    const dir = plane.u.clone().multiplyScalar(Math.cos(club.angle)).addScaledVector(plane.v, Math.sin(club.angle));
    const throws = beat * jp.s.throwsPerBeat;
    const r = jp.handAt('R', throws).multiplyScalar(S);
    const l = jp.handAt('L', throws).multiplyScalar(S);
    const pivot = club.pos.multiplyScalar(S);
    return {
      role,
      pivot,
      dir,
      normal: plane.n.clone(),
      angle: club.angle,
      plane,
      hand: role === 'L' ? l : r,
      hands: { l, r },
      phase,
      cycle,
      airborne: club.airborne,
    };
  }

  private gripSignFor(t: BuiltTrack, sc: Scope, plane: PlaneFrame, pairAngle: (a: number) => number): number {
    const key = String(this.tracks.indexOf(t));
    const hit = this.gripSign.get(key);
    if (hit !== undefined) return hit;
    const revs = t.propRevs(sc);
    const a = pairAngle(Math.sign(revs) * t.propPhase(sc) * DEG - Math.PI / 2);
    const d0 = plane.u.clone().multiplyScalar(Math.cos(a)).addScaledVector(plane.v, Math.sin(a));
    // The grip towards −x (the right hand's side) goes to the right hand.
    const sign = d0.x > 1e-9 ? -1 : 1;
    this.gripSign.set(key, sign);
    return sign;
  }

  private tossPose(
    t: BuiltTrack,
    role: Role,
    beat: number,
    ctx: PoseContext,
    pairSide: number,
    span: Span,
    here: TrickPose,
  ): TrickPose {
    const cycleStart = Math.floor(beat / this.cycleBeats) * this.cycleBeats;
    const b0 = cycleStart + span.from * this.cycleBeats;
    const b1 = cycleStart + span.to * this.cycleBeats;
    const eps = 1e-6 * this.cycleBeats;
    const a = this.evalTrack(t, role, b0 - eps, ctx, pairSide);
    const b = this.evalTrack(t, role, b1 + eps, ctx, pairSide);
    const f = (beat - b0) / (b1 - b0);
    const bpm = ctx.bpm ?? 120;
    const T = ((b1 - b0) * 60) / bpm;
    const sc = { ...this.baseScope, phase: here.phase, cycle: here.cycle, beat };
    const hgt = span.height ? span.height(sc) : (9.81 * T * T) / 8;
    const pivot = a.pivot.clone().lerp(b.pivot, f);
    pivot.y += 4 * hgt * f * (1 - f);
    const spins = span.spins ? span.spins(sc) : 0;
    const angle = a.angle + (b.angle - a.angle) * f + 2 * Math.PI * spins * f;
    const dir = here.plane.u.clone().multiplyScalar(Math.cos(angle)).addScaledVector(here.plane.v, Math.sin(angle));
    const ease = f * f * (3 - 2 * f);
    const hands: TrickPose['hands'] = {};
    for (const k of ['l', 'r'] as const) {
      const ha = a.hands[k];
      const hb = b.hands[k];
      if (ha && hb) hands[k] = ha.clone().lerp(hb, ease);
    }
    return { ...here, pivot, angle, dir, hands, hand: a.hand.clone().lerp(b.hand, ease), airborne: true };
  }

  private ropePose(
    t: BuiltTrack,
    sc: Scope,
    pose: TrickPose,
    anchors: AnchorMap,
    role: Role,
    revs: number,
    ls: number,
  ): RopePose {
    const rp = t.rope!;
    const S = toNumber(sc.S!);
    const length = Math.max(0.02 * S, rp.length(sc) * ls);
    let start = pose.hand.clone();
    let free = length;
    const phase = pose.phase;
    for (const w of rp.wraps) {
      if (phase < w.from || phase > w.to) continue;
      const f = (phase - w.from) / (w.to - w.from);
      const wrapped = Math.min(free * 0.9, 2 * Math.PI * w.radius(sc) * w.turns(sc) * Math.sin(Math.PI * f));
      const anchor = anchorPoint(anchors, w.anchor, role).addScaledVector(w.offset(sc), S);
      start = start.lerp(anchor, Math.sin(Math.PI * f));
      free -= wrapped;
    }
    const travel = new Vector3().crossVectors(pose.normal, pose.dir).multiplyScalar(Math.sign(revs) || 1);
    const lag = rp.lag(sc);
    const sag = rp.sag(sc);
    const head = start.clone().addScaledVector(pose.dir, free);
    const points: Vector3[] = [];
    const n = rp.segments;
    for (let i = 0; i < n; i++) {
      const l = i / (n - 1);
      const p = start.clone().lerp(head, l);
      p.addScaledVector(travel, -lag * 0.22 * free * Math.sin(Math.PI * l) * (1 - 0.35 * l));
      p.y -= 4 * sag * l * (1 - l);
      points.push(p);
    }
    const heads = [points[n - 1]!.clone()];
    if (rp.two) heads.push(start.clone().addScaledVector(pose.dir, -free));
    return { points, heads, length };
  }
}

const restCache = new Map<number, AnchorMap>();
function restAnchors(S: number): AnchorMap {
  let a = restCache.get(S);
  if (!a) {
    a = skeletonAnchors(S);
    if (restCache.size > 16) restCache.clear();
    restCache.set(S, a);
  }
  return a;
}

/** Finger bones from the knuckle out (thumb first), and where each knuckle sits from the wrist;
 *  the stage draws the mannequin's hands with the same figures. */
export const FINGER_SEGMENTS: readonly (readonly [number, number, number])[] = [
  [0.042, 0.032, 0.026],
  [0.046, 0.028, 0.022],
  [0.05, 0.031, 0.024],
  [0.047, 0.029, 0.022],
  [0.037, 0.022, 0.019],
];
export const FINGER_BASES: readonly (readonly [number, number])[] = [
  [0.025, 0.02],
  [0.03, 0.085],
  [0.01, 0.09],
  [-0.01, 0.085],
  [-0.028, 0.075],
];

function fingerPose(f: NonNullable<BuiltTrack['fingers']>, sc: Scope, pose: TrickPose, role: Role): FingerPose {
  const S = toNumber(sc.S!);
  const point = f.point(sc).normalize();
  const palm = f.palm(sc);
  palm.addScaledVector(point, -palm.dot(point));
  if (palm.lengthSq() < 1e-12) palm.set(0, 0, 1);
  palm.normalize();
  palm.applyAxisAngle(point, f.roll(sc) * DEG);
  const side = role === 'L' ? 'l' : 'r';
  const across = new Vector3().crossVectors(point, palm).multiplyScalar(side === 'l' ? -1 : 1);
  const curls: number[] = [];
  const joints: Vector3[][] = [];
  const spread = f.spread(sc) * DEG;
  for (let j = 0; j < 5; j++) {
    const scj = { ...sc, j: j + 1 };
    const curl = Math.min(1, Math.max(0, f.curls[j]!(scj)));
    curls.push(curl);
    const [bx, by] = FINGER_BASES[j]!;
    let p = pose.hand
      .clone()
      .addScaledVector(across, bx * S)
      .addScaledVector(point, by * S);
    let dir = point.clone().applyAxisAngle(palm, (j - 2) * spread);
    const axis = new Vector3().crossVectors(dir, palm).normalize();
    const list = [p.clone()];
    const k = j === 0 ? 0.6 : 0.95;
    const bends = [0.45, 0.8, 1];
    for (let s = 0; s < 3; s++) {
      dir = dir
        .clone()
        .applyAxisAngle(axis, curl * Math.PI * bends[s]! * k * (s === 0 ? 1 : bends[s]! - bends[s - 1]!));
      p = p.clone().addScaledVector(dir, FINGER_SEGMENTS[j]![s]! * S);
      list.push(p);
    }
    joints.push(list);
  }
  return { side, palm, point, normal: palm.clone(), curls, joints };
}

const mirrorV = (v: Vector3) => new Vector3(-v.x, v.y, v.z);

/** A right-role pose mirrored for the left: x negated, normals flipped, sides swapped. */
export function mirrorPose(p: TrickPose, role: Role): TrickPose {
  const out: TrickPose = {
    ...p,
    role,
    pivot: mirrorV(p.pivot),
    dir: mirrorV(p.dir),
    normal: mirrorV(p.normal).negate(),
    angle: Math.PI - p.angle,
    plane: { u: mirrorV(p.plane.u), v: mirrorV(p.plane.v), n: mirrorV(p.plane.n).negate() },
    hand: mirrorV(p.hand),
    hands: {},
  };
  if (p.hands.l) out.hands.r = mirrorV(p.hands.l);
  if (p.hands.r) out.hands.l = mirrorV(p.hands.r);
  if (p.side !== undefined) out.side = -p.side;
  if (p.rope) out.rope = { ...p.rope, points: p.rope.points.map(mirrorV), heads: p.rope.heads.map(mirrorV) };
  if (p.fingers) {
    out.fingers = {
      ...p.fingers,
      side: p.fingers.side === 'l' ? 'r' : 'l',
      palm: mirrorV(p.fingers.palm),
      point: mirrorV(p.fingers.point),
      normal: mirrorV(p.fingers.normal).negate(),
      joints: p.fingers.joints.map((j) => j.map(mirrorV)),
    };
  }
  return out;
}

/**
 * Validates a raw record and compiles it once with default params; schema issues (dotted path, ": ",
 * message) and compile problems together fail with one `TrickDefError`.
 */
export function createTrickDef(raw: unknown): TrickDef {
  const parsed = TrickDefSchema.safeParse(raw);
  const id = typeof (raw as { id?: unknown })?.id === 'string' ? (raw as { id: string }).id : '?';
  if (!parsed.success) {
    throw new TrickDefError(
      id,
      parsed.error.issues.map((i) => `${i.path.map(String).join('.')}: ${i.message}`),
    );
  }
  const def = parsed.data;
  const compiled = CompiledTrick.build(def, {});
  if (compiled.problems.length) throw new TrickDefError(def.id, compiled.problems);
  return def;
}
