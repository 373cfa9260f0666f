// Deep links (`lumaforge://...`) and the page's `link`/`route` parameters: parsed into segments
// and a query, then routed. Everything the router touches comes in through LinkDeps so that the
// decisions can be checked without a page.
import { allRoutes } from './routes';

export interface ParsedLink {
  segments: string[];
  query: Record<string, string>;
}

function decode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}
const decodeQ = (s: string) => decode(s.replace(/\+/g, ' '));

export function parseQuery(q: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const part of q.split('&')) {
    if (!part) continue;
    const i = part.indexOf('=');
    const k = decodeQ(i < 0 ? part : part.slice(0, i));
    out[k] = decodeQ(i < 0 ? '' : part.slice(i + 1));
  }
  return out;
}

export function parseLink(link: string): ParsedLink {
  let rest = link;
  const hash = rest.indexOf('#');
  if (hash >= 0) rest = rest.slice(0, hash);
  let query: Record<string, string> = {};
  const qi = rest.indexOf('?');
  if (qi >= 0) {
    query = parseQuery(rest.slice(qi + 1));
    rest = rest.slice(0, qi);
  }
  rest = rest.replace(/^[A-Za-z0-9+.-]+:(\/\/)?/, '');
  const segments = rest
    .split('/')
    .filter((s) => s.length > 0)
    .map(decode);
  return { segments, query };
}

export interface ScreenshotRequest {
  lang: string | null;
  mode: string;
  action: string | null;
}

/** A link whose path has a segment containing "screenshot" (any case), with its options. */
export function screenshotLink(link: string): ScreenshotRequest | null {
  try {
    let after = link.replace(/^[A-Za-z0-9+.-]+:(\/\/)?/, '');
    const dashed = after.indexOf('/--/');
    if (dashed >= 0) after = after.slice(dashed + 4);
    const hash = after.indexOf('#');
    if (hash >= 0) after = after.slice(0, hash);
    const qi = after.indexOf('?');
    const path = qi >= 0 ? after.slice(0, qi) : after;
    if (!path.split('/').some((s) => /screenshot/i.test(s))) return null;
    const q = qi >= 0 ? parseQuery(after.slice(qi + 1)) : {};
    return { lang: q.lang ?? q.language ?? null, mode: q.mode ?? 'enable', action: q.action ?? null };
  } catch (e) {
    console.warn('[ScreenshotMode] Error parsing deep link:', e);
    return null;
  }
}

export interface RouteMatch {
  id: string;
  params: Record<string, string>;
}

/** Routes without a parameter are tried before those with one; fixed segments ignore case. */
export function matchRoute(segments: string[], routes = allRoutes()): RouteMatch | null {
  const withParam = (p: string) => p.split('/').some((s) => s.startsWith(':'));
  const ordered = [...routes.filter((r) => !withParam(r.path)), ...routes.filter((r) => withParam(r.path))];
  for (const r of ordered) {
    const parts = r.path.split('/').filter(Boolean);
    if (parts.length !== segments.length) continue;
    const params: Record<string, string> = {};
    let ok = true;
    parts.forEach((p, i) => {
      const seg = segments[i] ?? '';
      if (p.startsWith(':')) params[p.slice(1)] = seg;
      else if (p.toLowerCase() !== seg.toLowerCase()) ok = false;
    });
    if (ok) return { id: r.id, params };
  }
  return null;
}

export interface LinkDeps {
  navigate(id: string, params: Record<string, string>): void;
  closeSheets(): void;
  toast(kind: 'warning', key: string): void;
  screenshot(req: ScreenshotRequest): void;
  importUrl(url: string): void;
  shareLink(link: string): void;
  /** Opens the library show with this entry or show id; false when there is none. */
  openShow(id: string): boolean;
}

export type LinkOutcome = 'screenshot' | 'import' | 'share' | 'show' | 'show-missing' | 'route' | 'unknown';

export function openLink(link: string, deps: LinkDeps): LinkOutcome {
  const shot = screenshotLink(link);
  if (shot) {
    deps.screenshot(shot);
    return 'screenshot';
  }
  const { segments, query } = parseLink(link);
  const first = segments[0];
  if (first === 'import' && /^https?:\/\//i.test(query.url ?? '')) {
    deps.navigate('shows', {});
    deps.importUrl(query.url as string);
    return 'import';
  }
  if (
    (first === 'pair' && 'h' in query && 't' in query) ||
    (segments.length === 1 && first === 'show' && 'u' in query) ||
    (first === 'community' && 's' in query && 'i' in query)
  ) {
    deps.shareLink(link);
    deps.navigate('shows', {});
    return 'share';
  }
  if (segments.length === 2 && first === 'show') {
    deps.closeSheets();
    if (deps.openShow(segments[1] as string)) return 'show';
    deps.toast('warning', 'shell.linkShowMissing');
    return 'show-missing';
  }
  if (segments.length === 0) {
    deps.navigate('home', query);
    return 'route';
  }
  const hit = matchRoute(segments);
  if (hit) {
    deps.closeSheets();
    deps.navigate(hit.id, { ...query, ...hit.params });
    return 'route';
  }
  deps.toast('warning', 'shell.linkUnknown');
  return 'unknown';
}

/** Links are handled one at a time, in the order they arrive. */
export function linkQueue(handle: (link: string) => void | Promise<void>): (link: string) => Promise<void> {
  let tail: Promise<void> = Promise.resolve();
  return (link) => {
    tail = tail.then(() => handle(link)).catch((e) => console.warn('link failed', e));
    return tail;
  };
}
