// The show log's document and its pure rules: reading a stored document, which runs qualify,
// numbering and the entry cap, the badge table with progress, the palette codec and the entry line.
import type { Lang } from '../i18n/i18n';

export type EntryKind = 'show' | 'jam' | 'set' | 'stick' | 'sim';
export const KINDS: readonly EntryKind[] = ['show', 'jam', 'set', 'stick', 'sim'];

export interface LogEntry {
  id: string;
  kind: EntryKind;
  name: string;
  number: number;
  startedAt: number;
  playedMs: number;
  lengthMs: number;
  completed: boolean;
  interrupted: boolean;
  props: number;
  dropouts: number;
  alarms: number;
  bestSyncUs: number | null;
  worstSyncUs: number | null;
  batteryUsedPct: number | null;
  setName?: string | null;
  items?: number;
  scenes?: number;
  bpm?: number | null;
  palette?: string;
  paletteCols?: number;
}

export interface LogDoc {
  version: 1;
  entries: LogEntry[];
  badges: Record<string, number>;
  open: LogEntry | null;
}

export const MAX_ENTRIES = 400;

export function emptyDoc(): LogDoc {
  return { version: 1, entries: [], badges: {}, open: null };
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const numOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function readEntry(v: unknown): LogEntry | null {
  if (!isObj(v) || typeof v.id !== 'string' || typeof v.startedAt !== 'number') return null;
  const kind = KINDS.includes(v.kind as EntryKind) ? (v.kind as EntryKind) : 'show';
  const e: LogEntry = {
    id: v.id,
    kind,
    name: typeof v.name === 'string' ? v.name : '',
    number: num(v.number),
    startedAt: v.startedAt,
    playedMs: num(v.playedMs),
    lengthMs: num(v.lengthMs),
    completed: v.completed === true,
    interrupted: v.interrupted === true,
    props: num(v.props),
    dropouts: num(v.dropouts),
    alarms: num(v.alarms),
    bestSyncUs: numOrNull(v.bestSyncUs),
    worstSyncUs: numOrNull(v.worstSyncUs),
    batteryUsedPct: numOrNull(v.batteryUsedPct),
  };
  if (typeof v.setName === 'string') e.setName = v.setName;
  if (typeof v.items === 'number') e.items = v.items;
  if (typeof v.scenes === 'number') e.scenes = v.scenes;
  if (typeof v.bpm === 'number') e.bpm = v.bpm;
  if (typeof v.palette === 'string' && typeof v.paletteCols === 'number') {
    e.palette = v.palette;
    e.paletteCols = v.paletteCols;
  }
  return e;
}

/** A stored document: anything unreadable gives the empty document, unreadable parts are dropped. */
export function readDoc(v: unknown): LogDoc {
  if (!isObj(v)) return emptyDoc();
  const entries = Array.isArray(v.entries) ? v.entries.map(readEntry).filter((e): e is LogEntry => e !== null) : [];
  const badges: Record<string, number> = {};
  if (isObj(v.badges)) {
    for (const [k, t] of Object.entries(v.badges)) if (typeof t === 'number' && Number.isFinite(t)) badges[k] = t;
  }
  const open = isObj(v.open) && typeof v.open.id === 'string' ? readEntry(v.open) : null;
  return { version: 1, entries: sortAndCap(entries), badges, open };
}

export const MIN_PLAYED_MS: Record<EntryKind, number> = { show: 10000, jam: 20000, set: 0, stick: 30000, sim: 30000 };

export function qualifies(e: LogEntry): boolean {
  if (e.kind === 'set') return (e.items ?? 0) >= 1;
  if (e.playedMs >= MIN_PLAYED_MS[e.kind]) return true;
  return e.kind === 'show' && e.completed && e.playedMs >= 3000;
}

export function nextNumber(entries: readonly LogEntry[], kind: EntryKind): number {
  let hi = 0;
  for (const e of entries) if (e.kind === kind && e.number > hi) hi = e.number;
  return hi + 1;
}

export function sortAndCap(entries: LogEntry[]): LogEntry[] {
  return [...entries].sort((a, b) => b.startedAt - a.startedAt).slice(0, MAX_ENTRIES);
}

export function newEntryId(now: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `${now.toString(36)}-${tail}`;
}

// ---- badges

export type BadgeId =
  | 'first-show'
  | 'flawless'
  | 'full-rig'
  | 'tight-sync'
  | 'shows-5'
  | 'shows-10'
  | 'shows-25'
  | 'shows-50'
  | 'first-jam'
  | 'jam-hour'
  | 'set-complete'
  | 'light-stick'
  | 'rehearsal-5';

export interface Badge {
  id: BadgeId;
  title: { cs: string; en: string };
  body: { cs: string; en: string };
  goal: number;
  have: (s: LogStats) => number;
}

export interface LogStats {
  showsWithProps: number;
  jams: number;
  onStageMs: number;
  biggestRig: number;
  flawless: number;
  tightSync: number;
  jamMinutes: number;
  setsCompleted: number;
  sticks: number;
  sims: number;
}

export const isShowWithProps = (e: LogEntry) => e.kind === 'show' && e.props >= 1;
export const isFlawless = (e: LogEntry) =>
  e.kind === 'show' && e.completed && !e.interrupted && e.props >= 2 && e.dropouts === 0 && e.alarms === 0;
const isTight = (e: LogEntry) =>
  e.kind === 'show' && e.completed && e.props >= 2 && e.worstSyncUs !== null && e.worstSyncUs <= 1000;

export function stats(entries: readonly LogEntry[]): LogStats {
  const s: LogStats = {
    showsWithProps: 0,
    jams: 0,
    onStageMs: 0,
    biggestRig: 0,
    flawless: 0,
    tightSync: 0,
    jamMinutes: 0,
    setsCompleted: 0,
    sticks: 0,
    sims: 0,
  };
  let jamMs = 0;
  for (const e of entries) {
    if (isShowWithProps(e)) s.showsWithProps++;
    if (e.kind === 'show') s.biggestRig = Math.max(s.biggestRig, e.props);
    if (isFlawless(e)) s.flawless++;
    if (isTight(e)) s.tightSync++;
    if (e.kind === 'jam') {
      s.jams++;
      jamMs += e.playedMs;
    }
    if (e.kind === 'show' || e.kind === 'jam' || e.kind === 'stick') s.onStageMs += e.playedMs;
    if (e.kind === 'set' && e.completed) s.setsCompleted++;
    if (e.kind === 'stick') s.sticks++;
    if (e.kind === 'sim') s.sims++;
  }
  s.jamMinutes = Math.floor(jamMs / 60000);
  return s;
}

const b = (
  id: BadgeId,
  en: string,
  cs: string,
  bodyEn: string,
  bodyCs: string,
  goal: number,
  have: (s: LogStats) => number,
): Badge => ({ id, title: { cs, en }, body: { cs: bodyCs, en: bodyEn }, goal, have });

export const BADGES: readonly Badge[] = [
  b(
    'first-show',
    'First show',
    'První show',
    'Play a show on props.',
    'Přehrajte show na rekvizitách.',
    1,
    (s) => s.showsWithProps,
  ),
  b(
    'flawless',
    'Flawless',
    'Bez chyby',
    'A whole show on 2 or more props with no dropouts and no alarms.',
    'Celá show na 2 a více rekvizitách bez výpadků a bez poplachů.',
    1,
    (s) => s.flawless,
  ),
  b(
    'full-rig',
    'Full rig',
    'Plná sestava',
    'A show with 8 or more props.',
    'Show s 8 a více rekvizitami.',
    8,
    (s) => s.biggestRig,
  ),
  b(
    'tight-sync',
    'Tight sync',
    'Přesná synchronizace',
    'A whole show on 2 or more props within ±1 ms.',
    'Celá show na 2 a více rekvizitách v rozmezí ±1 ms.',
    1,
    (s) => s.tightSync,
  ),
  b('shows-5', 'Five shows', 'Pět show', '5 shows on props.', '5 show na rekvizitách.', 5, (s) => s.showsWithProps),
  b(
    'shows-10',
    'Ten shows',
    'Deset show',
    '10 shows on props.',
    '10 show na rekvizitách.',
    10,
    (s) => s.showsWithProps,
  ),
  b(
    'shows-25',
    'Twenty-five shows',
    'Dvacet pět show',
    '25 shows on props.',
    '25 show na rekvizitách.',
    25,
    (s) => s.showsWithProps,
  ),
  b(
    'shows-50',
    'Fifty shows',
    'Padesát show',
    '50 shows on props.',
    '50 show na rekvizitách.',
    50,
    (s) => s.showsWithProps,
  ),
  b('first-jam', 'First jam', 'První jam', 'Play a jam session.', 'Zahrajte si jam.', 1, (s) => s.jams),
  b(
    'jam-hour',
    'Jam hour',
    'Hodina jamu',
    '60 minutes of jam in total.',
    'Celkem 60 minut jamu.',
    60,
    (s) => s.jamMinutes,
  ),
  b(
    'set-complete',
    'Whole set',
    'Celý set',
    'Play a whole set list.',
    'Odehrajte celý set list.',
    1,
    (s) => s.setsCompleted,
  ),
  b(
    'light-stick',
    'Phone on stage',
    'Telefon na pódiu',
    'Use the phone as a light stick.',
    'Použijte telefon jako světelnou hůlku.',
    1,
    (s) => s.sticks,
  ),
  b(
    'rehearsal-5',
    'Practice makes perfect',
    'Cvičení dělá mistra',
    '5 runs in the simulator.',
    '5 přehrání v simulátoru.',
    5,
    (s) => s.sims,
  ),
];

export interface BadgeProgress {
  badge: Badge;
  have: number;
  met: boolean;
}

export function badgeProgress(entries: readonly LogEntry[]): BadgeProgress[] {
  const s = stats(entries);
  return BADGES.map((badge) => {
    const have = badge.have(s);
    return { badge, have: Math.min(have, badge.goal), met: have >= badge.goal };
  });
}

/** The badges the entries meet that are not stamped yet. */
export function newlyMet(entries: readonly LogEntry[], stamped: Record<string, number>): BadgeId[] {
  return badgeProgress(entries)
    .filter((p) => p.met && !(p.badge.id in stamped))
    .map((p) => p.badge.id);
}

// ---- palette codec

export type Rgb = [number, number, number];

const clampByte = (v: number) => Math.max(0, Math.min(255, Math.round(Number.isFinite(v) ? v : 0)));

export function encodePalette(rows: readonly (readonly Rgb[])[]): { palette: string; paletteCols: number } | null {
  const cols = rows.reduce((m, r) => Math.max(m, r.length), 0);
  if (cols === 0) return null;
  const bytes = new Uint8Array(rows.length * cols * 3);
  let o = 0;
  for (const row of rows) {
    for (let c = 0; c < cols; c++) {
      const px = row.length ? row[Math.min(c, row.length - 1)]! : ([0, 0, 0] as Rgb);
      bytes[o++] = clampByte(px[0]);
      bytes[o++] = clampByte(px[1]);
      bytes[o++] = clampByte(px[2]);
    }
  }
  let bin = '';
  for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]!);
  return { palette: btoa(bin), paletteCols: cols };
}

export function decodePalette(palette: string | undefined, cols: number | undefined): Rgb[][] {
  if (!palette || !cols || cols < 1 || !Number.isInteger(cols)) return [];
  let bin: string;
  try {
    bin = atob(palette);
  } catch {
    return [];
  }
  const rowBytes = cols * 3;
  if (bin.length === 0 || bin.length % rowBytes !== 0) return [];
  const rows: Rgb[][] = [];
  for (let o = 0; o < bin.length; o += rowBytes) {
    const row: Rgb[] = [];
    for (let c = 0; c < cols; c++) {
      const i = o + c * 3;
      row.push([bin.charCodeAt(i), bin.charCodeAt(i + 1), bin.charCodeAt(i + 2)]);
    }
    rows.push(row);
  }
  return rows;
}

/** Resamples palette rows evenly to `n` rows (nearest row). */
export function resampleRows<T>(rows: readonly T[], n = 48): T[] {
  if (rows.length === 0) return [];
  const out: T[] = [];
  for (let i = 0; i < n; i++) out.push(rows[Math.min(rows.length - 1, Math.floor((i * rows.length) / n))]!);
  return out;
}

// ---- texts

export const KIND_NAME: Record<EntryKind, { cs: string; en: string }> = {
  show: { cs: 'Show', en: 'Show' },
  jam: { cs: 'Jam', en: 'Jam' },
  set: { cs: 'Set list', en: 'Set list' },
  stick: { cs: 'Světelná hůlka', en: 'Light stick' },
  sim: { cs: 'Simulátor', en: 'Simulator' },
};

export const kindName = (lang: Lang, k: EntryKind) => KIND_NAME[k][lang];
export const numberText = (lang: Lang, n: number) => (lang === 'cs' ? `č. ${n}` : `#${n}`);

export function clockText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export function syncText(lang: Lang, us: number): string {
  const a = Math.abs(us);
  if (a < 1000) return `±${Math.round(a)} µs`;
  const ms = (a / 1000).toFixed(1);
  return `±${lang === 'cs' ? ms.replace('.', ',') : ms} ms`;
}

function countText(lang: Lang, n: number, cs: [string, string, string], en: [string, string]): string {
  if (lang === 'en') return `${n} ${n === 1 ? en[0] : en[1]}`;
  return `${n} ${n === 1 ? cs[0] : n >= 2 && n <= 4 ? cs[1] : cs[2]}`;
}

export function entryLine(lang: Lang, e: LogEntry): string {
  const parts = [`${kindName(lang, e.kind)} ${numberText(lang, e.number)}`];
  if (e.kind === 'set') parts.push(countText(lang, e.items ?? 0, ['show', 'show', 'show'], ['show', 'shows']));
  if (e.props > 0) parts.push(countText(lang, e.props, ['rekvizita', 'rekvizity', 'rekvizit'], ['prop', 'props']));
  parts.push(clockText(e.playedMs));
  if (e.kind === 'jam') parts.push(countText(lang, e.scenes ?? 0, ['scéna', 'scény', 'scén'], ['scene', 'scenes']));
  if ((e.props >= 2 || e.kind === 'stick') && e.worstSyncUs !== null) parts.push(syncText(lang, e.worstSyncUs));
  return parts.join(' · ');
}
