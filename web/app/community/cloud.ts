// The community service client: the server address rules, the hosted pair with fail-over, the
// stored sign-in tokens, authenticated JSON requests with one shared token refresh, and the error
// model. Runs on the page's thread; one client per selected server. Tokens are never logged.
import { HOSTED_ALIAS, HOSTED_PRIMARY } from './hosted';

export type FetchFn = typeof fetch;

export class CloudError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryAfterS: number | undefined;
  constructor(status: number, code: string, message: string, retryAfterS?: number) {
    super(message);
    this.name = 'CloudError';
    this.status = status;
    this.code = code;
    this.retryAfterS = retryAfterS;
  }
  get offline(): boolean {
    return this.status === 0;
  }
}

export interface CloudUser {
  id: string;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  email: string | null;
  email_verified: boolean;
}

export interface CloudSession {
  access_token: string;
  access_expires_at: number;
  refresh_token: string;
  refresh_expires_at: number;
  user: CloudUser;
}

export interface TokenStore {
  load(): CloudSession | null;
  save(session: CloudSession | null): void;
}

export function memoryTokens(initial: CloudSession | null = null): TokenStore {
  let held = initial;
  return {
    load: () => held,
    save: (s) => {
      held = s;
    },
  };
}

function isSession(v: unknown): v is CloudSession {
  if (!v || typeof v !== 'object') return false;
  const s = v as Record<string, unknown>;
  return (
    typeof s.access_token === 'string' &&
    typeof s.refresh_token === 'string' &&
    typeof s.access_expires_at === 'number' &&
    typeof s.refresh_expires_at === 'number' &&
    !!s.user &&
    typeof s.user === 'object'
  );
}

/** The session under `key` in local storage; an unreadable entry is no session, storage errors are ignored. */
export function localTokens(key: string, storage?: Storage): TokenStore {
  const store = (): Storage | null => {
    try {
      return storage ?? globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  };
  return {
    load() {
      try {
        const text = store()?.getItem(key);
        if (!text) return null;
        const v: unknown = JSON.parse(text);
        return isSession(v) ? v : null;
      } catch {
        return null;
      }
    },
    save(session) {
      try {
        const s = store();
        if (!s) return;
        if (session) s.setItem(key, JSON.stringify(session));
        else s.removeItem(key);
      } catch {
        /* a full or blocked storage keeps the session in this page only */
      }
    },
  };
}

// --- addresses ------------------------------------------------------------------------------

function privateIpv4(host: string): boolean {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  if ([a, b, Number(m[3]), Number(m[4])].some((n) => n > 255)) return false;
  return (
    a === 10 || a === 127 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
  );
}

/** Hosts reached over plain http when typed without a scheme: this machine and the local network. */
export function isLocalHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[|\]$/g, '');
  return h === 'localhost' || h === '::1' || h.endsWith('.local') || privateIpv4(h);
}

/**
 * A server address as entered: trimmed, a scheme added when missing ("http://" for this machine,
 * private IPv4 and ".local" names, "https://" elsewhere, so passwords and tokens do not cross the
 * internet in the clear), trailing slashes removed. A typed scheme is kept.
 */
export function normalizeBase(input: string): string {
  let s = input.trim();
  if (!/^https?:\/\//i.test(s)) {
    const host = (/^(\[[^\]]*\]|[^/:?#]*)/.exec(s)?.[1] ?? '').toLowerCase();
    s = (isLocalHost(host) ? 'http://' : 'https://') + s;
  }
  return s.replace(/\/+$/, '');
}

export function sameOrigin(a: string, b: string): boolean {
  const k = (s: string) => s.trim().replace(/\/+$/, '').toLowerCase();
  return k(a) === k(b);
}

export function isHosted(base: string, hosted: readonly string[] = [HOSTED_PRIMARY, HOSTED_ALIAS]): boolean {
  return hosted.some((h) => sameOrigin(h, base));
}

/** An absolute http(s) address given by a server, else null (no script, data or relative addresses). */
export function httpAddress(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  try {
    const u = new URL(v.trim());
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

// --- health and origin resolution -----------------------------------------------------------

const SEMVER = /^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9.+-]+)?$/;

export function isHealthAnswer(v: unknown): boolean {
  if (!v || typeof v !== 'object') return false;
  const h = v as { ok?: unknown; version?: unknown };
  return h.ok === true && typeof h.version === 'string' && SEMVER.test(h.version);
}

export const ORIGIN_CACHE_MS = 600_000;
export const DEFAULT_PROBE_TIMEOUT_MS = 5000;

interface Cached {
  origin: string;
  at: number;
}
const cache = new WeakMap<FetchFn, Map<string, Cached>>();
const running = new WeakMap<FetchFn, Map<string, Promise<string | null>>>();

function perFetch<T>(map: WeakMap<FetchFn, Map<string, T>>, f: FetchFn): Map<string, T> {
  let m = map.get(f);
  if (!m) map.set(f, (m = new Map()));
  return m;
}

const cacheKey = (base: string) => base.trim().replace(/\/+$/, '').toLowerCase();

async function probe(f: FetchFn, origin: string, timeoutMs: number): Promise<boolean> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    const res = await f(`${origin}/api/health`, {
      headers: { accept: 'application/json' },
      credentials: 'omit',
      redirect: 'error',
      signal: ctl.signal,
    });
    if (res.status !== 200) return false;
    const type = res.headers.get('content-type');
    if (type !== null && !/json/i.test(type)) return false;
    return isHealthAnswer(await res.json());
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// --- profile limits and invite tokens ---------------------------------------------------------

export const PROFILE_LIMITS = { bio: 2000, links: 5, label: 40, url: 300, avatarBytes: 1_048_576 } as const;

export interface ProfileDraft {
  bio?: string | null;
  links?: readonly { label: string; url: string }[];
  avatarBytes?: number;
}

/** The first field that breaks the profile limits, or null. */
export function checkProfile(p: ProfileDraft): 'bio' | 'links' | 'label' | 'url' | 'avatar' | null {
  if ((p.bio ?? '').length > PROFILE_LIMITS.bio) return 'bio';
  const links = p.links ?? [];
  if (links.length > PROFILE_LIMITS.links) return 'links';
  for (const l of links) {
    const label = l.label.trim();
    if (label.length < 1 || label.length > PROFILE_LIMITS.label) return 'label';
    if (l.url.length > PROFILE_LIMITS.url || !/^https?:\/\/\S+$/.test(l.url)) return 'url';
  }
  if ((p.avatarBytes ?? 0) > PROFILE_LIMITS.avatarBytes) return 'avatar';
  return null;
}

export type TokenKind = 'verify' | 'reset' | 'invite';
export interface ReadToken {
  token: string;
  kind?: TokenKind;
}

/** A token from an address (its `token` parameter) or a bare token text, else null. */
export function readToken(text: string): ReadToken | null {
  const s = text.trim();
  if (/^https?:\/\//i.test(s) || s.includes('token=')) {
    let params: URLSearchParams;
    let path = '';
    try {
      const scheme = /^https?:\/\//i.test(s);
      const u = new URL(scheme ? s : `http://x.invalid/?${s.slice(s.indexOf('?') + 1)}`);
      params = u.searchParams;
      path = scheme ? u.pathname : '';
    } catch {
      return null;
    }
    const token = params.get('token');
    if (!token) return null;
    const kind = /\/account\/(verify|reset|invite)/.exec(path)?.[1] as TokenKind | undefined;
    return kind ? { token, kind } : { token };
  }
  return /^[A-Za-z0-9_-]{16,}$/.test(s) ? { token: s } : null;
}

// --- the client -------------------------------------------------------------------------------

export interface CloudClientOptions {
  baseUrl: string;
  fetch?: FetchFn;
  tokens?: TokenStore;
  onAuthChange?: (session: CloudSession | null) => void;
  hostedFailover?: boolean;
  probeTimeoutMs?: number;
  /** The wall clock in ms; tests pass their own. */
  now?: () => number;
  /** The hosted pair; tests pass their local servers. */
  hosted?: readonly [string, string];
}

export interface RequestOptions {
  json?: unknown;
  body?: BodyInit;
  headers?: Record<string, string>;
  auth?: boolean;
  signal?: AbortSignal;
}

const REFRESH_MARGIN_MS = 5000;

function isAbort(e: unknown): boolean {
  return !!e && typeof e === 'object' && (e as { name?: unknown }).name === 'AbortError';
}

export class CloudClient {
  readonly base: string;
  private readonly f: FetchFn;
  private readonly tokens: TokenStore;
  private readonly onAuthChange: ((s: CloudSession | null) => void) | undefined;
  private readonly failover: boolean;
  private readonly probeMs: number;
  private readonly now: () => number;
  private readonly hosted: readonly [string, string];
  private lastResolved: string | null = null;
  private refreshing: Promise<boolean> | null = null;

  constructor(o: CloudClientOptions) {
    this.base = normalizeBase(o.baseUrl);
    this.f = o.fetch ?? globalThis.fetch.bind(globalThis);
    this.tokens = o.tokens ?? memoryTokens();
    this.onAuthChange = o.onAuthChange;
    this.failover = o.hostedFailover ?? true;
    this.probeMs = o.probeTimeoutMs ?? DEFAULT_PROBE_TIMEOUT_MS;
    this.now = o.now ?? Date.now;
    this.hosted = o.hosted ?? [HOSTED_PRIMARY, HOSTED_ALIAS];
  }

  private get usesFailover(): boolean {
    return this.failover && isHosted(this.base, this.hosted);
  }

  get origin(): string {
    if (!this.usesFailover) return this.base;
    const c = perFetch(cache, this.f).get(cacheKey(this.base));
    if (c && this.now() - c.at < ORIGIN_CACHE_MS) return c.origin;
    return this.lastResolved ?? this.base;
  }

  async resolveOrigin(): Promise<string> {
    if (!this.usesFailover) return this.base;
    const key = cacheKey(this.base);
    const cached = perFetch(cache, this.f).get(key);
    if (cached && this.now() - cached.at < ORIGIN_CACHE_MS) return cached.origin;
    const shared = perFetch(running, this.f);
    let job = shared.get(key);
    if (!job) {
      const other = sameOrigin(this.base, this.hosted[0]) ? this.hosted[1] : this.hosted[0];
      const candidates = [this.base, normalizeBase(other)];
      job = (async () => {
        const probes = candidates.map((c) => probe(this.f, c, this.probeMs));
        for (let i = 0; i < candidates.length; i++) {
          if (await probes[i]) {
            const origin = candidates[i] as string;
            perFetch(cache, this.f).set(key, { origin, at: this.now() });
            return origin;
          }
        }
        return null;
      })().finally(() => shared.delete(key));
      shared.set(key, job);
    }
    const origin = await job;
    if (!origin) {
      throw new CloudError(
        0,
        'hosted_unreachable',
        `${this.base} and its alias did not answer with a valid Lumaforge Cloud health check`,
      );
    }
    this.lastResolved = origin;
    return origin;
  }

  private dropOrigin(): void {
    perFetch(cache, this.f).delete(cacheKey(this.base));
  }

  get session(): CloudSession | null {
    return this.tokens.load();
  }
  get user(): CloudUser | null {
    return this.session?.user ?? null;
  }
  get signedIn(): boolean {
    const s = this.session;
    return !!s && s.refresh_expires_at > this.now();
  }

  updateSessionUser(user: CloudUser): void {
    const s = this.session;
    if (!s) return;
    this.storeSession({ ...s, user });
  }

  wsUrl(path: string): string {
    return this.origin.replace(/^http/i, 'ws') + path;
  }

  private storeSession(s: CloudSession | null): void {
    this.tokens.save(s);
    this.onAuthChange?.(s);
  }

  /** One refresh at a time; true when a new session was stored. */
  refresh(): Promise<boolean> {
    if (!this.refreshing) {
      this.refreshing = this.doRefresh().finally(() => {
        this.refreshing = null;
      });
    }
    return this.refreshing;
  }

  private async doRefresh(): Promise<boolean> {
    const s = this.session;
    if (!s) return false;
    try {
      const next = await this.request<CloudSession>('POST', '/api/auth/refresh', {
        json: { refresh_token: s.refresh_token },
        auth: false,
      });
      if (!isSession(next)) return false;
      this.storeSession(next);
      return true;
    } catch (e) {
      if (e instanceof CloudError && (e.status === 401 || e.status === 403)) this.storeSession(null);
      return false;
    }
  }

  async requestRaw(method: string, path: string, o: RequestOptions = {}): Promise<Response> {
    return this.send(method, path, o, false);
  }

  private async send(method: string, path: string, o: RequestOptions, retried: boolean): Promise<Response> {
    const origin = await this.resolveOrigin();
    const headers: Record<string, string> = { ...(o.headers ?? {}) };
    let body = o.body;
    if (o.json !== undefined) {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(o.json);
    }
    const auth = o.auth ?? true;
    let s = auth ? this.session : null;
    let refreshed = retried;
    if (s && s.access_expires_at - this.now() < REFRESH_MARGIN_MS) {
      await this.refresh();
      s = this.session;
      refreshed = true;
    }
    if (s) headers.authorization = `Bearer ${s.access_token}`;
    let res: Response;
    try {
      const init: RequestInit = { method, headers };
      if (body !== undefined) init.body = body;
      if (o.signal) init.signal = o.signal;
      res = await this.f(origin + path, init);
    } catch (e) {
      if (isAbort(e)) throw e;
      this.dropOrigin();
      throw new CloudError(0, 'offline', e instanceof Error ? e.message : String(e));
    }
    // One refresh per request: a 401 right after a refresh is the answer.
    if (res.status === 401 && s && !refreshed) {
      if (await this.refresh()) return this.send(method, path, o, true);
    }
    if (!res.ok) throw await errorOf(res);
    return res;
  }

  async request<T = unknown>(method: string, path: string, o: RequestOptions = {}): Promise<T> {
    const res = await this.send(method, path, o, false);
    if (res.status === 204) return undefined as T;
    const text = await res.text();
    if (!text) return undefined as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      throw new CloudError(res.status, 'bad_json', 'the server answered no JSON');
    }
  }

  // --- account calls ---
  health = () => this.request('GET', '/api/health', { auth: false });
  publicConfig = () => this.request<PublicConfig>('GET', '/api/config/public', { auth: false });

  async login(username: string, password: string): Promise<CloudSession> {
    const s = await this.request<CloudSession>('POST', '/api/auth/login', {
      json: { username, password },
      auth: false,
    });
    if (!isSession(s)) throw new CloudError(200, 'bad_session', 'the server answered no session');
    this.storeSession(s);
    return s;
  }

  async register(body: RegisterBody): Promise<CloudSession> {
    const s = await this.request<CloudSession>('POST', '/api/auth/register', { json: body, auth: false });
    if (!isSession(s)) throw new CloudError(200, 'bad_session', 'the server answered no session');
    this.storeSession(s);
    return s;
  }

  async logout(): Promise<void> {
    if (this.session) {
      try {
        await this.request('POST', '/api/auth/logout');
      } catch {
        /* the session is dropped here either way */
      }
    }
    this.storeSession(null);
  }

  me = () => this.request<CloudUser>('GET', '/api/me');
  myProfile = () => this.request<CloudProfile>('GET', '/api/me/profile');
  updateProfile = (p: { display_name: string | null; bio: string }) =>
    this.request<CloudProfile>('PUT', '/api/me/profile', { json: p });
  setAvatar = (bytes: Blob) =>
    this.request<CloudProfile>('PUT', '/api/me/avatar', {
      body: bytes,
      headers: { 'content-type': bytes.type || 'image/png' },
    });
  removeAvatar = () => this.request<CloudProfile>('DELETE', '/api/me/avatar');
  requestVerification = () => this.request<{ sent?: boolean }>('POST', '/api/me/email/verify-request');
  requestPasswordReset = (login: string) =>
    this.request('POST', '/api/auth/password-reset/request', { json: { login }, auth: false });
  notifications(q: { limit: number; before?: number; unreadOnly?: boolean }) {
    const p = new URLSearchParams({ limit: String(q.limit) });
    if (q.before !== undefined) p.set('before', String(q.before));
    if (q.unreadOnly) p.set('unread_only', 'true');
    return this.request<NotificationPage>('GET', `/api/notifications?${p}`);
  }
  markRead = (body: { ids: string[] } | { all: true }) =>
    this.request<{ unread: number }>('POST', '/api/notifications/read', { json: body });
  wsTicket = () => this.request<{ ticket: string }>('POST', '/api/ws-ticket');
}

export interface PublicConfig {
  registration_open?: boolean;
  invite_only?: boolean;
  privacy_url?: string | null;
  terms_url?: string | null;
  [k: string]: unknown;
}

export interface RegisterBody {
  username: string;
  password: string;
  display_name?: string;
  email?: string;
  invite?: string;
}

export interface CloudProfile {
  id: string;
  display_name: string | null;
  bio: string | null;
  avatar_url: string | null;
  [k: string]: unknown;
}

export interface CloudNotification {
  id: string;
  kind: string;
  actor: { username: string; display_name: string | null } | null;
  title: string | null;
  excerpt: string | null;
  created_at: number;
  read_at: number | null;
}

export interface NotificationPage {
  items: CloudNotification[];
  unread: number;
}

async function errorOf(res: Response): Promise<CloudError> {
  let code = `http_${res.status}`;
  let message = `HTTP ${res.status}`;
  try {
    const v = (await res.json()) as { error?: unknown; message?: unknown } | null;
    if (v && typeof v.error === 'string') code = v.error;
    if (v && typeof v.message === 'string') message = v.message;
  } catch {
    /* no JSON body */
  }
  const ra = Number(res.headers.get('retry-after'));
  return new CloudError(res.status, code, message, Number.isFinite(ra) && ra > 0 ? ra : undefined);
}
