// The show-day plan and its pure rules: reading a stored plan, phases, time-left texts, the date
// field form, the notification state and planning the reminders. Local time is the page's.
import type { Lang } from '../i18n/i18n';

export type ChargeLead = 120 | 240 | 'evening';

export interface Reminders {
  charge: boolean;
  chargeLead: ChargeLead;
  morning: boolean;
  pack: boolean;
}

export interface Plan {
  version: 1;
  title: string;
  showAt: number | null;
  setId: string | null;
  done: Record<string, boolean>;
  pledgedAt: number | null;
  reminders: Reminders;
}

export const TITLE_MAX = 80;

export function defaultPlan(): Plan {
  return {
    version: 1,
    title: '',
    showAt: null,
    setId: null,
    done: {},
    pledgedAt: null,
    reminders: { charge: true, chargeLead: 240, morning: true, pack: true },
  };
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function asChargeLead(v: unknown): ChargeLead {
  return v === 120 || v === 240 || v === 'evening' ? v : 240;
}

export function readPlan(v: unknown): Plan {
  const p = defaultPlan();
  if (!isObj(v)) return p;
  p.title = typeof v.title === 'string' ? v.title.slice(0, TITLE_MAX) : '';
  p.showAt = typeof v.showAt === 'number' && Number.isFinite(v.showAt) ? v.showAt : null;
  p.setId = typeof v.setId === 'string' ? v.setId : null;
  p.pledgedAt = typeof v.pledgedAt === 'number' && Number.isFinite(v.pledgedAt) ? v.pledgedAt : null;
  if (isObj(v.done)) {
    for (const [k, d] of Object.entries(v.done)) if (d === true) p.done[k] = true;
  }
  const r = isObj(v.reminders) ? v.reminders : {};
  p.reminders = {
    charge: r.charge !== false,
    chargeLead: asChargeLead(r.chargeLead),
    morning: r.morning !== false,
    pack: r.pack !== false,
  };
  return p;
}

export const PLEDGE_ITEMS: readonly { id: string; cs: string; en: string }[] = [
  { id: 'charge', en: 'I will charge every prop the day before', cs: 'Den předem nabiju všechny rekvizity' },
  { id: 'spares', en: 'I will pack the chargers and spare batteries', cs: 'Sbalím nabíječky a náhradní baterie' },
  {
    id: 'rehearse',
    en: 'I will run the whole show once – on the props or in the simulator',
    cs: 'Jednou si projedu celou show – na rekvizitách nebo v simulátoru',
  },
  {
    id: 'check',
    en: 'I will run Prepare and check the set list in advance',
    cs: 'Předem spustím Připravit a zkontroluji set list',
  },
  { id: 'network', en: 'I will know which Wi-Fi the props will use', cs: 'Budu vědět, kterou Wi-Fi rekvizity použijí' },
];

export const doneCount = (p: Plan) => PLEDGE_ITEMS.filter((i) => p.done[i.id] === true).length;

export type Phase = 'none' | 'over' | 'live' | 'soon' | 'today' | 'upcoming';
export const OVER_AFTER_MS = 21_600_000;
export const SOON_MS = 10_800_000;

const sameDay = (a: number, b: number) => {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
};

export function phaseOf(p: Plan, now: number): Phase {
  if (p.showAt === null) return 'none';
  if (now - p.showAt >= OVER_AFTER_MS) return 'over';
  if (now >= p.showAt) return 'live';
  if (p.showAt - now <= SOON_MS) return 'soon';
  if (sameDay(p.showAt, now)) return 'today';
  return 'upcoming';
}

/** The time left as days and hours, hours and minutes, or minutes (minutes rounded). */
export function timeLeftText(lang: Lang, ms: number): string {
  const total = Math.max(0, Math.round(ms / 60000));
  const d = Math.floor(total / 1440);
  const h = Math.floor((total % 1440) / 60);
  const m = total % 60;
  if (d > 0) {
    const word = lang === 'cs' ? (d === 1 ? 'den' : d <= 4 ? 'dny' : 'dní') : d === 1 ? 'day' : 'days';
    return h > 0 ? `${d} ${word} ${h} h` : `${d} ${word}`;
  }
  if (h > 0) return m > 0 ? `${h} h ${m} min` : `${h} h`;
  return `${m} min`;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** Local time in the date field's form, yyyy-mm-ddThh:mm. */
export function toFieldValue(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The date field's value as local time; seconds and more are ignored; null for anything else. */
export function parseFieldValue(v: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/.exec(v.trim());
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number) as [number, number, number, number, number];
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return null;
  const date = new Date(y, mo - 1, d, h, mi, 0, 0);
  if (date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date.getTime();
}

/** How far ahead a show can be planned at the earliest. */
export const EARLIEST_AHEAD_MS = 5 * 60_000;

export type StartCheck = { ok: true; showAt: number | null } | { ok: false; why: 'invalid' | 'early' };

/**
 * A typed start: an empty field clears the time; anything else must be a date in the field's form
 * no earlier than now + 5 min. The field's minimum only limits the picker, typing gets past it.
 */
export function checkStart(value: string, now: number): StartCheck {
  if (value.trim() === '') return { ok: true, showAt: null };
  const at = parseFieldValue(value);
  if (at === null) return { ok: false, why: 'invalid' };
  // The field has whole minutes: the minute now + 5 min falls in is still accepted.
  if (at < Math.floor((now + EARLIEST_AHEAD_MS) / 60_000) * 60_000) return { ok: false, why: 'early' };
  return { ok: true, showAt: at };
}

export interface NotifyState {
  supported: boolean;
  permission: string;
  enabled: boolean;
  scheduled: number;
}

export const DEFAULT_NOTIFY: NotifyState = {
  supported: false,
  permission: 'not-required',
  enabled: false,
  scheduled: 0,
};

export function readNotify(v: unknown): NotifyState {
  if (!isObj(v)) return { ...DEFAULT_NOTIFY };
  return {
    supported: v.supported === true,
    permission: typeof v.permission === 'string' ? v.permission : 'not-required',
    enabled: v.enabled === true,
    scheduled: typeof v.scheduled === 'number' ? v.scheduled : 0,
  };
}

const permitted = (n: NotifyState) => n.permission === 'granted' || n.permission === 'not-required';
export const notifyReady = (n: NotifyState) => n.supported && permitted(n) && n.enabled;
export const notifyCanAsk = (n: NotifyState) =>
  n.supported && (n.permission === 'prompt' || n.permission === 'prompt-with-rationale');
export const notifyBlocked = (n: NotifyState) =>
  n.supported && (n.permission === 'denied' || (permitted(n) && !n.enabled));

export interface PlannedReminder {
  id: string;
  atMs: number;
  title: string;
  body: string;
  url: string;
}

export interface BatteryProp {
  name: string;
  batteryPct: number;
}

export const REMINDER_URL = 'lumaforge://pledge';
export const MIN_AHEAD_MS = 30_000;
export const PER_DAY = 3;

function atClock(ms: number, dayOffset: number, h: number, m: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + dayOffset, h, m, 0, 0).getTime();
}

/** Moves a reminder out of the quiet hours (22:00–07:00) when it is more than 2 h before the show. */
export function outOfQuietHours(at: number, showAt: number): number {
  const h = new Date(at).getHours();
  if (showAt - at <= 2 * 3_600_000) return at;
  if (h >= 22) return atClock(at, 0, 21, 30);
  if (h < 7) return atClock(at, -1, 21, 30);
  return at;
}

const TX = {
  theShow: { cs: 'show', en: 'the show' },
  charge: { cs: 'Nabijte rekvizity', en: 'Charge your props' },
  chargeBody: { cs: '{s} začíná za {left} ({t}).', en: '{s} starts in {left} ({t}).' },
  morning: { cs: 'Dnes je den show!', en: 'It is show day!' },
  at: { cs: 'v', en: 'at' },
  toGo: { cs: 'Zbývá {n} z 5 bodů slibu.', en: '{n} of 5 pledge items to go.' },
  complete: { cs: 'Slib splněn – zlomte vaz!', en: 'Pledge complete – break a leg!' },
  pack: { cs: 'Sbalte rekvizity', en: 'Pack the props' },
  packBody: {
    cs: '{s} začíná za hodinu. Nezapomeňte nabíječky a telefon se Stagehandem.',
    en: '{s} starts in an hour. Remember the chargers and the phone with the Stagehand.',
  },
};

const fillIn = (t: string, v: Record<string, string | number>) =>
  t.replace(/\{(\w+)\}/g, (w, k: string) => (k in v ? String(v[k]) : w));

export function lowBatteryNote(props: readonly BatteryProp[]): string {
  const low = props.filter((p) => p.batteryPct < 80).sort((a, b) => a.batteryPct - b.batteryPct);
  if (low.length === 0) return '';
  const listed = low.slice(0, 3).map((p) => `${p.name} ${Math.round(p.batteryPct)} %`);
  return ` ${listed.join(', ')}${low.length > 3 ? '…' : ''}`;
}

/** The reminders of a plan, latest rules applied: quiet hours, 30 s ahead, before the show, 3 a day. */
export function planReminders(
  plan: Plan,
  now: number,
  lang: Lang,
  props: readonly BatteryProp[] = [],
): PlannedReminder[] {
  const showAt = plan.showAt;
  if (showAt === null || showAt <= now) return [];
  const s = plan.title.trim() || TX.theShow[lang];
  const sd = new Date(showAt);
  const t = `${pad(sd.getHours())}:${pad(sd.getMinutes())}`;
  const out: PlannedReminder[] = [];
  const push = (id: string, at: number, title: string, body: string) =>
    out.push({ id, atMs: outOfQuietHours(at, showAt), title, body, url: REMINDER_URL });
  const r = plan.reminders;
  if (r.charge && plan.done.charge !== true) {
    const at = r.chargeLead === 'evening' ? atClock(showAt, -1, 19, 0) : showAt - r.chargeLead * 60_000;
    const atMoved = outOfQuietHours(at, showAt);
    const body =
      fillIn(TX.chargeBody[lang], { s, left: timeLeftText(lang, showAt - atMoved), t }) + lowBatteryNote(props);
    push('pledge.charge', at, TX.charge[lang], body);
  }
  if (r.morning) {
    const at = atClock(showAt, 0, 9, 0);
    if (showAt - at > 3_600_000) {
      const left = PLEDGE_ITEMS.length - doneCount(plan);
      const tail = left === 0 ? TX.complete[lang] : fillIn(TX.toGo[lang], { n: left });
      push('pledge.morning', at, TX.morning[lang], `${s} ${TX.at[lang]} ${t}. ${tail}`);
    }
  }
  if (r.pack) push('pledge.pack', showAt - 3_600_000, TX.pack[lang], fillIn(TX.packBody[lang], { s }));
  return keepPlanned(out, now, showAt);
}

/** Only reminders later than now + 30 s and before the show, by time, the earliest three a day. */
export function keepPlanned(list: readonly PlannedReminder[], now: number, showAt: number): PlannedReminder[] {
  const kept = list.filter((x) => x.atMs > now + MIN_AHEAD_MS && x.atMs < showAt).sort((a, b) => a.atMs - b.atMs);
  const perDay = new Map<string, number>();
  return kept.filter((x) => {
    const key = toFieldValue(x.atMs).slice(0, 10);
    const n = perDay.get(key) ?? 0;
    perDay.set(key, n + 1);
    return n < PER_DAY;
  });
}
