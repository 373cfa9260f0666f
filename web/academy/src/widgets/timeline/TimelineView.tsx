// The timeline editor: a canvas that draws tracks, clips, keys, lanes, grids, markers, the loop,
// the playhead and a minimap from its props, and reports every edit as an event. It owns no project
// data: only the view (time window, zoom, vertical scroll) and the gesture in progress.
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useL } from '../../lang';
import {
  DEFAULT_THEME,
  drawHeaders,
  drawMinimapBands,
  drawMinimapOverlay,
  drawTimeline,
  headerButtons,
  imageSize,
  minimapSpan,
  type MinimapScene,
  type TimelinePeaks,
  type TimelineTheme,
} from './draw';
import type { ClipPlacement } from './edit';
import { formatTime } from './grid';
import { hitTest, scrollThumbAt, type Hit } from './hit';
import {
  doubleClickAction,
  dragGesture,
  externalDropAt,
  followView,
  keyAction,
  pressGesture,
  wheelPixels,
  type ClipsChangeKind,
  type EditMode,
  type EditScene,
  type Emit,
  type ExternalDragPreview,
  type Gesture,
  type PointSelection,
  type PointerIn,
  type Preview,
  type TimelineCommand,
} from './interaction';
import {
  clampScrollY,
  clampStart,
  clampZoom,
  DEFAULT_HEADER_WIDTH,
  DEFAULT_WAVEFORM_HEIGHT,
  fitView,
  hScrollThumb,
  layoutRows,
  MARKER_STRIP_BOTTOM,
  MINIMAP_HEIGHT,
  pinchView,
  rowAt,
  scrollToTime as scrollViewTo,
  timeToX,
  vScrollThumb,
  xToTime,
  zoomAround,
  zoomToRange as zoomViewToRange,
  type Row,
} from './layout';
import type {
  LanePoint,
  SnapSetting,
  TimelineClip,
  TimelineFolder,
  TimelineKey,
  TimelineLane,
  TimelineLoop,
  TimelineMarker,
  TimelineTempo,
  TimelineTrack,
  TimelineView as ViewWindow,
} from './types';

export type { ClipPlacement, ClipsChangeKind, EditMode, ExternalDragPreview, TimelineCommand };

export interface TrackEdit {
  collapsed?: boolean;
  name?: string;
  muted?: boolean;
  solo?: boolean;
  showLanes?: boolean;
  locked?: boolean;
  height?: number;
}

export interface TimelineViewProps {
  tracks: readonly TimelineTrack[];
  pinnedLanes?: readonly TimelineLane[];
  durationMs: number;
  peaks?: TimelinePeaks;
  audioOffsetMs?: number;
  waveformHeight?: number;
  headerWidth?: number;
  tempo?: TimelineTempo;
  markers?: readonly TimelineMarker[];
  loop?: TimelineLoop;
  snap?: SnapSetting;
  editMode?: EditMode;
  playheadMs?: number;
  playing?: boolean;
  getLiveTime?: () => number;
  followPlayhead?: boolean;
  selectedClipIds?: readonly string[];
  selectedTrackId?: string;
  selectedKeyIds?: readonly string[];
  initialView?: { startMs: number; pxPerMs: number };
  folders?: readonly TimelineFolder[];
  hiddenTrackIds?: readonly string[];
  keyboardCommands?: boolean;
  showMinimap?: boolean;
  theme?: Partial<TimelineTheme>;
  textScale?: number;
  /**
   * A clip's thumbnail, drawn at the left of the clip's body once the clip shows at least 48 px wide.
   * Asked once per clip object; a picture is copied once, so a changed picture needs a new object.
   */
  getClipThumbnail?: (clip: TimelineClip, track: TimelineTrack) => CanvasImageSource | null | undefined;
  /** What the corner above the track headers shows in place of the playhead time. */
  renderCorner?: () => ReactNode;
  /** The canvas height in CSS pixels; by default the rows' height (at most 480). */
  height?: number;
  className?: string;
  ariaLabel?: string;

  onSeek?: (ms: number) => void;
  onScrubStart?: () => void;
  onScrubEnd?: () => void;
  onSelectClips?: (ids: string[]) => void;
  onSelectTrack?: (id: string) => void;
  onSelectKeys?: (ids: string[]) => void;
  onClipsChange?: (changes: ClipPlacement[], kind: ClipsChangeKind) => void;
  onRollEdit?: (left: TimelineClip, right: TimelineClip, cut: number) => void;
  onSlip?: (clip: TimelineClip, deltaMs: number) => void;
  onClipFadeChange?: (clip: TimelineClip, change: { fadeIn?: number; fadeOut?: number }) => void;
  onLaneChange?: (lane: TimelineLane, points: LanePoint[]) => void;
  onLoopChange?: (loop: TimelineLoop) => void;
  onMarkerChange?: (marker: TimelineMarker, change: { t?: number; endT?: number }) => void;
  onMarkerAdd?: (ms: number) => void;
  onMarkerDoubleClick?: (marker: TimelineMarker) => void;
  onKeysChange?: (keys: { id: string; trackId: string; t: number }[]) => void;
  onKeyDoubleClick?: (key: TimelineKey, track: TimelineTrack) => void;
  onClipDoubleClick?: (clip: TimelineClip, track: TimelineTrack) => void;
  onEmptyDoubleClick?: (track: TimelineTrack, ms: number) => void;
  onFolderToggle?: (folderId: string) => void;
  onAnnotationClick?: (annotationId: string, track: TimelineTrack) => void;
  onContextMenu?: (hit: Hit, ms: number, position: { x: number; y: number }) => void;
  onCommand?: (command: TimelineCommand) => void;
  onTrackChange?: (track: TimelineTrack, edit: TrackEdit) => void;
  onTrackReorder?: (track: TimelineTrack, index: number) => void;
  /** Something dragged in from outside is over a track at ms: what to draw for it, or nothing. */
  onExternalDragOver?: (track: TimelineTrack, ms: number, event: DragEvent) => ExternalDragPreview | null | undefined;
  /** Something dragged in from outside was dropped on a track, to start at `start` (snapped). */
  onExternalDrop?: (track: TimelineTrack, start: number, event: DragEvent) => void;
  onViewChange?: (view: { startMs: number; pxPerMs: number }) => void;
}

export interface TimelineViewHandle {
  zoomToFit(): void;
  /** Zooms around the playhead when it is in view, else around the centre. */
  zoomBy(factor: number): void;
  zoomToRange(a: number, b: number): void;
  scrollToTime(ms: number, nearest?: boolean): void;
  getView(): ViewWindow & { scrollY: number };
  redraw(): void;
  focus(): void;
}

const EDGE_SCROLL_PX = 24;
const EDGE_SCROLL_RATE = 0.6;
const MAX_AUTO_HEIGHT = 480;
const REORDER_PX = 5;

type HeaderGesture =
  | { kind: 'resize'; track: TimelineTrack; y0: number; h0: number; h: number }
  | { kind: 'reorder'; track: TimelineTrack; y0: number; moved: boolean; insertAt: number | null }
  | { kind: 'minimap'; mode: 'move' | 'left' | 'right'; x0: number; view: ViewWindow; total: number }
  | { kind: 'pan'; x0: number; y0: number; view: ViewWindow; scrollY: number }
  | { kind: 'pinch'; ids: [number, number]; from: [Point, Point]; view: ViewWindow }
  | { kind: 'thumb'; axis: 'h' | 'v'; p0: number; from: number; per: number };

type Point = { x: number; y: number };

interface Live {
  view: ViewWindow;
  scrollY: number;
  gesture: Gesture;
  other: HeaderGesture | null;
  lastPointer: PointerIn | null;
  outcome: { preview: Preview; emits: Emit[] };
  points: PointSelection | null;
  laneActive: boolean;
  liveT: number | null;
  drawQueued: boolean;
  autoScroll: number;
  /** The lane point the last press added, and when: the double-click that follows keeps it. */
  added: { laneId: string; t: number; at: number } | null;
  /** Touches on the canvas by pointer id (canvas pixels). */
  touches: Map<number, Point>;
  /** What a drag from outside would drop, while one is over the tracks. */
  drop: { preview: ExternalDragPreview | null } | null;
}

const modOf = (e: { ctrlKey: boolean; metaKey: boolean }) => e.ctrlKey || e.metaKey;

export const TimelineView = forwardRef<TimelineViewHandle, TimelineViewProps>(function TimelineView(props, ref) {
  const l = useL();
  const headerWidth = props.headerWidth ?? DEFAULT_HEADER_WIDTH;
  const waveformHeight = props.peaks ? (props.waveformHeight ?? DEFAULT_WAVEFORM_HEIGHT) : 0;
  const showMinimap = props.showMinimap ?? true;
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const [boxWidth, setBoxWidth] = useState(0);
  const [rename, setRename] = useState<{ track: TimelineTrack; top: number; value: string } | null>(null);
  const width = Math.max(headerWidth + 100, boxWidth || 800);
  const timeWidth = width - headerWidth;

  const layout = useMemo(
    () =>
      layoutRows({
        tracks: props.tracks,
        ...(props.folders ? { folders: props.folders } : {}),
        ...(props.hiddenTrackIds ? { hiddenTrackIds: props.hiddenTrackIds } : {}),
        ...(props.pinnedLanes ? { pinnedLanes: props.pinnedLanes } : {}),
        waveformHeight,
      }),
    [props.tracks, props.folders, props.hiddenTrackIds, props.pinnedLanes, waveformHeight],
  );
  const height =
    props.height ??
    Math.min(MAX_AUTO_HEIGHT, layout.scrollTop + layout.contentHeight + 6 + (showMinimap ? MINIMAP_HEIGHT : 0));

  const mainHeight = height - (showMinimap ? MINIMAP_HEIGHT : 0);
  const bandsRef = useRef<HTMLCanvasElement | null>(null);
  const overlayRef = useRef<HTMLCanvasElement | null>(null);
  const bandsKey = useRef<{ rows: unknown; w: number; total: number; colours: unknown } | null>(null);
  const headersRef = useRef<HTMLCanvasElement | null>(null);
  const headersKey = useRef<unknown[] | null>(null);

  const live = useRef<Live | null>(null);
  if (!live.current) {
    const v = props.initialView
      ? { ...props.initialView, startMs: props.initialView.startMs, width: timeWidth }
      : fitView(timeWidth, props.durationMs);
    live.current = {
      view: { ...v, pxPerMs: clampZoom(v.pxPerMs), width: timeWidth },
      scrollY: 0,
      gesture: { kind: 'none' },
      other: null,
      lastPointer: null,
      outcome: { preview: {}, emits: [] },
      points: null,
      laneActive: false,
      liveT: null,
      drawQueued: false,
      autoScroll: 0,
      added: null,
      touches: new Map(),
      drop: null,
    };
  }
  const st = live.current;
  st.view = { ...st.view, width: timeWidth };
  const propsRef = useRef(props);
  propsRef.current = props;

  const playhead = () => (props.playing && st.liveT !== null ? st.liveT : (props.playheadMs ?? 0));

  const scene = (): EditScene => {
    const p = propsRef.current;
    return {
      view: st.view,
      layout,
      scrollY: st.scrollY,
      tracks: p.tracks,
      ...(p.markers ? { markers: p.markers } : {}),
      ...(p.loop ? { loop: p.loop } : {}),
      ...(p.tempo ? { tempo: p.tempo } : {}),
      snap: p.snap ?? 'beat',
      editMode: p.editMode ?? 'normal',
      durationMs: p.durationMs,
      playheadMs: playhead(),
      selectedClipIds: p.selectedClipIds ?? [],
      selectedKeyIds: p.selectedKeyIds ?? [],
      selectedPoints: st.points,
    };
  };

  const draw = () => {
    st.drawQueued = false;
    const canvas = canvasRef.current;
    // Opaque: the timeline paints every pixel, so the page need not blend it.
    const ctx = canvas?.getContext('2d', { alpha: false });
    if (!canvas || !ctx) return;
    const p = propsRef.current;
    const dpr = typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1;
    const W = Math.round(width * dpr);
    const H = Math.round(mainHeight * dpr);
    if (canvas.width !== W) canvas.width = W;
    if (canvas.height !== H) canvas.height = H;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const other = st.other;
    const theme = p.theme ? { ...DEFAULT_THEME, ...p.theme } : DEFAULT_THEME;
    drawTimeline(ctx, {
      width,
      height: mainHeight,
      headerWidth,
      theme,
      textScale: p.textScale ?? 1,
      view: st.view,
      layout,
      scrollY: st.scrollY,
      tracks: p.tracks,
      markers: p.markers ?? [],
      ...(p.loop ? { loop: p.loop } : {}),
      ...(p.tempo ? { tempo: p.tempo } : {}),
      durationMs: p.durationMs,
      playheadMs: playhead(),
      selectedClipIds: new Set(p.selectedClipIds ?? []),
      selectedKeyIds: new Set(p.selectedKeyIds ?? []),
      ...(p.selectedTrackId !== undefined ? { selectedTrackId: p.selectedTrackId } : {}),
      selectedPoints: st.points,
      ...(p.peaks ? { peaks: p.peaks } : {}),
      audioOffsetMs: p.audioOffsetMs ?? 0,
      preview: st.outcome.preview,
      insertAt: other?.kind === 'reorder' && other.moved ? other.insertAt : null,
      ...(p.getClipThumbnail ? { thumbnail } : {}),
      cornerTaken: !!p.renderCorner,
    });
    drawHeaderLayer(dpr, theme);
    if (showMinimap) drawMinimap(dpr, theme);
  };

  // The headers: redrawn only when what they show changes.
  const drawHeaderLayer = (dpr: number, theme: typeof DEFAULT_THEME) => {
    const canvas = headersRef.current;
    if (!canvas) return;
    const p = propsRef.current;
    const other = st.other;
    const insertAt = other?.kind === 'reorder' && other.moved ? other.insertAt : null;
    const key = [layout, st.scrollY, headerWidth, mainHeight, dpr, p.theme, p.textScale, insertAt];
    const old = headersKey.current;
    if (old && old.length === key.length && old.every((v, i) => v === key[i])) return;
    headersKey.current = key;
    const W = Math.round(headerWidth * dpr);
    const H = Math.round(mainHeight * dpr);
    if (canvas.width !== W) canvas.width = W;
    if (canvas.height !== H) canvas.height = H;
    const g = canvas.getContext('2d');
    if (!g) return;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    drawHeaders(g, {
      headerWidth,
      height: mainHeight,
      layout,
      scrollY: st.scrollY,
      theme,
      textScale: p.textScale ?? 1,
      insertAt,
    });
  };

  // The minimap: its bands redrawn only when the rows or the span change, the overlay every time.
  const drawMinimap = (dpr: number, theme: typeof DEFAULT_THEME) => {
    const p = propsRef.current;
    const m: MinimapScene = {
      headerWidth,
      width,
      view: st.view,
      layout,
      durationMs: p.durationMs,
      markers: p.markers ?? [],
      ...(p.loop ? { loop: p.loop } : {}),
      playheadMs: playhead(),
      preview: st.outcome.preview,
      theme,
    };
    const total = minimapSpan(m);
    const key = bandsKey.current;
    const bands = bandsRef.current;
    const W = Math.round(width * dpr);
    const H = Math.round(MINIMAP_HEIGHT * dpr);
    if (bands && (!key || key.rows !== layout.rows || key.w !== W || key.total !== total || key.colours !== p.theme)) {
      bands.width = W;
      bands.height = H;
      const g = bands.getContext('2d');
      if (g) {
        g.setTransform(dpr, 0, 0, dpr, 0, 0);
        drawMinimapBands(g, m);
      }
      bandsKey.current = { rows: layout.rows, w: W, total, colours: p.theme };
    }
    const overlay = overlayRef.current;
    const g = overlay?.getContext('2d');
    if (!overlay || !g) return;
    if (overlay.width !== W) overlay.width = W;
    if (overlay.height !== H) overlay.height = H;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    drawMinimapOverlay(g, m);
  };
  const drawRef = useRef(draw);
  drawRef.current = draw;

  // Thumbnails: asked once per clip object (and per thumbnail function); an image still loading is
  // skipped and redraws the view once it has loaded. Each picture is copied once, at most 96 px
  // tall, into a bitmap in memory: drawing from another canvas (or a bitmap on the graphics card)
  // costs a transfer per clip and frame, a bitmap in memory is uploaded once.
  const thumbs = useRef<{ fn: unknown; byClip: WeakMap<TimelineClip, CanvasImageSource | null> } | null>(null);
  const loading = useRef(new WeakSet<object>());
  const rasters = useRef(new WeakMap<object, CanvasImageSource | null>());
  const raster = (image: CanvasImageSource): CanvasImageSource | null => {
    const kept = rasters.current.get(image);
    if (kept !== undefined) return kept;
    if (typeof createImageBitmap !== 'function' || typeof document === 'undefined') return image;
    const [iw, ih] = imageSize(image);
    if (!iw || !ih) return null;
    const h = Math.min(ih, 96);
    const w = Math.max(1, Math.round((iw * h) / ih));
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    if (!g) return image;
    try {
      g.drawImage(image, 0, 0, w, h);
      rasters.current.set(image, null);
      createImageBitmap(g.getImageData(0, 0, w, h)).then(
        (bitmap) => {
          rasters.current.set(image, bitmap);
          requestDraw();
        },
        () => rasters.current.set(image, image),
      );
      return null;
    } catch {
      // A picture from another origin cannot be read back: drawn as it is.
      rasters.current.set(image, image);
      return image;
    }
  };
  const thumbnail = (clip: TimelineClip, track: TimelineTrack): CanvasImageSource | null => {
    const fn = propsRef.current.getClipThumbnail;
    if (!fn) return null;
    let cache = thumbs.current;
    if (!cache || cache.fn !== fn) cache = thumbs.current = { fn, byClip: new WeakMap() };
    let image = cache.byClip.get(clip);
    if (image === undefined) {
      image = fn(clip, track) ?? null;
      cache.byClip.set(clip, image);
    }
    if (typeof HTMLImageElement !== 'undefined' && image instanceof HTMLImageElement) {
      if (image.complete && image.naturalWidth > 0) return raster(image);
      if (!loading.current.has(image)) {
        loading.current.add(image);
        image.addEventListener('load', () => requestDraw(), { once: true });
      }
      return null;
    }
    return image ? raster(image) : null;
  };

  const requestDraw = useCallback(() => {
    const s = live.current!;
    if (s.drawQueued) return;
    s.drawQueued = true;
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => drawRef.current());
    else drawRef.current();
  }, []);

  const setView = (v: { startMs: number; pxPerMs: number }) => {
    const pxPerMs = clampZoom(v.pxPerMs);
    const next = { startMs: v.startMs, pxPerMs, width: timeWidth };
    const startMs = clampStart(next, propsRef.current.durationMs);
    if (startMs === st.view.startMs && pxPerMs === st.view.pxPerMs) return;
    st.view = { ...next, startMs };
    // The window on the element too, for a browser check that cannot see the canvas's state.
    if (boxRef.current) boxRef.current.dataset.viewStart = String(startMs);
    propsRef.current.onViewChange?.({ startMs, pxPerMs });
    requestDraw();
  };
  const setScrollY = (y: number) => {
    const next = clampScrollY(layout, y, mainHeight);
    if (next !== st.scrollY) {
      st.scrollY = next;
      requestDraw();
    }
  };

  // Redraw whenever the inputs change.
  useEffect(() => {
    requestDraw();
  });

  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    setBoxWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setBoxWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Playback: every display frame with the live time; the view follows the playhead.
  useEffect(() => {
    if (!props.playing || typeof requestAnimationFrame !== 'function') {
      st.liveT = null;
      requestDraw();
      return;
    }
    let id = 0;
    const tick = () => {
      const p = propsRef.current;
      st.liveT = p.getLiveTime ? p.getLiveTime() : (p.playheadMs ?? 0);
      if ((p.followPlayhead ?? true) && st.gesture.kind === 'none' && !st.other) {
        const v = followView(st.view, st.liveT);
        if (v) setView(v);
      }
      drawRef.current();
      id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.playing]);

  const dispatch = (emits: readonly Emit[]) => {
    const p = propsRef.current;
    for (const e of emits) {
      switch (e.type) {
        case 'selectClips':
          p.onSelectClips?.(e.ids);
          break;
        case 'selectKeys':
          p.onSelectKeys?.(e.ids);
          break;
        case 'selectTrack':
          p.onSelectTrack?.(e.id);
          break;
        case 'selectPoints':
          st.points = e.selection;
          st.laneActive = true;
          break;
        case 'seek':
          p.onSeek?.(e.t);
          break;
        case 'scrubStart':
          p.onScrubStart?.();
          break;
        case 'scrubEnd':
          p.onScrubEnd?.();
          break;
        case 'clipsChange':
          p.onClipsChange?.(e.changes, e.kind);
          break;
        case 'rollEdit':
          p.onRollEdit?.(e.left, e.right, e.cut);
          break;
        case 'slip':
          p.onSlip?.(e.clip, e.delta);
          break;
        case 'fade':
          p.onClipFadeChange?.(e.clip, e.change);
          break;
        case 'loop':
          p.onLoopChange?.(e.loop);
          break;
        case 'marker':
          p.onMarkerChange?.(e.marker, e.change);
          break;
        case 'keys':
          p.onKeysChange?.(e.keys);
          break;
        case 'lane':
          p.onLaneChange?.(e.lane, e.points);
          break;
      }
    }
  };

  const pointer = (e: {
    clientX: number;
    clientY: number;
    shiftKey: boolean;
    ctrlKey: boolean;
    metaKey: boolean;
    altKey: boolean;
  }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return {
      cx: e.clientX - r.left,
      cy: e.clientY - r.top,
      shift: e.shiftKey,
      mod: modOf(e),
      alt: e.altKey,
    };
  };

  const trackRowAt = (y: number): Extract<Row, { kind: 'track' }> | null => {
    const row = rowAt(layout, y, st.scrollY);
    return row && row.kind === 'track' ? row : null;
  };

  const step = (p: PointerIn) => {
    st.lastPointer = p;
    st.outcome = dragGesture(scene(), st.gesture, p);
    if (st.gesture.kind === 'scrub') dispatch(st.outcome.emits);
    requestDraw();
  };

  // While dragging within 24 px of either edge, the view scrolls by 0.6 × the depth per frame.
  const autoScroll = () => {
    st.autoScroll = 0;
    const p = st.lastPointer;
    if (!p || st.gesture.kind === 'none' || st.gesture.kind === 'scrub') return;
    const depth =
      p.x < EDGE_SCROLL_PX
        ? p.x - EDGE_SCROLL_PX
        : p.x > timeWidth - EDGE_SCROLL_PX
          ? p.x - (timeWidth - EDGE_SCROLL_PX)
          : 0;
    if (depth === 0) return;
    setView({ startMs: st.view.startMs + (EDGE_SCROLL_RATE * depth) / st.view.pxPerMs, pxPerMs: st.view.pxPerMs });
    step(p);
    if (typeof requestAnimationFrame === 'function') st.autoScroll = requestAnimationFrame(autoScroll);
  };

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    boxRef.current?.focus({ preventScroll: true });
    if (e.button === 2) return;
    const q = pointer(e);
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // Not every pointer can be captured (synthetic events).
    }
    if (e.pointerType === 'touch') {
      st.touches.set(e.pointerId, { x: q.cx, y: q.cy });
      if (st.touches.size === 2) {
        // A second touch turns whatever the first began into a pinch; nothing of that is reported.
        if (st.gesture.kind === 'scrub') dispatch([{ type: 'scrubEnd' }]);
        st.gesture = { kind: 'none' };
        st.outcome = { preview: {}, emits: [] };
        const [a, b] = [...st.touches.entries()];
        st.other = { kind: 'pinch', ids: [a![0], b![0]], from: [a![1], b![1]], view: st.view };
        requestDraw();
        return;
      }
      if (st.touches.size > 2) return;
    }
    if (e.button === 0 && q.cy < mainHeight) {
      const h = hScrollThumb(st.view, props.durationMs);
      const v = vScrollThumb(layout, st.scrollY, mainHeight);
      const axis = scrollThumbAt({ headerWidth, width, height: mainHeight, h, v }, q.cx, q.cy);
      if (axis === 'h' && h) {
        st.other = { kind: 'thumb', axis, p0: q.cx, from: st.view.startMs, per: h.msPerPx };
        return;
      }
      if (axis === 'v' && v) {
        st.other = { kind: 'thumb', axis, p0: q.cy, from: st.scrollY, per: v.rowsPerPx };
        return;
      }
    }
    if (e.button === 1 || (e.pointerType === 'touch' && q.cy >= MARKER_STRIP_BOTTOM)) {
      e.preventDefault();
      st.other = { kind: 'pan', x0: q.cx, y0: q.cy, view: st.view, scrollY: st.scrollY };
      return;
    }
    if (e.button !== 0) return;
    if (showMinimap && q.cy >= mainHeight) {
      if (q.cx < headerWidth) return;
      const total = minimapSpan({ durationMs: props.durationMs, view: st.view });
      const k = timeWidth / total;
      const x = q.cx - headerWidth;
      const a = st.view.startMs * k;
      const b = a + (timeWidth / st.view.pxPerMs) * k;
      let mode: 'move' | 'left' | 'right' = 'move';
      if (Math.abs(x - a) <= 5) mode = 'left';
      else if (Math.abs(x - b) <= 5) mode = 'right';
      else if (x < a || x > b) {
        // A press outside the window centres it there.
        setView({ startMs: x / k - timeWidth / st.view.pxPerMs / 2, pxPerMs: st.view.pxPerMs });
      }
      st.other = { kind: 'minimap', mode, x0: x, view: st.view, total };
      return;
    }
    if (q.cx < headerWidth) {
      if (q.cy < MARKER_STRIP_BOTTOM) return;
      const row = trackRowAt(q.cy);
      if (!row) return;
      const top = row.top;
      const button = headerButtons(row.track, top, headerWidth, row.height).find(
        (b) => q.cx >= b.x && q.cx <= b.x + b.w && q.cy >= b.y && q.cy <= b.y + b.h,
      );
      const t = row.track;
      const on = props.onTrackChange;
      if (button) {
        if (button.id === 'collapse') on?.(t, { collapsed: !t.collapsed });
        else if (button.id === 'mute') on?.(t, { muted: !t.muted });
        else if (button.id === 'solo') on?.(t, { solo: !t.solo });
        else if (button.id === 'lock') on?.(t, { locked: !t.locked });
        else on?.(t, { showLanes: !t.showLanes });
        return;
      }
      props.onSelectTrack?.(t.id);
      if (q.cy >= top + row.height - 4 && !t.collapsed) {
        st.other = { kind: 'resize', track: t, y0: q.cy, h0: row.height, h: row.height };
      } else st.other = { kind: 'reorder', track: t, y0: q.cy, moved: false, insertAt: null };
      return;
    }
    const p: PointerIn = { x: q.cx - headerWidth, y: q.cy, shift: q.shift, mod: q.mod, alt: q.alt };
    st.points = null;
    st.laneActive = false;
    const started = pressGesture(scene(), p);
    if (started.hit.kind === 'annotation') props.onAnnotationClick?.(started.hit.annotation.id, started.hit.track);
    st.gesture = started.gesture;
    st.lastPointer = p;
    dispatch(started.emits);
    st.outcome = { preview: {}, emits: [] };
    if (st.gesture.kind !== 'none') st.outcome = dragGesture(scene(), st.gesture, p);
    requestDraw();
  };

  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const q = pointer(e);
    if (e.pointerType === 'touch' && st.touches.has(e.pointerId)) st.touches.set(e.pointerId, { x: q.cx, y: q.cy });
    const o = st.other;
    if (o) {
      if (o.kind === 'pinch') {
        const a = st.touches.get(o.ids[0]);
        const b = st.touches.get(o.ids[1]);
        if (a && b) {
          const at = (p: Point) => ({ x: p.x - headerWidth, y: p.y });
          setView(pinchView(o.view, [at(o.from[0]), at(o.from[1])], [at(a), at(b)], propsRef.current.durationMs));
        }
      } else if (o.kind === 'thumb') {
        if (o.axis === 'h') setView({ startMs: o.from + (q.cx - o.p0) * o.per, pxPerMs: st.view.pxPerMs });
        else setScrollY(o.from + (q.cy - o.p0) * o.per);
      } else if (o.kind === 'pan') {
        if (e.pointerType === 'touch' && st.touches.size > 1) return;
        setView({ startMs: o.view.startMs - (q.cx - o.x0) / o.view.pxPerMs, pxPerMs: o.view.pxPerMs });
        setScrollY(o.scrollY - (q.cy - o.y0));
      } else if (o.kind === 'minimap') {
        const k = timeWidth / o.total;
        const dx = q.cx - headerWidth - o.x0;
        const a = o.view.startMs * k;
        const b = a + (timeWidth / o.view.pxPerMs) * k;
        if (o.mode === 'move') setView({ startMs: o.view.startMs + dx / k, pxPerMs: o.view.pxPerMs });
        else {
          // Dragging an edge zooms; the window stays at least 4 px wide.
          const na = o.mode === 'left' ? Math.min(b - 4, a + dx) : a;
          const nb = o.mode === 'right' ? Math.max(a + 4, b + dx) : b;
          const span = (nb - na) / k;
          setView({ startMs: na / k, pxPerMs: timeWidth / span });
        }
      } else if (o.kind === 'resize') {
        o.h = Math.min(240, Math.max(28, o.h0 + q.cy - o.y0));
      } else if (o.kind === 'reorder') {
        if (Math.abs(q.cy - o.y0) > REORDER_PX) o.moved = true;
        if (o.moved) {
          const rows = layout.rows;
          const cy = q.cy - layout.scrollTop + st.scrollY;
          let idx = rows.findIndex((r) => r.kind === 'track' && cy < r.top + r.height / 2);
          if (idx < 0) idx = rows.length;
          o.insertAt = idx;
          requestDraw();
        }
      }
      return;
    }
    if (st.gesture.kind === 'none') {
      e.currentTarget.style.cursor = cursorFor(q.cx, q.cy);
      return;
    }
    step({ x: q.cx - headerWidth, y: q.cy, shift: q.shift, mod: q.mod, alt: q.alt });
    if (!st.autoScroll && typeof requestAnimationFrame === 'function')
      st.autoScroll = requestAnimationFrame(autoScroll);
  };

  const cursorFor = (cx: number, cy: number): string => {
    if (cx < headerWidth) return 'default';
    if (showMinimap && cy >= mainHeight) return 'grab';
    const thumb = scrollThumbAt(
      {
        headerWidth,
        width,
        height: mainHeight,
        h: hScrollThumb(st.view, props.durationMs),
        v: vScrollThumb(layout, st.scrollY, mainHeight),
      },
      cx,
      cy,
    );
    if (thumb) return 'default';
    const s = scene();
    const hit = hitTest(
      { view: s.view, layout, scrollY: st.scrollY, loop: s.loop, markers: s.markers },
      cx - headerWidth,
      cy,
    );
    if (hit.kind === 'clip') return hit.part === 'body' ? 'grab' : 'ew-resize';
    if (hit.kind === 'loop' && (hit.part === 'start' || hit.part === 'end')) return 'ew-resize';
    if (hit.kind === 'marker' || hit.kind === 'key' || hit.kind === 'lanePoint') return 'pointer';
    if (hit.kind === 'ruler' || hit.kind === 'waveform') return 'text';
    return 'default';
  };

  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.pointerType === 'touch') {
      const wasTouch = st.touches.delete(e.pointerId);
      const o = st.other;
      // A pinch ends with either of its touches; a touch left over does nothing until lifted.
      if (o?.kind === 'pinch') {
        if (o.ids.includes(e.pointerId)) {
          st.other = null;
          requestDraw();
        }
        return;
      }
      if (wasTouch && st.touches.size > 0 && !o && st.gesture.kind === 'none') return;
    }
    if (st.autoScroll && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(st.autoScroll);
    st.autoScroll = 0;
    const o = st.other;
    if (o) {
      st.other = null;
      if (o.kind === 'resize' && o.h !== o.h0) props.onTrackChange?.(o.track, { height: Math.round(o.h) });
      if (o.kind === 'reorder' && o.moved && o.insertAt !== null) {
        const order = layout.rows.filter((r) => r.kind === 'track').map((r) => (r.kind === 'track' ? r.track.id : ''));
        const before = layout.rows
          .slice(0, o.insertAt)
          .filter((r) => r.kind === 'track' && r.track.id !== o.track.id).length;
        if (order.indexOf(o.track.id) !== before) props.onTrackReorder?.(o.track, before);
      }
      requestDraw();
      return;
    }
    const g = st.gesture;
    if (g.kind === 'none') return;
    const q = pointer(e);
    const p: PointerIn = { x: q.cx - headerWidth, y: q.cy, shift: q.shift, mod: q.mod, alt: q.alt };
    const out = dragGesture(scene(), g, p);
    st.gesture = { kind: 'none' };
    st.outcome = { preview: {}, emits: [] };
    if (g.kind === 'scrub') dispatch([{ type: 'scrubEnd' }]);
    else dispatch(out.emits);
    if (g.kind === 'points' && g.added) {
      const lane = out.emits.find((x) => x.type === 'lane');
      const pt = lane && lane.type === 'lane' ? lane.points[g.pressed] : undefined;
      if (pt) st.added = { laneId: g.lane.id, t: pt.t, at: performance.now() };
    }
    requestDraw();
  };

  const onDoubleClick = (e: React.MouseEvent<HTMLDivElement>) => {
    const q = pointer(e);
    if (q.cx < headerWidth) {
      const row = trackRowAt(q.cy);
      if (row && q.cy < row.top + 20) setRename({ track: row.track, top: row.top, value: row.track.name });
      return;
    }
    const x = q.cx - headerWidth;
    // The first press of a double-click on an empty lane has added the point already.
    const added = st.added;
    st.added = null;
    if (added && performance.now() - added.at < 800) {
      const hit = hitTest(
        { view: st.view, layout, scrollY: st.scrollY, loop: props.loop, markers: props.markers },
        x,
        q.cy,
      );
      if (
        hit.kind === 'lanePoint' &&
        hit.lane.id === added.laneId &&
        Math.abs((hit.lane.points[hit.index]?.t ?? Infinity) - added.t) < 1
      )
        return;
    }
    const a = doubleClickAction(scene(), { x, y: q.cy, shift: q.shift, mod: q.mod, alt: q.alt });
    const p = props;
    switch (a.type) {
      case 'folderToggle':
        p.onFolderToggle?.(a.folderId);
        break;
      case 'clip':
        p.onClipDoubleClick?.(a.clip, a.track);
        break;
      case 'key':
        p.onKeyDoubleClick?.(a.key, a.track);
        break;
      case 'empty':
        p.onEmptyDoubleClick?.(a.track, a.t);
        break;
      case 'marker':
        p.onMarkerDoubleClick?.(a.marker);
        break;
      case 'markerAdd':
        p.onMarkerAdd?.(a.t);
        break;
      case 'lane':
        st.points = null;
        p.onLaneChange?.(a.lane, a.points);
        break;
    }
  };

  const onContextMenu = (e: React.MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const q = pointer(e);
    if (q.cx < headerWidth) return;
    const x = q.cx - headerWidth;
    const hit = hitTest(
      { view: st.view, layout, scrollY: st.scrollY, loop: props.loop, markers: props.markers },
      x,
      q.cy,
    );
    if (hit.kind === 'clip' && !(props.selectedClipIds ?? []).includes(hit.clip.id))
      props.onSelectClips?.([hit.clip.id]);
    if (hit.kind === 'lanePoint') {
      st.points = { laneId: hit.lane.id, indices: [hit.index] };
      st.laneActive = true;
      requestDraw();
    }
    props.onContextMenu?.(hit, xToTime(st.view, x), { x: e.clientX, y: e.clientY });
  };

  // Drags from outside (files, library items): drawn as the clip to be, snapped like a clip drag.
  const dropPointer = (e: React.DragEvent<HTMLDivElement>): PointerIn => {
    const q = pointer(e);
    return { x: q.cx - headerWidth, y: q.cy, mod: q.mod };
  };
  const clearDrop = () => {
    if (!st.drop) return;
    st.drop = null;
    if (st.gesture.kind === 'none') st.outcome = { preview: {}, emits: [] };
    requestDraw();
  };
  const onDragOver = (e: React.DragEvent<HTMLDivElement>) => {
    const p = propsRef.current;
    if (!p.onExternalDrop && !p.onExternalDragOver) return;
    const q = dropPointer(e);
    const at = externalDropAt(scene(), q);
    if (!at) {
      clearDrop();
      return;
    }
    e.preventDefault();
    const preview = p.onExternalDragOver?.(at.track, at.start, e.nativeEvent) ?? null;
    const placed = preview ? (externalDropAt(scene(), q, preview.durationMs) ?? at) : at;
    st.drop = { preview };
    st.outcome = {
      preview: {
        ...(preview
          ? {
              ghosts: [
                {
                  id: '',
                  trackId: placed.track.id,
                  start: placed.start,
                  end: placed.start + Math.max(0, preview.durationMs),
                  color: preview.color,
                  label: preview.label,
                },
              ],
            }
          : {}),
        readout: formatTime(placed.start, p.tempo),
        snap: placed.snap,
      },
      emits: [],
    };
    requestDraw();
  };
  const onDragLeave = (e: React.DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget;
    if (to instanceof Node && e.currentTarget.contains(to)) return;
    clearDrop();
  };
  const onDrop = (e: React.DragEvent<HTMLDivElement>) => {
    const p = propsRef.current;
    const preview = st.drop?.preview;
    clearDrop();
    if (!p.onExternalDrop && !p.onExternalDragOver) return;
    const at = externalDropAt(scene(), dropPointer(e), preview?.durationMs);
    if (!at) return;
    e.preventDefault();
    p.onExternalDrop?.(at.track, at.start, e.nativeEvent);
  };

  // Wheel: not passive, so that the page does not scroll under a zoom.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = canvas.getBoundingClientRect();
      const x = e.clientX - r.left - headerWidth;
      const y = e.clientY - r.top;
      const s = live.current!;
      const dx = wheelPixels(e.deltaX, e.deltaMode, s.view.width);
      const dy = wheelPixels(e.deltaY, e.deltaMode, height);
      if (e.ctrlKey || e.metaKey) {
        const v = zoomAround(s.view, Math.exp(-0.0025 * dy), Math.max(0, x), propsRef.current.durationMs);
        setView(v);
      } else if (e.shiftKey || y < MARKER_STRIP_BOTTOM) {
        const d = dx !== 0 ? dx : dy;
        setView({ startMs: s.view.startMs + d / s.view.pxPerMs, pxPerMs: s.view.pxPerMs });
      } else {
        if (dx) setView({ startMs: s.view.startMs + dx / s.view.pxPerMs, pxPerMs: s.view.pxPerMs });
        if (dy) setScrollY(s.scrollY + dy);
      }
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  });

  const zoomBy = (factor: number) => {
    const x = timeToX(st.view, playhead());
    const anchor = x >= 0 && x <= timeWidth ? x : timeWidth / 2;
    setView(zoomAround(st.view, factor, anchor, propsRef.current.durationMs));
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== boxRef.current) return;
    const a = keyAction(e, {
      keyboardCommands: props.keyboardCommands ?? true,
      laneActive: st.laneActive && !!st.points,
    });
    if (!a) return;
    e.preventDefault();
    if (a.type === 'zoom') zoomBy(a.factor);
    else if (a.type === 'command') props.onCommand?.(a.command);
    else if (a.type === 'clearPoints') {
      st.points = null;
      requestDraw();
    } else if (a.type === 'deletePoints' && st.points) {
      const sel = st.points;
      const lane =
        props.pinnedLanes?.find((l) => l.id === sel.laneId) ??
        props.tracks.flatMap((t) => (t.locked ? [] : (t.lanes ?? []))).find((l) => l.id === sel.laneId);
      st.points = null;
      if (lane)
        props.onLaneChange?.(
          lane,
          lane.points.filter((_, i) => !sel.indices.includes(i)),
        );
    }
  };

  useImperativeHandle(ref, () => ({
    zoomToFit: () => setView(fitView(timeWidth, propsRef.current.durationMs)),
    zoomBy,
    zoomToRange: (a, b) => setView(zoomViewToRange(st.view, a, b, propsRef.current.durationMs)),
    scrollToTime: (ms, nearest = false) => setView(scrollViewTo(st.view, ms, propsRef.current.durationMs, nearest)),
    getView: () => ({ ...st.view, scrollY: st.scrollY }),
    redraw: () => drawRef.current(),
    focus: () => boxRef.current?.focus(),
  }));

  const commitRename = (value: string) => {
    const r = rename;
    setRename(null);
    const name = value.trim();
    if (r && name && name !== r.track.name) props.onTrackChange?.(r.track, { name });
  };

  return (
    <div
      ref={boxRef}
      className={['tl-view', props.className ?? ''].filter(Boolean).join(' ')}
      tabIndex={0}
      role="application"
      aria-label={props.ariaLabel ?? l('Časová osa', 'Timeline')}
      onKeyDown={onKeyDown}
      style={{ position: 'relative', width: '100%', height, outline: 'none', touchAction: 'none' }}
    >
      <div
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      >
        <canvas ref={canvasRef} style={{ width, height: mainHeight, display: 'block' }} />
        <canvas
          ref={headersRef}
          aria-hidden="true"
          style={{
            position: 'absolute',
            left: 0,
            top: 0,
            width: headerWidth,
            height: mainHeight,
            pointerEvents: 'none',
          }}
        />
        {showMinimap && (
          <div style={{ position: 'relative', width, height: MINIMAP_HEIGHT }}>
            <canvas ref={bandsRef} style={{ position: 'absolute', inset: 0, width, height: MINIMAP_HEIGHT }} />
            <canvas ref={overlayRef} style={{ position: 'absolute', inset: 0, width, height: MINIMAP_HEIGHT }} />
          </div>
        )}
      </div>
      {props.renderCorner && (
        <div
          className="tl-corner"
          style={{ position: 'absolute', left: 0, top: 0, width: headerWidth - 1, height: MARKER_STRIP_BOTTOM }}
        >
          {props.renderCorner()}
        </div>
      )}
      {rename && (
        <input
          className="tl-rename"
          aria-label={l('Název stopy', 'Track name')}
          autoFocus
          value={rename.value}
          style={{ position: 'absolute', left: 24, top: rename.top + 2, width: headerWidth - 90, height: 20 }}
          onChange={(e) => setRename({ ...rename, value: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commitRename(rename.value);
            else if (e.key === 'Escape') setRename(null);
          }}
          onBlur={() => setRename(null)}
        />
      )}
    </div>
  );
});
