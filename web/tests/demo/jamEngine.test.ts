// The page's jam engine model: quantized launches, follow actions, tap tempo and tempo limits,
// base launches returning lanes to following; the demo's jam commands over the open show.
import { describe, expect, it } from 'vitest';
import { JamEngine, type EngineBank, type EngineScene } from '../../app/jam/engine';
import { bundleOf, demoRig } from './demoFixtures';

const BEAT = 500_000; // µs at 120 BPM
const scene = (id: string, more: Partial<EngineScene> = {}): EngineScene => ({
  id,
  bars: 4,
  follow: 'none',
  followAfter: 0,
  ...more,
});
const bank = (scenes: EngineScene[], lanes: string[] = []): EngineBank => ({
  bpm: 120,
  beatsPerBar: 4,
  scenes,
  lanes: lanes.map((id) => ({ id })),
  quantize: 'bar',
  dipMs: 0,
});

describe('jam engine', () => {
  it.each([
    [5.3, 8],
    [8, 12],
    [8 - 1e-8, 12],
    [0, 4],
  ])('a bar launch at beat %f happens at beat %i', (at, want) => {
    const e = new JamEngine(bank([scene('a')]), 0);
    expect(e.launch(null, 'a', 'bar', Math.round(at * BEAT))).toBe(want * BEAT);
    expect(e.status(want * BEAT - 1).base.state).toBe('stopped');
    expect(e.status(want * BEAT).base).toMatchObject({ state: 'playing', scene: 'a' });
  });

  it('follow "next" after 2 × 4 bars gives way at beat 32, and the last scene wraps to the first', () => {
    const e = new JamEngine(
      bank([scene('a', { follow: 'next', followAfter: 2 }), scene('b', { follow: 'next', followAfter: 2 })]),
      0,
    );
    e.launch(null, 'a', 'none', 0);
    expect(e.status(32 * BEAT - 1).base.scene).toBe('a');
    expect(e.status(32 * BEAT - 1).base.next).toMatchObject({ scene: 'b', atUs: 32 * BEAT, follow: true });
    expect(e.status(32 * BEAT).base.scene).toBe('b');
    expect(e.status(64 * BEAT).base).toMatchObject({ scene: 'a', loops: 0, progress: 0 });
  });

  it('taps 500 ms apart give 120 BPM; a pause over 2 s starts a new measurement', () => {
    const e = new JamEngine({ ...bank([scene('a')]), bpm: 90 }, 0);
    expect(e.tap(1_000_000)).toBeNull();
    expect(e.tap(1_500_000)).toBe(120);
    expect(e.tap(2_000_000)).toBe(120);
    expect(e.tap(4_500_000)).toBeNull();
    expect(e.status(4_500_000).taps).toBe(1);
    expect(e.tap(4_750_000)).toBe(240);
    expect(e.beatAt(4_750_000)).toBeCloseTo(Math.round(e.beatAt(4_750_000)), 9);
  });

  it('tempo is clamped to 20–300 and keeps the beat position', () => {
    const e = new JamEngine(bank([scene('a')]), 0);
    const t = 10 * BEAT;
    e.setBpm(500, t);
    expect(e.bpm).toBe(300);
    expect(e.beatAt(t)).toBeCloseTo(10, 9);
    e.setBpm(5, t);
    expect(e.bpm).toBe(20);
  });

  it('a base launch returns a lane playing its own scene to following', () => {
    const e = new JamEngine(bank([scene('a'), scene('b')], ['p0']), 0);
    e.launch('p0', 'b', 'none', 0);
    expect(e.status(0).lanes[0]).toMatchObject({ state: 'playing', scene: 'b', effectiveScene: 'b' });
    e.launch(null, 'a', 'beat', 0);
    const s = e.status(BEAT);
    expect(s.lanes[0]).toMatchObject({ state: 'follow', effectiveScene: 'a' });
    expect(() => e.launch('p9', 'a', 'bar', 0)).toThrow('unknown lane p9');
    expect(() => e.launch(null, 'zz', 'bar', 0)).toThrow('unknown scene zz');
  });

  it('downbeat makes the nearest beat beat one of a bar; nudge moves the origin', () => {
    const e = new JamEngine(bank([scene('a')]), 0);
    e.downbeat(6 * BEAT + 1000);
    expect(e.status(6 * BEAT + 1000).beatInBar).toBe(0);
    const o = e.origin;
    e.nudge(10);
    expect(e.origin).toBe(o + 10_000);
  });
});

describe('demo jam interface', () => {
  it('builds the bank from the open show, runs only after jam_start, pushes status, refuses Link', async () => {
    const rig = demoRig();
    try {
      await expect(rig.demo.invoke('jam_bank' as any)).rejects.toThrow('no show is open');
      const entry = await rig.demo.libraryImportBytes(
        bundleOf([
          { name: 'A', profileId: 'lf.poi.apa102.20', performer: 'Ann' },
          { name: 'B', profileId: 'lf.poi.apa102.20', performer: 'Ben' },
        ]),
        'jam.lfshow',
      );
      await rig.demo.showOpen(entry.id);
      const bank = (await rig.demo.invoke('jam_bank' as any)) as any;
      expect(bank).toMatchObject({ source: 'sections', bpm: 120, beatsPerBar: 4, quantize: 'bar' });
      // 8 s at 120 BPM 4/4 is 4 bars: one section "1", snapped to 4 bars
      expect(bank.scenes.map((s: any) => [s.id, s.name, s.bars])).toEqual([['m0', '1', 4]]);
      expect(bank.lanes.map((l: any) => [l.id, l.name, l.slots])).toEqual([
        ['p0', 'Ann', [0]],
        ['p1', 'Ben', [1]],
      ]);
      await expect(rig.demo.invoke('jam_tap' as any)).rejects.toThrow('jam mode is not running');
      expect(await rig.demo.invoke('jam_get' as any)).toBeNull();
      await rig.demo.invoke('jam_start' as any);
      const heard: any[] = [];
      await rig.demo.listen('lf://jam', (s) => heard.push(s));
      await rig.advance(660);
      expect(heard).toHaveLength(10);
      const at = (await rig.demo.invoke(
        'jam_launch' as any,
        { lane: null, scene: 'm0', quantize: null } as any,
      )) as any;
      expect(at.inMs).toBeGreaterThan(0);
      expect(at.inMs).toBeLessThanOrEqual(2000);
      await expect(rig.demo.invoke('jam_tempo_source' as any, { source: 'link' } as any)).rejects.toThrow(
        'Ableton Link sync is available in the Atelier desktop app',
      );
      await rig.demo.invoke('jam_end' as any);
      expect(heard.at(-1)).toBeNull();
    } finally {
      rig.dispose();
    }
  });
});
