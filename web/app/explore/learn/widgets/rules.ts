// The lesson widgets' arithmetic and their "solved" rules, as pure functions of the slider values.
import { assessStrobe, flashRate } from '../../tools/strobe';

// ---------------------------------------------------------------------------------------------
// POV

export const POV_ROWS = 36;
export const POV_COLUMNS = 72;
export const POV_SPEED = { min: 0.2, max: 20, step: 0.1, initial: 0.6 } as const;
export const POV_MEMORY = { min: 10, max: 200, step: 5, initial: 50 } as const;
export const POV_SOLVED_SPEED = 12;

/** Whether the eye still holds the start of a sweep at its end: speed in sweeps/s, memory in ms. */
export const holdsSweep = (speed: number, memoryMs: number) => speed * 2 * (memoryMs / 1000) >= 1;

export const povSolved = (speed: number) => speed >= POV_SOLVED_SPEED;

/** How much of the old picture a frame of `frameMs` darkens away (0..1). */
export const povFade = (frameMs: number, memoryMs: number) => 1 - Math.exp(-frameMs / Math.max(1, memoryMs));

/** The column position (0..columns−1, fractional) at time `s` for `speed` sweeps per second, back and forth. */
export function sweepPosition(s: number, speed: number, columns: number): number {
  const phase = (((s * speed) % 2) + 2) % 2; // 0..2: there and back
  const f = phase <= 1 ? phase : 2 - phase;
  return f * (columns - 1);
}

/** The columns passed between two sweep positions; the turn at either edge counts its edge column once. */
export function passedColumns(s0: number, s1: number, speed: number, columns: number): number[] {
  const out = new Set<number>();
  if (s1 <= s0) {
    out.add(Math.round(sweepPosition(s1, speed, columns)));
    return [...out];
  }
  // Sample finely enough that no column is skipped even at the fastest sweep.
  const span = (s1 - s0) * speed * (columns - 1) * 2;
  const n = Math.min(4 * columns * 40, Math.max(1, Math.ceil(span * 2)));
  for (let k = 0; k <= n; k++) out.add(Math.round(sweepPosition(s0 + ((s1 - s0) * k) / n, speed, columns)));
  return [...out];
}

// ---------------------------------------------------------------------------------------------
// Speed

export const SPEED_LEDS = 30;
export const SPEED_BPM = 120;
export const SPEED_RANGE = { min: 5, max: 150, step: 1, initial: 20 } as const;
/** One pass of the strip per beat: 30 LEDs in half a second. */
export const SPEED_TARGET = (SPEED_LEDS * SPEED_BPM) / 60;
export const SPEED_TOLERANCE = 2;
export const SPEED_DENSITY = 60; // LEDs per metre

export const speedSolved = (ledsPerS: number) => Math.abs(ledsPerS - SPEED_TARGET) <= SPEED_TOLERANCE + 1e-9;
/** Seconds for one pass along the strip. */
export const passSeconds = (ledsPerS: number) => SPEED_LEDS / ledsPerS;
/** Metres per second on a strip of 60 LEDs per metre. */
export const metresPerSecond = (ledsPerS: number) => ledsPerS / SPEED_DENSITY;

// ---------------------------------------------------------------------------------------------
// Brightness

export const MASTER_RANGE = { min: 1, max: 100, step: 1, initial: 100 } as const; // %
export const GAMMA_RANGE = { min: 1, max: 3, step: 0.1, initial: 2.2 } as const;
export const RAMP_STEPS = 48;
export const FEW_LEVELS = 24;
export const DIM_SOLVED_PERCENT = 10;

/** The 8-bit output of input level v (0..255) through gamma and master brightness (0..1). */
export const outputLevel = (v: number, gamma: number, master: number) =>
  Math.round(255 * Math.pow(v / 255, gamma) * master);

/** How many distinct 8-bit levels remain over the 256 input levels. */
export function distinctLevels(gamma: number, masterPercent: number): number {
  const seen = new Set<number>();
  for (let v = 0; v <= 255; v++) seen.add(outputLevel(v, gamma, masterPercent / 100));
  return seen.size;
}

export const brightnessSolved = (masterPercent: number) => masterPercent <= DIM_SOLVED_PERCENT;

/** The ramps' levels: input levels evenly over 0..255 in `steps` steps, linear and through gamma. */
export function ramps(
  gamma: number,
  masterPercent: number,
  steps = RAMP_STEPS,
): { linear: number[]; curved: number[] } {
  const m = masterPercent / 100;
  const input = Array.from({ length: steps }, (_, k) => Math.round((k * 255) / (steps - 1)));
  return { linear: input.map((v) => Math.round(v * m)), curved: input.map((v) => outputLevel(v, gamma, m)) };
}

// ---------------------------------------------------------------------------------------------
// Strobe

export const STROBE_BPM = 120;
export const STROBE_RANGE = { min: 0.25, max: 8, step: 0.25, initial: 4 } as const;
/** The preview lamp never blinks faster than this, whatever it stands for. */
export const LAMP_MAX_HZ = 2;

export const strobeHz = (perBeat: number) => flashRate(STROBE_BPM, perBeat);
/** At most 3 flashes per second. */
export const strobeSafe = (perBeat: number) => assessStrobe(strobeHz(perBeat)) === 'ok';
export const strobeSolved = (perBeat: number) => strobeSafe(perBeat) && perBeat < 4;
export const lampHz = (perBeat: number) => Math.min(LAMP_MAX_HZ, strobeHz(perBeat));

// ---------------------------------------------------------------------------------------------
// Patterns

export const PATTERN_IDS = [
  'lib.pat.thirds.rgb',
  'lib.pat.gradient.ocean',
  'lib.pat.stripes.candy',
  'lib.pat.gradient.purple-pink',
] as const;
export const SCROLL_RANGE = { min: 0, max: 120, step: 1, initial: 20 } as const;
export const PATTERNS_TO_SOLVE = 3;

/** The widget's patterns: the four named ones, then the first four other library patterns. */
export function widgetPatterns(library: readonly { id: string }[]): string[] {
  const named: readonly string[] = PATTERN_IDS;
  const others = library.map((p) => p.id).filter((id) => !named.includes(id));
  return [...named.filter((id) => library.some((p) => p.id === id)), ...others.slice(0, 4)];
}

export const patternsSolved = (shown: ReadonlySet<string>) => shown.size >= PATTERNS_TO_SOLVE;
