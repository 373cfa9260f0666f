// Gig mode of the demo back end: show-control settings and status with timecode text, set lists
// with their 250 ms runner and set preflight, the props' radio settings and a simulated show box.
import type {
  GigStatusView,
  PlaybackState,
  PreflightItem,
  RadioStatusView,
  SetItem,
  SetList,
  SetListRun,
  ShowBoxStatusView,
  ShowCtlSettings,
  ShowEntry,
  ShowSummary,
  SlotUploadResult,
  CueView,
  DeviceRow,
} from '../binding/api.gen';
import type { EventName } from '../binding/commands';
import type { DemoTimers } from './demoBackend';
import type { DemoRandom } from './rng';

export interface GigContext {
  now(): number;
  jam: { running(): boolean; start(): void; end(): void };
  timers: DemoTimers;
  rng: DemoRandom;
  emit(name: EventName, payload: unknown): void;
  language(): string;
  library(): ShowEntry[];
  session(): ShowSummary | null;
  transport(): PlaybackState;
  devices(): DeviceRow[];
  openShow(id: string): Promise<ShowSummary>;
  preflight(force: boolean): Promise<SlotUploadResult>;
  play(fromMs: number | null, countdownS: number | null): Promise<PlaybackState>;
  pause(): Promise<PlaybackState>;
  stop(): Promise<PlaybackState>;
  setBrightness(v: number): Promise<PlaybackState>;
}

const fail = (message: string): never => {
  throw new Error(message);
};
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const FPS = [24, 25, 29.97, 30];

/** The timecode text the program writes: drop-frame numbering at 29.97, exact integer steps. */
export function timecodeText(ms: number, fps: number): string {
  const t = BigInt(Math.max(0, Math.floor(ms * 1000))); // microseconds
  const rate = FPS.find((f) => Math.abs(f - fps) < 0.01) ?? 30;
  let frames: bigint;
  let nominal = 30n;
  if (rate === 24) {
    frames = (t * 24n) / 1_000_000n;
    nominal = 24n;
  } else if (rate === 25) {
    frames = t / 40_000n;
    nominal = 25n;
  } else if (rate === 29.97) {
    frames = (t * 30_000n) / 1_001_000_000n;
    const d = frames / 17_982n;
    const m = frames % 17_982n;
    frames += 18n * d + (m < 2n ? 0n : 2n * ((m - 2n) / 1_798n));
  } else frames = (t * 30n) / 1_000_000n;
  const s = frames / nominal;
  const two = (v: bigint) => v.toString().padStart(2, '0');
  return `${two((s / 3600n) % 24n)}:${two((s / 60n) % 60n)}:${two(s % 60n)}${rate === 29.97 ? ';' : ':'}${two(frames % nominal)}`;
}

type Phase = SetListRun['phase'];
interface Run {
  set: SetList;
  index: number;
  phase: Phase;
  message: string | null;
  gapUntil: number | null;
  prepare: SetListRun['prepare'];
  done: boolean[];
  busy: boolean;
}

const RADIO_DEFAULT = (): RadioStatusView => ({
  supported: true,
  mode: 'wifi',
  channel: 1,
  group: 0,
  espnowUp: false,
  hub: false,
});

export const SHOWBOX_ADDRESS = '192.168.4.1:80';
const SHOWBOX_MAC = '02:4C:46:53:42:01';

export function createDemoGig(ctx: GigContext) {
  let showctl: ShowCtlSettings = {
    timecodeOut: 'bundle',
    timecodeTarget: '255.255.255.255',
    timecodeFps: null,
    timecodeOffsetMs: null,
    chase: 'bundle',
    chasePort: 6454,
    chaseFreewheelMs: 8000,
    chaseOnLoss: 'continue',
    osc: { enabled: false, port: 9000, feedback: [] },
    dmx: 'bundle',
    dmxHost: null,
  };
  let dmxArmed = false;
  let dmxSafe = false;
  let lastTransport: PlaybackState = ctx.transport();
  const sets = new Map<string, SetList>();
  let demoSetMade = false;
  let run: Run | null = null;

  // ---- show control ----------------------------------------------------------------------------
  function chase() {
    const active = showctl.chase === 'on';
    return {
      active,
      clockInstalled: active && ctx.session() !== null,
      status: active
        ? {
            state: 'idle',
            positionUs: null,
            lastTimecode: null,
            fps: null,
            packets: 0,
            jumps: 0,
            source: null,
            localPort: showctl.chasePort,
          }
        : null,
      error: null,
      lastEvent: null,
      timecodeLost: false,
    };
  }
  function gigView(): GigStatusView {
    const hasSession = ctx.session() !== null;
    const enabled = showctl.chase !== 'on' && hasSession && showctl.timecodeOut === 'on';
    const fps = showctl.timecodeFps ?? 25;
    const offset = showctl.timecodeOffsetMs ?? 0;
    const t = ctx.transport();
    const moving = t.state === 'play' || t.state === 'pause';
    return {
      settings: structuredClone(showctl),
      status: {
        timecode: { enabled, target: showctl.timecodeTarget, fps, startOffsetMs: offset },
        timecodeRunning: enabled,
        timecodeNow: enabled && moving ? timecodeText(t.showTimeMs + offset, fps) : null,
        dmxAvailable: false,
        dmxRunning: false,
        dmxArmed,
        dmxSafeLatched: dmxSafe,
        dmxChannels: 0,
        dmxOutput: null,
        dmxError: null,
        osc: structuredClone(showctl.osc),
        oscRunning: showctl.osc.enabled,
        oscPort: showctl.osc.enabled ? showctl.osc.port : null,
        oscSubscribers: [],
        oscError: null,
      },
      chase: chase() as GigStatusView['chase'],
      bundleTimecode: hasSession ? { artnetOut: false, fps: 25, startOffsetMs: 0, chase: 'off' } : null,
      bundleDmx: null,
    };
  }

  // ---- set lists -------------------------------------------------------------------------------
  const hex12 = () =>
    Array.from({ length: 12 }, () => Math.floor(ctx.rng.draw() * 16) % 16)
      .map((d) => d.toString(16))
      .join('');
  const findShow = (showId: string) => ctx.library().find((e) => e.showId === showId || e.id === showId) ?? null;
  function makeDemoSet() {
    if (demoSetMade) return;
    const lib = ctx.library();
    const show = lib.find((e) => e.source === 'demo') ?? lib[0];
    if (!show) return;
    demoSetMade = true;
    const cs = ctx.language() === 'cs';
    const t = Math.round(ctx.now());
    const item = (
      id: string,
      notes: string,
      brightness: number | null,
      latency: number,
      after: 'go' | 'auto',
      gap: number,
    ) =>
      ({
        id,
        showId: show.showId,
        kind: 'show',
        notes,
        brightness,
        latencyAdjustMs: latency,
        after,
        gapMs: gap,
      }) as SetItem;
    sets.set('demo-friday', {
      id: 'demo-friday',
      name: cs ? 'Páteční koncert · Staroměstské náměstí' : 'Friday gig · Old Town Square',
      notes: cs ? 'Příjezd 18:00 · show 21:30' : 'Load-in 18:00 · show 21:30',
      items: [
        item('demo-1', cs ? 'Úvod — po bubnech' : 'Opening — after the drums', 0.8, 0, 'auto', 8000),
        item('demo-2', cs ? 'Duo' : 'Duo set', null, 20, 'go', 5000),
        item(
          'demo-3',
          cs ? 'Finále — nejdřív kontrola požární bezpečnosti' : 'Finale — fire safety check first',
          1,
          0,
          'go',
          5000,
        ),
      ],
      createdAt: t,
      updatedAt: t,
    });
  }
  const allSets = () => [...sets.values()].map((s) => structuredClone(s));

  function runView(): SetListRun | null {
    if (!run) return null;
    const r = run;
    return {
      setId: r.set.id,
      name: r.set.name,
      notes: r.set.notes,
      index: r.index,
      count: r.set.items.length,
      phase: r.phase,
      message: r.message,
      countdownMs:
        r.phase === 'countdown' && r.gapUntil !== null ? Math.max(0, Math.round(r.gapUntil - ctx.now())) : null,
      prepare: r.prepare ? structuredClone(r.prepare) : null,
      items: r.set.items.map((it, i) => {
        const e = findShow(it.showId);
        return {
          id: it.id,
          showId: it.showId,
          kind: it.kind ?? 'show',
          name: e?.name ?? '?',
          durationMs: e?.durationMs ?? 0,
          missing: e === null,
          notes: it.notes,
          brightness: it.brightness,
          latencyAdjustMs: it.latencyAdjustMs,
          after: it.after,
          gapMs: it.gapMs,
          status: i === r.index ? 'current' : r.done[i] ? 'done' : 'pending',
        };
      }),
      jamming: r.phase === 'jamming',
    };
  }
  const emitRun = () => ctx.emit('setrun', runView());
  const errorsOf = (res: SlotUploadResult) =>
    res.slots
      .filter((s) => !s.ok)
      .slice(0, 4)
      .map((s) => `#${s.slot + 1} ${s.error ?? ''}`);

  async function load(i: number, gapUntil: number | null): Promise<void> {
    const r = run;
    if (!r) return;
    const item = r.set.items[i];
    if (!item) {
      r.phase = 'finished';
      r.busy = false;
      emitRun();
      return;
    }
    Object.assign(r, { index: i, phase: 'loading', message: null, gapUntil: null, prepare: null, busy: true });
    emitRun();
    const entry = findShow(item.showId);
    if (!entry) {
      Object.assign(r, { phase: 'error', message: 'show missing from the library', busy: false });
      emitRun();
      return;
    }
    try {
      if (ctx.jam.running()) ctx.jam.end();
      if (ctx.transport().state !== 'stop') await ctx.stop();
      await ctx.openShow(entry.id);
      if (item.brightness !== null) await ctx.setBrightness(item.brightness);
      r.phase = 'preparing';
      emitRun();
      const res = await ctx.preflight(false);
      if (run !== r) return;
      r.prepare = {
        uploaded: res.uploaded,
        failed: res.failed,
        skipped: res.skipped,
        durationMs: res.durationMs,
        errors: errorsOf(res),
      };
      r.message = res.failed > 0 ? `${res.failed} props not ready` : null;
      r.busy = false;
      if (gapUntil === null) r.phase = 'ready';
      else {
        r.phase = 'countdown';
        r.gapUntil = Math.max(gapUntil, ctx.now());
      }
    } catch (e) {
      Object.assign(r, { phase: 'error', message: (e as Error).message, busy: false });
    }
    emitRun();
  }

  function advance(): void {
    const r = run!;
    const finished = r.set.items[r.index]!;
    r.done[r.index] = true;
    if (r.index + 1 < r.set.items.length) {
      r.busy = true;
      void load(r.index + 1, finished.after === 'auto' ? ctx.now() + finished.gapMs : null);
    } else {
      r.phase = 'finished';
      emitRun();
    }
  }

  async function go(): Promise<PlaybackState> {
    const r = run;
    if (!r) return ctx.play(null, null);
    if (r.busy || r.phase === 'loading' || r.phase === 'preparing')
      return fail('the next show is still being prepared');
    if (r.phase === 'finished') return fail('the set list is finished');
    if (r.phase === 'error') return fail(r.message ?? 'the show could not be loaded');
    if (r.phase === 'playing') return ctx.transport().state === 'pause' ? ctx.play(null, null) : ctx.transport();
    if (r.phase === 'jamming') return ctx.transport();
    if ((r.set.items[r.index]?.kind ?? 'show') === 'jam') {
      ctx.jam.start();
      r.phase = 'jamming';
      emitRun();
      return ctx.transport();
    }
    const t = await ctx.play(0, r.phase === 'countdown' ? 0 : null);
    r.phase = 'playing';
    emitRun();
    return t;
  }

  function tick(): void {
    lastTransport = ctx.transport();
    const r = run;
    if (!r || r.busy) return;
    const t = lastTransport;
    if (r.phase === 'jamming') {
      if (!ctx.jam.running()) advance();
      return;
    }
    if (ctx.jam.running()) {
      const jamItem = (r.set.items[r.index]?.kind ?? 'show') === 'jam';
      if (jamItem && (r.phase === 'ready' || r.phase === 'countdown')) {
        r.phase = 'jamming';
        emitRun();
      }
      return;
    }
    if (r.phase === 'playing') {
      if (t.state === 'stop') {
        r.phase = 'ready';
        emitRun();
      } else if (t.state === 'play' && t.loopStartMs === null && t.durationMs > 0 && t.showTimeMs >= t.durationMs) {
        void ctx.stop().then(advance);
      }
      return;
    }
    if ((r.phase === 'ready' || r.phase === 'countdown') && t.state === 'play') {
      r.phase = 'playing';
      emitRun();
      return;
    }
    if (r.phase === 'countdown' && r.gapUntil !== null) {
      if (ctx.now() >= r.gapUntil)
        go().catch((e: Error) => {
          Object.assign(r, { phase: 'error', message: e.message });
          emitRun();
        });
      else emitRun();
    }
  }

  async function start(id: string, index: number | null): Promise<SetListRun> {
    const set = sets.get(id) ?? fail('set list not found');
    if (set.items.length === 0) fail('the set list is empty');
    const i = index ?? 0;
    if (!Number.isInteger(i) || i < 0 || i >= set.items.length) fail('no such position in the set list');
    if (ctx.jam.running()) {
      ctx.jam.end();
      await ctx.stop();
    }
    if (ctx.transport().state !== 'stop') fail('stop the running show first');
    run = {
      set: structuredClone(set),
      index: i,
      phase: 'loading',
      message: null,
      gapUntil: null,
      prepare: null,
      done: set.items.map(() => false),
      busy: true,
    };
    await load(i, null);
    return runView()!;
  }
  const needRun = () => run ?? fail('no set list is running');
  async function jump(i: number): Promise<SetListRun> {
    const r = needRun();
    if (!Number.isInteger(i) || i < 0 || i >= r.set.items.length) fail('no such position in the set list');
    if (r.busy) fail('the next show is still being prepared');
    await load(i, null);
    return runView()!;
  }

  // ---- radio -----------------------------------------------------------------------------------
  const radio = new Map<string, { applied: RadioStatusView; pending: RadioStatusView | null }>();
  const radioOf = (mac: string) => {
    let r = radio.get(mac);
    if (!r) radio.set(mac, (r = { applied: RADIO_DEFAULT(), pending: null }));
    return r;
  };

  // ---- show box --------------------------------------------------------------------------------
  const box = {
    list: { autoAdvance: false, leadMs: 0, entries: [] as CueView[] },
    loaded: false,
    phase: 'stopped' as 'stopped' | 'playing' | 'paused' | 'gap' | 'ended',
    index: 0,
    blackout: false,
    master: 65535,
    anchor: 0,
    pausePos: 0,
    gapEnd: 0,
  };
  const boxAddress = (a: unknown) => {
    let s = String(a ?? '')
      .trim()
      .replace(/^http:\/\//, '')
      .replace(/\/$/, '');
    if (s !== '' && !/:\d+$/.test(s)) s += ':80';
    if (s !== SHOWBOX_ADDRESS) fail(`${String(a ?? '')}: no answer`);
    return s;
  };
  const entry = () => box.list.entries[box.index];
  function boxTime(): number {
    if (box.phase !== 'playing') return box.pausePos;
    const e = entry();
    const elapsed = ctx.now() - box.anchor;
    if (e && e.loop && e.durationMs > 0 && elapsed > e.startMs + e.durationMs)
      return e.startMs + ((elapsed - e.startMs) % e.durationMs);
    return elapsed;
  }
  function boxStart(i: number, t: number) {
    if (box.list.entries.length === 0) fail('set list empty');
    const e = box.list.entries[i] ?? fail('bad index');
    box.index = i;
    box.anchor = t + box.list.leadMs - e.startMs;
    box.pausePos = e.startMs;
    box.phase = 'playing';
  }
  function boxTick() {
    const e = entry();
    const t = ctx.now();
    if (box.phase === 'playing' && e && !e.loop && e.durationMs > 0) {
      const end = box.anchor + e.startMs + e.durationMs;
      if (t >= end) {
        box.pausePos = e.startMs + e.durationMs;
        if (box.index >= box.list.entries.length - 1) box.phase = 'ended';
        else {
          box.phase = 'gap';
          box.gapEnd = end + e.gapMs;
        }
      }
    }
    if (box.phase === 'gap' && box.list.autoAdvance && t >= box.gapEnd) boxStart(box.index + 1, box.gapEnd);
  }
  const boxNext = () => {
    if (box.list.entries.length === 0) fail('set list empty');
    if (box.index >= box.list.entries.length - 1) fail('end of set list');
    boxStart(box.index + 1, ctx.now());
  };
  function boxStatus(address: string): ShowBoxStatusView {
    boxTick();
    const e = entry();
    const time = boxTime();
    const remaining =
      box.phase === 'playing' && e && !e.loop && e.durationMs > 0
        ? Math.max(0, e.startMs + e.durationMs - (ctx.now() - box.anchor))
        : -1;
    const props = ctx
      .devices()
      .filter((d) => {
        const r = radio.get(d.mac)?.applied;
        return r && r.mode === 'espnow' && r.espnowUp && r.channel === 6 && r.group === 0;
      })
      .map((d) => ({
        mac: d.mac,
        name: d.name,
        renderMode:
          box.phase === 'playing'
            ? time < 0
              ? 'armed'
              : 'show'
            : box.phase === 'gap' || box.phase === 'paused'
              ? 'frozen'
              : 'idle',
        following: true,
        online: true,
        showId: e?.showId ?? '00000000',
        showTimeMs: Math.max(0, Math.round(time)),
        syncErrUs: 120 + 40 * (parseInt(d.mac.slice(-2), 16) % 7),
        batteryPct: d.batteryPct,
        batteryMv: d.batteryMv,
        ageMs: 400,
      }));
    return {
      address,
      phase: box.phase,
      index: box.index,
      count: box.list.entries.length,
      cue: e?.name ?? null,
      showTimeMs: Math.round(time),
      cueRemainingMs: Math.round(remaining),
      recovering: false,
      blackout: box.blackout,
      master: box.master,
      setlist: box.loaded ? structuredClone(box.list) : { autoAdvance: false, leadMs: 0, entries: [] },
      props,
      propsOnline: props.length,
      propsFollowing: props.length,
      worstSyncErrUs: props.reduce((m, p) => Math.max(m, p.syncErrUs), 0),
      espnowUp: true,
      channel: 6,
      group: 0,
    };
  }

  const timer = ctx.timers.setInterval(tick, 250);

  const methods = {
    async showctlGet() {
      return gigView();
    },
    async showctlSet(s: ShowCtlSettings) {
      if (s.timecodeFps !== null && !FPS.includes(s.timecodeFps))
        fail(`unsupported timecode fps ${s.timecodeFps} (24, 25, 29.97, 30)`);
      for (const target of s.osc?.feedback ?? [])
        if (!/^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{1,5}$/.test(String(target).trim()))
          fail(`bad OSC feedback target "${target}" (ip:port)`);
      showctl = structuredClone(s);
      const view = gigView();
      ctx.emit('showctl', view.status);
      ctx.emit('chase', view.chase);
      return view;
    },
    async showctlDmxArm(on: boolean) {
      dmxArmed = on === true;
      return gigView();
    },
    async showctlDmxSafe() {
      dmxSafe = true;
      return gigView();
    },
    async setlistsGet() {
      makeDemoSet();
      return { sets: allSets(), run: runView(), resume: null };
    },
    async setlistSave(set: SetList) {
      if (!set?.name?.trim()) fail('the set list needs a name');
      const id = set.id && sets.has(set.id) ? set.id : set.id || hex12();
      const seen = new Set<string>();
      const items = (set.items ?? []).map((it) => {
        let itemId = it.id;
        if (!itemId || seen.has(itemId)) itemId = hex12();
        seen.add(itemId);
        return {
          ...it,
          id: itemId,
          brightness: it.brightness === null || it.brightness === undefined ? null : clamp(it.brightness, 0, 1),
          latencyAdjustMs: clamp(Math.round(it.latencyAdjustMs ?? 0), -2000, 2000),
          gapMs: clamp(Math.round(it.gapMs ?? 0), 0, 600000),
        };
      });
      const t = Math.round(ctx.now());
      const saved: SetList = { ...set, id, items, createdAt: sets.get(id)?.createdAt ?? t, updatedAt: t };
      sets.set(id, saved);
      if (run && run.set.id === id) {
        run.set = structuredClone(saved);
        run.done = saved.items.map((_, i) => run!.done[i] ?? false);
        run.index = clamp(run.index, 0, Math.max(0, saved.items.length - 1));
        emitRun();
      }
      ctx.emit('setlists', allSets());
      return structuredClone(saved);
    },
    async setlistDelete(id: string) {
      if (run?.set.id === id) {
        run = null;
        emitRun();
      }
      sets.delete(id);
      ctx.emit('setlists', allSets());
      return null;
    },
    setlistStart: (id: string, index: number | null) => start(id, index),
    async setlistHandoff(id: string, index: number | null) {
      if (run?.busy) fail('the next show is still being prepared');
      return start(id, index);
    },
    setlistGo: () => go(),
    async setlistNext() {
      const r = needRun();
      if (r.index >= r.set.items.length - 1) fail('this is the last show of the set');
      if (r.phase === 'playing') r.done[r.index] = true;
      return jump(r.index + 1);
    },
    async setlistPrev() {
      const r = needRun();
      if (r.index <= 0) fail('this is the first show of the set');
      return jump(r.index - 1);
    },
    setlistJump: (i: number) => jump(i),
    /** The remote's next and prev: a step from the current item. */
    setlistJumpBy: (d: number) => jump(needRun().index + d),
    async setlistEnd() {
      if (run?.phase === 'jamming') ctx.jam.end();
      run = null;
      emitRun();
      return null;
    },
    async setlistPreflight(id: string) {
      const set = sets.get(id) ?? fail('set list not found');
      if (ctx.transport().state !== 'stop') fail('stop the running show first');
      const total = set.items.length;
      const items: PreflightItem[] = [];
      const started = ctx.now();
      for (let k = 0; k < total; k++) {
        const index = total - 1 - k;
        const it = set.items[index]!;
        const e = findShow(it.showId);
        ctx.emit('setPreflight', { setId: id, done: k, total, index, name: e?.name ?? '?' });
        const row: PreflightItem = {
          index,
          itemId: it.id,
          name: e?.name ?? '?',
          ok: false,
          missing: e === null,
          slots: 0,
          unassigned: 0,
          uploaded: 0,
          failed: 0,
          skipped: 0,
          durationMs: 0,
          errors: [],
        };
        if (!e) row.errors = ['show missing from the library'];
        else {
          const s = await ctx.openShow(e.id);
          row.slots = s.slots.length;
          row.unassigned = s.slots.filter((x) => x.mac === null).length;
          const res = await ctx.preflight(false);
          Object.assign(row, {
            uploaded: res.uploaded,
            failed: res.failed,
            skipped: res.skipped,
            durationMs: res.durationMs,
            errors: errorsOf(res),
          });
          row.ok = res.failed === 0 && row.unassigned === 0;
        }
        items.push(row);
      }
      items.sort((a, b) => a.index - b.index);
      ctx.emit('setPreflight', { setId: id, done: total, total });
      if (run && run.set.id === id) {
        run.index = 0;
        run.phase = items[0]?.ok ? 'ready' : 'error';
        run.message = items[0]?.ok ? null : (items[0]?.errors[0] ?? null);
        emitRun();
      }
      return {
        setId: id,
        ok: items.length > 0 && items.every((i) => i.ok),
        items,
        totalMs: Math.round(ctx.now() - started),
        maxUploadMs: items.filter((i) => i.uploaded > 0).reduce((m, i) => Math.max(m, i.durationMs), 0),
      };
    },
    async deviceRadioGet(mac: string) {
      if (!ctx.devices().some((d) => d.mac === mac)) fail(`unknown device ${mac}`);
      const r = radioOf(mac);
      return { ...(r.pending ?? r.applied), espnowUp: r.applied.espnowUp };
    },
    async deviceRadioSet(
      mac: string,
      change: { mode?: string | null; channel?: number | null; group?: number | null },
      reboot: boolean,
    ) {
      const d = ctx.devices().find((x) => x.mac === mac);
      if (!d?.online) fail(`${d?.name ?? mac}: offline`);
      const c = change ?? {};
      if (
        c.channel !== null &&
        c.channel !== undefined &&
        !(Number.isInteger(c.channel) && c.channel >= 1 && c.channel <= 13)
      )
        fail('channel must be an integer 1..13');
      if (c.group !== null && c.group !== undefined && !(Number.isInteger(c.group) && c.group >= 0 && c.group <= 65535))
        fail('group must be an integer 0..65535');
      const r = radioOf(mac);
      const base = r.pending ?? r.applied;
      const merged: RadioStatusView = {
        ...base,
        mode: (c.mode ?? base.mode) as RadioStatusView['mode'],
        channel: c.channel ?? base.channel,
        group: c.group ?? base.group,
      };
      const changed =
        merged.mode !== r.applied.mode || merged.channel !== r.applied.channel || merged.group !== r.applied.group;
      r.pending = merged;
      if (reboot && changed) {
        r.applied = { ...merged, espnowUp: merged.mode === 'espnow' };
        r.pending = null;
      }
      return { rebootRequired: changed, rebooted: reboot === true && changed };
    },
    async showboxFind(address: string | null) {
      const given = address !== null && address !== undefined && String(address).trim() !== '';
      const a = given ? boxAddress(address) : SHOWBOX_ADDRESS;
      return [
        {
          address: a,
          mac: SHOWBOX_MAC,
          name: 'Show box',
          fw: '3.2.0',
          source: given ? 'manual' : 'softap',
          keyed: false,
          haveKey: false,
        },
      ];
    },
    async showboxStatus(address: string) {
      return boxStatus(boxAddress(address));
    },
    async showboxSetlistPut(address: string, list: { autoAdvance: boolean; leadMs: number; entries: CueView[] }) {
      const a = boxAddress(address);
      const lib = ctx.library();
      box.list = {
        autoAdvance: list?.autoAdvance === true,
        leadMs: list?.leadMs ?? 0,
        entries: (list?.entries ?? []).map((e) => {
          if (e.durationMs) return { ...e };
          const show = lib.find((x) => x.showId.toLowerCase() === String(e.showId).toLowerCase());
          return { ...e, durationMs: Math.max(0, (show?.durationMs ?? 0) - e.startMs) };
        }),
      };
      box.loaded = true;
      if (box.index >= box.list.entries.length) box.index = 0;
      return boxStatus(a);
    },
    async showboxCmd(
      address: string,
      cmd: { cmd: string; index?: number | null; on?: boolean | null; value?: number | null },
    ) {
      const a = boxAddress(address);
      boxTick();
      const now = ctx.now();
      switch (cmd?.cmd) {
        case 'start':
          boxStart(cmd.index ?? 0, now);
          break;
        case 'stop':
          box.phase = 'stopped';
          break;
        case 'next':
          boxNext();
          break;
        case 'prev':
          boxStart(Math.max(0, box.index - 1), now);
          break;
        case 'pause':
          if (box.phase !== 'playing') fail('not playing');
          box.pausePos = boxTime();
          box.phase = 'paused';
          break;
        case 'resume':
          if (box.phase !== 'paused') fail('not playing');
          box.anchor = now - box.pausePos;
          box.phase = 'playing';
          break;
        case 'go':
          if (box.phase === 'stopped') boxStart(box.index, now);
          else if (box.phase === 'paused') {
            box.anchor = now - box.pausePos;
            box.phase = 'playing';
          } else if (box.phase === 'gap' || box.phase === 'ended') boxNext();
          else if (entry()?.loop) boxNext();
          break;
        case 'blackout':
          box.blackout = cmd.on === true;
          break;
        case 'master':
          box.master = clamp(Math.round(cmd.value ?? 65535), 0, 65535);
          break;
        default:
          fail(`unknown show box command ${String(cmd?.cmd)}`);
      }
      return boxStatus(a);
    },
  };
  return {
    methods,
    runView,
    setlistSafety: { holdOnFailedPrepare: false },
    lastTransport: () => lastTransport,
    dispose() {
      ctx.timers.clearInterval(timer);
    },
  };
}
