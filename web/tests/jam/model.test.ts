// The jam screen's derived values: pad states per column, rejoin, now and next, beats until next
// at exact beat boundaries, the BPM field, STOP's short and held press, and the set banner.
import { describe, expect, it } from 'vitest';
import { translate } from '../../app/i18n/i18n';
import type { JamBank, JamLaneStatus, JamState } from '../../app/binding/api.gen';
import {
  bannerEndKey,
  beatDots,
  beatsUntil,
  columnsOf,
  createStopPress,
  dipChoice,
  nowNext,
  offersRejoin,
  padColors,
  padState,
  parseBpm,
} from '../../app/jam/model';

const run = (p: Partial<JamLaneStatus>): JamLaneStatus => ({
  lane: null,
  state: 'stopped',
  scene: null,
  effectiveScene: null,
  progress: 0,
  loops: 0,
  next: null,
  ...p,
});
const status = (p: Partial<JamState>): JamState => ({
  nowUs: 0,
  bpm: 120,
  beatsPerBar: 4,
  beat: 0,
  bar: 0,
  beatInBar: 0,
  master: 65535,
  blackoutHold: false,
  strobeHold: false,
  dipMs: 0,
  taps: 0,
  base: run({}),
  lanes: [run({ lane: 'p0', state: 'follow' }), run({ lane: 'p1', state: 'follow' })],
  ...p,
});
const bank = {
  source: 'markers',
  bpm: 120,
  beatsPerBar: 4,
  quantize: 'bar',
  dipMs: 0,
  resyncLoops: true,
  lanes: [
    { id: 'p0', name: 'Ann', color: '#e5484d', slots: [0], macs: [] },
    { id: 'p1', name: 'Bob', color: '#0090ff', slots: [1], macs: [] },
  ],
  scenes: [],
} as JamBank;

describe('pad states', () => {
  const onlyP1 = { id: 'A', lanes: ['p1'] };
  const anywhere = { id: 'A', lanes: [] as string[] };
  const basePlaysA = status({ base: run({ state: 'playing', scene: 'A', progress: 0.5, loops: 2 }) });
  it.each([
    ['limited to p1, column p0', onlyP1, 'p0', status({}), 'unavailable', false],
    ['limited to p1, column All', onlyP1, null, status({}), 'idle', false],
    ['limited to p1, column p1', onlyP1, 'p1', status({}), 'idle', false],
    ['base plays A, column All', anywhere, null, basePlaysA, 'playing', false],
    ['base plays A, following lane', anywhere, 'p0', basePlaysA, 'playing', true],
    [
      'lane plays its own scene B',
      anywhere,
      'p0',
      status({
        base: run({ state: 'playing', scene: 'A' }),
        lanes: [run({ lane: 'p0', state: 'playing', scene: 'B' })],
      }),
      'idle',
      false,
    ],
    [
      'queued on the base',
      anywhere,
      null,
      status({ base: run({ next: { scene: 'A', atUs: 1, inMs: 1, follow: false } }) }),
      'queued',
      false,
    ],
    [
      'follow action due next',
      anywhere,
      null,
      status({ base: run({ state: 'playing', scene: 'B', next: { scene: 'A', atUs: 1, inMs: 1, follow: true } }) }),
      'follow-next',
      false,
    ],
    ['no status', anywhere, null, null, 'idle', false],
  ] as const)('%s', (_n, scene, lane, st, kind, inherited) => {
    const p = padState(scene, lane, st);
    expect(p.kind).toBe(kind);
    expect(p.inherited).toBe(inherited);
  });

  it('an inherited pad carries the base progress and loops', () => {
    const p = padState(anywhere, 'p0', basePlaysA);
    expect([p.progress, p.loops]).toEqual([0.5, 2]);
  });

  it('a following lane offers no rejoin; a lane on its own does; All never', () => {
    const st = status({ lanes: [run({ lane: 'p0', state: 'follow' }), run({ lane: 'p1', state: 'stopped' })] });
    expect(offersRejoin(st, 'p0')).toBe(false);
    expect(offersRejoin(st, 'p1')).toBe(true);
    expect(offersRejoin(st, null)).toBe(false);
  });

  it('columns: All first in white, then the lanes', () => {
    expect(columnsOf(bank, 'All').map((c) => [c.id, c.color])).toEqual([
      [null, '#ffffff'],
      ['p0', '#e5484d'],
      ['p1', '#0090ff'],
    ]);
  });
});

describe('now, next and beats', () => {
  // At 120 BPM a beat is 500 ms.
  it.each([
    [2_000_000, 0, 4],
    [2_000_000 + 1, 0, 5],
    [1_999_999, 0, 4],
    [500_000, 0, 1],
    [0, 0, 0],
    [0, 1_000_000, 0],
  ])('a change at %i µs seen at %i µs is %i beats away', (at, now, beats) => {
    expect(beatsUntil(at, now, 120)).toBe(beats);
  });

  it('next is the base next, else the first lane with one; a stop and a random choice are named', () => {
    const laneNext = status({
      base: run({ state: 'playing', scene: 'A' }),
      lanes: [
        run({ lane: 'p0' }),
        run({ lane: 'p1', next: { scene: null, atUs: 1_000_000, inMs: 1000, follow: false } }),
      ],
    });
    expect(nowNext(laneNext)).toEqual({ now: 'A', next: { kind: 'stop' }, beats: 2 });
    const random = status({ base: run({ next: { scene: '?', atUs: 0, inMs: 0, follow: true } }) });
    expect(nowNext(random).next).toEqual({ kind: 'random' });
    expect(nowNext(null)).toEqual({ now: null, next: null, beats: null });
  });

  it('beat dots: beats per bar with the current one lit; four unlit without a status', () => {
    expect(beatDots(status({ beatsPerBar: 3, beatInBar: 2 }))).toEqual({ count: 3, lit: 2 });
    expect(beatDots(null)).toEqual({ count: 4, lit: null });
  });
});

describe('the BPM field', () => {
  it.each([
    ['128,5', 128.5],
    ['128.5', 128.5],
    ['20', 20],
    ['300', 300],
    [' 90 ', 90],
    ['19.9', null],
    ['400', null],
    ['300.1', null],
    ['', null],
    ['abc', null],
    ['1e2', null],
    ['-120', null],
  ])('%j sends %j', (text, bpm) => {
    expect(parseBpm(text)).toBe(bpm);
  });

  it('a crossfade off the list shows Cut', () => {
    expect([dipChoice(120), dipChoice(100), dipChoice(null)]).toEqual([120, 0, 0]);
  });
});

describe('STOP', () => {
  /** A hand-run clock: timers fire when `advance` passes them. */
  function clock() {
    let now = 0;
    const timers = new Map<number, { at: number; fn: () => void }>();
    let next = 1;
    return {
      timers: {
        set: (fn: () => void, ms: number) => {
          timers.set(next, { at: now + ms, fn });
          return next++;
        },
        clear: (id: unknown) => void timers.delete(id as number),
      },
      advance(ms: number) {
        now += ms;
        for (const [id, t] of [...timers]) {
          if (t.at <= now) {
            timers.delete(id);
            t.fn();
          }
        }
      },
    };
  }
  it.each([
    [700, [true]],
    [600, [true]],
    [599, [false]],
    [10, [false]],
  ])('held %i ms sends %j', (ms, sent) => {
    const c = clock();
    const stops: boolean[] = [];
    const press = createStopPress((now) => stops.push(now), c.timers);
    press.press();
    c.advance(ms);
    press.release();
    c.advance(1000);
    expect(stops).toEqual(sent);
  });
});

describe('set banner', () => {
  it.each([
    [2, 3, 'End, finish the set'],
    [1, 3, 'End, next item'],
    [0, 1, 'End, finish the set'],
  ])('item %i of %i: %s', (index, count, text) => {
    expect(translate('en', bannerEndKey({ index, count }))).toBe(text);
  });
});

describe('pad colours', () => {
  const lum = (rgb: number[]) =>
    rgb
      .map((c) => c / 255)
      .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
      .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i]!, 0);
  const hex = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const rgb = (s: string) => s.match(/\d+/g)!.map(Number);
  it.each(['#46a758', '#ffc53d', '#ffffff', '#0090ff', '#e5484d', '#6e56cf', '#000000'])(
    'text on %s reads at 4.5:1 or better at every mix',
    (color) => {
      for (const mix of [28, 45, 70]) {
        const { background, text } = padColors(color, mix);
        const [a, b] = [lum(rgb(background)), lum(hex(text))];
        expect((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)).toBeGreaterThanOrEqual(4.5);
      }
    },
  );
});
