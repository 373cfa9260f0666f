// The page modules, one per page and language, loaded when first shown.
import type { ComponentType } from 'react';
import type { Lang } from './toc';

export type PageComponent = ComponentType<{ components?: Record<string, unknown> }>;
export type PageLoader = () => Promise<{ default: PageComponent }>;

const modules = import.meta.glob<{ default: PageComponent }>('../pages/*/*.mdx');

const byKey = new Map<string, PageLoader>();
for (const [path, load] of Object.entries(modules)) {
  const m = /\/pages\/(cs|en)\/([a-z0-9-]+)\.mdx$/.exec(path);
  if (m) byKey.set(`${m[1]}/${m[2]}`, load);
}

/** The module of a page in a language, or of the other language where that one has none. */
export function pageLoader(lang: Lang, page: string): { lang: Lang; load: PageLoader } | null {
  const own = byKey.get(`${lang}/${page}`);
  if (own) return { lang, load: own };
  const other: Lang = lang === 'cs' ? 'en' : 'cs';
  const alt = byKey.get(`${other}/${page}`);
  return alt ? { lang: other, load: alt } : null;
}
