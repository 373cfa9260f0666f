// The music, automatic-show and choreography widgets' own rules: the automatic-show rig and its
// show, the curve sources, the trick lab's choices, the choreography demo and its cue sheets, the
// pair angles and the easing figures.
import type { SongAnalysis } from '../../../../app/authoring/analysis/types';
import {
  generateAutoShow,
  type AutoShowResult,
  type AutoShowStyle,
  type EnvelopeShaping,
  type EnvelopeSource,
} from '../../../../app/authoring/autoshow';
import { defaultChoreography, emptyActorTrack, type Choreography } from '../../../../app/authoring/choreo/schema';
import { applyCommand } from '../../../../app/authoring/commands/apply';
import { createProject } from '../../../../app/authoring/model/factories';
import type { DeviceInstance, Project } from '../../../../app/authoring/model/schema';
import { seededIds } from '../../../../app/authoring/starter/rig';
import type { Ease } from '../../../../app/authoring/timeline/ease';
import { beatPositionAt } from '../../../../app/authoring/timeline/tempo';
import { countsText } from '../../../../app/explore/choreo/cues';
import type { ChoreoEvaluator } from '../../../../app/explore/choreo/evaluator';
import { getTrick } from '../../../../app/explore/tricks/lookup';
import type { TrickDef } from '../../../../app/explore/tricks/trick';
import type { Lang } from '../../toc';

const STAMP = '2026-01-01T00:00:00.000Z';
type Stage = NonNullable<DeviceInstance['stage']>;

function device(
  id: string,
  name: string,
  profileId: string,
  performerId: string,
  color: string,
  hand?: 'L' | 'R',
  motion?: { presetId: string; params: Record<string, number> },
): DeviceInstance {
  const stage: Stage = {
    performerId,
    position: { x: 0, y: 0, z: 0 },
    rotationDeg: { x: 0, y: 0, z: 0 },
    ...(motion ? { motionPresetId: motion.presetId, motionParams: motion.params } : {}),
  };
  return { id, name, profileId, color, performer: performerId, ...(hand ? { hand } : {}), stage };
}

// ---- the automatic-show rig ----------------------------------------------------------------------

/** The pair spins: the left prop's direction and phase for a timing and direction. */
const pairMotion = (
  presetId: string,
  f: number,
  timing: 'together' | 'split',
  direction: 'same' | 'opposite',
  hand: 'L' | 'R',
) => {
  if (hand === 'R') return { presetId, params: { f, direction: 1, phase_deg: 0 } };
  const phase = direction === 'same' ? (timing === 'split' ? 180 : 0) : timing === 'together' ? 180 : 0;
  return { presetId, params: { f, direction: direction === 'same' ? 1 : -1, phase_deg: phase } };
};

/** The project the automatic-show widgets build on: six props in four performers' hands. */
export function autoShowRig(songMs: number): Project {
  const poi = (h: 'L' | 'R') => pairMotion('builtin:poi.spin', 1.5, 'split', 'same', h);
  const fan = (h: 'L' | 'R') => pairMotion('builtin:fan.spin', 0.7, 'together', 'opposite', h);
  return createProject({
    id: 'auto-show-demo',
    name: 'Auto-show demo',
    createdAt: STAMP,
    modifiedAt: STAMP,
    durationMs: Math.ceil(songMs),
    tempo: { bpm: 124, offsetMs: 0, beatsPerBar: 4 },
    devices: [
      device('poiL', 'Poi L', 'lf.poi.apa102.20', 'p1', '#ff4f7a', 'L', poi('L')),
      device('poiR', 'Poi R', 'lf.poi.apa102.20', 'p1', '#ff4f7a', 'R', poi('R')),
      device('staff', 'Staff', 'lf.staff.2x36', 'p2', '#20e0ff', undefined, {
        presetId: 'builtin:staff.spin',
        params: { f: 1.1 },
      }),
      device('fanL', 'Fan L', 'lf.fan.7rib', 'p3', '#ffd02a', 'L', fan('L')),
      device('fanR', 'Fan R', 'lf.fan.7rib', 'p3', '#ffd02a', 'R', fan('R')),
      device('hoop', 'Hoop', 'lf.hoop.100', 'p4', '#37d67a', undefined, {
        presetId: 'builtin:hoop.spin',
        params: { f: 0.8 },
      }),
    ],
    groups: [
      { id: 'g1', name: 'Poi', deviceIds: ['poiL', 'poiR'], color: '#ff4f7a' },
      { id: 'g2', name: 'Fans', deviceIds: ['fanL', 'fanR'], color: '#ffd02a' },
    ],
    stage: {
      performers: [
        { id: 'p1', name: 'Poi', position: { x: -2.6, y: 0, z: -1.2 }, rotationDeg: 10, color: '#ff4f7a' },
        { id: 'p2', name: 'Staff', position: { x: 0, y: 0, z: -2.2 }, rotationDeg: 0, color: '#20e0ff' },
        { id: 'p3', name: 'Fans', position: { x: 2.6, y: 0, z: -1.2 }, rotationDeg: -10, color: '#ffd02a' },
        { id: 'p4', name: 'Hoop', position: { x: 0, y: 0, z: 0.2 }, rotationDeg: 0, color: '#37d67a' },
      ],
      floor: 'grid',
    },
  });
}

export interface AutoShow {
  project: Project;
  plan: AutoShowResult;
}

/** The rig's show for the song, a style and a seed: the builder's plan applied to the rig. */
export function buildAutoShow(analysis: SongAnalysis, songMs: number, style: AutoShowStyle, seed: number): AutoShow {
  const rig = autoShowRig(songMs);
  const plan = generateAutoShow(rig, analysis, {
    style,
    seed,
    idFactory: seededIds(`academy.autoshow|${style}|${seed}`),
  });
  return { project: applyCommand(rig, plan.command, { touch: false }).project, plan };
}

/** The section the silent preview loops: the first of the highest tier. */
export function loopSection(plan: AutoShowResult): { start: number; end: number } | null {
  let best: AutoShowResult['summary']['sections'][number] | null = null;
  for (const s of plan.summary.sections) if (!best || s.tier > best.tier) best = s;
  return best ? { start: best.start, end: best.end } : null;
}

/** The silent preview's show time: the loud section looped (at least a second long). */
export function loopTime(section: { start: number; end: number }, nowMs: number): number {
  const len = Math.max(1000, section.end - section.start);
  return section.start + (((nowMs % len) + len) % len);
}

/** A new seed for "Another variant": a whole number 0..9998. */
export const drawSeed = (random: () => number = Math.random) => Math.floor(random() * 9999);

export const STYLES: readonly AutoShowStyle[] = ['calm', 'energetic', 'club', 'theatrical'];
export const TRACK_COLOURS = ['#ff4f7a', '#20e0ff', '#ffd02a', '#a24dff', '#37d67a', '#ff8f2e'];
export const timelineHeight = (tracks: number) => Math.min(260, 40 + 26 * tracks);

// ---- curves from audio --------------------------------------------------------------------------

export type CurveKey = 'energy' | 'pump' | 'sparkle' | 'beatPulse' | 'barSwell' | 'hits';

export interface CurveSourceDef {
  key: CurveKey;
  cs: string;
  en: string;
  source: EnvelopeSource;
  shaping: EnvelopeShaping;
}

export const CURVE_SOURCES: readonly CurveSourceDef[] = [
  {
    key: 'energy',
    cs: 'Energie (hlasitost)',
    en: 'Energy (loudness)',
    source: { kind: 'loudness' },
    shaping: { smoothing: 400, attack: 80, release: 400, gamma: 1.4, threshold: 0.2 },
  },
  {
    key: 'pump',
    cs: 'Pumpa (kopák)',
    en: 'Pump (kick drum)',
    source: { kind: 'onset', band: 'low' },
    shaping: { attack: 5, release: 180, threshold: 0.15, gamma: 0.8 },
  },
  {
    key: 'sparkle',
    cs: 'Jiskření (výšky)',
    en: 'Sparkle (highs)',
    source: { kind: 'band', id: 'high' },
    shaping: { attack: 10, release: 120, threshold: 0.3 },
  },
  {
    key: 'beatPulse',
    cs: 'Puls na každou dobu',
    en: 'Pulse on every beat',
    source: { kind: 'beats', every: 'beat', decay: 300 },
    shaping: {},
  },
  {
    key: 'barSwell',
    cs: 'Vlna na každý takt',
    en: 'Swell per bar',
    source: { kind: 'beats', every: 'bar', decay: 1200 },
    shaping: { gamma: 0.7 },
  },
  {
    key: 'hits',
    cs: 'Údery (nástupy)',
    en: 'Hits (onsets)',
    source: { kind: 'onsets', band: 'all', minStrength: 0.35, decay: 220 },
    shaping: {},
  },
];

export const DEFAULT_CURVE: CurveKey = 'pump';

// ---- the trick lab --------------------------------------------------------------------------------

export const LAB_TRICKS = [
  'poi.weave.3beat',
  'poi.butterfly',
  'poi.flower.antispin',
  'poi.flower.inspin',
  'poi.isolation',
  'poi.windmill',
  'poi.cateye',
  'staff.figure8',
  'staff.windmill',
  'dragon.chi_roll',
  'hoop.isolation',
  'fan.butterfly',
] as const;

/** The lab's tricks that the catalogue holds. */
export const labTricks = (): TrickDef[] => LAB_TRICKS.flatMap((id) => getTrick(id) ?? []);

const LAB_PROPS = ['poi', 'staff', 'hoop', 'fan', 'dragon_staff'];

/** The prop type the lab shows a trick on: the first of its types with a built-in profile, else poi. */
export const labPropType = (t: Pick<TrickDef, 'propTypes'>) => t.propTypes.find((p) => LAB_PROPS.includes(p)) ?? 'poi';

/** The name of the trick's plane parameter, if it has one. */
export const planeParam = (t: Pick<TrickDef, 'params'>) =>
  Object.entries(t.params ?? {}).find(([, p]) => p.kind === 'plane')?.[0] ?? null;

export type Plane = 'wall' | 'wheel' | 'floor';
export const PLANES: readonly Plane[] = ['wall', 'wheel', 'floor'];

/** The clip parameters: the chosen plane when the trick has a plane parameter. */
export function labParams(t: Pick<TrickDef, 'params'>, plane: Plane | null): Record<string, string> {
  const key = planeParam(t);
  return key && plane ? { [key]: plane } : {};
}

export type PairWords = { timing: 'together' | 'split'; direction: 'same' | 'opposite' } | null;

/** The pair's timing and direction of a two-prop trick; none for single props. */
export function pairOf(t: Pick<TrickDef, 'hands' | 'pair'>): PairWords {
  if (t.hands !== 'pair') return null;
  const timing = t.pair?.timing;
  const split = timing === 'split' || (typeof timing === 'object' && Math.abs(timing.phaseDeg % 360) >= 90);
  return { timing: split ? 'split' : 'together', direction: t.pair?.direction ?? 'same' };
}

// ---- the choreography demo ------------------------------------------------------------------------

export const CHOREO_MS = 32000;
export const WALK: Ease = { bezier: [0.3, 0, 0.7, 1] };
const blend = (beats: number) => ({ beats, curve: 'smooth' as const, match: 'phase' as const });

/** The three performers of the demo: two with a pair of poi, one with a staff. */
export const CHOREO_PERFORMERS = [
  { id: 'ada', name: 'Ada', x: -2.4, z: -3, color: '#ff8f2e' },
  { id: 'bruno', name: 'Bruno', x: 0, z: -3.6, color: '#20e0ff' },
  { id: 'cleo', name: 'Cleo', x: 2.4, z: -3, color: '#ff4fd8' },
] as const;

/** The device hues of the demo: hue ramps per prop. */
export const CHOREO_HUES: Readonly<Record<string, number>> = {
  'ada-L': 0.06,
  'ada-R': 0.1,
  'bruno-L': 0.52,
  'bruno-R': 0.56,
  'cleo-staff': 0.85,
};

export function miniChoreoProject(): Project {
  const [a, b, c] = CHOREO_PERFORMERS;
  const choreo: Choreography = defaultChoreography();
  choreo.actors = CHOREO_PERFORMERS.map((p) => ({ id: p.id, role: p.name }));
  choreo.settings = { ...choreo.settings, lock: 'beats' };
  choreo.formations = [
    {
      id: 'line',
      name: 'Line',
      slots: [
        { id: 'l', pos: { x: -2.4, z: 0 }, yawDeg: 0 },
        { id: 'm', pos: { x: 0, z: -0.4 }, yawDeg: 0 },
        { id: 'r', pos: { x: 2.4, z: 0 }, yawDeg: 0 },
      ],
    },
    {
      id: 'pair',
      name: 'Pair',
      slots: [
        { id: 'a', pos: { x: -1.1, z: 0 }, yawDeg: 15 },
        { id: 'b', pos: { x: 1.1, z: 0 }, yawDeg: -15 },
      ],
    },
  ];
  const origin = { origin: { x: 0, z: -2.4 }, rotationDeg: 0, scale: 1 };
  choreo.formationCues = [
    {
      id: 'cue-line',
      formationId: 'line',
      label: 'Line',
      start: { ms: 6000 },
      end: { ms: 9000 },
      transform: origin,
      participants: 'present',
      assignment: { mode: 'manual', resolved: { [a.id]: 'l', [b.id]: 'm', [c.id]: 'r' } },
      transition: { duration: { beats: 2 }, ease: 'smooth', pathing: 'straight' },
    },
    {
      id: 'cue-swap',
      formationId: 'line',
      label: 'Swap',
      start: { ms: 13000 },
      end: { ms: 17000 },
      transform: origin,
      participants: 'present',
      assignment: { mode: 'manual', resolved: { [a.id]: 'r', [b.id]: 'm', [c.id]: 'l' } },
      transition: { duration: { beats: 8 }, ease: WALK, pathing: 'curved', bend: 0.5 },
    },
    {
      id: 'cue-pair',
      formationId: 'pair',
      label: 'Pair',
      start: { ms: 26000 },
      end: { ms: 32000 },
      transform: origin,
      participants: [a.id, b.id],
      assignment: { mode: 'manual', resolved: { [a.id]: 'b', [b.id]: 'a' } },
      transition: { duration: { beats: 6 }, ease: WALK, pathing: 'straight' },
    },
  ];
  const track = (id: string) => emptyActorTrack(id);
  const ta = track(a.id);
  const tb = track(b.id);
  const tc = track(c.id);
  const enter = (ms: number, wing: string, beats: number) => ({
    id: `enter-${wing}`,
    enter: { ms },
    exit: null,
    from: { wingId: wing },
    to: { wingId: wing },
    entrance: { dur: { beats }, ease: WALK },
    fadeMs: 300,
  });
  ta.presence = [enter(500, 'SR1', 6)];
  tb.presence = [enter(1250, 'US', 8)];
  tc.presence = [
    {
      ...enter(2000, 'SL1', 6),
      exit: { ms: 22000 },
      to: { wingId: 'SR1' },
      exitMove: { dur: { beats: 8 }, ease: WALK },
    },
  ];
  const travel = (id: string) => ({
    kind: 'mode' as const,
    id: `travel-${id}`,
    start: { ms: 9200 },
    end: { ms: 12800 },
    mode: 'travel' as const,
  });
  ta.facing = [travel(a.id)];
  tc.facing = [travel(c.id)];
  const clip = (id: string, trickId: string, start: number, end: number, blendBeats: number, params = {}) => ({
    id,
    trickId,
    start: { ms: start },
    end: { ms: end },
    slot: 'both' as const,
    params,
    blendIn: blend(blendBeats),
    blendOut: blend(1),
  });
  for (const [t, p] of [
    [ta, a.id],
    [tb, b.id],
  ] as const) {
    t.tricks.push(clip(`${p}-weave`, 'poi.weave.3beat', 6000, 9000, 1));
    t.tricks.push(clip(`${p}-butterfly`, 'poi.butterfly', 13000, 19000, 1));
  }
  ta.tricks.push(clip('ada-flower', 'poi.flower.antispin', 26000, 32000, 2, { petals: 4 }));
  tb.tricks.push(clip('bruno-weave-2', 'poi.weave.3beat', 26000, 32000, 2));
  tc.tricks.push(clip('cleo-figure8', 'staff.figure8', 6000, 10000, 1));
  choreo.actorTracks = [ta, tb, tc];
  const poi = 'lf.poi.apa102.20';
  return createProject({
    id: 'mini-choreography',
    name: 'Mini choreography',
    createdAt: STAMP,
    modifiedAt: STAMP,
    durationMs: CHOREO_MS,
    tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
    devices: [
      device('ada-L', 'Ada L', poi, a.id, a.color, 'L'),
      device('ada-R', 'Ada R', poi, a.id, a.color, 'R'),
      device('bruno-L', 'Bruno L', poi, b.id, b.color, 'L'),
      device('bruno-R', 'Bruno R', poi, b.id, b.color, 'R'),
      device('cleo-staff', 'Cleo staff', 'lf.staff.2x36', c.id, c.color),
    ],
    stage: {
      performers: CHOREO_PERFORMERS.map((p) => ({
        id: p.id,
        name: p.name,
        position: { x: p.x, y: 0, z: p.z },
        rotationDeg: 0,
        color: p.color,
      })),
      floor: 'grid',
    },
    choreo: choreo as unknown as Project['choreo'],
  });
}

// ---- cue sheets -----------------------------------------------------------------------------------

export interface CueRow {
  t: number;
  /** Bar and beat, "3.2". */
  count: string;
  text: string;
}

const oneDecimal = (lang: Lang, x: number) => (lang === 'cs' ? x.toFixed(1).replace('.', ',') : x.toFixed(1));

/** Bar and beat of a time: the whole beat position, 4 beats per bar. */
export function countAt(tempo: Project['tempo'], ms: number): string {
  const whole = Math.floor(beatPositionAt(tempo, ms) + 1e-9);
  return `${Math.floor(whole / 4) + 1}.${(((whole % 4) + 4) % 4) + 1}`;
}

/** A wing as a cue names it: by the side its id starts with. */
export function wingText(id: string, lang: Lang): string {
  if (id.startsWith('SL')) return lang === 'cs' ? `levá kulisa (${id})` : `the left wing (${id})`;
  if (id.startsWith('SR')) return lang === 'cs' ? `pravá kulisa (${id})` : `the right wing (${id})`;
  return lang === 'cs' ? `zadní strana (${id})` : `upstage (${id})`;
}

/** The side and distance from centre of a stage X: "SL 2.4 m", "SR 1.1 m", "C 0.0 m". */
export function sideText(x: number, lang: Lang): string {
  const side = x > 0.05 ? (lang === 'cs' ? 'VL' : 'SL') : x < -0.05 ? (lang === 'cs' ? 'VP' : 'SR') : 'C';
  return `${side} ${oneDecimal(lang, Math.abs(x))} m`;
}

type Choreo = Pick<Choreography, 'actorTracks' | 'formationCues' | 'tricks'>;

/** One performer's cues: entrances, exits, formation moves and tricks, sorted by time. */
export function cueSheet(project: Pick<Project, 'tempo'>, ev: ChoreoEvaluator, actorId: string, lang: Lang): CueRow[] {
  const tempo = project.tempo;
  const choreo = ev.choreo as Choreo;
  const beats = (a: number, b: number) => beatPositionAt(tempo, b) - beatPositionAt(tempo, a);
  const counts = (n: number) => countsText(lang, n);
  const moveBeats = (m: { dur: { beats: number } | { ms: number } } | undefined, at: number, sign: 1 | -1) =>
    !m ? 0 : 'beats' in m.dur ? m.dur.beats : Math.abs(beats(at, at + sign * m.dur.ms));
  const rows: CueRow[] = [];
  const add = (t: number, text: string) => rows.push({ t, count: countAt(tempo, t), text });
  const track = choreo.actorTracks.find((x) => x.actorId === actorId);
  const wingOf = (place: { wingId: string } | object) => ('wingId' in place ? wingText(place.wingId, lang) : '');
  for (const p of track?.presence ?? []) {
    const n = moveBeats(p.entrance, p.enter.ms, 1);
    add(p.enter.ms, `${lang === 'cs' ? 'Nástup: ' : 'Enter from '}${wingOf(p.from)} · ${counts(n)}`);
    if (p.exit) {
      const back = moveBeats(p.exitMove, p.exit.ms, -1);
      const start = ev.timeAtBeats(ev.beatsAt(p.exit.ms) - back);
      add(start, `${lang === 'cs' ? 'Odchod: ' : 'Exit to '}${wingOf(p.to)} · ${counts(back)}`);
    }
  }
  for (const cue of choreo.formationCues) {
    if (!Object.hasOwn(cue.assignment.resolved, actorId)) continue;
    if (Array.isArray(cue.participants) && !cue.participants.includes(actorId)) continue;
    if (!ev.isPresent(actorId, cue.start.ms)) continue;
    const d = cue.transition.duration;
    const start = 'ms' in d ? cue.start.ms - d.ms : ev.timeAtBeats(ev.beatsAt(cue.start.ms) - d.beats);
    const slot = ev.slotXZ(cue, actorId) ?? ev.stageXZ(actorId, cue.start.ms);
    const label = cue.label ?? cue.formationId;
    const move = lang === 'cs' ? `Přejdi do „${label}“` : `Move to “${label}”`;
    add(start, `${move} (${sideText(slot[0], lang)}) · ${counts(beats(start, cue.start.ms))}`);
  }
  for (const c of track?.tricks ?? []) {
    const def = getTrick(c.trickId, choreo);
    const name = def ? (lang === 'cs' ? (def.nameCs ?? def.name) : def.name) : c.trickId;
    add(c.start.ms, `${name} · ${counts(beats(c.start.ms, c.end.ms))}`);
  }
  return rows
    .map((r, i) => ({ r, i }))
    .sort((x, y) => x.r.t - y.r.t || x.i - y.i)
    .map((x) => x.r);
}

/** The next cue after `now` and the whole counts until it (rounded up). */
export function nextCue(rows: readonly CueRow[], tempo: Project['tempo'], now: number) {
  const index = rows.findIndex((r) => r.t > now);
  if (index < 0) return null;
  const row = rows[index]!;
  return { index, row, inCounts: Math.ceil(beatPositionAt(tempo, row.t) - beatPositionAt(tempo, now) - 1e-9) };
}

/** The stage plan's drawing position of a stage point: 7 units a metre about (50, 70). */
export const planXY = (x: number, z: number): [number, number] => [50 + 7 * x, 70 + 7 * z];

// ---- pair timing and direction ------------------------------------------------------------------

export type Timing = 'together' | 'split';
export type Direction = 'same' | 'opposite';

/** The left poi's angle for the right one's angle θ in a pair's timing and direction. */
export function vtgLeft(theta: number, timing: Timing, direction: Direction): number {
  if (direction === 'same') return timing === 'together' ? theta : theta + Math.PI;
  return timing === 'together' ? Math.PI - theta : -theta;
}

/** The reference poi's speed in the pair drawings, rad/s. */
export const VTG_RATE = 1.2 * Math.PI;

// ---- easing of a move -----------------------------------------------------------------------------

export const EASES: readonly { ease: Ease; cs: string; en: string }[] = [
  { ease: 'linear', cs: 'Lineární', en: 'Linear' },
  { ease: 'smooth', cs: 'Plynulý', en: 'Smooth' },
  { ease: 'easeIn', cs: 'Rozjezd', en: 'Ease in' },
  { ease: 'easeOut', cs: 'Dojezd', en: 'Ease out' },
  { ease: 'hit', cs: 'Trefa na značku', en: 'Hit the mark' },
  { ease: { steps: 4 }, cs: 'Kroky po 4 dobách', en: 'Steps of 4 counts' },
  { ease: 'hold', cs: 'Držet (střih)', en: 'Hold (cut)' },
  { ease: WALK, cs: 'Bézier (0,3; 0; 0,7; 1)', en: 'Bézier (0.3, 0, 0.7, 1)' },
];

export const EASE_SAMPLES = 49;

/** The figures' progress: a run every 2.4 s, resting a little at the end of each. */
export const easeAnimation = (ms: number) => Math.min(1, ((((ms / 2400) % 1.4) + 1.4) % 1.4) / 1.2);
