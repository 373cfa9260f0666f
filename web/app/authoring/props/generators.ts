// Prop generators: a profile from a few dimensions. Each generator names its parameters (with
// labels, ranges and groups for the template page), checks every given value and builds the strips,
// pixel map, segments, POV data and motion presets of its prop type, with the electrical block
// every generator shares.
import { fnv1a32 } from '../hash';
import {
  CHIP_ALIASES,
  assembleStrips,
  electricalBlock,
  innerOuter,
  povColumnRate,
  segment,
  splitRange,
  type ElectricalValues,
  type StripPart,
} from './electrical';
import {
  COLOR_ORDERS,
  LED_MODELS,
  validateProfile,
  type Layout,
  type MotionPreset,
  type Point3,
  type ProfileSegment,
  type PropProfile,
  type PropType,
} from './profile';

export interface Label {
  en: string;
  cs: string;
}
const L = (en: string, cs: string): Label => ({ en, cs });

export type ParamType = 'number' | 'int' | 'bool' | 'enum';
export type ParamGroup = 'geometry' | 'leds' | 'electrical';
export type ParamValue = number | boolean | string;

export interface GeneratorParam {
  name: string;
  label: Label;
  type: ParamType;
  default: ParamValue;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  group: ParamGroup;
  options?: { value: string; label: Label }[];
  legacyValues?: string[];
}

export type GeneratorValues = Record<string, ParamValue>;

export interface PropGenerator {
  id: string;
  label: Label;
  type: PropType;
  params: readonly GeneratorParam[];
  defaults: Readonly<GeneratorValues>;
  generate(values?: GeneratorValues, options?: GenerateOptions): PropProfile;
}

export interface GenerateOptions {
  id?: string;
  name?: string;
}

// ---- parameter definitions ---------------------------------------------------------------------

type Extra = Partial<Omit<GeneratorParam, 'name' | 'label' | 'type' | 'default' | 'group'>>;
const numberP = (name: string, label: Label, def: number, group: ParamGroup, extra: Extra = {}): GeneratorParam => ({
  name,
  label,
  type: 'number',
  default: def,
  group,
  ...extra,
});
const intP = (name: string, label: Label, def: number, group: ParamGroup, extra: Extra = {}): GeneratorParam => ({
  name,
  label,
  type: 'int',
  default: def,
  group,
  ...extra,
});
const boolP = (name: string, label: Label, def: boolean, group: ParamGroup): GeneratorParam => ({
  name,
  label,
  type: 'bool',
  default: def,
  group,
});
const enumP = (
  name: string,
  label: Label,
  def: string,
  group: ParamGroup,
  options: [string, Label][],
  legacyValues?: string[],
): GeneratorParam => ({
  name,
  label,
  type: 'enum',
  default: def,
  group,
  options: options.map(([value, l]) => ({ value, label: l })),
  ...(legacyValues ? { legacyValues } : {}),
});

const M = { unit: 'm' };
const same = (s: string): Label => L(s, s);

interface ElectricalDefaults {
  chip?: string;
  mcu?: string;
  dataPin?: number;
  clockPin?: number;
  enablePin?: number;
  clockHz?: number;
  supplyV?: number;
  batteryMah?: number;
  currentLimitMa?: number;
}

function electricalParams(d: ElectricalDefaults = {}): GeneratorParam[] {
  return [
    enumP(
      'chip',
      L('LED chip', 'LED čip'),
      d.chip ?? 'APA102',
      'electrical',
      LED_MODELS.map((m) => [m, same(m)]),
      Object.keys(CHIP_ALIASES),
    ),
    enumP('colorOrder', L('Color order', 'Pořadí barev'), 'auto', 'electrical', [
      ['auto', L('Chip default', 'Podle čipu')],
      ...COLOR_ORDERS.map((o): [string, Label] => [o, same(o)]),
    ]),
    enumP(
      'mcu',
      same('MCU'),
      d.mcu ?? 'esp32s3',
      'electrical',
      [
        ['esp32s3', same('ESP32-S3')],
        ['esp32', same('ESP32')],
      ],
      ['esp32c3', 'esp32c6', 'esp32p4'],
    ),
    intP('dataPin', L('Data pin', 'Datový pin'), d.dataPin ?? 10, 'electrical', { min: 0, max: 60 }),
    intP('clockPin', L('Clock pin (-1 none)', 'Hodinový pin (-1 žádný)'), d.clockPin ?? 11, 'electrical', {
      min: -1,
      max: 60,
    }),
    intP('enablePin', L('LED enable pin (-1 none)', 'Pin zapnutí LED (-1 žádný)'), d.enablePin ?? 9, 'electrical', {
      min: -1,
      max: 60,
    }),
    intP('clockHz', L('SPI clock', 'Takt SPI'), d.clockHz ?? 16_000_000, 'electrical', {
      min: 100_000,
      max: 40_000_000,
      step: 100_000,
      unit: 'Hz',
    }),
    numberP('supplyV', L('LED supply', 'Napájení LED'), d.supplyV ?? 3.7, 'electrical', {
      min: 3,
      max: 24,
      step: 0.1,
      unit: 'V',
    }),
    intP('batteryMah', L('Battery (0 = external)', 'Baterie (0 = externí)'), d.batteryMah ?? 2500, 'electrical', {
      min: 0,
      max: 100_000,
      step: 100,
      unit: 'mAh',
    }),
    intP('currentLimitMa', L('Current limit', 'Proudový limit'), d.currentLimitMa ?? 1500, 'electrical', {
      min: 100,
      max: 60_000,
      step: 100,
      unit: 'mA',
    }),
  ];
}

const SPLIT = numberP('innerOuterSplit', L('Inner/outer split', 'Dělení vnitřní/vnější'), 0.5, 'leds', {
  min: 0.1,
  max: 0.9,
  step: 0.05,
});

// ---- value checks --------------------------------------------------------------------------------

function checkValue(gen: string, p: GeneratorParam, v: unknown): ParamValue {
  const name = `${gen}.${p.name}`;
  switch (p.type) {
    case 'bool':
      if (typeof v !== 'boolean') throw new RangeError(`${name} must be a boolean`);
      return v;
    case 'enum': {
      const allowed = p.options!.map((o) => o.value);
      if (typeof v !== 'string' || !(allowed.includes(v) || p.legacyValues?.includes(v))) {
        throw new RangeError(`${name} must be one of ${allowed.join('|')}`);
      }
      return v;
    }
    default: {
      if (typeof v !== 'number' || !Number.isFinite(v)) throw new RangeError(`${name} must be a number`);
      if (p.type === 'int' && !Number.isInteger(v)) throw new RangeError(`${name} must be an integer`);
      if (p.min !== undefined && v < p.min) throw new RangeError(`${name} must be >= ${p.min}`);
      if (p.max !== undefined && v > p.max) throw new RangeError(`${name} must be <= ${p.max}`);
      return v;
    }
  }
}

/** The generator's defaults with every given value checked and applied; unknown names are ignored. */
export function resolveValues(gen: PropGenerator, values: Readonly<Record<string, unknown>> = {}): GeneratorValues {
  const out: GeneratorValues = { ...gen.defaults };
  for (const p of gen.params) {
    if (values[p.name] !== undefined) out[p.name] = checkValue(gen.id, p, values[p.name]);
  }
  return out;
}

/** "user." + generator + "." + FNV-1a 32 (base 36) of the JSON of the sorted (name, value) pairs. */
export function generatedId(generatorId: string, values: Readonly<GeneratorValues>): string {
  const pairs = Object.keys(values)
    .sort()
    .map((k) => [k, values[k]]);
  return `user.${generatorId}.${fnv1a32(JSON.stringify(pairs)).toString(36)}`;
}

// ---- shared building -----------------------------------------------------------------------------

const r6 = (x: number) => Math.round(x * 1e6) / 1e6 + 0;
const pt = (x: number, y: number, z: number): Point3 => [r6(x), r6(y), r6(z)];
const line = (p0: Point3, p1: Point3, extra: Partial<Extract<Layout, { kind: 'line' }>> = {}): Layout => ({
  kind: 'line',
  p0,
  p1,
  ...extra,
});
const rad = (deg: number) => (deg * Math.PI) / 180;

const preset = (
  id: string,
  name: string,
  bindTo: MotionPreset['bindTo'],
  chain: MotionPreset['chain'],
  params?: Record<string, number>,
): MotionPreset => ({ id, name, bindTo, ...(params ? { params } : {}), chain });
const spin = (axis: Point3, revPerSec: number) => ({ op: 'spin', axis, revPerSec });

const STATIC_PRESET = preset('static', 'Static', 'stage', []);

interface Built {
  type: PropType;
  pairing?: 'single' | 'pair_lr';
  outputs: number;
  imu?: 'none' | 'accel' | 'accel_gyro';
  parts: StripPart[] | ((outputIds: string[]) => StripPart[]);
  segments: (ranges: Map<string, [number, number]>, pixelCount: number) => ProfileSegment[];
  pov?: { rInner: number; rOuter: number; modes: ('time' | 'angle' | 'beat')[] };
  anchors?: Record<string, Point3>;
  presets: MotionPreset[];
}

function electricalOf(v: GeneratorValues): ElectricalValues {
  return {
    chip: String(v.chip),
    colorOrder: String(v.colorOrder),
    mcu: String(v.mcu),
    dataPin: Number(v.dataPin),
    clockPin: Number(v.clockPin),
    enablePin: Number(v.enablePin),
    clockHz: Number(v.clockHz),
    supplyV: Number(v.supplyV),
    batteryMah: Number(v.batteryMah),
    currentLimitMa: Number(v.currentLimitMa),
  };
}

function makeProfile(gen: PropGenerator, v: GeneratorValues, built: Built, options: GenerateOptions): PropProfile {
  const e = electricalBlock(electricalOf(v), built.outputs, built.imu ?? 'accel_gyro');
  const parts = typeof built.parts === 'function' ? built.parts(e.outputIds) : built.parts;
  const a = assembleStrips(parts, e.outputIds);
  const profile: PropProfile = {
    schemaVersion: 1,
    id: options.id ?? generatedId(gen.id, v),
    name: options.name ?? gen.label.en,
    type: built.type,
    pairing: built.pairing ?? 'single',
    controller: e.controller,
    ledChip: e.ledChip,
    strips: a.strips,
    pixels: { count: a.pixelCount, map: a.map },
    segments: built.segments(a.ranges, a.pixelCount),
    geometry: { units: 'm' },
    motionPresets: built.presets,
  };
  if (built.anchors) profile.geometry.anchors = built.anchors;
  if (built.pov) {
    const n = Math.max(...a.outputLeds);
    const clockHz = e.controller!.outputs[0]?.clockHz;
    profile.geometry.pov = {
      supported: true,
      rotationCenter: [0, 0, 0],
      radialAxis: [1, 0, 0],
      rInner_m: r6(built.pov.rInner),
      rOuter_m: r6(built.pov.rOuter),
      maxColumnRate: povColumnRate(e.ledChip.model, n, clockHz),
      modes: built.pov.modes,
    };
  } else {
    profile.geometry.pov = { supported: false };
  }
  if (e.controller!.imu !== 'none') profile.imu = { present: true, spinAxis: 'auto', radialAxis: 'x' };
  profile.calibration = e.calibration;
  profile.power = e.power;
  return validateProfile(profile);
}

function defineGenerator(
  id: string,
  label: Label,
  type: PropType,
  params: GeneratorParam[],
  build: (v: GeneratorValues) => Built,
): PropGenerator {
  const defaults = Object.freeze(Object.fromEntries(params.map((p) => [p.name, p.default])));
  const gen: PropGenerator = {
    id,
    label,
    type,
    params: Object.freeze(params),
    defaults,
    generate(values = {}, options = {}) {
      const v = resolveValues(gen, values);
      return makeProfile(gen, v, build(v), options);
    },
  };
  return Object.freeze(gen);
}

const num = (v: GeneratorValues, k: string) => v[k] as number;

/** Segments over a strip's whole range and its inner/outer parts. */
const withInnerOuter = (
  id: string,
  range: [number, number],
  split: number,
  outwardsIn = false,
  extra: Partial<ProfileSegment> = {},
) => [segment(id, range, extra), ...innerOuter(id, range, split, outwardsIn, extra)];

// ---- the generators -----------------------------------------------------------------------------

const POI_PRESETS: MotionPreset[] = [
  preset('poi.spin', 'Spin', 'hand_r', [spin([0, 0, 1], 1.5)], { revPerSec: 1.5 }),
  preset('poi.extension', 'Extension', 'hand_r', [{ op: 'orbit', radius_m: 0.6 }, spin([0, 0, 1], 1.5)], {
    revPerSec: 1.5,
  }),
  preset('poi.antispin_flower_4', 'Antispin flower (4 petals)', 'hand_r', [{ op: 'flower', petals: 4, anti: true }], {
    revPerSec: 1,
  }),
  preset('poi.inspin_flower_2', 'Inspin flower (2 petals)', 'hand_r', [{ op: 'flower', petals: 2, anti: false }], {
    revPerSec: 1,
  }),
  preset('poi.wheel_spin', 'Wheel-plane spin', 'hand_r', [spin([1, 0, 0], 1.5)], { revPerSec: 1.5 }),
];

const poi = defineGenerator(
  'poi',
  L('Poi', 'Poi'),
  'poi',
  [
    numberP('tetherLen', L('Tether length', 'Délka šňůry'), 0.45, 'geometry', { min: 0.1, max: 1.5, ...M }),
    numberP('headLen', L('Head length', 'Délka hlavy'), 0.15, 'geometry', { min: 0.02, max: 0.8, ...M }),
    numberP('headDiameter', L('Head diameter', 'Průměr hlavy'), 0.04, 'geometry', { min: 0.01, max: 0.12, ...M }),
    intP('ledCount', L('LEDs per strip', 'LED na pásek'), 20, 'leds', { min: 1, max: 512 }),
    intP('stripsAroundAxis', L('Strips around axis', 'Pásky kolem osy'), 1, 'leds', { min: 1, max: 4 }),
    enumP('stripWiring', L('Strip wiring', 'Zapojení pásků'), 'parallel', 'leds', [
      ['parallel', L('Parallel (same image)', 'Paralelně (stejný obraz)')],
      ['serial', L('Serial (own pixels)', 'Sériově (vlastní pixely)')],
    ]),
    SPLIT,
    ...electricalParams(),
  ],
  (v) => {
    const x0 = num(v, 'tetherLen') + 0.005;
    const x1 = num(v, 'tetherLen') + num(v, 'headLen') - 0.005;
    const n = num(v, 'ledCount');
    const k = num(v, 'stripsAroundAxis');
    const r = num(v, 'headDiameter') / 2;
    const around = (i: number): Layout => {
      if (k === 1) return line(pt(x0, 0, 0), pt(x1, 0, 0));
      const a = (2 * Math.PI * i) / k;
      const y = r * Math.cos(a);
      const z = r * Math.sin(a);
      return line(pt(x0, y, z), pt(x1, y, z), { emitNormal: pt(0, Math.cos(a), Math.sin(a)) });
    };
    const serial = v.stripWiring === 'serial' && k > 1;
    const split = num(v, 'innerOuterSplit');
    const parts: StripPart[] = serial
      ? Array.from({ length: k }, (_, i) => {
          // Every second strip runs back from the tip: its layout starts outside.
          const lay = around(i) as Extract<Layout, { kind: 'line' }>;
          const back = i % 2 === 1;
          return {
            id: `strip.${i + 1}`,
            output: 0,
            count: n,
            layout: back ? { ...lay, p0: lay.p1!, p1: lay.p0! } : lay,
            reverse: back,
          };
        })
      : [
          {
            id: 'head',
            output: 0,
            count: n,
            layout: around(0),
            branches: Array.from({ length: k - 1 }, (_, i) => ({ id: `head.b${i + 1}`, layout: around(i + 1) })),
          },
        ];
    return {
      type: 'poi',
      pairing: 'pair_lr',
      outputs: 1,
      parts,
      segments: (ranges) =>
        serial
          ? parts.flatMap((p) => withInnerOuter(p.id, ranges.get(p.id)!, split))
          : withInnerOuter('head', ranges.get('head')!, split),
      pov: { rInner: x0, rOuter: x1, modes: ['time', 'angle', 'beat'] },
      anchors: { grip: [0, 0, 0] },
      presets: POI_PRESETS,
    };
  },
);

const VPOI_PRESETS: MotionPreset[] = [
  preset('vpoi.image_spin', 'Image spin', 'hand_r', [spin([0, 0, 1], 2)], { revPerSec: 2 }),
  preset('vpoi.extension', 'Extension', 'hand_r', [{ op: 'orbit', radius_m: 0.6 }, spin([0, 0, 1], 1.5)], {
    revPerSec: 1.5,
  }),
];

const visualPoi = defineGenerator(
  'visual_poi',
  L('Visual poi', 'Obrazové poi'),
  'visual_poi',
  [
    numberP('stickLen', L('LED stick length', 'Délka LED tyčky'), 0.5, 'geometry', { min: 0.1, max: 1.2, ...M }),
    numberP('handleLen', L('Handle / tether length', 'Délka rukojeti / šňůry'), 0.1, 'geometry', {
      min: 0.02,
      max: 0.6,
      ...M,
    }),
    intP('pxCount', L('Pixels', 'Pixely'), 72, 'leds', { min: 8, max: 1024 }),
    boolP('doubleSided', L('Double-sided', 'Oboustranné'), true, 'leds'),
    enumP('doubleSidedWiring', L('Second side wiring', 'Zapojení druhé strany'), 'outputs', 'leds', [
      ['outputs', L('Own output (same pixels)', 'Vlastní výstup (stejné pixely)')],
      ['parallel', L('Parallel on one data line', 'Paralelně na jedné datové lince')],
    ]),
    ...electricalParams({ clockHz: 20_000_000 }),
  ],
  (v) => {
    const h = num(v, 'handleLen');
    const end = h + num(v, 'stickLen');
    const n = num(v, 'pxCount');
    const front = line(pt(h, 0, 0.004), pt(end, 0, 0.004), { emitNormal: [0, 0, 1], emitProfile: 'narrow' });
    const back = line(pt(h, 0, -0.004), pt(end, 0, -0.004), { emitNormal: [0, 0, -1], emitProfile: 'narrow' });
    const two = v.doubleSided === true;
    const ownOutput = two && v.doubleSidedWiring === 'outputs';
    const parts: StripPart[] = [
      {
        id: 'front',
        output: 0,
        count: n,
        layout: front,
        ...(two && !ownOutput ? { branches: [{ id: 'back', layout: back }], branchSymmetry: 'mirror' as const } : {}),
      },
    ];
    if (ownOutput) parts.push({ id: 'back', output: 1, count: n, layout: back, samePixelsAs: 'front' });
    return {
      type: 'visual_poi',
      pairing: 'pair_lr',
      outputs: ownOutput ? 2 : 1,
      parts,
      segments: (ranges) => withInnerOuter('stick', ranges.get('front')!, 0.5),
      pov: { rInner: h, rOuter: end, modes: ['time', 'angle', 'beat'] },
      anchors: { grip: [0, 0, 0] },
      presets: VPOI_PRESETS,
    };
  },
);

const staff = defineGenerator(
  'staff',
  L('Staff', 'Hůl'),
  'staff',
  [
    numberP('length', L('Length', 'Délka'), 1.5, 'geometry', { min: 0.4, max: 3, ...M }),
    intP('heads', L('Lit heads', 'Svítící hlavy'), 2, 'leds', { min: 1, max: 2 }),
    numberP('headLen', L('Head length', 'Délka hlavy'), 0.3, 'geometry', { min: 0.05, max: 1.2, ...M }),
    intP('ledsPerHead', L('LEDs per head', 'LED na hlavu'), 36, 'leds', { min: 1, max: 512 }),
    SPLIT,
    boolP('fullLength', L('Lit along the whole length', 'Svítí po celé délce'), false, 'leds'),
    intP('ledsPerM', L('LED density (full length)', 'Hustota LED (celá délka)'), 60, 'leds', {
      min: 10,
      max: 300,
      unit: '/m',
    }),
    intP('stripsAroundAxis', L('Strips around axis (parallel)', 'Pásky kolem osy (paralelně)'), 1, 'leds', {
      min: 1,
      max: 3,
    }),
    numberP('tubeDiameter', L('Tube diameter', 'Průměr trubky'), 0.022, 'geometry', { min: 0.01, max: 0.06, ...M }),
    ...electricalParams(),
  ],
  (v) => {
    const len = num(v, 'length');
    const half = len / 2;
    const headLen = Math.min(num(v, 'headLen'), half);
    const k = num(v, 'stripsAroundAxis');
    const r = num(v, 'tubeDiameter') / 2;
    const split = num(v, 'innerOuterSplit');
    const branchesOf = (id: string, p0: Point3, p1: Point3) =>
      Array.from({ length: k - 1 }, (_, i) => {
        const a = (2 * Math.PI * (i + 1)) / k;
        const dy = r * Math.cos(a);
        const dz = r * Math.sin(a);
        return {
          id: `${id}.b${i + 1}`,
          layout: line(pt(p0[0], dy, dz), pt(p1[0], dy, dz), { emitNormal: pt(0, Math.cos(a), Math.sin(a)) }),
        };
      });
    const part = (id: string, count: number, p0: Point3, p1: Point3): StripPart => ({
      id,
      output: 0,
      count,
      layout: line(p0, p1),
      ...(k > 1 ? { branches: branchesOf(id, p0, p1) } : {}),
    });
    let parts: StripPart[];
    let segments: Built['segments'];
    if (v.fullLength === true) {
      const n = Math.max(1, Math.round(len * num(v, 'ledsPerM')));
      const h = Math.min(Math.floor(n / 2), Math.round((headLen / len) * n));
      parts = [part('staff', n, pt(-half, 0, 0), pt(half, 0, 0))];
      segments = () => {
        const out = [segment('staff', [0, n - 1])];
        if (h >= 1) {
          out.push(...withInnerOuter('head.a', [0, h - 1], split, true));
          if (n - 2 * h >= 1) out.push(segment('shaft', [h, n - h - 1]));
          out.push(...withInnerOuter('head.b', [n - h, n - 1], split));
        }
        return out;
      };
    } else {
      const n = num(v, 'ledsPerHead');
      // Head A runs from its tip at −X inwards; head B from the inside out to +X.
      parts = [part('head.a', n, pt(-half, 0, 0), pt(-half + headLen, 0, 0))];
      if (num(v, 'heads') === 2) parts.push(part('head.b', n, pt(half - headLen, 0, 0), pt(half, 0, 0)));
      segments = (ranges) => [
        ...withInnerOuter('head.a', ranges.get('head.a')!, split, true),
        ...(ranges.has('head.b') ? withInnerOuter('head.b', ranges.get('head.b')!, split) : []),
      ];
    }
    return {
      type: 'staff',
      outputs: 1,
      parts,
      segments,
      pov: { rInner: half - headLen, rOuter: half, modes: ['time', 'angle', 'beat'] },
      anchors: { grip: [0, 0, 0], grip_a: [-0.15, 0, 0], grip_b: [0.15, 0, 0] },
      presets: [
        preset('staff.spin', 'Spin', 'hands_mid', [spin([0, 0, 1], 1.2)], { revPerSec: 1.2 }),
        preset('staff.isolation', 'Isolation', 'hand_r', [{ op: 'isolation', radius_m: half }]),
        preset('staff.contact_roll', 'Contact roll', 'chest', [{ op: 'roll', axis: [0, 1, 0] }]),
      ],
    };
  },
);

const HUB_LETTERS = ['a', 'b', 'c'];

const dragonStaff = defineGenerator(
  'dragon_staff',
  L('Dragon staff', 'Dračí hůl'),
  'dragon_staff',
  [
    numberP('shaftLen', L('Shaft length', 'Délka hole'), 1.4, 'geometry', { min: 0.4, max: 2.5, ...M }),
    intP('hubs', L('Hubs', 'Hlavice'), 2, 'geometry', { min: 1, max: 3 }),
    intP('spokesPerHub', L('Spokes per hub', 'Paprsky na hlavici'), 3, 'geometry', { min: 2, max: 8 }),
    numberP('spokeLen', L('Spoke length', 'Délka paprsku'), 0.25, 'geometry', { min: 0.05, max: 0.6, ...M }),
    numberP('hubRadius', L('Hub radius', 'Poloměr hlavice'), 0.05, 'geometry', { min: 0.01, max: 0.2, ...M }),
    intP('ledsPerSpoke', L('LEDs per spoke', 'LED na paprsek'), 15, 'leds', { min: 1, max: 128 }),
    enumP('wiring', L('Spoke wiring', 'Zapojení paprsků'), 'serial', 'leds', [
      ['serial', L('Serial (each spoke own pixels)', 'Sériově (každý paprsek vlastní pixely)')],
      ['parallel', L('Parallel spokes per hub', 'Paralelní paprsky na hlavici')],
    ]),
    numberP('hubAngleOffset', L('Hub angle offset', 'Pootočení hlavic'), 60, 'geometry', {
      min: 0,
      max: 180,
      unit: '°',
    }),
    boolP('zigzag', L('Zigzag wiring', 'Klikaté zapojení'), false, 'leds'),
    SPLIT,
    ...electricalParams(),
  ],
  (v) => {
    const hubs = num(v, 'hubs');
    const spokes = num(v, 'spokesPerHub');
    const r0 = num(v, 'hubRadius');
    const r1 = r0 + num(v, 'spokeLen');
    const n = num(v, 'ledsPerSpoke');
    const half = num(v, 'shaftLen') / 2;
    const xs = hubs === 1 ? [-half] : hubs === 2 ? [-half, half] : [-half, 0, half];
    const split = num(v, 'innerOuterSplit');
    const spokeLine = (h: number, k: number, inward = false): Layout => {
      const a = rad(h * num(v, 'hubAngleOffset') + (k * 360) / spokes);
      const c = Math.cos(a);
      const s = Math.sin(a);
      const x = xs[h]!;
      const inner = pt(x, r0 * c, r0 * s);
      const outer = pt(x, r1 * c, r1 * s);
      return inward ? line(outer, inner) : line(inner, outer);
    };
    const parallel = v.wiring === 'parallel';
    const parts: StripPart[] = [];
    xs.forEach((_, h) => {
      const hub = `hub.${HUB_LETTERS[h]}`;
      if (parallel) {
        parts.push({
          id: hub,
          output: 0,
          count: n,
          layout: spokeLine(h, 0),
          branches: Array.from({ length: spokes - 1 }, (_, k) => ({
            id: `${hub}.b${k + 1}`,
            layout: spokeLine(h, k + 1),
          })),
        });
        return;
      }
      for (let k = 0; k < spokes; k++) {
        const back = v.zigzag === true && k % 2 === 1;
        parts.push({ id: `${hub}.spoke.${k + 1}`, output: 0, count: n, layout: spokeLine(h, k, back), reverse: back });
      }
    });
    return {
      type: 'dragon_staff',
      outputs: 1,
      parts,
      segments: (ranges) =>
        xs.flatMap((_, h) => {
          const hub = `hub.${HUB_LETTERS[h]}`;
          if (parallel) return withInnerOuter(hub, ranges.get(hub)!, split);
          const own = parts.filter((p) => p.id.startsWith(`${hub}.`));
          const first = ranges.get(own[0]!.id)!;
          const last = ranges.get(own[own.length - 1]!.id)!;
          return [
            segment(hub, [first[0], last[1]]),
            ...own.flatMap((p) => withInnerOuter(p.id, ranges.get(p.id)!, split)),
          ];
        }),
      pov: { rInner: r0, rOuter: r1, modes: ['time'] },
      anchors: { grip: [0, 0, 0] },
      presets: [
        preset('dragon.roll', 'Neck/arm roll', 'neck', [{ op: 'roll', axis: [0, 0, 1] }, spin([1, 0, 0], 1)]),
        preset('dragon.spin', 'Hand spin', 'hands_mid', [spin([0, 0, 1], 1)], { revPerSec: 1 }),
      ],
    };
  },
);

const fan = defineGenerator(
  'fan',
  L('Fan', 'Vějíř'),
  'fan',
  [
    intP('ribs', L('Ribs', 'Žebra'), 7, 'geometry', { min: 2, max: 16 }),
    numberP('radius', L('Radius', 'Poloměr'), 0.4, 'geometry', { min: 0.1, max: 1, ...M }),
    numberP('innerRadius', L('LED start radius', 'Poloměr začátku LED'), 0.08, 'geometry', { min: 0, max: 0.5, ...M }),
    numberP('spanDeg', L('Span', 'Rozpětí'), 180, 'geometry', { min: 20, max: 360, unit: '°' }),
    intP('ledsPerRib', L('LEDs per rib', 'LED na žebro'), 12, 'leds', { min: 1, max: 128 }),
    boolP('arc', L('Lit edge arc', 'Svítící oblouk okraje'), true, 'leds'),
    intP('arcLeds', L('Arc LEDs', 'LED oblouku'), 40, 'leds', { min: 1, max: 512 }),
    enumP('wiring', L('Wiring', 'Zapojení'), 'serial', 'leds', [
      ['serial', L('Serial (ribs + arc chained)', 'Sériově (žebra + oblouk za sebou)')],
      ['parallel', L('Parallel ribs (no arc)', 'Paralelní žebra (bez oblouku)')],
      ['mixed', L('Parallel ribs + serial arc', 'Paralelní žebra + sériový oblouk')],
    ]),
    boolP('zigzag', L('Zigzag rib wiring', 'Klikaté zapojení žeber'), false, 'leds'),
    ...electricalParams(),
  ],
  (v) => {
    const ribs = num(v, 'ribs');
    const span = num(v, 'spanDeg');
    const r0 = Math.min(num(v, 'innerRadius'), num(v, 'radius') * 0.9);
    const r1 = num(v, 'radius');
    const n = num(v, 'ledsPerRib');
    const full = span >= 360;
    const a0 = 90 - span / 2;
    const angle = (k: number) => (full ? 90 + (k * 360) / ribs : a0 + (k * span) / (ribs - 1));
    const rib = (k: number, inward = false): Layout => {
      const a = rad(angle(k));
      const inner = pt(r0 * Math.cos(a), r0 * Math.sin(a), 0);
      const outer = pt(r1 * Math.cos(a), r1 * Math.sin(a), 0);
      return inward ? line(outer, inner) : line(inner, outer);
    };
    const wiring = v.wiring;
    const withArc = v.arc === true && wiring !== 'parallel';
    const parts: StripPart[] = [];
    if (wiring === 'serial') {
      for (let k = 0; k < ribs; k++) {
        const back = v.zigzag === true && k % 2 === 1;
        parts.push({ id: `rib.${k + 1}`, output: 0, count: n, layout: rib(k, back), reverse: back });
      }
    } else {
      parts.push({
        id: 'ribs',
        output: 0,
        count: n,
        layout: rib(0),
        branches: Array.from({ length: ribs - 1 }, (_, k) => ({ id: `ribs.b${k + 1}`, layout: rib(k + 1) })),
      });
    }
    if (withArc) {
      parts.push({
        id: 'arc',
        output: 0,
        count: num(v, 'arcLeds'),
        layout: {
          kind: 'arc',
          center: [0, 0, 0],
          normal: [0, 0, 1],
          radius_m: r6(r1 + 0.01),
          a0_deg: full ? 90 : a0,
          a1_deg: full ? 450 : a0 + span,
        },
      });
    }
    return {
      type: 'fan',
      pairing: 'pair_lr',
      outputs: 1,
      parts,
      segments: (ranges) => {
        const out =
          wiring === 'serial'
            ? parts.filter((p) => p.id !== 'arc').map((p) => segment(p.id, ranges.get(p.id)!))
            : [segment('ribs', ranges.get('ribs')!)];
        if (withArc) {
          const arcRange = ranges.get('arc')!;
          out.push(segment('arc', arcRange));
          const halves = splitRange(arcRange, 2);
          if (halves.length === 2) out.push(segment('arc.a', halves[0]!), segment('arc.b', halves[1]!));
        }
        return out;
      },
      pov: { rInner: r0, rOuter: r1, modes: ['time'] },
      anchors: { grip: [0, -0.05, 0] },
      presets: [
        preset('fan.spin', 'In-plane spin', 'hand_r', [spin([0, 0, 1], 1)], { revPerSec: 1 }),
        preset('fan.wrist_turn', 'Wrist turn', 'hand_r', [{ op: 'oscillate', axis: [0, 0, 1], amplitudeDeg: 90 }]),
        preset('fan.figure8', 'Figure eight', 'hand_r', [{ op: 'figure8', radius_m: 0.3 }]),
      ],
    };
  },
);

const hoop = defineGenerator(
  'hoop',
  L('Hoop', 'Obruč'),
  'hoop',
  [
    numberP('diameter', L('Diameter', 'Průměr'), 0.9, 'geometry', { min: 0.3, max: 1.5, ...M }),
    numberP('tubeDiameter', L('Tube diameter', 'Průměr trubky'), 0.02, 'geometry', { min: 0.01, max: 0.05, ...M }),
    intP('ledCount', L('LEDs', 'LED'), 100, 'leds', { min: 3, max: 1024 }),
    intP('stripsAroundTube', L('Strips around tube (parallel)', 'Pásky kolem trubky (paralelně)'), 1, 'leds', {
      min: 1,
      max: 2,
    }),
    numberP('startAngleDeg', L('Pixel 0 angle', 'Úhel pixelu 0'), 270, 'leds', { min: 0, max: 360, unit: '°' }),
    ...electricalParams(),
  ],
  (v) => {
    const R = num(v, 'diameter') / 2;
    const a0 = num(v, 'startAngleDeg');
    const n = num(v, 'ledCount');
    const ring = (z: number): Layout => ({
      kind: 'ring',
      center: [0, 0, r6(z)],
      normal: [0, 0, 1],
      radius_m: r6(R),
      a0_deg: a0,
      a1_deg: a0 + 360,
    });
    const tube = num(v, 'tubeDiameter') / 4;
    const two = num(v, 'stripsAroundTube') === 2;
    return {
      type: 'hoop',
      outputs: 1,
      parts: [
        {
          id: 'ring',
          output: 0,
          count: n,
          layout: two ? ring(tube) : ring(0),
          ...(two ? { branches: [{ id: 'ring.b1', layout: ring(-tube) }], branchSymmetry: 'mirror' as const } : {}),
        },
      ],
      segments: (ranges) => {
        const all = ranges.get('ring')!;
        const halves = splitRange(all, 2);
        return [
          segment('ring', all),
          segment('half.a', halves[0]!),
          segment('half.b', halves[1]!),
          ...splitRange(all, 4).map((q, k) => segment(`quarter.${k}`, q)),
        ];
      },
      anchors: { grip: pt(0, -R, 0) },
      presets: [
        preset('hoop.spin', 'Hand spin', 'hand_r', [spin([0, 0, 1], 1)], { revPerSec: 1 }),
        preset('hoop.waist', 'Waist hooping', 'chest', [{ op: 'orbit', radius_m: 0.1 }, spin([0, 1, 0], 1.5)]),
        preset('hoop.isolation', 'Isolation', 'hand_r', [{ op: 'isolation', radius_m: R }]),
      ],
    };
  },
);

const cube = defineGenerator(
  'cube',
  L('Cube', 'Krychle'),
  'cube',
  [
    numberP('edge', L('Edge length', 'Délka hrany'), 0.7, 'geometry', { min: 0.2, max: 2, ...M }),
    intP('ledsPerEdge', L('LEDs per edge', 'LED na hranu'), 20, 'leds', { min: 1, max: 256 }),
    numberP('inset', L('Corner block size', 'Velikost rohového bloku'), 0.03, 'geometry', { min: 0, max: 0.2, ...M }),
    enumP('edgePath', L('Wiring path', 'Cesta zapojení'), 'rings', 'leds', [
      ['rings', L('Bottom ring → verticals → top ring', 'Spodní čtverec → svislé → horní čtverec')],
      ['snake', L('Bottom → up → top → down', 'Dole → nahoru → nahoře → dolů')],
    ]),
    ...electricalParams(),
  ],
  (v) => {
    const h = num(v, 'edge') / 2;
    const inset = Math.min(num(v, 'inset'), h * 0.9);
    // Corners counter-clockwise seen from above; B bottom, T top.
    const xz: [number, number][] = [
      [-h, h],
      [h, h],
      [h, -h],
      [-h, -h],
    ];
    const B = (k: number): Point3 => pt(xz[k % 4]![0], -h, xz[k % 4]![1]);
    const T = (k: number): Point3 => pt(xz[k % 4]![0], h, xz[k % 4]![1]);
    type Edge = [Point3, Point3, string];
    const bottom = (k: number): Edge => [B(k), B(k + 1), 'bottom'];
    const top = (a: number, b: number): Edge => [T(a), T(b), 'top'];
    const edges: Edge[] =
      v.edgePath === 'snake'
        ? [
            bottom(0),
            [B(1), T(1), 'vertical'],
            top(1, 2),
            [T(2), B(2), 'vertical'],
            bottom(2),
            [B(3), T(3), 'vertical'],
            top(3, 0),
            [T(0), B(0), 'vertical'],
            bottom(1),
            bottom(3),
            top(0, 1),
            top(2, 3),
          ]
        : [
            ...[0, 1, 2, 3].map(bottom),
            ...[0, 1, 2, 3].map((k): Edge => [B(k), T(k), 'vertical']),
            ...[0, 1, 2, 3].map((k) => top(k, k + 1)),
          ];
    const n = num(v, 'ledsPerEdge');
    const parts: StripPart[] = edges.map(([a, b], k) => {
      const d = [b[0] - a[0], b[1] - a[1], b[2] - a[2]].map((c) => c / (2 * h));
      const p0 = pt(a[0] + d[0]! * inset, a[1] + d[1]! * inset, a[2] + d[2]! * inset);
      const p1 = pt(b[0] - d[0]! * inset, b[1] - d[1]! * inset, b[2] - d[2]! * inset);
      return { id: `edge.${k + 1}`, output: 0, count: n, layout: line(p0, p1) };
    });
    return {
      type: 'cube',
      outputs: 1,
      parts,
      segments: (ranges) => parts.map((p, k) => segment(p.id, ranges.get(p.id)!, { tags: [edges[k]![2]] })),
      anchors: { grip: pt(0, -h, 0) },
      presets: [
        preset('cube.spin_diagonal', 'Diagonal spin', 'hands_mid', [spin([1, 1, 1], 0.5)], { revPerSec: 0.5 }),
        preset('cube.spin_vertical', 'Vertical spin', 'hands_mid', [spin([0, 1, 0], 0.5)], { revPerSec: 0.5 }),
        preset('cube.roll', 'Floor roll', 'stage', [{ op: 'roll', axis: [0, 0, 1] }]),
      ],
    };
  },
);

function polygonGenerator(id: 'triangle' | 'polygon', label: Label, type: PropType, sides: number) {
  const presets =
    id === 'triangle'
      ? [
          preset('triangle.spin', 'In-plane spin', 'hands_mid', [spin([0, 0, 1], 1)], { revPerSec: 1 }),
          preset('triangle.roll', 'Roll', 'hands_mid', [{ op: 'roll', axis: [0, 1, 0] }]),
        ]
      : [STATIC_PRESET, preset('polygon.spin', 'In-plane spin', 'hands_mid', [spin([0, 0, 1], 1)], { revPerSec: 1 })];
  return defineGenerator(
    id,
    label,
    type,
    [
      intP('sides', L('Sides', 'Strany'), sides, 'geometry', { min: 3, max: 12 }),
      numberP('sideLen', L('Side length', 'Délka strany'), 0.6, 'geometry', { min: 0.1, max: 2, ...M }),
      intP('ledsPerSide', L('LEDs per side', 'LED na stranu'), 30, 'leds', { min: 1, max: 256 }),
      numberP('inset', L('Corner size', 'Velikost rohu'), 0.02, 'geometry', { min: 0, max: 0.2, ...M }),
      ...electricalParams(),
    ],
    (v) => {
      const k = num(v, 'sides');
      const side = num(v, 'sideLen');
      const R = side / (2 * Math.sin(Math.PI / k));
      const inset = Math.min(num(v, 'inset'), side * 0.45);
      const corner = (i: number): [number, number] => {
        const a = Math.PI / 2 + (2 * Math.PI * i) / k;
        return [R * Math.cos(a), R * Math.sin(a)];
      };
      const parts: StripPart[] = Array.from({ length: k }, (_, i) => {
        const [ax, ay] = corner(i);
        const [bx, by] = corner(i + 1);
        const dx = (bx - ax) / side;
        const dy = (by - ay) / side;
        return {
          id: `edge.${i + 1}`,
          output: 0,
          count: num(v, 'ledsPerSide'),
          layout: line(pt(ax + dx * inset, ay + dy * inset, 0), pt(bx - dx * inset, by - dy * inset, 0)),
        };
      });
      return {
        type,
        outputs: 1,
        parts,
        segments: (ranges) => parts.map((p) => segment(p.id, ranges.get(p.id)!)),
        anchors: { grip: pt(0, -R * Math.cos(Math.PI / k), 0) },
        presets,
      };
    },
  );
}

const hose = defineGenerator(
  'hose',
  L('LED hose', 'LED hadice'),
  'hose',
  [
    numberP('length', L('Length', 'Délka'), 2, 'geometry', { min: 0.3, max: 10, ...M }),
    intP('ledsPerM', L('LED density (along tube)', 'Hustota LED (podél trubky)'), 120, 'leds', {
      min: 10,
      max: 400,
      unit: '/m',
    }),
    boolP('helix', L('Spiral (helix) strip', 'Spirálový pásek'), true, 'leds'),
    numberP('helixRadius', L('Helix radius', 'Poloměr spirály'), 0.006, 'geometry', { min: 0.001, max: 0.05, ...M }),
    numberP('helixPitch', L('Helix pitch per turn', 'Stoupání spirály na otáčku'), 0.02, 'geometry', {
      min: 0.002,
      max: 0.2,
      ...M,
    }),
    ...electricalParams({
      chip: 'WS2812B',
      dataPin: 16,
      clockPin: -1,
      enablePin: -1,
      supplyV: 5,
      batteryMah: 5000,
      currentLimitMa: 3000,
    }),
  ],
  (v) => {
    const len = num(v, 'length');
    const n = Math.max(2, Math.round(len * num(v, 'ledsPerM')));
    const layout: Layout =
      v.helix === true
        ? {
            kind: 'helix',
            points: [
              [0, 0, 0],
              [len, 0, 0],
            ],
            helixRadius_m: num(v, 'helixRadius'),
            helixPitch_m: num(v, 'helixPitch'),
          }
        : line([0, 0, 0], [len, 0, 0]);
    return {
      type: 'hose',
      outputs: 1,
      imu: 'accel',
      parts: [{ id: 'hose', output: 0, count: n, layout }],
      segments: () => {
        const h = Math.floor(n / 2);
        const tenth = Math.max(1, Math.round(n * 0.1));
        return [
          segment('hose', [0, n - 1]),
          segment('half.a', [0, h - 1], { reverse: true }),
          segment('half.b', [h, n - 1]),
          segment('end.a', [0, tenth - 1], { reverse: true }),
          segment('end.b', [n - tenth, n - 1]),
        ];
      },
      anchors: { end_a: [0, 0, 0], end_b: pt(len, 0, 0) },
      presets: [
        preset('hose.swing', 'Swing', 'hands_mid', [{ op: 'rope', ends: 'two', swingDeg: 60 }]),
        preset('hose.jumprope', 'Jump rope', 'stage', [{ op: 'rope', ends: 'two', revPerSec: 1.5 }]),
        preset('hose.whip', 'Whip', 'hand_r', [{ op: 'rope', ends: 'one', revPerSec: 2 }]),
      ],
    };
  },
);

const chair = defineGenerator(
  'chair',
  L('Lit chair', 'Svítící židle'),
  'chair',
  [
    numberP('seatW', L('Seat width', 'Šířka sedáku'), 0.44, 'geometry', { min: 0.2, max: 1, ...M }),
    numberP('seatD', L('Seat depth', 'Hloubka sedáku'), 0.44, 'geometry', { min: 0.2, max: 1, ...M }),
    numberP('seatH', L('Seat height', 'Výška sedáku'), 0.45, 'geometry', { min: 0.2, max: 1, ...M }),
    numberP('backH', L('Backrest height above seat', 'Výška opěradla nad sedákem'), 0.4, 'geometry', {
      min: 0.1,
      max: 1,
      ...M,
    }),
    boolP('legsLit', L('Lit legs', 'Svítící nohy'), false, 'leds'),
    boolP('backrest', L('Lit backrest frame', 'Svítící rám opěradla'), true, 'leds'),
    intP('ledsPerM', L('LED density', 'Hustota LED'), 50, 'leds', { min: 10, max: 200, unit: '/m' }),
    ...electricalParams({
      chip: 'SK6812',
      mcu: 'esp32',
      dataPin: 16,
      clockPin: -1,
      supplyV: 5,
      batteryMah: 10000,
      currentLimitMa: 4000,
    }),
  ],
  (v) => {
    const w = num(v, 'seatW') / 2;
    const d = num(v, 'seatD') / 2;
    const y = num(v, 'seatH');
    const top = y + num(v, 'backH');
    const density = num(v, 'ledsPerM');
    const FL = pt(-w, y, d);
    const FR = pt(w, y, d);
    const BR = pt(w, y, -d);
    const BL = pt(-w, y, -d);
    const runs: [string, Point3, Point3][] = [
      ['seat.front', FL, FR],
      ['seat.right', FR, BR],
      ['seat.back', BR, BL],
      ['seat.left', BL, FL],
    ];
    if (v.backrest === true) {
      runs.push(
        ['back.left', BL, pt(-w, top, -d)],
        ['back.top', pt(-w, top, -d), pt(w, top, -d)],
        ['back.right', pt(w, top, -d), BR],
      );
    }
    if (v.legsLit === true) {
      [FL, FR, BR, BL].forEach((c, k) => runs.push([`leg.${k + 1}`, c, pt(c[0], 0, c[2])]));
    }
    const parts: StripPart[] = runs.map(([id, a, b]) => ({
      id,
      output: 0,
      count: Math.max(1, Math.round(Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]) * density)),
      layout: line(a, b),
    }));
    return {
      type: 'chair',
      outputs: 1,
      imu: 'none',
      parts,
      segments: (ranges) => parts.map((p) => segment(p.id, ranges.get(p.id)!)),
      anchors: { seat: pt(0, y, 0) },
      presets: [
        STATIC_PRESET,
        preset('chair.carry', 'Carried', 'hands_mid', [{ op: 'carry' }]),
        preset('chair.tilt', 'Tilt on a leg', 'stage', [{ op: 'tilt', axis: [0, 0, 1], amplitudeDeg: 20 }]),
      ],
    };
  },
);

const strip = defineGenerator(
  'strip',
  L('LED strip', 'LED pásek'),
  'custom',
  [
    numberP('length', L('Length', 'Délka'), 1, 'geometry', { min: 0.05, max: 20, ...M }),
    intP('ledCount', L('LEDs', 'LED'), 60, 'leds', { min: 1, max: 4096 }),
    ...electricalParams({
      chip: 'WS2812B',
      dataPin: 16,
      clockPin: -1,
      supplyV: 5,
      batteryMah: 0,
      currentLimitMa: 2000,
    }),
  ],
  (v) => {
    const n = num(v, 'ledCount');
    return {
      type: 'custom',
      outputs: 1,
      imu: 'none',
      parts: [{ id: 'strip', output: 0, count: n, layout: line([0, 0, 0], pt(num(v, 'length'), 0, 0)) }],
      segments: () => {
        const out = [segment('strip', [0, n - 1])];
        const halves = splitRange([0, n - 1], 2);
        if (halves.length) out.push(segment('half.a', halves[0]!), segment('half.b', halves[1]!));
        splitRange([0, n - 1], 3).forEach((r, k) => out.push(segment(`third.${k + 1}`, r)));
        return out;
      },
      presets: [STATIC_PRESET],
    };
  },
);

const matrix = defineGenerator(
  'matrix',
  L('LED matrix', 'LED matice'),
  'custom',
  [
    intP('rows', L('Rows', 'Řádky'), 8, 'leds', { min: 1, max: 128 }),
    intP('cols', L('Columns', 'Sloupce'), 32, 'leds', { min: 1, max: 256 }),
    numberP('pitch', L('Pitch', 'Rozteč'), 0.01, 'geometry', { min: 0.002, max: 0.2, ...M }),
    boolP('serpentine', L('Serpentine wiring', 'Hadovité zapojení'), true, 'leds'),
    ...electricalParams({ chip: 'WS2812B', clockPin: -1, supplyV: 5, batteryMah: 0, currentLimitMa: 4000 }),
  ],
  (v) => {
    const rows = num(v, 'rows');
    const cols = num(v, 'cols');
    if (rows * cols > 4096) throw new RangeError('matrix: rows × cols must be <= 4096');
    const p = num(v, 'pitch');
    const left = (-(cols - 1) / 2) * p;
    const parts: StripPart[] = Array.from({ length: rows }, (_, r) => {
      const y = ((rows - 1) / 2 - r) * p;
      const back = v.serpentine === true && r % 2 === 1;
      const a = pt(left, y, 0);
      const b = pt(-left, y, 0);
      return { id: `row.${r + 1}`, output: 0, count: cols, layout: back ? line(b, a) : line(a, b), reverse: back };
    });
    return {
      type: 'custom',
      outputs: 1,
      imu: 'none',
      parts,
      segments: (_ranges, n) => [segment('matrix', [0, n - 1])],
      presets: [STATIC_PRESET],
    };
  },
);

/** Every generator, keyed by its id. */
export const propGenerators: Readonly<Record<string, PropGenerator>> = Object.freeze({
  poi,
  visual_poi: visualPoi,
  staff,
  dragon_staff: dragonStaff,
  fan,
  hoop,
  cube,
  triangle: polygonGenerator('triangle', L('Triangle', 'Trojúhelník'), 'triangle', 3),
  polygon: polygonGenerator('polygon', L('Polygon frame', 'Mnohoúhelníkový rám'), 'polygon_frame', 5),
  hose,
  chair,
  strip,
  matrix,
});

export const generatorKinds: readonly string[] = Object.freeze(Object.keys(propGenerators));

/** Builds a profile with the generator `kind`; throws RangeError for an unknown kind or a bad value. */
export function generate(kind: string, values: GeneratorValues = {}, options: GenerateOptions = {}): PropProfile {
  const gen = propGenerators[kind];
  if (!gen) throw new RangeError(`Unknown prop generator ${kind}`);
  return gen.generate(values, options);
}
