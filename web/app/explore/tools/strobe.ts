// Strobe safety: the assessment of a flash rate (with saturated red and the lit area), the flash
// rate of a tempo, and the flash scan of a luminance series (one value 0..1 per frame) that finds
// the seconds with too many flashes. The strobe tool and the safety lesson both judge with these.

export type StrobeLevel = 'ok' | 'caution' | 'danger';

export interface StrobeOptions {
  /** Saturated red flashes. */
  red?: boolean;
  /** Fraction of the field of view that flashes, 0..1. */
  area?: number;
}

/** The lit area assumed when none is given. */
export const DEFAULT_AREA = 0.25;

/**
 * The level of flashing at `hz` flashes per second. Red above 2 Hz is always danger; other flashing
 * is caution above 60 Hz (where flicker fuses), danger above 3 Hz, caution above 2 Hz on more than a
 * quarter of the view, and ok otherwise.
 */
export function assessStrobe(hz: number, { red = false, area = DEFAULT_AREA }: StrobeOptions = {}): StrobeLevel {
  if (red && hz > 2) return 'danger';
  if (hz > 60) return 'caution';
  if (hz > 3) return 'danger';
  if (hz > 2 && area > 0.25) return 'caution';
  return 'ok';
}

/** Above 3 and up to 30 flashes per second: the band photosensitive viewers react to. */
export const inSensitiveBand = (hz: number) => hz > 3 && hz <= 30;

/** 15..25 flashes per second: the most provocative band. */
export const inPeakBand = (hz: number) => hz >= 15 && hz <= 25;

/** Flashes per second of `perBeat` flashes on every beat at `bpm`. */
export const flashRate = (bpm: number, perBeat: number) => (bpm / 60) * perBeat;

// ---------------------------------------------------------------------------------------------
// Flash scan

/** Frames per second of the scanned series. */
export const SCAN_FPS = 60;
/** The least change in luminance between two turning points that counts as a transition. */
export const FLASH_THRESHOLD = 0.1;
/** A transition counts only when the darker of its two ends is below this. */
export const FLASH_DARK_BELOW = 0.8;
/** Flashes in one second allowed before a second is risky. */
export const FLASH_LIMIT = 3;

/** A stretch with more flashes in a second than the limit, in ms from the first frame. */
export interface RiskyWindow {
  startMs: number;
  endMs: number;
  /** The most flashes in one second within the stretch. */
  flashes: number;
}

export interface FlashScan {
  /** The most flashes in any one second. */
  maxPerSecond: number;
  level: StrobeLevel;
  /** Risky seconds, those that touch or overlap merged, in time order. */
  risky: RiskyWindow[];
  /** Frame numbers of the transitions. */
  transitions: number[];
}

/** Frame numbers where the luminance turns after a change big enough to count as half a flash. */
function transitionFrames(levels: ArrayLike<number>): number[] {
  const out: number[] = [];
  if (levels.length === 0) return out;
  let turn = levels[0]!; // the previous turning point
  let extreme = turn;
  let extremeAt = 0;
  let dir = 0; // 1 rising, −1 falling, 0 not moved yet
  const test = () => {
    const change = Math.abs(extreme - turn);
    // The allowance keeps a change of exactly the threshold counted despite rounding.
    if (change >= FLASH_THRESHOLD - 1e-9 && Math.min(extreme, turn) < FLASH_DARK_BELOW) out.push(extremeAt);
    turn = extreme;
  };
  for (let i = 1; i < levels.length; i++) {
    const v = levels[i]!;
    if (v === extreme) continue;
    const up = v > extreme;
    if (dir !== 0 && up !== dir > 0) test();
    dir = up ? 1 : -1;
    extreme = v;
    extremeAt = i;
  }
  if (dir !== 0) test();
  return out;
}

/** The flash scan of a luminance series at `fps` frames per second. */
export function scanFlashes(levels: ArrayLike<number>, fps: number = SCAN_FPS): FlashScan {
  const transitions = transitionFrames(levels);
  const risky: RiskyWindow[] = [];
  let maxPerSecond = 0;
  let j = 0;
  for (let i = 0; i < transitions.length; i++) {
    // Transitions within one second from this one: [t, t + 1 s).
    if (j < i) j = i;
    while (j < transitions.length && transitions[j]! - transitions[i]! < fps) j++;
    const flashes = Math.floor((j - i) / 2);
    maxPerSecond = Math.max(maxPerSecond, flashes);
    if (flashes <= FLASH_LIMIT) continue;
    const startMs = (transitions[i]! * 1000) / fps;
    const endMs = startMs + 1000;
    const last = risky.at(-1);
    if (last && startMs <= last.endMs + 1) {
      last.endMs = Math.max(last.endMs, endMs);
      last.flashes = Math.max(last.flashes, flashes);
    } else {
      risky.push({ startMs, endMs, flashes });
    }
  }
  const level: StrobeLevel = maxPerSecond > FLASH_LIMIT ? 'danger' : maxPerSecond === FLASH_LIMIT ? 'caution' : 'ok';
  return { maxPerSecond, level, risky, transitions };
}
