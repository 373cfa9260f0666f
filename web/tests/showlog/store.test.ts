// The show log store and the recorder, driven with fake time: qualification at the end of a run,
// completion at the length minus 1.5 s, numbering after a clear, the entry cap, the checkpoint of
// a killed page turned into an interrupted entry, jam discarding a young show run, sync figures
// and battery use, and saves that are replaced by newer ones.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { syncText } from '../../app/showlog/model';
import { Recorder, type SessionView } from '../../app/showlog/recorder';
import { createShowLogStore, type ShowLogStore } from '../../app/showlog/showLogStore';
import { entry, fakeBackend } from './fixtures';

const MACS = ['aa:01', 'aa:02'];

function view(p: {
  state?: SessionView['transport']['state'];
  pos?: number;
  length?: number;
  epoch?: number;
  startsIn?: number;
  devices?: Record<
    string,
    { state: 'playing' | 'idle' | null; online: boolean; batteryPct: number | null; syncErrUs: number | null }
  >;
}): SessionView {
  const length = p.length ?? 120_000;
  return {
    transport: {
      state: p.state ?? 'play',
      positionMs: p.pos ?? 0,
      durationMs: length,
      looping: false,
      epoch: p.epoch ?? 1,
      startsInMs: p.startsIn ?? 0,
    },
    show: {
      showId: 's1',
      name: 'Fire',
      durationMs: length,
      slots: MACS.map((mac, slot) => ({ slot, mac }) as never),
    },
    devicesByMac:
      p.devices ??
      Object.fromEntries(MACS.map((m) => [m, { state: 'playing', online: true, batteryPct: 90, syncErrUs: 100 }])),
    setName: null,
  };
}

let store: ShowLogStore;
let fb: ReturnType<typeof fakeBackend>;
let rec: Recorder;
let idn = 0;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
  fb = fakeBackend();
  store = createShowLogStore({ backend: () => fb.b, warn: () => {} });
  store.setState({ loaded: true });
  rec = new Recorder({ log: store, now: () => Date.now(), id: () => `r${++idn}` });
});
afterEach(() => vi.useRealTimers());

/** Plays from 0 for `ms`, then ends: by stopping there, or by reaching position `endPos`. */
function play(ms: number, end: { stopAt?: number; length?: number } = {}) {
  const length = end.length ?? 120_000;
  rec.onSession(view({ pos: 0, length }));
  vi.advanceTimersByTime(ms);
  const pos = end.stopAt ?? ms;
  if (pos >= length) {
    rec.onSession(view({ pos, length }));
  } else {
    rec.onSession(view({ state: 'play', pos, length }));
    rec.onSession(view({ state: 'stop', pos: 0, length, epoch: 2 }));
  }
}

describe('show runs', () => {
  it.each<[string, number, number, boolean | null]>([
    ['stopped at 5 s: not logged', 5000, 120_000, null],
    ['stopped at 10 s: logged, not completed', 10_000, 120_000, false],
    ['completed 2.9 s show: not logged', 2900, 2900, null],
    ['completed 3 s show: logged', 3000, 3000, true],
    ['completed 4 s show: logged', 4000, 4000, true],
  ])('%s', (_n, ms, length, completed) => {
    play(ms, { length });
    const e = store.getState().doc.entries;
    if (completed === null) expect(e).toEqual([]);
    else expect(e.map((x) => [x.kind, x.completed, x.playedMs])).toEqual([['show', completed, ms]]);
  });

  it.each<[number, boolean]>([
    [1500, true],
    [1501, false],
  ])('stopped %i ms before the end: completed %s', (short, want) => {
    play(60_000 - short, { length: 60_000 });
    expect(store.getState().doc.entries[0]?.completed).toBe(want);
  });

  it('counts only after the countdown', () => {
    rec.onSession(view({ pos: 0, startsIn: 3000 }));
    vi.advanceTimersByTime(13_000);
    rec.onSession(view({ state: 'stop' }));
    expect(store.getState().doc.entries[0]?.playedMs).toBe(10_000);
  });

  it('a show at its end is not logged again for the same epoch', () => {
    play(4000, { length: 4000 });
    rec.onSession(view({ pos: 4000, length: 4000 }));
    expect(store.getState().doc.entries).toHaveLength(1);
  });

  it('sync −4 000 and +200 µs give worst 4 000 and best 200', () => {
    const devices = {
      [MACS[0]!]: { state: 'playing' as const, online: true, batteryPct: 80, syncErrUs: -4000 },
      [MACS[1]!]: { state: 'playing' as const, online: true, batteryPct: 95, syncErrUs: 200 },
    };
    rec.onSession(view({ devices }));
    vi.advanceTimersByTime(20_000);
    rec.onSession(view({ pos: 20_000, devices }));
    rec.onSession(view({ state: 'stop', devices }));
    const e = store.getState().doc.entries[0]!;
    expect([e.worstSyncUs, e.bestSyncUs]).toEqual([4000, 200]);
    expect(syncText('en', e.worstSyncUs!)).toBe('±4.0 ms');
    expect(syncText('cs', e.worstSyncUs!)).toBe('±4,0 ms');
    expect(syncText('en', 200)).toBe('±200 µs');
  });

  it('battery used is the mean over props whose battery did not rise', () => {
    const devices = {
      [MACS[0]!]: { state: 'playing' as const, online: true, batteryPct: 85, syncErrUs: 100 },
      [MACS[1]!]: { state: 'playing' as const, online: true, batteryPct: 99, syncErrUs: 100 },
    };
    rec.onSession(view({}));
    vi.advanceTimersByTime(20_000);
    rec.onSession(view({ pos: 20_000, devices }));
    rec.onSession(view({ state: 'stop', devices }));
    const e = store.getState().doc.entries[0]!;
    expect(e.batteryUsedPct).toBe(5);
    expect(e.props).toBe(2);
  });

  it('a prop going offline while playing counts a dropout', () => {
    rec.onSession(view({}));
    vi.advanceTimersByTime(20_000);
    rec.onSession(
      view({
        pos: 20_000,
        devices: {
          [MACS[0]!]: { state: 'playing', online: false, batteryPct: 85, syncErrUs: null },
          [MACS[1]!]: { state: 'playing', online: true, batteryPct: 90, syncErrUs: 100 },
        },
      }),
    );
    rec.onSession(view({ state: 'stop' }));
    expect(store.getState().doc.entries[0]?.dropouts).toBe(1);
  });

  it('jam started 3 s into a show discards the show run', () => {
    rec.onSession(view({}));
    vi.advanceTimersByTime(3000);
    rec.onJam(true, null, 'Fire', null, 2);
    vi.advanceTimersByTime(25_000);
    rec.onJam(false, null, 'Fire', null, 2);
    expect(store.getState().doc.entries.map((e) => [e.kind, e.completed, e.playedMs])).toEqual([['jam', true, 25_000]]);
  });

  it.each<[number, boolean]>([
    [19_900, false],
    [20_000, true],
  ])('a jam of %i ms logged: %s', (ms, want) => {
    rec.onJam(true, null, null, null, 0);
    vi.advanceTimersByTime(ms);
    rec.onJam(false, null, null, null, 0);
    expect(store.getState().doc.entries.length === 1).toBe(want);
  });

  it('a set with one item is always logged', () => {
    rec.onSet({ setId: 'a', name: 'Gig', phase: 'playing', count: 1, items: [] });
    rec.onSet({ setId: 'a', name: 'Gig', phase: 'finished', count: 1, items: [] });
    rec.onSet({ setId: 'a', name: 'Gig', phase: 'finished', count: 1, items: [] });
    expect(store.getState().doc.entries.map((e) => [e.kind, e.items, e.completed])).toEqual([['set', 1, true]]);
  });
});

describe('store', () => {
  it('clearing keeps the badges and numbers the next show 1', () => {
    play(20_000);
    const earned = Date.now();
    play(20_000);
    expect(store.getState().doc.entries.map((e) => e.number)).toEqual([2, 1]);
    expect(store.getState().doc.badges['first-show']).toBe(earned);
    store.getState().clear();
    expect(store.getState().doc.badges['first-show']).toBeDefined();
    play(20_000);
    expect(store.getState().doc.entries.map((e) => e.number)).toEqual([1]);
    expect(fb.stored().entries).toHaveLength(1);
  });

  it('the 401st entry drops the oldest', () => {
    for (let i = 0; i < 401; i++) store.getState().add(entry({ id: `x${i}`, startedAt: 1000 + i }), true);
    const ids = store.getState().doc.entries.map((e) => e.id);
    expect(ids).toHaveLength(400);
    expect(ids).not.toContain('x0');
    expect(ids[0]).toBe('x400');
  });

  it('a checkpoint left by a page killed during a 2-minute show is logged as interrupted at the next load', async () => {
    rec.onSession(view({}));
    vi.advanceTimersByTime(120_000);
    rec.onSession(view({ pos: 119_000 }));
    rec.checkpoint();
    await vi.advanceTimersByTimeAsync(400);
    expect(fb.stored().open).not.toBeNull();
    // The page dies here: a new store reads what was saved.
    const next = createShowLogStore({ backend: () => fb.b, warn: () => {} });
    await next.getState().load();
    const e = next.getState().doc.entries;
    expect(e.map((x) => [x.kind, x.interrupted, x.completed, x.number, x.playedMs])).toEqual([
      ['show', true, false, 1, 120_000],
    ]);
    expect(next.getState().doc.open).toBeNull();
    expect(fb.stored().open).toBeNull();
    expect(fb.stored().entries).toHaveLength(1);
  });

  it('a delayed save is replaced by a newer one', async () => {
    store.getState().add(entry({ id: 'a' }), true);
    const before = fb.saved.length;
    store.getState().patch('a', { name: 'One' });
    vi.advanceTimersByTime(200);
    store.getState().patch('a', { name: 'Two', number: 99 });
    await vi.advanceTimersByTimeAsync(400);
    expect(fb.saved.length).toBe(before + 1);
    expect(store.getState().doc.entries[0]).toMatchObject({ name: 'Two', number: 1 });
  });

  it('just carries the new badges; dismiss clears it; quiet adds leave it', () => {
    const e = store.getState().add(entry({ id: 'a', props: 8 }));
    expect(e?.number).toBe(1);
    expect(store.getState().just?.badges).toEqual(
      expect.arrayContaining(['first-show', 'flawless', 'full-rig', 'tight-sync']),
    );
    store.getState().dismiss();
    store.getState().add(entry({ id: 'b' }), true);
    expect(store.getState().just).toBeNull();
  });

  it('entries added before the load are merged in by id', async () => {
    const fb2 = fakeBackend({ version: 1, entries: [entry({ id: 'old', startedAt: 1 })], badges: {}, open: null });
    const s2 = createShowLogStore({ backend: () => fb2.b, warn: () => {} });
    s2.getState().add(entry({ id: 'new', startedAt: 2 }), true);
    await s2.getState().load();
    expect(s2.getState().doc.entries.map((e) => e.id)).toEqual(['new', 'old']);
  });
});
