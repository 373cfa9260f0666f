// The account section's derived texts: a notification's sentence, its relative time, the error
// line of a failed action, and a user's initials.
import { CloudError, type CloudNotification } from './cloud';
import type { Lang, Translator } from '../i18n/i18n';
import { localeTag } from '../i18n/i18n';

const KINDS = new Set(['mention', 'reply', 'project_comment', 'item_comment', 'team_added']);

export function notificationText(t: Translator, n: Pick<CloudNotification, 'kind' | 'actor'>): string {
  const name = n.actor?.display_name || n.actor?.username || t('acc.someone');
  return t(KINDS.has(n.kind) ? `acc.kind.${n.kind}` : 'acc.kind.other', { name });
}

/** The live toast's text: the sentence, then ": " and the title or excerpt when there is one. */
export function toastText(t: Translator, n: CloudNotification): string {
  const base = notificationText(t, n);
  const more = n.title || n.excerpt;
  return more ? `${base}: ${more}` : base;
}

export function relativeTime(lang: Lang, t: Translator, at: number, now: number): string {
  const s = (now - at) / 1000;
  if (s < 45) return t('acc.justNow');
  const rtf = new Intl.RelativeTimeFormat(localeTag(lang), { numeric: 'auto' });
  if (s < 3600) return rtf.format(-Math.round(s / 60), 'minute');
  if (s < 86400) return rtf.format(-Math.round(s / 3600), 'hour');
  if (s < 7 * 86400) return rtf.format(-Math.round(s / 86400), 'day');
  return new Intl.DateTimeFormat(localeTag(lang), { day: 'numeric', month: 'short', year: 'numeric' }).format(at);
}

export function fullTime(lang: Lang, at: number): string {
  return new Intl.DateTimeFormat(localeTag(lang), { dateStyle: 'full', timeStyle: 'short' }).format(at);
}

function statusKey(status: number): string {
  if (status === 403) return 'acc.err.forbidden';
  if (status === 409) return 'acc.err.conflict';
  if (status === 400) return 'acc.err.bad_request';
  if (status === 429) return 'acc.err.rate_limited';
  if (status === 413) return 'acc.err.too_large';
  if (status === 415) return 'acc.err.unsupported';
  if (status >= 500) return 'acc.err.server';
  return 'acc.err.other';
}

export function accountErrorText(t: Translator, e: unknown): string {
  if (e instanceof CloudError) {
    if (e.status === 401) return t('acc.err.401');
    if (e.status === 0) return t('acc.err.offline');
    return t('acc.err.withCode', { text: t(statusKey(e.status)), code: e.code });
  }
  if (e instanceof TypeError) return t('acc.err.offline');
  const name = e && typeof e === 'object' && typeof (e as Error).name === 'string' ? (e as Error).name : 'error';
  return t('acc.err.withCode', { text: t('acc.err.other'), code: name || 'error' });
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1)
    return Array.from(words[0] as string)
      .slice(0, 2)
      .join('')
      .toUpperCase();
  const first = Array.from(words[0] as string)[0] ?? '';
  const last = Array.from(words[words.length - 1] as string)[0] ?? '';
  return (first + last).toUpperCase();
}
