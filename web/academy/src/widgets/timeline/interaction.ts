// The timeline's pointer gestures as a state machine without a canvas: a press starts a gesture from
// what it hit, each move gives a preview (where clips, keys, points, the loop or a marker would go,
// the readout and the snap target), and the release gives the edits to report, once, and only when
// something changed. x is measured from the left edge of the time area, y from the canvas top.
import { curveValueAt } from './curves';
import {
  bezierReadout,
  clampMoveDelta,
  drawLoop,
  dragLoopEdge,
  fadeReadout,
  loopReadout,
  minClipMs,
  moveLoop,
  moveReadout,
  normRect,
  pointReadout,
  rippleShift,
  rollCut,
  rollPartner,
  rollReadout,
  slipReadout,
  touches,
  trimReadout,
  trimSpan,
  valueText,
  type ClipPlacement,
  type Rect,
} from './edit';
import { formatTime } from './grid';
import { hitTest, laneValueToY, type Hit } from './hit';
import { rowAt, timeToX, xToTime, type Layout, type Row } from './layout';
import { snapDelta, snapTime, type SnapContext, type SnapResult } from './snap';
import type {
  LanePoint,
  SnapSetting,
  TimelineClip,
  TimelineKey,
  TimelineLane,
  TimelineLoop,
  TimelineMarker,
  TimelineTempo,
  TimelineTrack,
  TimelineView,
} from './types';

export type EditMode = 'normal' | 'ripple' | 'roll' | 'slip';

/** The selected points of one lane. */
export interface PointSelection {
  laneId: string;
  indices: readonly number[];
}

export interface EditScene {
  view: TimelineView;
  layout: Layout;
  scrollY: number;
  tracks: readonly TimelineTrack[];
  markers?: readonly TimelineMarker[];
  loop?: TimelineLoop;
  tempo?: TimelineTempo;
  snap: SnapSetting;
  editMode: EditMode;
  durationMs: number;
  playheadMs: number;
  selectedClipIds: readonly string[];
  selectedKeyIds: readonly string[];
  selectedPoints?: PointSelection | null;
}

export interface PointerIn {
  x: number;
  y: number;
  shift?: boolean;
  /** Ctrl, or Cmd on a Mac. */
  mod?: boolean;
  alt?: boolean;
}

export type ClipsChangeKind = 'move' | 'duplicate' | 'resize';

export type Emit =
  | { type: 'selectClips'; ids: string[] }
  | { type: 'selectKeys'; ids: string[] }
  | { type: 'selectTrack'; id: string }
  | { type: 'selectPoints'; selection: PointSelection | null }
  | { type: 'seek'; t: number }
  | { type: 'scrubStart' }
  | { type: 'scrubEnd' }
  | { type: 'clipsChange'; changes: ClipPlacement[]; kind: ClipsChangeKind }
  | { type: 'rollEdit'; left: TimelineClip; right: TimelineClip; cut: number }
  | { type: 'slip'; clip: TimelineClip; delta: number }
  | { type: 'fade'; clip: TimelineClip; change: { fadeIn?: number; fadeOut?: number } }
  | { type: 'loop'; loop: TimelineLoop }
  | { type: 'marker'; marker: TimelineMarker; change: { t?: number; endT?: number } }
  | { type: 'keys'; keys: { id: string; trackId: string; t: number }[] }
  | { type: 'lane'; lane: TimelineLane; points: LanePoint[] };

export interface Preview {
  /** Clips drawn elsewhere: id → placement. */
  clips?: Map<string, ClipPlacement>;
  /** Copies drawn while duplicating. */
  ghosts?: (ClipPlacement & { color: string; label: string })[];
  fades?: Map<string, { fadeIn: number; fadeOut: number }>;
  keys?: Map<string, number>;
  lanes?: Map<string, LanePoint[]>;
  loop?: TimelineLoop;
  markers?: Map<string, { t: number; endT?: number }>;
  marquee?: Rect;
  /** The lane points a marquee in progress would select. */
  points?: PointSelection | null;
  readout?: string;
  snap?: SnapResult | null;
}

const DRAG_START_PX = 3;
const HANDLE_PX = 7;
const FINE_FACTOR = 0.15;

interface Base {
  press: PointerIn;
  pressT: number;
  moved: boolean;
}

type DraggedClip = { clip: TimelineClip; trackId: string };

export type Gesture =
  | { kind: 'none' }
  | (Base & { kind: 'scrub' })
  | (Base & { kind: 'loopNew'; anchor: number })
  | (Base & { kind: 'loopEdge'; edge: 'start' | 'end'; loop: TimelineLoop })
  | (Base & { kind: 'loopBody'; loop: TimelineLoop })
  | (Base & { kind: 'marker'; marker: TimelineMarker; part: 't' | 'endT' })
  | (Base & {
      kind: 'clips';
      mode: 'move' | 'trim' | 'roll' | 'slip' | 'fade' | 'select';
      clip: TimelineClip;
      track: TimelineTrack;
      part: 'fadeIn' | 'fadeOut' | 'start' | 'end' | 'body';
      dragged: DraggedClip[];
      duplicate: boolean;
      partner?: TimelineClip;
      /** On a click without moving: the selection to report. */
      clickSelection?: string[];
    })
  | (Base & { kind: 'keys'; key: TimelineKey; dragged: { key: TimelineKey; trackId: string }[] })
  | (Base & {
      kind: 'points';
      lane: TimelineLane;
      row: { top: number; height: number };
      indices: number[];
      pressed: number;
      original: LanePoint[];
      added: boolean;
    })
  | (Base & {
      kind: 'bezier';
      lane: TimelineLane;
      row: { top: number; height: number };
      index: number;
      handle: 1 | 2;
      original: LanePoint[];
    })
  | (Base & { kind: 'marquee'; track: TimelineTrack; base: string[]; baseKeys: string[] })
  | (Base & { kind: 'pointMarquee'; lane: TimelineLane; row: { top: number; height: number }; base: number[] });

export const snapContext = (s: EditScene, excludeClipIds?: readonly string[]): SnapContext => ({
  view: s.view,
  snap: s.snap,
  ...(s.tempo ? { tempo: s.tempo } : {}),
  ...(s.markers ? { markers: s.markers } : {}),
  tracks: s.tracks,
  ...(excludeClipIds ? { excludeClipIds } : {}),
  playheadMs: s.playheadMs,
  ...(s.loop ? { loop: s.loop } : {}),
});

/** t snapped for the pointer (Ctrl or Cmd held: not at all), with the target. */
function snapped(
  s: EditScene,
  t: number,
  p: PointerIn,
  exclude?: readonly string[],
): { t: number; snap: SnapResult | null } {
  const hit = snapTime(t, snapContext(s, exclude), !!p.mod);
  return { t: hit ? hit.t : t, snap: hit };
}

const trackOf = (s: EditScene, clipId: string) => s.tracks.find((t) => t.clips.some((c) => c.id === clipId));
const clipDraggable = (track: TimelineTrack | undefined, clip: TimelineClip) =>
  !!track && !track.locked && !clip.locked && !clip.derived;

/** The tracks' rows in the order shown. */
const trackRows = (layout: Layout) =>
  layout.rows.filter((r): r is Extract<Row, { kind: 'track' }> => r.kind === 'track');

/** Where the two Bézier handles of point i's segment are drawn, or null (no Bézier segment after it). */
export function bezierHandles(
  s: Pick<EditScene, 'view'>,
  lane: TimelineLane,
  i: number,
  row: { top: number; height: number },
): [{ x: number; y: number }, { x: number; y: number }] | null {
  const a = lane.points[i];
  const b = lane.points[i + 1];
  if (!a || !b || (a.shape !== 'bezier' && !a.cp)) return null;
  const cp = a.cp ?? { x1: 0.42, y1: 0, x2: 0.58, y2: 1 };
  const at = (fx: number, fy: number) => ({
    x: timeToX(s.view, a.t + fx * (b.t - a.t)),
    y: laneValueToY(lane, a.v + fy * (b.v - a.v), row.top, row.height),
  });
  return [at(cp.x1, cp.y1), at(cp.x2, cp.y2)];
}

function laneRow(s: EditScene, y: number): Extract<Row, { kind: 'lane' }> | null {
  const row = rowAt(s.layout, y, s.scrollY);
  return row && row.kind === 'lane' ? row : null;
}

const toggle = (ids: readonly string[], id: string) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]);

/** Starts a gesture at a left-button press; returns it with what the press reports at once. */
export function pressGesture(s: EditScene, p: PointerIn): { gesture: Gesture; emits: Emit[]; hit: Hit } {
  const hit = hitTest(
    { view: s.view, layout: s.layout, scrollY: s.scrollY, loop: s.loop, markers: s.markers },
    p.x,
    p.y,
  );
  const pressT = xToTime(s.view, p.x);
  const base: Base = { press: p, pressT, moved: false };
  const emits: Emit[] = [];
  const none = { gesture: { kind: 'none' } as Gesture, emits, hit };

  // With one point of a lane selected, its Bézier handles come before anything else on the lane.
  const lr = laneRow(s, p.y);
  const sel = s.selectedPoints;
  if (lr && sel && sel.laneId === lr.lane.id && sel.indices.length === 1 && !lr.track?.locked) {
    const handles = bezierHandles(s, lr.lane, sel.indices[0]!, lr);
    const which = handles?.findIndex((h) => (h.x - p.x) ** 2 + (h.y - p.y) ** 2 <= HANDLE_PX * HANDLE_PX) ?? -1;
    if (which >= 0) {
      return {
        gesture: {
          ...base,
          kind: 'bezier',
          lane: lr.lane,
          row: lr,
          index: sel.indices[0]!,
          handle: which === 0 ? 1 : 2,
          original: lr.lane.points,
        },
        emits,
        hit,
      };
    }
  }

  switch (hit.kind) {
    case 'loop': {
      if (hit.part === 'empty' || !s.loop) {
        return { gesture: { ...base, kind: 'loopNew', anchor: Math.max(0, snapped(s, pressT, p).t) }, emits, hit };
      }
      if (hit.part === 'body') return { gesture: { ...base, kind: 'loopBody', loop: s.loop }, emits, hit };
      return { gesture: { ...base, kind: 'loopEdge', edge: hit.part, loop: s.loop }, emits, hit };
    }
    case 'ruler':
    case 'waveform':
      emits.push({ type: 'scrubStart' }, { type: 'seek', t: Math.min(s.durationMs, Math.max(0, pressT)) });
      return { gesture: { ...base, kind: 'scrub' }, emits, hit };
    case 'marker':
      return { gesture: { ...base, kind: 'marker', marker: hit.marker, part: hit.part }, emits, hit };
    case 'clip': {
      const { clip, track, part } = hit;
      const was = s.selectedClipIds;
      const selectedBefore = was.includes(clip.id);
      let selection: string[];
      let clickSelection: string[] | undefined;
      if (p.shift || p.mod) {
        // Ctrl on a selected body deselects it on release, when nothing moved.
        if (p.mod && !p.shift && selectedBefore && part === 'body') {
          selection = [...was];
          clickSelection = was.filter((id) => id !== clip.id);
        } else selection = toggle(was, clip.id);
      } else if (selectedBefore) {
        selection = [...was];
        if (was.length > 1) clickSelection = [clip.id];
      } else selection = [clip.id];
      if (selection.join() !== was.join()) emits.push({ type: 'selectClips', ids: selection });
      const draggable = clipDraggable(track, clip) && selection.includes(clip.id);
      let mode: Extract<Gesture, { kind: 'clips' }>['mode'] = 'select';
      let partner: TimelineClip | undefined;
      if (draggable) {
        if (part === 'fadeIn' || part === 'fadeOut') mode = 'fade';
        else if (part === 'body') mode = s.editMode === 'slip' && !p.alt ? 'slip' : 'move';
        else {
          partner = s.editMode === 'roll' ? rollPartner(track, clip, part, s.view.pxPerMs) : undefined;
          mode = partner && !partner.locked && !partner.derived ? 'roll' : 'trim';
        }
      }
      const group = track.dragGroup;
      const dragged: DraggedClip[] = [];
      if (mode === 'move' || mode === 'trim') {
        for (const id of selection) {
          const t = trackOf(s, id);
          const c = t?.clips.find((x) => x.id === id);
          if (!t || !c || !clipDraggable(t, c) || t.dragGroup !== group) continue;
          dragged.push({ clip: c, trackId: t.id });
        }
      } else dragged.push({ clip, trackId: track.id });
      return {
        gesture: {
          ...base,
          kind: 'clips',
          mode,
          clip,
          track,
          part,
          dragged,
          duplicate: mode === 'move' && !!p.alt,
          ...(partner ? { partner } : {}),
          ...(clickSelection ? { clickSelection } : {}),
        },
        emits,
        hit,
      };
    }
    case 'key': {
      const was = s.selectedKeyIds;
      const selection = p.shift || p.mod ? toggle(was, hit.key.id) : was.includes(hit.key.id) ? [...was] : [hit.key.id];
      if (selection.join() !== was.join()) emits.push({ type: 'selectKeys', ids: selection });
      const dragged: { key: TimelineKey; trackId: string }[] = [];
      for (const track of s.tracks) {
        if (track.locked) continue;
        for (const key of track.keys ?? []) {
          if (selection.includes(key.id) && !key.locked) dragged.push({ key, trackId: track.id });
        }
      }
      return { gesture: { ...base, kind: 'keys', key: hit.key, dragged }, emits, hit };
    }
    case 'lanePoint':
    case 'laneSegment':
    case 'lane': {
      if (hit.track?.locked) return none;
      const row = lr!;
      const lane = hit.lane;
      const selected = sel && sel.laneId === lane.id ? sel.indices : [];
      if (hit.kind === 'lanePoint' && !p.mod) {
        const indices =
          p.shift || p.mod
            ? selected.includes(hit.index)
              ? selected.filter((i) => i !== hit.index)
              : [...selected, hit.index]
            : selected.includes(hit.index)
              ? [...selected]
              : [hit.index];
        emits.push({ type: 'selectPoints', selection: { laneId: lane.id, indices } });
        if (!indices.includes(hit.index)) return none;
        return {
          gesture: {
            ...base,
            kind: 'points',
            lane,
            row,
            indices,
            pressed: hit.index,
            original: lane.points,
            added: false,
          },
          emits,
          hit,
        };
      }
      // Off the curve of a lane with points, a drag draws a marquee over them (Shift adds).
      if (hit.kind === 'lane' && lane.points.length && !p.mod) {
        return {
          gesture: { ...base, kind: 'pointMarquee', lane, row, base: p.shift ? [...selected] : [] },
          emits,
          hit,
        };
      }
      // A segment, an empty lane or a press with Ctrl adds a point and drags it.
      const t = Math.max(0, snapped(s, pressT, p).t);
      const min = lane.min ?? 0;
      const max = lane.max ?? 1;
      const underPointer = min + (1 - (p.y - row.top - 4) / Math.max(1, row.height - 8)) * (max - min);
      const onCurve = hit.kind === 'laneSegment' && !p.mod;
      const v = onCurve
        ? curveValueAt(lane.points, t, lane.defaultValue ?? min)
        : Math.min(max, Math.max(min, underPointer));
      const left = [...lane.points].reverse().find((q) => q.t <= t);
      const shape = hit.kind === 'laneSegment' && left ? left.shape : 'linear';
      const point: LanePoint = { t, v, shape, ...(shape === 'bezier' && left?.cp ? { cp: left.cp } : {}) };
      const points = [...lane.points, point].sort((a, b) => a.t - b.t);
      const index = points.indexOf(point);
      emits.push({ type: 'selectPoints', selection: { laneId: lane.id, indices: [index] } });
      return {
        gesture: {
          ...base,
          kind: 'points',
          lane,
          row,
          indices: [index],
          pressed: index,
          original: points,
          added: true,
        },
        emits,
        hit,
      };
    }
    case 'track':
      return {
        gesture: {
          ...base,
          kind: 'marquee',
          track: hit.track,
          base: p.shift || p.mod ? [...s.selectedClipIds] : [],
          baseKeys: p.shift || p.mod ? [...s.selectedKeyIds] : [],
        },
        emits,
        hit,
      };
    default:
      return none;
  }
}

const changed = (a: ClipPlacement, c: DraggedClip) =>
  a.start !== c.clip.start || a.end !== c.clip.end || a.trackId !== c.trackId;

interface Outcome {
  preview: Preview;
  /** What the release would report. */
  emits: Emit[];
}

/** Where the gesture stands with the pointer at p: the preview, and what a release there reports. */
export function dragGesture(s: EditScene, g: Gesture, p: PointerIn): Outcome {
  if (g.kind === 'none') return { preview: {}, emits: [] };
  if (!g.moved && Math.hypot(p.x - g.press.x, p.y - g.press.y) >= DRAG_START_PX) g.moved = true;
  const t = xToTime(s.view, p.x);
  const raw = t - g.pressT;
  switch (g.kind) {
    case 'scrub':
      return { preview: {}, emits: [{ type: 'seek', t: Math.min(s.durationMs, Math.max(0, t)) }] };
    case 'loopNew': {
      if (!g.moved) return { preview: {}, emits: [] };
      const sn = snapped(s, t, p);
      const loop = drawLoop(g.anchor, sn.t, s.view.pxPerMs);
      return { preview: { loop, readout: loopReadout(loop, s.tempo), snap: sn.snap }, emits: [{ type: 'loop', loop }] };
    }
    case 'loopEdge': {
      if (!g.moved) return { preview: {}, emits: [] };
      const sn = snapped(s, t, p);
      const loop = dragLoopEdge(g.loop, g.edge, sn.t, s.view.pxPerMs);
      return { preview: { loop, readout: loopReadout(loop, s.tempo), snap: sn.snap }, emits: [{ type: 'loop', loop }] };
    }
    case 'loopBody': {
      if (!g.moved) {
        // A click without moving toggles the loop.
        return { preview: {}, emits: [{ type: 'loop', loop: { ...g.loop, enabled: !g.loop.enabled } }] };
      }
      const sd = snapDelta(raw, [g.loop.start, g.loop.end], snapContext(s), !!p.mod);
      const loop = moveLoop(g.loop, sd.delta);
      const emits: Emit[] = loop.start !== g.loop.start ? [{ type: 'loop', loop }] : [];
      return { preview: { loop, readout: loopReadout(loop, s.tempo), snap: sd.snap }, emits };
    }
    case 'marker': {
      if (!g.moved) return { preview: {}, emits: [] };
      const sn = snapped(s, t, p);
      const m = g.marker;
      const v = g.part === 't' ? Math.max(0, sn.t) : Math.max(m.t + 1, sn.t);
      const next = g.part === 't' ? { t: v, ...(m.endT !== undefined ? { endT: m.endT } : {}) } : { t: m.t, endT: v };
      const emits: Emit[] = v !== m[g.part] ? [{ type: 'marker', marker: m, change: { [g.part]: v } }] : [];
      return {
        preview: { markers: new Map([[m.id, next]]), readout: formatTime(v, s.tempo), snap: sn.snap },
        emits,
      };
    }
    case 'clips':
      return dragClips(s, g, p, t, raw);
    case 'keys': {
      if (!g.moved || !g.dragged.length) return { preview: {}, emits: [] };
      const sd = snapDelta(raw, [g.key.t], snapContext(s), !!p.mod);
      const d = Math.max(sd.delta, -Math.min(...g.dragged.map((k) => k.key.t)));
      const keys = new Map(g.dragged.map((k) => [k.key.id, k.key.t + d]));
      const emits: Emit[] =
        d !== 0
          ? [{ type: 'keys', keys: g.dragged.map((k) => ({ id: k.key.id, trackId: k.trackId, t: k.key.t + d })) }]
          : [];
      return { preview: { keys, readout: formatTime(g.key.t + d, s.tempo), snap: sd.snap }, emits };
    }
    case 'points':
      return dragPoints(s, g, p, t);
    case 'bezier': {
      if (!g.moved) return { preview: {}, emits: [] };
      const a = g.original[g.index]!;
      const b = g.original[g.index + 1]!;
      const cp = a.cp ?? { x1: 0.42, y1: 0, x2: 0.58, y2: 1 };
      const fx = b.t > a.t ? (t - a.t) / (b.t - a.t) : 0;
      const vAt = (y: number) => {
        const min = g.lane.min ?? 0;
        const max = g.lane.max ?? 1;
        return min + (1 - (y - g.row.top - 4) / Math.max(1, g.row.height - 8)) * (max - min);
      };
      const fy = b.v !== a.v ? (vAt(p.y) - a.v) / (b.v - a.v) : cp[g.handle === 1 ? 'y1' : 'y2'];
      const r4 = (v: number) => Math.round(v * 1e4) / 1e4;
      const x = r4(Math.min(1, Math.max(0, fx)));
      const y = r4(Math.min(4, Math.max(-4, fy)));
      const next = g.handle === 1 ? { ...cp, x1: x, y1: y } : { ...cp, x2: x, y2: y };
      const points = g.original.map((q, i) => (i === g.index ? { ...q, shape: 'bezier' as const, cp: next } : q));
      return {
        preview: { lanes: new Map([[g.lane.id, points]]), readout: bezierReadout(next) },
        emits: [{ type: 'lane', lane: g.lane, points }],
      };
    }
    case 'marquee':
      return dragMarquee(s, g, p);
    case 'pointMarquee':
      return dragPointMarquee(s, g, p);
  }
}

function dragClips(
  s: EditScene,
  g: Extract<Gesture, { kind: 'clips' }>,
  p: PointerIn,
  t: number,
  raw: number,
): Outcome {
  if (!g.moved) {
    return { preview: {}, emits: g.clickSelection ? [{ type: 'selectClips', ids: g.clickSelection }] : [] };
  }
  const px = s.view.pxPerMs;
  const minMs = minClipMs(px);
  const ids = g.dragged.map((d) => d.clip.id);
  const tempo = s.tempo;
  switch (g.mode) {
    case 'select':
      return { preview: {}, emits: [] };
    case 'move': {
      const edges = g.dragged.flatMap((d) => [d.clip.start, d.clip.end]);
      const sd = snapDelta(raw, edges, snapContext(s, g.duplicate ? [] : ids), !!p.mod);
      const delta = clampMoveDelta(sd.delta, Math.min(...g.dragged.map((d) => d.clip.start)));
      // Across tracks by the pointer's row (Shift keeps the tracks).
      const rows = trackRows(s.layout);
      let shift = 0;
      if (!p.shift) {
        const over = rowAt(s.layout, p.y, s.scrollY);
        const from = rows.findIndex((r) => r.track.id === g.track.id);
        const to = over && over.kind === 'track' ? rows.findIndex((r) => r.track.id === over.track.id) : -1;
        if (from >= 0 && to >= 0) {
          const idx = g.dragged.map((d) => rows.findIndex((r) => r.track.id === d.trackId));
          shift = Math.max(-Math.min(...idx), Math.min(rows.length - 1 - Math.max(...idx), to - from));
        }
      }
      const placed: ClipPlacement[] = g.dragged.map((d) => {
        const i = rows.findIndex((r) => r.track.id === d.trackId);
        const target = shift !== 0 && i >= 0 ? rows[i + shift]!.track : undefined;
        const trackId = target && !target.locked && target.dragGroup === g.track.dragGroup ? target.id : d.trackId;
        return { id: d.clip.id, trackId, start: d.clip.start + delta, end: d.clip.end + delta };
      });
      const readout = moveReadout(g.clip.start + delta, delta, tempo);
      if (g.duplicate) {
        const ghosts = placed.map((c, i) => ({
          ...c,
          color: g.dragged[i]!.clip.color,
          label: g.dragged[i]!.clip.label,
        }));
        return {
          preview: { ghosts, readout, snap: sd.snap },
          emits: [{ type: 'clipsChange', changes: placed, kind: 'duplicate' }],
        };
      }
      const changes = placed.filter((c, i) => changed(c, g.dragged[i]!));
      const ripple =
        s.editMode === 'ripple' && delta !== 0
          ? rippleShift(
              s.tracks,
              g.dragged.map((d) => ({ trackId: d.trackId, clip: d.clip })),
              delta,
            )
          : [];
      const all = [...changes, ...ripple];
      return {
        preview: { clips: new Map(all.map((c) => [c.id, c])), readout, snap: sd.snap },
        emits: changes.length ? [{ type: 'clipsChange', changes: all, kind: 'move' }] : [],
      };
    }
    case 'trim': {
      const edge = g.part === 'start' ? 'start' : 'end';
      const sn = snapped(s, t, p, ids);
      const delta = sn.t - g.clip[edge];
      const placed = g.dragged.map((d) => ({
        id: d.clip.id,
        trackId: d.trackId,
        ...trimSpan(d.clip, edge, delta, minMs),
      }));
      const pressed = placed.find((c) => c.id === g.clip.id)!;
      const changes = placed.filter((c, i) => changed(c, g.dragged[i]!));
      const endShift = pressed.end - g.clip.end;
      const ripple =
        s.editMode === 'ripple' && endShift !== 0
          ? rippleShift(
              s.tracks,
              g.dragged.map((d) => ({ trackId: d.trackId, clip: d.clip })),
              endShift,
            )
          : [];
      const all = [...changes, ...ripple];
      return {
        preview: {
          clips: new Map(all.map((c) => [c.id, c])),
          readout: trimReadout(pressed[edge], pressed.end - pressed.start, tempo),
          snap: sn.snap,
        },
        emits: changes.length ? [{ type: 'clipsChange', changes: all, kind: 'resize' }] : [],
      };
    }
    case 'roll': {
      const partner = g.partner!;
      const [left, right] = g.part === 'end' ? [g.clip, partner] : [partner, g.clip];
      const sn = snapped(s, t, p, [left.id, right.id]);
      const cut = rollCut(left, right, sn.t, minMs);
      const clips = new Map<string, ClipPlacement>([
        [left.id, { id: left.id, trackId: g.track.id, start: left.start, end: cut }],
        [right.id, { id: right.id, trackId: g.track.id, start: cut, end: right.end }],
      ]);
      const emits: Emit[] = cut !== left.end || cut !== right.start ? [{ type: 'rollEdit', left, right, cut }] : [];
      return { preview: { clips, readout: rollReadout(cut, tempo), snap: sn.snap }, emits };
    }
    case 'slip':
      return {
        preview: { readout: slipReadout(raw) },
        emits: Math.round(raw) !== 0 ? [{ type: 'slip', clip: g.clip, delta: raw }] : [],
      };
    case 'fade': {
      const c = g.clip;
      const len = c.end - c.start;
      const fadeIn = c.fadeIn ?? 0;
      const fadeOut = c.fadeOut ?? 0;
      const which = g.part === 'fadeIn' ? 'fadeIn' : 'fadeOut';
      const v =
        which === 'fadeIn'
          ? Math.min(len - fadeOut, Math.max(0, t - c.start))
          : Math.min(len - fadeIn, Math.max(0, c.end - t));
      const fades = new Map([[c.id, which === 'fadeIn' ? { fadeIn: v, fadeOut } : { fadeIn, fadeOut: v }]]);
      const emits: Emit[] =
        v !== (which === 'fadeIn' ? fadeIn : fadeOut) ? [{ type: 'fade', clip: c, change: { [which]: v } }] : [];
      return { preview: { fades, readout: fadeReadout(which, v) }, emits };
    }
  }
}

function dragPoints(s: EditScene, g: Extract<Gesture, { kind: 'points' }>, p: PointerIn, t: number): Outcome {
  const lane = g.lane;
  const min = lane.min ?? 0;
  const max = lane.max ?? 1;
  const pts = g.original;
  if (!g.moved && !g.added) return { preview: {}, emits: [] };
  const pressed = pts[g.pressed]!;
  const sel = new Set(g.indices);
  let dt = 0;
  let sn: SnapResult | null = null;
  const dy = p.y - g.press.y;
  let dv = (-dy / Math.max(1, g.row.height - 8)) * (max - min);
  if (p.shift) dv *= FINE_FACTOR;
  else if (g.moved) {
    const r = snapped(s, pressed.t + (t - g.pressT), p);
    dt = r.t - pressed.t;
    sn = r.snap;
  }
  // No point passes an unselected neighbour or 0 ms.
  let lo = -Infinity;
  let hi = Infinity;
  pts.forEach((q, i) => {
    if (!sel.has(i)) return;
    let prev = 0;
    for (let j = i - 1; j >= 0; j--)
      if (!sel.has(j)) {
        prev = pts[j]!.t;
        break;
      }
    let next = Infinity;
    for (let j = i + 1; j < pts.length; j++)
      if (!sel.has(j)) {
        next = pts[j]!.t;
        break;
      }
    lo = Math.max(lo, prev - q.t);
    hi = Math.min(hi, next - q.t);
  });
  dt = Math.min(hi, Math.max(lo, dt));
  const points = pts.map((q, i) =>
    sel.has(i) ? { ...q, t: q.t + dt, v: Math.min(max, Math.max(min, q.v + (g.moved ? dv : 0))) } : q,
  );
  const moved = points[g.pressed]!;
  const readout = pointReadout(valueText(moved.v, min, max, lane.formatValue), moved.t, s.tempo);
  const same = !g.added && points.every((q, i) => q.t === pts[i]!.t && q.v === pts[i]!.v);
  return {
    preview: { lanes: new Map([[lane.id, points]]), readout, snap: sn },
    emits: same ? [] : [{ type: 'lane', lane, points }],
  };
}

function dragMarquee(s: EditScene, g: Extract<Gesture, { kind: 'marquee' }>, p: PointerIn): Outcome {
  if (!g.moved) {
    const sn = snapped(s, g.pressT, g.press);
    const emits: Emit[] = [];
    if (s.selectedClipIds.length) emits.push({ type: 'selectClips', ids: [] });
    if (s.selectedKeyIds.length) emits.push({ type: 'selectKeys', ids: [] });
    emits.push({ type: 'selectTrack', id: g.track.id }, { type: 'seek', t: Math.min(s.durationMs, Math.max(0, sn.t)) });
    return { preview: {}, emits };
  }
  const r = normRect({ x0: g.press.x, y0: g.press.y, x1: p.x, y1: p.y });
  const clips = new Set(g.base);
  const keys = new Set(g.baseKeys);
  for (const row of trackRows(s.layout)) {
    const top = row.top - s.scrollY + s.layout.scrollTop;
    if (!touches(top, top + row.height, r.y0, r.y1)) continue;
    for (const c of row.track.clips) {
      if (touches(timeToX(s.view, c.start), timeToX(s.view, c.end), r.x0, r.x1)) clips.add(c.id);
    }
    const mid = top + row.height / 2;
    if (mid < r.y0 - 8 || mid > r.y1 + 8) continue;
    for (const k of row.track.keys ?? []) {
      const x = timeToX(s.view, k.t);
      if (touches(x - 6, x + 6, r.x0, r.x1)) keys.add(k.id);
    }
  }
  const emits: Emit[] = [{ type: 'selectClips', ids: [...clips] }];
  if (keys.size || g.baseKeys.length || s.selectedKeyIds.length) emits.push({ type: 'selectKeys', ids: [...keys] });
  return { preview: { marquee: r }, emits };
}

/** The points of one lane inside a marquee (lane rows hold their own points only), with the base kept. */
export function pointsInRect(
  s: Pick<EditScene, 'view'>,
  lane: TimelineLane,
  row: { top: number; height: number },
  r: Rect,
  base: readonly number[] = [],
): number[] {
  const out = new Set(base);
  lane.points.forEach((q, i) => {
    const x = timeToX(s.view, q.t);
    const y = laneValueToY(lane, q.v, row.top, row.height);
    if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) out.add(i);
  });
  return [...out].sort((a, b) => a - b);
}

function dragPointMarquee(s: EditScene, g: Extract<Gesture, { kind: 'pointMarquee' }>, p: PointerIn): Outcome {
  if (!g.moved) return { preview: {}, emits: [{ type: 'selectPoints', selection: null }] };
  const r = normRect({ x0: g.press.x, y0: g.press.y, x1: p.x, y1: p.y });
  const selection = { laneId: g.lane.id, indices: pointsInRect(s, g.lane, g.row, r, g.base) };
  return { preview: { marquee: r, points: selection }, emits: [{ type: 'selectPoints', selection }] };
}

/** What a timeline asks of a drag from outside to draw it: the length, label and colour of the clip to be. */
export interface ExternalDragPreview {
  durationMs: number;
  label: string;
  color: string;
}

/**
 * Where something dragged in from outside lands with the pointer at p: the track under the
 * pointer and the start time there, snapped like a clip drag (the start, or with a known length
 * the end, whichever lands better; Ctrl or Cmd: not at all), never before 0. Null off the tracks.
 */
export function externalDropAt(
  s: EditScene,
  p: PointerIn,
  durationMs?: number,
): { track: TimelineTrack; start: number; snap: SnapResult | null } | null {
  if (p.x < 0) return null;
  const row = rowAt(s.layout, p.y, s.scrollY);
  if (!row || row.kind !== 'track') return null;
  const t = xToTime(s.view, p.x);
  const edges = durationMs !== undefined && durationMs > 0 ? [t, t + durationMs] : [t];
  const sd = snapDelta(0, edges, snapContext(s), !!p.mod);
  return { track: row.track, start: Math.max(0, t + sd.delta), snap: sd.snap };
}

export type DoubleClick =
  | { type: 'folderToggle'; folderId: string }
  | { type: 'clip'; clip: TimelineClip; track: TimelineTrack }
  | { type: 'key'; key: TimelineKey; track: TimelineTrack }
  | { type: 'empty'; track: TimelineTrack; t: number }
  | { type: 'marker'; marker: TimelineMarker }
  | { type: 'markerAdd'; t: number }
  | { type: 'lane'; lane: TimelineLane; points: LanePoint[] }
  | { type: 'none' };

/** What a double-click at p does. */
export function doubleClickAction(s: EditScene, p: PointerIn): DoubleClick {
  const hit = hitTest(
    { view: s.view, layout: s.layout, scrollY: s.scrollY, loop: s.loop, markers: s.markers },
    p.x,
    p.y,
  );
  const t = Math.max(0, snapped(s, xToTime(s.view, p.x), p).t);
  switch (hit.kind) {
    case 'folder':
      return { type: 'folderToggle', folderId: hit.folder.id };
    case 'clip':
      return { type: 'clip', clip: hit.clip, track: hit.track };
    case 'key':
      return { type: 'key', key: hit.key, track: hit.track };
    case 'track':
      return { type: 'empty', track: hit.track, t };
    case 'marker':
      return { type: 'marker', marker: hit.marker };
    case 'markerStrip':
      return { type: 'markerAdd', t };
    case 'lanePoint':
      if (hit.track?.locked) return { type: 'none' };
      return { type: 'lane', lane: hit.lane, points: hit.lane.points.filter((_, i) => i !== hit.index) };
    case 'lane': {
      if (hit.track?.locked) return { type: 'none' };
      const row = laneRow(s, p.y)!;
      const min = hit.lane.min ?? 0;
      const max = hit.lane.max ?? 1;
      const v = Math.min(
        max,
        Math.max(min, min + (1 - (p.y - row.top - 4) / Math.max(1, row.height - 8)) * (max - min)),
      );
      const points = [...hit.lane.points, { t, v, shape: 'linear' as const }].sort((a, b) => a.t - b.t);
      return { type: 'lane', lane: hit.lane, points };
    }
    default:
      return { type: 'none' };
  }
}

export type TimelineCommand = 'delete' | 'copy' | 'cut' | 'paste' | 'duplicate' | 'selectAll' | 'split' | 'deselect';

export type KeyAction =
  | { type: 'command'; command: TimelineCommand }
  | { type: 'zoom'; factor: number }
  | { type: 'deletePoints' }
  | { type: 'clearPoints' };

/**
 * What a key does in the focused timeline: after a lane interaction Delete removes the selected
 * points and Escape clears them; otherwise the edit commands (when on) and the zoom keys.
 */
export function keyAction(
  e: { key: string; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean; shiftKey?: boolean },
  o: { keyboardCommands: boolean; laneActive: boolean },
): KeyAction | null {
  const mod = !!(e.ctrlKey || e.metaKey);
  const plain = !mod && !e.altKey;
  if (o.laneActive && plain && (e.key === 'Delete' || e.key === 'Backspace')) return { type: 'deletePoints' };
  if (o.laneActive && e.key === 'Escape') return { type: 'clearPoints' };
  if (e.key === '+' || e.key === '=') return plain ? { type: 'zoom', factor: 1.4 } : null;
  if (e.key === '-' || e.key === '_') return plain ? { type: 'zoom', factor: 1 / 1.4 } : null;
  if (!o.keyboardCommands) return null;
  if (plain && !e.shiftKey && (e.key === 'Delete' || e.key === 'Backspace'))
    return { type: 'command', command: 'delete' };
  if (e.key === 'Escape') return { type: 'command', command: 'deselect' };
  if (mod && !e.altKey) {
    const map: Record<string, TimelineCommand> = { c: 'copy', x: 'cut', v: 'paste', d: 'duplicate', a: 'selectAll' };
    const c = map[e.key.toLowerCase()];
    return c ? { type: 'command', command: c } : null;
  }
  if (plain && !e.shiftKey && e.key.toLowerCase() === 's') return { type: 'command', command: 'split' };
  return null;
}

/** A wheel delta in pixels: lines count 16 px, pages a view's size. */
export const wheelPixels = (delta: number, mode: number, page: number) =>
  mode === 1 ? delta * 16 : mode === 2 ? delta * page : delta;

/** The view that keeps a playing playhead in sight: past 92 % of the width (or before 0) it sits at 8 %. */
export function followView(view: TimelineView, playheadMs: number): TimelineView | null {
  const x = timeToX(view, playheadMs);
  if (x >= 0 && x <= 0.92 * view.width) return null;
  return { ...view, startMs: playheadMs - (0.08 * view.width) / view.pxPerMs };
}
