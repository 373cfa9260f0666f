// Prop profiles: what a prop is, how its LEDs are wired and laid out, its segments, chip,
// controller, calibration and power. The schema drops unknown keys; `validateProfile` adds the
// checks that span several fields (the pixel map against the strips, the segments against the
// pixels) and throws one RangeError naming every problem.
import { z } from 'zod';

export const MAX_PROFILE_PIXELS = 4096;

export const PROP_TYPES = [
  'poi',
  'visual_poi',
  'staff',
  'dragon_staff',
  'fan',
  'cube',
  'polygon_frame',
  'hose',
  'static_object',
  'custom',
  'hoop',
  'chair',
  'triangle',
] as const;
export type PropType = (typeof PROP_TYPES)[number];

export const COLOR_ORDERS = ['RGB', 'RBG', 'GRB', 'GBR', 'BRG', 'BGR', 'GRBW', 'RGBW'] as const;
export type ColorOrder = (typeof COLOR_ORDERS)[number];

export type ChipProtocol = 'clocked' | 'clockless';
export type BrightnessMode = 'none' | 'pwm' | 'current' | 'unknown';

export interface LedChipInfo {
  protocol: ChipProtocol;
  colorOrder: ColorOrder;
  bitDepth: 8 | 16;
  globalBrightnessBits: 0 | 5;
  globalBrightnessMode: BrightnessMode;
  pwmHz: number;
  maxClockHz: number;
  maxCurrentPerChannel_mA: number;
  idleCurrentPerLed_mA: number;
  channels: 3 | 4 | 5;
}

const clocked = (
  colorOrder: ColorOrder,
  bitDepth: 8 | 16,
  mode: BrightnessMode,
  pwmHz: number,
  maxClockHz: number,
  mA: number,
  idle: number,
): LedChipInfo => ({
  protocol: 'clocked',
  colorOrder,
  bitDepth,
  globalBrightnessBits: 5,
  globalBrightnessMode: mode,
  pwmHz,
  maxClockHz,
  maxCurrentPerChannel_mA: mA,
  idleCurrentPerLed_mA: idle,
  channels: 3,
});
const clockless = (
  colorOrder: ColorOrder,
  bitDepth: 8 | 16,
  pwmHz: number,
  mA: number,
  idle: number,
  channels: 3 | 4 = 3,
): LedChipInfo => ({
  protocol: 'clockless',
  colorOrder,
  bitDepth,
  globalBrightnessBits: 0,
  globalBrightnessMode: 'none',
  pwmHz,
  maxClockHz: 800_000,
  maxCurrentPerChannel_mA: mA,
  idleCurrentPerLed_mA: idle,
  channels,
});

/** The LED chips props are built with, by model. */
export const ledChipTable = Object.freeze({
  APA102: clocked('BGR', 8, 'pwm', 19200, 20_000_000, 20, 0.8),
  'APA102-2020': clocked('BGR', 8, 'pwm', 19200, 20_000_000, 10, 0.8),
  SK9822: clocked('BGR', 8, 'current', 4700, 15_000_000, 20, 0.8),
  HD107S: clocked('BGR', 8, 'pwm', 27000, 40_000_000, 20, 0.7),
  HD108: clocked('RGB', 16, 'current', 27000, 40_000_000, 20, 0.7),
  WS2812B: clockless('GRB', 8, 1000, 16, 1),
  'WS2812C-2020': clockless('GRB', 8, 2000, 5, 0.5),
  SK6812: clockless('GRB', 8, 1100, 18, 1),
  'SK6812-RGBW': clockless('GRBW', 8, 1100, 18, 1, 4),
  WS2815: clockless('GRB', 8, 2000, 15, 1),
  WS2816: clockless('GRB', 16, 2000, 15, 1),
  WS2805: clockless('RGB', 8, 2000, 15, 1),
  UCS7604: clockless('RGB', 16, 4000, 18, 1),
} as const satisfies Record<string, LedChipInfo>);
for (const info of Object.values(ledChipTable)) Object.freeze(info);

export type LedModel = keyof typeof ledChipTable;
export const LED_MODELS = Object.keys(ledChipTable) as [LedModel, ...LedModel[]];

// ---- schema --------------------------------------------------------------------------------------

const num = () => z.number().refine(Number.isFinite, 'expected a finite number');
const int = () => z.number().int();
export const Point3 = z.tuple([num(), num(), num()]);
export type Point3 = z.infer<typeof Point3>;

export const Transform = z.object({
  t: Point3.optional(),
  r_euler_deg: Point3.optional(),
  s: Point3.optional(),
});

const LayoutCommon = {
  pitch_m: num().positive().optional(),
  emitNormal: Point3.optional(),
  emitProfile: z.enum(['lambert', 'tube_diffuse', 'side_emit', 'narrow']).optional(),
  transform: Transform.optional(),
};
const planar = { center: Point3.optional(), normal: Point3.optional() };
export const Layout = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('line'), p0: Point3.optional(), p1: Point3.optional(), ...LayoutCommon }),
  z.object({
    kind: z.literal('polyline'),
    points: z.array(Point3),
    skipSegments: z.array(int()).optional(),
    ...LayoutCommon,
  }),
  ...(['arc', 'ring'] as const).map((kind) =>
    z.object({
      kind: z.literal(kind),
      ...planar,
      radius_m: num().positive().optional(),
      a0_deg: num().optional(),
      a1_deg: num().optional(),
      ...LayoutCommon,
    }),
  ),
  z.object({
    kind: z.literal('helix'),
    points: z.array(Point3).optional(),
    p0: Point3.optional(),
    p1: Point3.optional(),
    helixRadius_m: num().positive().optional(),
    helixPitch_m: num().positive().optional(),
    ...LayoutCommon,
  }),
  z.object({
    kind: z.literal('spokes'),
    ...planar,
    spokeCount: int().min(1).optional(),
    rInner_m: num().min(0).optional(),
    rOuter_m: num().positive().optional(),
    perSpoke: int().min(1).optional(),
    a0_deg: num().optional(),
    a1_deg: num().optional(),
    ...LayoutCommon,
  }),
  z.object({
    kind: z.literal('box_edges'),
    center: Point3.optional(),
    edge_m: num().positive().optional(),
    perEdge: int().min(1).optional(),
    inset_m: num().min(0).optional(),
    ...LayoutCommon,
  }),
  z.object({
    kind: z.literal('polygon_edges'),
    ...planar,
    sides: int().min(3).optional(),
    edge_m: num().positive().optional(),
    radius_m: num().positive().optional(),
    perEdge: int().min(1).optional(),
    inset_m: num().min(0).optional(),
    a0_deg: num().optional(),
    ...LayoutCommon,
  }),
  z.object({
    kind: z.literal('matrix'),
    ...planar,
    rows: int().min(1).optional(),
    cols: int().min(1).optional(),
    serpentine: z.boolean().optional(),
    ...LayoutCommon,
  }),
  z.object({
    kind: z.literal('explicit'),
    positions: z.array(Point3),
    normals: z.array(Point3).optional(),
    ...LayoutCommon,
  }),
]);
export type Layout = z.infer<typeof Layout>;
export type LayoutKind = Layout['kind'];

export const Output = z.object({
  id: z.string().min(1),
  bus: z.enum(['spi2', 'spi3', 'rmt', 'i2s', 'lcd', 'parlio']).optional(),
  dataPin: int(),
  clockPin: int().optional(),
  clockHz: num().positive().optional(),
});

export const MCUS = ['esp32', 'esp32s3', 'esp32c3', 'esp32c6', 'esp32p4'] as const;
export const IMU_KINDS = ['none', 'accel', 'accel_gyro'] as const;
export const Controller = z.object({
  mcu: z.enum(MCUS),
  firmware: z.string().optional(),
  board: z.string().optional(),
  imu: z.enum(IMU_KINDS).optional(),
  enablePin: int().optional(),
  outputs: z.array(Output),
});

export const LedChip = z.object({
  model: z.enum(LED_MODELS),
  protocol: z.enum(['clocked', 'clockless']),
  colorOrder: z.enum(COLOR_ORDERS),
  channels: z.union([z.literal(3), z.literal(4), z.literal(5)]).optional(),
  bitDepth: z.union([z.literal(8), z.literal(16)]).optional(),
  globalBrightnessBits: z.union([z.literal(0), z.literal(5)]).optional(),
  globalBrightnessMode: z.enum(['none', 'pwm', 'current', 'unknown']).optional(),
  pwmHz: num().positive().optional(),
  maxClockHz: num().positive().optional(),
  supplyV: num().positive().optional(),
  maxCurrentPerChannel_mA: num().min(0).optional(),
  idleCurrentPerLed_mA: num().min(0).optional(),
});

export const Strip = z.object({
  id: z.string().min(1),
  output: z.string().min(1),
  count: int().min(1),
  offset: int().min(0).optional(),
  layout: Layout.optional(),
  branches: z.array(z.object({ id: z.string().min(1), layout: Layout })).optional(),
  branchSymmetry: z.enum(['rotational', 'mirror', 'none']).optional(),
});

const Range = z.tuple([int(), int()]);
export const PixelMapEntry = z.object({
  range: Range,
  targets: z.array(z.object({ strip: z.string(), start: int().min(0), reverse: z.boolean().optional() })).min(1),
});

export const Segment = z.object({
  id: z.string().min(1),
  name: z.string().optional(),
  range: Range,
  reverse: z.boolean().optional(),
  tags: z.array(z.string()).optional(),
});

export const BODY_SHAPES = ['cylinder', 'capsule', 'box', 'sphere', 'torus', 'tube_path', 'fan_sheet', 'mesh'] as const;
export const MATERIALS = ['pc_clear', 'pc_frosted', 'silicone_diffuse', 'fabric', 'metal', 'black'] as const;
export const Body = z.object({
  id: z.string(),
  shape: z.enum(BODY_SHAPES),
  params: z.record(z.string(), z.unknown()).optional(),
  material: z.enum(MATERIALS).optional(),
  transform: Transform.optional(),
});

export const POV_MODES = ['time', 'angle', 'beat'] as const;
export const Geometry = z.object({
  units: z.literal('m').optional(),
  frame: z.string().optional(),
  bodies: z.array(Body).optional(),
  anchors: z.record(z.string(), Point3).optional(),
  pov: z
    .object({
      supported: z.boolean(),
      rotationCenter: Point3.optional(),
      radialAxis: Point3.optional(),
      rInner_m: num().min(0).optional(),
      rOuter_m: num().min(0).optional(),
      maxColumnRate: num().min(0).optional(),
      modes: z.array(z.enum(POV_MODES)).optional(),
    })
    .optional(),
});

export const BIND_TARGETS = ['hand_l', 'hand_r', 'hands_mid', 'neck', 'chest', 'performer_root', 'stage'] as const;
export const MotionPreset = z.object({
  id: z.string().min(1),
  name: z.string(),
  bindTo: z.enum(BIND_TARGETS),
  params: z.record(z.string(), num()).optional(),
  chain: z.array(z.looseObject({ op: z.string() })),
});

export const IMU_AXES = ['auto', 'x', 'y', 'z', '+x', '+y', '+z', '-x', '-y', '-z'] as const;
export const Imu = z.object({
  present: z.boolean(),
  spinAxis: z.enum(IMU_AXES).optional(),
  radialAxis: z.enum(IMU_AXES).optional(),
  angleOffsetDeg: num().optional(),
});

export const HD_MODES = ['off', 'five_bit_gamma', 'native16'] as const;
export const Calibration = z.object({
  primaries_xyY: z.array(num()).optional(),
  gamma: z.union([num().positive(), z.array(num())]).optional(),
  colorCorrection: z
    .string()
    .regex(/^#[0-9a-fA-F]{6}$/, 'expected a #RRGGBB colour')
    .optional(),
  matrixToTarget: z.array(num()).length(9).optional(),
  hdMode: z.enum(HD_MODES).optional(),
  hdModeInPov: z.enum(HD_MODES).optional(),
  dither: z.boolean().optional(),
});

export const CHEMISTRIES = ['li-ion', 'lipo', 'lifepo4', 'nimh', 'external'] as const;
export const Power = z.object({
  battery: z
    .object({
      chemistry: z.enum(CHEMISTRIES),
      cellsSeries: int().min(1).optional(),
      cellsParallel: int().min(1).optional(),
      capacity_mAh: num().min(0).optional(),
      vNom: num().positive().optional(),
      vMin: num().positive().optional(),
      vMax: num().positive().optional(),
      maxContinuous_A: num().positive().optional(),
    })
    .optional(),
  mcuCurrent_mA: num().min(0).optional(),
  currentLimit_mA: num().positive().optional(),
  defaultMasterBrightness: num().min(0).max(1).optional(),
  sagCurve: z.array(z.tuple([num(), num()])).optional(),
  thermalLimit_C: num().optional(),
});

export const PropProfileSchema = z.object({
  schemaVersion: z.literal(1),
  id: z.string().regex(/^[a-z0-9_.-]+$/, 'lower-case letters, digits, _ . - only'),
  name: z.string().optional(),
  type: z.enum(PROP_TYPES),
  localTerms: z.array(z.string()).optional(),
  pairing: z.enum(['single', 'pair_lr']).optional(),
  pitch_m: num().positive().optional(),
  controller: Controller.optional(),
  ledChip: LedChip,
  strips: z.array(Strip).min(1),
  pixels: z.object({ count: int().min(1).max(MAX_PROFILE_PIXELS), map: z.array(PixelMapEntry) }),
  segments: z.array(Segment).optional(),
  geometry: Geometry,
  motionPresets: z.array(MotionPreset).optional(),
  imu: Imu.optional(),
  calibration: Calibration.optional(),
  power: Power.optional(),
});

export type PropProfile = z.infer<typeof PropProfileSchema>;
export type ProfileStrip = z.infer<typeof Strip>;
export type PixelMapEntry = z.infer<typeof PixelMapEntry>;
export type ProfileSegment = z.infer<typeof Segment>;
export type MotionPreset = z.infer<typeof MotionPreset>;

/** The problems of a schema-valid profile that span several of its fields. */
export function profileConsistencyIssues(p: PropProfile): string[] {
  const out: string[] = [];
  const n = p.pixels.count;
  const strips = new Map(p.strips.map((s) => [s.id, s]));
  for (const entry of p.pixels.map) {
    const [a, b] = entry.range;
    if (a < 0 || b < a || b > n - 1) out.push(`pixel map range [${a},${b}] outside 0..${n - 1}`);
    for (const t of entry.targets) {
      const strip = strips.get(t.strip);
      if (!strip) out.push(`pixel map references unknown strip ${t.strip}`);
      else if (t.start + (b - a + 1) > strip.count) out.push(`pixel map [${a},${b}] overflows strip ${t.strip}`);
    }
  }
  const seen = new Set<string>();
  for (const s of p.segments ?? []) {
    if (seen.has(s.id)) out.push(`duplicate segment id ${s.id}`);
    seen.add(s.id);
    const [a, b] = s.range;
    if (a < 0 || b < a || b > n - 1) out.push(`segment ${s.id} range [${a},${b}] outside 0..${n - 1}`);
  }
  return out;
}

const idOf = (v: unknown): string => {
  const id = typeof v === 'object' && v !== null ? (v as { id?: unknown }).id : undefined;
  return typeof id === 'string' ? id : '?';
};

/** Reads a profile: the schema, then the consistency checks; throws "Invalid device profile {id}: …". */
export function validateProfile(value: unknown): PropProfile {
  const r = PropProfileSchema.safeParse(value);
  const issues = r.success
    ? profileConsistencyIssues(r.data)
    : r.error.issues.map((i) => (i.path.length ? `${i.path.map(String).join('.')}: ${i.message}` : i.message));
  if (issues.length) throw new RangeError(`Invalid device profile ${idOf(value)}: ${issues.join('; ')}`);
  return r.data!;
}

/** Physical LEDs: each strip's count times its copies (the main layout and its branches). */
export function stripCopies(s: Pick<ProfileStrip, 'layout' | 'branches'>): number {
  const branches = s.branches?.length ?? 0;
  if (branches === 0) return 1;
  return (s.layout ? 1 : 0) + branches;
}

export function physicalLedCount(p: Pick<PropProfile, 'strips'>): number {
  return p.strips.reduce((sum, s) => sum + s.count * stripCopies(s), 0);
}
