// The prop template page's pure part: slider ranges and shown values of a generator parameter, the
// parameter sections, and the preview profile of a set of values.
import type { Lang } from '../../i18n/i18n';
import {
  generate,
  propGenerators,
  type GeneratorParam,
  type GeneratorValues,
  type ParamGroup,
} from '../props/generators';
import { physicalLedCount, type PropProfile } from '../props/profile';

export const PARAM_GROUPS: readonly ParamGroup[] = ['geometry', 'leds', 'electrical'];

/** A numeric parameter's slider: from min (0) to max (max(10, 3 × default)) in steps. */
export function generatorSlider(p: GeneratorParam): { min: number; max: number; step: number } {
  const min = p.min ?? 0;
  const d = typeof p.default === 'number' ? p.default : 0;
  const max = p.max ?? Math.max(10, 3 * d);
  const step = p.step ?? (p.type === 'int' ? 1 : (max - min) / 100);
  return { min, max, step };
}

/** A number as the page shows it: no decimals for integers, else two, and the unit after a blank. */
export function generatorValueText(p: GeneratorParam, v: number, lang: Lang): string {
  const digits = p.type === 'int' ? 0 : 2;
  const n = v.toLocaleString(lang === 'cs' ? 'cs-CZ' : 'en-US', {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
  return p.unit ? `${n} ${p.unit}` : n;
}

/** The parameters of each group, groups without any left out. */
export function paramSections(params: readonly GeneratorParam[]): { group: ParamGroup; params: GeneratorParam[] }[] {
  return PARAM_GROUPS.map((group) => ({ group, params: params.filter((p) => p.group === group) })).filter(
    (s) => s.params.length > 0,
  );
}

export type PreviewResult =
  { profile: PropProfile; leds: number; pixels: number; error: null } | { profile: null; error: string };

/** The generator's profile for the values, with the preview id and English name, or the error. */
export function previewProfile(generatorId: string, values: GeneratorValues): PreviewResult {
  const gen = propGenerators[generatorId];
  if (!gen) return { profile: null, error: 'Unknown template' };
  try {
    const profile = generate(generatorId, values, { id: `preview.${generatorId}`, name: gen.label.en });
    return { profile, leds: physicalLedCount(profile), pixels: profile.pixels.count, error: null };
  } catch (e) {
    return { profile: null, error: e instanceof Error ? e.message : String(e) };
  }
}
