// Full-text search over the build's index: every query part must occur in the page title, the
// heading or the text of a record; the score favours title and heading hits.
import { fold } from './fold';
import type { Lang } from './toc';

export interface SearchRecord {
  lang: Lang;
  page: string;
  heading: string;
  anchor: string;
  text: string;
}

export interface IndexedRecord extends SearchRecord {
  fHeading: string;
  fText: string;
}

export interface SearchResult {
  record: IndexedRecord;
  score: number;
  snippet: string;
}

export const MAX_RESULTS = 12;
const SNIPPET_BEFORE = 50;
const SNIPPET_LEN = 160;

export function prepareIndex(records: readonly SearchRecord[]): IndexedRecord[] {
  return records.map((r) => ({ ...r, fHeading: fold(r.heading), fText: fold(r.text) }));
}

/** The query's parts: folded, split at every character but a-z, 0-9 and '.', one-letter parts dropped. */
export function queryParts(query: string): string[] {
  return fold(query)
    .split(/[^a-z0-9.]+/)
    .filter((p) => p.length > 1);
}

function occurrences(hay: string, needle: string, max: number): number {
  let n = 0;
  let at = hay.indexOf(needle);
  while (at >= 0 && n < max) {
    n++;
    at = hay.indexOf(needle, at + needle.length);
  }
  return n;
}

export function snippetOf(record: IndexedRecord, parts: readonly string[]): string {
  let start = 0;
  for (const p of parts) {
    const at = record.fText.indexOf(p);
    if (at >= 0) {
      start = Math.max(0, at - SNIPPET_BEFORE);
      break;
    }
  }
  const body = record.text.slice(start, start + SNIPPET_LEN);
  return (start > 0 ? '…' : '') + body + (start + SNIPPET_LEN < record.text.length ? '…' : '');
}

export function search(
  index: readonly IndexedRecord[],
  query: string,
  lang: Lang,
  pageTitle: (page: string, lang: Lang) => string,
): SearchResult[] {
  const parts = queryParts(query);
  if (parts.length === 0) return [];
  const titles = new Map<string, string>();
  const scored: { r: SearchResult; i: number }[] = [];
  index.forEach((rec, i) => {
    if (rec.lang !== lang) return;
    let title = titles.get(rec.page);
    if (title === undefined) {
      title = fold(pageTitle(rec.page, lang));
      titles.set(rec.page, title);
    }
    let score = 0;
    for (const p of parts) {
      const inTitle = title.includes(p);
      const inHeading = rec.fHeading.includes(p);
      const inText = rec.fText.includes(p);
      if (!inTitle && !inHeading && !inText) return;
      if (inTitle) score += 6;
      if (inHeading) score += 4;
      if (inText) score += 1 + 0.5 * occurrences(rec.fText, p, 3);
    }
    scored.push({ r: { record: rec, score, snippet: snippetOf(rec, parts) }, i });
  });
  scored.sort((a, b) => b.r.score - a.r.score || a.i - b.i);
  return scored.slice(0, MAX_RESULTS).map((s) => s.r);
}
