// The schema of a trick definition: the record the trick catalogue and a choreography's own tricks
// are written in. It checks shapes and limits only; what the fields mean belongs to the trick model.
import { z } from 'zod';

const finite = () => z.number().refine(Number.isFinite, 'expected a finite number');
const phase = () => finite().min(0).max(1);

export const EASE_NAMES = ['hold', 'linear', 'smooth', 'easeIn', 'easeOut', 'easeInOutSine', 'hit'] as const;
/** The eases of moves on the stage and of trick curves. */
export const EaseSchema = z.union([
  z.enum(EASE_NAMES),
  z.object({ bezier: z.tuple([phase(), finite(), phase(), finite()]) }),
  z.object({ steps: z.number().int().min(1).max(256) }),
  z.object({ hit: finite().gt(0).max(1) }),
]);

/** A finite number or an expression text. */
export const ExprValue = z.union([finite(), z.string().min(1).max(512)]);
export const Animated = z.union([
  ExprValue,
  z.object({
    curve: z
      .array(z.union([z.tuple([phase(), ExprValue]), z.tuple([phase(), ExprValue, EaseSchema])]))
      .min(1)
      .max(64),
    loop: z.boolean().optional(),
  }),
]);
export const Length = z.union([Animated, z.object({ unit: z.enum(['m', 'L']), value: Animated })]);
export const Vector = z.tuple([ExprValue, ExprValue, ExprValue]);
export const AnchorName = z.string().min(1).max(32);
export const SpeedProfile = z.union([
  z.literal('constant'),
  z.object({
    kind: z.literal('sine'),
    amount: ExprValue,
    harmonic: z.number().int().min(1).max(16).optional(),
    phaseDeg: ExprValue.optional(),
  }),
]);

const PLANES = ['wall', 'wheel', 'floor'] as const;
const Key = z.object({ phase: phase(), pos: Vector, ease: EaseSchema.optional() });

const Hand = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('fixed'), anchor: AnchorName, offset_m: Vector.optional() }),
  z.object({
    kind: z.literal('circle'),
    anchor: AnchorName,
    offset_m: Vector.optional(),
    depth: z.union([z.literal('hand'), z.literal('reach'), ExprValue]).optional(),
    radius: Length,
    revsPerCycle: ExprValue,
    phaseDeg: ExprValue.optional(),
    profile: SpeedProfile.optional(),
  }),
  z.object({
    kind: z.literal('sideSchedule'),
    beatsPerSide: ExprValue,
    sweep: z.enum(['dwell', 'sine']),
    sideOffset_m: ExprValue,
    crossed: z.object({ dz_m: ExprValue, dx_m: ExprValue, where: z.string().min(1) }),
    anchor: AnchorName.optional(),
    transit: ExprValue.optional(),
  }),
  z.object({ kind: z.literal('keys'), anchor: AnchorName.optional(), keys: z.array(Key).min(1).max(64) }),
  z.object({
    kind: z.literal('spheroid'),
    handA: AnchorName,
    handB: AnchorName,
    offsetA_m: Vector.optional(),
    offsetB_m: Vector.optional(),
    string_m: ExprValue,
    revsPerCycle: ExprValue,
    phaseDeg: ExprValue.optional(),
  }),
]);

export const TrickTrack = z.object({
  role: z.enum(['R', 'L', 'both', 'C']),
  plane: z.object({
    base: z.string().min(1),
    yawDeg: Animated.optional(),
    pitchDeg: Animated.optional(),
    rollDeg: Animated.optional(),
    frame: z.enum(['performer', 'stage']).optional(),
    offset_m: Vector.optional(),
    mirrorYaw: z.boolean().optional(),
  }),
  hand: Hand,
  prop: z.object({
    revsPerCycle: ExprValue,
    phaseDeg: ExprValue.optional(),
    deltaDeg: ExprValue.optional(),
    profile: SpeedProfile.optional(),
    oscillate: z
      .object({
        amplitudeDeg: ExprValue,
        centerDeg: ExprValue.optional(),
        shape: z.enum(['sine', 'triangle', 'ease']),
        cyclesPerCycle: ExprValue,
      })
      .optional(),
    rollDeg: Animated.optional(),
  }),
  third: z.object({ radius: Length, revsPerCycle: ExprValue, phaseDeg: ExprValue.optional() }).optional(),
  pivot: z
    .object({
      anchor: AnchorName,
      offset_m: Vector.optional(),
      at: Length,
      orbit_m: ExprValue.optional(),
      hand: z.enum(['grip', 'contact', 'free']).optional(),
    })
    .optional(),
  holds: z
    .array(
      z.object({
        hand: z.enum(['own', 'other', 'l', 'r']),
        at_m: ExprValue.optional(),
        when: z.tuple([phase(), phase()]).optional(),
      }),
    )
    .max(4)
    .optional(),
  lengthScale: Animated.optional(),
  freeHands: z
    .object({
      own: z.object({ anchor: AnchorName.optional(), keys: z.array(Key).min(1).max(64).optional() }).optional(),
      other: z.object({ anchor: AnchorName.optional(), keys: z.array(Key).min(1).max(64).optional() }).optional(),
    })
    .optional(),
  rope: z
    .object({
      length: Length,
      ends: z.enum(['one', 'two']),
      lag: ExprValue.optional(),
      sag_m: ExprValue.optional(),
      segments: z.number().int().min(2).max(64).optional(),
      wraps: z
        .array(
          z.object({
            anchor: AnchorName,
            offset_m: Vector.optional(),
            radius_m: ExprValue,
            from: phase(),
            to: phase(),
            turns: ExprValue.optional(),
          }),
        )
        .max(8)
        .optional(),
    })
    .optional(),
  fingers: z
    .object({
      point: Vector.optional(),
      palm: Vector.optional(),
      rollDeg: Animated.optional(),
      curl: Animated.optional(),
      curls: z.array(Animated).length(5).optional(),
      spreadDeg: Animated.optional(),
    })
    .optional(),
  juggle: z
    .object({
      siteswap: z.string().min(1).max(32),
      throwsPerBeat: ExprValue.optional(),
      dwell: ExprValue.optional(),
      throwX_m: ExprValue.optional(),
      catchX_m: ExprValue.optional(),
      height_m: ExprValue.optional(),
      depth_m: ExprValue.optional(),
      spins: z.record(z.string(), z.number().int().min(0).max(8)).optional(),
      catchDeg: ExprValue.optional(),
    })
    .optional(),
});

export const TrickSegment = z
  .object({
    from: phase(),
    to: phase(),
    kind: z.enum(['stall', 'pause', 'reverse', 'wrap', 'break', 'custom', 'toss', 'hold']),
    appliesTo: z.enum(['R', 'L', 'both']).optional(),
    reverse: z.boolean().optional(),
    depth: ExprValue.optional(),
    mul: Animated.optional(),
    height_m: ExprValue.optional(),
    spins: ExprValue.optional(),
    label: z.string().optional(),
  })
  .refine((s) => s.to > s.from, { message: 'segment `to` must be after `from`', path: ['to'] });

const TransitionPose = z.object({
  plane: z.enum(PLANES),
  propAngleVtgDeg: finite(),
  handAngleVtgDeg: finite().optional(),
  handRadiusL: finite().min(0),
  spinSign: z.union([z.literal(1), z.literal(-1)]),
  handSide: z.enum(['own', 'crossed']).optional(),
  pairPhaseDeg: finite().optional(),
  pairDirection: z.enum(['same', 'opposite']).optional(),
});

export const TRICK_ID_MESSAGE = 'dotted lower-case id, e.g. poi.weave or user.my_trick';

const TrickParam = z.object({
  kind: z.enum(['number', 'int', 'enum', 'bool', 'plane']),
  default: z.union([finite(), z.string(), z.boolean()]),
  min: finite().optional(),
  max: finite().optional(),
  step: finite().gt(0).optional(),
  options: z.array(z.string()).optional(),
  unit: z.enum(['m', 'deg', 'beats', 'revs', 'ratio', 'L']).optional(),
  label: z.string(),
  labelCs: z.string().optional(),
  description: z.string().optional(),
});

export const TrickDef = z
  .object({
    id: z.string().regex(/^[a-z0-9_]+(\.[a-z0-9_-]+)+$/, TRICK_ID_MESSAGE),
    name: z.string().min(1),
    nameCs: z.string().optional(),
    aliases: z.array(z.string()).optional(),
    description: z.string().optional(),
    descriptionCs: z.string().optional(),
    propTypes: z.array(z.string().min(1)).min(1),
    hands: z.enum(['one', 'two', 'pair']),
    family: z.string().min(1),
    difficulty: z.union([z.literal(1), z.literal(2), z.literal(3), z.literal(4), z.literal(5)]),
    tags: z.array(z.string()).optional(),
    params: z.record(z.string().regex(/^[A-Za-z_][A-Za-z0-9_]*$/, 'parameter names are identifiers'), TrickParam),
    cycle: z.object({
      beats: z.union([finite().gt(0), z.string().min(1).max(512)]),
      propRevs: ExprValue.optional(),
      pairBeats: finite().optional(),
    }),
    pair: z
      .object({
        timing: z.union([z.enum(['together', 'split']), z.object({ phaseDeg: finite() })]),
        direction: z.enum(['same', 'opposite']),
      })
      .optional(),
    body: z
      .object({
        torsoYawDeg: Animated.optional(),
        leanDeg: Animated.optional(),
        crouch_m: Animated.optional(),
        turnsPerCycle: finite().optional(),
        turnEase: z.enum(['linear', 'smooth', 'step']).optional(),
        lockYaw: z.boolean().optional(),
      })
      .optional(),
    tracks: z.array(TrickTrack).min(1).max(4),
    segments: z.array(TrickSegment).max(16).optional(),
    entry: TransitionPose.optional(),
    exit: TransitionPose.optional(),
    transitions: z
      .array(z.object({ to: z.string(), via: z.string().optional(), note: z.string().optional() }))
      .optional(),
    constraints: z
      .object({
        minRevPerSec: finite().min(0).optional(),
        maxRevPerSec: finite().min(0).optional(),
        tension: z.string().optional(),
        reach: z.string().optional(),
        tempoBpm: z.tuple([finite().gt(0), finite().gt(0)]).optional(),
      })
      .optional(),
    pov: z
      .object({
        imageFriendly: z.boolean(),
        frontVisibility: finite().min(0).max(1),
        mirrorOnReverse: z.boolean(),
        note: z.string().optional(),
      })
      .optional(),
    led: z
      .object({
        reads: z.string().optional(),
        avoid: z.string().optional(),
        recipe: z.string().optional(),
        note: z.string().optional(),
        noteCs: z.string().optional(),
      })
      .optional(),
    sources: z.array(z.string()),
    confidence: z.enum(['S', 'C', 'E', 'D']).optional(),
  })
  .superRefine((t, ctx) => {
    const roles = t.tracks.map((x) => x.role);
    const has = (r: string) => roles.includes(r as never);
    const issue = (message: string) => ctx.addIssue({ code: 'custom', message, path: ['tracks'] });
    if (t.hands === 'pair' && !has('both') && !(has('R') && has('L'))) {
      issue('a pair trick needs a `both` track or R and L tracks');
    }
    if (t.hands === 'one' && !has('R')) issue('a one-hand trick authors the R track (it is mirrored for L)');
    if (t.hands === 'two' && !has('C')) issue('a two-hand trick needs a C track');
    if (new Set(roles).size !== roles.length) issue('duplicate track roles');
  });

export type TrickDef = z.infer<typeof TrickDef>;
