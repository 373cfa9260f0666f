// Hit testing: what lies under a point of the canvas. The bands at the top come first (loop bar,
// ruler, marker strip), then the rows; on a track an annotation beats a key, a key beats a clip, and
// on clips a fade handle beats an edge and an edge beats a body, the later clip (by start) on top.
import { curveValueAt } from './curves';
import { LOOP_BAR_BOTTOM, MARKER_STRIP_BOTTOM, RULER_BOTTOM, rowAt, timeToX, type Layout } from './layout';
import type {
  TimelineAnnotation,
  TimelineClip,
  TimelineFolder,
  TimelineKey,
  TimelineLane,
  TimelineLoop,
  TimelineMarker,
  TimelineTrack,
  TimelineView,
} from './types';

export type Hit =
  | { kind: 'loop'; part: 'start' | 'end' | 'body' | 'empty' }
  | { kind: 'ruler' }
  | { kind: 'marker'; marker: TimelineMarker; part: 't' | 'endT' }
  | { kind: 'markerStrip' }
  | { kind: 'waveform' }
  | { kind: 'folder'; folder: TimelineFolder }
  | { kind: 'lanePoint'; lane: TimelineLane; track?: TimelineTrack; index: number }
  | { kind: 'laneSegment'; lane: TimelineLane; track?: TimelineTrack; index: number }
  | { kind: 'lane'; lane: TimelineLane; track?: TimelineTrack }
  | { kind: 'annotation'; track: TimelineTrack; annotation: TimelineAnnotation }
  | { kind: 'key'; track: TimelineTrack; key: TimelineKey }
  | { kind: 'clip'; track: TimelineTrack; clip: TimelineClip; part: 'fadeIn' | 'fadeOut' | 'start' | 'end' | 'body' }
  | { kind: 'track'; track: TimelineTrack }
  | { kind: 'none' };

export interface HitScene {
  view: TimelineView;
  layout: Layout;
  scrollY: number;
  loop?: TimelineLoop;
  markers?: readonly TimelineMarker[];
}

const EDGE_PX = 6;
const MARKER_FLAG_PX = 14;
const POINT_DIST2 = 37;
const SEGMENT_PX = 5;
const ANNOTATION_PX = 7;
const ANNOTATION_BAND_PX = 12;
const KEY_DX_PX = 6;
const KEY_DY_PX = 8;
const FADE_BAND_PX = 9.6;
const FADE_MIN_WIDTH_PX = 24;

/** The grab width of a clip's edges: a quarter of its width, 2 to 6 px. */
export const edgeGrabPx = (widthPx: number) => Math.min(6, Math.max(2, widthPx / 4));

/** The lane's y for value v within a row (4 px kept free at the top and bottom). */
export function laneValueToY(lane: TimelineLane, v: number, top: number, height: number): number {
  const min = lane.min ?? 0;
  const max = lane.max ?? 1;
  const f = max > min ? (v - min) / (max - min) : 0;
  return top + 4 + (1 - f) * Math.max(0, height - 8);
}

function hitLoop(scene: HitScene, x: number): Hit {
  const loop = scene.loop;
  if (!loop) return { kind: 'loop', part: 'empty' };
  const xs = timeToX(scene.view, loop.start);
  const xe = timeToX(scene.view, loop.end);
  const ds = Math.abs(x - xs);
  const de = Math.abs(x - xe);
  if (Math.min(ds, de) <= EDGE_PX) return { kind: 'loop', part: ds <= de ? 'start' : 'end' };
  if (x > xs && x < xe) return { kind: 'loop', part: 'body' };
  return { kind: 'loop', part: 'empty' };
}

function hitMarker(scene: HitScene, x: number): Hit {
  let best: Hit = { kind: 'markerStrip' };
  let bestD = Infinity;
  for (const marker of scene.markers ?? []) {
    const xm = timeToX(scene.view, marker.t);
    const d = Math.abs(x - xm);
    if ((d <= EDGE_PX || (x >= xm && x <= xm + MARKER_FLAG_PX)) && d < bestD) {
      best = { kind: 'marker', marker, part: 't' };
      bestD = d;
    }
    if (marker.endT !== undefined) {
      const de = Math.abs(x - timeToX(scene.view, marker.endT));
      if (de <= EDGE_PX && de < bestD) {
        best = { kind: 'marker', marker, part: 'endT' };
        bestD = de;
      }
    }
  }
  return best;
}

function hitLane(
  scene: HitScene,
  lane: TimelineLane,
  track: TimelineTrack | undefined,
  top: number,
  height: number,
  x: number,
  y: number,
): Hit {
  let index = -1;
  let bestD2 = POINT_DIST2;
  lane.points.forEach((p, i) => {
    const dx = timeToX(scene.view, p.t) - x;
    const dy = laneValueToY(lane, p.v, top, height) - y;
    const d2 = dx * dx + dy * dy;
    if (d2 < bestD2) {
      bestD2 = d2;
      index = i;
    }
  });
  if (index >= 0) return { kind: 'lanePoint', lane, track, index };
  const pts = lane.points;
  const t = scene.view.startMs + x / scene.view.pxPerMs;
  const first = pts[0];
  const last = pts[pts.length - 1];
  if (first && last && t > first.t && t < last.t) {
    const cy = laneValueToY(lane, curveValueAt(pts, t, 0), top, height);
    if (Math.abs(cy - y) <= SEGMENT_PX) {
      let i = 0;
      while (i + 2 < pts.length && pts[i + 1]!.t <= t) i++;
      return { kind: 'laneSegment', lane, track, index: i };
    }
  }
  return { kind: 'lane', lane, track };
}

function hitClip(view: TimelineView, track: TimelineTrack, x: number, yInRow: number): Hit | null {
  const inside = track.clips
    .map((clip, i) => ({ clip, i, xs: timeToX(view, clip.start), xe: timeToX(view, clip.end) }))
    .filter((c) => x >= c.xs && x <= c.xe)
    .sort((a, b) => b.clip.start - a.clip.start || b.i - a.i);
  if (yInRow < FADE_BAND_PX) {
    for (const { clip, xs, xe } of inside) {
      if (xe - xs <= FADE_MIN_WIDTH_PX) continue;
      const di = Math.abs(x - (xs + (clip.fadeIn ?? 0) * view.pxPerMs));
      const dout = Math.abs(x - (xe - (clip.fadeOut ?? 0) * view.pxPerMs));
      if (Math.min(di, dout) <= EDGE_PX) return { kind: 'clip', track, clip, part: di <= dout ? 'fadeIn' : 'fadeOut' };
    }
  }
  for (const { clip, xs, xe } of inside) {
    const grab = edgeGrabPx(xe - xs);
    const ds = x - xs;
    const de = xe - x;
    if (Math.min(ds, de) <= grab) return { kind: 'clip', track, clip, part: ds <= de ? 'start' : 'end' };
  }
  const top = inside[0];
  return top ? { kind: 'clip', track, clip: top.clip, part: 'body' } : null;
}

function nearestWithin<T extends { t: number }>(
  items: readonly T[] | undefined,
  view: TimelineView,
  x: number,
  px: number,
  endOf?: (item: T) => number | undefined,
): T | undefined {
  let best: T | undefined;
  let bestD = Infinity;
  for (const item of items ?? []) {
    const xs = timeToX(view, item.t);
    const end = endOf?.(item);
    const xe = end !== undefined ? timeToX(view, end) : xs;
    const d = x < xs ? xs - x : x > xe ? x - xe : 0;
    if (d <= px && d <= bestD) {
      best = item;
      bestD = d;
    }
  }
  return best;
}

function hitTrack(view: TimelineView, track: TimelineTrack, top: number, height: number, x: number, y: number): Hit {
  const yIn = y - top;
  if (yIn < ANNOTATION_BAND_PX) {
    const annotation = nearestWithin(track.annotations, view, x, ANNOTATION_PX, (a) => a.endT);
    if (annotation) return { kind: 'annotation', track, annotation };
  }
  if (Math.abs(y - (top + height / 2)) <= KEY_DY_PX) {
    const key = nearestWithin(track.keys, view, x, KEY_DX_PX);
    if (key) return { kind: 'key', track, key };
  }
  return hitClip(view, track, x, yIn) ?? { kind: 'track', track };
}

/** What lies under canvas point (x, y); x from the left edge of the time area. */
export function hitTest(scene: HitScene, x: number, y: number): Hit {
  if (y < LOOP_BAR_BOTTOM) return hitLoop(scene, x);
  if (y < RULER_BOTTOM) return { kind: 'ruler' };
  if (y < MARKER_STRIP_BOTTOM) return hitMarker(scene, x);
  const row = rowAt(scene.layout, y, scene.scrollY);
  if (!row) return { kind: 'none' };
  switch (row.kind) {
    case 'waveform':
      return { kind: 'waveform' };
    case 'folder':
      return { kind: 'folder', folder: row.folder };
    case 'lane':
      return hitLane(scene, row.lane, row.track, row.top, row.height, x, y);
    case 'track':
      return hitTrack(scene.view, row.track, row.top, row.height, x, y);
  }
}

/** How far from the canvas's bottom and right edges a press grabs a scroll bar's thumb. */
export const SCROLL_GRAB_PX = 8;

/**
 * The scroll bar thumb under canvas point (cx, cy), cx from the canvas's left edge: `h` for the time
 * bar along the bottom, `v` for the rows' bar along the right edge, or null. Only the thumbs take a
 * press; the rest of a bar's track belongs to the rows under it.
 */
export function scrollThumbAt(
  o: {
    headerWidth: number;
    width: number;
    height: number;
    h: { x: number; w: number } | null;
    v: { y: number; h: number } | null;
  },
  cx: number,
  cy: number,
): 'h' | 'v' | null {
  if (o.v && cx >= o.width - SCROLL_GRAB_PX && cx < o.width && cy >= o.v.y && cy <= o.v.y + o.v.h) return 'v';
  if (o.h && cy >= o.height - SCROLL_GRAB_PX && cy < o.height) {
    const x = cx - o.headerWidth;
    if (x >= o.h.x && x <= o.h.x + o.h.w) return 'h';
  }
  return null;
}
