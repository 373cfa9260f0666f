// The choreography evaluator behind the compiler's questions: bindings, presences, revolution rates
// and trick data come from the explore module's evaluator, and the preflight words its speed and
// spacing checks. One evaluator per project object, so compiling every device of a project builds
// it once.
import { checkSpacing, checkSpeeds } from '../../explore/choreo/checks';
import { ChoreoEvaluator, type DeviceBinding, type EvaluatorOptions } from '../../explore/choreo/evaluator';
import { getTrick, pairKind } from '../../explore/tricks/lookup';
import { Choreography } from '../choreo/schema';
import type { Project } from '../model/schema';
import { effectiveDurationMs } from './bundle';
import type { ChoreoBinding, ChoreoPresence, ChoreoQueries, ChoreoRate, TrickPov } from './choreo';
import { objectHash } from './encode';

const NO_RATE: ChoreoRate = { rps: null, trickId: null, weight: 0 };
const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

/** An actor's name as the stage shows it: the role, else the cast name, else the id. */
function actorLabel(choreo: Choreography, id: string): string {
  const a = choreo.actors.find((x) => x.id === id);
  return a?.role || a?.castName || id;
}

/** The evaluator of a project's choreography over its effective duration, or null when it does not parse. */
function evaluatorOf(project: Project, options: EvaluatorOptions): ChoreoEvaluator | null {
  const parsed = Choreography.safeParse(project.choreo);
  if (!parsed.success) return null;
  return new ChoreoEvaluator({ ...project, durationMs: effectiveDurationMs(project), choreo: parsed.data }, options);
}

/**
 * The preflight of a choreography, worded: unknown tricks, pair overrides on tricks whose left hand
 * is not derived, actors over their speed limit and actors (or an actor and an obstacle) closer
 * than the minimum spacing.
 */
export function choreoPreflight(ev: ChoreoEvaluator): string[] {
  const out: string[] = [];
  const name = (id: string) => actorLabel(ev.choreo, id);
  for (const track of ev.choreo.actorTracks)
    for (const clip of track.tricks) {
      const def = getTrick(clip.trickId, ev.choreo);
      if (!def) {
        out.push(`${name(track.actorId)}: unknown trick ${clip.trickId} (the idle preset plays)`);
        continue;
      }
      if (clip.pair && pairKind(def) !== null)
        out.push(
          `${name(track.actorId)}: ${def.name} has no derived left hand, its VTG timing / direction override is ignored`,
        );
    }
  for (const v of checkSpeeds(ev))
    out.push(
      `${name(v.actorId)} moves at ${v.peak.toFixed(1)} m/s at ${seconds(v.t0)}–${seconds(v.t1)} ` +
        `(${v.kind} limit ${v.limit.toFixed(1)} m/s, ${v.stepsPerBeat.toFixed(1)} steps/beat)`,
    );
  for (const v of checkSpacing(ev)) {
    const b = v.kind === 'actors' ? name(v.b) : (ev.choreo.stage.obstacles.find((o) => o.id === v.b)?.name ?? v.b);
    out.push(
      `${name(v.a)} and ${b} are ${(-v.minClearance).toFixed(2)} m too close at ${seconds(v.tMin)} ` +
        `(${seconds(v.t0)}–${seconds(v.t1)})`,
    );
  }
  return out;
}

/** Where a device is bound to an actor, as end-exclusive spans (the last may run to Infinity). */
function actorSpans(ev: ChoreoEvaluator, deviceId: string): ChoreoBinding[] {
  const cuts = new Set<number>([0]);
  for (const b of ev.choreo.bindings)
    if (b.deviceId === deviceId) {
      cuts.add(b.from.ms);
      if (b.to) cuts.add(b.to.ms);
    }
  const times = [...cuts].sort((a, b) => a - b);
  times.push(Infinity);
  const out: ChoreoBinding[] = [];
  for (let i = 0; i + 1 < times.length; i++) {
    const a = times[i]!;
    const b = times[i + 1]!;
    const at: DeviceBinding = ev.binding(deviceId, b === Infinity ? a : (a + b) / 2);
    if (at.kind !== 'actor') continue;
    const last = out[out.length - 1];
    if (last && last.actorId === at.actorId && last.endMs === a) last.endMs = b;
    else out.push({ actorId: at.actorId, startMs: a, endMs: b });
  }
  return out;
}

/** A text that changes whenever an input of the evaluator changes. */
function inputsKey(project: Project): string {
  return [
    objectHash(project.choreo ?? null),
    objectHash(project.tempo),
    objectHash(project.devices),
    objectHash(project.stage ?? null),
    effectiveDurationMs(project),
  ].join(',');
}

function queriesOf(ev: ChoreoEvaluator | null, inputs: string): ChoreoQueries {
  const bindings = new Map<string, ChoreoBinding[]>();
  const presences = new Map<string, ChoreoPresence[]>();
  let preflight: string[] | null = null;
  const q: ChoreoQueries = {
    bindings(deviceId) {
      if (!ev) return [];
      let b = bindings.get(deviceId);
      if (!b) bindings.set(deviceId, (b = actorSpans(ev, deviceId)));
      return b;
    },
    presences(actorId) {
      if (!ev) return [];
      let p = presences.get(actorId);
      if (!p) {
        const optionalGone = ev.options.dropOptional && ev.choreo.actors.find((a) => a.id === actorId)?.optional;
        p = optionalGone
          ? []
          : ev.presenceIntervals(actorId).map((i) => ({
              enterMs: i.enter,
              exitMs: i.exit,
              light: i.light,
              enterFadeMs: i.fadeMs,
              exitFadeMs: i.fadeMs,
            }));
        presences.set(actorId, p);
      }
      return p;
    },
    rateAt(deviceId, tMs) {
      if (!ev) return NO_RATE;
      const d = ev.device(deviceId, tMs);
      if (d.handoff) {
        const from = d.handoff.fromTrick;
        const to = d.handoff.toTrick;
        if (!from && !to) return NO_RATE;
        const w = d.handoff.weight;
        const weight = (from?.weight ?? 0) * (1 - w) + (to?.weight ?? 0) * w;
        const lead = w < 0.5 ? (from ?? to)! : (to ?? from)!;
        return { rps: ev.revPerSec(deviceId, tMs), trickId: lead.trickId, weight };
      }
      if (!d.trick) return NO_RATE;
      return { rps: d.trick.revPerSec, trickId: d.trick.trickId, weight: d.trick.weight };
    },
    trickPov(trickId): TrickPov | null {
      const pov = ev ? getTrick(trickId, ev.choreo)?.pov : undefined;
      return pov ? { imageFriendly: pov.imageFriendly, frontVisibility: pov.frontVisibility } : null;
    },
    trickName(trickId) {
      return (ev && getTrick(trickId, ev.choreo)?.name) || trickId;
    },
    actorName(actorId) {
      return ev ? actorLabel(ev.choreo, actorId) : actorId;
    },
    preflight() {
      return (preflight ??= ev ? choreoPreflight(ev) : []);
    },
    deviceKey(deviceId) {
      // A device bound to nobody has the same (empty) answers whatever else changes; any other
      // device's answers depend on every input of the evaluator.
      return q.bindings(deviceId).length === 0 ? `${deviceId}|unbound` : `${deviceId}|${inputs}`;
    },
  };
  return q;
}

const perProject = new WeakMap<Project, { inputs: string; queries: ChoreoQueries }>();

/**
 * The compiler's questions answered by the choreography evaluator for a project (shared by every
 * device of the same project object). A choreography that does not parse has no bindings, so it
 * neither blacks out nor warns.
 */
export function choreoEvaluatorFor(project: Project, options?: EvaluatorOptions): ChoreoQueries {
  const inputs = inputsKey(project);
  if (options) return queriesOf(evaluatorOf(project, options), inputs);
  const hit = perProject.get(project);
  // A project edited in place gets a new evaluator.
  if (hit && hit.inputs === inputs) return hit.queries;
  const queries = queriesOf(evaluatorOf(project, {}), inputs);
  perProject.set(project, { inputs, queries });
  return queries;
}
