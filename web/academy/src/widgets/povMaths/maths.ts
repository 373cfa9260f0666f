// The POV sums of the help pages: the POV calculator on the tools' bus model, with the clock
// taken as given (the help lets a reader try any clock), and the PWM dashes of a spinning tip.
import { ledChipTable } from '../../../../app/authoring/props/profile';
import { apa102FrameBits, povCalc, WIDE_COLUMN_MM, type PovResult } from '../../../../app/explore/tools/calc';

export { apa102FrameBits };

export interface PovCalcInput {
  leds: number;
  clockMHz: number;
  rate: number;
  revPerSec: number;
  radiusM: number;
}

export const POV_CALC_DEFAULTS: PovCalcInput = { leds: 72, clockMHz: 16, rate: 480, revPerSec: 2, radiusM: 0.5 };

// An APA102 chain whose clock is whatever the reader sets.
const ANY_CLOCK_APA102 = { ...ledChipTable.APA102, maxClockHz: Infinity };

export interface PovCalcResult extends PovResult {
  /** Spokes of the disc: one per column of a turn, at most 360. */
  spokes: number;
}

export function povCalculator(inp: PovCalcInput): PovCalcResult {
  const r = povCalc({ ...inp, chip: 'APA102' }, ANY_CLOCK_APA102);
  return { ...r, spokes: Math.min(360, Math.round(r.columnsPerRev)) };
}

export { WIDE_COLUMN_MM };

// ---- PWM dashes ---------------------------------------------------------------------------------

export const PWM_CHIPS = [
  { id: 'HD107S', label: { en: 'HD107S', cs: 'HD107S' }, hz: ledChipTable.HD107S.pwmHz },
  { id: 'APA102', label: { en: 'APA102', cs: 'APA102' }, hz: ledChipTable.APA102.pwmHz },
  { id: 'SK9822', label: { en: 'SK9822', cs: 'SK9822' }, hz: ledChipTable.SK9822.pwmHz },
  {
    id: 'APA102-dim',
    label: { en: 'APA102, global brightness < 31', cs: 'APA102, globální jas < 31' },
    hz: 580,
  },
  { id: 'WS2812B-old', label: { en: 'WS2812B (older)', cs: 'WS2812B (starší)' }, hz: 400 },
] as const;
export type PwmChip = (typeof PWM_CHIPS)[number]['id'];

/** Above this PWM period along the path (mm) the eye sees dashes. */
export const DASH_WARN_MM = 3;
/** With more periods than this on the drawn arc it is drawn as one line. */
export const CONTINUOUS_PERIODS = 400;

export interface DashInput {
  chip: PwmChip;
  /** 0.02..1 */
  duty: number;
  revPerSec: number;
  radiusM: number;
}

export interface DashResult {
  hz: number;
  tipSpeed: number;
  periodMm: number;
  dashMm: number;
  arcMm: number;
  periods: number;
  continuous: boolean;
  /** Opacity of the continuous arc. */
  opacity: number;
  /** Lit stretches along the arc, in mm from its start (empty for a continuous arc). */
  dashes: [number, number][];
  warn: boolean;
}

export function pwmDashes(inp: DashInput): DashResult {
  const hz = PWM_CHIPS.find((c) => c.id === inp.chip)?.hz ?? ledChipTable.APA102.pwmHz;
  const tipSpeed = 2 * Math.PI * inp.radiusM * inp.revPerSec;
  const periodMm = (tipSpeed / hz) * 1000;
  const dashMm = inp.duty * periodMm;
  const arcMm = (2 * Math.PI * inp.radiusM * 1000) / 3;
  const periods = arcMm / periodMm;
  const continuous = periods > CONTINUOUS_PERIODS;
  const dashes: [number, number][] = [];
  if (!continuous) {
    for (let i = 0; i * periodMm < arcMm; i++) dashes.push([i * periodMm, Math.min(arcMm, i * periodMm + dashMm)]);
  }
  return {
    hz,
    tipSpeed,
    periodMm,
    dashMm,
    arcMm,
    periods,
    continuous,
    opacity: 0.35 + 0.65 * inp.duty,
    dashes,
    warn: periodMm > DASH_WARN_MM,
  };
}
