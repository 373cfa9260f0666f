// Rehearsal checks of a choreography: actors moving faster than their limits, and actors (with the
// reach of their props) or obstacles coming closer than the minimum spacing.
import type { ChoreoEvaluator, PropInfo, XZ } from './evaluator';

export interface SpeedViolation {
  actorId: string;
  t0: number;
  t1: number;
  peak: number;
  limit: number;
  kind: 'walk' | 'walkSpinning' | 'back' | 'run';
  /** Steps per beat at the peak (a 0.6 m step). */
  stepsPerBeat: number;
}

export interface Range {
  from: number;
  to: number;
}

const rangeOf = (ev: ChoreoEvaluator, r?: Range): Range => r ?? { from: 0, to: ev.durationMs };

function spinning(ev: ChoreoEvaluator, actorId: string, ms: number): boolean {
  for (const d of ev.devicesOf(actorId)) {
    const st = ev.device(d, ms);
    if (st.binding.kind === 'actor' && st.binding.actorId === actorId && (st.trick?.weight ?? 0) > 0.5) return true;
  }
  return false;
}

export function checkSpeeds(ev: ChoreoEvaluator, options: { stepMs?: number; range?: Range } = {}): SpeedViolation[] {
  const step = options.stepMs ?? 100;
  const { from, to } = rangeOf(ev, options.range);
  const lim = ev.choreo.settings.speedLimits;
  const out: SpeedViolation[] = [];
  for (const id of ev.actorIds) {
    let open: SpeedViolation | undefined;
    const close = () => {
      if (open) out.push(open);
      open = undefined;
    };
    for (let t = from; t <= to; t += step) {
      if (!ev.isPresent(id, t)) {
        close();
        continue;
      }
      const v = ev.velocity(id, t);
      const speed = Math.hypot(v[0], v[1]);
      let kind: SpeedViolation['kind'] = spinning(ev, id, t) ? 'walkSpinning' : 'walk';
      let limit = lim[kind];
      const yaw = (ev.yawDeg(id, t) * Math.PI) / 180;
      if (speed > 0.2 && (Math.sin(yaw) * v[0] + Math.cos(yaw) * v[1]) / speed < -0.5 && lim.back < limit) {
        kind = 'back';
        limit = lim.back;
      }
      if (speed > lim.run) {
        kind = 'run';
        limit = lim.run;
      }
      if (speed <= limit + 1e-6) {
        close();
        continue;
      }
      if (open && open.kind !== kind) close();
      const bpm = ev.bpmAt(t);
      if (!open) open = { actorId: id, t0: t, t1: t, peak: speed, limit, kind, stepsPerBeat: speed / 0.6 / (bpm / 60) };
      open.t1 = t;
      if (speed > open.peak) {
        open.peak = speed;
        open.stepsPerBeat = speed / 0.6 / (bpm / 60);
      }
    }
    close();
  }
  return out;
}

export interface SpacingViolation {
  a: string;
  /** The other actor, or the obstacle. */
  b: string;
  kind: 'actors' | 'obstacle';
  t0: number;
  t1: number;
  minClearance: number;
  tMin: number;
}

/** The radius an actor takes with its props at a time. */
function reachOf(ev: ChoreoEvaluator, actorId: string, ms: number, propInfo?: Map<string, PropInfo>): number {
  let r = ev.choreo.settings.bodyRadius_m ?? 0.25;
  for (const d of ev.devicesOf(actorId)) {
    const st = ev.device(d, ms);
    if (st.binding.kind !== 'actor' || st.binding.actorId !== actorId) continue;
    const len = propInfo?.get(d)?.length ?? ev.options.propInfo?.get(d)?.length ?? 0.6;
    const tr = st.trick;
    if (tr) {
      const p = tr.pose.pivot;
      const tip = p.clone().addScaledVector(tr.pose.dir, len);
      r = Math.max(r, Math.hypot(p.x, p.z) + len, Math.hypot(tip.x, tip.z));
    } else r = Math.max(r, 0.6);
  }
  return r;
}

function polygonDistance(poly: { x: number; z: number }[], p: XZ): number {
  let inside = false;
  let best = Infinity;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i]!;
    const b = poly[j]!;
    if (a.z > p[1] !== b.z > p[1] && p[0] < ((b.x - a.x) * (p[1] - a.z)) / (b.z - a.z) + a.x) inside = !inside;
    const dx = b.x - a.x;
    const dz = b.z - a.z;
    const l2 = dx * dx + dz * dz;
    const u = l2 > 0 ? Math.min(1, Math.max(0, ((p[0] - a.x) * dx + (p[1] - a.z) * dz) / l2)) : 0;
    best = Math.min(best, Math.hypot(p[0] - (a.x + u * dx), p[1] - (a.z + u * dz)));
  }
  return inside ? 0 : best;
}

export function checkSpacing(
  ev: ChoreoEvaluator,
  options: { stepMs?: number; range?: Range; propInfo?: Map<string, PropInfo> } = {},
): SpacingViolation[] {
  const step = options.stepMs ?? 50;
  const { from, to } = rangeOf(ev, options.range);
  const body = ev.choreo.settings.bodyRadius_m ?? 0.25;
  const min = ev.choreo.settings.minSpacing_m;
  const open = new Map<string, SpacingViolation & { last: number }>();
  const out: SpacingViolation[] = [];
  const note = (key: string, a: string, b: string, kind: SpacingViolation['kind'], t: number, c: number) => {
    const cur = open.get(key);
    if (cur && t - cur.last <= step * 2 + 1e-9) {
      cur.t1 = t;
      cur.last = t;
      if (c < cur.minClearance) {
        cur.minClearance = c;
        cur.tMin = t;
      }
      return;
    }
    if (cur) out.push(strip(cur));
    open.set(key, { a, b, kind, t0: t, t1: t, minClearance: c, tMin: t, last: t });
  };
  for (let t = from; t <= to; t += step) {
    const present = ev.actorIds.filter((id) => ev.isPresent(id, t));
    const pos = new Map(present.map((id) => [id, ev.stageXZ(id, t)] as const));
    const reach = new Map(present.map((id) => [id, reachOf(ev, id, t, options.propInfo)] as const));
    for (let i = 0; i < present.length; i++) {
      for (let j = i + 1; j < present.length; j++) {
        const a = present[i]!;
        const b = present[j]!;
        const pa = pos.get(a)!;
        const pb = pos.get(b)!;
        const c = Math.hypot(pa[0] - pb[0], pa[1] - pb[1]) - (reach.get(a)! + reach.get(b)! + min);
        if (c < 0) note(`${a}|${b}`, a, b, 'actors', t, c);
      }
      for (const o of ev.choreo.stage.obstacles) {
        if (o.activeFrom && t < o.activeFrom.ms) continue;
        if (o.activeTo && t >= o.activeTo.ms) continue;
        const a = present[i]!;
        const c = polygonDistance(o.polygon, pos.get(a)!) - body;
        if (c < 0) note(`${a}#${o.id}`, a, o.id, 'obstacle', t, c);
      }
    }
  }
  for (const v of open.values()) out.push(strip(v));
  return out.sort((x, y) => x.t0 - y.t0);
}

function strip(v: SpacingViolation & { last: number }): SpacingViolation {
  const { last: _last, ...rest } = v;
  return rest;
}
