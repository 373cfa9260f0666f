// Drawing the timeline on a 2D canvas in one pass: rows and grid, clips (only those in view), keys,
// annotations and lane curves, the pinned rows, the loop bar, ruler and marker strip, the playhead,
// the snap target, the marquee and readout, the track headers, the minimap and the scrollbars.
// Colours derived from a clip's colour are computed once per colour and kept.
import { laneValueAt, sampleStepMs, segmentEase } from './curves';
import type { PointSelection, Preview } from './interaction';
import { bezierHandles } from './interaction';
import { beatGridLines, formatTime, timeGridLines, timeStep } from './grid';
import { laneValueToY } from './hit';
import {
  LOOP_BAR_BOTTOM,
  MARKER_STRIP_BOTTOM,
  MINIMAP_HEIGHT,
  RULER_BOTTOM,
  hScrollThumb,
  timeToX,
  vScrollThumb,
  type Layout,
  type Row,
} from './layout';
import {
  ANNOTATION_COLORS,
  type LanePoint,
  type TimelineClip,
  type TimelineLane,
  type TimelineLoop,
  type TimelineMarker,
  type TimelineTempo,
  type TimelineTrack,
  type TimelineView,
} from './types';

export interface TimelineTheme {
  background: string;
  altRow: string;
  ruler: string;
  gridSub: string;
  gridBeat: string;
  gridBar: string;
  text: string;
  mutedText: string;
  faintText: string;
  playhead: string;
  loopOff: string;
  selection: string;
  waveform: string;
  waveformPeak: string;
  snap: string;
  rowLine: string;
  laneBackground: string;
  font: string;
}

export const DEFAULT_THEME: TimelineTheme = {
  background: '#0e0f12',
  altRow: '#111317',
  ruler: '#15171b',
  gridSub: 'rgba(255,255,255,0.025)',
  gridBeat: 'rgba(255,255,255,0.05)',
  gridBar: 'rgba(255,255,255,0.1)',
  text: '#e9ebee',
  mutedText: '#a0a7b1',
  faintText: '#6c737e',
  playhead: '#ff8f2e',
  loopOff: '#6c737e',
  selection: '#4f9dff',
  waveform: '#5c6a7e',
  waveformPeak: '#8aa0bd',
  snap: '#ffd84d',
  rowLine: '#1b1e23',
  laneBackground: '#0c0d10',
  font: 'Inter, system-ui, sans-serif',
};

/** Waveform levels: min/max byte pairs (−128..127) per step of `samplesPerPixel` samples. */
export interface TimelinePeaks {
  sampleRate: number;
  durationMs: number;
  samplesPerPixel: number;
  levels: ArrayLike<number>;
}

export interface ClipColours {
  header: string;
  body: string;
  selected: string;
  muted: string;
  text: string;
}

const BASE = [14, 15, 18];
const colourCache = new Map<string, ClipColours>();

function parseHex(c: string): [number, number, number] {
  const h = c.replace('#', '');
  const full = h.length === 3 ? [...h].map((x) => x + x).join('') : h.slice(0, 6);
  const n = parseInt(full, 16);
  return Number.isFinite(n) ? [(n >> 16) & 255, (n >> 8) & 255, n & 255] : [136, 136, 136];
}

const mix = (rgb: readonly number[], f: number) =>
  `rgb(${rgb.map((v, i) => Math.round(v * f + BASE[i]! * (1 - f))).join(',')})`;

/** Relative luminance (sRGB) of a colour, 0..1. */
export function luminance(rgb: readonly number[]): number {
  const lin = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * lin[0]! + 0.7152 * lin[1]! + 0.0722 * lin[2]!;
}

/** A clip colour mixed over the background: header 85 %, body 32 %, selected 45 %, muted 18 %. */
export function clipColours(color: string): ClipColours {
  let c = colourCache.get(color);
  if (!c) {
    const rgb = parseHex(color);
    c = {
      header: mix(rgb, 0.85),
      body: mix(rgb, 0.32),
      selected: mix(rgb, 0.45),
      muted: mix(rgb, 0.18),
      text: 0.85 * luminance(rgb) > 0.55 ? '#101114' : '#ffffff',
    };
    colourCache.set(color, c);
  }
  return c;
}

export interface DrawScene {
  /** CSS pixels of the whole canvas. */
  width: number;
  height: number;
  headerWidth: number;
  theme: TimelineTheme;
  textScale: number;
  view: TimelineView;
  layout: Layout;
  scrollY: number;
  tracks: readonly TimelineTrack[];
  markers: readonly TimelineMarker[];
  loop?: TimelineLoop;
  tempo?: TimelineTempo;
  durationMs: number;
  playheadMs: number;
  selectedClipIds: ReadonlySet<string>;
  selectedKeyIds: ReadonlySet<string>;
  selectedTrackId?: string;
  selectedPoints?: PointSelection | null;
  peaks?: TimelinePeaks;
  audioOffsetMs: number;
  preview: Preview;
  /** Where a dragged header would land: the row index, or null. */
  insertAt?: number | null;
  /** A clip's thumbnail, drawn at the left of its body; null or absent for none. */
  thumbnail?: (clip: TimelineClip, track: TimelineTrack) => CanvasImageSource | null;
  /** The corner above the headers shows something of the page's own: no time readout there. */
  cornerTaken?: boolean;
}

/** Width and height of an image source in its own pixels (0 × 0 when unknown). */
export function imageSize(image: CanvasImageSource): [number, number] {
  const o = image as {
    naturalWidth?: number;
    naturalHeight?: number;
    videoWidth?: number;
    videoHeight?: number;
    displayWidth?: number;
    displayHeight?: number;
    width?: unknown;
    height?: unknown;
  };
  if (o.naturalWidth) return [o.naturalWidth, o.naturalHeight ?? 0];
  if (o.videoWidth) return [o.videoWidth, o.videoHeight ?? 0];
  if (o.displayWidth) return [o.displayWidth, o.displayHeight ?? 0];
  if (typeof o.width === 'number' && typeof o.height === 'number') return [o.width, o.height];
  return [0, 0];
}

export const THUMB_MIN_HEIGHT_PX = 10;
export const THUMB_MIN_CLIP_PX = 48;

/**
 * Where a clip's thumbnail goes: at the left of the clip's visible part (left..right), 1 px inside
 * its body (bodyTop, bodyHeight), as tall as the body and as wide as the image's aspect gives, cut
 * (with `sw`, the source width to draw) where the clip ends. Null when the body is under 10 px tall
 * or less than 48 px of the clip shows (zoomed out, clips show their colour and label only; that
 * also keeps a dense view from drawing hundreds of pictures a frame), or the image has no size.
 */
export function thumbnailRect(
  left: number,
  right: number,
  bodyTop: number,
  bodyHeight: number,
  imageW: number,
  imageH: number,
): { x: number; y: number; w: number; h: number; sw: number } | null {
  const h = bodyHeight - 2;
  if (h < THUMB_MIN_HEIGHT_PX || imageW <= 0 || imageH <= 0) return null;
  if (right - left < THUMB_MIN_CLIP_PX) return null;
  const full = (h * imageW) / imageH;
  const w = Math.min(full, right - left - 4);
  return { x: left + 2, y: bodyTop + 1, w, h, sw: (w / full) * imageW };
}

type Ctx = CanvasRenderingContext2D;

/** The bottom of the rows: the canvas's bottom (the minimap has canvases of its own below it). */
const rowsBottom = (s: Pick<DrawScene, 'height'>) => s.height;

/** The track header's buttons, from the right edge: lock, automation, solo, mute; and collapse on the left. */
export type HeaderButton = 'collapse' | 'mute' | 'solo' | 'lanes' | 'lock';
export function headerButtons(
  track: TimelineTrack,
  top: number,
  headerWidth: number,
  height: number,
): { id: HeaderButton; x: number; y: number; w: number; h: number }[] {
  const h = 16;
  const out: { id: HeaderButton; x: number; y: number; w: number; h: number }[] = [
    { id: 'collapse', x: 8, y: top + 4, w: 14, h },
  ];
  // A narrow header puts the buttons under the name when the row is tall enough.
  const y = headerWidth < 160 && height >= 42 && !track.collapsed ? top + 22 : top + 4;
  let x = headerWidth - 6;
  const add = (id: HeaderButton) => {
    x -= 18;
    out.push({ id, x, y, w: 16, h });
  };
  add('lock');
  if (track.lanes?.length) add('lanes');
  add('solo');
  add('mute');
  return out;
}

const fonts = new Map<string, string>();
/** The canvas font text (kept, so that a frame builds no strings for it). */
function font(s: DrawScene, px: number, weight = 500): string {
  const size = Math.round(px * s.textScale);
  const key = `${weight}|${size}|${s.theme.font}`;
  let f = fonts.get(key);
  if (f === undefined) {
    f = `${weight} ${size}px ${s.theme.font}`;
    fonts.set(key, f);
  }
  return f;
}

const truncCache = new Map<string, string>();
/** The label cut to fit maxW with an ellipsis (cut strings are kept). */
function fitText(ctx: Ctx, text: string, maxW: number, charW: number): string | null {
  if (maxW < charW * Math.min(3, text.length)) return null;
  const fits = Math.floor(maxW / charW);
  if (text.length <= fits) return text;
  const key = `${fits}|${text}`;
  let t = truncCache.get(key);
  if (t === undefined) {
    t = text.slice(0, Math.max(1, fits - 1)) + '…';
    if (truncCache.size > 5000) truncCache.clear();
    truncCache.set(key, t);
  }
  void ctx;
  return t;
}

function drawGrid(ctx: Ctx, s: DrawScene, x0: number, top: number, bottom: number): void {
  const h = bottom - top;
  if (s.tempo) {
    for (const line of beatGridLines(s.view, s.tempo, 8)) {
      ctx.fillStyle =
        line.level === 'bar' ? s.theme.gridBar : line.level === 'beat' ? s.theme.gridBeat : s.theme.gridSub;
      ctx.fillRect(Math.round(x0 + line.x), top, 1, h);
    }
  } else {
    for (const line of timeGridLines(s.view)) {
      ctx.fillStyle = line.level === 'major' ? s.theme.gridBar : s.theme.gridSub;
      ctx.fillRect(Math.round(x0 + line.x), top, 1, h);
    }
  }
}

function drawRuler(ctx: Ctx, s: DrawScene, x0: number): void {
  const w = s.view.width;
  ctx.fillStyle = s.theme.ruler;
  ctx.fillRect(x0, 0, w, MARKER_STRIP_BOTTOM);
  ctx.font = font(s, 10);
  ctx.textBaseline = 'middle';
  if (s.tempo) {
    ctx.fillStyle = s.theme.faintText;
    for (const line of beatGridLines(s.view, s.tempo, 6)) {
      const big = line.level === 'bar';
      ctx.fillRect(Math.round(x0 + line.x), big ? LOOP_BAR_BOTTOM + 8 : RULER_BOTTOM - 6, 1, big ? 16 : 6);
    }
    ctx.fillStyle = s.theme.text;
    for (const line of beatGridLines(s.view, s.tempo, 10)) {
      if (line.label) ctx.fillText(line.label, x0 + line.x + 3, LOOP_BAR_BOTTOM + 8);
    }
    // Times in faint text every step of at least 90 px.
    const step = timeStep(s.view.pxPerMs, 90);
    ctx.fillStyle = s.theme.faintText;
    for (let t = Math.max(0, Math.ceil(s.view.startMs / step) * step), n = 0; n < 400; t += step, n++) {
      const x = timeToX(s.view, t);
      if (x > w) break;
      ctx.fillText(formatTime(t).replace(/\.000$/, ''), x0 + x + 3, RULER_BOTTOM - 6);
    }
  } else {
    for (const line of timeGridLines(s.view)) {
      ctx.fillStyle = line.level === 'major' ? s.theme.mutedText : s.theme.faintText;
      const major = line.level === 'major';
      ctx.fillRect(Math.round(x0 + line.x), major ? LOOP_BAR_BOTTOM + 6 : RULER_BOTTOM - 5, 1, major ? 18 : 5);
      if (line.label) {
        ctx.fillStyle = s.theme.text;
        ctx.fillText(line.label, x0 + line.x + 3, LOOP_BAR_BOTTOM + 10);
      }
    }
  }
  ctx.fillStyle = s.theme.rowLine;
  ctx.fillRect(x0, RULER_BOTTOM, w, 1);
  ctx.fillRect(x0, MARKER_STRIP_BOTTOM - 1, w, 1);
}

function drawLoopBar(ctx: Ctx, s: DrawScene, x0: number): void {
  const loop = s.preview.loop ?? s.loop;
  if (!loop) return;
  const xs = x0 + timeToX(s.view, loop.start);
  const xe = x0 + timeToX(s.view, loop.end);
  const c = loop.enabled ? s.theme.playhead : s.theme.loopOff;
  ctx.globalAlpha = 0.35;
  ctx.fillStyle = c;
  ctx.fillRect(xs, 2, xe - xs, LOOP_BAR_BOTTOM - 4);
  ctx.globalAlpha = 1;
  ctx.fillRect(xs - 1, 0, 3, LOOP_BAR_BOTTOM);
  ctx.fillRect(xe - 2, 0, 3, LOOP_BAR_BOTTOM);
}

function drawMarkers(ctx: Ctx, s: DrawScene, x0: number, rowsTop: number, rowsEnd: number): void {
  ctx.font = font(s, 10);
  ctx.textBaseline = 'middle';
  for (const m of s.markers) {
    const moved = s.preview.markers?.get(m.id);
    const t = moved?.t ?? m.t;
    const endT = moved ? moved.endT : m.endT;
    const x = x0 + timeToX(s.view, t);
    const xe = endT !== undefined ? x0 + timeToX(s.view, endT) : x;
    if (xe < x0 - 200 || x > x0 + s.view.width) continue;
    ctx.fillStyle = m.color;
    if (endT !== undefined) {
      ctx.globalAlpha = 0.12;
      ctx.fillRect(x, rowsTop, xe - x, rowsEnd - rowsTop);
      ctx.globalAlpha = 0.5;
      ctx.fillRect(x, RULER_BOTTOM + 3, xe - x, MARKER_STRIP_BOTTOM - RULER_BOTTOM - 6);
      ctx.globalAlpha = 1;
      ctx.fillRect(xe - 1, RULER_BOTTOM, 2, MARKER_STRIP_BOTTOM - RULER_BOTTOM);
    }
    ctx.globalAlpha = 0.45;
    ctx.fillRect(Math.round(x), rowsTop, 1, rowsEnd - rowsTop);
    ctx.globalAlpha = 1;
    ctx.fillRect(Math.round(x), RULER_BOTTOM, 2, MARKER_STRIP_BOTTOM - RULER_BOTTOM);
    ctx.beginPath();
    ctx.moveTo(x, RULER_BOTTOM + 2);
    ctx.lineTo(x + 14, RULER_BOTTOM + 6);
    ctx.lineTo(x, RULER_BOTTOM + 10);
    ctx.fill();
    ctx.fillStyle = s.theme.text;
    ctx.fillText(m.label, x + 16, RULER_BOTTOM + 9);
  }
}

function drawCurve(
  ctx: Ctx,
  s: DrawScene,
  lane: TimelineLane,
  points: readonly LanePoint[],
  x0: number,
  top: number,
  height: number,
): void {
  const w = s.view.width;
  const from = s.view.startMs;
  const to = s.view.startMs + w / s.view.pxPerMs;
  const y = (v: number) => laneValueToY(lane, v, top, height);
  const X = (t: number) => x0 + timeToX(s.view, t);
  ctx.strokeStyle = lane.color;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  if (!points.length) {
    const v = y(lane.defaultValue ?? lane.min ?? 0);
    ctx.moveTo(x0, v);
    ctx.lineTo(x0 + w, v);
  } else {
    const first = points[0]!;
    ctx.moveTo(x0, y(first.v));
    ctx.lineTo(X(first.t), y(first.v));
    const step = sampleStepMs(s.view.pxPerMs);
    for (let i = 0; i < points.length; i++) {
      const a = points[i]!;
      const b = points[i + 1];
      if (!b) break;
      if (b.t < from || a.t > to) {
        ctx.lineTo(X(b.t), y(b.v));
        continue;
      }
      if (a.shape === 'hold' && !a.cp) {
        ctx.lineTo(X(b.t), y(a.v));
        ctx.lineTo(X(b.t), y(b.v));
        continue;
      }
      if (a.shape !== 'linear' || a.cp) {
        const lo = Math.max(a.t, from);
        const hi = Math.min(b.t, to);
        for (let t = lo; t < hi; t += step)
          ctx.lineTo(X(t), y(a.v + (b.v - a.v) * segmentEase(a, (t - a.t) / (b.t - a.t))));
      }
      ctx.lineTo(X(b.t), y(b.v));
    }
    ctx.lineTo(x0 + w, y(points[points.length - 1]!.v));
  }
  ctx.stroke();
  const chosen = s.preview.points !== undefined ? s.preview.points : s.selectedPoints;
  const sel = chosen && chosen.laneId === lane.id ? chosen.indices : [];
  for (let i = 0; i < points.length; i++) {
    const p = points[i]!;
    const x = X(p.t);
    if (x < x0 - 6 || x > x0 + w + 6) continue;
    const on = sel.includes(i);
    ctx.fillStyle = on ? s.theme.selection : lane.color;
    ctx.fillRect(x - (on ? 4 : 3), y(p.v) - (on ? 4 : 3), on ? 8 : 6, on ? 8 : 6);
  }
  if (sel.length === 1) {
    const handles = bezierHandles({ view: s.view }, { ...lane, points: [...points] }, sel[0]!, { top, height });
    if (handles) {
      const a = points[sel[0]!]!;
      const b = points[sel[0]! + 1]!;
      ctx.strokeStyle = s.theme.mutedText;
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(X(a.t), y(a.v));
      ctx.lineTo(x0 + handles[0].x, handles[0].y);
      ctx.moveTo(X(b.t), y(b.v));
      ctx.lineTo(x0 + handles[1].x, handles[1].y);
      ctx.stroke();
      ctx.fillStyle = s.theme.text;
      for (const h of handles) {
        ctx.beginPath();
        ctx.arc(x0 + h.x, h.y, 3.5, 0, Math.PI * 2);
        ctx.fill();
      }
    }
  }
}

function drawLaneRow(ctx: Ctx, s: DrawScene, lane: TimelineLane, x0: number, top: number, height: number): void {
  ctx.fillStyle = s.theme.laneBackground;
  ctx.fillRect(x0, top, s.view.width, height);
  drawCurve(ctx, s, lane, s.preview.lanes?.get(lane.id) ?? lane.points, x0, top, height);
  ctx.fillStyle = s.theme.rowLine;
  ctx.fillRect(x0, top + height - 1, s.view.width, 1);
}

/** Rectangles to fill, by fill colour, gathered over a row (x, y, w, h each) and kept between frames. */
const buckets = new Map<string, { rects: Float64Array; n: number }>();
let bucketsUsed = false;
function addRect(style: string, x: number, y: number, w: number, h: number): void {
  let b = buckets.get(style);
  if (!b) {
    b = { rects: new Float64Array(256), n: 0 };
    buckets.set(style, b);
  }
  if ((b.n + 1) * 4 > b.rects.length) {
    const grown = new Float64Array(b.rects.length * 2);
    grown.set(b.rects);
    b.rects = grown;
  }
  const i = b.n++ * 4;
  b.rects[i] = x;
  b.rects[i + 1] = y;
  b.rects[i + 2] = w;
  b.rects[i + 3] = h;
  bucketsUsed = true;
}
/** Fills the gathered rectangles: one path per colour. */
function fillBuckets(ctx: Ctx): void {
  if (!bucketsUsed) return;
  for (const [style, b] of buckets) {
    if (!b.n) continue;
    // One colour change per bucket; separate rectangles stay rectangles for the rasteriser.
    ctx.fillStyle = style;
    for (let i = 0; i < b.n * 4; i += 4) ctx.fillRect(b.rects[i]!, b.rects[i + 1]!, b.rects[i + 2]!, b.rects[i + 3]!);
    b.n = 0;
  }
  if (buckets.size > 256) buckets.clear();
  bucketsUsed = false;
}

/**
 * A clip in one of two phases: `fill` gathers its body, header band, end gap and fade lines for
 * the row's batched fills; `decorate` draws what goes on top (outline, envelope, ticks, labels);
 * `all` does both at once (dragged clips and the copies of a duplicate).
 */
function drawClip(
  ctx: Ctx,
  s: DrawScene,
  clip: TimelineClip,
  start: number,
  end: number,
  x0: number,
  top: number,
  height: number,
  ghost: boolean,
  phase: 'fill' | 'decorate' | 'all',
  track: TimelineTrack | null = null,
): void {
  const xs = x0 + timeToX(s.view, start);
  const xe = x0 + timeToX(s.view, end);
  const left = Math.max(x0 - 2, xs);
  const right = Math.min(x0 + s.view.width + 2, xe);
  const w = right - left;
  if (w <= 0) return;
  const c = clipColours(clip.color);
  const y = top + 2;
  const h = height - 4;
  const bandH = Math.min(14, Math.max(4, Math.round(h / 3)));
  const selected = s.selectedClipIds.has(clip.id);
  if (phase !== 'decorate') {
    const body = clip.muted ? c.muted : selected ? c.selected : c.body;
    const header = clip.muted ? c.muted : c.header;
    if (phase === 'fill') {
      addRect(header, left, y, w, bandH);
      addRect(body, left, y + bandH, w, h - bandH);
    } else {
      if (ghost) ctx.globalAlpha = 0.55;
      ctx.fillStyle = header;
      ctx.fillRect(left, y, w, bandH);
      ctx.fillStyle = body;
      ctx.fillRect(left, y + bandH, w, h - bandH);
    }
    if (!selected && !ghost && xe - xs > 3) addSeparator(Math.round(xe) - 1, y, h);
    const fades = s.preview.fades?.get(clip.id);
    const fadeIn = fades?.fadeIn ?? clip.fadeIn ?? 0;
    const fadeOut = fades?.fadeOut ?? clip.fadeOut ?? 0;
    // Fade lines are gathered and stroked once per row; one narrower than 2 px would only be a
    // vertical line over the clip's edge and is left out.
    const fadeInPx = fadeIn * s.view.pxPerMs;
    const fadeOutPx = fadeOut * s.view.pxPerMs;
    if (fadeInPx >= 2) addSegment(xs, y + h, xs + fadeInPx, y + bandH);
    if (fadeOutPx >= 2) addSegment(xe - fadeOutPx, y + bandH, xe, y + h);
    if (phase === 'fill') return;
  }
  if (selected || ghost) {
    ctx.strokeStyle = s.theme.selection;
    ctx.lineWidth = 1.5;
    ctx.strokeRect(xs + 0.75, y + 0.75, xe - xs - 1.5, h - 1.5);
  }
  if (clip.envelope && clip.envelope.length && xe - xs > 8 && h - bandH > 8) {
    ctx.strokeStyle = c.header;
    ctx.lineWidth = 1;
    ctx.beginPath();
    const lane = { id: '', name: '', color: '', points: clip.envelope };
    const n = Math.min(64, Math.ceil((xe - xs) / 4));
    for (let i = 0; i <= n; i++) {
      const t = start + ((end - start) * i) / n;
      const v = laneValueAt(lane, t - start);
      const py = y + h - 2 - v * (h - bandH - 4);
      if (i === 0) ctx.moveTo(xs, py);
      else ctx.lineTo(xs + ((xe - xs) * i) / n, py);
    }
    ctx.stroke();
  }
  if (clip.ticks && clip.ticks * s.view.pxPerMs >= 6) {
    ctx.fillStyle = 'rgba(255,255,255,0.18)';
    const step = clip.ticks;
    const first = Math.max(start + step, start + Math.ceil((s.view.startMs - start) / step) * step);
    for (let t = first; t < end; t += step) {
      const x = x0 + timeToX(s.view, t);
      if (x > x0 + s.view.width) break;
      ctx.fillRect(Math.round(x), y + h - 5, 1, 5);
    }
  }
  if (ghost) ctx.globalAlpha = 1;
  const textX = Math.max(xs, x0) + 4;
  const avail = xe - textX - 3;
  // The thumbnail at the left of the body, under the header band; the sublabel moves right of it.
  let subX = textX;
  const shownL = Math.max(xs, x0);
  const shownR = Math.min(xe, x0 + s.view.width);
  // Too small for a thumbnail: not even asked for one.
  const roomy = shownR - shownL >= THUMB_MIN_CLIP_PX && h - bandH - 2 >= THUMB_MIN_HEIGHT_PX;
  const image = roomy && track && s.thumbnail ? s.thumbnail(clip, track) : null;
  if (image) {
    const [iw, ih] = imageSize(image);
    const r = thumbnailRect(shownL, shownR, y + bandH, h - bandH, iw, ih);
    if (r) {
      ctx.drawImage(image, 0, 0, r.sw, ih, r.x, r.y, r.w, r.h);
      subX = r.x + r.w + 4;
    }
  }
  const charW = 10 * s.textScale * 0.6;
  if (avail < charW * 3 && avail < charW * clip.label.length) return;
  const text =
    clip.linked || clip.warning ? (clip.linked ? '∞ ' : '') + (clip.warning ? '⚠ ' : '') + clip.label : clip.label;
  const label = fitText(ctx, text, avail, charW);
  if (label && bandH >= 10) {
    ctx.fillStyle = c.text;
    ctx.fillText(label, textX, y + bandH / 2 + 0.5);
  }
  if (clip.sublabel && h - bandH >= 14) {
    const sub = fitText(ctx, clip.sublabel, xe - subX - 3, charW);
    if (sub) {
      ctx.fillStyle = s.theme.mutedText;
      ctx.fillText(sub, subX, y + bandH + 8);
    }
  }
}

let movedClips = new Map<string, TimelineClip>();

function decorate(
  ctx: Ctx,
  s: DrawScene,
  track: TimelineTrack,
  clip: TimelineClip,
  moved: ReadonlyMap<string, unknown> | undefined,
  from: number,
  to: number,
  x0: number,
  top: number,
  height: number,
): void {
  if (moved?.has(clip.id) || clip.end < from || clip.start > to) return;
  drawClip(ctx, s, clip, clip.start, clip.end, x0, top, height, false, 'decorate', track);
}

/** Line segments gathered while drawing a row's clips (x0, y0, x1, y1 each), kept between frames. */
let segments = new Float64Array(4096);
let segmentCount = 0;
function addSegment(x0: number, y0: number, x1: number, y1: number): void {
  if ((segmentCount + 1) * 4 > segments.length) {
    const grown = new Float64Array(segments.length * 2);
    grown.set(segments);
    segments = grown;
  }
  const i = segmentCount++ * 4;
  segments[i] = x0;
  segments[i + 1] = y0;
  segments[i + 2] = x1;
  segments[i + 3] = y1;
}
/** The 1 px gaps at clips' right ends (x, y, height each), filled once per row. */
let separators = new Float64Array(3072);
let separatorCount = 0;
function addSeparator(x: number, y: number, h: number): void {
  if ((separatorCount + 1) * 3 > separators.length) {
    const grown = new Float64Array(separators.length * 2);
    grown.set(separators);
    separators = grown;
  }
  const i = separatorCount++ * 3;
  separators[i] = x;
  separators[i + 1] = y;
  separators[i + 2] = h;
}
function fillSeparators(ctx: Ctx, style: string): void {
  if (!separatorCount) return;
  ctx.fillStyle = style;
  for (let i = 0; i < separatorCount * 3; i += 3)
    ctx.fillRect(separators[i]!, separators[i + 1]!, 1, separators[i + 2]!);
  separatorCount = 0;
}
function strokeSegments(ctx: Ctx, style: string): void {
  if (!segmentCount) return;
  ctx.strokeStyle = style;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let i = 0; i < segmentCount * 4; i += 4) {
    ctx.moveTo(segments[i]!, segments[i + 1]!);
    ctx.lineTo(segments[i + 2]!, segments[i + 3]!);
  }
  ctx.stroke();
  segmentCount = 0;
}

function drawTrackRow(ctx: Ctx, s: DrawScene, track: TimelineTrack, x0: number, top: number, height: number): void {
  const w = s.view.width;
  const from = s.view.startMs - 1;
  const to = s.view.startMs + w / s.view.pxPerMs + 1;
  const moved = s.preview.clips;
  ctx.font = font(s, 10, 600);
  ctx.textBaseline = 'middle';
  // Fills batched by colour, then what goes on top; an overlap flushes the batch first, so that a
  // later clip still covers an earlier one.
  let reach = -Infinity;
  let first = -1;
  let last = -1;
  const clips = track.clips;
  for (let i = 0; i < clips.length; i++) {
    const clip = clips[i]!;
    if (moved?.has(clip.id)) continue;
    if (clip.end < from || clip.start > to) continue;
    if (clip.start < reach) {
      fillBuckets(ctx);
      fillSeparators(ctx, s.theme.background);
      for (let j = first; j >= 0 && j <= last; j++)
        decorate(ctx, s, track, clips[j]!, moved, from, to, x0, top, height);
      first = -1;
    }
    if (first < 0) first = i;
    last = i;
    reach = Math.max(reach, clip.end);
    drawClip(ctx, s, clip, clip.start, clip.end, x0, top, height, false, 'fill');
  }
  fillBuckets(ctx);
  fillSeparators(ctx, s.theme.background);
  for (let j = first; j >= 0 && j <= last; j++) decorate(ctx, s, track, clips[j]!, moved, from, to, x0, top, height);
  if (moved) {
    for (const m of moved.values()) {
      if (m.trackId !== track.id || m.end < from || m.start > to) continue;
      const clip = movedClips.get(m.id);
      if (clip) drawClip(ctx, s, clip, m.start, m.end, x0, top, height, false, 'all', track);
    }
  }
  for (const g of s.preview.ghosts ?? []) {
    if (g.trackId !== track.id) continue;
    drawClip(
      ctx,
      s,
      { id: '', start: g.start, end: g.end, color: g.color, label: g.label },
      g.start,
      g.end,
      x0,
      top,
      height,
      true,
      'all',
    );
  }
  fillSeparators(ctx, s.theme.background);
  strokeSegments(ctx, 'rgba(255,255,255,0.55)');
  const mid = top + height / 2;
  for (const key of track.keys ?? []) {
    const t = s.preview.keys?.get(key.id) ?? key.t;
    if (t < from || t > to) continue;
    const x = x0 + timeToX(s.view, t);
    ctx.fillStyle = s.selectedKeyIds.has(key.id) ? s.theme.selection : (key.color ?? s.theme.text);
    ctx.beginPath();
    if (key.shape === 'circle') ctx.arc(x, mid, 5, 0, Math.PI * 2);
    else if (key.shape === 'square') ctx.rect(x - 4.5, mid - 4.5, 9, 9);
    else {
      ctx.moveTo(x, mid - 6);
      ctx.lineTo(x + 6, mid);
      ctx.lineTo(x, mid + 6);
      ctx.lineTo(x - 6, mid);
    }
    ctx.fill();
  }
  for (const a of track.annotations ?? []) {
    const end = a.endT ?? a.t;
    if (end < from || a.t > to) continue;
    const x = x0 + timeToX(s.view, a.t);
    const xe = x0 + timeToX(s.view, end);
    ctx.fillStyle = ANNOTATION_COLORS[a.tone];
    ctx.fillRect(x, top + 1, Math.max(3, xe - x), 3);
    ctx.beginPath();
    ctx.moveTo(x - 4, top + 1);
    ctx.lineTo(x + 4, top + 1);
    ctx.lineTo(x, top + 8);
    ctx.fill();
  }
}

function drawWaveform(ctx: Ctx, s: DrawScene, x0: number, top: number, height: number): void {
  ctx.fillStyle = s.theme.laneBackground;
  ctx.fillRect(x0, top, s.view.width, height);
  const p = s.peaks;
  if (!p || !p.levels.length) return;
  const mid = top + height / 2;
  const scale = height / 2 / 128;
  const steps = p.levels.length / 2;
  const msPerStep = (p.samplesPerPixel / p.sampleRate) * 1000;
  ctx.fillStyle = s.theme.waveform;
  for (let x = 0; x < s.view.width; x++) {
    const t0 = s.view.startMs + x / s.view.pxPerMs - s.audioOffsetMs;
    const t1 = t0 + 1 / s.view.pxPerMs;
    let i0 = Math.floor(t0 / msPerStep);
    const i1 = Math.max(i0 + 1, Math.ceil(t1 / msPerStep));
    if (i1 <= 0 || i0 >= steps) continue;
    i0 = Math.max(0, i0);
    let lo = 127;
    let hi = -128;
    for (let i = i0; i < Math.min(steps, i1); i++) {
      lo = Math.min(lo, p.levels[2 * i]!);
      hi = Math.max(hi, p.levels[2 * i + 1]!);
    }
    ctx.fillRect(x0 + x, mid - hi * scale, 1, Math.max(1, (hi - lo) * scale));
  }
  ctx.fillStyle = s.theme.waveformPeak;
  ctx.fillRect(x0, Math.round(mid), s.view.width, 1);
}

function drawRow(ctx: Ctx, s: DrawScene, row: Row, top: number, x0: number, index: number): void {
  const w = s.view.width;
  switch (row.kind) {
    case 'waveform':
      drawWaveform(ctx, s, x0, top, row.height);
      break;
    case 'lane':
      drawLaneRow(ctx, s, row.lane, x0, top, row.height);
      break;
    case 'folder': {
      ctx.fillStyle = s.theme.ruler;
      ctx.fillRect(x0, top, w, row.height);
      if (row.folder.collapsed) {
        // A summary of the folded tracks' clip coverage.
        ctx.fillStyle = row.folder.color;
        ctx.globalAlpha = 0.5;
        const to = s.view.startMs + w / s.view.pxPerMs;
        for (const t of row.tracks)
          for (const c of t.clips) {
            if (c.end < s.view.startMs || c.start > to) continue;
            const xs = x0 + Math.max(0, timeToX(s.view, c.start));
            ctx.fillRect(xs, top + 8, Math.max(1, x0 + Math.min(w, timeToX(s.view, c.end)) - xs), row.height - 16);
          }
        ctx.globalAlpha = 1;
      }
      break;
    }
    case 'track':
      if (index % 2 === 1) {
        ctx.fillStyle = s.theme.altRow;
        ctx.fillRect(x0, top, w, row.height);
      }
      if (row.track.id === s.selectedTrackId) {
        ctx.fillStyle = 'rgba(79,157,255,0.06)';
        ctx.fillRect(x0, top, w, row.height);
      }
      break;
  }
  if (row.kind !== 'lane') {
    ctx.fillStyle = s.theme.rowLine;
    ctx.fillRect(x0, top + row.height - 1, w, 1);
  }
}

function drawHeader(ctx: Ctx, s: DrawScene, row: Row, top: number): void {
  const hw = s.headerWidth;
  ctx.fillStyle = s.theme.ruler;
  ctx.fillRect(0, top, hw, row.height);
  ctx.fillStyle = s.theme.rowLine;
  ctx.fillRect(0, top + row.height - 1, hw, 1);
  ctx.textBaseline = 'middle';
  if (row.kind === 'track') {
    const t = row.track;
    ctx.fillStyle = t.color;
    ctx.fillRect(0, top, 4, row.height - 1);
    const buttons = headerButtons(t, top, hw, row.height);
    let nameRight = hw - 8;
    ctx.font = font(s, 9, 700);
    for (const b of buttons) {
      ctx.fillStyle = s.theme.faintText;
      if (b.id === 'collapse') {
        ctx.beginPath();
        const cx = b.x + 7;
        const cy = b.y + 8;
        if (t.collapsed) {
          ctx.moveTo(cx - 3, cy - 4);
          ctx.lineTo(cx + 3, cy);
          ctx.lineTo(cx - 3, cy + 4);
        } else {
          ctx.moveTo(cx - 4, cy - 2);
          ctx.lineTo(cx + 4, cy - 2);
          ctx.lineTo(cx, cy + 3);
        }
        ctx.fill();
        continue;
      }
      if (b.y === top + 4) nameRight = Math.min(nameRight, b.x - 4);
      const on = b.id === 'mute' ? t.muted : b.id === 'solo' ? t.solo : b.id === 'lock' ? t.locked : t.showLanes;
      ctx.fillStyle = on ? (b.id === 'mute' ? '#ff5263' : b.id === 'solo' ? '#ffd84d' : s.theme.selection) : '#1f2228';
      ctx.fillRect(b.x, b.y, b.w, b.h);
      ctx.fillStyle = on ? '#101114' : s.theme.mutedText;
      const glyph = b.id === 'mute' ? 'M' : b.id === 'solo' ? 'S' : b.id === 'lock' ? 'L' : 'A';
      ctx.fillText(glyph, b.x + 4.5, b.y + b.h / 2 + 0.5);
    }
    ctx.font = font(s, 11, 600);
    ctx.fillStyle = t.muted ? s.theme.faintText : s.theme.text;
    const name = fitText(ctx, t.name, nameRight - 26, 11 * s.textScale * 0.6);
    if (name) ctx.fillText(name, 26, top + 12);
    if (t.subtitle && row.height >= 34 && buttons[1]?.y === top + 4) {
      ctx.font = font(s, 10);
      ctx.fillStyle = s.theme.faintText;
      const sub = fitText(ctx, t.subtitle, hw - 34, 6);
      if (sub) ctx.fillText(sub, 26, top + 27);
    }
  } else if (row.kind === 'folder') {
    ctx.fillStyle = row.folder.color;
    ctx.fillRect(0, top, 4, row.height - 1);
    ctx.font = font(s, 11, 700);
    ctx.fillStyle = s.theme.text;
    ctx.fillText(`${row.folder.collapsed ? '▸' : '▾'} ${row.folder.name}`, 10, top + row.height / 2);
  } else if (row.kind === 'lane') {
    ctx.fillStyle = row.lane.color;
    ctx.fillRect(0, top, 2, row.height - 1);
    ctx.font = font(s, 10);
    ctx.fillStyle = s.theme.mutedText;
    const name = fitText(ctx, row.lane.name, hw - 20, 6);
    if (name) ctx.fillText(name, 14, top + 12);
  } else {
    ctx.font = font(s, 10);
    ctx.fillStyle = s.theme.faintText;
    ctx.fillText('♪', 14, top + row.height / 2);
  }
}

function drawBands(ctx: Ctx, s: MinimapScene, w: number, total: number): void {
  const k = w / total;
  const tracks = s.layout.rows.filter((r) => r.kind === 'track');
  const bandH = tracks.length ? Math.max(1, Math.min(6, (MINIMAP_HEIGHT - 6) / tracks.length)) : 0;
  tracks.forEach((r, i) => {
    if (r.kind !== 'track') return;
    const y = 3 + i * bandH;
    if (y + bandH > MINIMAP_HEIGHT - 2) return;
    ctx.fillStyle = r.track.color;
    for (const c of r.track.clips) {
      const xs = c.start * k;
      const xe = c.end * k;
      // Per pixel column: 0.25 + 0.65 × the part of the column covered (muted tracks 0.2).
      const cover = Math.min(1, xe - xs);
      ctx.globalAlpha = r.track.muted ? 0.2 : 0.25 + 0.65 * cover;
      ctx.fillRect(xs, y, Math.max(1, xe - xs), Math.max(1, bandH - 1));
    }
  });
  ctx.globalAlpha = 1;
}

export type MinimapScene = Pick<
  DrawScene,
  'headerWidth' | 'width' | 'view' | 'layout' | 'durationMs' | 'markers' | 'loop' | 'playheadMs' | 'preview' | 'theme'
>;

/** The minimap's lower layer, redrawn only when the rows or the span change: a band per visible track. */
export function drawMinimapBands(ctx: Ctx, s: MinimapScene): void {
  ctx.fillStyle = s.theme.laneBackground;
  ctx.fillRect(0, 0, s.width, MINIMAP_HEIGHT);
  ctx.save();
  ctx.translate(s.headerWidth, 0);
  drawBands(ctx, s, s.view.width, minimapSpan(s));
  ctx.restore();
}

/** The minimap's upper layer: time after the end, markers, the loop, the visible window and the playhead. */
export function drawMinimapOverlay(ctx: Ctx, s: MinimapScene): void {
  const top = 0;
  const x0 = s.headerWidth;
  const w = s.view.width;
  ctx.clearRect(0, 0, s.width, MINIMAP_HEIGHT);
  const total = minimapSpan(s);
  const k = w / total;
  if (s.durationMs < total) {
    ctx.fillStyle = 'rgba(0,0,0,0.45)';
    ctx.fillRect(x0 + s.durationMs * k, top, w - s.durationMs * k, MINIMAP_HEIGHT);
  }
  for (const m of s.markers) {
    ctx.fillStyle = m.color;
    if (m.endT !== undefined) {
      ctx.globalAlpha = 0.2;
      ctx.fillRect(x0 + m.t * k, top, (m.endT - m.t) * k, MINIMAP_HEIGHT);
      ctx.globalAlpha = 1;
    }
    ctx.fillRect(x0 + m.t * k, top, 1, 4);
  }
  const loop = s.preview.loop ?? s.loop;
  if (loop) {
    ctx.fillStyle = loop.enabled ? s.theme.playhead : s.theme.loopOff;
    ctx.fillRect(x0 + loop.start * k, top, Math.max(1, (loop.end - loop.start) * k), 2);
  }
  const a = x0 + s.view.startMs * k;
  const b = a + (s.view.width / s.view.pxPerMs) * k;
  ctx.fillStyle = 'rgba(0,0,0,0.35)';
  ctx.fillRect(x0, top, Math.max(0, a - x0), MINIMAP_HEIGHT);
  ctx.fillRect(b, top, Math.max(0, x0 + w - b), MINIMAP_HEIGHT);
  ctx.strokeStyle = s.theme.mutedText;
  ctx.lineWidth = 1;
  ctx.strokeRect(a + 0.5, top + 0.5, b - a - 1, MINIMAP_HEIGHT - 1);
  ctx.fillStyle = s.theme.playhead;
  ctx.fillRect(x0 + s.playheadMs * k, top, 1, MINIMAP_HEIGHT);
}

/** The time the minimap spans: the duration, or the view's end when that lies later. */
export const minimapSpan = (s: Pick<DrawScene, 'durationMs' | 'view'>) =>
  Math.max(1000, s.durationMs, s.view.startMs + s.view.width / s.view.pxPerMs);

export type HeaderScene = Pick<
  DrawScene,
  'headerWidth' | 'height' | 'layout' | 'scrollY' | 'theme' | 'textScale' | 'insertAt'
>;

/**
 * The track headers, on a layer of their own over the left of the canvas: drawn only when the rows,
 * the scroll or the size change, transparent above the rows.
 */
export function drawHeaders(ctx: Ctx, s: HeaderScene): void {
  const hw = s.headerWidth;
  const scrollTop = s.layout.scrollTop;
  const d = s as DrawScene;
  ctx.clearRect(0, 0, hw, s.height);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, scrollTop, hw, Math.max(0, s.height - scrollTop));
  ctx.clip();
  ctx.fillStyle = s.theme.background;
  ctx.fillRect(0, scrollTop, hw, s.height - scrollTop);
  for (const row of s.layout.rows) {
    const top = row.top - s.scrollY + scrollTop;
    if (top + row.height < scrollTop || top > s.height) continue;
    drawHeader(ctx, d, row, top);
  }
  if (s.insertAt !== undefined && s.insertAt !== null) {
    const r = s.layout.rows[s.insertAt];
    const y = (r ? r.top : s.layout.contentHeight) - s.scrollY + scrollTop;
    ctx.fillStyle = s.theme.selection;
    ctx.fillRect(0, y - 1, hw, 2);
  }
  ctx.restore();
  for (const row of s.layout.pinned) drawHeader(ctx, d, row, row.top);
  ctx.fillStyle = s.theme.rowLine;
  ctx.fillRect(hw - 1, MARKER_STRIP_BOTTOM, 1, s.height - MARKER_STRIP_BOTTOM);
}

/** Draws the timeline but its headers (see drawHeaders); ctx is scaled to CSS pixels. */
export function drawTimeline(ctx: Ctx, s: DrawScene): void {
  const { theme } = s;
  const x0 = s.headerWidth;
  const w = s.view.width;
  const bottom = rowsBottom(s);
  ctx.fillStyle = theme.background;
  ctx.fillRect(0, 0, s.width, s.height);

  // The scrolling rows, clipped below the pinned rows.
  const scrollTop = s.layout.scrollTop;
  if (s.preview.clips) {
    movedClips = new Map();
    for (const t of s.tracks) for (const c of t.clips) if (s.preview.clips.has(c.id)) movedClips.set(c.id, c);
  }
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, scrollTop, s.width, Math.max(0, bottom - scrollTop));
  ctx.clip();
  let trackIndex = 0;
  for (const row of s.layout.rows) {
    const top = row.top - s.scrollY + scrollTop;
    if (row.kind === 'track') trackIndex++;
    if (top + row.height < scrollTop || top > bottom) continue;
    drawRow(ctx, s, row, top, x0, trackIndex - 1);
  }
  drawGrid(ctx, s, x0, scrollTop, bottom);
  for (const row of s.layout.rows) {
    const top = row.top - s.scrollY + scrollTop;
    if (top + row.height < scrollTop || top > bottom) continue;
    if (row.kind === 'track' && !row.track.collapsed) drawTrackRow(ctx, s, row.track, x0, top, row.height);
  }
  if (s.insertAt !== undefined && s.insertAt !== null) {
    const r = s.layout.rows[s.insertAt];
    const y = (r ? r.top : s.layout.contentHeight) - s.scrollY + scrollTop;
    ctx.fillStyle = theme.selection;
    ctx.fillRect(0, y - 1, s.width, 2);
  }
  ctx.restore();

  // The pinned rows.
  for (const row of s.layout.pinned) drawRow(ctx, s, row, row.top, x0, 0);
  if (s.layout.pinned.length) {
    ctx.fillStyle = theme.rowLine;
    ctx.fillRect(0, scrollTop - 1, s.width, 1);
  }

  // The bands at the top.
  ctx.save();
  ctx.beginPath();
  ctx.rect(x0, 0, w, s.height);
  ctx.clip();
  drawRuler(ctx, s, x0);
  drawLoopBar(ctx, s, x0);
  drawMarkers(ctx, s, x0, MARKER_STRIP_BOTTOM, bottom);
  const loop = s.preview.loop ?? s.loop;
  if (loop && loop.enabled) {
    ctx.fillStyle = 'rgba(255,143,46,0.06)';
    const xs = x0 + timeToX(s.view, loop.start);
    ctx.fillRect(xs, MARKER_STRIP_BOTTOM, x0 + timeToX(s.view, loop.end) - xs, bottom - MARKER_STRIP_BOTTOM);
  }
  if (s.durationMs > 0) {
    const xd = x0 + timeToX(s.view, s.durationMs);
    if (xd < x0 + w) {
      ctx.fillStyle = 'rgba(0,0,0,0.3)';
      ctx.fillRect(xd, MARKER_STRIP_BOTTOM, x0 + w - xd, bottom - MARKER_STRIP_BOTTOM);
    }
  }
  // The snap target: a dashed line and a diamond in the marker strip.
  const snap = s.preview.snap;
  if (snap) {
    const x = x0 + timeToX(s.view, snap.t);
    ctx.strokeStyle = theme.snap;
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 3]);
    ctx.beginPath();
    ctx.moveTo(x + 0.5, MARKER_STRIP_BOTTOM);
    ctx.lineTo(x + 0.5, bottom);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = theme.snap;
    ctx.beginPath();
    const my = (RULER_BOTTOM + MARKER_STRIP_BOTTOM) / 2;
    ctx.moveTo(x, my - 5);
    ctx.lineTo(x + 5, my);
    ctx.lineTo(x, my + 5);
    ctx.lineTo(x - 5, my);
    ctx.fill();
  }
  const xp = x0 + timeToX(s.view, s.playheadMs);
  if (xp >= x0 - 1 && xp <= x0 + w + 1) {
    ctx.fillStyle = theme.playhead;
    ctx.fillRect(Math.round(xp), LOOP_BAR_BOTTOM, 1.5, bottom - LOOP_BAR_BOTTOM);
    ctx.beginPath();
    ctx.moveTo(xp - 5, LOOP_BAR_BOTTOM);
    ctx.lineTo(xp + 6, LOOP_BAR_BOTTOM);
    ctx.lineTo(xp + 0.5, LOOP_BAR_BOTTOM + 8);
    ctx.fill();
  }
  const m = s.preview.marquee;
  if (m) {
    ctx.fillStyle = 'rgba(79,157,255,0.12)';
    ctx.fillRect(x0 + m.x0, m.y0, m.x1 - m.x0, m.y1 - m.y0);
    ctx.strokeStyle = theme.selection;
    ctx.lineWidth = 1;
    ctx.strokeRect(x0 + m.x0 + 0.5, m.y0 + 0.5, m.x1 - m.x0, m.y1 - m.y0);
  }
  ctx.restore();

  // Scrollbars: horizontal over max(view span, 1.05 × duration), vertical over the rows.
  const hThumb = hScrollThumb(s.view, s.durationMs);
  if (hThumb) {
    ctx.fillStyle = 'rgba(255,255,255,0.16)';
    ctx.fillRect(x0 + hThumb.x, bottom - 5, hThumb.w, 4);
  }
  const vThumb = vScrollThumb(s.layout, s.scrollY, bottom);
  if (vThumb) {
    ctx.fillStyle = 'rgba(255,255,255,0.16)';
    ctx.fillRect(s.width - 5, vThumb.y, 4, vThumb.h);
  }

  // The corner above the headers, and the readout.
  ctx.fillStyle = theme.ruler;
  ctx.fillRect(0, 0, x0, MARKER_STRIP_BOTTOM);
  ctx.fillStyle = theme.rowLine;
  ctx.fillRect(x0 - 1, 0, 1, bottom);
  ctx.font = font(s, 11, 600);
  ctx.fillStyle = theme.mutedText;
  ctx.textBaseline = 'middle';
  if (!s.cornerTaken) ctx.fillText(formatTime(s.playheadMs, s.tempo), 8, RULER_BOTTOM / 2 + 6);
  if (s.preview.readout) {
    ctx.font = font(s, 11, 600);
    const text = s.preview.readout;
    const tw = text.length * 6.6 * s.textScale + 12;
    ctx.fillStyle = 'rgba(10,11,14,0.92)';
    ctx.fillRect(x0 + 6, MARKER_STRIP_BOTTOM + 4, tw, 20);
    ctx.fillStyle = theme.text;
    ctx.fillText(text, x0 + 12, MARKER_STRIP_BOTTOM + 14);
  }
}
