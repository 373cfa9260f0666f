// The schema of a show document: every record of a `Project` with its limits. Parsing strips keys
// the schema does not name, lower-cases colours and fills the defaults of optional blocks; the
// project's keys come out in the order given here. Types are inferred from the schema, so the two
// cannot drift apart.
import { z } from 'zod';

export const MAX_PIXELS = 4096;
export const MAX_SCRIPT_CHARS = 262_144;

export const Hex = z
  .string()
  .regex(/^#[0-9a-fA-F]{6}$/, 'expected a #rrggbb colour')
  .transform((s) => s.toLowerCase());
export const Id = z.string();
const int = () => z.number().int();
const vec3 = z.object({ x: z.number(), y: z.number(), z: z.number() });

export const CURVE_SHAPES = ['hold', 'linear', 'smooth', 'easeIn', 'easeOut'] as const;
export const CurveShape = z.enum(CURVE_SHAPES);
export const BezierHandles = z.object({
  x1: z.number().min(0).max(1),
  y1: z.number(),
  x2: z.number().min(0).max(1),
  y2: z.number(),
});
export const CurvePoint = z.object({ t: z.number(), v: z.number(), shape: CurveShape, cp: BezierHandles.optional() });
export const Curve = z.object({ points: z.array(CurvePoint).min(1) });

export const SPEED_UNITS = [
  'px/s',
  'seg/s',
  'm/s',
  'cycles/beat',
  'px/beat',
  'col/s',
  'cols/rev',
  'Hz',
  'per-beat',
  'per-rev',
] as const;
export const SpeedUnit = z.enum(SPEED_UNITS);
export const UnitValue = z.object({ unit: SpeedUnit, value: z.number() });
export const CurveValue = z.object({ curve: Curve, unit: SpeedUnit.optional() });
export const ParamValue = z.union([z.number(), z.string(), z.boolean(), z.array(z.string()), UnitValue, CurveValue]);

export const AudioTrack = z.object({
  assetId: z.string(),
  fileName: z.string(),
  durationMs: int().min(0),
  offsetMs: int(),
  gainDb: z.number(),
  sampleRate: int().positive(),
  channels: int().positive(),
  sha256: z.string().regex(/^[0-9a-fA-F]*$/, 'expected hex text'),
});

export const TempoMap = z.object({
  bpm: z.number().positive().max(1000),
  offsetMs: z.number(),
  beatsPerBar: int().min(1).max(32),
  beats: z.array(z.number()).optional(),
});

export const Marker = z
  .object({ id: Id, t: z.number().min(0), endT: z.number().optional(), label: z.string(), color: Hex })
  .refine((m) => m.endT === undefined || m.endT > m.t, {
    message: 'region end must be after its start',
    path: ['endT'],
  });

export const DeviceStage = z.object({
  performerId: z.string().optional(),
  position: vec3.optional(),
  rotationDeg: vec3.optional(),
  motionPresetId: z.string().optional(),
  motionParams: z.record(z.string(), z.number()).optional(),
});

export const DeviceInstance = z.object({
  id: Id,
  name: z.string(),
  profileId: z.string().min(1),
  pixelCountOverride: int().min(1).max(MAX_PIXELS).optional(),
  color: Hex,
  hand: z.enum(['L', 'R']).optional(),
  performer: z.string().optional(),
  assignedMac: z.string().optional(),
  stage: DeviceStage,
});

export const Group = z.object({ id: Id, name: z.string(), deviceIds: z.array(Id), color: Hex });
export const Performer = z.object({ id: Id, name: z.string(), position: vec3, rotationDeg: z.number(), color: Hex });
export const Rig = z.object({
  id: Id,
  name: z.string(),
  devices: z.array(DeviceInstance),
  groups: z.array(Group),
  performers: z.array(Performer),
  sourceProjectName: z.string().optional(),
});

export const StageSetup = z.object({
  performers: z.array(Performer),
  floor: z.enum(['dark', 'grid']),
  camera: z.object({ pos: z.array(z.number()), target: z.array(z.number()) }).optional(),
});

export const PATTERN_FITS = ['stretch', 'repeat', 'crop', 'center'] as const;
export const Pattern = z.object({
  id: Id,
  name: z.string(),
  category: z.string(),
  tags: z.array(z.string()),
  pixels: z.array(Hex).min(1).max(MAX_PIXELS),
  fit: z.enum(PATTERN_FITS),
  symbol: z.string().optional(),
});

export const Picture = z.object({
  id: Id,
  name: z.string(),
  assetId: z.string(),
  width: int().min(1),
  height: int().min(1),
  fit: z.enum(['stretch', 'crop']),
  flipVertical: z.boolean(),
  blackThreshold: int().min(0).max(255),
});

export const PaletteStop = z.object({ pos: z.number().min(0).max(1), color: Hex });
export const Palette = z.object({ id: Id, name: z.string(), stops: z.array(PaletteStop).min(1).max(64) });

export const ScriptAsset = z.object({ id: Id, name: z.string(), source: z.string().max(MAX_SCRIPT_CHARS) });

export const TrackTarget = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('all') }),
  z.object({ kind: z.literal('group'), groupId: Id }),
  z.object({ kind: z.literal('devices'), deviceIds: z.array(Id) }),
]);

export const SegmentSelector = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('all') }),
  z.object({ kind: z.literal('segment'), id: z.string() }),
  z.object({ kind: z.literal('tag'), tag: z.string() }),
  z.object({ kind: z.literal('range'), start: z.number(), end: z.number(), unit: z.enum(['px', 'fraction']) }),
]);

export const EFFECT_TYPES = [
  'black',
  'solid',
  'pattern',
  'scroll',
  'strobe',
  'pulse',
  'wipe',
  'rainbow',
  'gradient',
  'chase',
  'sparkle',
  'fire',
  'breathe',
  'colorcycle',
  'picture',
  'noise',
  'wave',
  'level',
  'script',
] as const;
export const EffectTypeSchema = z.enum(EFFECT_TYPES);

const unit = z.number().min(0).max(1);

/** A clip's fields without the rule that it must not end before it starts. */
export const ClipFields = z.object({
  id: Id,
  start: int().min(0),
  end: int(),
  effect: EffectTypeSchema,
  params: z.record(z.string(), ParamValue),
  fadeIn: int().min(0),
  fadeOut: int().min(0),
  opacity: unit,
  opacityCurve: Curve.nullable(),
  segment: SegmentSelector,
  reverse: z.boolean(),
  mirror: z.boolean(),
  label: z.string().optional(),
  color: Hex.optional(),
  linkId: z.string().optional(),
  symbolOffset: int().optional(),
  overrides: z.array(z.string()).optional(),
});
export const Clip = ClipFields.refine((c) => c.end > c.start, { message: 'clip end must be > start', path: ['end'] });

export const BLEND_MODES = ['normal', 'add', 'max', 'multiply', 'subtract', 'mask'] as const;
export const Track = z.object({
  id: Id,
  name: z.string(),
  target: TrackTarget,
  blend: z.enum(BLEND_MODES),
  opacity: unit,
  opacityCurve: Curve.nullable(),
  muted: z.boolean(),
  solo: z.boolean(),
  locked: z.boolean(),
  collapsed: z.boolean(),
  height: z.number().positive(),
  clips: z.array(Clip),
  folderId: z.string().optional(),
});

export const DmxSetup = z.object({
  enabled: z.boolean(),
  output: z.object({ kind: z.enum(['artnet', 'sacn']), host: z.string(), universe: int().min(0) }),
  fixtures: z.array(
    z.object({
      id: Id,
      name: z.string(),
      address: int().min(1).max(512),
      channels: z.array(z.object({ name: z.string(), default: z.number(), safe: z.number() })),
    }),
  ),
  tracks: z.array(z.object({ id: Id, fixtureId: Id, channel: int().min(0), curve: Curve.nullable() })),
  armed: z.boolean(),
});

export const TimecodeSetup = z.object({
  artnetOut: z.boolean(),
  fps: z.union([z.literal(24), z.literal(25), z.literal(29.97), z.literal(30)]),
  startOffsetMs: z.number(),
  chase: z.enum(['off', 'artnet', 'mtc', 'ltc']),
});

export const LAB_VERDICTS = ['pass', 'fail', 'warn', 'skip', 'untested'] as const;
export const LabReport = z.object({
  mac: z.string().min(1).max(64),
  deviceId: z.string().optional(),
  profileId: z.string().optional(),
  verdict: z.enum(LAB_VERDICTS),
  savedAt: z.string(),
  report: z.looseObject({ schema: z.string(), mac: z.string() }),
});

export const JAM_FOLLOWS = ['none', 'next', 'previous', 'first', 'random', 'stop'] as const;
export const JamScene = z.object({
  id: Id,
  name: z.string(),
  color: z.string().regex(/^#[0-9a-f]{6}$/, 'expected a lower-case #rrggbb colour'),
  startMs: int().min(0),
  endMs: int().min(0),
  bars: int().min(1).max(1024),
  follow: z.enum(JAM_FOLLOWS),
  followAfter: int().min(0).max(999),
  laneIds: z.array(z.string()).optional(),
  energy: unit.optional(),
});
export const JamSetup = z.object({
  version: z.literal(1),
  bpm: z.number().min(20).max(300).optional(),
  quantize: z.enum(['none', 'beat', 'bar', '2bars', '4bars']),
  dipMs: int().min(0).max(2000),
  resyncLoops: z.boolean(),
  laneGroupIds: z.array(Id),
  scenes: z.array(JamScene),
});

export const Project = z.object({
  schemaVersion: z.literal(1),
  id: z.string().min(1),
  name: z.string(),
  createdAt: z.string(),
  modifiedAt: z.string(),
  durationMs: int().min(0),
  audio: AudioTrack.nullable(),
  tempo: TempoMap,
  markers: z.array(Marker),
  devices: z.array(DeviceInstance),
  groups: z.array(Group),
  rigs: z.array(Rig),
  patterns: z.array(Pattern),
  pictures: z.array(Picture),
  palettes: z.array(Palette),
  scripts: z.array(ScriptAsset).default([]),
  tracks: z.array(Track),
  master: z.object({ brightness: Curve.nullable(), staticBrightness: unit }),
  dmx: DmxSetup,
  timecode: TimecodeSetup,
  stage: StageSetup,
  settings: z.object({
    snap: z.enum(['off', 'beat', 'bar', 'marker', 'clip']),
    fpsHint: z.number().positive(),
    legacySource: z.string().optional(),
  }),
  // Prop profiles and the choreography have schemas of their own; here they pass through whole.
  profiles: z.array(z.looseObject({ id: z.string() })).optional(),
  folders: z.array(z.object({ id: Id, name: z.string(), color: Hex, collapsed: z.boolean() })).optional(),
  views: z
    .array(
      z.object({
        id: Id,
        name: z.string(),
        trackIds: z.array(Id).nullable(),
        collapsedFolders: z.array(Id).optional(),
      }),
    )
    .optional(),
  jam: JamSetup.optional(),
  labReports: z.array(LabReport).optional(),
  choreo: z.record(z.string(), z.unknown()).optional(),
});

export type Hex = z.infer<typeof Hex>;
export type CurveShape = z.infer<typeof CurveShape>;
export type BezierHandles = z.infer<typeof BezierHandles>;
export type CurvePoint = z.infer<typeof CurvePoint>;
export type Curve = z.infer<typeof Curve>;
export type SpeedUnit = z.infer<typeof SpeedUnit>;
export type ParamValue = z.infer<typeof ParamValue>;
export type AudioTrack = z.infer<typeof AudioTrack>;
export type TempoMap = z.infer<typeof TempoMap>;
export type Marker = z.infer<typeof Marker>;
export type DeviceInstance = z.infer<typeof DeviceInstance>;
export type Group = z.infer<typeof Group>;
export type Performer = z.infer<typeof Performer>;
export type Rig = z.infer<typeof Rig>;
export type StageSetup = z.infer<typeof StageSetup>;
export type Pattern = z.infer<typeof Pattern>;
export type Picture = z.infer<typeof Picture>;
export type Palette = z.infer<typeof Palette>;
export type ScriptAsset = z.infer<typeof ScriptAsset>;
export type TrackTarget = z.infer<typeof TrackTarget>;
export type SegmentSelector = z.infer<typeof SegmentSelector>;
export type EffectType = z.infer<typeof EffectTypeSchema>;
export type Clip = z.infer<typeof Clip>;
export type BlendMode = (typeof BLEND_MODES)[number];
export type Track = z.infer<typeof Track>;
export type DmxSetup = z.infer<typeof DmxSetup>;
export type TimecodeSetup = z.infer<typeof TimecodeSetup>;
export type LabReport = z.infer<typeof LabReport>;
export type JamScene = z.infer<typeof JamScene>;
export type JamSetup = z.infer<typeof JamSetup>;
export type Project = z.infer<typeof Project>;
