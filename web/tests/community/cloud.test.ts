// @vitest-environment node
// The community client against local servers on 127.0.0.1: fail-over between the hosted pair,
// the origin cache, address rules, token refresh and the error model.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  checkProfile,
  CloudClient,
  CloudError,
  memoryTokens,
  normalizeBase,
  readToken,
  type CloudSession,
  type FetchFn,
} from '../../app/community/cloud';
import { deadAddress, healthy, json, startServer, type TestServer } from './server';

const user = { id: 'u1', username: 'ana', display_name: 'Ana', avatar_url: null, email: null, email_verified: false };
function sessionAt(now: number, accessInMs: number, tag = 'a'): CloudSession {
  return {
    access_token: `acc-${tag}`,
    access_expires_at: now + accessInMs,
    refresh_token: `ref-${tag}`,
    refresh_expires_at: now + 86_400_000,
    user,
  };
}

/** A fetch function of its own, so each test has its own origin cache. */
const ownFetch = (): FetchFn => ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init)) as FetchFn;

describe('hosted fail-over', () => {
  let alias: TestServer;
  let primary: string;
  beforeEach(async () => {
    alias = await startServer();
    healthy(alias);
    alias.route('GET', '/api/config/public', (_q, res) => json(res, 200, { registration_open: true }));
    primary = await deadAddress();
  });
  afterEach(() => alias.close());

  it('probes both, uses the alias, goes straight there within 10 min, probes again after a failure', async () => {
    let now = 1_000_000;
    const f = ownFetch();
    const calls: string[] = [];
    const counting: FetchFn = ((input: RequestInfo | URL, init?: RequestInit) => {
      calls.push(String(input));
      return f(input, init);
    }) as FetchFn;
    const c = new CloudClient({ baseUrl: primary, fetch: counting, hosted: [primary, alias.url], now: () => now });
    await c.publicConfig();
    expect(calls).toEqual([`${primary}/api/health`, `${alias.url}/api/health`, `${alias.url}/api/config/public`]);
    expect(c.origin).toBe(alias.url);

    calls.length = 0;
    now += 599_000;
    await c.publicConfig();
    expect(calls).toEqual([`${alias.url}/api/config/public`]);

    // A network failure there fails the request and drops the cached origin: the next request
    // probes both again.
    await alias.close();
    await expect(c.publicConfig()).rejects.toMatchObject({ status: 0, code: 'offline' });
    calls.length = 0;
    await expect(c.publicConfig()).rejects.toMatchObject({ status: 0, code: 'hosted_unreachable' });
    expect(calls).toEqual([`${primary}/api/health`, `${alias.url}/api/health`]);
    alias = await startServer();
  });

  it('a network failure after resolution drops the cached origin', async () => {
    const now = 5_000;
    const f = ownFetch();
    const calls: string[] = [];
    let failNext = false;
    const flaky: FetchFn = ((input: RequestInfo | URL, init?: RequestInit) => {
      calls.push(String(input));
      if (failNext && String(input).endsWith('/api/config/public')) {
        failNext = false;
        return Promise.reject(new TypeError('connection reset'));
      }
      return f(input, init);
    }) as FetchFn;
    const c = new CloudClient({ baseUrl: primary, fetch: flaky, hosted: [primary, alias.url], now: () => now });
    await c.publicConfig();
    failNext = true;
    await expect(c.publicConfig()).rejects.toMatchObject({ status: 0, code: 'offline', message: 'connection reset' });
    calls.length = 0;
    await c.publicConfig();
    expect(calls).toEqual([`${primary}/api/health`, `${alias.url}/api/health`, `${alias.url}/api/config/public`]);
  });

  it('simultaneous requests share one resolution', async () => {
    const f = ownFetch();
    const c = new CloudClient({ baseUrl: primary, fetch: f, hosted: [primary, alias.url] });
    await Promise.all([c.publicConfig(), c.publicConfig(), c.publicConfig()]);
    expect(alias.seen.filter((s) => s.path === '/api/health')).toHaveLength(1);
  });

  it.each([
    ['wrong version text', { ok: true, version: 'v1' }, 'application/json'],
    ['ok false', { ok: false, version: '1.0.0' }, 'application/json'],
    ['html answer', { ok: true, version: '1.0.0' }, 'text/html'],
  ])('an alias with a %s is no healthy origin', async (_name, body, type) => {
    const bad = await startServer();
    bad.route('GET', '/api/health', (_q, res) => {
      res.writeHead(200, { 'content-type': type });
      res.end(JSON.stringify(body));
    });
    const c = new CloudClient({ baseUrl: primary, fetch: ownFetch(), hosted: [primary, bad.url] });
    await expect(c.resolveOrigin()).rejects.toMatchObject({
      code: 'hosted_unreachable',
      message: `${primary} and its alias did not answer with a valid Lumaforge Cloud health check`,
    });
    await bad.close();
  });

  it('a self-hosted base is used as it is, without probes', async () => {
    const c = new CloudClient({ baseUrl: alias.url + '/', fetch: ownFetch(), hosted: [primary, 'https://x.invalid'] });
    await c.publicConfig();
    expect(alias.seen.map((s) => s.path)).toEqual(['/api/config/public']);
  });
});

describe('server addresses', () => {
  it.each([
    ['cloud.example.org', 'https://cloud.example.org'],
    ['cloud.example.org/', 'https://cloud.example.org'],
    ['  https://cloud.example.org//  ', 'https://cloud.example.org'],
    ['http://cloud.example.org/', 'http://cloud.example.org'],
    ['HTTPS://Cloud.Example.org', 'HTTPS://Cloud.Example.org'],
    ['192.168.1.5:8080/', 'http://192.168.1.5:8080'],
    ['192.168.1.5', 'http://192.168.1.5'],
    ['10.0.0.7:3000', 'http://10.0.0.7:3000'],
    ['172.20.1.1', 'http://172.20.1.1'],
    ['172.32.1.1', 'https://172.32.1.1'],
    ['8.8.8.8', 'https://8.8.8.8'],
    ['127.0.0.1:8787', 'http://127.0.0.1:8787'],
    ['localhost:8787/', 'http://localhost:8787'],
    ['atelier.local:8080', 'http://atelier.local:8080'],
    ['atelier.local/', 'http://atelier.local'],
    ['local.example.com', 'https://local.example.com'],
  ])('%s → %s', (input, out) => {
    expect(normalizeBase(input)).toBe(out);
  });
});

describe('tokens and refresh', () => {
  let s: TestServer;
  beforeEach(async () => {
    s = await startServer();
  });
  afterEach(() => s.close());

  it('an access token expiring in 3 s is refreshed first; a 401 after that is not retried', async () => {
    const now = 1_000_000;
    const tokens = memoryTokens(sessionAt(now, 3000, 'old'));
    s.route('POST', '/api/auth/refresh', (_q, res) => json(res, 200, sessionAt(now, 900_000, 'new')));
    s.route('GET', '/api/me', (_q, res) => json(res, 401, { error: 'unauthorized', message: 'no' }));
    const c = new CloudClient({ baseUrl: s.url, fetch: ownFetch(), tokens, now: () => now });
    await expect(c.me()).rejects.toMatchObject({ name: 'CloudError', status: 401, code: 'unauthorized' });
    expect(s.seen.map((q) => `${q.method} ${q.path} ${q.headers.authorization ?? ''}`)).toEqual([
      'POST /api/auth/refresh ',
      'GET /api/me Bearer acc-new',
    ]);
  });

  it('a 401 with a fresh token refreshes once and sends the request again', async () => {
    const now = 1_000_000;
    const tokens = memoryTokens(sessionAt(now, 600_000, 'old'));
    s.route('POST', '/api/auth/refresh', (_q, res) => json(res, 200, sessionAt(now, 900_000, 'new')));
    s.route('GET', '/api/me', (q, res) =>
      q.headers.authorization === 'Bearer acc-new' ? json(res, 200, user) : json(res, 401, {}),
    );
    const c = new CloudClient({ baseUrl: s.url, fetch: ownFetch(), tokens, now: () => now });
    expect(await c.me()).toEqual(user);
    expect(s.seen.map((q) => `${q.method} ${q.path}`)).toEqual([
      'GET /api/me',
      'POST /api/auth/refresh',
      'GET /api/me',
    ]);
    expect(JSON.parse(s.seen[1]!.body.toString())).toEqual({ refresh_token: 'ref-old' });
  });

  it.each([
    [403, null],
    [401, null],
    [500, 'kept'],
  ])('a refresh answered %i', async (status, outcome) => {
    const now = 1_000_000;
    const tokens = memoryTokens(sessionAt(now, 1000));
    const changes: (CloudSession | null)[] = [];
    s.route('POST', '/api/auth/refresh', (_q, res) => json(res, status, { error: 'nope' }));
    s.route('GET', '/api/me', (_q, res) => json(res, 200, user));
    const c = new CloudClient({
      baseUrl: s.url,
      fetch: ownFetch(),
      tokens,
      now: () => now,
      onAuthChange: (x) => changes.push(x),
    });
    expect(await c.refresh()).toBe(false);
    if (outcome === null) {
      expect(changes).toEqual([null]);
      expect(c.signedIn).toBe(false);
    } else {
      expect(changes).toEqual([]);
      expect(c.signedIn).toBe(true);
    }
  });

  it('simultaneous callers share one refresh', async () => {
    const now = 1_000_000;
    const tokens = memoryTokens(sessionAt(now, 1000));
    s.route('POST', '/api/auth/refresh', (_q, res) => json(res, 200, sessionAt(now, 900_000, 'new')));
    s.route('GET', '/api/me', (_q, res) => json(res, 200, user));
    const c = new CloudClient({ baseUrl: s.url, fetch: ownFetch(), tokens, now: () => now });
    await Promise.all([c.me(), c.me(), c.me()]);
    expect(s.seen.filter((q) => q.path === '/api/auth/refresh')).toHaveLength(1);
  });

  it.each([
    [
      'JSON error and message',
      409,
      { error: 'taken', message: 'user exists' },
      {},
      ['taken', 'user exists', undefined],
    ],
    ['no JSON body', 502, null, {}, ['http_502', 'HTTP 502', undefined]],
    ['Retry-After', 429, { error: 'rate_limited' }, { 'retry-after': '30' }, ['rate_limited', 'HTTP 429', 30]],
    ['Retry-After 0', 429, {}, { 'retry-after': '0' }, ['http_429', 'HTTP 429', undefined]],
  ])('an error with %s', async (_n, status, body, headers, [code, message, retry]) => {
    s.route('GET', '/api/config/public', (_q, res) => {
      if (body === null) {
        res.writeHead(status, headers);
        res.end('bad gateway');
      } else json(res, status, body, headers);
    });
    const c = new CloudClient({ baseUrl: s.url, fetch: ownFetch() });
    const e = (await c.publicConfig().catch((x: unknown) => x)) as CloudError;
    expect(e).toBeInstanceOf(CloudError);
    expect([e.code, e.message, e.retryAfterS]).toEqual([code, message, retry]);
    expect(e.offline).toBe(false);
  });

  it('logout clears the session even when the server fails', async () => {
    const now = 1_000;
    const tokens = memoryTokens(sessionAt(now, 600_000));
    s.route('POST', '/api/auth/logout', (_q, res) => json(res, 500, {}));
    const changes: unknown[] = [];
    const c = new CloudClient({
      baseUrl: s.url,
      fetch: ownFetch(),
      tokens,
      now: () => now,
      onAuthChange: (x) => changes.push(x),
    });
    await c.logout();
    expect(tokens.load()).toBeNull();
    expect(changes).toEqual([null]);
  });

  it('the socket address follows the origin', () => {
    expect(new CloudClient({ baseUrl: 'https://c.example.org/' }).wsUrl('/api/ws?ticket=a')).toBe(
      'wss://c.example.org/api/ws?ticket=a',
    );
    expect(new CloudClient({ baseUrl: 'http://10.0.0.2:80' }).wsUrl('/x')).toBe('ws://10.0.0.2:80/x');
  });
});

describe('profile limits and tokens', () => {
  it.each([
    [{ bio: 'x'.repeat(2000) }, null],
    [{ bio: 'x'.repeat(2001) }, 'bio'],
    [{ links: Array.from({ length: 6 }, () => ({ label: 'a', url: 'https://a.b' })) }, 'links'],
    [{ links: [{ label: '   ', url: 'https://a.b' }] }, 'label'],
    [{ links: [{ label: 'x'.repeat(41), url: 'https://a.b' }] }, 'label'],
    [{ links: [{ label: 'site', url: 'ftp://a.b' }] }, 'url'],
    [{ links: [{ label: 'site', url: 'https://a b' }] }, 'url'],
    [{ links: [{ label: 'site', url: 'https://' + 'a'.repeat(300) }] }, 'url'],
    [{ links: [{ label: 'site', url: 'https://a.b/c' }] }, null],
  ])('%j → %s', (draft, field) => {
    expect(checkProfile(draft)).toBe(field);
  });

  it.each([
    ['https://c.example.org/account/invite?token=abc', { token: 'abc', kind: 'invite' }],
    ['https://c.example.org/account/reset?token=r1', { token: 'r1', kind: 'reset' }],
    ['http://c.example.org/x?token=t1', { token: 't1' }],
    ['token=zz', { token: 'zz' }],
    ['abcdefghij_KLMN-op', { token: 'abcdefghij_KLMN-op' }],
    ['short-token', null],
    ['has blanks in it but long', null],
    ['https://c.example.org/account/invite', null],
  ])('%s', (text, out) => {
    expect(readToken(text)).toEqual(out);
  });
});
