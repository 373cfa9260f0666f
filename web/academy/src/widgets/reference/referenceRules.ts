// The reference tables' rules: which effects a filter matches, how a parameter's default, range and
// engine id read, the rows of the built-in profiles, and which document a spec number names.
import {
  EFFECT_TYPES,
  ENGINE_PARAM_IDS,
  getEffect,
  type EffectDef,
  type ParamDef,
} from '../../../../app/authoring/model/effects';
import { physicalLedCount } from '../../../../app/authoring/props/profile';
import { listTemplates } from '../../../../app/authoring/props/templates';

export const OPEN_AT_MOST = 3;

export const allEffects = (): EffectDef[] => EFFECT_TYPES.map((t) => getEffect(t));

/** The effects whose type or Czech or English label contains the filter text, ignoring case. */
export function filterEffects(filter: string, effects: readonly EffectDef[] = allEffects()): EffectDef[] {
  const q = filter.trim().toLowerCase();
  if (!q) return [...effects];
  return effects.filter((e) => `${e.type} ${e.label.cs} ${e.label.en}`.toLowerCase().includes(q));
}

/** The engine's parameter name with its id in brackets, or "–". */
export function engineText(p: ParamDef): string {
  return p.engine ? `${p.engine} (${ENGINE_PARAM_IDS[p.engine]})` : '–';
}

export function defaultText(v: unknown): string {
  if (v === null || v === undefined || v === '') return '–';
  if (Array.isArray(v)) return v.length ? v.map(String).join(', ') : '[]';
  if (typeof v === 'object') {
    const o = v as { unit?: unknown; value?: unknown };
    if ('unit' in o && 'value' in o) return `${String(o.value)} ${String(o.unit)}`;
    return JSON.stringify(v);
  }
  return String(v);
}

/** Options joined by " | ", else the range with its unit label, and the units a value may take. */
export function rangeText(p: ParamDef): string {
  if (p.options?.length) return p.options.map((o) => o.value).join(' | ');
  const parts: string[] = [];
  if (p.min !== undefined && p.max !== undefined)
    parts.push(`${p.min} … ${p.max}${p.unitLabel ? ` ${p.unitLabel}` : ''}`);
  if (p.units?.length) parts.push(p.units.join(', '));
  return parts.join(' · ') || '–';
}

export const kindText = (p: ParamDef): string => (p.curve ? `${p.kind} ∿` : p.kind);

export interface ProfileRow {
  id: string;
  name: string;
  type: string;
  pixels: number;
  leds: number;
  chip: string;
  strips: number;
  segments: number;
}

export function profileRows(): ProfileRow[] {
  return listTemplates().map((p) => ({
    id: p.id,
    name: p.name ?? p.id,
    type: p.type,
    pixels: p.pixels.count,
    leds: physicalLedCount(p),
    chip: `${p.ledChip.model} ${p.ledChip.colorOrder}`,
    strips: p.strips.length,
    segments: p.segments?.length ?? 0,
  }));
}

/** The two-digit number of a spec prop ("04", 4 → "04"). */
export const specNumber = (spec: unknown): string => String(spec ?? '').padStart(2, '0');

/** The document whose file name starts with the number and a hyphen, or null. */
export function specFileFor(spec: unknown, files: readonly string[]): string | null {
  const prefix = `${specNumber(spec)}-`;
  return files.find((f) => f.startsWith(prefix)) ?? null;
}
