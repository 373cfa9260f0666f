// What the compiler asks of a choreography: only the results it uses, so the evaluator behind it can
// be swapped (the real one, or a recording fake in tests). From the answers it works out a device's
// offstage and blackout intervals, its sampled revolution rates and the warnings they give.
import type { Project } from '../model/schema';
import { thinSamples } from './encode';

/** One time a device is bound to an actor (ms, end exclusive). */
export interface ChoreoBinding {
  actorId: string;
  startMs: number;
  endMs: number;
}
/** One stay of an actor on stage, with the light rule that holds after it exits. */
export interface ChoreoPresence {
  enterMs: number;
  exitMs: number;
  light: string; // 'black' or another rule
  enterFadeMs?: number;
  exitFadeMs?: number;
}
/** The revolution rate at a time: the trick's rate (null without one) and the trick's weight. */
export interface ChoreoRate {
  rps: number | null;
  trickId: string | null;
  weight: number;
}
export interface TrickPov {
  imageFriendly: boolean;
  frontVisibility: number;
}

/** The evaluator's answers the compiler uses. */
export interface ChoreoQueries {
  bindings(deviceId: string): readonly ChoreoBinding[];
  presences(actorId: string): readonly ChoreoPresence[];
  rateAt(deviceId: string, tMs: number): ChoreoRate;
  trickPov(trickId: string): TrickPov | null;
  trickName(trickId: string): string;
  actorName(actorId: string): string;
  /** The preflight's messages, already worded. */
  preflight(): readonly string[];
  /** A text that changes whenever any answer for this device changes. */
  deviceKey(deviceId: string): string;
}

/** Makes the evaluator for a project; given by the caller (the explore module's evaluator, or a fake). */
export type ChoreoEvaluatorFactory = (project: Project) => ChoreoQueries;

export interface Interval {
  startMs: number;
  endMs: number;
  fadeInMs: number;
  fadeOutMs: number;
}

export interface DeviceChoreo {
  offstage: Interval[];
  blackouts: Interval[];
  key: string;
}

/** Offstage and blackout intervals of a device over 0..duration. */
export function deviceChoreo(q: ChoreoQueries, deviceId: string, durationMs: number): DeviceChoreo {
  const bindings = q.bindings(deviceId);
  const bounds = new Set<number>([0, durationMs]);
  for (const b of bindings) {
    bounds.add(b.startMs).add(b.endMs);
    for (const p of q.presences(b.actorId)) bounds.add(p.enterMs).add(p.exitMs);
  }
  const times = [...bounds].filter((t) => t >= 0 && t <= durationMs).sort((a, b) => a - b);
  const offstage: (Interval & { light: string })[] = [];
  for (let i = 0; i + 1 < times.length; i++) {
    const a = times[i]!;
    const b = times[i + 1]!;
    const mid = (a + b) / 2;
    const bound = bindings.find((x) => x.startMs <= mid && mid < x.endMs);
    if (!bound) continue;
    const ps = q.presences(bound.actorId);
    if (ps.some((p) => p.enterMs <= mid && mid < p.exitMs)) continue;
    const before = ps.filter((p) => p.exitMs <= mid).sort((x, y) => y.exitMs - x.exitMs)[0];
    const after = ps.filter((p) => p.enterMs >= mid).sort((x, y) => x.enterMs - y.enterMs)[0];
    const light = before?.light ?? after?.light ?? 'black';
    const fadeInMs = before?.exitFadeMs ?? 0;
    const fadeOutMs = after?.enterFadeMs ?? 0;
    const last = offstage[offstage.length - 1];
    if (last && last.endMs === a && last.light === light) {
      last.endMs = b;
      last.fadeOutMs = fadeOutMs;
    } else offstage.push({ startMs: a, endMs: b, fadeInMs, fadeOutMs, light });
  }
  const blackouts = offstage.filter((o) => o.light === 'black').map(({ light: _l, ...iv }) => iv);
  return {
    offstage: offstage.map(({ light: _l, ...iv }) => iv),
    blackouts,
    key: `${q.deviceKey(deviceId)}#${JSON.stringify(blackouts)}`,
  };
}

export interface SampledRate {
  /** A constant rate, or linear points (clip-local ms, rev/s). */
  constant: number | null;
  points: { t: number; v: number }[];
  average: number;
  /** Share of the samples a trick covered. */
  trickShare: number;
}

/** The revolution rate across a clip, every 20 ms, absolute, thinned to 0.001 rev/s. */
export function sampleRevRate(
  q: ChoreoQueries,
  deviceId: string,
  startMs: number,
  endMs: number,
  defaultRps: number,
): SampledRate {
  const ts: number[] = [];
  const vs: number[] = [];
  let covered = 0;
  for (let t = 0; ; t = Math.min(endMs - startMs, t + 20)) {
    const r = q.rateAt(deviceId, startMs + t);
    const rate = r.rps === null ? defaultRps : defaultRps + (r.rps - defaultRps) * Math.min(1, Math.max(0, r.weight));
    if (r.trickId !== null && r.weight > 0) covered++;
    ts.push(t);
    vs.push(Math.abs(rate));
    if (t >= endMs - startMs) break;
  }
  const average = vs.reduce((a, b) => a + b, 0) / vs.length;
  const trickShare = covered / vs.length;
  const lo = Math.min(...vs);
  const hi = Math.max(...vs);
  if (hi - lo < 1e-9) return { constant: vs[0]!, points: [], average, trickShare };
  const kept = thinSamples(ts, vs, 0.001);
  return { constant: null, points: kept.map((k) => ({ t: ts[k]!, v: vs[k]! })), average, trickShare };
}

/** Tricks with weight ≥ 0.5 over 12 samples of a picture clip whose plane does not read to the audience. */
export function unreadableTricks(q: ChoreoQueries, deviceId: string, startMs: number, endMs: number): string[] {
  const names = new Set<string>();
  for (let i = 0; i < 12; i++) {
    const r = q.rateAt(deviceId, startMs + ((endMs - startMs) * (i + 0.5)) / 12);
    if (r.trickId === null || r.weight < 0.5) continue;
    const pov = q.trickPov(r.trickId);
    if (pov && (!pov.imageFriendly || pov.frontVisibility < 0.5)) names.add(q.trickName(r.trickId));
  }
  return [...names];
}
