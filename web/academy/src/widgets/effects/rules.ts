// The effect gallery's rules: which effects it offers, the demo values each starts with, the
// slider range of every speed unit and what a value becomes when its unit is switched, when a
// parameter is shown, and the projects of the gallery, the speed comparison and the blend demo.
import { defaultEffectParams, EFFECT_TYPES, type ParamDef } from '../../../../app/authoring/model/effects';
import type {
  BlendMode,
  EffectType,
  ParamValue,
  Picture,
  Project,
  SpeedUnit,
} from '../../../../app/authoring/model/schema';
import { generate } from '../../../../app/authoring/props/generators';
import { startParams } from '../../../../app/authoring/screens/preview';
import type { PropProfile } from '../../../../app/authoring/props/profile';
import { demoProject } from '../demoProject';

export type UnitValue = { unit: SpeedUnit; value: number };

/** Effects the gallery offers: every one but black and script. */
export const GALLERY_EFFECTS: readonly EffectType[] = EFFECT_TYPES.filter((t) => t !== 'black' && t !== 'script');

export const CARD_PICTURE_ID = 'pic.card';

/** An effect's parameters as the gallery starts it: defaults, the demo values, the test card for pictures. */
export function galleryParams(effect: EffectType): Record<string, ParamValue> {
  // The library's previews start from the same values, so that every effect shows something.
  const params = startParams(effect);
  if (effect === 'picture') params.pictures = [CARD_PICTURE_ID];
  return params;
}

/** The test card's size on a prop of n pixels: 96 wide, at most 72 high. */
export const cardSize = (pixels: number) => ({ width: 96, height: Math.min(72, pixels) });

export interface UnitInfo {
  label: { cs: string; en: string };
  min: number;
  max: number;
  step: number;
}

const T = (en: string, cs: string) => ({ en, cs });

/** A unit's label and slider range for a parameter. */
export function unitInfo(unit: string, param: Pick<ParamDef, 'min' | 'max'>): UnitInfo {
  switch (unit) {
    case 'seg/s':
      return { label: T('seg/s', 'seg/s'), min: -10, max: 10, step: 0.1 };
    case 'm/s':
      return { label: T('m/s', 'm/s'), min: -6, max: 6, step: 0.1 };
    case 'cycles/beat':
      return { label: T('cycles/beat', 'cykly/dobu'), min: 0, max: 4, step: 0.05 };
    case 'px/beat':
      return { label: T('px/beat', 'px/dobu'), min: -32, max: 32, step: 0.5 };
    case 'col/s':
      return { label: T('col/s', 'sloupců/s'), min: 10, max: 2000, step: 10 };
    case 'cols/rev':
      return { label: T('cols/rev', 'sloupců/otáčku'), min: 36, max: 720, step: 4 };
    case 'Hz':
      return { label: T('Hz', 'Hz'), min: 0, max: Math.min(param.max ?? 30, 30), step: 0.05 };
    case 'per-beat':
      return { label: T('per beat', 'na dobu'), min: 1, max: 64, step: 1 };
    case 'per-rev':
      return { label: T('per rev', 'na otáčku'), min: 0.25, max: 16, step: 0.25 };
    default:
      return {
        label: T(unit, unit),
        min: Math.max(param.min ?? -200, -200),
        max: Math.min(param.max ?? 200, 200),
        step: 1,
      };
  }
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A speed or rate value with its unit; a plain number is in the parameter's first unit. */
export function unitValue(v: ParamValue | undefined | null, param: ParamDef): UnitValue {
  if (v && typeof v === 'object' && !Array.isArray(v) && 'value' in v) return { unit: v.unit, value: v.value };
  const unit = (
    param.unitLabel && param.units?.includes(param.unitLabel as SpeedUnit)
      ? param.unitLabel
      : (param.units?.[0] ?? 'px/s')
  ) as SpeedUnit;
  return { unit, value: typeof v === 'number' ? v : 0 };
}

/**
 * The value after switching to `unit`: kept for the same unit; else a quarter of the new range's
 * span sum when its middle is positive, else a quarter of its maximum; within the new range.
 */
export function switchUnit(current: UnitValue, unit: SpeedUnit, param: Pick<ParamDef, 'min' | 'max'>): UnitValue {
  if (current.unit === unit) return current;
  const r = unitInfo(unit, param);
  const value = (r.min + r.max) / 2 > 0 ? (r.min + r.max) / 4 : r.max / 4;
  return { unit, value: clamp(value, r.min, r.max) };
}

/** Whether a parameter has an editor: never pictures or scripts; a rule's parameter must hold one of its values. */
export function paramVisible(param: ParamDef, params: Readonly<Record<string, ParamValue>>, all: readonly ParamDef[]) {
  if (param.kind === 'pictures' || param.kind === 'script') return false;
  const rule = param.visibleWhen;
  if (!rule) return true;
  const other = all.find((p) => p.name === rule.param);
  const v = params[rule.param] ?? other?.default ?? null;
  const allowed: readonly unknown[] = Array.isArray(rule.equals) ? rule.equals : [rule.equals];
  return allowed.includes(v);
}

/** Slider bounds of a number or int parameter. */
export function numberRange(param: ParamDef): { min: number; max: number; step: number } {
  return {
    min: param.min ?? 0,
    max: param.max ?? 1,
    step: param.step ?? (param.kind === 'int' ? 1 : 0.01),
  };
}

/** The colour list after "+" (up to 5, adding white) or "−" (down to 2, dropping the last). */
export function editColors(colors: readonly string[], op: 'add' | 'remove'): string[] {
  if (op === 'add') return colors.length < 5 ? [...colors, '#ffffff'] : [...colors];
  return colors.length > 2 ? colors.slice(0, -1) : [...colors];
}

/** A project's one device renamed to the id the widget's views ask for. */
export function withDeviceId(project: Project, id = 'preview'): Project {
  return { ...project, devices: project.devices.map((d) => ({ ...d, id })) };
}

/** The gallery's project: one clip of the effect for ten minutes at 120 BPM, on device `preview`. */
export function galleryProject(
  profile: PropProfile | string,
  effect: EffectType,
  params: Record<string, ParamValue>,
  picture?: Picture | null,
): Project {
  const p = withDeviceId(demoProject(profile, [{ effect, params }], 600000, 120));
  if (effect === 'picture' && picture) p.pictures = [picture];
  return p;
}

/** The clip as the gallery copies it: effect and parameters, indented by 2 spaces. */
export const clipJson = (effect: EffectType, params: Record<string, ParamValue>) =>
  JSON.stringify({ effect, params }, null, 2);

export const projectFileName = (effect: EffectType) => `academy-${effect}.lfproj`;

// ---- speed on a dense and a sparse strip ----------------------------------------------------------

export type PhysicalUnit = 'm/s' | 'px/s';
export const PHYSICAL_UNITS: Readonly<Record<PhysicalUnit, { value: number; min: number; max: number; step: number }>> =
  {
    'm/s': { value: 1, min: 0.1, max: 4, step: 0.1 },
    'px/s': { value: 30, min: 2, max: 120, step: 1 },
  };

let strips: PropProfile[] | null = null;
/** The two 1 m strips, 36 and 144 LEDs. */
export function metreStrips(): PropProfile[] {
  strips ??= [36, 144].map((n) =>
    generate('strip', { length: 1, ledCount: n }, { id: `user.strip.${n}`, name: `${n} LED/m` }),
  );
  return strips;
}

/** Both strips scrolling the candy stripes at the same speed, each its own device. */
export function physicalSpeedProject(speed: UnitValue): Project {
  const [a, b] = metreStrips() as [PropProfile, PropProfile];
  const p = demoProject(a, [{ effect: 'scroll', params: { pattern: 'lib.pat.stripes.candy', speed } }]);
  const dev = p.devices[0]!;
  return {
    ...p,
    profiles: [a, b] as unknown as Project['profiles'],
    devices: [a, b].map((prof) => ({ ...dev, id: prof.id, name: prof.name ?? prof.id, profileId: prof.id })),
  };
}

// ---- blend modes --------------------------------------------------------------------------------

export const BLEND_PROFILE = 'lf.staff.2x36';
export const BLEND_ROWS = ['top', 'bottom', 'result'] as const;

/** A chase on top with the blend and opacity, a rainbow below; one device per row of the view. */
export function blendProject(blend: BlendMode, opacity: number): Project {
  const p = demoProject(BLEND_PROFILE, [
    { effect: 'chase', params: { ...defaultEffectParams('chase'), color: '#20e0ff', count: 3 }, blend },
    { effect: 'rainbow', params: defaultEffectParams('rainbow') },
  ]);
  const dev = p.devices[0]!;
  const [top, bottom] = p.tracks as [Project['tracks'][0], Project['tracks'][0]];
  return {
    ...p,
    devices: BLEND_ROWS.map((id) => ({ ...dev, id })),
    tracks: [
      { ...top, opacity, target: { kind: 'devices', deviceIds: ['top', 'result'] } },
      { ...bottom, target: { kind: 'devices', deviceIds: ['bottom', 'result'] } },
    ],
  };
}
