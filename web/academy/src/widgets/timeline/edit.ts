// The edits of the timeline's pointer gestures as plain arithmetic: how far a drag may move clips,
// how short a trim may make one, what a ripple shifts, where a roll may put the cut, how a loop
// follows the pointer, what a marquee touches, and the readout texts shown beside the pointer.
import { formatTime } from './grid';
import type { TimelineClip, TimelineLoop, TimelineTempo, TimelineTrack } from './types';

/** The shortest a trim leaves a clip: 10 ms, or 4 px at the current zoom when that is longer. */
export const minClipMs = (pxPerMs: number) => Math.max(10, 4 / pxPerMs);

/** The largest gap between two clips that still counts as a cut for a roll: 1 ms or 1 px. */
export const rollGapMs = (pxPerMs: number) => Math.max(1, 1 / pxPerMs);

/** A move's shift, kept so that no dragged clip starts before 0. */
export const clampMoveDelta = (delta: number, earliestStart: number) => Math.max(delta, -earliestStart);

export interface Span {
  start: number;
  end: number;
}

/**
 * The clip after moving one of its edges by delta: the start never before 0, and the length never
 * under the minimum (a clip already shorter keeps its length).
 */
export function trimSpan(clip: Span, edge: 'start' | 'end', delta: number, minMs: number): Span {
  const min = Math.min(minMs, clip.end - clip.start);
  if (edge === 'start') return { start: Math.min(clip.end - min, Math.max(0, clip.start + delta)), end: clip.end };
  return { start: clip.start, end: Math.max(clip.start + min, clip.end + delta) };
}

/** The clip that shares the cut at the given edge (within the roll gap), or undefined. */
export function rollPartner(
  track: TimelineTrack,
  clip: TimelineClip,
  edge: 'start' | 'end',
  pxPerMs: number,
): TimelineClip | undefined {
  const gap = rollGapMs(pxPerMs);
  let best: TimelineClip | undefined;
  let bestD = Infinity;
  for (const c of track.clips) {
    if (c === clip || c.id === clip.id) continue;
    const d = edge === 'end' ? c.start - clip.end : clip.start - c.end;
    if (d >= -gap && d <= gap && Math.abs(d) < bestD) {
      best = c;
      bestD = Math.abs(d);
    }
  }
  return best;
}

/** The cut of a roll between left and right, each clip keeping at least the minimum length. */
export function rollCut(left: Span, right: Span, t: number, minMs: number): number {
  const lo = left.start + minMs;
  const hi = right.end - minMs;
  if (lo > hi) return (left.end + right.start) / 2;
  return Math.min(hi, Math.max(lo, t));
}

export interface ClipPlacement {
  id: string;
  trackId: string;
  start: number;
  end: number;
}

/**
 * The clips a ripple shifts: on each track that lost or changed a clip, every clip (not itself
 * edited) starting at or after the edited clip's old end, moved by the shift (never before 0).
 * `edited` holds the edited clips as they were, with their tracks.
 */
export function rippleShift(
  tracks: readonly TimelineTrack[],
  edited: readonly { trackId: string; clip: Span & { id: string } }[],
  shift: number,
): ClipPlacement[] {
  if (shift === 0) return [];
  const editedIds = new Set(edited.map((e) => e.clip.id));
  const from = new Map<string, number>();
  for (const e of edited) from.set(e.trackId, Math.min(from.get(e.trackId) ?? Infinity, e.clip.end));
  const later: ClipPlacement[] = [];
  for (const track of tracks) {
    const t0 = from.get(track.id);
    if (t0 === undefined) continue;
    for (const c of track.clips) {
      if (editedIds.has(c.id) || c.start < t0) continue;
      later.push({ id: c.id, trackId: track.id, start: c.start, end: c.end });
    }
  }
  if (!later.length) return [];
  const d = Math.max(shift, -Math.min(...later.map((c) => c.start)));
  return later.map((c) => ({ ...c, start: c.start + d, end: c.end + d }));
}

/** A loop dragged on one edge: at least 1 px long, never before 0. */
export function dragLoopEdge(loop: TimelineLoop, edge: 'start' | 'end', t: number, pxPerMs: number): TimelineLoop {
  const min = 1 / pxPerMs;
  if (edge === 'start') return { ...loop, start: Math.max(0, Math.min(t, loop.end - min)) };
  return { ...loop, end: Math.max(loop.start + min, t) };
}

/** A loop moved as a whole by delta, never before 0. */
export const moveLoop = (loop: TimelineLoop, delta: number): TimelineLoop => {
  const d = Math.max(delta, -loop.start);
  return { ...loop, start: loop.start + d, end: loop.end + d };
};

/** A new loop drawn from the press time to t, at least 1 px long, never before 0. */
export function drawLoop(anchor: number, t: number, pxPerMs: number): TimelineLoop {
  const a = Math.max(0, anchor);
  const b = Math.max(0, t);
  const start = Math.min(a, b);
  return { start, end: Math.max(start + 1 / pxPerMs, Math.max(a, b)), enabled: true };
}

export interface Rect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export const normRect = (r: Rect): Rect => ({
  x0: Math.min(r.x0, r.x1),
  y0: Math.min(r.y0, r.y1),
  x1: Math.max(r.x0, r.x1),
  y1: Math.max(r.y0, r.y1),
});

/** Whether the span a..b (pixels) and the rectangle's horizontal extent touch. */
export const touches = (a: number, b: number, lo: number, hi: number) => b >= lo && a <= hi;

// ---- readouts ----------------------------------------------------------------------------------

const seconds = (ms: number) => (ms / 1000).toFixed(3);
const signed = (ms: number) => (ms > 0 ? '+' : ms < 0 ? '−' : '') + seconds(Math.abs(ms));

/** "start" and, when the clips moved in time, "   Δ +1.250s". */
export const moveReadout = (start: number, shift: number, tempo?: TimelineTempo) =>
  formatTime(start, tempo) + (shift !== 0 ? `   Δ ${signed(shift)}s` : '');

/** The moved edge's time and the new length: "0:02.000   ⟷ 1.500s". */
export const trimReadout = (edgeT: number, length: number, tempo?: TimelineTempo) =>
  `${formatTime(edgeT, tempo)}   ⟷ ${seconds(length)}s`;

export const rollReadout = (cut: number, tempo?: TimelineTempo) => `roll ${formatTime(cut, tempo)}`;

/** "slip +250 ms", "slip −1.500 s", "slip ±0 ms". */
export function slipReadout(delta: number): string {
  const ms = Math.round(delta);
  const sign = ms > 0 ? '+' : ms < 0 ? '−' : '±';
  const size = Math.abs(ms);
  return `slip ${sign}${size >= 1000 ? `${seconds(size)} s` : `${size} ms`}`;
}

export const fadeReadout = (which: 'fadeIn' | 'fadeOut', ms: number) =>
  `Fade ${which === 'fadeIn' ? 'in' : 'out'} ${seconds(ms)}s`;

export const loopReadout = (loop: TimelineLoop, tempo?: TimelineTempo) =>
  `${formatTime(loop.start, tempo)} – ${formatTime(loop.end, tempo)}`;

/** A lane value's readout: the lane's own format, else a whole percentage of its range. */
export function valueText(v: number, min: number, max: number, format?: (v: number) => string): string {
  if (format) return format(v);
  return `${Math.round(max > min ? ((v - min) / (max - min)) * 100 : 0)} %`;
}

export const pointReadout = (valueLabel: string, t: number, tempo?: TimelineTempo) =>
  `${valueLabel}  @ ${formatTime(t, tempo)}`;

export const bezierReadout = (cp: { x1: number; y1: number; x2: number; y2: number }) =>
  `bezier(${[cp.x1, cp.y1, cp.x2, cp.y2].map((v) => v.toFixed(2)).join(', ')})`;
