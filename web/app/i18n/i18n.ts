// Translation, plural choice and the language-aware formatters. Pure functions of their
// arguments; the hook that follows the settings' language lives in useT.ts.
import { cs } from './cs';
import { en } from './en';

export type Lang = 'cs' | 'en';
export type Values = Record<string, string | number | null | undefined>;
export type Pair = { cs: string; en?: string };

const DICTS: Record<Lang, Record<string, string>> = { cs, en };
const NBSP = '\u00a0';

export function asLang(v: unknown): Lang {
  return v === 'en' ? 'en' : 'cs';
}

export function hasKey(lang: Lang, key: string): boolean {
  return key in DICTS[lang] || key in en;
}

export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const v = values[name];
    return v === null || v === undefined ? '' : String(v);
  });
}

/** The key's text in `lang`, else in English, else the key itself, with `{name}`s filled. */
export function translate(
  lang: Lang,
  key: string,
  values?: Values,
  dicts: Record<Lang, Record<string, string>> = DICTS,
): string {
  const text = dicts[lang]?.[key] ?? dicts.en[key] ?? key;
  return fill(text, values);
}

export type Translator = (key: string, values?: Values) => string;
export function translator(lang: Lang): Translator {
  return (key, values) => translate(lang, key, values);
}

/** English: one for 1, many otherwise. Czech: one for 1, few for 2-4, many otherwise. */
export function plural(lang: Lang, count: number, one: string, few: string, many: string): string {
  if (count === 1) return one;
  if (lang === 'cs' && count >= 2 && count <= 4) return few;
  return many;
}

export interface PairTranslator {
  (csText: string, enText: string): string;
  lang: Lang;
  b(p: Pair): string;
  n(count: number, one: string, few: string, many: string): string;
  props(count: number): string;
}

export function pairTranslator(lang: Lang): PairTranslator {
  const f = ((csText: string, enText: string) => (lang === 'cs' ? csText : enText)) as PairTranslator;
  f.lang = lang;
  f.b = (p) => (lang === 'cs' ? p.cs : (p.en ?? p.cs));
  f.n = (count, one, few, many) => `${count} ${plural(lang, count, one, few, many)}`;
  f.props = (count) =>
    lang === 'cs' ? f.n(count, 'rekvizita', 'rekvizity', 'rekvizit') : f.n(count, 'prop', 'props', 'props');
  return f;
}

export function localeTag(lang: string): string {
  return lang === 'cs' ? 'cs-CZ' : 'en-GB';
}

/** Picks cs or en from the system's preferred languages (navigator.languages). */
export function detectLanguage(preferred: readonly string[]): Lang {
  for (const tag of preferred) {
    const base = (tag.split(/[-_]/)[0] ?? '').toLowerCase();
    if (base === 'cs' || base === 'sk') return 'cs';
    if (base === 'en') return 'en';
  }
  return preferred.length > 0 ? 'en' : 'cs';
}

export function fmtNumber(value: number, lang: Lang, digits = 0, maxDigits?: number): string {
  if (!Number.isFinite(value)) return '\u2013';
  const s = new Intl.NumberFormat(localeTag(lang), {
    minimumFractionDigits: digits,
    maximumFractionDigits: Math.max(digits, maxDigits ?? digits),
    useGrouping: true,
  }).format(value);
  return s.replace(/\s/g, NBSP);
}

export function fmtPercent(value: number, lang: Lang, digits = 0): string {
  return fmtNumber(value, lang, digits) + (lang === 'cs' ? `${NBSP}%` : '%');
}

export function fmtUnit(value: number, unit: string, lang: Lang, digits = 0): string {
  return `${fmtNumber(value, lang, digits)}${NBSP}${unit}`;
}

export function fmtBytes(bytes: number, lang: Lang): string {
  if (bytes < 1024) return fmtUnit(bytes, 'B', lang);
  if (bytes < 1024 * 1024) {
    const kb = bytes / 1024;
    return fmtUnit(kb, 'KB', lang, kb < 10 ? 1 : 0);
  }
  return fmtUnit(bytes / (1024 * 1024), 'MB', lang, 1);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Show time: h:mm:ss from one hour, else m:ss; `.t` tenths when asked; "-" when negative. */
export function fmtShowTime(ms: number, tenths = false): string {
  const neg = ms < 0;
  const a = Math.abs(Math.trunc(ms));
  const total = Math.floor(a / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  let out = h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
  if (tenths) out += `.${Math.floor(a / 100) % 10}`;
  return neg ? `-${out}` : out;
}

/** The list form: minutes without an hour part. */
export function fmtShowTimeShort(ms: number, tenths = false): string {
  const neg = ms < 0;
  const a = Math.abs(Math.trunc(ms));
  const total = Math.floor(a / 1000);
  let out = `${Math.floor(total / 60)}:${pad2(total % 60)}`;
  if (tenths) out += `.${Math.floor(a / 100) % 10}`;
  return neg ? `-${out}` : out;
}

export function fmtDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s}${NBSP}s`;
  if (s < 3600) return `${Math.floor(s / 60)}${NBSP}min`;
  return `${Math.floor(s / 3600)}${NBSP}h ${Math.floor((s % 3600) / 60)}${NBSP}min`;
}

export function fmtDate(d: Date | number, lang: Lang, long = false): string {
  const opts: Intl.DateTimeFormatOptions = long
    ? { day: 'numeric', month: 'long', year: 'numeric' }
    : { dateStyle: 'short', timeStyle: 'short' };
  return new Intl.DateTimeFormat(localeTag(lang), opts).format(d);
}
