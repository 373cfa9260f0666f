// The timeline's grids and time texts: the beat grid (with a tempo) and the time grid (without),
// their steps by zoom, their lines with levels and labels, and the readout text of a time.
import { beatPositionAt, timeAtBeat } from '../../../../app/authoring/timeline/tempo';
import type { TimelineTempo, TimelineView } from './types';

const MAX_LINES = 4000;
const BEAT_FRACTIONS = [1 / 8, 1 / 4, 1 / 2, 1];

export const beatMs = (tempo: TimelineTempo) => 60000 / tempo.bpm;

/** The beat grid's step in beats: the first of 1/8..1 beat at least minPx wide, else whole bars doubled. */
export function beatStep(pxPerMs: number, tempo: TimelineTempo, minPx: number): number {
  const pxPerBeat = pxPerMs * beatMs(tempo);
  for (const f of BEAT_FRACTIONS) if (f * pxPerBeat >= minPx) return f;
  let bars = 1;
  while (bars * tempo.beatsPerBar * pxPerBeat < minPx && bars < 2 ** 30) bars *= 2;
  return bars * tempo.beatsPerBar;
}

/** Bars between labels: the smallest power of two that puts 44 px between them. */
export function barLabelEvery(pxPerMs: number, tempo: TimelineTempo): number {
  const pxPerBar = pxPerMs * beatMs(tempo) * tempo.beatsPerBar;
  let d = 1;
  while (d * pxPerBar < 44 && d < 2 ** 30) d *= 2;
  return d;
}

export type GridLevel = 'bar' | 'beat' | 'sub';

export interface GridLine {
  t: number;
  x: number;
  level: GridLevel;
  label?: string;
}

/** 1-based bar and beat, and the tick in hundredths of a beat, of time t. */
export function barBeatTick(t: number, tempo: TimelineTempo): { bar: number; beat: number; tick: number } {
  const pos = beatPositionAt(tempo, t);
  const whole = Math.floor(pos + 1e-9);
  const n = tempo.beatsPerBar;
  return {
    bar: Math.floor(whole / n) + 1,
    beat: (((whole % n) + n) % n) + 1,
    tick: Math.max(0, Math.floor((pos - whole) * 100 + 1e-9)),
  };
}

/**
 * The beat grid's lines over the view from time 0 on, at the step for minPx (10 for the ruler's
 * labelled lines, 8 for the background grid, 6 for the ruler ticks); at most 4000 lines.
 */
export function beatGridLines(view: TimelineView, tempo: TimelineTempo, minPx = 10): GridLine[] {
  const step = beatStep(view.pxPerMs, tempo, minPx);
  const n = tempo.beatsPerBar;
  const every = barLabelEvery(view.pxPerMs, tempo);
  const pxPerBar = view.pxPerMs * beatMs(tempo) * n;
  const beatLabels = pxPerBar >= 180 && step <= 1;
  const from = Math.max(0, view.startMs);
  const to = view.startMs + view.width / view.pxPerMs;
  const lines: GridLine[] = [];
  for (let k = Math.ceil(beatPositionAt(tempo, from) / step - 1e-9) + 0; lines.length < MAX_LINES; k++) {
    const b = k * step;
    const t = timeAtBeat(tempo, b);
    if (t > to) break;
    if (t < 0) continue;
    const bar = Math.floor(b / n) + 1;
    const isBar = b % n === 0;
    const line: GridLine = {
      t,
      x: (t - view.startMs) * view.pxPerMs,
      level: isBar ? 'bar' : Number.isInteger(b) ? 'beat' : 'sub',
    };
    if (isBar && (((bar - 1) % every) + every) % every === 0) line.label = String(bar);
    else if (beatLabels && line.level === 'beat') line.label = `${bar}.${(((b % n) + n) % n) + 1}`;
    lines.push(line);
  }
  return lines;
}

export const TIME_STEPS_MS = [
  1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 1800000,
  3600000,
];

/** The time grid's step: the first at least minPx wide (70 for the grid, 90 for the ruler's faint times). */
export function timeStep(pxPerMs: number, minPx = 70): number {
  return TIME_STEPS_MS.find((s) => s * pxPerMs >= minPx) ?? TIME_STEPS_MS[TIME_STEPS_MS.length - 1]!;
}

/** Minor parts of a time step, by the step's leading digits. */
export function timeSubdivisions(stepMs: number): number {
  const lead = Math.round((stepMs / 10 ** Math.floor(Math.log10(stepMs))) * 10) / 10;
  if (lead === 2) return 4;
  if (lead === 1 || lead === 5) return 5;
  if (lead === 1.5 || lead === 3) return 3;
  if (lead === 6) return 6;
  return 2;
}

/** A grid label: m:ss, with 3, 2 or 1 decimals for steps under 10, 100 and 1000 ms. */
export function formatGridTime(t: number, stepMs: number): string {
  const decimals = stepMs < 10 ? 3 : stepMs < 100 ? 2 : stepMs < 1000 ? 1 : 0;
  const unit = 10 ** (3 - decimals);
  const perSecond = 10 ** decimals;
  const total = Math.round(Math.max(0, t) / unit);
  const minutes = Math.floor(total / (60 * perSecond));
  const rest = total - minutes * 60 * perSecond;
  const seconds = String(Math.floor(rest / perSecond)).padStart(2, '0');
  const fraction = decimals ? '.' + String(rest % perSecond).padStart(decimals, '0') : '';
  return `${minutes}:${seconds}${fraction}`;
}

export type TimeGridLevel = 'major' | 'minor';

export interface TimeGridLine {
  t: number;
  x: number;
  level: TimeGridLevel;
  label?: string;
}

/** The time grid's lines over the view from time 0 on: labelled majors and their subdivisions. */
export function timeGridLines(view: TimelineView): TimeGridLine[] {
  const step = timeStep(view.pxPerMs);
  const parts = timeSubdivisions(step);
  const minor = step / parts;
  const from = Math.max(0, view.startMs);
  const to = view.startMs + view.width / view.pxPerMs;
  const lines: TimeGridLine[] = [];
  for (let k = Math.ceil(from / minor - 1e-9) + 0; lines.length < MAX_LINES; k++) {
    const t = k * minor;
    if (t > to) break;
    const x = (t - view.startMs) * view.pxPerMs;
    if (k % parts === 0) lines.push({ t, x, level: 'major', label: formatGridTime(t, step) });
    else lines.push({ t, x, level: 'minor' });
  }
  return lines;
}

/** A readout time: h:mm:ss.mmm from an hour on, else m:ss.mmm; with a tempo also "  ·  bar.beat". */
export function formatTime(t: number, tempo?: TimelineTempo): string {
  const ms = Math.round(Math.abs(t));
  const sign = t < 0 && ms > 0 ? '−' : '';
  const h = Math.floor(ms / 3600000);
  const m = Math.floor((ms % 3600000) / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  const frac = String(ms % 1000).padStart(3, '0');
  const ss = String(s).padStart(2, '0');
  const text = h > 0 ? `${sign}${h}:${String(m).padStart(2, '0')}:${ss}.${frac}` : `${sign}${m}:${ss}.${frac}`;
  if (!tempo) return text;
  const { bar, beat } = barBeatTick(t, tempo);
  return `${text}  ·  ${bar}.${beat}`;
}
