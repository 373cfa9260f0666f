// The account store and section against a fetch fake: a reload while signed in, server choice,
// optimistic read marks, a refresh racing a profile save, the avatar sizes and the texts.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, TOKENS_PREFIX, SERVER_KEY, useAccount } from '../../app/community/accountStore';
import { AccountSection } from '../../app/community/AccountSection';
import { accountErrorText, initials, notificationText, relativeTime } from '../../app/community/accountTexts';
import { avatarSizes, makeAvatar, type AvatarCodec } from '../../app/community/avatar';
import { CloudError, type CloudNotification, type FetchFn } from '../../app/community/cloud';
import { translator } from '../../app/i18n/i18n';
import { setCurrentLang } from '../../app/i18n/current';

const SERVER = 'http://127.0.0.1:9';
const PRIMARY = 'https://primary.test';
const ALIAS = 'https://alias.test';
const NOW = 1_700_000_000_000;
const user = {
  id: 'u1',
  username: 'ana',
  display_name: 'Ana',
  avatar_url: null,
  email: 'a@x.org',
  email_verified: false,
};

type Route = (init: RequestInit | undefined, url: URL) => Response | Promise<Response>;
const ok = (v: unknown, status = 200) =>
  new Response(v === undefined ? null : JSON.stringify(v), { status, headers: { 'content-type': 'application/json' } });

function fakeFetch(routes: Record<string, Route>): FetchFn & { calls: string[] } {
  const calls: string[] = [];
  const f = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const key = `${init?.method ?? 'GET'} ${url.pathname}`;
    calls.push(key);
    const r = routes[key];
    if (!r) return ok({ error: 'not_found' }, 404);
    return r(init, url);
  }) as FetchFn & { calls: string[] };
  f.calls = calls;
  return f;
}

function storeSession(server = SERVER) {
  localStorage.setItem(
    TOKENS_PREFIX + server,
    JSON.stringify({
      access_token: 'acc',
      access_expires_at: NOW + 600_000,
      refresh_token: 'ref',
      refresh_expires_at: NOW + 86_400_000,
      user,
    }),
  );
}

function configure(f: FetchFn) {
  account.configure({
    fetch: f,
    storage: localStorage,
    WebSocket: null,
    hosted: [PRIMARY, ALIAS],
    now: () => NOW,
    window: null,
  });
}

beforeEach(() => {
  localStorage.clear();
  setCurrentLang('en');
});
afterEach(() => {
  cleanup();
  account.configure({ WebSocket: null, hosted: [PRIMARY, ALIAS], window: null, fetch: fakeFetch({}) });
});

describe('account store', () => {
  it('a reload while signed in shows the user at once, then refreshes it', async () => {
    localStorage.setItem(SERVER_KEY, SERVER);
    storeSession();
    let answerMe!: (r: Response) => void;
    const f = fakeFetch({
      'GET /api/config/public': () => ok({ registration_open: true }),
      'GET /api/me': () => new Promise<Response>((r) => (answerMe = r)),
      'GET /api/me/profile': () => ok({ id: 'u1', display_name: 'Ana', bio: '', avatar_url: null }),
      'GET /api/notifications': () => ok({ items: [], unread: 0 }),
    });
    configure(f);
    expect(useAccount.getState().user?.username).toBe('ana');
    const booting = account.boot();
    await vi.waitFor(() => expect(answerMe).toBeTypeOf('function'));
    expect(useAccount.getState().user?.display_name).toBe('Ana');
    answerMe(ok({ ...user, display_name: 'Ana Nová' }));
    await booting;
    expect(useAccount.getState().user?.display_name).toBe('Ana Nová');
    expect(JSON.parse(localStorage.getItem(TOKENS_PREFIX + SERVER)!).user.display_name).toBe('Ana Nová');
    expect(f.calls).toContain('GET /api/notifications');
  });

  it.each([
    ['a stored choice', { [SERVER_KEY]: ' atelier.local:8080/ ' }, 'http://atelier.local:8080'],
    ['the community server', { 'lf.stagehand.communityServer': 'cloud.example.org' }, 'https://cloud.example.org'],
    ['not the development server', { 'lf.stagehand.communityServer': 'http://localhost:8787' }, PRIMARY],
    ['nothing stored', {}, PRIMARY],
  ])('the initial server from %s', (_n, stored, server) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    configure(fakeFetch({}));
    expect(useAccount.getState().server).toBe(server);
  });

  it('an offline read mark is shown read, then undone with the failure', async () => {
    localStorage.setItem(SERVER_KEY, SERVER);
    storeSession();
    const items: CloudNotification[] = [
      { id: 'n1', kind: 'reply', actor: null, title: 'Hi', excerpt: null, created_at: NOW - 1000, read_at: null },
    ];
    let fail!: (e: Error) => void;
    const f = fakeFetch({
      'GET /api/notifications': () => ok({ items, unread: 1 }),
      'POST /api/notifications/read': () => new Promise<Response>((_r, j) => (fail = j)),
    });
    configure(f);
    await account.loadNotifications(false);
    const marking = account.markRead('n1');
    expect(useAccount.getState().notifications[0]?.read_at).toBe(NOW);
    expect(useAccount.getState().unread).toBe(0);
    await vi.waitFor(() => expect(fail).toBeTypeOf('function'));
    fail(new TypeError('Failed to fetch'));
    await expect(marking).rejects.toMatchObject({ status: 0, code: 'offline' });
    expect(useAccount.getState().notifications[0]?.read_at).toBeNull();
    expect(useAccount.getState().unread).toBe(1);
  });

  it('a refresh that returns after a profile save does not overwrite the saved profile', async () => {
    localStorage.setItem(SERVER_KEY, SERVER);
    storeSession();
    let answerProfile!: (r: Response) => void;
    const f = fakeFetch({
      'GET /api/me': () => ok(user),
      'GET /api/me/profile': () => new Promise<Response>((r) => (answerProfile = r)),
      'PUT /api/me/profile': (init) => ok({ id: 'u1', avatar_url: null, ...JSON.parse(String(init?.body)) }),
      'GET /api/notifications': () => ok({ items: [], unread: 0 }),
    });
    configure(f);
    const refreshing = account.refresh();
    await vi.waitFor(() => expect(answerProfile).toBeTypeOf('function'));
    await account.updateProfile({ display_name: '  New name ', bio: 'fresh' });
    answerProfile(ok({ id: 'u1', display_name: 'Old', bio: 'stale', avatar_url: null }));
    await refreshing;
    expect(useAccount.getState().profile).toMatchObject({ display_name: 'New name', bio: 'fresh' });
    expect(useAccount.getState().user?.display_name).toBe('New name');
  });

  it('a session that disappears signs the section out', async () => {
    localStorage.setItem(SERVER_KEY, SERVER);
    localStorage.setItem(
      TOKENS_PREFIX + SERVER,
      JSON.stringify({
        access_token: 'a',
        access_expires_at: NOW + 1000,
        refresh_token: 'r',
        refresh_expires_at: NOW + 9e6,
        user,
      }),
    );
    const f = fakeFetch({ 'POST /api/auth/refresh': () => ok({ error: 'revoked' }, 403) });
    configure(f);
    expect(useAccount.getState().user).not.toBeNull();
    await account.refresh();
    await account.loadNotifications(false);
    await useAccount
      .getState()
      .api.me()
      .catch(() => undefined);
    expect(useAccount.getState().user).toBeNull();
    expect(localStorage.getItem(TOKENS_PREFIX + SERVER)).toBeNull();
  });

  it('registration sends only filled fields and reads an invite link', async () => {
    localStorage.setItem(SERVER_KEY, SERVER);
    let sent: unknown;
    const f = fakeFetch({
      'POST /api/auth/register': (init) => {
        sent = JSON.parse(String(init?.body));
        return ok({
          access_token: 'a',
          access_expires_at: NOW + 9e5,
          refresh_token: 'r',
          refresh_expires_at: NOW + 9e6,
          user,
        });
      },
    });
    configure(f);
    await account.register({
      username: ' ana ',
      password: 'pw pw pw pw',
      display_name: '  ',
      email: ' a@x.org ',
      invite: 'https://c.example.org/account/invite?token=INV123',
    });
    expect(sent).toEqual({ username: 'ana', password: 'pw pw pw pw', email: 'a@x.org', invite: 'INV123' });
    expect(useAccount.getState().user?.id).toBe('u1');
  });
});

describe('account section', () => {
  it('an empty self-hosted address shows the example error and keeps the server', async () => {
    configure(fakeFetch({ 'GET /api/config/public': () => ok({}) }));
    render(<AccountSection />);
    fireEvent.click(screen.getByTestId('acc-server-self'));
    fireEvent.click(screen.getByTestId('acc-server-apply'));
    expect(screen.getByTestId('acc-server-invalid').textContent).toBe(
      'Enter the server address, for example atelier.local:8080 or https://cloud.example.org.',
    );
    expect(useAccount.getState().server).toBe(PRIMARY);
  });

  it('a sign-in that cannot reach the hosted primary offers the alias', async () => {
    configure(
      fakeFetch({
        'GET /api/health': () => ok({ ok: true, version: '2.0.0' }),
        'POST /api/auth/login': () => Promise.reject(new TypeError('Failed to fetch')),
      }),
    );
    render(<AccountSection />);
    fireEvent.change(screen.getByTestId('acc-login'), { target: { value: 'ana' } });
    fireEvent.change(screen.getByTestId('acc-password'), { target: { value: 'secret' } });
    await act(async () => {
      fireEvent.click(screen.getByTestId('acc-submit'));
    });
    await vi.waitFor(() => screen.getByTestId('acc-alias'));
    expect(screen.getByTestId('acc-error').textContent).toBe(
      'The server cannot be reached. Check the internet connection and the server address.',
    );
    expect(screen.getByTestId('acc-alias').textContent).toContain('alias.test');
    expect(screen.getByTestId('acc-alias').textContent).not.toContain('https://');
  });

  it('privacy and terms links are kept only as http(s) addresses', async () => {
    localStorage.setItem(SERVER_KEY, SERVER);
    configure(
      fakeFetch({
        'GET /api/config/public': () =>
          ok({ privacy_url: 'javascript:alert(1)', terms_url: 'https://t.example/terms' }),
      }),
    );
    await account.loadConfig();
    render(<AccountSection />);
    expect(screen.queryByText('Privacy policy')).toBeNull();
    expect(screen.getByText('Terms of use').getAttribute('href')).toBe('https://t.example/terms');
  });
});

describe('avatar', () => {
  function codec(limitFor: (size: number) => number) {
    const crops: number[][] = [];
    const c: AvatarCodec = {
      decode: async () => ({ source: {} as CanvasImageSource, width: 4000, height: 3000 }),
      encode: async (_s, sx, sy, side, size) => {
        crops.push([sx, sy, side, size]);
        return new Blob([new Uint8Array(limitFor(size))], { type: 'image/png' });
      },
    };
    return { c, crops };
  }

  it('a 4000×3000 photo becomes a 512 px PNG of its centred square', async () => {
    const { c, crops } = codec(() => 900_000);
    const png = await makeAvatar(new Blob(), c);
    expect(png.type).toBe('image/png');
    expect(crops).toEqual([[500, 0, 3000, 512]]);
  });

  it('a smaller size when 512 is over 1 MiB; none fitting is an error', async () => {
    const { c, crops } = codec((size) => (size > 256 ? 1_048_577 : 1_048_576));
    await makeAvatar(new Blob(), c);
    expect(crops.map((x) => x[3])).toEqual([512, 384, 256]);
    const never = codec(() => 2_000_000);
    await expect(makeAvatar(new Blob(), never.c)).rejects.toMatchObject({ message: 'avatar too large' });
  });

  it.each([
    [3000, [512, 384, 256, 192, 128, 96, 64]],
    [300, [256, 192, 128, 96, 64]],
    [20, [64]],
  ])('sizes for a %i px square', (side, sizes) => {
    expect(avatarSizes(side)).toEqual(sizes);
  });
});

describe('texts', () => {
  const t = translator('en');
  it.each([
    [{ kind: 'mention', actor: { username: 'bo', display_name: 'Bo' } }, 'New mention from Bo'],
    [{ kind: 'team_added', actor: { username: 'bo', display_name: null } }, 'bo added you to a team'],
    [{ kind: 'weird', actor: null }, 'New notification from Someone'],
  ])('%j', (n, text) => {
    expect(notificationText(t, n)).toBe(text);
  });

  it.each([
    [new CloudError(401, 'x', 'x'), 'Wrong user name or password.'],
    [
      new CloudError(0, 'offline', 'x'),
      'The server cannot be reached. Check the internet connection and the server address.',
    ],
    [
      new TypeError('Failed to fetch'),
      'The server cannot be reached. Check the internet connection and the server address.',
    ],
    [new CloudError(409, 'taken', 'x'), 'This user name is already taken. (code: taken)'],
    [new CloudError(503, 'http_503', 'x'), 'The server has a problem. Try again later. (code: http_503)'],
    [new CloudError(418, 'teapot', 'x'), 'The action failed. (code: teapot)'],
    [new RangeError('x'), 'The action failed. (code: RangeError)'],
  ])('%s', (e, text) => {
    expect(accountErrorText(t, e)).toBe(text);
  });

  it.each([
    [30_000, 'just now'],
    [5 * 60_000, '5 minutes ago'],
    [3 * 3_600_000, '3 hours ago'],
    [2 * 86_400_000, '2 days ago'],
  ])('%i ms ago', (ago, text) => {
    expect(relativeTime('en', t, NOW - ago, NOW)).toBe(text);
  });

  it.each([
    ['Ana Marie Nová', 'AN'],
    ['ana', 'AN'],
    ['  ', '?'],
    ['Žofie', 'ŽO'],
  ])('initials of %s', (name, out) => {
    expect(initials(name)).toBe(out);
  });

  it('every community text has a Czech twin', async () => {
    const { communityEn } = await import('../../app/i18n/community.en');
    const { communityCs } = await import('../../app/i18n/community.cs');
    expect(Object.keys(communityCs).sort()).toEqual(Object.keys(communityEn).sort());
  });
});
