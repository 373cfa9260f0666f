// Snapping a time to the nearest target: the beat or bar grid, markers, clip edges, the playhead and
// the loop's edges. A target counts within 8 px; at about equal distance the playhead beats a marker,
// a marker a clip edge, a clip edge the loop, and everything beats the grid.
import { beatMs, beatStep } from './grid';
import type {
  SnapSetting,
  SnapTarget,
  TimelineLoop,
  TimelineMarker,
  TimelineTempo,
  TimelineTrack,
  TimelineView,
} from './types';

export type SnapKind = 'playhead' | 'marker' | 'clip' | 'loop' | 'grid';

export const SNAP_BIAS_PX: Record<SnapKind, number> = { playhead: 0, marker: 0.1, clip: 0.2, loop: 0.3, grid: 3 };
export const SNAP_RANGE_PX = 8;
const CLIP_REACH_MS = 10000;

export interface SnapContext {
  view: TimelineView;
  snap: SnapSetting;
  tempo?: TimelineTempo;
  markers?: readonly TimelineMarker[];
  tracks?: readonly TimelineTrack[];
  /** Clips being dragged, whose edges are no targets. */
  excludeClipIds?: readonly string[];
  playheadMs?: number;
  loop?: TimelineLoop;
}

export interface SnapResult {
  t: number;
  kind: SnapKind;
  /** Distance in pixels from the time asked for. */
  distancePx: number;
}

const targets = (snap: SnapSetting): Set<SnapTarget> =>
  new Set(snap === 'off' ? [] : typeof snap === 'string' ? [snap] : snap);

/** The grid step for snapping in ms: a beat or finer for `beat`, a bar or coarser for `bar`. */
export function snapGridStepMs(view: TimelineView, tempo: TimelineTempo, mode: 'beat' | 'bar'): number {
  const sub = beatStep(view.pxPerMs, tempo, 48);
  const beats = mode === 'beat' ? Math.min(1, sub) : Math.max(tempo.beatsPerBar, sub);
  return beats * beatMs(tempo);
}

function nearest(values: Iterable<number>, t: number): number | undefined {
  let best: number | undefined;
  for (const v of values) if (best === undefined || Math.abs(v - t) < Math.abs(best - t)) best = v;
  return best;
}

/** The candidates of each kind nearest to t (before the 8 px cut), in bias order. */
export function snapCandidates(t: number, ctx: SnapContext): { t: number; kind: SnapKind }[] {
  const on = targets(ctx.snap);
  if (on.size === 0) return [];
  const out: { t: number; kind: SnapKind }[] = [];
  const push = (kind: SnapKind, v: number | undefined) => {
    if (v !== undefined && Number.isFinite(v)) out.push({ t: v, kind });
  };
  push('playhead', ctx.playheadMs);
  const gridMode = on.has('bar') ? 'bar' : on.has('beat') ? 'beat' : undefined;
  if (gridMode || on.has('marker')) {
    const times = (ctx.markers ?? []).flatMap((m) => (m.endT !== undefined ? [m.t, m.endT] : [m.t]));
    push('marker', nearest(times, t));
  }
  if (gridMode || on.has('clip')) {
    const skip = new Set(ctx.excludeClipIds ?? []);
    const lo = ctx.view.startMs - CLIP_REACH_MS;
    const hi = ctx.view.startMs + ctx.view.width / ctx.view.pxPerMs + CLIP_REACH_MS;
    const edges: number[] = [];
    for (const track of ctx.tracks ?? []) {
      for (const c of track.clips) {
        if (skip.has(c.id)) continue;
        if (c.start >= lo && c.start <= hi) edges.push(c.start);
        if (c.end >= lo && c.end <= hi) edges.push(c.end);
      }
    }
    push('clip', nearest(edges, t));
  }
  if (ctx.loop) push('loop', nearest([ctx.loop.start, ctx.loop.end], t));
  if (gridMode && ctx.tempo) {
    const step = snapGridStepMs(ctx.view, ctx.tempo, gridMode);
    const origin = ctx.tempo.offsetMs;
    push('grid', origin + Math.round((t - origin) / step) * step);
  }
  return out;
}

/** The snapped target for t, or null when snapping is off (or Ctrl/Cmd held) or nothing is within 8 px. */
export function snapTime(t: number, ctx: SnapContext, disabled = false): SnapResult | null {
  if (disabled) return null;
  let best: SnapResult | null = null;
  let bestScore = Infinity;
  for (const c of snapCandidates(t, ctx)) {
    const distancePx = Math.abs(c.t - t) * ctx.view.pxPerMs;
    if (distancePx > SNAP_RANGE_PX) continue;
    const score = distancePx + SNAP_BIAS_PX[c.kind];
    if (score < bestScore) {
      best = { t: c.t, kind: c.kind, distancePx };
      bestScore = score;
    }
  }
  return best;
}

/**
 * The snapped shift of a drag: of all dragged edges moved by delta, the one whose snap scores best
 * lands on its target; without a target the delta stays.
 */
export function snapDelta(
  delta: number,
  edges: readonly number[],
  ctx: SnapContext,
  disabled = false,
): { delta: number; snap: SnapResult | null } {
  let best: { delta: number; snap: SnapResult | null } = { delta, snap: null };
  let bestScore = Infinity;
  for (const e of edges) {
    const hit = snapTime(e + delta, ctx, disabled);
    if (!hit) continue;
    const score = hit.distancePx + SNAP_BIAS_PX[hit.kind];
    if (score < bestScore) {
      best = { delta: hit.t - e, snap: hit };
      bestScore = score;
    }
  }
  return best;
}
