// Finding tricks: by id (a choreography's own first, then the catalogue, then the old aliases), by
// prop, hands and search text; pair variants with other timing or direction; prop lengths.
import type { Choreography } from '../../authoring/choreo/schema';
import { catalogue, catalogueTrick } from './catalogue';
import type { TrickDef } from './trick';

/** Old ids kept for choreographies written before the catalogue named the pair spins. */
export const TRICK_ALIASES: Readonly<Record<string, string>> = {
  'poi.pair.same_time': 'poi.spin.together_same',
  'poi.pair.split_time': 'poi.spin.split_same',
  'poi.pair.same_opp': 'poi.spin.together_opposite',
  'poi.pair.split_opp': 'poi.spin.split_opposite',
  'dragon.roll': 'dragon.chi_roll',
};

/** The ways a transition may go besides through another trick. */
export const TRANSITION_WAYS = ['slide', 'stall', 'planeBend', 'bridge'] as const;

type WithTricks = Pick<Choreography, 'tricks'> | null | undefined;

export function getTrick(id: string, choreo?: WithTricks): TrickDef | undefined {
  const own = choreo?.tricks?.find((t) => t.id === id);
  if (own) return own;
  const hit = catalogueTrick(id);
  if (hit) return hit;
  const alias = Object.hasOwn(TRICK_ALIASES, id) ? TRICK_ALIASES[id] : undefined;
  return alias ? catalogueTrick(alias) : undefined;
}

/** Catalogue and choreography tricks for a prop type and hands, matching the search text. */
export function findTricks(
  propType?: string | null,
  hands?: TrickDef['hands'] | null,
  query?: string | null,
  choreo?: WithTricks,
): TrickDef[] {
  const q = (query ?? '').trim().toLowerCase();
  const all = [...catalogue(), ...(choreo?.tricks ?? [])];
  return all.filter((t) => {
    if (propType && !t.propTypes.includes(propType)) return false;
    if (hands && t.hands !== hands) return false;
    if (!q) return true;
    const texts = [t.id, t.name, t.nameCs ?? '', ...(t.aliases ?? [])].map((s) => s.toLowerCase());
    return texts.some((s) => s.includes(q));
  });
}

export type PairKind = 'notPair' | 'multiObject' | 'explicitHands' | null;

const hasMultiObject = (def: TrickDef) => def.tracks.some((t) => t.juggle !== undefined || t.fingers !== undefined);

/** Whether a trick's pair timing and direction may be overridden (null), and if not why. */
export function pairKind(def: TrickDef): PairKind {
  if (def.hands !== 'pair') return 'notPair';
  if (hasMultiObject(def)) return 'multiObject';
  if (!def.tracks.some((t) => t.role === 'both') || def.tracks.some((t) => t.role === 'L')) return 'explicitHands';
  return null;
}

export interface PairOverride {
  timing?: 'together' | 'split' | { phaseDeg: number };
  direction?: 'same' | 'opposite';
}

const timingDeg = (t: PairOverride['timing']) =>
  t === undefined || t === 'together' ? 0 : t === 'split' ? 180 : t.phaseDeg;
const variantCache = new WeakMap<TrickDef, Map<string, TrickDef>>();

/** The trick with another pair timing or direction; the definition itself when nothing changes. */
export function pairVariant(def: TrickDef, override?: PairOverride | null): TrickDef {
  if (!override || pairKind(def) !== null) return def;
  const cur = def.pair ?? { timing: 'together' as const, direction: 'same' as const };
  const timing = override.timing ?? cur.timing;
  const direction = override.direction ?? cur.direction;
  const dt = timingDeg(timing) - timingDeg(cur.timing);
  const flip = direction !== cur.direction;
  if (dt === 0 && !flip && JSON.stringify(timing) === JSON.stringify(cur.timing)) return def;
  const key = JSON.stringify([timing, direction]);
  let per = variantCache.get(def);
  if (!per) {
    per = new Map();
    variantCache.set(def, per);
  }
  const hit = per.get(key);
  if (hit) return hit;
  const move = <T extends { pairPhaseDeg?: number; pairDirection?: 'same' | 'opposite' }>(
    p: T | undefined,
  ): T | undefined => {
    if (!p) return p;
    const out = { ...p };
    if (p.pairPhaseDeg !== undefined) out.pairPhaseDeg = (((p.pairPhaseDeg + dt) % 360) + 360) % 360;
    if (flip && p.pairDirection) out.pairDirection = p.pairDirection === 'same' ? 'opposite' : 'same';
    return out;
  };
  const variant: TrickDef = { ...def, pair: { timing, direction } };
  if (def.entry) variant.entry = move(def.entry);
  if (def.exit) variant.exit = move(def.exit);
  per.set(key, variant);
  return variant;
}

/** Prop lengths (m) by prop type. */
export const PROP_LENGTHS: Readonly<Record<string, number>> = {
  poi: 0.59,
  visual_poi: 0.6,
  staff: 0.74,
  contact_staff: 0.8,
  dragon_staff: 0.76,
  hoop: 0.9,
  fan: 0.47,
  fan_poi: 0.5,
  levistick: 0.35,
  flow_wand: 0.35,
  devil_stick: 0.33,
  glowstick: 0.16,
  gloves: 0.03,
  string_glowstick: 0.45,
  rope_dart: 0.12,
  meteor: 0.85,
  clubs: 0.5,
  whip: 1,
  sword: 0.9,
  isis_wings: 0.62,
  umbrella: 0.8,
  hose: 2,
  triangle: 0.49,
  cube: 0.58,
};

/** The length of the trick's first prop type found in the table, else 0.6. */
export function propLength(def: Pick<TrickDef, 'propTypes'>): number {
  for (const p of def.propTypes) if (Object.hasOwn(PROP_LENGTHS, p)) return PROP_LENGTHS[p]!;
  return 0.6;
}
