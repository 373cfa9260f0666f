// The effect catalogue: for every clip effect its engine id, texts, category and parameter
// definitions, and the engine's id tables for parameters, blend modes and the POV mode bits.
// Definitions are frozen; `defaultEffectParams` hands out deep copies.
import { deepClone, deepFreeze } from '../hash';
import { EFFECT_TYPES, type BlendMode, type EffectType, type ParamValue, type SpeedUnit } from './schema';

export { EFFECT_TYPES };

export type Texts = { cs: string; en: string };

export const ENGINE_EFFECT_IDS: Readonly<Record<EffectType, number>> = Object.freeze(
  Object.fromEntries(EFFECT_TYPES.map((t, i) => [t, i])) as Record<EffectType, number>,
);

export const ENGINE_PARAM_IDS = Object.freeze({
  COLOR: 1,
  PATTERN: 2,
  PICTURE: 3,
  PALETTE: 4,
  SPEED: 10,
  FREQ: 11,
  DUTY: 12,
  SIZE: 13,
  COUNT: 14,
  SPREAD: 15,
  OFFSET: 16,
  DENSITY: 17,
  DECAY: 18,
  SEED: 19,
  MODE: 20,
  INTENSITY: 21,
  COLUMN_RATE: 22,
  HUE_SPEED: 23,
  INTERP: 24,
  TAIL: 25,
  SCALE: 26,
  LEVEL: 27,
  COLUMNS_PER_REV: 28,
  EXPECTED_RPS: 29,
  ANGLE_OFFSET: 30,
  INNER_RADIUS: 31,
  BPM: 32,
  BEAT: 33,
  SCRIPT: 34,
  CTRL0: 64,
});
export type EngineParam = Exclude<keyof typeof ENGINE_PARAM_IDS, 'CTRL0'>;

/** The first and last engine parameter ids of script controls. */
export const CTRL_FIRST = 64;
export const CTRL_LAST = 95;
/** Script controls sit in a clip's parameters under this prefix and the control name. */
export const CTRL_PARAM_PREFIX = 'ctl.';

export const BLEND_IDS: Readonly<Record<BlendMode, number>> = Object.freeze({
  normal: 0,
  add: 1,
  max: 2,
  multiply: 3,
  subtract: 4,
  mask: 5,
});

export const POV_MODE_BITS = Object.freeze({ ONCE: 1, ANGLE: 2, POLAR: 4 });

const NAME_BY_PARAM_ID = new Map<number, string>(
  Object.entries(ENGINE_PARAM_IDS)
    .filter(([k]) => k !== 'CTRL0')
    .map(([k, v]) => [v, k]),
);

/** The engine's name of a parameter id: CTRLn for script controls, the table's name, else Pn. */
export function engineParamName(id: number): string {
  if (id >= CTRL_FIRST && id <= CTRL_LAST) return `CTRL${id - CTRL_FIRST}`;
  return NAME_BY_PARAM_ID.get(id) ?? `P${id}`;
}

export type ParamKind =
  | 'color'
  | 'pattern'
  | 'patterns'
  | 'palette'
  | 'colors'
  | 'pictures'
  | 'speed'
  | 'rate'
  | 'number'
  | 'int'
  | 'bool'
  | 'enum'
  | 'script';
export type ParamEncoding =
  'color' | 'patternRef' | 'paletteRef' | 'pictureRef' | 'scriptRef' | 'q16' | 'int' | 'bool' | 'mode';

export interface ParamDef {
  name: string;
  label: Texts;
  kind: ParamKind;
  engine: EngineParam | null;
  encoding: ParamEncoding;
  default: ParamValue | null;
  min?: number;
  max?: number;
  step?: number;
  units?: readonly SpeedUnit[];
  unitLabel?: string;
  curve?: boolean;
  ui?: string;
  help?: string;
  alternativeTo?: string;
  options?: ReadonlyArray<{ value: string; engine: number; label: Texts }>;
  flag?: number;
  invert?: boolean;
  implicit?: boolean;
  visibleWhen?: { param: string; equals: ParamValue };
}

export type EffectCategory = 'basic' | 'pattern' | 'motion' | 'color' | 'generative' | 'pov';

export interface EffectDef {
  type: EffectType;
  engineId: number;
  displayName: string;
  label: Texts;
  description: Texts;
  icon: string;
  category: EffectCategory;
  params: readonly ParamDef[];
  legacyName?: string;
}

// ---- shared parameter definitions --------------------------------------------------------------

const L = (en: string, cs: string): Texts => ({ en, cs });
type Over = Partial<ParamDef>;

const color = (o: Over = {}): ParamDef => ({
  name: 'color',
  label: L('Color', 'Barva'),
  kind: 'color',
  engine: 'COLOR',
  encoding: 'color',
  default: '#ffffff',
  ui: 'color',
  ...o,
});
const pattern = (o: Over = {}): ParamDef => ({
  name: 'pattern',
  label: L('Pattern', 'Vzor'),
  kind: 'pattern',
  engine: 'PATTERN',
  encoding: 'patternRef',
  default: null,
  ui: 'pattern',
  ...o,
});
const PALETTE_HELP = 'When set, overrides the color.';
const palette = (o: Over = {}): ParamDef => ({
  name: 'palette',
  label: L('Palette', 'Paleta'),
  kind: 'palette',
  engine: 'PALETTE',
  encoding: 'paletteRef',
  default: '',
  ui: 'palette',
  ...o,
});
const SPEED_UNITS_MOTION: readonly SpeedUnit[] = ['px/s', 'seg/s', 'm/s', 'px/beat', 'cycles/beat', 'per-rev'];
const speed = (value: number, o: Over = {}): ParamDef => ({
  name: 'speed',
  label: L('Speed', 'Rychlost'),
  kind: 'speed',
  engine: 'SPEED',
  encoding: 'q16',
  default: { unit: 'px/s', value },
  min: -1000,
  max: 1000,
  step: 0.1,
  units: SPEED_UNITS_MOTION,
  curve: true,
  ui: 'speed',
  help: 'Negative values move towards pixel 0.',
  ...o,
});
const from = (third: 'both' | 'center'): ParamDef => ({
  name: 'from',
  label: L('From', 'Odkud'),
  kind: 'enum',
  engine: 'MODE',
  encoding: 'mode',
  default: 'start',
  ui: 'enum',
  options: [
    { value: 'start', engine: 0, label: L('Start', 'Začátek') },
    { value: 'end', engine: 1, label: L('End', 'Konec') },
    third === 'both'
      ? { value: 'both', engine: 2, label: L('Both ends', 'Oba konce') }
      : { value: 'center', engine: 2, label: L('Center', 'Střed') },
  ],
});
const num = (
  name: string,
  label: Texts,
  engine: EngineParam,
  def: number,
  min: number,
  max: number,
  o: Over = {},
): ParamDef => ({
  name,
  label,
  kind: 'number',
  engine,
  encoding: 'q16',
  default: def,
  min,
  max,
  step: 0.01,
  curve: true,
  ui: 'slider',
  ...o,
});
const intParam: typeof num = (name, label, engine, def, min, max, o = {}) =>
  num(name, label, engine, def, min, max, { kind: 'int', encoding: 'int', step: 1, curve: false, ...o });
const bool = (name: string, label: Texts, engine: EngineParam, def: boolean, o: Over = {}): ParamDef => ({
  name,
  label,
  kind: 'bool',
  engine,
  encoding: 'bool',
  default: def,
  ui: 'toggle',
  ...o,
});
const intensity = (): ParamDef => num('intensity', L('Intensity', 'Intenzita'), 'INTENSITY', 1, 0, 1);
const RATE_UNITS: readonly SpeedUnit[] = ['Hz', 'cycles/beat', 'per-rev'];
const rate = (name: string, label: Texts, engine: EngineParam, def: number, min: number, max: number, o: Over = {}) =>
  num(name, label, engine, def, min, max, { kind: 'rate', units: RATE_UNITS, unitLabel: 'Hz', ui: 'rate', ...o });
const frequency = (def: number, min: number, max: number, o: Over = {}) =>
  rate('frequency', L('Frequency', 'Frekvence'), 'FREQ', def, min, max, o);
const seed = () => intParam('seed', L('Seed', 'Semínko'), 'SEED', 0, 0, 65535);
const scale = (label: Texts, max: number) => num('scale', label, 'SCALE', 1, 0.05, max);

// ---- the catalogue -----------------------------------------------------------------------------

type EffectRow = Omit<EffectDef, 'type' | 'engineId' | 'displayName'>;
const row = (
  label: Texts,
  icon: string,
  category: EffectCategory,
  description: string,
  params: ParamDef[],
  legacyName?: string,
): EffectRow => ({
  label,
  icon,
  category,
  // Only the English description is written; the Czech one falls back to it.
  description: L(description, description),
  params,
  ...(legacyName ? { legacyName } : {}),
});

const ROWS: Record<EffectType, EffectRow> = {
  black: row(L('Black', 'Černá'), 'square', 'basic', 'All pixels off. Useful with blend modes as a cut.', []),
  solid: row(L('Solid color', 'Plná barva'), 'paint-bucket', 'basic', 'Fill with one color.', [color()]),
  pattern: row(
    L('Pattern', 'Vzor'),
    'rows-3',
    'pattern',
    'Static per-pixel pattern (legacy LIGHT).',
    [pattern()],
    'LIGHT',
  ),
  scroll: row(
    L('Scroll', 'Posun'),
    'move-horizontal',
    'motion',
    'Rotates the pattern along the pixels (legacy MOVE).',
    [
      pattern(),
      speed(20),
      bool('smooth', L('Smooth', 'Plynule'), 'INTERP', false, { help: 'Sub-pixel interpolation.' }),
    ],
    'MOVE',
  ),
  strobe: row(
    L('Strobe', 'Stroboskop'),
    'zap',
    'pattern',
    'Cycles patterns (or flashes a color) at a frequency (legacy STROBO).',
    [
      {
        name: 'patterns',
        label: L('Patterns', 'Vzory'),
        kind: 'patterns',
        engine: 'PATTERN',
        encoding: 'patternRef',
        default: [],
        ui: 'patterns',
      },
      color({ alternativeTo: 'patterns' }),
      frequency(10, 0.1, 100, { step: 0.1 }),
      num('duty', L('Duty', 'Střída'), 'DUTY', 1, 0, 1, { help: '1 = no dark phase' }),
    ],
    'STROBO',
  ),
  pulse: row(
    L('Pulse', 'Pulz'),
    'arrow-right-left',
    'motion',
    'Shifts the pattern in and then out (legacy PULSE).',
    [pattern(), speed(20, { curve: false, min: 0 }), from('both')],
    'PULSE',
  ),
  wipe: row(
    L('Wipe', 'Náběh'),
    'arrow-right-to-line',
    'motion',
    'Shifts the pattern in, then holds (legacy LOAD).',
    [pattern(), speed(20, { curve: false, min: 0 }), from('both')],
    'LOAD',
  ),
  rainbow: row(
    L('Rainbow', 'Duha'),
    'rainbow',
    'color',
    'Moving rainbow (legacy RAINBOW).',
    [
      num('hueSpeed', L('Hue speed', 'Rychlost odstínu'), 'HUE_SPEED', 100, -1000, 1000, {
        step: 1,
        unitLabel: 'hue/s',
        help: '256 hue units = one full cycle.',
      }),
      num('spread', L('Spread', 'Rozestup'), 'SPREAD', 3, 0, 64, { step: 0.1, unitLabel: 'hue/px' }),
      intensity(),
      bool('fullSaturation', L('Full saturation', 'Plná sytost'), 'MODE', false, {
        help: 'Off = saturation 240, on = 255.',
      }),
    ],
    'RAINBOW',
  ),
  gradient: row(L('Gradient', 'Přechod'), 'blend', 'color', 'Palette gradient across the pixels, optionally moving.', [
    palette(),
    {
      name: 'colors',
      label: L('Colors', 'Barvy'),
      kind: 'colors',
      engine: 'PALETTE',
      encoding: 'paletteRef',
      default: ['#ff0000', '#0000ff'],
      alternativeTo: 'palette',
      ui: 'colors',
    },
    scale(L('Repeats', 'Opakování'), 16),
    speed(0),
  ]),
  chase: row(L('Chase', 'Honička'), 'git-commit-horizontal', 'motion', 'Moving dots with tails.', [
    color(),
    palette({ help: PALETTE_HELP }),
    intParam('count', L('Count', 'Počet'), 'COUNT', 1, 1, 64),
    num('size', L('Size', 'Velikost'), 'SIZE', 2, 0.1, 100, { unitLabel: 'px' }),
    num('tail', L('Tail', 'Ocas'), 'TAIL', 5, 0, 200, { step: 0.5, unitLabel: 'px' }),
    speed(20),
    bool('bounce', L('Bounce', 'Odraz'), 'MODE', false),
  ]),
  sparkle: row(L('Sparkle', 'Jiskření'), 'sparkles', 'generative', 'Random twinkling pixels.', [
    color(),
    palette({ help: PALETTE_HELP }),
    num('density', L('Density', 'Hustota'), 'DENSITY', 0.1, 0, 1),
    intParam('decayMs', L('Decay', 'Doznívání'), 'DECAY', 500, 10, 10000, { unitLabel: 'ms' }),
    seed(),
  ]),
  fire: row(L('Fire', 'Oheň'), 'flame', 'generative', 'Flickering fire from pixel 0 outwards.', [
    palette({ help: 'Empty = heat palette.' }),
    num('speed', L('Flicker speed', 'Rychlost plápolání'), 'SPEED', 1, 0, 10),
    scale(L('Scale', 'Měřítko'), 10),
    intensity(),
  ]),
  breathe: row(L('Breathe', 'Dýchání'), 'heart-pulse', 'color', 'Smooth brightness pulsing.', [
    color({ alternativeTo: 'pattern' }),
    pattern({ help: 'Overrides the color.' }),
    frequency(0.5, 0.01, 20),
    num('minLevel', L('Min level', 'Minimální jas'), 'DUTY', 0, 0, 1),
  ]),
  colorcycle: row(L('Color cycle', 'Střídání barev'), 'refresh-cw', 'color', 'Whole range cycles through a palette.', [
    palette(),
    frequency(0.25, 0.01, 20),
  ]),
  picture: row(
    L('Picture (POV)', 'Obrázek (POV)'),
    'image',
    'pov',
    'Plays images column by column (legacy PICTURE). Angle mode locks the columns to the spin angle (IMU) ' +
      'so the image stays upright and the same width at any speed.',
    [
      {
        name: 'pictures',
        label: L('Pictures', 'Obrázky'),
        kind: 'pictures',
        engine: 'PICTURE',
        encoding: 'pictureRef',
        default: [],
        ui: 'pictures',
      },
      rate('columnRate', L('Column rate', 'Rychlost sloupců'), 'COLUMN_RATE', 100, 0, 20000, {
        default: { unit: 'col/s', value: 100 },
        units: ['col/s', 'cols/rev', 'per-beat', 'per-rev'],
        unitLabel: 'col/s',
        step: 1,
        curve: false,
      }),
      {
        name: 'mode',
        label: L('POV mode', 'Režim POV'),
        kind: 'enum',
        engine: 'MODE',
        encoding: 'mode',
        default: 'time',
        flag: 6,
        implicit: true,
        ui: 'enum',
        options: [
          { value: 'time', engine: 0, label: L('Time', 'Čas') },
          { value: 'angle', engine: 2, label: L('Angle (IMU)', 'Úhel (IMU)') },
          { value: 'beat', engine: 0, label: L('Beat', 'Doby') },
        ],
      },
      bool('loop', L('Loop', 'Opakovat'), 'MODE', true, { invert: true, flag: 1 }),
      bool('polar', L('Polar warp (round logos)', 'Polární transformace (kulatá loga)'), 'MODE', false, {
        flag: 4,
        implicit: true,
        visibleWhen: { param: 'mode', equals: 'angle' },
      }),
    ],
    'PICTURE',
  ),
  noise: row(L('Noise / plasma', 'Šum / plazma'), 'waves', 'generative', 'Smooth palette noise.', [
    palette(),
    num('speed', L('Speed', 'Rychlost'), 'SPEED', 1, 0, 20),
    scale(L('Scale', 'Měřítko'), 10),
  ]),
  wave: row(L('Wave', 'Vlna'), 'audio-waveform', 'motion', 'Sine intensity wave travelling along the pixels.', [
    color(),
    palette({ help: PALETTE_HELP }),
    num('wavelength', L('Wavelength', 'Vlnová délka'), 'SIZE', 10, 1, 500, { step: 0.5, unitLabel: 'px' }),
    speed(20),
  ]),
  level: row(L('Level bar', 'Úroveň'), 'bar-chart-horizontal', 'basic', 'Bar fill; automate the level with a curve.', [
    color(),
    palette({ help: PALETTE_HELP }),
    num('level', L('Level', 'Úroveň'), 'LEVEL', 1, 0, 1, { ui: 'curve' }),
    from('center'),
  ]),
  script: row(
    L('Script', 'Skript'),
    'code',
    'generative',
    'Your own per-pixel effect written in Lumascript. Script controls (ctl.*) appear in the Code tab and can be automated.',
    [
      {
        name: 'script',
        label: L('Script', 'Skript'),
        kind: 'script',
        engine: 'SCRIPT',
        encoding: 'scriptRef',
        default: '',
        ui: 'script',
      },
      palette({ help: 'Palette slot 0 of the script.' }),
      palette({ name: 'palette2', label: L('Palette 2', 'Paleta 2'), help: 'Palette slot 1 of the script.' }),
      seed(),
    ],
  ),
};

const CATALOGUE: ReadonlyMap<EffectType, EffectDef> = new Map(
  EFFECT_TYPES.map((type) => {
    const r = ROWS[type];
    return [type, deepFreeze({ type, engineId: ENGINE_EFFECT_IDS[type], displayName: r.label.en, ...r })];
  }),
);

export class UnknownEffectError extends Error {
  override name = 'UnknownEffectError';
}

/** The definition of an effect; throws for a type the catalogue does not hold. */
export function getEffect(type: string): EffectDef {
  const def = CATALOGUE.get(type as EffectType);
  if (!def) throw new UnknownEffectError(`Unknown effect type: ${type}`);
  return def;
}

export function effectByEngineId(id: number): EffectDef | undefined {
  const type = EFFECT_TYPES[id];
  return Number.isInteger(id) && type ? CATALOGUE.get(type) : undefined;
}

/** Every non-null default of an effect that a new clip starts with, as a fresh deep copy. */
export function defaultEffectParams(type: string): Record<string, ParamValue> {
  const out: Record<string, ParamValue> = {};
  for (const p of getEffect(type).params) {
    if (p.default !== null && !p.implicit) out[p.name] = deepClone(p.default) as ParamValue;
  }
  return out;
}
