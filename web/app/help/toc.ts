// The help application's table of contents as the reader reads it from /academy/toc.json.
import type { Lang } from '../i18n/i18n';

export interface TocText {
  cs: string;
  en: string;
}
export interface TocSection {
  id: string;
  title: TocText;
}
export interface TocPage {
  id: string;
  section: string;
  title: TocText;
  summary: TocText;
}
export interface Toc {
  available: boolean;
  sections: TocSection[];
  pages: TocPage[];
}

export const NO_TOC: Toc = { available: false, sections: [], pages: [] };

function text(v: unknown): TocText | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  return typeof o.cs === 'string' && typeof o.en === 'string' ? { cs: o.cs, en: o.en } : null;
}

/** Reads a contents file; anything malformed is left out, and a file that is no object counts as not available. */
export function readToc(v: unknown): Toc {
  if (!v || typeof v !== 'object') return NO_TOC;
  const o = v as Record<string, unknown>;
  if (o.available !== true) return NO_TOC;
  const sections: TocSection[] = [];
  for (const s of Array.isArray(o.sections) ? o.sections : []) {
    const t = text((s as Record<string, unknown>)?.title);
    const id = (s as Record<string, unknown>)?.id;
    if (typeof id === 'string' && t) sections.push({ id, title: t });
  }
  const pages: TocPage[] = [];
  for (const p of Array.isArray(o.pages) ? o.pages : []) {
    const r = (p ?? {}) as Record<string, unknown>;
    const title = text(r.title);
    const summary = text(r.summary) ?? { cs: '', en: '' };
    if (typeof r.id === 'string' && typeof r.section === 'string' && title)
      pages.push({ id: r.id, section: r.section, title, summary });
  }
  return { available: true, sections, pages };
}

export async function fetchToc(fetcher: typeof fetch = fetch): Promise<Toc> {
  try {
    const res = await fetcher('/academy/toc.json', { cache: 'no-cache' });
    if (!res.ok) return NO_TOC;
    return readToc(await res.json());
  } catch {
    return NO_TOC;
  }
}

/** The page id a frame's hash names: "#/" + cs or en + "/" + id, URL-decoded; null for any other hash. */
export function pageOfHash(hash: string): string | null {
  const m = /^#\/(cs|en)\/([^/]+)/.exec(hash);
  if (!m) return null;
  try {
    return decodeURIComponent(m[2]!);
  } catch {
    return m[2]!;
  }
}

export const frameHash = (lang: Lang, page: string) => `#/${lang}/${page}`;

export function neighbours(toc: Toc, page: string): { prev: TocPage | null; next: TocPage | null } {
  const i = toc.pages.findIndex((p) => p.id === page);
  if (i < 0) return { prev: null, next: null };
  return { prev: toc.pages[i - 1] ?? null, next: toc.pages[i + 1] ?? null };
}

/** The style the reader adds to the frame: the help application's own chrome hidden, the document scrolling. */
export const READER_STYLE_ID = 'lf-stagehand-reader';
export const READER_CSS = `
.topbar, .sidebar, .scrim, .skip, .crumbs { display: none !important; }
:root { --topbar: 0px !important; }
.content { margin: 0 !important; padding: 16px 16px calc(env(safe-area-inset-bottom, 0px) + 32px) !important; max-width: none !important; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
html, body, #root { height: auto !important; overflow-y: auto !important; }
td code, th code { white-space: nowrap; }
`;
