// The gig store: everything of gig mode the page shows — set lists and the running set, set
// preflight, the show-control view, this instance as a remote-control primary and as a remote.
// The back end owns the run; the store only mirrors its answers and events. Filled by `init` once
// the session store is ready; actions call commands through the session store's `run`.
import { create } from 'zustand';
import type {
  ChaseStatusView,
  GigStatusView,
  PreflightResult,
  RemoteClientStatus,
  RemoteCommand,
  RemoteHostRow,
  RemoteHostSettings,
  RemoteHostView,
  RemotePermissions,
  RemoteServerStatus,
  ResumeHint,
  SetList,
  SetListRun,
  SetlistsView,
  ShowCtlSettings,
  ShowCtlStatus,
  ShowEntry,
} from '../binding/api.gen';
import type { Backend } from '../binding/backend';
import { writesInTurn } from '../binding/inTurn';
import { monotonicNow, session, useSession } from '../session/sessionStore';

export type GigTab = 'setlist' | 'checklist' | 'remote';
export type RunPhase = SetListRun['phase'];

export interface PreflightProgress {
  setId: string;
  done: number;
  total: number;
  name: string;
}

export interface GigData {
  tab: GigTab;
  showctl: GigStatusView | null;
  chase: ChaseStatusView | null;
  sets: SetList[];
  run: SetListRun | null;
  /** Monotonic page time when `run` arrived. */
  runAt: number;
  resume: ResumeHint | null;
  preflightProgress: PreflightProgress | null;
  preflightReport: PreflightResult | null;
  preflighting: string | null;
  remoteHost: RemoteHostView | null;
  remote: RemoteClientStatus | null;
  /** Monotonic page time when `remote` arrived: the sample time of the mirrored transport. */
  remoteAt: number;
  discovered: RemoteHostRow[];
  discovering: boolean;
  busy: boolean;
}

export const DISCOVER_TIMEOUT_MS = 2500;
export const DEFAULT_REMOTE_PORT = 45470;

function initialData(): GigData {
  return {
    tab: 'setlist',
    showctl: null,
    chase: null,
    sets: [],
    run: null,
    runAt: 0,
    resume: null,
    preflightProgress: null,
    preflightReport: null,
    preflighting: null,
    remoteHost: null,
    remote: null,
    remoteAt: 0,
    discovered: [],
    discovering: false,
    busy: false,
  };
}

export const useGig = create<GigData>(() => initialData());

const get = () => useGig.getState();
const set = (p: Partial<GigData>) => useGig.setState(p);
const backend = () => useSession.getState().backend;
const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

function applyShowctl(v: GigStatusView | null | undefined) {
  if (!v) return;
  set({ showctl: v, chase: v.chase ?? null });
}

function applyRun(run: SetListRun | null | undefined) {
  set({ run: run ?? null, runAt: monotonicNow() });
}

function applyRemote(r: RemoteClientStatus | null | undefined) {
  set({ remote: r ?? null, remoteAt: monotonicNow() });
}

// The back end sends an event for every change of the remote status before it answers a call, so
// an answer is older than any event that came while the call was out: the answer then only fills
// in when no event came (the first state push often overtakes the answer to remote_connect).
let remoteEvents = 0;
function applyRemoteAnswer(r: RemoteClientStatus | null | undefined, eventsBefore: number) {
  if (remoteEvents === eventsBefore) applyRemote(r);
}

// A write's answer and an lf://remote-host event are newer than any remote-host read still out
// when they came: such a read's answer is the state from before them and is dropped.
let hostUpdates = 0;
function applyHost(v: RemoteHostView | null | undefined) {
  if (!v) return;
  hostUpdates++;
  set({ remoteHost: v });
}
function applyHostRead(v: RemoteHostView | null | undefined, updatesBefore: number) {
  if (v && hostUpdates === updatesBefore) set({ remoteHost: v });
}

function applySetlists(v: SetlistsView | null | undefined) {
  set({ sets: listOf<SetList>(v?.sets), run: v?.run ?? null, resume: v?.resume ?? null, runAt: monotonicNow() });
}

/** Reads the set lists and the run again: after a refused end or delete the back end still holds them. */
async function rereadSetlists(): Promise<void> {
  const b = backend();
  if (!b) return;
  try {
    applySetlists(await b.setlistsGet());
  } catch {
    /* the lists keep their last known value */
  }
}

let unsubscribe: (() => Promise<void>) | null = null;
let started = false;
// Show-control saves carry the whole record: one at a time, the newest answer shown.
let showctlWrites = writesInTurn();

const ok = () => true as const;

export const gig = {
  async init(b: Backend): Promise<void> {
    if (started) return;
    started = true;
    unsubscribe = b.subscribe({
      showctl: (s) => {
        const cur = get().showctl;
        if (cur) set({ showctl: { ...cur, status: s as ShowCtlStatus } });
      },
      chase: (c) => {
        const cur = get().showctl;
        const chase = (c ?? null) as ChaseStatusView | null;
        set({ chase, ...(cur && chase ? { showctl: { ...cur, chase } } : {}) });
      },
      setlists: (s) => set({ sets: listOf<SetList>(s) }),
      setrun: (r) => applyRun(r as SetListRun | null),
      setPreflight: (p) => set({ preflightProgress: (p ?? null) as PreflightProgress | null }),
      remoteHost: (s) => {
        const cur = get().remoteHost;
        if (cur) applyHost({ ...cur, status: s as RemoteServerStatus });
      },
      remote: (r) => {
        remoteEvents++;
        applyRemote(r as RemoteClientStatus | null);
      },
      session: () => void gig.refreshShowctl(),
    });
    const soft = <T>(p: () => Promise<T>): Promise<T | null> => p().catch(() => null);
    const eventsBefore = remoteEvents;
    const hostBefore = hostUpdates;
    const [showctl, lists, host, remote] = await Promise.all([
      soft(() => b.showctlGet()),
      soft(() => b.setlistsGet()),
      soft(() => b.remoteHostGet()),
      soft(() => b.remoteGet()),
    ]);
    set({
      showctl: showctl ?? null,
      chase: showctl?.chase ?? null,
      sets: listOf<SetList>(lists?.sets),
      run: lists?.run ?? null,
      resume: lists?.resume ?? null,
      runAt: monotonicNow(),
    });
    applyHostRead(host, hostBefore);
    applyRemoteAnswer(remote, eventsBefore);
  },

  setTab(tab: GigTab) {
    set({ tab });
  },

  async refreshShowctl(): Promise<void> {
    const b = backend();
    if (!b) return;
    try {
      applyShowctl(await b.showctlGet());
    } catch {
      /* the view keeps its last value */
    }
  },

  async saveShowctl(settings: ShowCtlSettings): Promise<boolean> {
    const v = await showctlWrites(() => session.run((b) => b.showctlSet(settings)));
    if (v.value) {
      if (v.newest) applyShowctl(v.value);
      return true;
    }
    await gig.refreshShowctl();
    return false;
  },

  async armDmx(on: boolean): Promise<void> {
    applyShowctl(await session.run((b) => b.showctlDmxArm(on)));
  },

  async dmxSafe(): Promise<void> {
    applyShowctl(await session.run((b) => b.showctlDmxSafe()));
  },

  async saveSet(list: SetList): Promise<SetList | undefined> {
    const saved = await session.run((b) => b.setlistSave(list));
    if (!saved) return undefined;
    const sets = get().sets;
    const i = sets.findIndex((s) => s.id === saved.id);
    set({ sets: i >= 0 ? sets.map((s, j) => (j === i ? saved : s)) : [...sets, saved] });
    return saved;
  },

  async deleteSet(id: string): Promise<boolean> {
    const done = await session.run((b) => b.setlistDelete(id).then(ok));
    if (!done) {
      // Refused: the set may still exist and even run in the back end; show what it holds.
      await rereadSetlists();
      return false;
    }
    const run = get().run;
    set({ sets: get().sets.filter((s) => s.id !== id), ...(run?.setId === id ? { run: null } : {}) });
    return true;
  },

  async startSet(id: string, index?: number): Promise<void> {
    set({ busy: true, resume: null });
    const run = await session.run((b) => b.setlistStart(id, index ?? null));
    set({ busy: false });
    if (run) applyRun(run);
  },

  async go(): Promise<void> {
    await session.run((b) => b.setlistGo());
  },

  async next(): Promise<void> {
    const run = await session.run((b) => b.setlistNext());
    if (run) applyRun(run);
  },

  async prev(): Promise<void> {
    const run = await session.run((b) => b.setlistPrev());
    if (run) applyRun(run);
  },

  async jump(index: number): Promise<void> {
    const run = await session.run((b) => b.setlistJump(index));
    if (run) applyRun(run);
  },

  async endSet(): Promise<boolean> {
    const done = await session.run((b) => b.setlistEnd().then(ok));
    if (!done) {
      // Refused: the set may still run in the back end, so the runner stays in front.
      await rereadSetlists();
      return false;
    }
    set({ run: null });
    return true;
  },

  async handoff(id: string, index: number | null): Promise<boolean> {
    set({ busy: true, resume: null });
    const run = await session.run((b) => b.setlistHandoff(id, index));
    set({ busy: false });
    if (run) applyRun(run);
    return run !== undefined;
  },

  async preflightSet(id: string): Promise<void> {
    set({ preflighting: id, preflightProgress: null, preflightReport: null });
    const report = await session.run((b) => b.setlistPreflight(id));
    set({ preflightReport: report ?? null, preflighting: null });
  },

  closePreflight() {
    set({ preflightReport: null, preflightProgress: null });
  },

  // ---- remote control: this instance as a primary

  async refreshRemoteHost(): Promise<void> {
    const b = backend();
    if (!b) return;
    const updatesBefore = hostUpdates;
    try {
      applyHostRead(await b.remoteHostGet(), updatesBefore);
    } catch {
      /* the section keeps its last value */
    }
  },

  async saveRemoteHost(settings: RemoteHostSettings): Promise<void> {
    const v = await session.run((b) => b.remoteHostSet(settings));
    if (v) applyHost(v);
    else await gig.refreshRemoteHost();
  },

  async openPairing(): Promise<void> {
    applyHost(await session.run((b) => b.remotePairingOpen()));
  },

  async closePairing(): Promise<void> {
    applyHost(await session.run((b) => b.remotePairingClose()));
  },

  async setClientPermissions(id: string, permissions: RemotePermissions): Promise<void> {
    applyHost(await session.run((b) => b.remoteClientPermissions(id, permissions)));
  },

  async forgetClient(id: string): Promise<void> {
    applyHost(await session.run((b) => b.remoteClientForget(id)));
  },

  // ---- remote control: this instance as a remote

  async discover(): Promise<void> {
    set({ discovering: true });
    const rows = await session.run((b) => b.remoteDiscover(DISCOVER_TIMEOUT_MS));
    set({ discovering: false, discovered: listOf<RemoteHostRow>(rows) });
  },

  /** Connects to a primary; a failure is no toast: the status's error shows in the panel. */
  async connect(host: string | null, port: number | null, code: string | null, id: string | null): Promise<boolean> {
    const b = backend();
    if (!b) return false;
    const eventsBefore = remoteEvents;
    try {
      applyRemoteAnswer(await b.remoteConnect({ host, port, code, id }), eventsBefore);
      return true;
    } catch {
      try {
        const r = await b.remoteGet();
        if (r) applyRemoteAnswer(r, eventsBefore);
      } catch {
        /* the panel keeps its last status */
      }
      return false;
    }
  },

  async disconnect(): Promise<void> {
    const eventsBefore = remoteEvents;
    const r = await session.run((b) => b.remoteDisconnect());
    if (r) applyRemoteAnswer(r, eventsBefore);
  },

  async forgetPrimary(id: string): Promise<void> {
    await session.run((b) => b.remoteForget(id));
    await gig.discover();
  },

  async command(command: RemoteCommand): Promise<boolean> {
    const done = await session.run((b) => b.remoteCommand(command).then(ok));
    return done === true;
  },

  resetForTests() {
    const old = unsubscribe;
    unsubscribe = null;
    started = false;
    showctlWrites = writesInTurn();
    void old?.();
    useGig.setState(initialData(), true);
  },
};

// ---- derived values

type Library = readonly (Pick<ShowEntry, 'id' | 'durationMs'> & { showId?: string })[];

/** Durations by library id; an item naming a show by its show id is found too, the library id first. */
function libraryById(library: Library): Map<string, number> {
  const out = new Map<string, number>();
  for (const e of library) if (e.showId && !out.has(e.showId)) out.set(e.showId, e.durationMs);
  for (const e of library) out.set(e.id, e.durationMs);
  return out;
}

/** The library entry an item names: by library id, else by show id. */
export function findEntry<E extends { id: string; showId?: string }>(library: readonly E[], id: string): E | undefined {
  return library.find((e) => e.id === id) ?? library.find((e) => e.showId === id);
}

/** The set's length: every item's show plus the gaps that follow an auto item, except after the last. */
export function setDurationMs(list: Pick<SetList, 'items'>, library: Library): number {
  const byId = libraryById(library);
  let total = 0;
  list.items.forEach((it, i) => {
    total += byId.get(it.showId) ?? 0;
    if (i < list.items.length - 1 && it.after === 'auto') total += it.gapMs;
  });
  return total;
}

/** The items whose show is not in the library. */
export function missingItems(list: Pick<SetList, 'items'>, library: Library): number {
  const byId = libraryById(library);
  return list.items.filter((it) => !byId.has(it.showId)).length;
}

/** The countdown still to run in the run's countdown phase, else 0. */
export function runCountdownMs(run: SetListRun | null, runAt: number, now: number): number {
  if (!run || run.phase !== 'countdown' || run.countdownMs === null) return 0;
  return Math.max(0, run.countdownMs - (now - runAt));
}

/** Whether moving on to another item asks first: only while a show plays or a jam runs. */
export function nextNeedsConfirm(phase: RunPhase): boolean {
  return phase === 'playing' || phase === 'jamming';
}

/** While loading or preparing the run takes no navigation. */
export function runBusy(phase: RunPhase): boolean {
  return phase === 'loading' || phase === 'preparing';
}

export type ChipTone = 'accent' | 'success' | 'warning' | 'neutral' | 'danger';
export const PHASE_TONE: Record<RunPhase, ChipTone> = {
  loading: 'accent',
  preparing: 'accent',
  ready: 'success',
  countdown: 'warning',
  playing: 'success',
  jamming: 'success',
  finished: 'neutral',
  error: 'danger',
};

/** The main button's text key when not playing or jamming. */
export function goLabelKey(run: SetListRun): string {
  if (run.phase === 'countdown') return 'run.startNow';
  if (run.items[run.index]?.kind === 'jam') return 'run.startJam';
  return 'run.go';
}

/** Whole seconds of a countdown, rounded up. */
export const countdownSeconds = (ms: number) => Math.ceil(Math.max(0, ms) / 1000);

let counter = 0;
/** A fresh item id: "new", the current time in base 36 and a counter in base 36. */
export function newItemId(now: number = Date.now()): string {
  counter += 1;
  return `new${now.toString(36)}${counter.toString(36)}`;
}
