// The recorder: watches the session, safety, jam and gig stores, the light stick and the
// simulator, and writes one log entry per run of a show on props, a jam session, a whole set list,
// the phone as a light stick and a simulator run, with a checkpoint of the open run every 15 s,
// when the page is hidden and after an entry was added. The run logic is the `Recorder` class,
// fed with plain views and the current time so that it can be driven step by step.
import type { DeviceRow, JamState, ManifestScene, SetListRun, ShowSummary, VdevStatus } from '../binding/api.gen';
import { simRelay, type SimReport } from '../binding/backend';
import { useGig } from '../gig/gigStore';
import { useJam } from '../jam/jamStore';
import { useSafety } from '../safety/safetyStore';
import { monotonicNow, useSession } from '../session/sessionStore';
import { jamView } from './jamStatus';
import { encodePalette, newEntryId, resampleRows, type EntryKind, type LogEntry, type Rgb } from './model';
import { useShowLog, type ShowLogStore } from './showLogStore';
import { stickStatus } from './stickReport';

export const CHECKPOINT_MS = 15_000;
export const COMPLETE_SLACK_MS = 1_500;
export const JAM_DISCARDS_SHOW_BELOW_MS = 5_000;
export const STICK_SAMPLE_MS = 2_000;
export const SIM_SAMPLE_MS = 1_500;
export const SIM_SETTLE_MS = 60_000;
export const SIM_COMPLETE_SLACK_MS = 2_000;
export const MAX_SAMPLED_ROWS = 400;
export const PALETTE_ROWS = 48;
export const MAX_PALETTE_COLS = 8;
/** The colour of a scene whose colour cannot be read. */
export const SCENE_FALLBACK: Rgb = [255, 143, 46];

export interface TransportView {
  state: 'stop' | 'play' | 'pause' | 'live';
  positionMs: number;
  durationMs: number;
  looping: boolean;
  epoch: number;
  startsInMs: number;
}

/** A prop row of the health record. */
export interface HealthProp {
  mac?: string | null;
  state?: string | null;
  batteryPct?: number | null;
  syncErrUs?: number | null;
}

export interface HealthView {
  running: boolean;
  level: string;
  props: readonly HealthProp[];
}

export interface SessionView {
  transport: TransportView;
  show: Pick<ShowSummary, 'showId' | 'name' | 'durationMs' | 'slots'> | null;
  devicesByMac: Record<string, Pick<DeviceRow, 'state' | 'online' | 'batteryPct' | 'syncErrUs'>>;
  setName: string | null;
  /** The safety store's health record; without a running one the device rows are sampled. */
  health?: HealthView | null;
}

const COUNTED = new Set(['playing', 'armed']);
const DROPPED = new Set(['offline', 'error']);
const HEALTH_COUNTED = new Set(['playing', 'armed', 'unsynced', 'freewheeling']);
const HEALTH_DROPPED = new Set(['offline', 'dark', 'wrong_show', 'taken_over']);
const STICK_ACTIVE = new Set(['playing', 'paused', 'live']);
const STICK_ENDED = new Set(['idle', 'error']);

/** "#rrggbb" as a colour, or none. */
export function hexRgb(v: unknown): Rgb | null {
  const m = typeof v === 'string' ? /^#([0-9a-f]{6})$/i.exec(v.trim()) : null;
  if (!m) return null;
  const n = parseInt(m[1]!, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** The average colour of RGB bytes. */
export function averageRgb(rgb: Uint8Array, pixels = Math.floor(rgb.length / 3)): Rgb {
  let r = 0;
  let g = 0;
  let b = 0;
  const n = Math.min(pixels, Math.floor(rgb.length / 3));
  for (let i = 0; i < n * 3; i += 3) {
    r += rgb[i]!;
    g += rgb[i + 1]!;
    b += rgb[i + 2]!;
  }
  const d = Math.max(1, n);
  return [Math.round(r / d), Math.round(g / d), Math.round(b / d)];
}

interface PropTrack {
  state: string;
  firstBattery: number | null;
  lastBattery: number | null;
}

class Run {
  playedMs = 0;
  countFrom: number | null = null;
  highest = 0;
  counted = new Set<string>();
  props = new Map<string, PropTrack>();
  dropouts = 0;
  alarms = 0;
  best: number | null = null;
  worst: number | null = null;
  scenes = 0;
  sceneKey = '';
  bpm: number | null = null;
  items = 0;
  rows: Rgb[][] = [];
  level = 'ok';

  constructor(
    readonly id: string,
    readonly kind: EntryKind,
    readonly name: string,
    readonly startedAt: number,
    public lengthMs: number,
    readonly setName: string | null,
    readonly showId: string | null,
  ) {}

  played(now: number): number {
    return this.playedMs + (this.countFrom !== null ? Math.max(0, now - this.countFrom) : 0);
  }

  stopCounting(now: number) {
    this.playedMs = this.played(now);
    this.countFrom = null;
  }

  sync(us: number | null | undefined) {
    if (typeof us !== 'number' || !Number.isFinite(us)) return;
    const a = Math.abs(us);
    this.best = this.best === null ? a : Math.min(this.best, a);
    this.worst = this.worst === null ? a : Math.max(this.worst, a);
  }

  batteryUsed(): number | null {
    const used: number[] = [];
    for (const p of this.props.values()) {
      if (p.firstBattery === null || p.lastBattery === null || p.lastBattery > p.firstBattery) continue;
      used.push(p.firstBattery - p.lastBattery);
    }
    if (used.length === 0) return null;
    return Math.round((used.reduce((a, b) => a + b, 0) / used.length) * 10) / 10;
  }

  entry(now: number, completed: boolean, interrupted = false): LogEntry {
    const e: LogEntry = {
      id: this.id,
      kind: this.kind,
      name: this.name,
      number: 0,
      startedAt: this.startedAt,
      playedMs: Math.round(this.played(now)),
      lengthMs: this.lengthMs,
      completed,
      interrupted,
      props: this.kind === 'set' ? 0 : this.counted.size,
      dropouts: this.dropouts,
      alarms: this.alarms,
      bestSyncUs: this.best,
      worstSyncUs: this.worst,
      batteryUsedPct: this.batteryUsed(),
    };
    if (this.setName) e.setName = this.setName;
    if (this.kind === 'jam') {
      e.scenes = this.scenes;
      e.bpm = this.bpm;
    }
    if (this.kind === 'set') e.items = this.items;
    if (this.rows.length >= 2) {
      const rows = this.kind === 'show' ? resampleRows(this.rows, PALETTE_ROWS) : this.rows;
      const p = encodePalette(rows);
      if (p) Object.assign(e, p);
    }
    return e;
  }

  row(r: Rgb[]) {
    if (r.length > 0 && this.rows.length < MAX_SAMPLED_ROWS) this.rows.push(r.slice(0, MAX_PALETTE_COLS));
  }
}

/** A show run that was logged, for the fingerprint palette worked out afterwards. */
export interface LoggedShow {
  entryId: string;
  showId: string;
  slots: number[];
  spanMs: number;
}

export interface RecorderDeps {
  log: ShowLogStore;
  now: () => number;
  id?: (now: number) => string;
  /** The virtual prop's current frame reduced to its average colour (light-stick runs). */
  stickFrame?: () => Promise<Rgb | null>;
  /** The simulator's show position, for its palette rows. */
  simPosition?: () => number | null;
  /** Called after a show run with mapped slots was logged. */
  onShowLogged?: (s: LoggedShow) => void;
}

export class Recorder {
  show: Run | null = null;
  jam: Run | null = null;
  stick: Run | null = null;
  sim: Run | null = null;
  private showSlots: number[] = [];
  private stickSampledAt = -Infinity;
  private stickSampling = false;
  private simReport: SimReport | null = null;
  private simSampledAt = -Infinity;
  private simStoppedAt: number | null = null;
  private endEpoch: number | null = null;
  private jamOn = false;
  private setRun: { setId: string; startedAt: number } | null = null;
  private readonly id: (now: number) => string;

  constructor(private readonly deps: RecorderDeps) {
    this.id = deps.id ?? ((now) => newEntryId(now));
  }

  /** A change of the session: the transport, the open show and the device rows. */
  onSession(v: SessionView): void {
    const now = this.deps.now();
    if (this.jamOn) return;
    const t = v.transport;
    if (!this.show && t.state === 'play' && v.show && t.epoch !== this.endEpoch) {
      this.show = new Run(this.id(now), 'show', v.show.name, now, v.show.durationMs, v.setName, v.show.showId);
      this.showSlots = v.show.slots.filter((x) => x.mac).map((x) => x.slot);
    }
    const run = this.show;
    if (!run) return;
    if (t.state === 'play') {
      if (run.countFrom === null) run.countFrom = now + Math.max(0, t.startsInMs);
      run.highest = Math.max(run.highest, t.positionMs);
      if (t.durationMs > 0) run.lengthMs = t.durationMs;
      this.sample(run, v, true);
      if (!t.looping && run.lengthMs > 0 && t.positionMs >= run.lengthMs) {
        // Only the time up to the end counts, however late the position arrived.
        run.stopCounting(now - (t.positionMs - run.lengthMs));
        this.endEpoch = t.epoch;
        this.endShow(now, v);
      }
      return;
    }
    run.stopCounting(now);
    this.sample(run, v, false);
    if (t.state === 'stop') this.endShow(now, v);
  }

  private sample(run: Run, v: SessionView, playing: boolean) {
    if (v.health?.running) {
      this.sampleHealth(run, v.health, playing);
      return;
    }
    for (const slot of v.show?.slots ?? []) {
      const mac = slot.mac;
      if (!mac) continue;
      const d = v.devicesByMac[mac];
      const state = d ? (d.online ? (d.state ?? 'idle') : 'offline') : 'offline';
      const prev = run.props.get(mac);
      if (COUNTED.has(state)) run.counted.add(mac);
      if (prev && COUNTED.has(prev.state) && DROPPED.has(state)) run.dropouts++;
      if (playing && state === 'playing') run.sync(d?.syncErrUs);
      const battery = typeof d?.batteryPct === 'number' ? d.batteryPct : null;
      run.props.set(mac, {
        state,
        firstBattery: prev?.firstBattery ?? battery,
        lastBattery: battery ?? prev?.lastBattery ?? null,
      });
    }
  }

  /** The health record's prop rows: mapped props with a MAC, their states, sync and battery. */
  private sampleHealth(run: Run, h: HealthView, playing: boolean) {
    for (const p of h.props) {
      const mac = p.mac;
      const state = p.state ?? 'offline';
      if (!mac || state === 'unmapped') continue;
      const prev = run.props.get(mac);
      if (HEALTH_COUNTED.has(state)) run.counted.add(mac);
      if (prev && HEALTH_COUNTED.has(prev.state) && HEALTH_DROPPED.has(state)) run.dropouts++;
      if (playing) run.sync(p.syncErrUs);
      const battery = typeof p.batteryPct === 'number' ? p.batteryPct : null;
      run.props.set(mac, {
        state,
        firstBattery: prev?.firstBattery ?? battery,
        lastBattery: battery ?? prev?.lastBattery ?? null,
      });
    }
    if (h.level === 'alarm' && run.level !== 'alarm') run.alarms++;
    run.level = h.level;
  }

  private endShow(now: number, v: SessionView | null = null) {
    const run = this.show;
    if (!run) return;
    this.show = null;
    const completed = run.lengthMs > 0 && run.highest >= run.lengthMs - COMPLETE_SLACK_MS;
    const added = this.deps.log.getState().add(run.entry(now, completed));
    this.checkpoint();
    const slots = this.showSlots.slice(0, MAX_PALETTE_COLS);
    if (added && slots.length > 0 && run.showId && v?.show?.showId === run.showId) {
      const spanMs = Math.max(1000, Math.min(run.highest, run.lengthMs > 0 ? run.lengthMs : run.highest));
      this.deps.onShowLogged?.({ entryId: added.id, showId: run.showId, slots, spanMs });
    }
  }

  /** A jam status: jam mode on or off, and the scenes playing. */
  onJam(
    running: boolean,
    status: JamState | null,
    showName: string | null,
    setName: string | null,
    props: number,
    scenes: readonly Pick<ManifestScene, 'id' | 'color'>[] = [],
  ) {
    const now = this.deps.now();
    if (running && !this.jamOn) {
      this.jamOn = true;
      if (this.show) {
        if (this.show.played(now) < JAM_DISCARDS_SHOW_BELOW_MS) {
          const id = this.show.id;
          this.show = null;
          const open = this.deps.log.getState().doc.open;
          if (open && open.id === id) this.deps.log.getState().checkpoint(null);
        } else {
          this.show.stopCounting(now);
          this.endShow(now);
        }
      }
      this.jam = new Run(this.id(now), 'jam', showName || 'Jam', now, 0, setName, null);
      this.jam.countFrom = now;
    }
    const jam = this.jam;
    if (!jam) return;
    if (running && status) {
      const key = [status.base, ...status.lanes]
        .filter((l) => l.state === 'playing')
        .map((l) => `${l.lane ?? ''}:${l.effectiveScene ?? l.scene ?? ''}`)
        .sort()
        .join('|');
      if (key !== jam.sceneKey) {
        if (key) {
          jam.scenes++;
          jam.row(sceneColours(status, scenes));
        }
        jam.sceneKey = key;
      }
      if (Number.isFinite(status.bpm)) jam.bpm = Math.round(status.bpm * 10) / 10;
    }
    if (!running && this.jamOn) {
      this.jamOn = false;
      this.jam = null;
      jam.stopCounting(now);
      for (let i = 0; i < props; i++) jam.counted.add(String(i));
      this.deps.log.getState().add(jam.entry(now, true));
      this.checkpoint();
    }
  }

  /** The set run: a finished run of a set becomes one entry. */
  onSet(run: Pick<SetListRun, 'setId' | 'name' | 'phase' | 'count' | 'items'> | null) {
    const now = this.deps.now();
    if (!run) {
      this.setRun = null;
      return;
    }
    if (!this.setRun || this.setRun.setId !== run.setId) this.setRun = { setId: run.setId, startedAt: now };
    if (run.phase === 'finished' && this.setRun.startedAt >= 0) {
      const r = new Run(this.id(now), 'set', run.name, this.setRun.startedAt, 0, run.name, null);
      r.playedMs = now - this.setRun.startedAt;
      const done = (run.items ?? []).filter((i) => i.status === 'done').length;
      r.items = Math.max(done, run.count);
      this.setRun = { setId: run.setId, startedAt: -1 };
      this.deps.log.getState().add(r.entry(now, true));
      this.checkpoint();
    }
  }

  /** The virtual prop's status, looked at once a second while the light stick reports one. */
  onStick(st: Pick<VdevStatus, 'running' | 'name' | 'state' | 'controller' | 'synced' | 'syncErrUs' | 'show'> | null) {
    const now = this.deps.now();
    const active = st !== null && st.running && STICK_ACTIVE.has(st.state);
    if (active && !this.stick) {
      const by = st.controller ? ` · ${st.controller.split(':')[0]}` : '';
      this.stick = new Run(this.id(now), 'stick', `${st.name}${by}`, now, 0, null, null);
      this.stick.counted.add('stick');
    }
    const run = this.stick;
    if (!run) return;
    if (st === null || !st.running || STICK_ENDED.has(st.state)) {
      this.stick = null;
      run.stopCounting(now);
      this.deps.log.getState().add(run.entry(now, true));
      this.checkpoint();
      return;
    }
    if (st.show && st.show.durationMs > 0) run.lengthMs = st.show.durationMs;
    if (st.state !== 'playing') {
      run.stopCounting(now);
      return;
    }
    if (run.countFrom === null) run.countFrom = now;
    if (st.synced) run.sync(st.syncErrUs);
    if (now - this.stickSampledAt >= STICK_SAMPLE_MS && !this.stickSampling && this.deps.stickFrame) {
      this.stickSampledAt = now;
      this.stickSampling = true;
      void this.deps
        .stickFrame()
        .then((c) => c && run.row([c]))
        .catch(() => undefined)
        .finally(() => (this.stickSampling = false));
    }
  }

  /** A play or stop report of the simulator. */
  onSim(r: SimReport) {
    const now = this.deps.now();
    this.simReport = r;
    if (r.playing) {
      if (!this.sim) this.sim = new Run(this.id(now), 'sim', r.showName || 'Simulator', now, r.durationMs, null, null);
      if (r.durationMs > 0) this.sim.lengthMs = r.durationMs;
      if (this.sim.countFrom === null) this.sim.countFrom = now;
      this.simStoppedAt = null;
      this.simTick();
      return;
    }
    if (this.sim && this.sim.countFrom !== null) {
      this.sim.stopCounting(now);
      this.simStoppedAt = now;
    }
  }

  /** Once a second: a palette row while the simulator plays; the entry a minute after a stop. */
  simTick() {
    const run = this.sim;
    if (!run) return;
    const now = this.deps.now();
    if (run.countFrom !== null) {
      const sample = this.simReport?.sample;
      const at = this.deps.simPosition?.() ?? null;
      if (sample && at !== null && now - this.simSampledAt >= SIM_SAMPLE_MS) {
        this.simSampledAt = now;
        const row: Rgb[] = [];
        for (let slot = 0; slot < MAX_PALETTE_COLS; slot++) {
          const c = hexRgb(sample(slot, at));
          if (!c) break;
          row.push(c);
        }
        run.row(row);
      }
      return;
    }
    if (this.simStoppedAt !== null && now - this.simStoppedAt >= SIM_SETTLE_MS) {
      this.sim = null;
      this.simStoppedAt = null;
      const completed = run.lengthMs > 0 && run.playedMs >= run.lengthMs - SIM_COMPLETE_SLACK_MS;
      this.deps.log.getState().add(run.entry(now, completed));
      this.checkpoint();
    }
  }

  /** Stores the open show, jam or stick run as the checkpoint, or clears it. */
  checkpoint() {
    const now = this.deps.now();
    const run = this.show ?? this.jam ?? this.stick;
    this.deps.log.getState().checkpoint(run ? run.entry(now, false) : null);
  }

  open(): boolean {
    return this.show !== null || this.jam !== null || this.stick !== null;
  }
}

/** The colours of up to 8 scenes playing in a jam status (the orange when unreadable). */
export function sceneColours(status: JamState, scenes: readonly Pick<ManifestScene, 'id' | 'color'>[]): Rgb[] {
  const byId = new Map(scenes.map((s) => [s.id, s.color]));
  return [status.base, ...status.lanes]
    .filter((l) => l.state === 'playing')
    .slice(0, MAX_PALETTE_COLS)
    .map((l) => {
      const id = l.effectiveScene ?? l.scene;
      return (id !== null && hexRgb(byId.get(id))) || SCENE_FALLBACK;
    });
}

export function sessionView(): SessionView {
  const s = useSession.getState();
  const t = s.transport;
  const position = t.state === 'play' ? t.showTimeMs + Math.max(0, monotonicNow() - s.transportAt) : t.showTimeMs;
  const gig = useGig.getState().run;
  const current = gig?.items?.[gig.index] as { showId?: string } | undefined;
  return {
    transport: {
      state: t.state,
      positionMs: position,
      durationMs: t.durationMs,
      looping: t.loopStartMs !== null || t.loopEndMs !== null,
      epoch: t.epoch,
      startsInMs: t.startsInMs,
    },
    show: s.session,
    devicesByMac: s.devicesByMac,
    setName: gig && s.session && current?.showId === s.session.showId ? gig.name : null,
    health: healthView(),
  };
}

function healthView(): HealthView {
  const h = useSafety.getState().health;
  return { running: h.running, level: h.level, props: h.props as HealthProp[] };
}

/**
 * The "fingerprint" palette of a logged show: 48 moments spread over the played span, each slot's
 * frame reduced to its average colour, one column per slot.
 */
export async function fingerprintRows(
  s: LoggedShow,
  open: (slot: number) => Promise<{ durationMs: number; frame: (tUs: number) => Uint8Array; close: () => void }>,
): Promise<Rgb[][]> {
  const shows = [];
  try {
    for (const slot of s.slots) shows.push(await open(slot));
    const rows: Rgb[][] = [];
    for (let i = 0; i < PALETTE_ROWS; i++) {
      const ms = (s.spanMs * i) / (PALETTE_ROWS - 1);
      rows.push(shows.map((h) => averageRgb(h.frame(Math.round(Math.min(ms, Math.max(0, h.durationMs - 1)) * 1000)))));
    }
    return rows;
  } finally {
    for (const h of shows) h.close();
  }
}

async function fingerprint(s: LoggedShow, log: ShowLogStore) {
  const backend = useSession.getState().backend;
  if (!backend) return;
  try {
    const { loadSharedEngine } = await import('../explore/engine/engineWasm');
    const engine = await loadSharedEngine();
    const rows = await fingerprintRows(s, async (slot) => {
      const h = engine.openShow(await backend.slotLfsb(slot));
      return { durationMs: h.durationMs, frame: (tUs) => h.render8(tUs), close: () => h.close() };
    });
    // The show may have been closed or changed meanwhile: its slots are then someone else's.
    if (useSession.getState().session?.showId !== s.showId) return;
    const p = encodePalette(rows);
    if (p) log.getState().patch(s.entryId, p);
  } catch (e) {
    console.warn('show log: no fingerprint palette', e);
  }
}

let started = false;

/** Starts the recorder once: loads the log, then follows the stores. */
export async function startRecorder(log: ShowLogStore = useShowLog): Promise<void> {
  if (started) return;
  started = true;
  await log.getState().load();
  let simClock: { nowMs(): number } | null = null;
  const rec = new Recorder({
    log,
    now: () => Date.now(),
    stickFrame: async () => {
      const b = useSession.getState().backend;
      const { decodeVdevFrame } = await import('../explore/lightstick/vdevFrame');
      const f = b ? decodeVdevFrame(await b.vdevFrame(0)) : null;
      return f && f.pixels > 0 ? averageRgb(f.rgb, f.pixels) : null;
    },
    simPosition: () => simClock?.nowMs() ?? null,
    onShowLogged: (s) => void fingerprint(s, log),
  });
  const jamPush = () => {
    const j = jamView();
    const s = useSession.getState();
    const mapped = (s.session?.slots ?? []).filter((x) => x.mac).length;
    const gig = useGig.getState().run;
    rec.onJam(j.running, j.status, s.session?.name ?? null, gig?.name ?? null, mapped, useJam.getState().bank?.scenes);
  };
  useSession.subscribe(() => rec.onSession(sessionView()));
  useSafety.subscribe((st, prev) => {
    if (st.health !== prev.health && rec.show) rec.onSession(sessionView());
  });
  simRelay.on((r) => {
    // The simulator reports only once it exists; its clock gives the show position.
    if (!simClock)
      void import('../explore/sim').then(
        (m) => (simClock = m.simulator().clock),
        () => undefined,
      );
    rec.onSim(r);
  });
  useGig.subscribe((g, p) => {
    if (g.run !== p.run) rec.onSet(g.run);
  });
  jamView.subscribe(jamPush);
  // The position moves without store changes: look once a second so a show's end is seen.
  setInterval(() => {
    if (rec.show || rec.jam) rec.onSession(sessionView());
    if (rec.stick || stickStatus()) rec.onStick(stickStatus());
  }, 1000);
  // The simulator's palette rows come every 1.5 s; its entry a minute after a stop.
  setInterval(() => rec.simTick(), 500);
  setInterval(() => {
    if (rec.open()) rec.checkpoint();
  }, CHECKPOINT_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && rec.open()) rec.checkpoint();
  });
  rec.onSession(sessionView());
  rec.onSet(useGig.getState().run);
}
