// What the tricks screens show, without the DOM: display names of prop types and families, the
// accent-folded search with its sort, the chips, the card and tempo texts, the motion thumbnail's
// paths, the loop clock and beat dots, parameter sliders, and the one-performer preview project
// with its devices and profiles.
import { Vector3 } from 'three';
import { defaultChoreography, emptyActorTrack, type Choreography } from '../../authoring/choreo/schema';
import type { PropProfile } from '../../authoring/props/profile';
import { getTemplate } from '../../authoring/props/templates';
import { plural, type Lang } from '../../i18n/i18n';
import { ChoreoEvaluator } from '../../explore/choreo/evaluator';
import { choreoPropInfo, type PerformerSpec, type StageDeviceSpec } from '../../explore/rig/deviceRig';
import { hueRun } from '../../explore/stage/stageMath';
import { catalogue } from '../../explore/tricks/catalogue';
import { getTrick, propLength, TRANSITION_WAYS } from '../../explore/tricks/lookup';
import { compileTrick, type ParamValues, type Role, type TrickDef } from '../../explore/tricks/trick';

type Names = Readonly<Record<string, { en: string; cs: string }>>;

export const PROP_TYPE_NAMES: Names = {
  poi: { en: 'Poi', cs: 'Poi' },
  visual_poi: { en: 'Visual poi', cs: 'Obrazové poi' },
  staff: { en: 'Staff', cs: 'Hůl' },
  contact_staff: { en: 'Contact staff', cs: 'Kontaktní hůl' },
  dragon_staff: { en: 'Dragon staff', cs: 'Dračí hůl' },
  double_saber: { en: 'Double saber', cs: 'Dvojitá šavle' },
  hoop: { en: 'Hoop', cs: 'Obruč' },
  fan: { en: 'Fans', cs: 'Vějíře' },
  fan_poi: { en: 'Fan poi', cs: 'Vějířová poi' },
  levistick: { en: 'Levistick', cs: 'Levistick' },
  flow_wand: { en: 'Flow wand', cs: 'Flow hůlka' },
  devil_stick: { en: 'Devil stick', cs: 'Devil stick' },
  glowstick: { en: 'Glowsticks', cs: 'Svítící tyčinky' },
  string_glowstick: { en: 'String glowsticks', cs: 'Tyčinky na šňůrce' },
  gloves: { en: 'Gloves', cs: 'Rukavice' },
  rope_dart: { en: 'Rope dart', cs: 'Lanová šipka' },
  meteor: { en: 'Meteor', cs: 'Meteor' },
  whip: { en: 'Whip', cs: 'Bič' },
  clubs: { en: 'Clubs', cs: 'Kužely' },
  sword: { en: 'Sword', cs: 'Meč' },
  isis_wings: { en: 'Isis wings', cs: 'Křídla Isis' },
  umbrella: { en: 'Umbrella', cs: 'Deštník' },
};

export const FAMILY_NAMES: Names = {
  base: { en: 'Basics', cs: 'Základy' },
  flower: { en: 'Flowers', cs: 'Květiny' },
  weave: { en: 'Weaves', cs: 'Vlnky' },
  butterfly: { en: 'Butterfly', cs: 'Motýlek' },
  isolation: { en: 'Isolations', cs: 'Izolace' },
  extension: { en: 'Extensions', cs: 'Prodloužení' },
  reel: { en: 'Reels', cs: 'Navíjení' },
  turning: { en: 'Turning', cs: 'Otáčení' },
  plane: { en: 'Planes', cs: 'Roviny' },
  modifier: { en: 'Stalls & wraps', cs: 'Zastavení a obtočení' },
  toroid: { en: 'Toroids', cs: 'Toroidy' },
  cap: { en: 'CAP', cs: 'CAP' },
  swing: { en: 'Swings', cs: 'Švihy' },
  offbody: { en: 'Off-body', cs: 'Mimo tělo' },
  onbody: { en: 'On-body', cs: 'Na těle' },
  contact: { en: 'Contact', cs: 'Kontakt' },
  double: { en: 'Doubles', cs: 'Ve dvou' },
  transition: { en: 'Transitions', cs: 'Přechody' },
  frame: { en: 'Frames', cs: 'Rámy' },
  flourish: { en: 'Flourishes', cs: 'Ozdoby' },
  thread: { en: 'Threads', cs: 'Provlékání' },
  wrap: { en: 'Wraps', cs: 'Obtočení' },
  'fan-poi': { en: 'Fan poi', cs: 'Vějířová poi' },
  levitation: { en: 'Levitation', cs: 'Levitace' },
  'long string': { en: 'Long string', cs: 'Dlouhá šňůra' },
  'devil stick': { en: 'Devil stick', cs: 'Devil stick' },
  liquid: { en: 'Liquid', cs: 'Liquid' },
  tracing: { en: 'Tracing', cs: 'Obkreslování' },
  gloving: { en: 'Gloving', cs: 'Gloving' },
  string: { en: 'String', cs: 'Šňůrka' },
  rope: { en: 'Rope', cs: 'Lano' },
  juggling: { en: 'Juggling', cs: 'Žonglování' },
  pose: { en: 'Poses', cs: 'Pózy' },
  image: { en: 'Images', cs: 'Obrázky' },
  wings: { en: 'Wings', cs: 'Křídla' },
  umbrella: { en: 'Umbrella', cs: 'Deštník' },
};

const capitalised = (id: string) => {
  const s = id.replace(/_/g, ' ');
  return s.charAt(0).toUpperCase() + s.slice(1);
};
const named = (table: Names, id: string, lang: Lang) =>
  Object.hasOwn(table, id) ? table[id]![lang === 'cs' ? 'cs' : 'en'] : capitalised(id);

export const propTypeName = (id: string, lang: Lang) => named(PROP_TYPE_NAMES, id, lang);
export const familyName = (id: string, lang: Lang) => named(FAMILY_NAMES, id, lang);
export const trickName = (t: TrickDef, lang: Lang) => (lang === 'cs' ? (t.nameCs ?? t.name) : t.name);

const VIA: Readonly<Record<string, string>> = {
  slide: 'slide',
  stall: 'stall',
  planeBend: 'plane bend',
  bridge: 'smooth bridge',
};

/** A transition's "via": one of the named ways, else the named trick's name. */
export function viaName(via: string | undefined, lang: Lang): string | null {
  if (!via) return null;
  if ((TRANSITION_WAYS as readonly string[]).includes(via)) return VIA[via]!;
  const t = getTrick(via);
  return t ? trickName(t, lang) : via;
}

export const isApproximate = (t: Pick<TrickDef, 'confidence'>) => t.confidence === 'E' || t.confidence === 'D';

// ---- search ------------------------------------------------------------------------------------

/** Decomposed, combining marks removed, lower-cased. */
export const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export const queryWords = (q: string) => fold(q).split(/\s+/).filter(Boolean);

const foldedText = new WeakMap<TrickDef, string>();
function searchText(t: TrickDef): string {
  let s = foldedText.get(t);
  if (s === undefined) {
    const parts = [
      t.id,
      t.name,
      t.nameCs ?? '',
      ...(t.aliases ?? []),
      t.family,
      familyName(t.family, 'en'),
      familyName(t.family, 'cs'),
      ...(t.tags ?? []),
      ...t.propTypes.flatMap((p) => [propTypeName(p, 'en'), propTypeName(p, 'cs')]),
    ];
    s = fold(parts.join('\n'));
    foldedText.set(t, s);
  }
  return s;
}

export interface TrickFilter {
  query: string;
  prop: string | null;
  family: string | null;
  difficulty: number | null;
}
export const EMPTY_FILTER: TrickFilter = Object.freeze({ query: '', prop: null, family: null, difficulty: null });
export const FILTER_KEY = 'tricks.filter';

/** A stored filter read back safely: anything unexpected falls back to no filter. */
export function readFilter(v: unknown): TrickFilter {
  if (!v || typeof v !== 'object') return { ...EMPTY_FILTER };
  const o = v as Record<string, unknown>;
  const str = (x: unknown) => (typeof x === 'string' && x ? x : null);
  const d = o.difficulty;
  return {
    query: typeof o.query === 'string' ? o.query.slice(0, 200) : '',
    prop: str(o.prop),
    family: str(o.family),
    difficulty: typeof d === 'number' && Number.isInteger(d) && d >= 1 && d <= 5 ? d : null,
  };
}

/** The route's `prop` parameter preselects the prop type and clears the family. */
export function withRouteProp(f: TrickFilter, prop: string | undefined): TrickFilter {
  return prop ? { ...f, prop, family: null } : f;
}

export const filterActive = (f: TrickFilter) => !!(f.query.trim() || f.prop || f.family || f.difficulty);

export function searchTricks(all: readonly TrickDef[], f: TrickFilter, lang: Lang): TrickDef[] {
  const words = queryWords(f.query);
  const hits = all.filter(
    (t) =>
      (!f.prop || t.propTypes.includes(f.prop)) &&
      (!f.family || t.family === f.family) &&
      (!f.difficulty || t.difficulty === f.difficulty) &&
      words.every((w) => searchText(t).includes(w)),
  );
  if (!words.length) return hits;
  const collator = new Intl.Collator(lang === 'cs' ? 'cs' : 'en');
  const inName = (t: TrickDef) => {
    const n = fold(trickName(t, lang));
    return words.every((w) => n.includes(w)) ? 0 : 1;
  };
  return hits
    .map((t) => ({ t, k: inName(t) }))
    .sort(
      (a, b) =>
        a.k - b.k || a.t.difficulty - b.t.difficulty || collator.compare(trickName(a.t, lang), trickName(b.t, lang)),
    )
    .map((x) => x.t);
}

export interface ChipCount {
  id: string;
  count: number;
}

const byCount = (m: Map<string, number>): ChipCount[] =>
  [...m]
    .map(([id, count]) => ({ id, count }))
    .sort((a, b) => b.count - a.count || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));

export function propChips(all: readonly TrickDef[]): ChipCount[] {
  const m = new Map<string, number>();
  for (const t of all) for (const p of t.propTypes) m.set(p, (m.get(p) ?? 0) + 1);
  return byCount(m);
}

export function familyChips(all: readonly TrickDef[], prop: string | null): ChipCount[] {
  const m = new Map<string, number>();
  for (const t of all) if (!prop || t.propTypes.includes(prop)) m.set(t.family, (m.get(t.family) ?? 0) + 1);
  return byCount(m);
}

/** Beats with at most two decimals, trailing zeros dropped; a decimal comma in Czech. */
export const fmtBeats = (b: number, lang: Lang = 'en') => {
  const s = String(Number(b.toFixed(2)));
  return lang === 'cs' ? s.replace('.', ',') : s;
};

/**
 * The plural form of `key` (`.one`, `.few` or `.many`) for a beat count as shown: "1 beat", "2 beats";
 * Czech "1 doba", "2 doby", "5 dob", and fractions like 2–4 ("2,5 doby", "0,5 doby").
 */
export function beatsKey(key: string, beats: number, lang: Lang): string {
  const n = Number(beats.toFixed(2));
  return `${key}.${Number.isInteger(n) ? plural(lang, n, 'one', 'few', 'many') : 'few'}`;
}

/** Beats in one cycle of the trick with these parameters (a cycle may depend on them, as a
 *  flower's on its petals). */
export function cycleBeatsOf(t: TrickDef, params: ParamValues = {}): number {
  try {
    return compileTrick(t, params).cycleBeats;
  } catch {
    return typeof t.cycle.beats === 'number' ? t.cycle.beats : 1;
  }
}

export const allTricks = (): readonly TrickDef[] => catalogue();

// ---- tempo, loop and beats ---------------------------------------------------------------------

export function startTempo(t: TrickDef): number {
  const r = t.constraints?.tempoBpm;
  return r ? Math.round((r[0] + r[1]) / 2) : 100;
}

export function tempoWarning(t: TrickDef, bpm: number): [number, number] | null {
  const r = t.constraints?.tempoBpm;
  return r && (bpm < r[0] || bpm > r[1]) ? [r[0], r[1]] : null;
}

/** The loop clock: beat position from wall time, kept in place across pauses and tempo changes. */
export class LoopClock {
  private baseBeats = 0;
  private startMs: number;
  private pausedAt: number | null = null;

  constructor(
    private bpm: number,
    nowMs: number,
  ) {
    this.startMs = nowMs;
  }

  beats(nowMs: number): number {
    const at = this.pausedAt ?? nowMs;
    return this.baseBeats + ((at - this.startMs) / 60000) * this.bpm;
  }

  /** Show time in ms at the current tempo for the current beat position. */
  showMs(nowMs: number): number {
    return (this.beats(nowMs) * 60000) / this.bpm;
  }

  get paused() {
    return this.pausedAt !== null;
  }

  get tempo() {
    return this.bpm;
  }

  pause(nowMs: number) {
    if (this.pausedAt === null) this.pausedAt = nowMs;
  }

  resume(nowMs: number) {
    if (this.pausedAt === null) return;
    this.baseBeats = this.beats(nowMs);
    this.startMs = nowMs;
    this.pausedAt = null;
  }

  restart(nowMs: number) {
    this.baseBeats = 0;
    this.startMs = nowMs;
    if (this.pausedAt !== null) this.pausedAt = nowMs;
  }

  /** A new tempo keeps the beat position. */
  setTempo(bpm: number, nowMs: number) {
    const b = this.beats(nowMs);
    this.baseBeats = b;
    this.startMs = nowMs;
    if (this.pausedAt !== null) this.pausedAt = nowMs;
    this.bpm = bpm;
  }
}

export interface BeatDots {
  count: number;
  current: number;
  /** 0 at the beat, 1 at its end. */
  within: number;
}

export function beatDots(beatsPerCycle: number, beats: number): BeatDots {
  const count = Math.min(16, Math.max(1, Math.round(beatsPerCycle)));
  const pos = ((beats % count) + count) % count;
  return { count, current: Math.floor(pos), within: pos - Math.floor(pos) };
}

/** Accents every round(beats per cycle) clicks when that is a whole number ≥ 1, else every 4. */
export function accentEvery(beatsPerCycle: number): number {
  const r = Math.round(beatsPerCycle);
  return Math.abs(beatsPerCycle - r) < 1e-9 && r >= 1 ? r : 4;
}

// ---- parameters --------------------------------------------------------------------------------

export interface SliderSpec {
  min: number;
  max: number;
  step: number;
  decimals: number;
}

export function sliderSpec(p: {
  kind: string;
  default: unknown;
  min?: number;
  max?: number;
  step?: number;
}): SliderSpec {
  const def = typeof p.default === 'number' ? p.default : 0;
  const min = p.min ?? 0;
  const max = p.max ?? Math.max(1, 2 * def);
  const step =
    p.kind === 'int' ? 1 : (p.step ?? Math.pow(10, Math.floor(Math.log10(Math.max(1e-9, (max - min) / 100)))));
  const decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
  return { min, max, step, decimals };
}

// ---- thumbnail ---------------------------------------------------------------------------------

export const THUMB_STEPS = 72;
const thumbCache = new Map<string, { l: string | null; r: string }>();

/** The prop tip over one cycle, seen from 30° yaw and 15° pitch, fitted into a 100 × 100 box. */
export function thumbPaths(t: TrickDef): { l: string | null; r: string } {
  const hit = thumbCache.get(t.id);
  if (hit) return hit;
  const c = compileTrick(t);
  const L = propLength(t);
  const roles: Role[] = t.hands === 'pair' ? ['R', 'L'] : t.hands === 'two' ? ['C'] : ['R'];
  const cy = Math.cos(Math.PI / 6);
  const sy = Math.sin(Math.PI / 6);
  const cp = Math.cos(Math.PI / 12);
  const sp = Math.sin(Math.PI / 12);
  const paths = roles.map((role) => {
    const pts: [number, number][] = [];
    for (let i = 0; i < THUMB_STEPS; i++) {
      const p = c.pose(role, (i / THUMB_STEPS) * c.cycleBeats, { L });
      const tip = p.rope?.heads[0] ?? p.pivot.clone().add(p.dir.clone().normalize().multiplyScalar(L));
      const x = cy * tip.x + sy * tip.z;
      const depth = -sy * tip.x + cy * tip.z;
      const y = -(cp * tip.y - sp * depth);
      pts.push([x, y]);
    }
    return pts;
  });
  const flat = paths.flat();
  const xs = flat.map((p) => p[0]);
  const ys = flat.map((p) => p[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const extent = Math.max(0.05, x1 - x0, y1 - y0);
  const k = 84 / extent;
  const cx = (x0 + x1) / 2;
  const cyy = (y0 + y1) / 2;
  const d = (pts: [number, number][]) =>
    pts
      .map(([x, y], i) => `${i ? 'L' : 'M'}${(50 + (x - cx) * k).toFixed(1)} ${(50 + (y - cyy) * k).toFixed(1)}`)
      .join('') + 'Z';
  const out = { r: d(paths[0]!), l: paths[1] ? d(paths[1]) : null };
  thumbCache.set(t.id, out);
  return out;
}
export const thumbCacheSize = () => thumbCache.size;

// ---- the 3D trick stage ------------------------------------------------------------------------

const BUILTIN_PROFILE: Readonly<Record<string, string>> = {
  poi: 'lf.poi.apa102.20',
  visual_poi: 'lf.visualpoi.apa102.72',
  staff: 'lf.staff.2x36',
  contact_staff: 'lf.staff.2x36',
  double_saber: 'lf.staff.2x36',
  dragon_staff: 'lf.dragon.2x3x15',
  hoop: 'lf.hoop.100',
  fan: 'lf.fan.7rib',
  fan_poi: 'lf.fan.7rib',
};

type P3 = [number, number, number];
const along = (a: number, b: number): [P3, P3] => [
  [a, 0, 0],
  [b, 0, 0],
];

/** Straight LED runs of the preview profiles, grip at the origin. */
function previewStrips(type: string): { count: number; p0: P3; p1: P3 }[] | null {
  const run = (count: number, [p0, p1]: [P3, P3]) => ({ count, p0, p1 });
  switch (type) {
    case 'rope_dart':
      return [run(6, along(0.04, 0.12))];
    case 'meteor':
      return [run(5, along(0.77, 0.85)), run(5, along(-0.77, -0.85))];
    case 'clubs':
      return [run(14, along(0.18, 0.5))];
    case 'sword':
      return [run(40, along(0.12, 0.9))];
    case 'levistick':
    case 'flow_wand':
      return [run(30, along(-0.35, 0.35))];
    case 'devil_stick':
      return [run(28, along(-0.33, 0.33))];
    case 'glowstick':
      return [run(8, along(0.02, 0.16))];
    case 'gloves':
      return [run(1, along(0.09, 0.09))];
    case 'string_glowstick':
      return [run(8, along(0.32, 0.45))];
    case 'whip':
      return [run(36, along(0.12, 1))];
    case 'isis_wings':
      return [run(24, along(0, 0.62)), { count: 16, p0: [0.62, 0, 0], p1: [0.38, -0.45, -0.05] }];
    case 'umbrella': {
      const ribs = Array.from({ length: 8 }, (_, i) => {
        const a = (i / 8) * Math.PI * 2;
        const s = Math.sin((35 * Math.PI) / 180);
        const c = Math.cos((35 * Math.PI) / 180);
        const tip: P3 = [0.62, 0, 0];
        const end: P3 = [0.62 - 0.42 * c, 0.42 * s * Math.cos(a), 0.42 * s * Math.sin(a)];
        return { count: 6, p0: tip, p1: end };
      });
      return [run(12, along(0, 0.62)), ...ribs];
    }
    default:
      return null;
  }
}

const profileCache = new Map<string, PropProfile>();

/** The profile the trick stage shows for a prop type: a built-in one, or a generated preview. */
export function previewProfile(type: string): PropProfile {
  const builtin = BUILTIN_PROFILE[type];
  if (builtin) return getTemplate(builtin)!;
  const strips = previewStrips(type);
  if (!strips) return getTemplate(BUILTIN_PROFILE.poi!)!;
  const hit = profileCache.get(type);
  if (hit) return hit;
  const base = getTemplate('lf.generic.strip.60')!;
  let offset = 0;
  const s = strips.map((r, i) => {
    const strip = {
      id: `s${i}`,
      output: 'rmt0',
      count: r.count,
      offset,
      layout: { kind: 'line' as const, p0: r.p0, p1: r.p1 },
    };
    offset += r.count;
    return strip;
  });
  const profile: PropProfile = {
    ...structuredClone(base),
    id: `preview.${type.replace(/[^a-z0-9_.-]/g, '_')}`,
    name: propTypeName(type, 'en'),
    type: 'custom',
    strips: s,
    pixels: {
      count: offset,
      map: s.map((x) => ({
        range: [x.offset, x.offset + x.count - 1] as [number, number],
        targets: [{ strip: x.id, start: 0 }],
      })),
    },
    segments: [{ id: 'all', range: [0, offset - 1] }],
    geometry: { units: 'm', anchors: { grip: [0, 0, 0] }, pov: { supported: false } },
    motionPresets: undefined,
  };
  delete (profile as { motionPresets?: unknown }).motionPresets;
  profileCache.set(type, profile);
  return profile;
}

export interface TrickStageDevice {
  id: string;
  hand: 'L' | 'R' | 'C';
  hue: number;
}

/** The devices of a trick: one per juggled object, or L and R, or C, or R. */
export function trickDevices(t: TrickDef): TrickStageDevice[] {
  const juggle = t.tracks.find((x) => x.juggle)?.juggle;
  if (juggle) {
    let n = 3;
    try {
      n = compileTrick(t).juggle?.siteswap.objects ?? 3;
    } catch {
      /* the default count */
    }
    const left = Math.floor(n / 2);
    return Array.from({ length: n }, (_, i) => ({ id: `o${i}`, hand: i < left ? 'L' : 'R', hue: i / n }));
  }
  if (t.hands === 'pair')
    return [
      { id: 'L', hand: 'L', hue: 0.58 },
      { id: 'R', hand: 'R', hue: 0.02 },
    ];
  if (t.hands === 'two') return [{ id: 'C', hand: 'C', hue: 0.08 }];
  return [{ id: 'R', hand: 'R', hue: 0.02 }];
}

export const PREVIEW_MS = 3_600_000;
export const PREVIEW_PERFORMER: PerformerSpec = {
  id: 'A',
  name: 'A',
  position: [0, 0, 0],
  rotationDeg: 0,
  color: '#5a6788',
};

export interface TrickStage {
  devices: StageDeviceSpec[];
  performers: PerformerSpec[];
  evaluator: ChoreoEvaluator;
  colours: Map<string, Uint8Array>;
}

/** The one-hour, one-performer preview project of a trick at a tempo, evaluated. */
export function trickStage(t: TrickDef, propType: string, bpm: number, params: Record<string, unknown>): TrickStage {
  const profile = previewProfile(propType);
  const devs = trickDevices(t);
  const devices: StageDeviceSpec[] = devs.map((d) => ({
    id: d.id,
    profile,
    performerId: 'A',
    stage: {
      position: [0, 0, 0],
      bindTo: d.hand === 'L' ? 'hand_l' : d.hand === 'R' ? 'hand_r' : 'hands_mid',
      motionPresetId: d.hand === 'C' ? 'builtin:staff.spin' : 'builtin:poi.spin',
    },
  }));
  const c: Choreography = defaultChoreography();
  c.actors = [{ id: 'A', role: '' } as Choreography['actors'][number]];
  const track = emptyActorTrack('A');
  track.tricks = [
    {
      id: 'clip',
      start: { ms: 0 },
      end: { ms: PREVIEW_MS },
      slot: t.hands === 'one' ? 'R' : 'both',
      trickId: t.id,
      params: params as Record<string, number | string | boolean>,
      ...(t.tracks.some((x) => x.juggle) ? { devices: devs.map((d) => d.id) } : {}),
      blendIn: { beats: 0, curve: 'smooth', match: 'phase' },
      blendOut: { beats: 0, curve: 'smooth', match: 'phase' },
    },
  ];
  c.actorTracks = [track];
  c.settings = { ...c.settings, lock: 'time' };
  if (!getTrick(t.id)) c.tricks = [t];
  const project = {
    durationMs: PREVIEW_MS,
    tempo: { bpm, offsetMs: 0, beatsPerBar: 4 },
    devices: devs.map((d) => ({
      id: d.id,
      name: d.id,
      profileId: profile.id,
      performer: 'A',
      hand: d.hand === 'C' ? undefined : d.hand,
    })),
    stage: { performers: [{ id: 'A', name: 'A', position: { x: 0, y: 0, z: 0 }, rotationDeg: 0, color: '#5a6788' }] },
    choreo: c,
  };
  const evaluator = new ChoreoEvaluator(project as unknown as ConstructorParameters<typeof ChoreoEvaluator>[0], {
    propInfo: choreoPropInfo(devices),
    defaultAnchor: () => 'hands_mid',
  });
  const colours = new Map(devs.map((d) => [d.id, hueRun(d.hue, profile.pixels.count)]));
  return { devices, performers: [PREVIEW_PERFORMER], evaluator, colours };
}

/** The hands a device's position says it is in, from the performer's view (left hand at +x). */
export function sideOf(p: Vector3): 'L' | 'R' {
  return p.x >= 0 ? 'L' : 'R';
}
