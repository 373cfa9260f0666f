// The recorder's other runs with fake time: the light stick and the simulator at their 30 s
// minimum, the simulator's minute of grace after a stop, palette rows from stick frames, simulator
// samples and jam scenes, props sampled from the health record, and the fingerprint palette.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JamLaneStatus, JamState, VdevStatus } from '../../app/binding/api.gen';
import type { SimReport } from '../../app/binding/backend';
import { decodePalette, type Rgb } from '../../app/showlog/model';
import {
  fingerprintRows,
  Recorder,
  SCENE_FALLBACK,
  type HealthProp,
  type SessionView,
} from '../../app/showlog/recorder';
import { createShowLogStore, type ShowLogStore } from '../../app/showlog/showLogStore';
import { reportStick, stickStatus } from '../../app/showlog/stickReport';
import { fakeBackend } from './fixtures';

let store: ShowLogStore;
let idn = 0;
let frames: Rgb[];

function recorder(p: Partial<ConstructorParameters<typeof Recorder>[0]> = {}) {
  return new Recorder({
    log: store,
    now: () => Date.now(),
    id: () => `r${++idn}`,
    stickFrame: async () => frames.shift() ?? null,
    simPosition: () => 0,
    ...p,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
  store = createShowLogStore({ backend: () => fakeBackend().b, warn: () => {} });
  store.setState({ loaded: true });
  frames = [];
});
afterEach(() => vi.useRealTimers());

const entries = () => store.getState().doc.entries;

function stick(p: Partial<VdevStatus> = {}): VdevStatus {
  return {
    running: true,
    mac: '02:00:00:00:00:01',
    name: 'Phone',
    pixels: 60,
    profileId: 'lf.virtual',
    ip: '10.0.0.2',
    udpPort: 1,
    httpPort: 2,
    state: 'playing',
    controller: '10.0.0.1:4210',
    synced: true,
    syncErrUs: 300,
    show: { showId: 's', buildId: 'b', durationMs: 90_000 },
    showTimeMs: 0,
    batteryPct: null,
    uptimeS: 1,
    ...p,
  };
}

/** Reports the stick once a second for `ms`, then its end. */
async function runStick(rec: Recorder, ms: number, s: Partial<VdevStatus> = {}) {
  for (let t = 0; t <= ms; t += 1000) {
    rec.onStick(stick(s));
    await vi.advanceTimersByTimeAsync(Math.min(1000, ms - t) || 0);
    if (t + 1000 > ms) break;
  }
  rec.onStick(stick({ ...s, state: 'idle' }));
}

describe('light-stick runs', () => {
  it.each<[number, boolean]>([
    [29_000, false],
    [30_000, true],
  ])('%i ms of play logged: %s', async (ms, want) => {
    await runStick(recorder(), ms);
    expect(entries().map((e) => [e.kind, e.playedMs, e.completed, e.props])).toEqual(
      want ? [['stick', ms, true, 1]] : [],
    );
  });

  it('names the prop and the controller up to the colon, with sync and the show length', async () => {
    await runStick(recorder(), 40_000);
    const e = entries()[0]!;
    expect([e.name, e.worstSyncUs, e.bestSyncUs, e.lengthMs]).toEqual(['Phone · 10.0.0.1', 300, 300, 90_000]);
  });

  it('an unsynced stick records no sync; paused time does not count; gone ends the run', async () => {
    const rec = recorder();
    rec.onStick(stick({ synced: false }));
    vi.advanceTimersByTime(20_000);
    rec.onStick(stick({ synced: false, state: 'paused' }));
    vi.advanceTimersByTime(50_000);
    rec.onStick(stick({ synced: false }));
    vi.advanceTimersByTime(15_000);
    rec.onStick(null);
    expect(entries().map((e) => [e.playedMs, e.worstSyncUs])).toEqual([[35_000, null]]);
  });

  it('samples a frame every 2 s into palette rows', async () => {
    frames = Array.from({ length: 40 }, (_, i) => [i, 0, 255 - i] as Rgb);
    await runStick(recorder(), 40_000);
    const rows = decodePalette(entries()[0]!.palette, entries()[0]!.paletteCols);
    expect(rows.length).toBe(21);
    expect(rows.slice(0, 3)).toEqual([[[0, 0, 255]], [[1, 0, 254]], [[2, 0, 253]]]);
  });

  it('an open stick run is the checkpoint', () => {
    const rec = recorder();
    rec.onStick(stick());
    vi.advanceTimersByTime(5000);
    rec.checkpoint();
    expect(store.getState().doc.open).toMatchObject({ kind: 'stick', number: 0, interrupted: false });
  });

  it('the screen report is withdrawn by its cleanup, not by a newer report', () => {
    const a = stick();
    const b = stick({ state: 'paused' });
    const undoA = reportStick(a);
    const undoB = reportStick(b);
    undoA();
    expect(stickStatus()).toBe(b);
    undoB();
    expect(stickStatus()).toBeNull();
  });
});

describe('simulator runs', () => {
  const sample: SimReport['sample'] = (slot) => (slot < 2 ? ['#ff0000', '#00ff00'][slot]! : null);
  const report = (playing: boolean, durationMs = 60_000): SimReport => ({
    playing,
    showName: 'Club',
    durationMs,
    sample,
  });

  function tick(rec: Recorder, ms: number) {
    for (let t = 0; t < ms; t += 500) {
      vi.advanceTimersByTime(500);
      rec.simTick();
    }
  }

  it.each<[number, number, boolean | null]>([
    ['29 s of 60 s: not logged', 29_000, null],
    ['30 s of 60 s: logged, not completed', 30_000, false],
    ['58 s of 60 s: completed', 58_000, true],
    ['57.5 s of 60 s: not completed', 57_500, false],
  ] as never)('%s', (_n, ms, completed) => {
    const rec = recorder();
    rec.onSim(report(true));
    tick(rec, ms);
    rec.onSim(report(false));
    tick(rec, 59_500);
    expect(entries()).toEqual([]);
    tick(rec, 500);
    expect(entries().map((e) => [e.kind, e.name, e.playedMs, e.completed])).toEqual(
      completed === null ? [] : [['sim', 'Club', ms, completed]],
    );
  });

  it('a restart within the minute goes on with the same run', () => {
    const rec = recorder();
    rec.onSim(report(true));
    tick(rec, 20_000);
    rec.onSim(report(false));
    tick(rec, 50_000);
    rec.onSim(report(true));
    tick(rec, 15_000);
    rec.onSim(report(false));
    tick(rec, 60_000);
    expect(entries().map((e) => [e.kind, e.playedMs])).toEqual([['sim', 35_000]]);
  });

  it('samples a row of slot colours every 1.5 s while playing', () => {
    const rec = recorder();
    rec.onSim(report(true));
    tick(rec, 30_000);
    rec.onSim(report(false));
    tick(rec, 60_000);
    const rows = decodePalette(entries()[0]!.palette, entries()[0]!.paletteCols);
    expect(rows.length).toBe(21);
    expect(rows[0]).toEqual([
      [255, 0, 0],
      [0, 255, 0],
    ]);
  });

  it('a simulator run is never the checkpoint', () => {
    const rec = recorder();
    rec.onSim(report(true));
    tick(rec, 20_000);
    rec.checkpoint();
    expect(store.getState().doc.open).toBeNull();
  });
});

describe('jam palette', () => {
  const lane = (p: Partial<JamLaneStatus>): JamLaneStatus => ({
    lane: null,
    state: 'playing',
    scene: null,
    effectiveScene: null,
    progress: 0,
    loops: 0,
    next: null,
    ...p,
  });
  const status = (base: Partial<JamLaneStatus>, lanes: Partial<JamLaneStatus>[] = []): JamState =>
    ({ bpm: 120.04, base: lane(base), lanes: lanes.map(lane) }) as JamState;
  const scenes = [
    { id: 'a', color: '#102030' },
    { id: 'b', color: 'red' },
  ];

  it('each change of the playing scenes adds a launch and a row of their colours', () => {
    const rec = recorder();
    rec.onJam(true, status({ scene: 'a' }), 'Fire', null, 2, scenes);
    rec.onJam(true, status({ scene: 'a' }), 'Fire', null, 2, scenes);
    rec.onJam(
      true,
      status({ scene: 'a' }, [
        { lane: 'x', effectiveScene: 'b' },
        { lane: 'y', scene: 'zz' },
      ]),
      'Fire',
      null,
      2,
      scenes,
    );
    vi.advanceTimersByTime(30_000);
    rec.onJam(false, null, 'Fire', null, 2, scenes);
    const e = entries()[0]!;
    expect([e.scenes, e.bpm]).toEqual([2, 120]);
    expect(decodePalette(e.palette, e.paletteCols)).toEqual([
      [
        [16, 32, 48],
        [16, 32, 48],
        [16, 32, 48],
      ],
      [[16, 32, 48], SCENE_FALLBACK, SCENE_FALLBACK],
    ]);
  });
});

describe('props from the health record', () => {
  const MAC = ['aa:01', 'aa:02', 'aa:03'];
  function view(pos: number, props: HealthProp[], level = 'ok', state: 'play' | 'stop' = 'play'): SessionView {
    return {
      transport: { state, positionMs: pos, durationMs: 120_000, looping: false, epoch: 1, startsInMs: 0 },
      show: { showId: 's1', name: 'Fire', durationMs: 120_000, slots: [] },
      // The device rows say nothing is there: the health record is what counts.
      devicesByMac: {},
      setName: null,
      health: { running: true, level, props },
    };
  }
  const prop = (i: number, state: string, batteryPct: number | null, syncErrUs: number | null): HealthProp => ({
    mac: MAC[i],
    state,
    batteryPct,
    syncErrUs,
  });

  it('counts props, dropouts, sync, battery and alarms from the health rows', () => {
    const rec = recorder();
    rec.onSession(
      view(0, [prop(0, 'playing', 90, -800), prop(1, 'freewheeling', 80, 50), { mac: MAC[2], state: 'unmapped' }]),
    );
    vi.advanceTimersByTime(10_000);
    rec.onSession(view(10_000, [prop(0, 'dark', 85, null), prop(1, 'unsynced', 70, 2500)], 'alarm'));
    rec.onSession(view(11_000, [prop(0, 'dark', 85, null), prop(1, 'unsynced', 70, 2500)], 'alarm'));
    rec.onSession(view(12_000, [prop(0, 'playing', 84, 100), prop(1, 'playing', 72, 100)], 'ok'));
    rec.onSession(view(13_000, [prop(0, 'offline', null, null), prop(1, 'playing', 72, 100)], 'alarm'));
    vi.advanceTimersByTime(5000);
    rec.onSession(view(18_000, [prop(0, 'offline', null, null), prop(1, 'playing', 72, 100)], 'alarm', 'stop'));
    const e = entries()[0]!;
    expect([e.props, e.dropouts, e.alarms, e.worstSyncUs, e.bestSyncUs, e.batteryUsedPct]).toEqual([
      2, 2, 2, 2500, 50, 7,
    ]);
  });
});

describe('fingerprint palette', () => {
  it('48 moments over the span, one averaged column per slot, every show closed', async () => {
    const closed: number[] = [];
    const seen: number[] = [];
    const rows = await fingerprintRows({ entryId: 'e', showId: 's', slots: [0, 1], spanMs: 4700 }, async (slot) => ({
      durationMs: 4000,
      frame: (tUs) => {
        if (slot === 0) seen.push(tUs);
        return Uint8Array.from([slot * 100, tUs / 100_000, 0, slot * 100, tUs / 100_000 + 2, 0]);
      },
      close: () => closed.push(slot),
    }));
    expect(rows.length).toBe(48);
    expect(rows[0]).toEqual([
      [0, 1, 0],
      [100, 1, 0],
    ]);
    expect(seen[0]).toBe(0);
    expect(seen[47]).toBe(3_999_000);
    expect(Math.max(...seen)).toBe(3_999_000);
    expect(closed).toEqual([0, 1]);
  });

  it('a slot that cannot be opened closes the ones already open', async () => {
    const closed: number[] = [];
    await expect(
      fingerprintRows({ entryId: 'e', showId: 's', slots: [0, 1], spanMs: 1000 }, async (slot) => {
        if (slot === 1) throw new Error('no blob');
        return { durationMs: 1000, frame: () => new Uint8Array(3), close: () => closed.push(slot) };
      }),
    ).rejects.toThrow('no blob');
    expect(closed).toEqual([0]);
  });
});
