// SMPTE timecode maths: frame numbers, milliseconds, timecode labels (with 29.97 drop-frame
// numbering), timecode and time text, and bars and beats at a tempo. The timecode converter and the
// Art-Net timecode help widget both count frames here, so a label means the same frame everywhere.

export type TcRate = '24' | '25' | '29.97df' | '30';
export const TC_RATES: readonly TcRate[] = ['24', '25', '29.97df', '30'];
export const DEFAULT_TC_RATE: TcRate = '25';

interface RateInfo {
  /** Frames counted per second of timecode. */
  fps: number;
  /** The real rate as a fraction num/den frames per second. */
  num: number;
  den: number;
  drop: boolean;
}

const RATES: Record<TcRate, RateInfo> = {
  '24': { fps: 24, num: 24, den: 1, drop: false },
  '25': { fps: 25, num: 25, den: 1, drop: false },
  '29.97df': { fps: 30, num: 30000, den: 1001, drop: true },
  '30': { fps: 30, num: 30, den: 1, drop: false },
};

/** Frames counted per second (30 at 29.97 drop frame). */
export const framesPerSecond = (rate: TcRate) => RATES[rate].fps;
/** Frames actually shown per second (30000/1001 at 29.97 drop frame). */
export const realRate = (rate: TcRate) => RATES[rate].num / RATES[rate].den;
export const isDropFrame = (rate: TcRate) => RATES[rate].drop;

/** Drop-frame constants: frames in 10 minutes and in a minute that drops its first two labels. */
const DF_TEN_MINUTES = 17982;
const DF_MINUTE = 1798;

export interface Timecode {
  h: number;
  m: number;
  s: number;
  f: number;
}

/** The frame number of a timecode label (the label must be valid for the rate). */
export function timecodeToFrame(tc: Timecode, rate: TcRate): number {
  const { fps, drop } = RATES[rate];
  const minutes = tc.h * 60 + tc.m;
  const frame = (minutes * 60 + tc.s) * fps + tc.f;
  return drop ? frame - 2 * (minutes - Math.floor(minutes / 10)) : frame;
}

/** The label of frame number `frame` (0 or more); hours wrap at 24. */
export function frameToTimecode(frame: number, rate: TcRate): Timecode {
  const { fps, drop } = RATES[rate];
  let f = Math.max(0, Math.floor(frame));
  if (drop) {
    const tens = Math.floor(f / DF_TEN_MINUTES);
    const within = f % DF_TEN_MINUTES;
    f += 18 * tens + (within > 1 ? 2 * Math.floor((within - 2) / DF_MINUTE) : 0);
  }
  return {
    h: Math.floor(f / (fps * 3600)) % 24,
    m: Math.floor(f / (fps * 60)) % 60,
    s: Math.floor(f / fps) % 60,
    f: f % fps,
  };
}

/** The start of frame `frame` in ms. */
export function frameToMs(frame: number, rate: TcRate): number {
  const { num, den } = RATES[rate];
  return (frame * den * 1000) / num;
}

/** The frame shown at `ms` (a thousandth of a millisecond is added so a frame's own start reads as it). */
export function msToFrame(ms: number, rate: TcRate): number {
  const { num, den } = RATES[rate];
  return Math.floor(((ms + 0.001) * num) / (den * 1000) + 1e-6);
}

const two = (v: number) => String(v).padStart(2, '0');

/** "hh:mm:ss:ff", with ";" before the frames in drop frame. */
export function formatTimecode(tc: Timecode, rate: TcRate): string {
  return `${two(tc.h)}:${two(tc.m)}:${two(tc.s)}${RATES[rate].drop ? ';' : ':'}${two(tc.f)}`;
}

/**
 * A timecode label from text: "mm:ss:ff" or "hh:mm:ss:ff", fields of one or two digits separated by
 * ":", ";" or "."; null when a field is out of range or the label does not exist at the rate (at 29.97
 * drop frame, frames 0 and 1 of second 0 of every minute not divisible by 10).
 */
export function parseTimecode(text: string, rate: TcRate): Timecode | null {
  const fields = text.trim().split(/[:;.]/);
  if (fields.length !== 3 && fields.length !== 4) return null;
  if (!fields.every((x) => /^\d{1,2}$/.test(x))) return null;
  const n = fields.map(Number);
  const [h, m, s, f] = n.length === 4 ? (n as [number, number, number, number]) : [0, n[0]!, n[1]!, n[2]!];
  const { fps, drop } = RATES[rate];
  if (h > 23 || m > 59 || s > 59 || f >= fps) return null;
  if (drop && s === 0 && f < 2 && m % 10 !== 0) return null;
  return { h, m, s, f };
}

/**
 * A time from text, in ms: "m:ss" with an optional fraction of a second ("1:30.480", a comma counts
 * as the point), or a number with an optional unit "ms" or "s" (seconds without one); null otherwise.
 */
export function parseTime(text: string): number | null {
  const t = text.trim().replace(',', '.');
  const clock = /^(\d+):([0-5]\d)(?:\.(\d{1,3}))?$/.exec(t);
  if (clock) {
    const fraction = clock[3] ? Number(clock[3].padEnd(3, '0')) : 0;
    return Number(clock[1]) * 60000 + Number(clock[2]) * 1000 + fraction;
  }
  const plain = /^(\d+(?:\.\d+)?|\.\d+)\s*(ms|s)?$/i.exec(t);
  if (!plain) return null;
  const v = Number(plain[1]);
  return plain[2]?.toLowerCase() === 'ms' ? v : v * 1000;
}

/** A time in ms as "m:ss.mmm". */
export function formatTime(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  const m = Math.floor(whole / 60000);
  const s = Math.floor(whole / 1000) % 60;
  return `${m}:${two(s)}.${String(whole % 1000).padStart(3, '0')}`;
}

/** Beats in a bar of the converter. */
export const BEATS_PER_BAR = 4;

/** The time of a bar and beat (both from 1) at a tempo, after a first-beat offset (ms). */
export function barsToMs(bar: number, beat: number, bpm: number, offsetMs: number): number {
  return offsetMs + ((bar - 1) * BEATS_PER_BAR + (beat - 1)) * (60000 / bpm);
}

/** The bar and beat (both from 1) playing at `ms`. */
export function msToBars(ms: number, bpm: number, offsetMs: number): { bar: number; beat: number } {
  // The small allowance keeps a beat's own time in that beat despite rounding of 60000 / bpm.
  const beats = Math.floor(((ms - offsetMs) * bpm) / 60000 + 1e-6);
  const inBar = ((beats % BEATS_PER_BAR) + BEATS_PER_BAR) % BEATS_PER_BAR;
  return { bar: (beats - inBar) / BEATS_PER_BAR + 1, beat: inBar + 1 };
}

/** The frame rates of the help widgets, by their frames per second. */
export type SmpteFps = 24 | 25 | 29.97 | 30;
const SMPTE_RATES: Record<SmpteFps, TcRate> = { 24: '24', 25: '25', 29.97: '29.97df', 30: '30' };

/** The timecode label showing at `ms` (drop frame at 29.97); the frame is the one started by then. */
export function smpteAt(ms: number, fps: SmpteFps): Timecode {
  const rate = SMPTE_RATES[fps];
  const { num, den } = RATES[rate];
  // ms × rate / 1000, with the rate as a fraction so whole milliseconds floor exactly.
  return frameToTimecode(Math.floor((ms * num) / (den * 1000)), rate);
}

/** The timecode text showing at `ms`: "hh:mm:ss:ff", ";" before the frames at 29.97. */
export function toSmpte(ms: number, fps: SmpteFps): string {
  return formatTimecode(smpteAt(ms, fps), SMPTE_RATES[fps]);
}
