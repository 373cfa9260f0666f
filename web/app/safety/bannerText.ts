// What the safety banners say, as functions of the store's records and the language.
import { fmtNumber, fmtPercent, fmtShowTimeShort, fmtUnit, hasKey, translate, type Lang } from '../i18n/i18n';
import type { Alarm, Health, Ownership, ReattachOffer } from './safetyStore';

export function reattachText(o: ReattachOffer, lang: Lang): string {
  return translate(lang, 'safety.reattach.body', {
    name: o.showName || o.showId || '',
    n: o.devices ?? 0,
    pos: fmtShowTimeShort(o.positionMs ?? 0),
  });
}

/** The controller the foreign banner names: the first running foreign one, else (when not owning) the first. */
export function foreignController(o: Ownership | null): { controllerId: string; devices: number } | null {
  const list = o?.foreign ?? [];
  const pick = list.find((f) => f.running) ?? (o && !o.owning ? list[0] : undefined);
  return pick ? { controllerId: pick.controllerId, devices: pick.devices?.length ?? 0 } : null;
}

const ALARM_TEXTS = new Set([
  'dark_unassigned',
  'dark_state',
  'freewheel_unreachable',
  'freewheel_beacons',
  'offline',
  'taken_over',
  'wrong_show',
  'unsynced_dark',
  'sync_error',
  'low_battery',
  'foreign_controller',
]);

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function alarmText(a: Alarm, lang: Lang): string {
  if (a.code === 'audio_stalled') return translate(lang, 'safety.health.audioStalled');
  if (a.code === 'timecode_lost') return translate(lang, 'safety.health.timecodeLost');
  if (!ALARM_TEXTS.has(a.code)) return a.message;
  const p: Record<string, string | number> = {};
  for (const [k, v] of Object.entries(a.params ?? {})) if (typeof v === 'string' || typeof v === 'number') p[k] = v;
  p.name = typeof a.params?.name === 'string' ? a.params.name : (a.name ?? '');
  const pct = num(a.params?.pct);
  if (pct !== undefined) p.pct = fmtPercent(pct, lang);
  const s = num(a.params?.s);
  if (s !== undefined) p.s = fmtUnit(s, 's', lang);
  const us = num(a.params?.us);
  const ms = us !== undefined ? us / 1000 : num(a.params?.ms);
  if (ms !== undefined) p.ms = fmtUnit(ms, 'ms', lang, 1);
  if (typeof a.params?.state === 'string') {
    const k = `dev.state.${a.params.state}`;
    p.state = hasKey(lang, k) ? translate(lang, k) : a.params.state;
  }
  return translate(lang, `safety.alarm.${a.code}`, p);
}

const COUNT_ORDER = ['dark', 'wrongShow', 'takenOver', 'unsynced', 'offline', 'freewheeling', 'lowBattery'] as const;

export interface HealthView {
  visible: boolean;
  level: Health['level'];
  parts: string[];
  alarms: string[];
  toggle: string | null;
}

export function healthView(
  h: Health,
  opts: { sessionOpen: boolean; paused: boolean; expanded: boolean; lang: Lang },
): HealthView {
  const { lang, paused, expanded } = opts;
  const listed = h.alarms.filter((a) => a.kind !== 'foreign_controller');
  const visible = opts.sessionOpen && (h.running || h.alarms.length > 0);
  const parts: string[] = [];
  if (!visible) return { visible, level: h.level, parts, alarms: [], toggle: null };
  if (h.running) {
    const c = h.counts;
    parts.push(
      translate(lang, paused ? 'safety.health.summaryPaused' : 'safety.health.summary', {
        playing: c.playing,
        total: c.total,
      }),
    );
    const nonZero = COUNT_ORDER.filter((k) => (c[k] ?? 0) > 0);
    for (const k of nonZero) parts.push(`· ${translate(lang, `safety.health.${k}`, { n: fmtNumber(c[k], lang) })}`);
    if (nonZero.length === 0) parts.push(translate(lang, paused ? 'safety.health.okPaused' : 'safety.health.ok'));
  }
  if (h.audioStalled) parts.push(translate(lang, 'safety.health.audioStalled'));
  if (h.timecodeLost) parts.push(translate(lang, 'safety.health.timecodeLost'));
  const shown = expanded ? listed : listed.filter((a) => a.severity === 'alarm').slice(0, 2);
  const toggle = expanded
    ? translate(lang, 'safety.health.less')
    : listed.length > shown.length
      ? translate(lang, 'safety.health.more', { n: listed.length })
      : null;
  return { visible, level: h.level, parts, alarms: shown.map((a) => alarmText(a, lang)), toggle };
}
