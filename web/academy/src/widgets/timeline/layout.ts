// The timeline's geometry: the bands at the top of the canvas, the rows below them (pinned rows,
// then folders, tracks and their lanes, which scroll), and the time window with its clamps, fit
// and zoom. x is measured from the left edge of the time area (the track headers sit beside it).
import type { TimelineFolder, TimelineLane, TimelineTrack, TimelineView } from './types';

export const LOOP_BAR_BOTTOM = 12;
export const RULER_BOTTOM = 36;
export const MARKER_STRIP_BOTTOM = 54;
export const FOLDER_ROW_HEIGHT = 22;
export const FOLDER_COLLAPSED_HEIGHT = 28;
export const MIN_TRACK_HEIGHT = 22;
export const DEFAULT_TRACK_HEIGHT = 48;
export const DEFAULT_LANE_HEIGHT = 48;
export const DEFAULT_WAVEFORM_HEIGHT = 56;
export const DEFAULT_HEADER_WIDTH = 220;
export const MINIMAP_HEIGHT = 28;
export const MIN_PX_PER_MS = 0.0005;
export const MAX_PX_PER_MS = 2;

export const timeToX = (view: Pick<TimelineView, 'startMs' | 'pxPerMs'>, t: number) =>
  (t - view.startMs) * view.pxPerMs;
export const xToTime = (view: Pick<TimelineView, 'startMs' | 'pxPerMs'>, x: number) => view.startMs + x / view.pxPerMs;
export const visibleSpan = (view: TimelineView) => view.width / view.pxPerMs;

export const clampZoom = (pxPerMs: number) => Math.min(MAX_PX_PER_MS, Math.max(MIN_PX_PER_MS, pxPerMs));

/** The start time kept between 2 % of the span before 0 and the duration minus half the span. */
export function clampStart(view: TimelineView, durationMs: number): number {
  const span = visibleSpan(view);
  const lo = -0.02 * span;
  const hi = Math.max(lo, durationMs - span / 2);
  return Math.min(hi, Math.max(lo, view.startMs));
}

/** The view that shows the whole show with a small margin on the right. */
export function fitView(width: number, durationMs: number): TimelineView {
  return { startMs: 0, pxPerMs: clampZoom((0.97 * width) / Math.max(1000, durationMs)), width };
}

/** Zoom by a factor keeping the time under anchorX where it is. */
export function zoomAround(view: TimelineView, factor: number, anchorX: number, durationMs: number): TimelineView {
  const pxPerMs = clampZoom(view.pxPerMs * factor);
  const t = xToTime(view, anchorX);
  const next = { ...view, pxPerMs, startMs: t - anchorX / pxPerMs };
  return { ...next, startMs: clampStart(next, durationMs) };
}

/** The range a..b (at least 50 ms) over 90 % of the width with a 5 % margin on the left. */
export function zoomToRange(view: TimelineView, a: number, b: number, durationMs: number): TimelineView {
  const lo = Math.min(a, b);
  const span = Math.max(50, Math.abs(b - a));
  const pxPerMs = clampZoom((0.9 * view.width) / span);
  const next = { ...view, pxPerMs, startMs: lo - (0.05 * view.width) / pxPerMs };
  return { ...next, startMs: clampStart(next, durationMs) };
}

/** Brings t into view: centred, or (nearest) moved just enough to leave a 5 % margin. */
export function scrollToTime(view: TimelineView, t: number, durationMs: number, nearest = false): TimelineView {
  const span = visibleSpan(view);
  let startMs = t - span / 2;
  if (nearest) {
    const margin = 0.05 * span;
    if (t < view.startMs + margin) startMs = t - margin;
    else if (t > view.startMs + span - margin) startMs = t - span + margin;
    else startMs = view.startMs;
  }
  return { ...view, startMs: clampStart({ ...view, startMs }, durationMs) };
}

export type Row =
  | { kind: 'waveform'; top: number; height: number }
  | { kind: 'lane'; lane: TimelineLane; track?: TimelineTrack; top: number; height: number }
  | { kind: 'folder'; folder: TimelineFolder; tracks: TimelineTrack[]; top: number; height: number }
  | { kind: 'track'; track: TimelineTrack; top: number; height: number };

export interface LayoutInput {
  tracks: readonly TimelineTrack[];
  folders?: readonly TimelineFolder[];
  hiddenTrackIds?: readonly string[];
  pinnedLanes?: readonly TimelineLane[];
  /** 0 when there is no waveform row (no peaks, or hidden). */
  waveformHeight?: number;
}

export interface Layout {
  /** Rows fixed under the marker strip; `top` in canvas pixels. */
  pinned: Row[];
  /** The canvas y where the scrolling rows begin. */
  scrollTop: number;
  /** Scrolling rows; `top` from the start of the scrolling content. */
  rows: Row[];
  contentHeight: number;
}

const laneHeight = (lane: TimelineLane) => lane.height ?? DEFAULT_LANE_HEIGHT;

export function layoutRows(input: LayoutInput): Layout {
  const pinned: Row[] = [];
  let y = MARKER_STRIP_BOTTOM;
  const waveform = input.waveformHeight ?? DEFAULT_WAVEFORM_HEIGHT;
  if (waveform > 0) {
    pinned.push({ kind: 'waveform', top: y, height: waveform });
    y += waveform;
  }
  for (const lane of input.pinnedLanes ?? []) {
    pinned.push({ kind: 'lane', lane, top: y, height: laneHeight(lane) });
    y += laneHeight(lane);
  }

  const hidden = new Set(input.hiddenTrackIds ?? []);
  const folders = new Map((input.folders ?? []).map((f) => [f.id, f]));
  const visible = input.tracks.filter((t) => !hidden.has(t.id));
  const rows: Row[] = [];
  const seenFolders = new Set<string>();
  let top = 0;
  for (const track of visible) {
    const folder = track.folderId !== undefined ? folders.get(track.folderId) : undefined;
    if (folder && !seenFolders.has(folder.id)) {
      seenFolders.add(folder.id);
      const height = folder.collapsed ? FOLDER_COLLAPSED_HEIGHT : FOLDER_ROW_HEIGHT;
      const tracks = visible.filter((t) => t.folderId === folder.id);
      rows.push({ kind: 'folder', folder, tracks, top, height });
      top += height;
    }
    if (folder?.collapsed) continue;
    const height = track.collapsed
      ? MIN_TRACK_HEIGHT
      : Math.max(MIN_TRACK_HEIGHT, track.height ?? DEFAULT_TRACK_HEIGHT);
    rows.push({ kind: 'track', track, top, height });
    top += height;
    if (track.showLanes && !track.collapsed) {
      for (const lane of track.lanes ?? []) {
        rows.push({ kind: 'lane', lane, track, top, height: laneHeight(lane) });
        top += laneHeight(lane);
      }
    }
  }
  return { pinned, scrollTop: y, rows, contentHeight: top };
}

/** The row under canvas y with its top in canvas pixels, or null (bands at the top, or below the rows). */
export function rowAt(layout: Layout, y: number, scrollY: number): Row | null {
  if (y < MARKER_STRIP_BOTTOM) return null;
  if (y < layout.scrollTop) {
    return layout.pinned.find((r) => y >= r.top && y < r.top + r.height) ?? null;
  }
  const cy = y - layout.scrollTop + scrollY;
  const row = layout.rows.find((r) => cy >= r.top && cy < r.top + r.height);
  return row ? { ...row, top: row.top - scrollY + layout.scrollTop } : null;
}

/** The vertical scroll kept within the content. */
export const clampScrollY = (layout: Layout, scrollY: number, canvasHeight: number) =>
  Math.min(Math.max(0, layout.contentHeight - (canvasHeight - layout.scrollTop)), Math.max(0, scrollY));

/**
 * Two touches pinching: the time under their first midpoint follows the midpoint, and the zoom
 * follows their distance (within the same limits as a Ctrl+wheel zoom). Points are in pixels, x from
 * the left edge of the time area.
 */
export function pinchView(
  view: TimelineView,
  from: readonly [{ x: number; y: number }, { x: number; y: number }],
  to: readonly [{ x: number; y: number }, { x: number; y: number }],
  durationMs: number,
): TimelineView {
  const d0 = Math.hypot(from[1].x - from[0].x, from[1].y - from[0].y);
  const d1 = Math.hypot(to[1].x - to[0].x, to[1].y - to[0].y);
  const factor = d0 > 0 && d1 > 0 ? d1 / d0 : 1;
  const t = xToTime(view, (from[0].x + from[1].x) / 2);
  const pxPerMs = clampZoom(view.pxPerMs * factor);
  const next = { ...view, pxPerMs, startMs: t - (to[0].x + to[1].x) / 2 / pxPerMs };
  return { ...next, startMs: clampStart(next, durationMs) };
}

/**
 * The horizontal scroll bar's thumb over max(view span, 1.05 × duration): x and width from the left
 * edge of the time area, and the milliseconds one pixel of thumb travel scrolls; null when
 * everything is in view.
 */
export function hScrollThumb(view: TimelineView, durationMs: number): { x: number; w: number; msPerPx: number } | null {
  const span = visibleSpan(view);
  const total = Math.max(span, 1.05 * durationMs);
  if (span >= total) return null;
  const w = Math.min(view.width, Math.max(30, (span / total) * view.width));
  const room = view.width - w;
  const frac = Math.min(1, Math.max(0, view.startMs / (total - span)));
  return { x: frac * room, w, msPerPx: room > 0 ? (total - span) / room : 0 };
}

/**
 * The vertical scroll bar's thumb beside the scrolling rows: y (canvas pixels) and height, and the
 * rows one pixel of thumb travel scrolls; null when every row fits.
 */
export function vScrollThumb(
  layout: Layout,
  scrollY: number,
  canvasHeight: number,
): { y: number; h: number; rowsPerPx: number } | null {
  const visible = canvasHeight - layout.scrollTop;
  const hidden = layout.contentHeight - visible;
  if (hidden <= 0 || visible <= 0) return null;
  const h = Math.min(visible, Math.max(24, (visible / layout.contentHeight) * visible));
  const room = visible - h;
  const y = layout.scrollTop + Math.min(1, Math.max(0, scrollY / hidden)) * room;
  return { y, h, rowsPerPx: room > 0 ? hidden / room : 0 };
}
