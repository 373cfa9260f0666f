// The stage choreography of a project: the stage, the actors, formations and their cues, per actor
// the presence, blocking, facing, groove and trick clips, the bindings of props to actors, the
// project's own trick definitions and the settings. Parsing drops unknown keys and lower-cases
// colours.
import { z } from 'zod';
import { Hex } from '../model/schema';
import { EaseSchema, TrickDef } from './trickDef';

const finite = () => z.number().refine(Number.isFinite, 'expected a finite number');
const Id = z.string().min(1);

export const StagePoint = z.object({ x: finite(), z: finite() });
export const TimePoint = z.object({ ms: finite().min(0), beat: finite().optional() });
export const Duration = z.union([z.object({ beats: finite().min(0) }), z.object({ ms: finite().min(0) })]);
export const Ease = EaseSchema;
const vec3 = z.object({ x: finite(), y: finite(), z: finite() });
const MarkRef = z.object({ markId: Id, offset: StagePoint.optional() });
const PointOrMark = z.union([StagePoint, MarkRef]);

export const Wing = z.object({ id: Id, name: z.string(), pos: StagePoint, exitDir: StagePoint.optional() });
export const Mark = z.object({ id: Id, name: z.string(), pos: StagePoint, color: Hex.optional() });
export const Obstacle = z.object({
  id: Id,
  name: z.string(),
  polygon: z.array(StagePoint).min(3).max(256),
  height_m: finite().min(0).optional(),
  activeFrom: TimePoint.optional(),
  activeTo: TimePoint.optional(),
});
export const Stage = z.object({
  width_m: finite().gt(0).max(200),
  depth_m: finite().gt(0).max(200),
  wings: z.array(Wing),
  marks: z.array(Mark),
  obstacles: z.array(Obstacle),
  audience: z.object({ side: z.literal('+z'), sightlineY_m: finite().optional() }),
});

const Light = z.enum(['black', 'keep']);
export const Actor = z.object({
  id: Id,
  role: z.string(),
  castName: z.string().optional(),
  heightScale: finite().min(0.4).max(1.6).optional(),
  handedness: z.enum(['R', 'L']).optional(),
  skill: z.record(z.string(), z.number().int().min(1).max(5)).optional(),
  optional: z.boolean().optional(),
  offstageLight: Light.optional(),
});

export const Formation = z.object({
  id: Id,
  name: z.string(),
  slots: z
    .array(z.object({ id: Id, pos: StagePoint, yawDeg: finite(), tags: z.array(z.string()).optional() }))
    .max(256),
  generator: z
    .object({
      kind: z.enum(['line', 'arc', 'circle', 'grid', 'wedge', 'rows', 'diamond', 'clock']),
      params: z.record(z.string(), z.union([finite(), z.string()])),
    })
    .optional(),
});

export const FormationCue = z
  .object({
    id: Id,
    formationId: Id,
    start: TimePoint,
    end: TimePoint,
    transform: z.object({ origin: StagePoint, rotationDeg: finite(), scale: finite().gt(0).max(100) }),
    participants: z.union([z.literal('present'), z.array(Id)]),
    assignment: z.object({
      mode: z.enum(['keep', 'manual', 'auto']),
      locked: z.record(z.string(), z.string()).optional(),
      resolved: z.record(z.string(), z.string()),
    }),
    transition: z.object({
      duration: Duration,
      ease: Ease,
      pathing: z.enum(['straight', 'curved', 'followLeader', 'manual']),
      bend: finite().min(-2).max(2).optional(),
      stagger: z
        .object({
          kind: z.enum(['none', 'left', 'right', 'centre', 'random']),
          spreadBeats: finite().min(0).max(256),
          seed: z.number().int().optional(),
        })
        .optional(),
    }),
    label: z.string().optional(),
  })
  .refine((c) => c.end.ms >= c.start.ms, { message: 'cue end must not be before its start', path: ['end'] });

const Place = z.union([
  z.object({ wingId: Id }),
  z.object({ pos: StagePoint, how: z.enum(['appear', 'vanish', 'trap', 'fly']) }),
]);
const Move = z.object({ dur: Duration, ease: Ease });
export const Presence = z
  .object({
    id: Id,
    enter: TimePoint,
    exit: TimePoint.nullable(),
    from: Place,
    to: Place,
    entrance: Move.optional(),
    exitMove: Move.optional(),
    light: Light.optional(),
    fadeMs: finite().min(0).max(60000).optional(),
  })
  .refine((p) => p.exit === null || p.exit.ms > p.enter.ms, { message: 'exit must be after enter', path: ['exit'] });

export const Relation = z.discriminatedUnion('kind', [
  z.object({
    kind: z.literal('follow'),
    leaderId: Id,
    delayBeats: finite().min(0).optional(),
    lag_m: finite().min(0).optional(),
  }),
  z.object({ kind: z.literal('offset'), leaderId: Id, v: StagePoint, frame: z.enum(['leader', 'stage']) }),
  z.object({
    kind: z.literal('orbit'),
    center: z.union([StagePoint, z.object({ actorId: Id }), z.object({ markId: Id })]),
    radius_m: finite().min(0).max(100),
    beatsPerRev: finite().refine((b) => b !== 0, 'beatsPerRev must be non-zero'),
    phaseDeg: finite(),
    dir: z.union([z.literal(1), z.literal(-1)]),
  }),
  z.object({
    kind: z.literal('mirror'),
    sourceId: Id,
    axis: z.union([z.literal('x=0'), z.object({ p: StagePoint, dir: StagePoint })]),
    mirrorTricks: z.boolean(),
  }),
  z.object({ kind: z.literal('canon'), sourceId: Id, delayBeats: finite().min(0), includeTricks: z.boolean() }),
]);

export const BlockingItem = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('key'), id: Id, t: TimePoint, pos: PointOrMark, ease: Ease }),
  z.object({
    kind: z.literal('path'),
    id: Id,
    start: TimePoint,
    end: TimePoint,
    via: z.array(StagePoint).max(256),
    spline: z.enum(['catmullRom', 'bezier', 'arc']),
    handles: z.array(StagePoint).optional(),
    timing: Ease,
    endPos: PointOrMark,
  }),
  z.object({ kind: z.literal('slot'), id: Id, cueId: Id }),
  z.object({ kind: z.literal('relation'), id: Id, start: TimePoint, end: TimePoint, rel: Relation }),
]);

export const FacingItem = z.discriminatedUnion('kind', [
  z.object({
    kind: z.literal('fixed'),
    id: Id,
    t: TimePoint,
    yawDeg: finite(),
    ease: Ease,
    turns: finite().optional(),
  }),
  z.object({
    kind: z.literal('mode'),
    id: Id,
    start: TimePoint,
    end: TimePoint,
    mode: z.union([
      z.enum(['audience', 'travel', 'formation']),
      z.object({ lookAt: z.union([StagePoint, z.object({ actorId: Id })]) }),
    ]),
  }),
]);

export const Groove = z.object({
  id: Id,
  kind: z.enum(['bounce', 'sway', 'march']),
  amount: finite(),
  start: TimePoint,
  end: TimePoint,
  perBeat: finite().gt(0).max(16).optional(),
});

const Blend = z.object({
  beats: finite().min(0).max(64).default(0.5),
  curve: Ease.default('smooth'),
  match: z.enum(['phase', 'crossfade']).default('phase'),
});
export const TrickClip = z
  .object({
    id: Id,
    start: TimePoint,
    end: TimePoint,
    slot: z.enum(['L', 'R', 'both', 'body']),
    trickId: z.string().min(1),
    params: z.record(z.string(), z.union([finite(), z.string(), z.boolean()])),
    plane: z.enum(['wall', 'wheel', 'floor']).optional(),
    planeSpace: z.enum(['performer', 'stage']).optional(),
    phaseOffsetBeats: finite().optional(),
    phaseAnchor: z.enum(['clipStart', 'bar']).optional(),
    devices: z.array(Id).optional(),
    mirror: z.boolean().optional(),
    pair: z.object({ timing: z.enum(['together', 'split']), direction: z.enum(['same', 'opposite']) }).optional(),
    layer: z.number().int().min(-64).max(64).optional(),
    mode: z.enum(['replace', 'add']).optional(),
    influence: finite().min(0).max(1).optional(),
    blendIn: Blend.optional(),
    blendOut: Blend.optional(),
    ledLinkId: z.string().optional(),
    label: z.string().optional(),
  })
  .refine((c) => c.end.ms > c.start.ms, { message: 'trick clip end must be after its start', path: ['end'] });

export const ActorTrack = z.object({
  actorId: Id,
  presence: z.array(Presence),
  blocking: z.array(BlockingItem),
  facing: z.array(FacingItem),
  groove: z.array(Groove).optional(),
  tricks: z.array(TrickClip),
});

export const Binding = z
  .object({
    id: Id,
    deviceId: Id,
    from: TimePoint,
    to: TimePoint.nullable(),
    bind: z.union([
      z.object({ actorId: Id, anchor: z.string() }),
      z.object({ stage: z.object({ pos: vec3, rotationDeg: vec3 }) }),
    ]),
    handoffMs: finite().min(0).max(10000).optional(),
  })
  .refine((b) => b.to === null || b.to.ms > b.from.ms, {
    message: 'binding end must be after its start',
    path: ['to'],
  });

const speed = () => finite().gt(0);
export const ChoreoSettings = z.object({
  lock: z.enum(['beats', 'time']),
  minSpacing_m: finite().min(0).max(10),
  speedLimits: z.object({ walk: speed(), walkSpinning: speed(), run: speed(), back: speed() }),
  offstageLight: Light,
  bodyRadius_m: finite().gt(0).max(2).optional(),
});

export const Choreography = z.object({
  version: z.literal(1),
  stage: Stage,
  actors: z.array(Actor),
  formations: z.array(Formation),
  formationCues: z.array(FormationCue),
  actorTracks: z.array(ActorTrack),
  bindings: z.array(Binding),
  tricks: z.array(TrickDef),
  settings: ChoreoSettings,
});

export type StagePoint = z.infer<typeof StagePoint>;
export type TimePoint = z.infer<typeof TimePoint>;
export type Duration = z.infer<typeof Duration>;
export type Actor = z.infer<typeof Actor>;
export type Formation = z.infer<typeof Formation>;
export type FormationCue = z.infer<typeof FormationCue>;
export type Presence = z.infer<typeof Presence>;
export type Relation = z.infer<typeof Relation>;
export type BlockingItem = z.infer<typeof BlockingItem>;
export type FacingItem = z.infer<typeof FacingItem>;
export type Groove = z.infer<typeof Groove>;
export type TrickClip = z.infer<typeof TrickClip>;
export type ActorTrack = z.infer<typeof ActorTrack>;
export type Binding = z.infer<typeof Binding>;
export type ChoreoSettings = z.infer<typeof ChoreoSettings>;
export type Choreography = z.infer<typeof Choreography>;

/** A new choreography: a 10 × 8 m stage with five wings, nothing else yet. */
export function defaultChoreography(): Choreography {
  return {
    version: 1,
    stage: {
      width_m: 10,
      depth_m: 8,
      wings: [
        { id: 'SL1', name: 'SL1', pos: { x: 6, z: -2 }, exitDir: { x: 1, z: 0 } },
        { id: 'SL2', name: 'SL2', pos: { x: 6, z: -5 } },
        { id: 'SR1', name: 'SR1', pos: { x: -6, z: -2 }, exitDir: { x: -1, z: 0 } },
        { id: 'SR2', name: 'SR2', pos: { x: -6, z: -5 } },
        { id: 'US', name: 'US centre', pos: { x: 0, z: -9 }, exitDir: { x: 0, z: -1 } },
      ],
      marks: [],
      obstacles: [],
      audience: { side: '+z' },
    },
    actors: [],
    formations: [],
    formationCues: [],
    actorTracks: [],
    bindings: [],
    tricks: [],
    settings: {
      lock: 'beats',
      minSpacing_m: 0.3,
      speedLimits: { walk: 1.5, walkSpinning: 1.2, run: 3.5, back: 0.8 },
      offstageLight: 'black',
    },
  };
}

export const emptyActorTrack = (actorId: string): ActorTrack => ({
  actorId,
  presence: [],
  blocking: [],
  facing: [],
  tricks: [],
});
