// Cue sheets: per performer the list of entrances, exits, moves, formations, tricks, facings and
// grooves in Czech and English, counted in the show's tempo; what is happening now and what is next;
// and the stage document of a bundle read back into a project.
import { Choreography, type FormationCue, type Presence } from '../../authoring/choreo/schema';
import { parseProject } from '../../authoring/model/load';
import type { Project, TempoMap } from '../../authoring/model/schema';
import { beatPositionAt } from '../../authoring/timeline/tempo';
import { plural, type Lang } from '../../i18n/i18n';
import { getTrick } from '../tricks/lookup';
import { ChoreoEvaluator, type EvaluatorOptions, type XZ } from './evaluator';

export type Bi = Record<Lang, string>;

export type CueKind = 'enter' | 'exit' | 'move' | 'relation' | 'formation' | 'trick' | 'face' | 'groove';
export const CUE_KIND_RANK: Readonly<Record<CueKind, number>> = {
  enter: 0,
  formation: 1,
  move: 1,
  relation: 1,
  face: 2,
  trick: 3,
  groove: 4,
  exit: 5,
};

export interface Cue {
  id: string;
  kind: CueKind;
  t: number;
  end: number;
  /** Beats from start to end, rounded to quarters. */
  counts: number;
  text: Bi;
  detail: Bi;
  /** Bar and beat of the start, "3.2". */
  count: string;
  spot?: Bi;
}

export interface CueSheet {
  actorId: string;
  name: string;
  cast?: string;
  color: string;
  props: string[];
  cues: Cue[];
}

export const CUE_COLORS = ['#ff8f2e', '#20e0ff', '#ff4fd8', '#37d67a', '#ffd02a', '#8f6bff', '#ff5263', '#5cc8ff'];

const quarter = (x: number) => Math.round(x * 4) / 4;
const numText = (lang: Lang, x: number, digits?: number) => {
  const s = digits === undefined ? String(x) : x.toFixed(digits);
  return lang === 'cs' ? s.replace('.', ',') : s;
};

/** "3 counts", "1 count"; Czech "1 doba", "2 doby", "5 dob", fractions "doby". */
export function countsText(lang: Lang, beats: number): string {
  const n = quarter(beats);
  const text = numText(lang, n);
  if (lang === 'en') return `${text} ${n === 1 ? 'count' : 'counts'}`;
  if (!Number.isInteger(n)) return `${text} doby`;
  return `${text} ${plural('cs', n, 'doba', 'doby', 'dob')}`;
}

const bi = (en: string, cs: string): Bi => ({ en, cs });

/** Czech grammatical cases a spot is written in: as a label, where to go, where to be, and where from. */
type CsCase = 'nom' | 'acc' | 'loc' | 'gen';
/** A spot in English and in each Czech case the cue texts need. */
type SpotForms = { en: string; cs: Record<CsCase, string> };

const MARK_CS: Record<CsCase, string> = { nom: 'značka', acc: 'značku', loc: 'značce', gen: 'značky' };
const CENTRE_CS: Record<CsCase, string> = { nom: 'střed', acc: 'střed', loc: 'středu', gen: 'středu' };
const allCases = (s: string): Record<CsCase, string> => ({ nom: s, acc: s, loc: s, gen: s });

function spotForms(choreo: Pick<Choreography, 'stage'>, p: XZ): SpotForms {
  const mark = choreo.stage.marks.find((m) => Math.hypot(m.pos.x - p[0], m.pos.z - p[1]) <= 0.15);
  const cases = (words: Record<CsCase, string>, rest: string) =>
    Object.fromEntries(Object.entries(words).map(([k, w]) => [k, `${w}${rest}`])) as Record<CsCase, string>;
  if (mark) return { en: `mark ${mark.name}`, cs: cases(MARK_CS, ` ${mark.name}`) };
  const d = Math.max(0, -p[1]);
  const x = Math.abs(p[0]);
  const us = (lang: Lang) => `${numText(lang, d, 1)} m`;
  if (Math.abs(p[0]) <= 0.05) return { en: `centre, US ${us('en')}`, cs: cases(CENTRE_CS, `, vzadu ${us('cs')}`) };
  const side = p[0] > 0;
  return {
    en: `${side ? 'SL' : 'SR'} ${numText('en', x, 1)} m, US ${us('en')}`,
    cs: allCases(`${side ? 'VL' : 'VP'} ${numText('cs', x, 1)} m, vzadu ${us('cs')}`),
  };
}

/** Where on stage a point is, in both languages: a nearby mark, else side and upstage distance. */
export function spotText(choreo: Pick<Choreography, 'stage'>, p: XZ): Bi {
  const f = spotForms(choreo, p);
  return bi(f.en, f.cs.nom);
}

/** A spot after a preposition: "to mark A" and "na značku A" (Czech takes the case the preposition governs). */
function spotAfter(en: string, cs: 'na' | 'z', csCase: CsCase, f: SpotForms): Bi {
  const word = f.cs[csCase];
  // "z" becomes "ze" before a word starting with s, z, š or ž: "ze značky", "ze středu".
  const prep = cs === 'z' && /^[szšž]/i.test(word) ? 'ze' : cs;
  return bi(`${en}${f.en}`, `${prep} ${word}`);
}

function barBeat(tempo: TempoMap, ms: number): string {
  const beats = beatPositionAt(tempo, ms);
  const bpb = tempo.beatsPerBar > 0 ? tempo.beatsPerBar : 4;
  const whole = Math.floor(beats + 1e-9);
  return `${Math.floor(whole / bpb) + 1}.${(((whole % bpb) + bpb) % bpb) + 1}`;
}

function placeText(choreo: Choreography, place: Presence['from']): Bi {
  if ('wingId' in place) {
    const w = choreo.stage.wings.find((x) => x.id === place.wingId);
    const name = w?.name ?? place.wingId;
    const x = w?.pos.x ?? 0;
    const z = w?.pos.z ?? -1;
    if (Math.abs(x) < 0.5 * Math.abs(z) && z < 0) return bi(`upstage (${name})`, `zadní strana (${name})`);
    return x > 0
      ? bi(`the left wing (${name})`, `levá kulisa (${name})`)
      : bi(`the right wing (${name})`, `pravá kulisa (${name})`);
  }
  switch (place.how) {
    case 'appear':
      return bi('appearing', 'objevením');
    case 'vanish':
      return bi('vanishing', 'zmizením');
    case 'trap':
      return bi('a trap door', 'propadlo');
    case 'fly':
      return bi('a fly', 'provaziště');
  }
  return bi('', '');
}

const join = (a: Bi, sep: string, b: Bi): Bi => ({ en: `${a.en}${sep}${b.en}`, cs: `${a.cs}${sep}${b.cs}` });
const pre = (en: string, cs: string, b: Bi): Bi => ({ en: `${en}${b.en}`, cs: `${cs}${b.cs}` });
const counts = (beats: number): Bi => ({ en: countsText('en', beats), cs: countsText('cs', beats) });

const ROLE_OF = (choreo: Choreography, id: string) => {
  const a = choreo.actors.find((x) => x.id === id);
  return a?.role || a?.castName || id;
};

export function buildCueSheets(
  project: Pick<Project, 'tempo' | 'devices'> & { stage?: Project['stage'] },
  ev: ChoreoEvaluator,
): CueSheet[] {
  const choreo = ev.choreo;
  const tempo = project.tempo;
  const beats = (a: number, b: number) => beatPositionAt(tempo, b) - beatPositionAt(tempo, a);
  const used = new Set<string>();
  const performers = project.stage?.performers ?? [];
  let next = 0;
  const pickColor = (c: string | undefined) => {
    if (c && !used.has(c.toLowerCase())) {
      used.add(c.toLowerCase());
      return c.toLowerCase();
    }
    const free = CUE_COLORS.find((x) => !used.has(x));
    const color = free ?? CUE_COLORS[next++ % CUE_COLORS.length]!;
    used.add(color);
    return color;
  };
  return choreo.actors.map((actor) => {
    const perf = performers.find((p) => p.id === actor.id);
    const track = choreo.actorTracks.find((t) => t.actorId === actor.id);
    const cues: Cue[] = [];
    const add = (c: Omit<Cue, 'counts' | 'count'> & { counts?: number }) =>
      cues.push({ ...c, counts: quarter(c.counts ?? beats(c.t, c.end)), count: barBeat(tempo, c.t) });
    const formsAt = (ms: number) => spotForms(choreo, ev.stageXZ(actor.id, ms));
    const named = (f: SpotForms) => bi(f.en, f.cs.nom);
    for (const p of track?.presence ?? []) {
      const where = placeText(choreo, p.from);
      const dur = ev.timeAtBeats(ev.beatsAt(p.enter.ms) + moveBeats(p.from, p.entrance));
      const end = Math.max(p.enter.ms, dur);
      const forms = formsAt(end + 1);
      const spot = named(forms);
      const moving = end > p.enter.ms;
      add({
        id: `${p.id}.enter`,
        kind: 'enter',
        t: p.enter.ms,
        end,
        text: pre('Enter from ', 'Nástup: ', where),
        detail: moving
          ? join(spotAfter('to ', 'na', 'acc', forms), ' · ', counts(beats(p.enter.ms, end)))
          : spotAfter('at ', 'na', 'loc', forms),
        spot,
      });
      if (p.exit) {
        const back = moveBeats(p.to, p.exitMove);
        const start = ev.timeAtBeats(ev.beatsAt(p.exit.ms) - back);
        const forms = formsAt(Math.max(p.enter.ms, start - 1));
        const d = spotAfter('from ', 'z', 'gen', forms);
        add({
          id: `${p.id}.exit`,
          kind: 'exit',
          t: start,
          end: p.exit.ms,
          text: pre('Exit to ', 'Odchod: ', placeText(choreo, p.to)),
          detail: back > 0 ? join(d, ' · ', counts(beats(start, p.exit.ms))) : d,
          spot: named(forms),
        });
      }
    }
    let prevKey: XZ | undefined;
    let prevKeyT = 0;
    for (const b of track?.blocking ?? []) {
      if (b.kind === 'key') {
        const here = ev.stageXZ(actor.id, b.t.ms);
        const forms = spotForms(choreo, here);
        const moved = prevKey !== undefined && Math.hypot(here[0] - prevKey[0], here[1] - prevKey[1]) > 0.1;
        add({
          id: b.id,
          kind: 'move',
          t: moved ? prevKeyT : b.t.ms,
          end: b.t.ms,
          text: moved
            ? pre('Move ', 'Přejdi ', spotAfter('to ', 'na', 'acc', forms))
            : pre('Be ', 'Buď ', spotAfter('at ', 'na', 'loc', forms)),
          detail: moved ? counts(beats(prevKeyT, b.t.ms)) : bi('', ''),
          spot: named(forms),
        });
        prevKey = here;
        prevKeyT = b.t.ms;
      } else if (b.kind === 'path') {
        const forms = spotForms(choreo, ev.stageXZ(actor.id, b.end.ms));
        add({
          id: b.id,
          kind: 'move',
          t: b.start.ms,
          end: b.end.ms,
          text: pre('Walk the path ', 'Projdi cestu ', spotAfter('to ', 'na', 'acc', forms)),
          detail: counts(beats(b.start.ms, b.end.ms)),
          spot: named(forms),
        });
      } else if (b.kind === 'relation') {
        const r = b.rel;
        const other =
          r.kind === 'follow' || r.kind === 'offset'
            ? r.leaderId
            : r.kind === 'mirror' || r.kind === 'canon'
              ? r.sourceId
              : 'actorId' in r.center
                ? r.center.actorId
                : '';
        const words: Record<string, [string, string]> = {
          follow: ['Follow', 'Následuj'],
          offset: ['Keep your offset from', 'Drž odstup od'],
          mirror: ['Mirror', 'Zrcadli'],
          canon: ['Canon after', 'Kánon po'],
          orbit: ['Orbit', 'Obíhej'],
        };
        const [en, cs] = words[r.kind]!;
        const role = other ? ROLE_OF(choreo, other) : '';
        add({
          id: b.id,
          kind: 'relation',
          t: b.start.ms,
          end: b.end.ms,
          text: bi(role ? `${en} ${role}` : en, role ? `${cs} ${role}` : cs),
          detail: counts(beats(b.start.ms, b.end.ms)),
        });
      }
    }
    for (const cue of choreo.formationCues) {
      if (!Object.hasOwn(cue.assignment.resolved, actor.id)) continue;
      if (
        !ev.isPresent(actor.id, cue.start.ms) &&
        !(Array.isArray(cue.participants) && cue.participants.includes(actor.id))
      )
        continue;
      formationCue(cue);
    }
    function formationCue(cue: FormationCue) {
      const slot = ev.slotXZ(cue, actor.id) ?? ev.stageXZ(actor.id, cue.start.ms);
      const forms = spotForms(choreo, slot);
      const f = choreo.formations.find((x) => x.id === cue.formationId);
      const slotNo = (f?.slots.findIndex((s) => s.id === cue.assignment.resolved[actor.id]) ?? -1) + 1;
      const moveMs = cue.transition.duration;
      const startMs =
        'ms' in moveMs ? cue.start.ms - moveMs.ms : ev.timeAtBeats(ev.beatsAt(cue.start.ms) - moveMs.beats);
      const from = ev.stageXZ(actor.id, Math.max(0, startMs - 1));
      const moves = Math.hypot(from[0] - slot[0], from[1] - slot[1]) > 0.1 && startMs < cue.start.ms;
      const label = cue.label ?? f?.name ?? cue.formationId;
      const detail = bi(`“${label}”, slot ${slotNo}`, `„${label}“, pozice ${slotNo}`);
      add({
        id: cue.id,
        kind: 'formation',
        t: moves ? startMs : cue.start.ms,
        end: moves ? cue.start.ms : cue.end.ms,
        text: moves
          ? pre('Move ', 'Přejdi ', spotAfter('to ', 'na', 'acc', forms))
          : bi(`Hold ${forms.en}`, `Drž ${forms.cs.acc}`),
        detail: moves ? join(detail, ' · ', counts(beats(startMs, cue.start.ms))) : detail,
        spot: named(forms),
      });
    }
    for (const c of track?.tricks ?? []) {
      const def = ev.options.trickLookup?.(c.trickId) ?? undefined;
      const name = def ?? ev.choreo.tricks.find((t) => t.id === c.trickId);
      const found = name ?? lookupCatalogue(c.trickId);
      const en = found?.name ?? c.trickId;
      const cs = found?.nameCs ?? en;
      const hands: Record<string, [string, string]> = {
        both: ['both hands', 'obě ruce'],
        L: ['left hand', 'levá ruka'],
        R: ['right hand', 'pravá ruka'],
        body: ['body', 'tělo'],
      };
      const [hen, hcs] = hands[c.slot]!;
      let detail = join(bi(hen, hcs), ' · ', counts(beats(c.start.ms, c.end.ms)));
      if (c.mirror) detail = join(detail, '', bi(' · mirrored', ' · zrcadlově'));
      add({ id: c.id, kind: 'trick', t: c.start.ms, end: c.end.ms, text: bi(en, cs), detail });
    }
    for (const f of track?.facing ?? []) {
      if (f.kind === 'fixed') {
        const deg = Math.round(f.yawDeg);
        const text =
          deg === 0 ? bi('Turn to the audience', 'Otoč se k publiku') : bi(`Turn to ${deg}°`, `Otoč se na ${deg}°`);
        const turns = Math.abs(f.turns ?? 0);
        const detail = turns
          ? bi(
              `${turns} ${turns === 1 ? 'spin' : 'spins'}`,
              `${numText('cs', turns)} ${Number.isInteger(turns) ? plural('cs', turns, 'otočka', 'otočky', 'otoček') : 'otočky'}`,
            )
          : bi('', '');
        add({ id: f.id, kind: 'face', t: f.t.ms, end: f.t.ms, text, detail });
      } else {
        const m = f.mode;
        const what =
          m === 'audience'
            ? bi('the audience', 'k publiku')
            : m === 'travel'
              ? bi('where you walk', 'po směru chůze')
              : m === 'formation'
                ? bi('with the formation', 's formací')
                : 'actorId' in m.lookAt
                  ? bi(ROLE_OF(choreo, m.lookAt.actorId), `k ${ROLE_OF(choreo, m.lookAt.actorId)}`)
                  : bi('a point on stage', 'k bodu na scéně');
        add({
          id: f.id,
          kind: 'face',
          t: f.start.ms,
          end: f.end.ms,
          text: join(bi('Face ', 'Čelem '), '', what),
          detail: counts(beats(f.start.ms, f.end.ms)),
        });
      }
    }
    for (const g of track?.groove ?? []) {
      const words: Record<string, [string, string]> = {
        bounce: ['bounce', 'pérování'],
        sway: ['sway', 'houpání'],
        march: ['march', 'pochod'],
      };
      const [en, cs] = words[g.kind]!;
      add({
        id: g.id,
        kind: 'groove',
        t: g.start.ms,
        end: g.end.ms,
        text: bi(`Groove: ${en}`, `Groove: ${cs}`),
        detail: counts(beats(g.start.ms, g.end.ms)),
      });
    }
    cues.sort((a, b) => a.t - b.t || CUE_KIND_RANK[a.kind] - CUE_KIND_RANK[b.kind]);
    const props = project.devices.filter((d) => ev.devicesOf(actor.id).includes(d.id)).map((d) => d.name);
    const sheet: CueSheet = {
      actorId: actor.id,
      name: actor.role || perf?.name || actor.id,
      color: pickColor(perf?.color),
      props,
      cues,
    };
    if (actor.castName) sheet.cast = actor.castName;
    return sheet;
  });
}

/** The beats an entrance or exit takes: its own move's, else 2 from a wing and 1 through a trap
 *  door or a fly, as the evaluator moves the actor; an appearance takes none. */
const moveBeats = (place: Presence['from'], move: Presence['entrance']) => {
  if (move) return 'beats' in move.dur ? move.dur.beats : 0;
  if ('wingId' in place) return 2;
  return place.how === 'trap' || place.how === 'fly' ? 1 : 0;
};

const lookupCatalogue = (id: string) => getTrick(id);

export interface CuesNow {
  active: Cue[];
  next: Cue | undefined;
  nextIn: number | undefined;
  index: number;
}

/** The cues happening at `now` and the next one, with the beats until it. */
export function cuesNow(cues: readonly Cue[], now: number, tempo: TempoMap): CuesNow {
  const active = cues.filter((c) => c.t <= now && now < Math.max(c.end, c.t + 1));
  const index = cues.findIndex((c) => c.t > now);
  const next = index >= 0 ? cues[index] : undefined;
  return {
    active,
    next,
    nextIn: next ? beatPositionAt(tempo, next.t) - beatPositionAt(tempo, now) : undefined,
    index: index >= 0 ? index : cues.length,
  };
}

export interface StageNow {
  on: string[];
  next?: { actorId: string; kind: 'enter' | 'exit'; t: number; counts: number; spot?: Bi };
}

/** Who is on stage at `now` and the next entrance or exit. */
export function stageNow(tempo: TempoMap, ev: ChoreoEvaluator, sheets: readonly CueSheet[], now: number): StageNow {
  const on = ev.actorIds.filter((id) => ev.isPresent(id, now));
  let best: StageNow['next'];
  for (const s of sheets) {
    for (const c of s.cues) {
      if ((c.kind !== 'enter' && c.kind !== 'exit') || c.t <= now) continue;
      if (!best || c.t < best.t) {
        best = {
          actorId: s.actorId,
          kind: c.kind,
          t: c.t,
          counts: quarter(beatPositionAt(tempo, c.t) - beatPositionAt(tempo, now)),
        };
        if (c.spot) best.spot = c.spot;
      }
    }
  }
  return best ? { on, next: best } : { on };
}

export interface SimCueModel {
  project: Project;
  evaluator: ChoreoEvaluator;
  sheets: CueSheet[];
}

/** The evaluator and cue sheets of a project, or none (with a console warning) when it cannot be evaluated. */
export function simCueModel(project: Project, rigContext: EvaluatorOptions = {}): SimCueModel | null {
  if (!project.choreo) return null;
  try {
    const evaluator = new ChoreoEvaluator(project, rigContext);
    return { project, evaluator, sheets: buildCueSheets(project, evaluator) };
  } catch {
    console.warn('choreography cannot be evaluated');
    return null;
  }
}

export class StageDocumentError extends Error {
  constructor() {
    super('stage.json is not a valid project');
    this.name = 'StageDocumentError';
  }
}

/** A bundle's stage document read back: the project when it has a choreography, else none. */
export function stageDocument(doc: string | unknown): Project | null {
  let project: Project;
  try {
    project = parseProject(typeof doc === 'string' ? JSON.parse(doc) : doc);
  } catch {
    throw new StageDocumentError();
  }
  if (!project.choreo) return null;
  const choreo = Choreography.safeParse(project.choreo);
  if (!choreo.success) throw new StageDocumentError();
  return { ...project, choreo: choreo.data as unknown as Project['choreo'] };
}
