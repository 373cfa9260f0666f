// The account store: the chosen community server, its client and user socket, the signed-in
// user, the profile and the notifications, for the whole page. The shell boots it once; the
// Settings screen's account section reads and drives it.
import { create } from 'zustand';
import {
  CloudClient,
  CloudError,
  localTokens,
  normalizeBase,
  readToken,
  sameOrigin,
  type CloudNotification,
  type CloudProfile,
  type CloudSession,
  type CloudUser,
  type FetchFn,
  type PublicConfig,
  type RegisterBody,
} from './cloud';
import { HOSTED_ALIAS, HOSTED_PRIMARY, isDevServer } from './hosted';
import { UserSocket, type SocketState, type UserSocketOptions } from './userSocket';
import { makeAvatar } from './avatar';

export const SERVER_KEY = 'lf.stagehand.cloud.server';
export const COMMUNITY_SERVER_KEY = 'lf.stagehand.communityServer';
export const TOKENS_PREFIX = 'lf.stagehand.cloud.tokens:';
export const NOTIFICATION_PAGE = 30;

export interface AccountState {
  server: string;
  api: CloudClient;
  user: CloudUser | null;
  profile: CloudProfile | null;
  config: PublicConfig | null;
  configFailed: boolean;
  notifications: CloudNotification[];
  hasMore: boolean;
  unread: number;
  socketState: SocketState;
  booted: boolean;
}

/** What the store uses of the page; tests pass local fakes. */
export interface AccountEnv {
  fetch?: FetchFn;
  storage?: Storage;
  WebSocket?: UserSocketOptions['WebSocket'];
  hosted?: readonly [string, string];
  now?: () => number;
  window?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
}

let env: AccountEnv = {};

function storage(): Storage | null {
  try {
    return env.storage ?? globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function writeKey(key: string, v: string): void {
  try {
    storage()?.setItem(key, v);
  } catch {
    /* kept for this page only */
  }
}

/** The hosted primary and alias this page uses. */
export const hostedPair = (): readonly [string, string] => env.hosted ?? [HOSTED_PRIMARY, HOSTED_ALIAS];

export function initialServer(): string {
  const chosen = readKey(SERVER_KEY)?.trim();
  if (chosen) return normalizeBase(chosen);
  const community = readKey(COMMUNITY_SERVER_KEY)?.trim();
  if (community && !isDevServer(normalizeBase(community))) return normalizeBase(community);
  return hostedPair()[0];
}

function makeClient(server: string): CloudClient {
  const opts: ConstructorParameters<typeof CloudClient>[0] = {
    baseUrl: server,
    tokens: localTokens(TOKENS_PREFIX + server, env.storage),
    onAuthChange: (s) => authChanged(client, s),
    hosted: hostedPair(),
  };
  if (env.fetch) opts.fetch = env.fetch;
  if (env.now) opts.now = env.now;
  const client: CloudClient = new CloudClient(opts);
  return client;
}

function freshState(server: string): Omit<AccountState, 'booted'> {
  const api = makeClient(server);
  return {
    server,
    api,
    user: api.signedIn ? api.user : null,
    profile: null,
    config: null,
    configFailed: false,
    notifications: [],
    hasMore: false,
    unread: 0,
    socketState: 'stopped',
  };
}

export const useAccount = create<AccountState>(() => ({ ...freshState(initialServer()), booted: false }));
const get = useAccount.getState;
const set = useAccount.setState;

function authChanged(client: CloudClient, s: CloudSession | null): void {
  if (get().api !== client) return;
  const user = get().user;
  if (!s && user) {
    stopSocket();
    set({ user: null, profile: null, notifications: [], unread: 0, hasMore: false });
  } else if (s && user && s.user?.id === user.id) {
    set({ user: s.user });
  }
}

// --- socket -----------------------------------------------------------------------------------

let socket: { sock: UserSocket; off: (() => void)[] } | null = null;

function startSocket(): void {
  stopSocket();
  const opts: UserSocketOptions = { api: get().api };
  if (env.WebSocket !== undefined) opts.WebSocket = env.WebSocket;
  const sock = new UserSocket(opts);
  const off = [
    sock.onState((s) => set({ socketState: s })),
    sock.on('hello', (m) => typeof m.unread === 'number' && set({ unread: m.unread })),
    sock.on('unread', (m) => typeof m.unread === 'number' && set({ unread: m.unread })),
    sock.on('notification', (m) => {
      const n = m.notification as CloudNotification | undefined;
      if (n && typeof n.id === 'string')
        account.receiveNotification(n, typeof m.unread === 'number' ? m.unread : get().unread);
    }),
  ];
  const w = env.window === undefined ? (typeof window !== 'undefined' ? window : null) : env.window;
  if (w) {
    const online = () => sock.reconnect();
    w.addEventListener('online', online);
    off.push(() => w.removeEventListener('online', online));
  }
  socket = { sock, off };
  sock.start();
}

function stopSocket(): void {
  if (!socket) return;
  const { sock, off } = socket;
  socket = null;
  for (const f of off) f();
  sock.stop();
  set({ socketState: 'stopped' });
}

// --- live listeners ---------------------------------------------------------------------------

const live = new Set<(n: CloudNotification) => void>();
export function onLiveNotification(fn: (n: CloudNotification) => void): () => void {
  live.add(fn);
  return () => live.delete(fn);
}

let profileChanges = 0;
let booting = false;

function applyProfile(p: CloudProfile): void {
  profileChanges++;
  set({ profile: p });
  const api = get().api;
  const u = api.user;
  if (u && p && (p.id === undefined || p.id === u.id)) {
    const user = { ...u, display_name: p.display_name, avatar_url: p.avatar_url };
    api.updateSessionUser(user);
    set({ user });
  }
}

const blankToUndefined = (s: string | undefined | null) => {
  const t = (s ?? '').trim();
  return t ? t : undefined;
};

export const account = {
  /** Replaces the page facilities (tests) and starts over from storage. */
  configure(next: AccountEnv): void {
    stopSocket();
    env = next;
    booting = false;
    profileChanges = 0;
    live.clear();
    set({ ...freshState(initialServer()), booted: false });
  },

  async boot(): Promise<void> {
    if (get().booted || booting) return;
    booting = true;
    set({ booted: true });
    void account.loadConfig();
    if (get().api.signedIn) {
      set({ user: get().api.user });
      startSocket();
      await account.refresh();
    }
  },

  async setServer(address: string): Promise<void> {
    const server = normalizeBase(address);
    writeKey(SERVER_KEY, server);
    if (sameOrigin(server, get().server)) return;
    stopSocket();
    profileChanges = 0;
    set({ ...freshState(server) });
    void account.loadConfig();
    if (get().api.signedIn) {
      startSocket();
      await account.refresh();
    }
  },

  async loadConfig(): Promise<void> {
    const api = get().api;
    try {
      const config = await api.publicConfig();
      if (get().api === api) set({ config: config ?? {}, configFailed: false });
    } catch {
      if (get().api === api) set({ configFailed: true });
    }
  },

  async signIn(login: string, password: string): Promise<void> {
    const s = await get().api.login(login.trim(), password);
    afterSignIn(s);
  },

  async register(r: { username: string; password: string; display_name?: string; email?: string; invite?: string }) {
    const body: RegisterBody = { username: r.username.trim(), password: r.password };
    const dn = blankToUndefined(r.display_name);
    const email = blankToUndefined(r.email);
    const invite = blankToUndefined(r.invite);
    if (dn) body.display_name = dn;
    if (email) body.email = email;
    if (invite) body.invite = readToken(invite)?.token ?? invite;
    const s = await get().api.register(body);
    afterSignIn(s);
  },

  async signOut(): Promise<void> {
    stopSocket();
    const api = get().api;
    set({ user: null, profile: null, notifications: [], unread: 0, hasMore: false });
    await api.logout();
  },

  async refresh(): Promise<void> {
    const api = get().api;
    if (!api.signedIn) return;
    const changesBefore = profileChanges;
    const [user, profile] = await Promise.all([api.me().catch(() => null), api.myProfile().catch(() => null)]);
    if (get().api !== api || !api.signedIn || profileChanges !== changesBefore) return;
    if (user && typeof user.id === 'string') {
      api.updateSessionUser(user);
      set({ user });
    }
    if (profile) set({ profile });
    await account.loadNotifications(false);
  },

  async loadNotifications(more: boolean): Promise<void> {
    const api = get().api;
    if (!api.signedIn) return;
    const shown = get().notifications;
    const last = shown[shown.length - 1];
    const q: { limit: number; before?: number } = { limit: NOTIFICATION_PAGE };
    if (more && last) q.before = last.created_at;
    let page;
    try {
      page = await api.notifications(q);
    } catch {
      return;
    }
    if (get().api !== api || !page || !Array.isArray(page.items)) return;
    const items = more ? [...shown, ...page.items.filter((n) => !shown.some((s) => s.id === n.id))] : page.items;
    const unread = typeof page.unread === 'number' ? page.unread : get().unread;
    set({ notifications: items, unread, hasMore: page.items.length === NOTIFICATION_PAGE });
    socket?.sock.setUnread(unread);
  },

  async markRead(id: string): Promise<void> {
    const before = get().notifications;
    const target = before.find((n) => n.id === id);
    if (!target || target.read_at !== null) return;
    const unreadBefore = get().unread;
    const at = (env.now ?? Date.now)();
    set({
      notifications: before.map((n) => (n.id === id ? { ...n, read_at: at } : n)),
      unread: Math.max(0, unreadBefore - 1),
    });
    try {
      const r = await get().api.markRead({ ids: [id] });
      if (r && typeof r.unread === 'number') set({ unread: r.unread });
    } catch (e) {
      set({
        notifications: get().notifications.map((n) => (n.id === id ? { ...n, read_at: null } : n)),
        unread: unreadBefore,
      });
      throw e;
    }
  },

  async markAllRead(): Promise<void> {
    const at = (env.now ?? Date.now)();
    set({ notifications: get().notifications.map((n) => (n.read_at === null ? { ...n, read_at: at } : n)), unread: 0 });
    try {
      const r = await get().api.markRead({ all: true });
      if (r && typeof r.unread === 'number') set({ unread: r.unread });
    } catch (e) {
      await account.loadNotifications(false);
      throw e;
    }
  },

  async updateProfile(p: { display_name: string; bio: string }): Promise<void> {
    const out = await get().api.updateProfile({ display_name: p.display_name.trim() || null, bio: p.bio });
    applyProfile(out);
  },

  async setAvatarFile(file: Blob): Promise<void> {
    const png = await makeAvatar(file);
    const out = await get().api.setAvatar(png);
    applyProfile(out);
  },

  async removeAvatar(): Promise<void> {
    applyProfile(await get().api.removeAvatar());
  },

  async requestPasswordReset(login: string): Promise<void> {
    await get().api.requestPasswordReset(login.trim());
  },

  async requestVerification(): Promise<boolean> {
    const r = await get().api.requestVerification();
    return !!r?.sent;
  },

  receiveNotification(n: CloudNotification, unread: number): void {
    if (get().notifications.some((s) => s.id === n.id)) {
      set({ unread });
      return;
    }
    set({ notifications: [n, ...get().notifications], unread });
    for (const fn of [...live]) {
      try {
        fn(n);
      } catch (e) {
        console.error('notification listener failed', e);
      }
    }
  },
};

function afterSignIn(s: CloudSession): void {
  profileChanges = 0;
  set({ user: s.user, profile: null, notifications: [], unread: 0, hasMore: false });
  startSocket();
  void account.refresh();
}

export function isUnreachable(e: unknown): boolean {
  if (e instanceof CloudError) return e.status === 0;
  return e instanceof TypeError;
}

export { CloudError };
