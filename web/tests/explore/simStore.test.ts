import { describe, expect, it, vi } from 'vitest';
import { SimClock, type ClockAudioContext, type ClockDeps } from '../../app/explore/sim/clock';
import { clipFileName, performerPlace, slugify, songPlan, stageFromManifest } from '../../app/explore/sim/staging';
import type { SimShow } from '../../app/explore/sim/simShow';
import { createSimStore, type SimDeps } from '../../app/explore/sim/simStore';
import { clampCounts, rigKey } from '../../app/explore/sim/virtualRig';

// ---- a fake audio context and a manual wall clock --------------------------------------------

class FakeCtx {
  currentTime = 0;
  state = 'running';
  outputLatency = 0;
  baseLatency = 0;
  destination = {};
  started: { offset: number }[] = [];
  resolveResume: (() => void) | null = null;
  resume() {
    return new Promise<void>((r) => (this.resolveResume = r));
  }
  createBufferSource() {
    return {
      buffer: null,
      connect: () => undefined,
      start: (_w?: number, offset = 0) => void this.started.push({ offset }),
      stop: () => undefined,
      disconnect: () => undefined,
    };
  }
  createGain() {
    return { gain: { value: 1 }, connect: () => undefined };
  }
  decodeAudioData(): Promise<AudioBuffer> {
    return Promise.reject(new Error('no'));
  }
  createBuffer(): AudioBuffer {
    throw new Error('unused');
  }
}

function rig(ctx: FakeCtx | null) {
  let wall = 1000;
  const ticks: (() => void)[] = [];
  const deps: ClockDeps = {
    now: () => wall,
    audio: () => ctx as unknown as ClockAudioContext | null,
    setInterval: (f) => {
      ticks.push(f);
      return ticks.length;
    },
    clearInterval: () => undefined,
  };
  const clock = new SimClock(deps);
  const buffer = { duration: 60 } as AudioBuffer;
  return {
    clock,
    buffer,
    advance: (ms: number) => {
      wall += ms;
      if (ctx) ctx.currentTime += ms / 1000;
    },
    advanceWall: (ms: number) => (wall += ms),
  };
}

describe('simulator clock', () => {
  it('plays from 0 when started within 50 ms of the end, else from the paused time', () => {
    const { clock } = rig(null);
    clock.load(10_000, null);
    for (const [at, from] of [
      [9_960, 0],
      [9_949, 9_949],
      [10_000, 0],
    ] as const) {
      clock.pause();
      clock.seek(at);
      clock.play();
      expect(clock.nowMs()).toBe(from);
      clock.pause();
    }
  });

  it('refuses loops under 200 ms and jumps into a loop when playing outside it', () => {
    const { clock } = rig(null);
    clock.load(10_000, null);
    clock.setLoop({ startMs: 1000, endMs: 1199 });
    expect(clock.loop).toBeNull();
    clock.play(5000);
    clock.setLoop({ startMs: 1000, endMs: 1200 });
    expect(clock.loop).toEqual({ startMs: 1000, endMs: 1200 });
    expect(clock.nowMs()).toBe(1000);
  });

  it('subtracts the output and base latency on the audio clock', () => {
    const ctx = new FakeCtx();
    ctx.currentTime = 10;
    ctx.outputLatency = 0.05;
    ctx.baseLatency = 0.01;
    const { clock, buffer, advance } = rig(ctx);
    clock.load(60_000, buffer);
    clock.play(2000);
    advance(1000);
    expect(clock.nowMs()).toBeCloseTo(2940, 6);
    expect(ctx.started).toEqual([{ offset: 2 }]);
  });

  it('runs on the wall clock until the context runs, then hands over to the audio clock', async () => {
    const ctx = new FakeCtx();
    ctx.state = 'suspended';
    const { clock, buffer, advance, advanceWall } = rig(ctx);
    clock.load(60_000, buffer);
    clock.play(0);
    advanceWall(300);
    expect(clock.nowMs()).toBe(300);
    expect(ctx.started).toHaveLength(0);
    ctx.state = 'running';
    ctx.resolveResume!();
    await vi.waitFor(() => expect(ctx.started).toHaveLength(1));
    expect(ctx.started[0]!.offset).toBeCloseTo(0.3, 6);
    advanceWall(5000); // the wall clock no longer counts
    expect(clock.nowMs()).toBeCloseTo(300, 6);
    advance(500);
    expect(clock.nowMs()).toBeCloseTo(800, 6);
  });

  it('repeats from 0 at the show end and replays the loop at its end', () => {
    const { clock, advanceWall } = rig(null);
    clock.load(1000, null);
    clock.play(900);
    advanceWall(150);
    clock.tick();
    expect(clock.nowMs()).toBe(0);
    clock.setLoop({ startMs: 200, endMs: 600 });
    advanceWall(500);
    clock.tick();
    expect(clock.nowMs()).toBe(200);
  });
});

describe('staging from the manifest', () => {
  it('puts performers A, B, A as two performers 1.7 m apart at z −1.0578', () => {
    const dev = (slot: number, performer: string, profileId = 'lf.poi.apa102.20', hand: 'L' | 'R' | null = null) => ({
      slot,
      name: `d${slot}`,
      profileId,
      pixelCount: 20,
      performer,
      hand,
    });
    const s = stageFromManifest([dev(0, 'A', undefined, 'L'), dev(1, 'B'), dev(2, 'A')], 120);
    expect(s.performers.map((p) => p.name)).toEqual(['A', 'B']);
    const [a, b] = s.performers.map((p) => p.position!);
    expect(b![0] - a![0]).toBeCloseTo(1.7, 9);
    expect(a![2]).toBeCloseTo(-1.0578, 9);
    expect(b![2]).toBeCloseTo(-1.0578, 9);
    expect(s.devices.map((d) => [d.id, d.performerId, d.stage.bindTo])).toEqual([
      ['slot0', 'p0', 'hand_l'],
      ['slot1', 'p1', 'hand_r'],
      ['slot2', 'p0', 'hand_r'],
    ]);
    expect(performerPlace(0, 1)).toEqual([0, 0, -1]);
  });

  it('spins poi, visual poi and fans at their rates; static kinds and free props stand on the stage', () => {
    const s = stageFromManifest(
      [
        { slot: 0, name: 'p', profileId: 'lf.poi.apa102.20', pixelCount: 20, performer: 'A', hand: 'R' },
        { slot: 1, name: 'v', profileId: 'lf.visualpoi.apa102.72', pixelCount: 72, performer: 'A', hand: 'L' },
        { slot: 2, name: 'f', profileId: 'lf.fan.7rib', pixelCount: 124, performer: 'A', hand: null },
        { slot: 3, name: 'c', profileId: 'lf.cube.12x20', pixelCount: 240, performer: 'A', hand: null },
        { slot: 4, name: 'h', profileId: 'lf.hoop.100', pixelCount: 100, performer: null, hand: null },
      ],
      128,
    );
    const by = Object.fromEntries(s.devices.map((d) => [d.id, d]));
    expect(by.slot0!.stage.motionParams).toMatchObject({ f: 1.42, phase_deg: 0, direction: 1 });
    expect(by.slot1!.stage.motionParams).toMatchObject({ f: 2 });
    expect(by.slot2!.stage.motionParams).toMatchObject({ f: 0.85 });
    expect(by.slot0!.stage.motionPresetId).toBe('builtin:poi.spin');
    expect(by.slot3!.performerId).toBeNull();
    expect(by.slot3!.stage.position).toEqual([0.75, 1.1, -1.5]);
    expect(by.slot4!.stage.position).toEqual([-1.2 + 0.75, 1.1, -3.1]);
  });
});

describe('the song made for a show without music', () => {
  const bars = (bpm: number, ms: number) => songPlan(bpm, ms).map((s) => [s.name, s.bars]);
  it.each([
    // 4 bars: the chorus would be 4 − 5 = −1 bars and is left out
    [
      4,
      [
        ['intro', 1],
        ['verse', 3],
        ['outro', 1],
      ],
    ],
    [
      8,
      [
        ['intro', 1],
        ['verse', 3],
        ['chorus', 3],
        ['outro', 1],
      ],
    ],
    [
      60,
      [
        ['intro', 7],
        ['verse', 21],
        ['chorus', 25],
        ['outro', 7],
      ],
    ],
  ])('%i bars', (n, want) => {
    expect(bars(120, n * 2000)).toEqual(want);
  });
  it('never plans fewer than 4 bars and keeps the chorus chords', () => {
    expect(bars(120, 1000)).toEqual([
      ['intro', 1],
      ['verse', 3],
      ['outro', 1],
    ]);
    expect(songPlan(128, 60_000).find((s) => s.name === 'chorus')!.chords).toEqual([45, 41, 48, 43]);
  });
});

describe('clip file names', () => {
  it.each([
    ['Škola tance: Ohně!', 'skola-tance-ohne'],
    ['', 'show'],
    ['  --  ', 'show'],
    ['Lumaforge demo', 'lumaforge-demo'],
  ])('%j → %s', (name, slug) => expect(slugify(name)).toBe(slug));
  it('adds the local date and time', () => {
    expect(clipFileName('Ohně', new Date(2026, 0, 5, 9, 7), 'mp4')).toBe('lumaforge-ohne-20260105-0907.mp4');
  });
});

// ---- the store ---------------------------------------------------------------------------------

function fakeShow(key: string): SimShow {
  return {
    key,
    source: 'template',
    name: key,
    durationMs: 10_000,
    bpm: 120,
    devices: [],
    stage: { devices: [], performers: [] },
    choreo: null,
    audio: null,
    markers: [],
  };
}

function storeRig(stored: unknown = undefined, over: Partial<SimDeps> = {}) {
  const built: string[] = [];
  const written: unknown[] = [];
  const loaded: number[] = [];
  const gates = new Map<string, () => void>();
  const clock = new SimClock({
    now: () => 0,
    audio: () => null,
    setInterval: () => 1,
    clearInterval: () => undefined,
  });
  const deps: SimDeps = {
    player: async () => ({
      brightness: 1,
      load: (s) => void loaded.push(s.devices.length),
      getColors: () => undefined,
    }),
    clock,
    buildTemplate: async (id, _rig, _lang, key) => {
      built.push(key);
      if (id.startsWith('slow')) await new Promise<void>((r) => gates.set(id, r));
      return fakeShow(key);
    },
    readBundle: (_b, key) => fakeShow(key),
    fetchDemo: async () => new Uint8Array(),
    libraryBytes: async () => new Uint8Array(),
    storage: {
      read: <T>(_k: string, fallback: T) => (stored === undefined ? fallback : (stored as T)),
      write: (_k, v) => void written.push(v),
    },
    report: () => undefined,
    ...over,
  };
  return { sim: createSimStore(deps), built, written, gates, loaded };
}

describe('simulator store', () => {
  it('does not rebuild for the same source, rig and language; a new rig rebuilds', async () => {
    const { sim, built } = storeRig();
    sim.setSimSource({ kind: 'template', id: 'club' });
    const a = await sim.loadSimShow('en', false);
    expect(await sim.loadSimShow('en', false)).toBe(a);
    expect(built).toEqual([`tpl:club:${rigKey({ poi: 2 })}:en`]);
    sim.setSimRig({ poi: 2, staff: 1 });
    await sim.loadSimShow('en', false);
    expect(built).toHaveLength(2);
    expect(built[1]).toBe('tpl:club:poi2.vpoi0.staff1.fan0.dragon0.hoop0.hose0.chair0:en');
  });

  it('evicts the first of five shows from the cache', async () => {
    const { sim, built } = storeRig();
    for (const id of ['t1', 't2', 't3', 't4', 't5']) {
      sim.setSimSource({ kind: 'template', id });
      await sim.loadSimShow('en', false);
    }
    expect(sim.cachedKeys().map((k) => k.split(':')[1])).toEqual(['t2', 't3', 't4', 't5']);
    sim.setSimSource({ kind: 'template', id: 't2' });
    await sim.loadSimShow('en', false);
    expect(built).toHaveLength(5);
    sim.setSimSource({ kind: 'template', id: 't1' });
    await sim.loadSimShow('en', false);
    expect(built).toHaveLength(6);
  });

  it('discards a load that a newer one superseded, without touching the state', async () => {
    const { sim, gates, loaded } = storeRig();
    sim.setSimSource({ kind: 'template', id: 'slow' });
    const first = sim.loadSimShow('en', true);
    await vi.waitFor(() => expect(gates.has('slow')).toBe(true));
    sim.setSimSource({ kind: 'demo' });
    const second = await sim.loadSimShow('en', false);
    expect(second?.key).toBe('demo');
    const version = sim.store.getState().version;
    gates.get('slow')!();
    expect(await first).toBeNull();
    expect(sim.store.getState().show?.key).toBe('demo');
    expect(sim.store.getState().version).toBe(version);
    expect(sim.clock.playing).toBe(false);
    expect(loaded).toHaveLength(1);
  });

  it('reports a failed load as the error and leaves loading', async () => {
    const { sim } = storeRig();
    sim.setSimSource({ kind: 'custom', key: 'auto:gone' });
    expect(await sim.loadSimShow('en', false)).toBeNull();
    expect(sim.store.getState()).toMatchObject({ error: 'show not found', loading: null });
  });

  it("reports a library show the back end refuses with the back end's own message", async () => {
    // The binding rejects with the back end's error record, not an Error.
    const { sim } = storeRig(undefined, {
      libraryBytes: () => Promise.reject({ kind: 'not_found', message: 'no such library entry' }),
    });
    sim.setSimSource({ kind: 'library', id: 'gone' });
    expect(await sim.loadSimShow('en', false)).toBeNull();
    expect(sim.store.getState()).toMatchObject({ error: 'no such library entry', loading: null });
  });

  it('starts a stored custom source as the template club and keeps the rig normalised', () => {
    const { sim } = storeRig({ source: { kind: 'custom', key: 'auto:x' }, rig: { poi: 3, fan: 5, chair: -1 } });
    expect(sim.store.getState().source).toEqual({ kind: 'template', id: 'club' });
    expect(sim.store.getState().rig).toEqual({ poi: 4, fan: 4 });
    expect(clampCounts({ poi: 8.4 })).toEqual({ poi: 8 });
    expect(storeRig({ source: { kind: 'library', id: 'abc' } }).sim.store.getState().source).toEqual({
      kind: 'library',
      id: 'abc',
    });
  });

  it('persists rig, source, quality and trails', () => {
    const { sim, written } = storeRig();
    sim.setSimQuality('low');
    expect(written.at(-1)).toEqual({
      rig: { poi: 2 },
      source: { kind: 'template', id: 'club' },
      quality: 'low',
      trails: true,
    });
  });
});
