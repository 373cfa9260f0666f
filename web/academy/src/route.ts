// The location hash as a route: #/<lang>/<page>[/<anchor>], and the language choice for a hash
// that names none.
import type { Lang } from './toc';

export const LANG_KEY = 'lf-academy-lang';

export interface Route {
  lang: Lang;
  page: string;
  anchor: string;
}

function isLang(v: unknown): v is Lang {
  return v === 'cs' || v === 'en';
}

/** The stored language, else the browser's (Czech and Slovak give Czech, English English, the rest Czech). */
export function chooseLang(
  storage: Pick<Storage, 'getItem'> | null | undefined,
  browserLang: string | undefined,
): Lang {
  try {
    const stored = storage?.getItem(LANG_KEY);
    if (isLang(stored)) return stored;
  } catch {
    // Private modes and blocked storage: fall through to the browser's language.
  }
  const b = (browserLang || 'cs').toLowerCase();
  if (b.startsWith('cs') || b.startsWith('sk')) return 'cs';
  if (b.startsWith('en')) return 'en';
  return 'cs';
}

export function storeLang(storage: Pick<Storage, 'setItem'> | null | undefined, lang: Lang): void {
  try {
    storage?.setItem(LANG_KEY, lang);
  } catch {
    // Nothing to do: the choice is simply not remembered.
  }
}

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

export function parseRoute(hash: string, fallbackLang: () => Lang): Route {
  let h = hash.startsWith('#') ? hash.slice(1) : hash;
  if (h.startsWith('/')) h = h.slice(1);
  const parts = h.split('/').filter((x) => x !== '');
  let lang: Lang;
  let rest: string[];
  if (isLang(parts[0])) {
    lang = parts[0];
    rest = parts.slice(1);
  } else {
    lang = fallbackLang();
    rest = parts;
  }
  return { lang, page: decode(rest[0] ?? 'intro'), anchor: decode(rest[1] ?? '') };
}

/** The hash of a route; the parts are written as they are, without percent-encoding. */
export function buildRoute(lang: Lang, page: string, anchor = ''): string {
  return `#/${lang}/${page}${anchor ? `/${anchor}` : ''}`;
}
