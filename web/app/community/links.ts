// Show links: their grammar, the sibling edition's local share, link information, the download
// with its size cap (held while the body streams) and its hash checks, Content-Disposition file
// names, and the community shows' search and download. Pure page code; the import is the caller's.
import { sha256Hex } from '../authoring/hash';
import { httpAddress, normalizeBase, type FetchFn } from './cloud';

export const MAX_DOWNLOAD_BYTES = 536_870_912;

export type LinkErrorCode =
  | 'invalid_link'
  | 'password_required'
  | 'bad_password'
  | 'expired'
  | 'bad_signature'
  | 'sha_mismatch'
  | 'too_large'
  | 'http'
  | 'network';

export class LinkError extends Error {
  readonly code: LinkErrorCode;
  constructor(code: LinkErrorCode, message: string) {
    super(message);
    this.name = 'LinkError';
    this.code = code;
  }
}

export type ParsedLink =
  { kind: 'show'; url: string; sha: string | null } | { kind: 'community'; server: string; id: string };

const SHA = /^[0-9a-fA-F]{64}$/;
const HOST = /^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$/;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const TOKEN = /^[A-Za-z0-9_-]{8,128}$/;
const COMMUNITY_ID = /^[0-9a-fA-F-]{36}$/;

function httpUrl(v: string | null): string | null {
  if (v === null) return null;
  try {
    const u = new URL(v);
    return u.protocol === 'http:' || u.protocol === 'https:' ? v : null;
  } catch {
    return null;
  }
}

function validHost(h: string): boolean {
  const m = IPV4.exec(h);
  if (m) return m.slice(1).every((p) => Number(p) <= 255);
  return HOST.test(h);
}

/** The query after `lumaforge:` + optional `//` + `word` + optional `/` + `?`, else null. */
function schemeQuery(text: string, word: string): URLSearchParams | null {
  const re = new RegExp(`^lumaforge:(?://)?${word}/?\\?(.*)$`, 'is');
  const m = re.exec(text);
  return m ? new URLSearchParams(m[1]) : null;
}

export function parseLink(input: string): ParsedLink {
  const text = input.trim();
  const pair = schemeQuery(text, 'pair');
  if (pair) {
    const h = pair.get('h') ?? '';
    const t = pair.get('t') ?? '';
    const sha = pair.get('sha');
    const hm = /^([^:]+)(?::(\d{1,5}))?$/.exec(h);
    if (!hm || !validHost(hm[1] as string) || !TOKEN.test(t) || (sha !== null && !SHA.test(sha))) {
      throw new LinkError('invalid_link', 'malformed lumaforge://pair link');
    }
    return { kind: 'show', url: `http://${h}/s/${t}`, sha: sha ? sha.toLowerCase() : null };
  }
  const community = schemeQuery(text, 'community');
  if (community) {
    const s = httpUrl(community.get('s'));
    const i = community.get('i') ?? '';
    if (!s || !COMMUNITY_ID.test(i)) throw new LinkError('invalid_link', 'malformed lumaforge://community link');
    return { kind: 'community', server: normalizeBase(s), id: i };
  }
  const show = /^lumaforge:(?:\/\/)?show\/?\?(.*)$/is.exec(text);
  if (show) {
    const q = new URLSearchParams(show[1]);
    const url = httpUrl(q.get('u'));
    const sha = q.get('sha');
    if (url && (sha === null || SHA.test(sha))) return { kind: 'show', url, sha: sha ? sha.toLowerCase() : null };
  } else if (/^https?:\/\//i.test(text) && httpUrl(text)) {
    return { kind: 'show', url: text, sha: null };
  }
  throw new LinkError('invalid_link', 'not a Lumaforge show link');
}

function privateIpv4(h: string): boolean {
  const m = IPV4.exec(h);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return (
    a === 10 || a === 127 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
  );
}

/** The host (with port) of a local share of the sibling edition, else null. */
export function localShareHost(address: string): string | null {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    return null;
  }
  if (u.searchParams.has('sig')) return null;
  if (/^\/__lf\/share\/s\/[^/]+\/?$/.test(u.pathname)) return u.host;
  const h = u.hostname.toLowerCase();
  if (
    u.protocol === 'http:' &&
    u.port !== '' &&
    /^\/s\/[^/]+\/?$/.test(u.pathname) &&
    (privateIpv4(h) || h === 'localhost' || h.endsWith('.local'))
  ) {
    return u.host;
  }
  return null;
}

export interface LinkInfo {
  file_name?: string | null;
  size?: number | null;
  expires_at?: number | string | null;
  sha256?: string | null;
  password_required?: boolean;
}

async function bodyError(res: Response): Promise<string | null> {
  try {
    const v = (await res.json()) as { error?: unknown } | null;
    return v && typeof v.error === 'string' ? v.error : null;
  } catch {
    return null;
  }
}

export async function statusError(res: Response, passwordSent: boolean): Promise<LinkError> {
  const err = await bodyError(res);
  if (res.status === 401 || err === 'password_required') {
    return passwordSent
      ? new LinkError('bad_password', 'wrong password')
      : new LinkError('password_required', 'password required');
  }
  if (res.status === 410 || err === 'expired') return new LinkError('expired', 'link expired or revoked');
  if (res.status === 403 || err === 'bad_signature') return new LinkError('bad_signature', 'invalid link signature');
  if (res.status === 429) return new LinkError('http', 'too many attempts, wait a minute');
  return new LinkError('http', `HTTP ${res.status}`);
}

async function get(f: FetchFn, url: string, init?: RequestInit): Promise<Response> {
  try {
    return await f(url, init);
  } catch (e) {
    throw new LinkError('network', e instanceof Error ? e.message : String(e));
  }
}

/** The information of a `/s/<id>` address, or null when it has none. */
export async function linkInfo(address: string, f: FetchFn = fetch): Promise<LinkInfo | null> {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    return null;
  }
  if (!/\/s\/[^/]+\/?$/.test(u.pathname)) return null;
  u.pathname = u.pathname.replace(/\/$/, '') + '/info';
  const res = await get(f, u.href);
  if (res.status === 404) return null;
  if (!res.ok) throw await statusError(res, false);
  return (await res.json()) as LinkInfo;
}

/**
 * The body, refused once it passes `cap` bytes: a Content-Length over the cap before reading, and
 * the stream cancelled as soon as the bytes read pass it, so no more than the cap is ever held.
 */
export async function readCapped(res: Response, cap: number, tooLarge: (n: number) => LinkError): Promise<Uint8Array> {
  const declared = Number(res.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > cap) {
    void res.body?.cancel().catch(() => undefined);
    throw tooLarge(declared);
  }
  const reader = res.body?.getReader();
  if (!reader) return new Uint8Array(0);
  // With a believable length, one buffer of that size; else chunks joined once at the end.
  const sized = Number.isFinite(declared) && declared > 0 ? new Uint8Array(declared) : null;
  const chunks: Uint8Array[] = [];
  let total = 0;
  let out: Uint8Array | null = sized;
  for (;;) {
    let r: ReadableStreamReadResult<Uint8Array>;
    try {
      r = await reader.read();
    } catch (e) {
      throw new LinkError('network', e instanceof Error ? e.message : String(e));
    }
    if (r.done) break;
    const chunk = r.value;
    if (total + chunk.length > cap) {
      void reader.cancel().catch(() => undefined);
      throw tooLarge(total + chunk.length);
    }
    if (out && total + chunk.length <= out.length) out.set(chunk, total);
    else {
      if (out) {
        chunks.push(out.subarray(0, total));
        out = null;
      }
      chunks.push(chunk);
    }
    total += chunk.length;
  }
  if (out) return total === out.length ? out : out.slice(0, total);
  const all = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return all;
}

export async function hashHex(bytes: Uint8Array): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle) {
    try {
      const d = new Uint8Array(await subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
      return Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('');
    } catch {
      /* fall through to the page's own hash */
    }
  }
  return sha256Hex(bytes);
}

const UNSAFE = /[\\/:*?"<>|]+/g;

/** A name safe as a file name: runs of path and shell-special characters become "_". */
export function safeFileName(name: string): string {
  return name.replace(UNSAFE, '_');
}

function decode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

/** The file name of a Content-Disposition header (its UTF-8 `filename*`, else `filename`), or null. */
export function dispositionName(header: string | null): string | null {
  if (!header) return null;
  const ext = /filename\*\s*=\s*(?:UTF-8|utf-8)'[^']*'([^;]+)/i.exec(header);
  if (ext) return decode((ext[1] as string).trim().replace(/^"|"$/g, ''));
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(header);
  if (plain) return decode((plain[2] ?? (plain[1] as string)).trim());
  return null;
}

export interface Downloaded {
  bytes: Uint8Array;
  fileName: string;
  hash: string;
  verified: boolean;
}

function mismatch(expected: string, got: string): LinkError {
  return new LinkError(
    'sha_mismatch',
    `SHA-256 mismatch: expected ${expected.slice(0, 12)}…, got ${got.slice(0, 12)}…`,
  );
}

export async function downloadLink(
  link: { url: string; sha: string | null },
  o: { password?: string | null; info?: LinkInfo | null; fetch?: FetchFn; cap?: number } = {},
): Promise<Downloaded> {
  const f = o.fetch ?? fetch;
  const cap = o.cap ?? MAX_DOWNLOAD_BYTES;
  const headers: Record<string, string> = {};
  if (o.password) headers['x-share-password'] = o.password;
  const res = await get(f, link.url, { headers });
  if (!res.ok) throw await statusError(res, !!o.password);
  const bytes = await readCapped(res, cap, () => new LinkError('too_large', 'file too large'));
  const hash = await hashHex(bytes);
  const header = res.headers.get('x-content-sha256')?.trim().toLowerCase() || null;
  const expected = [link.sha, o.info?.sha256 ? o.info.sha256.toLowerCase() : null, header].filter(
    (h): h is string => !!h,
  );
  for (const e of expected) if (e !== hash) throw mismatch(e, hash);
  return {
    bytes,
    fileName: downloadName(link.url, o.info, res.headers.get('content-disposition')),
    hash,
    verified: expected.length > 0,
  };
}

export function downloadName(url: string, info: LinkInfo | null | undefined, disposition: string | null): string {
  let name = (typeof info?.file_name === 'string' && info.file_name) || dispositionName(disposition);
  if (!name) {
    let last = '';
    try {
      last = decode(new URL(url).pathname.split('/').pop() ?? '');
    } catch {
      /* no path */
    }
    name = /\.(lfshow|zip)$/i.test(last) ? last : 'download.lfshow';
  }
  return safeFileName(name);
}

// --- community shows --------------------------------------------------------------------------

export interface CommunityRow {
  id: string;
  name: string;
  summary: string;
  author: string;
  license: string;
  version: string;
  likes: number;
  downloads: number;
  thumb: string | null;
}

interface RawItem {
  id?: unknown;
  name?: unknown;
  summary?: unknown;
  author?: { display_name?: unknown; username?: unknown } | null;
  license?: unknown;
  version?: unknown;
  likes?: unknown;
  downloads?: unknown;
  thumb_url?: unknown;
}

const str = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A thumbnail address: the server followed by a relative `thumb_url`, kept only as http(s). */
function thumbOf(server: string, thumb: unknown): string | null {
  if (typeof thumb !== 'string' || !thumb) return null;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(thumb) && !/^https?:\/\//i.test(thumb)) return null;
  return httpAddress(/^https?:\/\//i.test(thumb) ? thumb : server + (thumb.startsWith('/') ? '' : '/') + thumb);
}

export function communityRow(server: string, it: RawItem): CommunityRow {
  return {
    id: str(it.id),
    name: str(it.name),
    summary: str(it.summary),
    author: str(it.author?.display_name) || str(it.author?.username),
    license: str(it.license),
    version: str(it.version),
    likes: num(it.likes),
    downloads: num(it.downloads),
    thumb: thumbOf(server, it.thumb_url),
  };
}

async function communityGet(f: FetchFn, url: string): Promise<Response> {
  const res = await get(f, url, { credentials: 'omit' });
  if (res.status === 404) throw new LinkError('expired', 'not found');
  if (!res.ok) throw new LinkError('http', `HTTP ${res.status}`);
  return res;
}

export async function communitySearch(server: string, query: string, f: FetchFn = fetch): Promise<CommunityRow[]> {
  const base = normalizeBase(server);
  const q = query.trim();
  const p = new URLSearchParams({ kind: 'show', limit: '30', sort: q ? 'relevance' : 'popular' });
  if (q) p.set('q', q);
  const res = await communityGet(f, `${base}/api/community/items?${p}`);
  const v = (await res.json()) as { items?: RawItem[] } | null;
  return Array.isArray(v?.items) ? v.items.map((it) => communityRow(base, it)) : [];
}

export interface CommunityItem {
  id: string;
  name: string;
  kind: string;
  size: number | null;
  bundle: string;
}

/** The item's record, checked to carry a phone bundle. */
export async function communityItem(server: string, id: string, f: FetchFn = fetch): Promise<CommunityItem> {
  const base = normalizeBase(server);
  const res = await communityGet(f, `${base}/api/community/items/${encodeURIComponent(id)}/download`);
  const v = (await res.json()) as {
    kind?: unknown;
    name?: unknown;
    size?: unknown;
    data?: { lfshow?: unknown };
  } | null;
  const hash = v?.data?.lfshow;
  if (v?.kind !== 'show' || typeof hash !== 'string' || !SHA.test(hash)) {
    throw new LinkError('invalid_link', 'this show template has no phone bundle (.lfshow)');
  }
  return {
    id,
    name: str(v.name),
    kind: 'show',
    size: typeof v.size === 'number' ? v.size : null,
    bundle: hash.toLowerCase(),
  };
}

export async function communityDownload(
  server: string,
  id: string,
  o: { fetch?: FetchFn; cap?: number; item?: CommunityItem } = {},
): Promise<Downloaded> {
  const f = o.fetch ?? fetch;
  const base = normalizeBase(server);
  const item = o.item ?? (await communityItem(base, id, f));
  const res = await get(f, `${base}/api/community/blobs/${item.bundle}`, { credentials: 'omit' });
  if (!res.ok) throw new LinkError('http', `HTTP ${res.status}`);
  const bytes = await readCapped(res, o.cap ?? MAX_DOWNLOAD_BYTES, (n) => new LinkError('too_large', `${n} bytes`));
  const hash = await hashHex(bytes);
  if (hash !== item.bundle) throw new LinkError('sha_mismatch', 'sha256 mismatch');
  const stem = safeFileName(item.name).trim() || 'show';
  return { bytes, fileName: `${stem}.lfshow`, hash, verified: true };
}
