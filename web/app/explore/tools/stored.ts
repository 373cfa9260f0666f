// The tools' stored inputs under the explore keys, read back clamped to their ranges so a stale
// or edited value never reaches the calculators.
import { LED_MODELS, ledChipTable, type LedModel } from '../../authoring/props/profile';
import { exploreStore } from '../../onboarding/explore';
import { BOM_KINDS, POV_DEFAULTS, type BomKind, type PovInput } from './calc';
import { DEFAULT_BPM, NUDGE_MAX_BPM, NUDGE_MIN_BPM } from './tempo';

export const POV_KEY = 'tool.pov';
export const BOM_KIND_KEY = 'tool.bom.kind';
export const BOM_SETS_KEY = 'tool.bom.sets';
export const bomHaveKey = (kind: BomKind) => `tool.bom.have.${kind}`;
export const TEMPO_KEY = 'tool.tempo.bpm';

/** v within [min, max] on the step grid from min; the fallback when v is not a number. */
export function clampStep(v: unknown, min: number, max: number, step: number, fallback: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return fallback;
  const snapped = min + Math.round((Math.min(max, Math.max(min, v)) - min) / step) * step;
  return Math.round(Math.min(max, snapped) * 1000) / 1000;
}

/** The fastest clock of a clocked chip in whole MHz (at least 1). */
export const maxClockMHz = (chip: LedModel) => Math.max(1, Math.floor(ledChipTable[chip].maxClockHz / 1e6));

export function readPov(): PovInput {
  const raw = exploreStore.read<Partial<Record<keyof PovInput, unknown>>>(POV_KEY, {});
  const v = raw && typeof raw === 'object' ? raw : {};
  const chip = (LED_MODELS as readonly string[]).includes(v.chip as string) ? (v.chip as LedModel) : POV_DEFAULTS.chip;
  return {
    chip,
    leds: clampStep(v.leds, 8, 288, 1, POV_DEFAULTS.leds),
    clockMHz: clampStep(v.clockMHz, 1, maxClockMHz(chip), 1, Math.min(POV_DEFAULTS.clockMHz, maxClockMHz(chip))),
    rate: clampStep(v.rate, 50, 4000, 10, POV_DEFAULTS.rate),
    revPerSec: clampStep(v.revPerSec, 0.5, 5, 0.1, POV_DEFAULTS.revPerSec),
    radiusM: clampStep(v.radiusM, 0.1, 1.2, 0.05, POV_DEFAULTS.radiusM),
  };
}

export function readBomKind(): BomKind {
  const k = exploreStore.read<unknown>(BOM_KIND_KEY, 'poi');
  return (BOM_KINDS as readonly unknown[]).includes(k) ? (k as BomKind) : 'poi';
}

export function readBomSets(): number {
  return clampStep(exploreStore.read<unknown>(BOM_SETS_KEY, 1), 1, 10, 1, 1);
}

export function readBomHave(kind: BomKind): Set<string> {
  const v = exploreStore.read<unknown>(bomHaveKey(kind), []);
  return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
}

/** The tempo tool's stored tempo, within the −1 / +1 range on a 0.1 grid. */
export function readTempo(): number {
  return clampStep(exploreStore.read<unknown>(TEMPO_KEY, DEFAULT_BPM), NUDGE_MIN_BPM, NUDGE_MAX_BPM, 0.1, DEFAULT_BPM);
}
