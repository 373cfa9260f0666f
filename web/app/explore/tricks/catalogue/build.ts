// Builders of catalogue records: each writes the plain data of one trick (the same structure as the
// antispin flower), so the packs read as a list of moves and their few differences.

export type Rec = Record<string, unknown>;
export type Track = Rec;

export interface Meta {
  id: string;
  name: string;
  cs: string;
  desc: string;
  descCs: string;
  props: string[];
  family: string;
  difficulty: 1 | 2 | 3 | 4 | 5;
  tags?: string[];
  aliases?: string[];
  /** LED advice in English and Czech. */
  led: [string, string];
  /** Transitions: target id and optional way. */
  to?: [string, string?][];
  /** POV: image friendly and front visibility. */
  pov?: [boolean, number];
  minRevPerSec?: number;
}

export interface Motion {
  hands: 'one' | 'two' | 'pair';
  params?: Rec;
  cycle: Rec;
  pair?: Rec;
  tracks: Track[];
  segments?: Rec[];
  body?: Rec;
}

export function trick(m: Meta, motion: Motion): Rec {
  const rec: Rec = {
    id: m.id,
    name: m.name,
    nameCs: m.cs,
    aliases: m.aliases ?? [],
    description: m.desc,
    descriptionCs: m.descCs,
    propTypes: m.props,
    hands: motion.hands,
    family: m.family,
    difficulty: m.difficulty,
    tags: m.tags ?? [],
    params: motion.params ?? {},
    cycle: motion.cycle,
  };
  if (motion.pair) rec.pair = motion.pair;
  if (motion.body) rec.body = motion.body;
  rec.tracks = motion.tracks;
  if (motion.segments) rec.segments = motion.segments;
  rec.transitions = (m.to ?? []).map(([to, via]) => (via ? { to, via } : { to }));
  if (m.minRevPerSec !== undefined) rec.constraints = { minRevPerSec: m.minRevPerSec };
  const [image, front] = m.pov ?? [false, 0.5];
  rec.pov = { imageFriendly: image, frontVisibility: front, mirrorOnReverse: image };
  rec.led = { note: m.led[0], noteCs: m.led[1] };
  rec.sources = ['flow-arts community practice'];
  rec.confidence = 'C';
  return rec;
}

export const PLANE_PARAM: Rec = {
  plane: { kind: 'plane', default: 'wall', options: ['wall', 'wheel', 'floor'], label: 'Plane', labelCs: 'Rovina' },
};
export const num = (dflt: number, min: number, max: number, label: string, labelCs: string, unit?: string): Rec => ({
  kind: 'number',
  default: dflt,
  min,
  max,
  label,
  labelCs,
  ...(unit ? { unit } : {}),
});
export const int = (dflt: number, min: number, max: number, label: string, labelCs: string): Rec => ({
  kind: 'int',
  default: dflt,
  min,
  max,
  label,
  labelCs,
});

export type Timing = 'together' | 'split' | number;
export type Direction = 'same' | 'opposite';
export const pairOf = (timing: Timing = 'together', direction: Direction = 'same'): Rec => ({
  timing: typeof timing === 'number' ? { phaseDeg: timing } : timing,
  direction,
});

const plane = (base = '$plane', extra: Rec = {}): Rec => ({ base, ...extra });

/** The prop turning from a fixed hand. */
export function spinTrack(
  o: {
    role?: string;
    anchor?: string;
    revs?: number | string;
    base?: string;
    offset?: unknown[];
    planeExtra?: Rec;
    lengthScale?: unknown;
  } = {},
): Track {
  const t: Track = {
    role: o.role ?? 'both',
    plane: plane(o.base, o.planeExtra),
    hand: { kind: 'fixed', anchor: o.anchor ?? 'hand', ...(o.offset ? { offset_m: o.offset } : {}) },
    prop: { revsPerCycle: o.revs ?? 1 },
  };
  if (o.lengthScale !== undefined) t.lengthScale = o.lengthScale;
  return t;
}

/** The hand on a circle with the prop turning against or along it. */
export function circleTrack(o: {
  role?: string;
  anchor?: string;
  radius: unknown;
  handRevs?: number | string;
  propRevs: number | string;
  delta?: number | string;
  base?: string;
  depth?: unknown;
  planeExtra?: Rec;
}): Track {
  return {
    role: o.role ?? 'both',
    plane: plane(o.base, o.planeExtra),
    hand: {
      kind: 'circle',
      anchor: o.anchor ?? 'shoulder',
      radius: o.radius,
      revsPerCycle: o.handRevs ?? 1,
      ...(o.depth !== undefined ? { depth: o.depth } : {}),
    },
    prop: { revsPerCycle: o.propRevs, deltaDeg: o.delta ?? 0 },
  };
}

/** A prop swinging back and forth instead of turning. */
export function swingTrack(o: {
  role?: string;
  anchor?: string;
  amp?: number | string;
  center?: number;
  shape?: string;
  cycles?: number;
  base?: string;
  offset?: unknown[];
  planeExtra?: Rec;
}): Track {
  return {
    role: o.role ?? 'both',
    plane: plane(o.base ?? 'wall', o.planeExtra),
    hand: { kind: 'fixed', anchor: o.anchor ?? 'hand', ...(o.offset ? { offset_m: o.offset } : {}) },
    prop: {
      revsPerCycle: 0,
      oscillate: {
        amplitudeDeg: o.amp ?? 90,
        centerDeg: o.center ?? 0,
        shape: o.shape ?? 'sine',
        cyclesPerCycle: o.cycles ?? 1,
      },
    },
  };
}

/** Weaves: the hands cross from side to side on a schedule while the props turn. */
export function weaveTrack(o: {
  beatsPerSide: number | string;
  revs?: number | string;
  where?: string;
  sweep?: string;
  base?: string;
}): Track {
  return {
    role: 'both',
    plane: plane(o.base ?? 'wall'),
    hand: {
      kind: 'sideSchedule',
      beatsPerSide: o.beatsPerSide,
      sweep: o.sweep ?? 'sine',
      sideOffset_m: 0.3,
      crossed: { dz_m: 0.12, dx_m: -0.1, where: o.where ?? 'front' },
      transit: 0.5,
    },
    prop: { revsPerCycle: o.revs ?? 2 },
  };
}

type V3 = [number, number, number];
/** A hand path through keyframes with the prop turning or held. */
export function keysTrack(o: {
  role?: string;
  anchor?: string;
  keys: [number, V3][];
  revs?: number | string;
  base?: string;
  osc?: Rec;
}): Track {
  return {
    role: o.role ?? 'both',
    plane: plane(o.base ?? 'wall'),
    hand: {
      kind: 'keys',
      anchor: o.anchor ?? 'chest',
      keys: o.keys.map(([phase, pos]) => ({ phase, pos, ease: 'smooth' })),
    },
    prop: o.osc ? { revsPerCycle: 0, oscillate: o.osc } : { revsPerCycle: o.revs ?? 0 },
  };
}

/** A flexible prop: the hand circles and the rope trails to its head. */
export function ropeTrack(o: {
  role?: string;
  length_m: number;
  radius?: number;
  revs?: number | string;
  anchor?: string;
  base?: string;
  ends?: 'one' | 'two';
  lag?: number;
  wraps?: Rec[];
  osc?: Rec;
}): Track {
  return {
    role: o.role ?? 'R',
    plane: plane(o.base ?? 'wall'),
    hand: { kind: 'circle', anchor: o.anchor ?? 'hand', radius: o.radius ?? 0.08, revsPerCycle: o.revs ?? 1 },
    prop: o.osc ? { revsPerCycle: 0, oscillate: o.osc } : { revsPerCycle: o.revs ?? 1, deltaDeg: 0 },
    rope: {
      length: { unit: 'm', value: o.length_m },
      ends: o.ends ?? 'one',
      lag: o.lag ?? 0.15,
      sag_m: 0.02,
      segments: 16,
      ...(o.wraps ? { wraps: o.wraps } : {}),
    },
  };
}

/** A two-handed prop held across its middle. */
export function staffTrack(
  o: { revs?: number | string; anchor?: string; base?: string; offset?: unknown[]; planeExtra?: Rec; osc?: Rec } = {},
): Track {
  return {
    role: 'C',
    plane: plane(o.base, o.planeExtra),
    hand: { kind: 'fixed', anchor: o.anchor ?? 'hands_mid', ...(o.offset ? { offset_m: o.offset } : {}) },
    prop: o.osc ? { revsPerCycle: 0, oscillate: o.osc } : { revsPerCycle: o.revs ?? 1 },
  };
}

/** A siteswap pattern of clubs. */
export function juggleTrack(siteswap: string): Track {
  return {
    role: 'both',
    plane: { base: 'wheel' },
    hand: { kind: 'fixed', anchor: 'hand' },
    prop: { revsPerCycle: 1 },
    juggle: { siteswap },
  };
}

export const m = (value: number) => ({ unit: 'm', value });
export const len = (value: number) => ({ unit: 'L', value });
