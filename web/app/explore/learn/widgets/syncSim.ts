// The sync lesson's simulation: six props on the shared sync model, run at three times real time,
// with the lesson's slider ranges and the colour bands of an error.
import { SyncModel } from '../../tools/syncModel';

export const SIM_PROPS = 6;
/** Simulated time runs this many times faster than the page's. */
export const SIM_SPEEDUP = 3;
export const MAX_DRIFT_PPM = 40;

export const JITTER_RANGE = { min: 0, max: 40, step: 1, initial: 3 } as const; // ms
export const LOSS_RANGE = { min: 0, max: 60, step: 1, initial: 2 } as const; // %
/** Error scale shown (±ms) and the colour bands. */
export const ERROR_SCALE_MS = 20;
export const GOOD_MS = 4;
export const FAIR_MS = 10;

export type ErrorBand = 'good' | 'fair' | 'bad';
export const errorBand = (ms: number): ErrorBand =>
  Math.abs(ms) <= GOOD_MS ? 'good' : Math.abs(ms) <= FAIR_MS ? 'fair' : 'bad';

/** The lesson's six props on the sliders' first settings. */
export function lessonSim(random: () => number = Math.random): SyncModel {
  return new SyncModel({
    props: SIM_PROPS,
    random,
    network: { jitterMs: JITTER_RANGE.initial, loss: LOSS_RANGE.initial / 100, spreadPpm: MAX_DRIFT_PPM },
  });
}
