// The session store: what every operating screen shows, filled once at start-up from the back
// end's get-commands and kept current by its events. Screens subscribe to single fields and call
// the actions, which call back-end commands through `run`: a failure never propagates, it becomes
// an error toast and an empty result.
import { create } from 'zustand';
import type {
  AppInfo,
  DeviceRow,
  LogLine,
  PermissionStatus,
  PlaybackState,
  PortStatus,
  ProfileStatus,
  Settings,
  ShowEntry,
  ShowSummary,
  SlotUploadResult,
  UploadProgress,
} from '../binding/api.gen';
import type { Backend } from '../binding/backend';
import { writesInTurn } from '../binding/inTurn';
import { showError } from '../errors/classify';
import { pushToast } from '../errors/toasts';
import { setCurrentLang } from '../i18n/current';
import { asLang } from '../i18n/i18n';
import { nav } from '../nav/navStore';

export type Transport = PlaybackState;
export type { DeviceRow, PortStatus, Settings };

export interface LogEntry extends LogLine {
  /** Wall-clock milliseconds when the line arrived. */
  at: number;
}

export const LOG_LIMIT = 200;

/** The settings the page works with until `settings_get` answers. */
export const DEFAULT_SETTINGS: Settings = {
  language: 'cs',
  interfaceIp: null,
  broadcast: true,
  mdns: true,
  latencyOffsetMs: 0,
  keepScreenOn: true,
  countdownS: 3,
  audioOutput: null,
  playAudio: true,
  volume: 1,
  legacyBridge: false,
  uploadConcurrency: 8,
  showNetwork: 'default',
};

export const STOPPED: Transport = {
  state: 'stop',
  showId: '00000000',
  showTimeMs: 0,
  durationMs: 0,
  loopStartMs: null,
  loopEndMs: null,
  blackout: false,
  brightness: 1,
  epoch: 0,
  startsInMs: 0,
  clockStalled: false,
};

export interface SessionData {
  backend: Backend | null;
  ready: boolean;
  info: AppInfo | null;
  settings: Settings;
  screen: string;
  library: ShowEntry[];
  session: ShowSummary | null;
  devices: DeviceRow[];
  devicesByMac: Record<string, DeviceRow>;
  transport: Transport;
  transportAt: number;
  uploads: Record<string, UploadProgress>;
  profiles: Record<string, ProfileStatus>;
  net: PortStatus | null;
  preparing: boolean;
  lastPrepare: SlotUploadResult | null;
  logs: LogEntry[];
  permissions: PermissionStatus | null;
  importing: boolean;
  cueMs: number;
  vdev: unknown;
}

export interface SessionActions {
  init(backend: Backend): Promise<void>;
  run<T>(fn: (backend: Backend) => Promise<T>, successText?: string): Promise<T | undefined>;
  saveSettings(patch: Partial<Settings>): Promise<void>;
  refreshNet(): Promise<void>;
  refreshLibrary(): Promise<void>;
  importPath(path: string): Promise<ShowEntry | undefined>;
  importBytes(bytes: Uint8Array, name: string): Promise<ShowEntry | undefined>;
  importUrl(url: string): Promise<ShowEntry | undefined>;
  deleteShow(id: string): Promise<void>;
  openShow(id: string): Promise<ShowSummary | undefined>;
  closeShow(): Promise<void>;
  prepare(force?: boolean): Promise<SlotUploadResult | null>;
  setMapping(slot: number, mac: string | null): Promise<void>;
  resetMapping(): Promise<void>;
  applyTransport(t: Partial<Transport> | null | undefined): void;
  setCue(ms: number): void;
  setScreen(id: string): void;
  transportStopped(): boolean;
  resetForTests(): void;
}

export type SessionState = SessionData & SessionActions;

function initialData(): SessionData {
  return {
    backend: null,
    ready: false,
    info: null,
    settings: { ...DEFAULT_SETTINGS },
    screen: 'home',
    library: [],
    session: null,
    devices: [],
    devicesByMac: {},
    transport: { ...STOPPED },
    transportAt: 0,
    uploads: {},
    profiles: {},
    net: null,
    preparing: false,
    lastPrepare: null,
    logs: [],
    permissions: null,
    importing: false,
    cueMs: 0,
    vdev: null,
  };
}

// The clocks: monotonic page time for the transport, wall-clock time for the log. Tests set them.
let monotonic: () => number = () => performance.now();
let wallClock: () => number = () => Date.now();
export function setSessionClocks(c: { monotonic?: () => number; wall?: () => number }): void {
  if (c.monotonic) monotonic = c.monotonic;
  if (c.wall) wallClock = c.wall;
}
export function monotonicNow(): number {
  return monotonic();
}

let unsubscribe: (() => Promise<void>) | null = null;

/** A list of rows keyed by their `mac`. */
export function byMac<T extends { mac: string }>(rows: readonly T[] | null | undefined): Record<string, T> {
  const out: Record<string, T> = {};
  for (const r of rows ?? []) if (r && typeof r.mac === 'string') out[r.mac] = r;
  return out;
}

const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

const get = () => useSession.getState();
const set = (p: Partial<SessionData>) => useSession.setState(p);

function applySettings(settings: Settings | null | undefined) {
  if (!settings) return;
  set({ settings: { ...DEFAULT_SETTINGS, ...settings } });
  if (settings.language !== undefined) setCurrentLang(asLang(settings.language));
}

function setDevices(rows: unknown) {
  const devices = listOf<DeviceRow>(rows);
  set({ devices, devicesByMac: byMac(devices) });
}

function appendLog(line: LogLine | null | undefined) {
  if (!line) return;
  const entry: LogEntry = { level: line.level, message: line.message, at: wallClock() };
  const logs = get().logs;
  set({ logs: [...logs.slice(-(LOG_LIMIT - 1)), entry] });
  if (line.level === 'error') showError(line.message);
}

async function importWith(fn: (b: Backend) => Promise<ShowEntry>): Promise<ShowEntry | undefined> {
  set({ importing: true });
  const entry = await actions.run(fn);
  set({ importing: false });
  if (entry) {
    pushToast('success', `✓ ${entry.name}`);
    await actions.refreshLibrary();
  }
  return entry;
}

/** Reads the open session again after a failed close or delete: the back end may still hold it. */
async function rereadSession(): Promise<void> {
  const b = get().backend;
  if (!b) return;
  try {
    set({ session: (await b.sessionGet()) ?? null });
  } catch {
    /* the session keeps its last known value */
  }
}

const ok = () => true as const;

// Settings saves carry the whole record: one at a time, the newest answer shown.
let settingsWrites = writesInTurn();

const actions: SessionActions = {
  async init(backend) {
    if (get().ready) return;
    set({ backend });
    await unsubscribe?.();
    unsubscribe = backend.subscribe({
      devices: setDevices,
      transport: (t) => actions.applyTransport(t),
      session: (s) => set({ session: s ?? null }),
      uploads: (u) => set({ uploads: byMac(listOf<UploadProgress>(u)) }),
      profiles: (p) => set({ profiles: byMac(listOf<ProfileStatus>(p)) }),
      net: (n) => set({ net: n ?? null }),
      library: (l) => set({ library: listOf<ShowEntry>(l) }),
      log: appendLog,
      openFile: (path) => {
        if (typeof path === 'string' && path) void actions.importPath(path);
      },
      vdev: (v) => set({ vdev: v ?? null }),
    });
    const soft = <T>(p: Promise<T>, fallback: T) => p.catch(() => fallback);
    const [info, settings, library, sess, devices, transport, permissions, net] = await Promise.all([
      backend.appInfo(),
      backend.settingsGet(),
      backend.libraryList(),
      backend.sessionGet(),
      backend.devicesList(),
      backend.transportGet(),
      soft<PermissionStatus | null>(backend.checkPermissions(), null),
      soft<PortStatus | null>(backend.netStatus(), null),
    ]);
    const list = listOf<DeviceRow>(devices);
    set({
      info: info ?? null,
      library: listOf<ShowEntry>(library),
      session: sess ?? null,
      devices: list,
      devicesByMac: byMac(list),
      permissions: permissions ?? null,
      net: net ?? null,
      ready: true,
    });
    applySettings(settings);
    if (sess) nav.tab('play');
    actions.applyTransport(transport);
    const pending = await soft(backend.takePendingOpenFiles(), [] as string[]);
    for (const path of listOf<string>(pending)) if (typeof path === 'string' && path) await actions.importPath(path);
  },

  async run(fn, successText) {
    const backend = get().backend;
    if (!backend) return undefined;
    try {
      const out = await fn(backend);
      if (successText) pushToast('success', successText);
      return out;
    } catch (e) {
      showError(e);
      return undefined;
    }
  },

  async saveSettings(patch) {
    const merged: Settings = { ...get().settings, ...patch };
    applySettings(merged);
    const stored = await settingsWrites(() => actions.run((b) => b.settingsSet(merged)));
    if (stored.value && stored.newest) applySettings(stored.value);
    await actions.refreshNet();
  },

  async refreshNet() {
    const b = get().backend;
    if (!b) return;
    try {
      const net = await b.netStatus();
      if (net) set({ net });
    } catch {
      /* the network line keeps its last value */
    }
  },

  async refreshLibrary() {
    const list = await actions.run((b) => b.libraryList());
    // Any list answers, an empty one too: otherwise a deleted last show would stay listed.
    if (Array.isArray(list)) set({ library: list });
  },

  importPath: (path) => importWith((b) => b.libraryImportPath(path)),
  importBytes: (bytes, name) => importWith((b) => b.libraryImportBytes(bytes, name)),
  importUrl: (url) => importWith((b) => b.libraryImportUrl(url)),

  async deleteShow(id) {
    const done = await actions.run((b) => b.libraryDelete(id).then(ok));
    if (done) {
      if (get().session?.entry?.id === id) set({ session: null });
    } else {
      await rereadSession();
    }
    await actions.refreshLibrary();
  },

  async openShow(id) {
    const s = await actions.run((b) => b.showOpen(id));
    if (!s) return undefined;
    set({ session: s, lastPrepare: null, cueMs: 0 });
    nav.tab('play');
    await actions.refreshLibrary();
    return s;
  },

  async closeShow() {
    const done = await actions.run((b) => b.showClose().then(ok));
    if (!done) {
      await rereadSession();
      return;
    }
    set({ session: null });
    nav.push('shows');
  },

  async prepare(force = false) {
    set({ preparing: true });
    const result = await actions.run((b) => b.preflightRun(force, null));
    set({ preparing: false, lastPrepare: result ?? null });
    await rereadSession();
    return result ?? null;
  },

  async setMapping(slot, mac) {
    const s = await actions.run((b) => b.mappingSet(slot, mac));
    if (s) set({ session: s });
  },

  async resetMapping() {
    const s = await actions.run((b) => b.mappingReset());
    if (s) set({ session: s });
  },

  applyTransport(t) {
    const next: Transport = { ...STOPPED, ...(t ?? {}) };
    set({ transport: next, transportAt: sampleTime(get().transport, get().transportAt, next, monotonic()) });
  },

  setCue(ms) {
    set({ cueMs: Math.max(0, ms) });
  },

  setScreen(id) {
    nav.push(id);
  },

  transportStopped() {
    return get().transport.state === 'stop';
  },

  resetForTests() {
    const old = unsubscribe;
    unsubscribe = null;
    void old?.();
    monotonic = () => performance.now();
    wallClock = () => Date.now();
    settingsWrites = writesInTurn();
    useSession.setState({ ...initialData(), ...actions }, true);
  },
};

export const useSession = create<SessionState>()(() => ({ ...initialData(), ...actions }));

/** The store's actions, for code outside React. */
export const session = actions;

nav.listen((top) => {
  if (get().screen !== top.id) set({ screen: top.id });
});

/**
 * The page time a transport sample counts from. A report reaches the page some time after the back
 * end made it, so taken at its word each one puts show time 0 a little late; within one playing
 * timeline (show and epoch: every play, seek, pause and loop change moves the epoch on) the earliest
 * start seen is the truest, and a report delayed behind a newer one (a busy machine) never winds the
 * position or the countdown back. The sample then counts from where that earliest start puts it.
 */
export function sampleTime(prev: Transport, prevAt: number, next: Transport, receivedAt: number): number {
  const sameTimeline =
    prev.state === 'play' && next.state === 'play' && prev.showId === next.showId && prev.epoch === next.epoch;
  if (!sameTimeline) return receivedAt;
  const start = Math.min(prevAt - prev.showTimeMs, receivedAt - next.showTimeMs);
  return start + next.showTimeMs;
}

/** The show position estimated from a transport sample received at `receivedAt`, at `now`. */
export function estimateShowTime(t: Transport, receivedAt: number, now: number): number {
  if (t.state !== 'play') return t.showTimeMs;
  const elapsed = Math.max(0, now - receivedAt);
  if (elapsed < t.startsInMs) return Math.max(0, t.showTimeMs + t.startsInMs);
  let ms = t.showTimeMs + elapsed;
  const { loopStartMs: a, loopEndMs: b } = t;
  if (a !== null && b !== null && b > a && ms >= b) ms = a + ((ms - a) % (b - a));
  return t.durationMs === 0 ? ms : Math.min(ms, t.durationMs);
}

/** The position every display shows: the cue while stopped, else the estimate. */
export function currentShowTime(s: Pick<SessionData, 'transport' | 'transportAt' | 'cueMs'>, now: number): number {
  if (s.transport.state === 'stop') return s.cueMs;
  return estimateShowTime(s.transport, s.transportAt, now);
}

/** The countdown still to run before the show starts, in milliseconds. */
export function countdownRemaining(t: Transport, receivedAt: number, now: number): number {
  if (t.state !== 'play') return 0;
  return Math.max(0, t.startsInMs - (now - receivedAt));
}
