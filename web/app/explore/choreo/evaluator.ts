// The choreography at any show time: presence, where each actor stands and faces, the body pose, the
// binding of each prop and the trick pose (with blending and hand-offs) that drives it. The show
// compiler reads `presenceIntervals` and `revPerSec`/`propRevs`; the rigs read `deviceFrame`.
import { Vector3 } from 'three';
import type { Project, TempoMap } from '../../authoring/model/schema';
import { relationCycles } from '../../authoring/choreo/model';
import type {
  ActorTrack,
  BlockingItem,
  Binding,
  Choreography,
  FormationCue,
  Presence,
  TrickClip,
} from '../../authoring/choreo/schema';
import { easeProgress, type Ease } from '../../authoring/timeline/ease';
import { beatPositionAt, bpmAt, timeAtBeat } from '../../authoring/timeline/tempo';
import type { ChoreoDeviceFrame, ChoreoSource } from '../rig/deviceRig';
import { getTrick, pairVariant, PROP_LENGTHS } from '../tricks/lookup';
import { posedAnchors, restBodyPose, type AnchorMap, type BodyPose } from '../tricks/skeleton';
import {
  compileTrick,
  mirrorPose,
  type CompiledTrick,
  type Role,
  type TrickDef,
  type TrickPose,
} from '../tricks/trick';

export type XZ = [number, number];

export interface PresenceInterval {
  enter: number;
  /** Infinity while the interval stays open. */
  exit: number;
  fadeMs: number;
  light: 'black' | 'keep';
}

export interface ActorState {
  id: string;
  present: boolean;
  opacity: 0 | 1;
  pos: [number, number, number];
  yawDeg: number;
  bodyScale: number;
  pose: BodyPose;
  anchors: AnchorMap;
  speed: number;
  slot?: { cueId: string; slotId: string; arrived: boolean };
}

export type DeviceBinding =
  | { kind: 'none' }
  | { kind: 'actor'; actorId: string; anchor: string }
  | { kind: 'stage'; pos: [number, number, number]; rotationDeg: number };

export interface DeviceTrickState {
  pose: TrickPose;
  weight: number;
  role: Role;
  clipId: string;
  trickId: string;
  revPerSec: number;
  blend?: { refMs: number; fullMs: number };
}

export interface DeviceState {
  deviceId: string;
  binding: DeviceBinding;
  visible: boolean;
  trick?: DeviceTrickState;
  handoff?: {
    from: DeviceBinding;
    to: DeviceBinding;
    fromTrick?: DeviceTrickState;
    toTrick?: DeviceTrickState;
    weight: number;
  };
}

export interface PropInfo {
  length: number;
  type: string;
  halfGrip?: number;
  defaultAnchor?: string;
}

export interface EvaluatorOptions {
  trickLookup?: (id: string) => TrickDef | undefined;
  propInfo?: Map<string, PropInfo>;
  defaultAnchor?: (deviceId: string) => string | undefined;
  dropOptional?: boolean;
}

type Proj = Pick<Project, 'tempo' | 'devices' | 'durationMs'> & {
  stage?: { performers?: Project['stage']['performers'] };
  choreo?: unknown;
};

const DEFAULT_BLEND_BEATS = 0.5;
const HANDOFF_MS = 400;
const smooth = (x: number) => {
  const u = Math.min(1, Math.max(0, x));
  return u * u * (3 - 2 * u);
};
const lerpXZ = (a: XZ, b: XZ, u: number): XZ => [a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u];
const distXZ = (a: XZ, b: XZ) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const wrapDeg = (d: number) => ((((d + 180) % 360) + 360) % 360) - 180;

interface Span {
  start: number;
  end: number;
  kind: 'key' | 'path' | 'relation' | 'cue';
  item?: BlockingItem;
  cue?: FormationCue;
  /** For cues: when this actor's move starts. */
  moveStart?: number;
}

interface ClipRuntime {
  clip: TrickClip;
  trick: CompiledTrick;
  def: TrickDef;
  start: number;
  end: number;
  inMs: number;
  outMs: number;
  inEase: Ease;
  outEase: Ease;
  influence: number;
  mirror: boolean;
  delayMs: number;
}

export class ChoreoEvaluator implements ChoreoSource {
  readonly choreo: Choreography;
  readonly tempo: TempoMap;
  readonly durationMs: number;
  private readonly tracks = new Map<string, ActorTrack>();
  private readonly spans = new Map<string, Span[]>();
  private readonly cycles: Set<string>;
  private readonly evaluating = new Set<string>();
  private readonly clips = new Map<string, ClipRuntime[]>();
  private readonly revCache = new Map<string, Float64Array>();
  private readonly homes = new Map<string, XZ>();
  private readonly homeYaw = new Map<string, number>();
  /** Results of the pure per-instant queries, bounded (emptied when full). */
  private readonly memo = new Map<string, unknown>();

  private memoized<T>(key: string, f: () => T): T {
    const hit = this.memo.get(key);
    if (hit !== undefined) return hit as T;
    const v = f();
    if (this.memo.size >= 8192) this.memo.clear();
    this.memo.set(key, v);
    return v;
  }

  constructor(
    readonly project: Proj,
    readonly options: EvaluatorOptions = {},
  ) {
    this.choreo = project.choreo as Choreography;
    this.tempo = project.tempo;
    this.durationMs = project.durationMs;
    for (const t of this.choreo.actorTracks) this.tracks.set(t.actorId, t);
    this.cycles = new Set(relationCycles(this.choreo.actorTracks));
    for (const p of project.stage?.performers ?? []) {
      this.homes.set(p.id, [p.position.x, p.position.z]);
      this.homeYaw.set(p.id, p.rotationDeg);
    }
    for (const a of this.choreo.actors) this.spans.set(a.id, this.buildSpans(a.id));
    for (const a of this.choreo.actors) this.clips.set(a.id, this.buildClips(a.id));
  }

  get actorIds(): string[] {
    return this.choreo.actors.map((a) => a.id);
  }

  // ---- tempo -------------------------------------------------------------------------------------

  beatsAt = (ms: number) => beatPositionAt(this.tempo, ms);
  timeAtBeats = (b: number) => timeAtBeat(this.tempo, b);
  bpmAt = (ms: number) => bpmAt(this.tempo, ms);
  private afterBeats = (ms: number, beats: number) => this.timeAtBeats(this.beatsAt(ms) + beats);
  private durMs(at: number, d: { beats: number } | { ms: number } | undefined, dflt: number, sign = 1) {
    if (!d) return Math.abs(this.afterBeats(at, sign * dflt) - at);
    if ('ms' in d) return d.ms;
    return Math.abs(this.afterBeats(at, sign * d.beats) - at);
  }

  // ---- presence ----------------------------------------------------------------------------------

  private actorDef(id: string) {
    return this.choreo.actors.find((a) => a.id === id);
  }

  /** The actor a device belongs to without a binding: its stage performer, else a performer field
   *  naming an actor by id (the field may also hold the performer's name, which names no actor). */
  private actorOfDevice(dev: Proj['devices'][number]): string | undefined {
    const staged = dev.stage?.performerId;
    if (staged && this.actorDef(staged)) return staged;
    if (dev.performer && this.actorDef(dev.performer)) return dev.performer;
    return undefined;
  }

  presenceIntervals(actorId: string): PresenceInterval[] {
    const track = this.tracks.get(actorId);
    const dflt = this.actorDef(actorId)?.offstageLight ?? this.choreo.settings.offstageLight;
    if (!track || track.presence.length === 0) return [{ enter: 0, exit: Infinity, fadeMs: 0, light: dflt }];
    return track.presence
      .map((p) => ({
        enter: p.enter.ms,
        exit: p.exit ? p.exit.ms : Infinity,
        fadeMs: p.fadeMs ?? 0,
        light: p.light ?? dflt,
      }))
      .sort((a, b) => a.enter - b.enter);
  }

  isPresent(actorId: string, ms: number): boolean {
    if (this.options.dropOptional && this.actorDef(actorId)?.optional) return false;
    return this.presenceIntervals(actorId).some((i) => i.enter <= ms && ms < i.exit);
  }

  private presenceAt(actorId: string, ms: number): Presence | undefined {
    return this.tracks.get(actorId)?.presence.find((p) => p.enter.ms <= ms && (p.exit === null || ms < p.exit.ms));
  }

  // ---- positions ---------------------------------------------------------------------------------

  private home(actorId: string): XZ {
    return this.homes.get(actorId) ?? [0, 0];
  }

  private pointOf(p: { x: number; z: number } | { markId: string; offset?: { x: number; z: number } }): XZ {
    if ('markId' in p) {
      const m = this.choreo.stage.marks.find((k) => k.id === p.markId);
      const o = p.offset ?? { x: 0, z: 0 };
      return m ? [m.pos.x + o.x, m.pos.z + o.z] : [o.x, o.z];
    }
    return [p.x, p.z];
  }

  private buildSpans(actorId: string): Span[] {
    const track = this.tracks.get(actorId);
    const out: Span[] = [];
    for (const b of track?.blocking ?? []) {
      if (b.kind === 'key') out.push({ start: b.t.ms, end: b.t.ms, kind: 'key', item: b });
      else if (b.kind === 'path' && b.end.ms > b.start.ms)
        out.push({ start: b.start.ms, end: b.end.ms, kind: 'path', item: b });
      else if (b.kind === 'relation' && b.end.ms > b.start.ms && !this.cycles.has(actorId)) {
        out.push({ start: b.start.ms, end: b.end.ms, kind: 'relation', item: b });
      } else if (b.kind === 'slot') {
        const cue = this.choreo.formationCues.find((c) => c.id === b.cueId);
        if (cue) out.push(this.cueSpan(cue, actorId));
      }
    }
    for (const cue of this.choreo.formationCues) {
      if (!Object.hasOwn(cue.assignment.resolved, actorId)) continue;
      if (out.some((s) => s.cue === cue)) continue;
      const listed = Array.isArray(cue.participants) && cue.participants.includes(actorId);
      const present = this.presenceIntervals(actorId).some((i) => i.enter <= cue.start.ms && cue.start.ms < i.exit);
      if (!listed && !present) continue;
      const span = this.cueSpan(cue, actorId);
      if (out.some((s) => s.kind !== 'key' && s.start < span.end && span.start < s.end)) continue;
      out.push(span);
    }
    return out.sort((a, b) => a.start - b.start || a.end - b.end);
  }

  private cueSpan(cue: FormationCue, actorId: string): Span {
    const dur = this.durMs(cue.start.ms, cue.transition.duration, 2, -1);
    let moveStart = cue.start.ms - dur;
    const assigned = Object.keys(cue.assignment.resolved);
    const n = assigned.length;
    const stagger = cue.transition.stagger;
    if (cue.transition.pathing === 'followLeader' && stagger && n > 0) {
      const idx = assigned.indexOf(actorId);
      moveStart = this.afterBeats(moveStart, (idx * stagger.spreadBeats) / n);
    } else if (stagger && stagger.kind !== 'none' && n > 1) {
      const rank = this.staggerRank(cue, actorId, stagger.kind, stagger.seed ?? 1);
      moveStart = this.afterBeats(moveStart, (stagger.spreadBeats * rank) / (n - 1));
    }
    moveStart = Math.min(moveStart, cue.start.ms);
    return { start: moveStart, end: cue.end.ms, kind: 'cue', cue, moveStart };
  }

  private staggerRank(cue: FormationCue, actorId: string, kind: string, seed: number): number {
    const ids = Object.keys(cue.assignment.resolved);
    const xOf = (id: string) => this.slotXZ(cue, id)?.[0] ?? 0;
    let order: string[];
    if (kind === 'left') order = [...ids].sort((a, b) => xOf(b) - xOf(a));
    else if (kind === 'right') order = [...ids].sort((a, b) => xOf(a) - xOf(b));
    else if (kind === 'centre') order = [...ids].sort((a, b) => Math.abs(xOf(a)) - Math.abs(xOf(b)));
    else {
      let x = seed >>> 0;
      const keyed = ids.map((id) => {
        x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
        return [id, x] as const;
      });
      order = keyed.sort((a, b) => a[1] - b[1]).map((k) => k[0]);
    }
    return Math.max(0, order.indexOf(actorId));
  }

  /** The slot of an actor in a cue on stage: scaled, rotated and moved by the cue's transform. */
  slotXZ(cue: FormationCue, actorId: string): XZ | undefined {
    const f = this.choreo.formations.find((x) => x.id === cue.formationId);
    const slotId = cue.assignment.resolved[actorId];
    const slot = f?.slots.find((s) => s.id === slotId);
    if (!slot) return undefined;
    const { origin, rotationDeg, scale } = cue.transform;
    const r = (rotationDeg * Math.PI) / 180;
    const x = slot.pos.x * scale;
    const z = slot.pos.z * scale;
    return [origin.x + Math.cos(r) * x + Math.sin(r) * z, origin.z - Math.sin(r) * x + Math.cos(r) * z];
  }

  private slotYaw(cue: FormationCue, actorId: string): number {
    const f = this.choreo.formations.find((x) => x.id === cue.formationId);
    const slot = f?.slots.find((s) => s.id === cue.assignment.resolved[actorId]);
    return (slot?.yawDeg ?? 0) + cue.transform.rotationDeg;
  }

  /** The blocked position (before entrances and exits). */
  private blocked(actorId: string, ms: number): XZ {
    if (this.evaluating.has(actorId)) return this.home(actorId);
    this.evaluating.add(actorId);
    try {
      return this.blockedInner(actorId, ms);
    } finally {
      this.evaluating.delete(actorId);
    }
  }

  private spanPoint(actorId: string, s: Span, ms: number, spans: Span[]): XZ {
    const item = s.item;
    if (s.kind === 'key' && item?.kind === 'key') return this.pointOf(item.pos);
    if (s.kind === 'path' && item?.kind === 'path') {
      const u = easeProgress(item.timing as Ease, (ms - s.start) / (s.end - s.start));
      const from = this.pointBefore(actorId, s, spans);
      const pts: XZ[] = [from, ...item.via.map((v) => [v.x, v.z] as XZ), this.pointOf(item.endPos)];
      return alongPolyline(sampledPath(pts, item.spline, item.handles, item), u);
    }
    if (s.kind === 'relation' && item?.kind === 'relation') return this.relationPoint(actorId, item, ms);
    if (s.kind === 'cue' && s.cue) {
      const slot = this.slotXZ(s.cue, actorId) ?? this.home(actorId);
      const moveStart = s.moveStart ?? s.start;
      const arrive = s.cue.start.ms;
      if (ms >= arrive || arrive <= moveStart) return slot;
      const from = this.pointBefore(actorId, s, spans);
      const u = easeProgress(s.cue.transition.ease as Ease, (ms - moveStart) / (arrive - moveStart));
      if (s.cue.transition.pathing === 'curved') {
        const bend = s.cue.transition.bend ?? 0.25;
        const d = distXZ(from, slot);
        const mid: XZ = [(from[0] + slot[0]) / 2, (from[1] + slot[1]) / 2];
        const nx = d > 1e-9 ? -(slot[1] - from[1]) / d : 0;
        const nz = d > 1e-9 ? (slot[0] - from[0]) / d : 0;
        const c: XZ = [mid[0] + nx * 2 * bend * d, mid[1] + nz * 2 * bend * d];
        const a = lerpXZ(from, c, u);
        return lerpXZ(a, lerpXZ(c, slot, u), u);
      }
      return lerpXZ(from, slot, u);
    }
    return this.home(actorId);
  }

  /** Where the actor was when a span began: the end of the previous span, or home. */
  private pointBefore(actorId: string, s: Span, spans: Span[]): XZ {
    const i = spans.indexOf(s);
    for (let k = i - 1; k >= 0; k--) {
      const p = spans[k]!;
      return this.spanPoint(actorId, p, p.end, spans);
    }
    return this.home(actorId);
  }

  private blockedInner(actorId: string, ms: number): XZ {
    const spans = this.spans.get(actorId) ?? [];
    if (spans.length === 0) return this.home(actorId);
    let inside: Span | undefined;
    for (const s of spans) if (s.start <= ms && (ms < s.end || (s.start === s.end && ms === s.start))) inside = s;
    if (inside) return this.spanPoint(actorId, inside, ms, spans);
    const prev = [...spans].reverse().find((s) => s.end <= ms);
    const next = spans.find((s) => s.start > ms);
    if (!prev) {
      const first = spans[0]!;
      if (first.kind === 'relation' && first.item?.kind === 'relation')
        return this.relationPoint(actorId, first.item, first.start);
      if (first.kind === 'key') return this.spanPoint(actorId, first, first.start, spans);
      return this.home(actorId);
    }
    const from = this.spanPoint(actorId, prev, prev.end, spans);
    if (next && (next.kind === 'key' || next.kind === 'relation')) {
      const to = this.spanPoint(actorId, next, next.start, spans);
      const u = (ms - prev.end) / (next.start - prev.end);
      const ease = next.kind === 'key' && next.item?.kind === 'key' ? (next.item.ease as Ease) : 'smooth';
      return lerpXZ(from, to, easeProgress(ease, u));
    }
    return from;
  }

  private relationPoint(_actorId: string, item: Extract<BlockingItem, { kind: 'relation' }>, ms: number): XZ {
    const rel = item.rel;
    switch (rel.kind) {
      case 'follow': {
        if (rel.lag_m !== undefined && rel.lag_m > 0) {
          const target = this.distanceAt(rel.leaderId, ms) - rel.lag_m;
          let lo = 0;
          let hi = ms;
          for (let i = 0; i < 30; i++) {
            const mid = (lo + hi) / 2;
            if (this.distanceAt(rel.leaderId, mid) < target) lo = mid;
            else hi = mid;
          }
          return this.stageXZ(rel.leaderId, lo);
        }
        return this.stageXZ(rel.leaderId, Math.max(0, this.afterBeats(ms, -(rel.delayBeats ?? 1))));
      }
      case 'offset': {
        const p = this.stageXZ(rel.leaderId, ms);
        if (rel.frame === 'stage') return [p[0] + rel.v.x, p[1] + rel.v.z];
        const y = (this.yawDeg(rel.leaderId, ms) * Math.PI) / 180;
        return [
          p[0] + Math.cos(y) * rel.v.x + Math.sin(y) * rel.v.z,
          p[1] - Math.sin(y) * rel.v.x + Math.cos(y) * rel.v.z,
        ];
      }
      case 'orbit': {
        const c = rel.center;
        const centre: XZ =
          'actorId' in c
            ? this.stageXZ(c.actorId, ms)
            : 'markId' in c
              ? this.pointOf({ markId: c.markId })
              : [c.x, c.z];
        const beats = this.beatsAt(ms) - this.beatsAt(item.start.ms);
        const a = rel.dir * 2 * Math.PI * (beats / rel.beatsPerRev) + (rel.phaseDeg * Math.PI) / 180;
        return [centre[0] + rel.radius_m * Math.sin(a), centre[1] + rel.radius_m * Math.cos(a)];
      }
      case 'mirror': {
        const p = this.stageXZ(rel.sourceId, ms);
        if (rel.axis === 'x=0') return [-p[0], p[1]];
        const { p: o, dir } = rel.axis;
        const l = Math.hypot(dir.x, dir.z) || 1;
        const dx = dir.x / l;
        const dz = dir.z / l;
        const rx = p[0] - o.x;
        const rz = p[1] - o.z;
        const along = rx * dx + rz * dz;
        return [o.x + 2 * along * dx - rx, o.z + 2 * along * dz - rz];
      }
      case 'canon':
        return this.stageXZ(rel.sourceId, Math.max(0, this.afterBeats(ms, -rel.delayBeats)));
    }
  }

  private wingPos(id: string): XZ {
    const w = this.choreo.stage.wings.find((x) => x.id === id);
    return w ? [w.pos.x, w.pos.z] : [0, -this.choreo.stage.depth_m - 1];
  }

  /** Entrance or exit progress at a time: the offstage point, the blocked point and the share. */
  private entranceAt(
    actorId: string,
    ms: number,
  ): { from: XZ; u: number; y: number; kind: 'enter' | 'exit' } | undefined {
    const p = this.presenceAt(actorId, ms);
    if (!p) return undefined;
    const moveOf = (place: Presence['from'], move: Presence['entrance'], at: number, sign: 1 | -1) => {
      if ('wingId' in place)
        return {
          from: this.wingPos(place.wingId),
          dur: this.durMs(at, move?.dur, 2, sign),
          ease: (move?.ease ?? 'smooth') as Ease,
          y: 0,
        };
      const fly = place.how === 'fly' ? 4 : place.how === 'trap' ? -1.5 : 0;
      if (fly !== 0 || move) {
        const dflt: Ease = sign === 1 ? 'easeOut' : 'easeIn';
        return {
          from: this.pointOf(place.pos),
          dur: this.durMs(at, move?.dur, 1, sign),
          ease: (move?.ease ?? dflt) as Ease,
          y: fly,
          vertical: fly !== 0,
        };
      }
      return undefined;
    };
    const enter = moveOf(p.from, p.entrance, p.enter.ms, 1);
    if (enter && ms < p.enter.ms + enter.dur) {
      const u = easeProgress(enter.ease, (ms - p.enter.ms) / enter.dur);
      const vertical = 'vertical' in enter && enter.vertical;
      return { from: vertical ? this.blocked(actorId, ms) : enter.from, u, y: enter.y * (1 - u), kind: 'enter' };
    }
    if (p.exit) {
      const exit = moveOf(p.to, p.exitMove, p.exit.ms, -1);
      if (exit && ms >= p.exit.ms - exit.dur) {
        const u = 1 - easeProgress(exit.ease, (ms - (p.exit.ms - exit.dur)) / exit.dur);
        const vertical = 'vertical' in exit && exit.vertical;
        return { from: vertical ? this.blocked(actorId, ms) : exit.from, u, y: exit.y * (1 - u), kind: 'exit' };
      }
    }
    return undefined;
  }

  stageXZ(actorId: string, ms: number): XZ {
    if (this.evaluating.size > 0) return this.stageXZNow(actorId, ms);
    return this.memoized(`xz|${actorId}|${ms}`, () => this.stageXZNow(actorId, ms));
  }

  private stageXZNow(actorId: string, ms: number): XZ {
    const b = this.blocked(actorId, ms);
    const e = this.entranceAt(actorId, ms);
    return e ? lerpXZ(e.from, b, e.u) : b;
  }

  stageY(actorId: string, ms: number): number {
    return this.entranceAt(actorId, ms)?.y ?? 0;
  }

  velocity(actorId: string, ms: number): XZ {
    const iv = this.presenceIntervals(actorId).find((i) => i.enter <= ms && ms < i.exit);
    const lo = iv ? Math.max(iv.enter, ms - 50) : ms - 50;
    const hi = iv ? Math.min(iv.exit - 1e-6, ms + 50) : ms + 50;
    if (!(hi > lo)) return [0, 0];
    const a = this.stageXZ(actorId, lo);
    const b = this.stageXZ(actorId, hi);
    const dt = (hi - lo) / 1000;
    return [(b[0] - a[0]) / dt, (b[1] - a[1]) / dt];
  }

  private distanceTables = new Map<string, Float64Array>();
  /** Metres travelled since the start of the show (a 40 ms table). */
  distanceAt(actorId: string, ms: number): number {
    let table = this.distanceTables.get(actorId);
    const n = Math.ceil(Math.max(this.durationMs, 1) / 40) + 2;
    if (!table) {
      table = new Float64Array(n);
      this.distanceTables.set(actorId, table);
      let prev = this.stageXZ(actorId, 0);
      for (let i = 1; i < n; i++) {
        const p = this.stageXZ(actorId, i * 40);
        table[i] = table[i - 1]! + distXZ(prev, p);
        prev = p;
      }
    }
    const x = Math.min(n - 1, Math.max(0, ms / 40));
    const i = Math.min(n - 2, Math.floor(x));
    return table[i]! + (table[i + 1]! - table[i]!) * (x - i);
  }

  private travelDir(actorId: string, ms: number): number | undefined {
    for (let k = 0; k < 40; k++) {
      const v = this.velocity(actorId, ms - k * 50);
      if (Math.hypot(v[0], v[1]) > 0.05) return (Math.atan2(v[0], v[1]) * 180) / Math.PI;
    }
    return undefined;
  }

  // ---- facing ------------------------------------------------------------------------------------

  private autoYaw(actorId: string, ms: number): number {
    const spans = this.spans.get(actorId) ?? [];
    let yaw = this.homeYaw.get(actorId) ?? 0;
    for (const s of spans) {
      if (s.kind !== 'cue' || !s.cue) continue;
      if (s.start > ms) break;
      const target = this.slotYaw(s.cue, actorId);
      const arrive = s.cue.start.ms;
      if (ms < arrive && arrive > s.start)
        yaw = yaw + wrapDeg(target - yaw) * smooth((ms - s.start) / (arrive - s.start));
      else yaw = target;
    }
    return yaw;
  }

  yawDeg(actorId: string, ms: number): number {
    if (this.evaluating.size > 0) return this.yawNow(actorId, ms);
    return this.memoized(`yaw|${actorId}|${ms}`, () => this.yawNow(actorId, ms));
  }

  private yawNow(actorId: string, ms: number): number {
    const track = this.tracks.get(actorId);
    let yaw = this.autoYaw(actorId, ms);
    const fixed = (track?.facing ?? []).filter((f) => f.kind === 'fixed').sort((a, b) => a.t.ms - b.t.ms);
    if (fixed.length) {
      const first = fixed[0]!;
      if (ms < first.t.ms) {
        const before = this.afterBeats(first.t.ms, -1);
        if (ms >= before) yaw = yaw + wrapDeg(first.yawDeg - yaw) * smooth((ms - before) / (first.t.ms - before));
      } else {
        let i = 0;
        while (i + 1 < fixed.length && fixed[i + 1]!.t.ms <= ms) i++;
        const a = fixed[i]!;
        const b = fixed[i + 1];
        if (!b) yaw = a.yawDeg;
        else {
          const u = easeProgress(b.ease as Ease, (ms - a.t.ms) / (b.t.ms - a.t.ms));
          yaw = a.yawDeg + (wrapDeg(b.yawDeg - a.yawDeg) + 360 * (b.turns ?? 0)) * u;
        }
      }
    }
    for (const f of track?.facing ?? []) {
      if (f.kind !== 'mode' || ms < f.start.ms || ms >= f.end.ms) continue;
      let target = yaw;
      if (f.mode === 'audience') target = 0;
      else if (f.mode === 'travel') target = this.travelDir(actorId, ms) ?? yaw;
      else if (typeof f.mode === 'object') {
        const p = this.stageXZ(actorId, ms);
        const l = f.mode.lookAt;
        const q = 'actorId' in l ? this.stageXZ(l.actorId, ms) : ([l.x, l.z] as XZ);
        target = (Math.atan2(q[0] - p[0], q[1] - p[1]) * 180) / Math.PI;
      }
      const ramp = Math.min(300, (f.end.ms - f.start.ms) / 2);
      const w = ramp > 0 ? Math.min(1, (ms - f.start.ms) / ramp, (f.end.ms - ms) / ramp) : 1;
      yaw = yaw + wrapDeg(target - yaw) * smooth(w);
    }
    const e = this.entranceAt(actorId, ms);
    if (e) {
      const travel = this.travelDir(actorId, ms);
      if (travel !== undefined) {
        const w = e.kind === 'enter' ? smooth((e.u - 0.2) / 0.8) : smooth((e.u - 0.2) / 0.8);
        yaw = travel + wrapDeg(yaw - travel) * w;
      }
    }
    for (const c of this.activeClips(actorId, ms)) {
      const b = c.trick.body(this.clipBeats(c, ms));
      yaw += b.turnDeg * c.weight;
    }
    for (const g of track?.groove ?? []) {
      if (g.kind === 'sway' && ms >= g.start.ms && ms < g.end.ms) {
        yaw += g.amount * Math.sin(Math.PI * this.beatsAt(ms) * (g.perBeat ?? 1));
      }
    }
    return yaw;
  }

  // ---- actors ------------------------------------------------------------------------------------

  scaleOf(actorId: string): number {
    return this.actorDef(actorId)?.heightScale ?? 1;
  }

  actor(actorId: string, ms: number): ActorState {
    const scale = this.scaleOf(actorId);
    const xz = this.stageXZ(actorId, ms);
    const yaw = this.yawDeg(actorId, ms);
    const v = this.velocity(actorId, ms);
    const speed = Math.hypot(v[0], v[1]);
    const pose = restBodyPose();
    pose.walkAmount = smooth((speed - 0.05) / 0.45);
    pose.walkPhase = this.distanceAt(actorId, ms) / (2 * 0.6 * scale);
    if (speed > 1e-6) pose.walkDir = Math.atan2(v[0], v[1]) - (yaw * Math.PI) / 180;
    pose.bob_m = 0.012 * scale * pose.walkAmount * (0.5 - 0.5 * Math.cos(4 * Math.PI * pose.walkPhase));
    const beats = this.beatsAt(ms);
    for (const g of this.tracks.get(actorId)?.groove ?? []) {
      if (ms < g.start.ms || ms >= g.end.ms) continue;
      if (g.kind === 'bounce') pose.bob_m += g.amount * Math.abs(Math.sin(Math.PI * beats * (g.perBeat ?? 1)));
      if (g.kind === 'march') pose.kneeLift = Math.min(1, g.amount);
    }
    for (const c of this.activeClips(actorId, ms)) {
      const b = c.trick.body(this.clipBeats(c, ms));
      pose.torsoYawDeg += (c.mirror ? -1 : 1) * b.torsoYawDeg * c.weight;
      pose.leanFwdDeg += b.leanDeg * c.weight;
      pose.crouch_m += b.crouch_m * c.weight;
    }
    const present = this.isPresent(actorId, ms);
    const state: ActorState = {
      id: actorId,
      present,
      opacity: present ? 1 : 0,
      pos: [xz[0], this.stageY(actorId, ms), xz[1]],
      yawDeg: yaw,
      bodyScale: scale,
      pose,
      anchors: posedAnchors(pose, scale, false),
      speed,
    };
    const cueSpan = (this.spans.get(actorId) ?? []).find((s) => s.kind === 'cue' && s.start <= ms && ms < s.end);
    if (cueSpan?.cue) {
      state.slot = {
        cueId: cueSpan.cue.id,
        slotId: cueSpan.cue.assignment.resolved[actorId]!,
        arrived: ms >= cueSpan.cue.start.ms,
      };
    }
    return state;
  }

  // ---- trick clips -------------------------------------------------------------------------------

  private lookup(id: string): TrickDef | undefined {
    return this.options.trickLookup?.(id) ?? getTrick(id, this.choreo);
  }

  private buildClips(actorId: string): ClipRuntime[] {
    const track = this.tracks.get(actorId);
    let clips = (track?.tricks ?? []).map((c) => ({ clip: c, mirror: c.mirror ?? false, delayMs: 0 }));
    if (clips.length === 0) {
      for (const b of track?.blocking ?? []) {
        if (b.kind !== 'relation') continue;
        if (b.rel.kind === 'mirror' && b.rel.mirrorTricks) {
          const src = this.tracks.get(b.rel.sourceId);
          clips = (src?.tricks ?? []).map((c) => ({ clip: c, mirror: !(c.mirror ?? false), delayMs: 0 }));
        } else if (b.rel.kind === 'canon' && b.rel.includeTricks) {
          const src = this.tracks.get(b.rel.sourceId);
          const delay = this.afterBeats(b.start.ms, b.rel.delayBeats) - b.start.ms;
          clips = (src?.tricks ?? []).map((c) => ({ clip: c, mirror: c.mirror ?? false, delayMs: delay }));
        }
      }
    }
    const out: ClipRuntime[] = [];
    for (const { clip, mirror, delayMs } of clips) {
      const def0 = this.lookup(clip.trickId);
      if (!def0) continue;
      try {
        const def = pairVariant(def0, clip.pair);
        const params = { ...clip.params, ...(clip.plane ? { plane: clip.plane } : {}) };
        const trick = compileTrick(def, params);
        const start = clip.start.ms + delayMs;
        const end = clip.end.ms + delayMs;
        const half = (end - start) / 2;
        const inMs = Math.min(half, this.durMs(start, { beats: clip.blendIn?.beats ?? DEFAULT_BLEND_BEATS }, 0));
        const outMs = Math.min(half, this.durMs(end, { beats: clip.blendOut?.beats ?? DEFAULT_BLEND_BEATS }, 0, -1));
        out.push({
          clip,
          trick,
          def,
          start,
          end,
          inMs,
          outMs,
          inEase: (clip.blendIn?.curve ?? 'smooth') as Ease,
          outEase: (clip.blendOut?.curve ?? 'smooth') as Ease,
          influence: clip.influence ?? 1,
          mirror,
          delayMs,
        });
      } catch {
        // A trick that does not compile is left out.
      }
    }
    return out.sort((a, b) => (a.clip.layer ?? 0) - (b.clip.layer ?? 0) || a.start - b.start);
  }

  /** A clip's weight at a time: the blend-in and blend-out ramps times its influence. */
  clipWeight(c: ClipRuntime, ms: number): number {
    if (ms < c.start || ms >= c.end) return 0;
    const a = c.inMs > 0 ? easeProgress(c.inEase, (ms - c.start) / c.inMs) : 1;
    const b = c.outMs > 0 ? easeProgress(c.outEase, (c.end - ms) / c.outMs) : 1;
    return Math.min(a, b) * c.influence;
  }

  private clipBeats(c: ClipRuntime, ms: number): number {
    const t = ms - c.delayMs;
    const base = c.clip.phaseAnchor === 'bar' ? this.beatsAt(t) : this.beatsAt(t) - this.beatsAt(c.clip.start.ms);
    return base + (c.clip.phaseOffsetBeats ?? 0);
  }

  private activeClips(actorId: string, ms: number): (ClipRuntime & { weight: number })[] {
    const out: (ClipRuntime & { weight: number })[] = [];
    for (const c of this.clips.get(actorId) ?? []) {
      const w = this.clipWeight(c, ms);
      if (w > 0) out.push({ ...c, weight: w });
    }
    return out;
  }

  private roleFor(c: ClipRuntime, anchor: string, deviceId: string): Role | undefined {
    if (c.clip.slot === 'body' || c.clip.mode === 'add') return undefined;
    if (c.clip.devices && !c.clip.devices.includes(deviceId)) return undefined;
    const side = anchor.endsWith('_l') ? 'L' : anchor.endsWith('_r') ? 'R' : undefined;
    if (c.def.hands === 'two') return 'C';
    if (c.clip.slot === 'L' || c.clip.slot === 'R') {
      if (side && side !== c.clip.slot && !c.clip.devices) return undefined;
      return c.clip.slot;
    }
    return side ?? 'R';
  }

  /** The blended trick state of a device bound to an actor's anchor. */
  private trickState(actorId: string, anchor: string, deviceId: string, ms: number): DeviceTrickState | undefined {
    let acc: DeviceTrickState | undefined;
    const info = this.options.propInfo?.get(deviceId);
    const type = info?.type ?? this.project.devices.find((d) => d.id === deviceId)?.profileId ?? '';
    const L = info?.length ?? PROP_LENGTHS[type] ?? 0.6;
    const scale = this.scaleOf(actorId);
    for (const c of this.activeClips(actorId, ms)) {
      let role = this.roleFor(c, anchor, deviceId);
      if (!role) continue;
      if (c.mirror && role !== 'C') role = role === 'L' ? 'R' : 'L';
      const beats = this.clipBeats(c, ms);
      const bpm = this.bpmAt(ms);
      let pose = c.trick.pose(role, beats, {
        L,
        S: scale,
        bpm,
        halfGrip: info?.halfGrip ?? 0.15,
        stageYawDeg: this.yawDeg(actorId, ms),
      });
      if (c.mirror) pose = mirrorPose(pose, pose.role);
      const st: DeviceTrickState = {
        pose,
        weight: c.weight,
        role,
        clipId: c.clip.id,
        trickId: c.def.id,
        revPerSec: c.trick.revPerSec(bpm),
      };
      if (!acc || c.weight >= 1) {
        acc = st;
        continue;
      }
      const combined = Math.min(1, acc.weight + c.weight);
      const share = c.weight / combined;
      acc = {
        ...st,
        weight: combined,
        revPerSec: acc.revPerSec + (st.revPerSec - acc.revPerSec) * share,
        pose: blendPose(acc.pose, st.pose, share),
      };
    }
    return acc;
  }

  // ---- bindings and devices ----------------------------------------------------------------------

  private bindingsOf(deviceId: string): Binding[] {
    return this.choreo.bindings.filter((b) => b.deviceId === deviceId).sort((a, b) => a.from.ms - b.from.ms);
  }

  private asBinding(b: Binding | undefined, deviceId: string): DeviceBinding {
    if (b) {
      if ('actorId' in b.bind) return { kind: 'actor', actorId: b.bind.actorId, anchor: b.bind.anchor };
      const s = b.bind.stage;
      return { kind: 'stage', pos: [s.pos.x, s.pos.y, s.pos.z], rotationDeg: s.rotationDeg.y };
    }
    const dev = this.project.devices.find((d) => d.id === deviceId);
    const actorId = dev ? this.actorOfDevice(dev) : undefined;
    if (dev && actorId) {
      const anchor =
        dev.hand === 'L'
          ? 'hand_l'
          : dev.hand === 'R'
            ? 'hand_r'
            : (this.options.defaultAnchor?.(deviceId) ?? 'hands_mid');
      return { kind: 'actor', actorId, anchor };
    }
    return { kind: 'none' };
  }

  binding(deviceId: string, ms: number): DeviceBinding {
    const list = this.bindingsOf(deviceId);
    const b = [...list].reverse().find((x) => x.from.ms <= ms && (x.to === null || ms < x.to.ms));
    return this.asBinding(b, deviceId);
  }

  /** The binding change whose hand-off window holds the time, with its weight. */
  private handoffAt(deviceId: string, ms: number) {
    const list = this.bindingsOf(deviceId);
    const changes = new Set<number>();
    for (const b of list) {
      changes.add(b.from.ms);
      if (b.to) changes.add(b.to.ms);
    }
    for (const t of changes) {
      const b = list.find((x) => x.from.ms === t) ?? list.find((x) => x.to?.ms === t);
      const half = (b?.handoffMs ?? HANDOFF_MS) / 2;
      if (half <= 0 || ms < t - half || ms >= t + half) continue;
      const from = this.binding(deviceId, t - 1e-6);
      const to = this.binding(deviceId, t);
      if (JSON.stringify(from) === JSON.stringify(to)) continue;
      return { from, to, weight: smooth((ms - (t - half)) / (2 * half)) };
    }
    return undefined;
  }

  private trickFor(b: DeviceBinding, deviceId: string, ms: number) {
    return b.kind === 'actor' ? this.trickState(b.actorId, b.anchor, deviceId, ms) : undefined;
  }

  device(deviceId: string, ms: number): DeviceState {
    return this.memoized(`dev|${deviceId}|${ms}`, () => this.deviceNow(deviceId, ms));
  }

  private deviceNow(deviceId: string, ms: number): DeviceState {
    const binding = this.binding(deviceId, ms);
    const ho = this.handoffAt(deviceId, ms);
    const presentOf = (b: DeviceBinding) => b.kind !== 'actor' || this.isPresent(b.actorId, ms);
    const state: DeviceState = { deviceId, binding, visible: presentOf(binding) };
    const trick = this.trickFor(binding, deviceId, ms);
    if (trick) state.trick = trick;
    if (ho) {
      state.handoff = { from: ho.from, to: ho.to, weight: ho.weight };
      const ft = this.trickFor(ho.from, deviceId, ms);
      const tt = this.trickFor(ho.to, deviceId, ms);
      if (ft) state.handoff.fromTrick = ft;
      if (tt) state.handoff.toTrick = tt;
      state.visible = presentOf(ho.from) || presentOf(ho.to);
    }
    return state;
  }

  /** The rig's view of a device (world-space trick pose), for `DeviceRig.setChoreo`. */
  deviceFrame(deviceId: string, ms: number): ChoreoDeviceFrame | undefined {
    const d = this.device(deviceId, ms);
    const toRig = (b: DeviceBinding): ChoreoDeviceFrame['binding'] => {
      if (b.kind !== 'actor')
        return b.kind === 'none' ? { kind: 'none' } : { kind: 'stage', pos: b.pos, rotationDeg: b.rotationDeg };
      const xz = this.stageXZ(b.actorId, ms);
      return {
        kind: 'actor',
        actorId: b.actorId,
        anchor: b.anchor,
        actorPos: [xz[0], this.stageY(b.actorId, ms), xz[1]],
        actorYawDeg: this.yawDeg(b.actorId, ms),
        actorScale: this.scaleOf(b.actorId),
      };
    };
    const frame: ChoreoDeviceFrame = { visible: d.visible, binding: toRig(d.binding) };
    if (d.trick && d.binding.kind === 'actor') {
      const toWorld = this.localToWorld(d.binding.actorId, ms);
      const p = d.trick.pose;
      frame.trick = {
        pivot: toWorld.point(p.pivot),
        dir: toWorld.dir(p.dir),
        normal: toWorld.dir(p.normal),
        weight: d.trick.weight,
        hands: {
          ...(p.hands.l ? { l: toWorld.point(p.hands.l) } : {}),
          ...(p.hands.r ? { r: toWorld.point(p.hands.r) } : {}),
        },
      };
    }
    if (d.handoff) frame.handoff = { from: toRig(d.handoff.from), to: toRig(d.handoff.to), weight: d.handoff.weight };
    return frame;
  }

  private localToWorld(actorId: string, ms: number) {
    const xz = this.stageXZ(actorId, ms);
    const y = (this.yawDeg(actorId, ms) * Math.PI) / 180;
    const base = new Vector3(xz[0], this.stageY(actorId, ms), xz[1]);
    const up = new Vector3(0, 1, 0);
    return {
      point: (v: Vector3) => v.clone().applyAxisAngle(up, y).add(base),
      dir: (v: Vector3) => v.clone().applyAxisAngle(up, y),
    };
  }

  /** Finger poses per side from the active tricks that carry fingers. */
  fingers(actorId: string, ms: number): { l?: TrickPose['fingers']; r?: TrickPose['fingers'] } {
    const out: { l?: TrickPose['fingers']; r?: TrickPose['fingers'] } = {};
    for (const c of this.activeClips(actorId, ms)) {
      if (c.weight < 0.5 || !c.def.tracks.some((t) => t.fingers)) continue;
      for (const role of ['L', 'R'] as const) {
        const f = c.trick.pose(role, this.clipBeats(c, ms), { S: this.scaleOf(actorId) }).fingers;
        if (f) out[role === 'L' ? 'l' : 'r'] = f;
      }
    }
    return out;
  }

  /** The blended spin rate of a device's trick (rev/s), 0 without one. */
  revPerSec(deviceId: string, ms: number): number {
    const d = this.device(deviceId, ms);
    if (d.handoff) {
      const a = d.handoff.fromTrick?.revPerSec ?? 0;
      const b = d.handoff.toTrick?.revPerSec ?? 0;
      return a + (b - a) * d.handoff.weight;
    }
    return d.trick?.revPerSec ?? 0;
  }

  /** The trick weight of a device at a time (0 without a trick). */
  trickWeight(deviceId: string, ms: number): number {
    return this.device(deviceId, ms).trick?.weight ?? 0;
  }

  /** Accumulated prop turns from the start of the show (trapezoid rule on a 20 ms grid). */
  propRevs(deviceId: string, ms: number): number {
    let table = this.revCache.get(deviceId);
    const n = Math.ceil(Math.max(this.durationMs, 1) / 20) + 2;
    if (!table) {
      table = new Float64Array(n);
      let prev = this.revPerSec(deviceId, 0);
      for (let i = 1; i < n; i++) {
        const r = this.revPerSec(deviceId, i * 20);
        table[i] = table[i - 1]! + ((prev + r) / 2) * 0.02;
        prev = r;
      }
      this.revCache.set(deviceId, table);
    }
    const x = Math.min(n - 1, Math.max(0, ms / 20));
    const i = Math.min(n - 2, Math.floor(x));
    return table[i]! + (table[i + 1]! - table[i]!) * (x - i);
  }

  /** Hand targets of the actor from the devices bound to it (performer-local points). */
  handClaims(actorId: string, ms: number): { l?: Vector3; r?: Vector3 } {
    const out: { l?: [Vector3, number]; r?: [Vector3, number] } = {};
    const anchors = this.actor(actorId, ms).anchors;
    for (const dev of this.project.devices) {
      const d = this.device(dev.id, ms);
      const sides = [d.binding, ...(d.handoff ? [d.handoff.from, d.handoff.to] : [])];
      for (const b of sides) {
        if (b.kind !== 'actor' || b.actorId !== actorId) continue;
        const tr = d.trick;
        const oneHanded = tr ? tr.role !== 'C' : b.anchor !== 'hands_mid';
        const rank = oneHanded ? 2 : 1;
        const put = (k: 'l' | 'r', p: Vector3 | undefined) => {
          if (p && (!out[k] || rank > out[k]![1])) out[k] = [p, rank];
        };
        if (tr && tr.weight > 0.5) {
          put('l', tr.pose.hands.l);
          put('r', tr.pose.hands.r);
        } else if (b.anchor === 'hands_mid') {
          put('l', anchors.hand_l);
          put('r', anchors.hand_r);
        } else if (b.anchor === 'hand_l') put('l', anchors.hand_l);
        else if (b.anchor === 'hand_r') put('r', anchors.hand_r);
      }
    }
    return { ...(out.l ? { l: out.l[0] } : {}), ...(out.r ? { r: out.r[0] } : {}) };
  }

  /** The devices bound to an actor at any time. */
  devicesOf(actorId: string): string[] {
    const ids = new Set<string>();
    for (const b of this.choreo.bindings) if ('actorId' in b.bind && b.bind.actorId === actorId) ids.add(b.deviceId);
    for (const d of this.project.devices) if (this.actorOfDevice(d) === actorId) ids.add(d.id);
    return [...ids];
  }
}

const SAMPLES_PER_SEGMENT = 64;

/** A centripetal Catmull–Rom point between p1 and p2 (knots spaced by √distance). */
function catmullRom(p0: XZ, p1: XZ, p2: XZ, p3: XZ, u: number): XZ {
  const knot = (a: XZ, b: XZ) => Math.max(1e-6, Math.sqrt(distXZ(a, b)));
  const t0 = 0;
  const t1 = t0 + knot(p0, p1);
  const t2 = t1 + knot(p1, p2);
  const t3 = t2 + knot(p2, p3);
  const t = t1 + (t2 - t1) * u;
  const mix = (a: XZ, b: XZ, ta: number, tb: number): XZ => lerpXZ(a, b, (t - ta) / (tb - ta));
  const a1 = mix(p0, p1, t0, t1);
  const a2 = mix(p1, p2, t1, t2);
  const a3 = mix(p2, p3, t2, t3);
  const b1 = mix(a1, a2, t0, t2);
  const b2 = mix(a2, a3, t1, t3);
  return mix(b1, b2, t1, t2);
}

function smoothSpline(pts: XZ[]): XZ[] {
  if (pts.length <= 2) return pts;
  const first = pts[0]!;
  const last = pts[pts.length - 1]!;
  const ext: XZ[] = [lerpXZ(first, pts[1]!, -1), ...pts, lerpXZ(last, pts[pts.length - 2]!, -1)];
  const out: XZ[] = [first];
  for (let i = 1; i + 2 < ext.length; i++) {
    for (let k = 1; k <= SAMPLES_PER_SEGMENT; k++)
      out.push(catmullRom(ext[i - 1]!, ext[i]!, ext[i + 1]!, ext[i + 2]!, k / SAMPLES_PER_SEGMENT));
  }
  return out;
}

function arcThrough(a: XZ, m: XZ, b: XZ): XZ[] {
  const d = 2 * (a[0] * (m[1] - b[1]) + m[0] * (b[1] - a[1]) + b[0] * (a[1] - m[1]));
  if (Math.abs(d) < 1e-9) return [a, b];
  const sq = (p: XZ) => p[0] * p[0] + p[1] * p[1];
  const cx = (sq(a) * (m[1] - b[1]) + sq(m) * (b[1] - a[1]) + sq(b) * (a[1] - m[1])) / d;
  const cz = (sq(a) * (b[0] - m[0]) + sq(m) * (a[0] - b[0]) + sq(b) * (m[0] - a[0])) / d;
  const r = Math.hypot(a[0] - cx, a[1] - cz);
  const ang = (p: XZ) => Math.atan2(p[1] - cz, p[0] - cx);
  const a0 = ang(a);
  let am = ang(m) - a0;
  let a1 = ang(b) - a0;
  const wrap = (x: number) => ((x % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
  am = wrap(am);
  a1 = wrap(a1);
  // Go the way round that passes the middle point.
  const sweep = am <= a1 ? a1 : a1 - 2 * Math.PI;
  const out: XZ[] = [];
  for (let k = 0; k <= 2 * SAMPLES_PER_SEGMENT; k++) {
    const t = a0 + (sweep * k) / (2 * SAMPLES_PER_SEGMENT);
    out.push([cx + r * Math.cos(t), cz + r * Math.sin(t)]);
  }
  out[0] = a;
  out[out.length - 1] = b;
  return out;
}

const pathCache = new WeakMap<object, { key: string; pts: XZ[] }>();

/** The path's curve as a dense polyline, for movement by arc length. */
function sampledPath(pts: XZ[], spline: string, handles?: { x: number; z: number }[], owner?: object): XZ[] {
  const key = JSON.stringify(pts);
  const hit = owner ? pathCache.get(owner) : undefined;
  if (hit && hit.key === key) return hit.pts;
  let out: XZ[];
  if (pts.length === 2 && spline !== 'bezier') out = pts;
  else if (spline === 'arc') {
    const a = pts[0]!;
    const b = pts[pts.length - 1]!;
    out = arcThrough(a, pts.length > 2 ? pts[1]! : lerpXZ(a, b, 0.5), b);
  } else if (spline === 'bezier' && handles && handles.length >= 2 * (pts.length - 1)) {
    out = [pts[0]!];
    for (let i = 0; i + 1 < pts.length; i++) {
      const p0 = pts[i]!;
      const p3 = pts[i + 1]!;
      const h1: XZ = [handles[2 * i]!.x, handles[2 * i]!.z];
      const h2: XZ = [handles[2 * i + 1]!.x, handles[2 * i + 1]!.z];
      for (let k = 1; k <= SAMPLES_PER_SEGMENT; k++) {
        const u = k / SAMPLES_PER_SEGMENT;
        const v = 1 - u;
        out.push([
          v * v * v * p0[0] + 3 * v * v * u * h1[0] + 3 * v * u * u * h2[0] + u * u * u * p3[0],
          v * v * v * p0[1] + 3 * v * v * u * h1[1] + 3 * v * u * u * h2[1] + u * u * u * p3[1],
        ]);
      }
    }
  } else out = smoothSpline(pts);
  if (owner) pathCache.set(owner, { key, pts: out });
  return out;
}

function alongPolyline(pts: XZ[], u: number): XZ {
  if (pts.length === 1 || u >= 1) return pts[pts.length - 1]!;
  if (u <= 0) return pts[0]!;
  const lens: number[] = [];
  let total = 0;
  for (let i = 0; i + 1 < pts.length; i++) {
    const l = distXZ(pts[i]!, pts[i + 1]!);
    lens.push(l);
    total += l;
  }
  if (total <= 1e-12) return pts[pts.length - 1]!;
  let d = Math.min(1, Math.max(0, u)) * total;
  for (let i = 0; i < lens.length; i++) {
    if (d <= lens[i]! || i === lens.length - 1) return lerpXZ(pts[i]!, pts[i + 1]!, lens[i]! > 0 ? d / lens[i]! : 1);
    d -= lens[i]!;
  }
  return pts[pts.length - 1]!;
}

function slerpDir(a: Vector3, b: Vector3, u: number): Vector3 {
  const dot = Math.min(1, Math.max(-1, a.dot(b)));
  const th = Math.acos(dot);
  if (th < 1e-6) return a.clone().lerp(b, u).normalize();
  const s = Math.sin(th);
  return a
    .clone()
    .multiplyScalar(Math.sin((1 - u) * th) / s)
    .addScaledVector(b, Math.sin(u * th) / s)
    .normalize();
}

function blendPose(a: TrickPose, b: TrickPose, u: number): TrickPose {
  const hands: TrickPose['hands'] = {};
  for (const k of ['l', 'r'] as const) {
    const ha = a.hands[k];
    const hb = b.hands[k];
    if (ha && hb) hands[k] = ha.clone().lerp(hb, u);
    else if (ha || hb) hands[k] = (u < 0.5 ? (ha ?? hb) : (hb ?? ha))!.clone();
  }
  return {
    ...b,
    pivot: a.pivot.clone().lerp(b.pivot, u),
    hand: a.hand.clone().lerp(b.hand, u),
    dir: slerpDir(a.dir, b.dir, u),
    normal: slerpDir(a.normal, b.normal, u),
    plane: {
      u: slerpDir(a.plane.u, b.plane.u, u),
      v: slerpDir(a.plane.v, b.plane.v, u),
      n: slerpDir(a.plane.n, b.plane.n, u),
    },
    hands,
  };
}
