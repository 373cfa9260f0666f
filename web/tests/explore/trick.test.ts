import { describe, expect, it } from 'vitest';
import { ANTISPIN_FLOWER } from '../../app/explore/tricks/catalogue/antispin';
import {
  compileTrick,
  compiledCacheSize,
  createTrickDef,
  resolveParams,
  spanTravel,
  TrickDefError,
} from '../../app/explore/tricks/trick';

/** A minimal one-hand trick to change in the tests below. */
const base = () => ({
  id: 'user.test',
  name: 'Test',
  propTypes: ['poi'],
  hands: 'one',
  family: 'base',
  difficulty: 1,
  params: { k: { kind: 'number', default: 2, min: 0, max: 4, label: 'k' } },
  cycle: { beats: 2 },
  tracks: [
    {
      role: 'R',
      plane: { base: 'wall' },
      hand: { kind: 'fixed', anchor: 'hand' },
      prop: { revsPerCycle: 'k / 2' },
    },
  ],
  sources: [],
});

const errorOf = (raw: unknown): string => {
  try {
    createTrickDef(raw);
  } catch (err) {
    expect(err).toBeInstanceOf(TrickDefError);
    return (err as Error).message;
  }
  throw new Error('expected the definition to fail');
};

describe('trick definitions', () => {
  it('accepts the antispin flower and reads it as written', () => {
    const def = createTrickDef(ANTISPIN_FLOWER);
    const c = compileTrick(def);
    expect(c.cycleBeats).toBe(3);
    expect(c.propRevs).toBe(3);
    expect(c.roles).toEqual(['R', 'L']);
    expect(c.revPerSec(120)).toBeCloseTo(2);
    // Four petals: the prop's angle relative to the hand circle turns −4 times a cycle.
    const at = (b: number) => c.pose('R', b);
    const p0 = at(0);
    expect(p0.dir.x).toBeCloseTo(0);
    expect(p0.dir.y).toBeCloseTo(-1);
    // The hand is on a 0.3 m circle about the right shoulder at the hand's depth.
    expect(p0.hand.x).toBeCloseTo(-0.2);
    expect(p0.hand.y).toBeCloseTo(1.15);
    expect(p0.hand.z).toBeCloseTo(0.25);
    for (let b = 0; b < 6; b += 0.37) {
      const p = at(b);
      expect(
        p.hand
          .clone()
          .setZ(0)
          .distanceTo({ x: -0.2, y: 1.45, z: 0 } as never),
      ).toBeCloseTo(0.3);
    }
    // Box mode turns the petals inwards by half a turn.
    const box = compileTrick(def, { mode: 'box' }).pose('R', 0);
    expect(box.dir.y).toBeCloseTo(1);
  });

  it('frames every problem with its path', () => {
    const raw = base() as Record<string, unknown>;
    raw.difficulty = 9;
    (raw.tracks as { prop: { revsPerCycle: string } }[])[0]!.prop.revsPerCycle = 'k * nope';
    const schemaOnly = errorOf(raw);
    expect(schemaOnly.split('\n')[0]).toBe('TrickDef user.test is invalid:');
    expect(schemaOnly).toMatch(/\n {2}- difficulty: /);

    const unknown = base();
    unknown.tracks[0]!.prop.revsPerCycle = 'k * nope';
    expect(errorOf(unknown)).toBe(
      'TrickDef user.test is invalid:\n  - tracks.0.prop.revsPerCycle: unknown identifier "nope"',
    );

    const plane = base();
    plane.tracks[0]!.plane.base = 'ceiling';
    expect(errorOf(plane)).toContain('tracks.0.plane.base: unknown plane "ceiling"');

    const parse = base();
    parse.tracks[0]!.prop.revsPerCycle = 'k +';
    expect(errorOf(parse)).toContain('tracks.0.prop.revsPerCycle: unexpected token in "k +"');

    const infinite = base();
    infinite.tracks[0]!.prop.revsPerCycle = '1 / 0';
    expect(errorOf(infinite)).toContain('tracks.0.prop.revsPerCycle: not a finite number');
  });

  it('refuses segments that overlap or do not loop', () => {
    const overlap = {
      ...base(),
      segments: [
        { from: 0.1, to: 0.4, kind: 'stall' },
        { from: 0.3, to: 0.6, kind: 'stall' },
      ],
    };
    expect(errorOf(overlap)).toContain('  - segments: segments overlap');
    const odd = { ...base(), segments: [{ from: 0.1, to: 0.3, kind: 'stall' }] };
    expect(errorOf(odd)).toContain('  - segments: an odd number of reversals (the trick does not loop)');
    const even = {
      ...base(),
      segments: [
        { from: 0.1, to: 0.3, kind: 'stall' },
        { from: 0.6, to: 0.8, kind: 'reverse' },
      ],
    };
    expect(() => createTrickDef(even)).not.toThrow();
    const pause = { ...base(), segments: [{ from: 0.1, to: 0.3, kind: 'stall', reverse: false }] };
    expect(() => createTrickDef(pause)).not.toThrow();
  });

  it('refuses rope windows out of order or overlapping and fingers without curl', () => {
    const rope = base() as ReturnType<typeof base> & { tracks: Record<string, unknown>[] };
    rope.tracks[0]!.rope = {
      length: 1,
      ends: 'one',
      wraps: [
        { anchor: 'hand', radius_m: 0.04, from: 0.5, to: 0.2 },
        { anchor: 'hand', radius_m: 0.04, from: 0.1, to: 0.6 },
      ],
    };
    const msg = errorOf(rope);
    expect(msg).toContain('tracks.0.rope.wraps.0: `to` must be after `from`');
    expect(msg).toContain('tracks.0.rope.wraps: windows overlap');
    const fingers = base() as ReturnType<typeof base> & { tracks: Record<string, unknown>[] };
    fingers.tracks[0]!.fingers = { spreadDeg: 5 };
    expect(errorOf(fingers)).toContain('tracks.0.fingers: fingers need `curl` or `curls`');
  });

  it('names siteswap and cycle problems', () => {
    const j = base() as ReturnType<typeof base> & { tracks: Record<string, unknown>[] };
    j.tracks[0]!.juggle = { siteswap: '432' };
    expect(errorOf(j)).toContain('juggle: siteswap "432": two throws land on the same beat (not jugglable)');
    const cyc = base() as Record<string, unknown>;
    cyc.cycle = { beats: 'k * q' };
    expect(errorOf(cyc)).toContain('cycle.beats: unknown identifier "q"');
  });

  it('resolves params over their defaults', () => {
    const def = createTrickDef(ANTISPIN_FLOWER);
    expect(resolveParams(def, { petals: 5.6, mode: 'star', plane: 'floor', R: NaN, spin: -7 })).toEqual({
      petals: 6,
      mode: 'diamond',
      plane: 'floor',
      R: 0.3,
      spin: -1,
    });
  });

  it('keeps the last 64 parameter sets per definition', () => {
    const def = createTrickDef(base());
    for (let i = 0; i < 100; i++) compileTrick(def, { k: i / 50 });
    expect(compiledCacheSize(def)).toBe(64);
    expect(compileTrick(def, { k: 1 })).toBe(compileTrick(def, { k: 1 }));
  });

  it('mirrors a one-hand trick for the left hand', () => {
    const c = compileTrick(createTrickDef(base()));
    const r = c.pose('R', 0.3);
    const l = c.pose('L', 0.3);
    expect(l.hand.x).toBeCloseTo(-r.hand.x);
    expect(l.dir.x).toBeCloseTo(-r.dir.x);
    expect(l.dir.y).toBeCloseTo(r.dir.y);
    expect(l.hands.l!.x).toBeCloseTo(0.35);
  });

  it('holds a one-key path at its key', () => {
    const raw = base();
    (raw.tracks[0] as Record<string, unknown>).hand = {
      kind: 'keys',
      anchor: 'chest',
      keys: [{ phase: 0.4, pos: [0.1, 0.2, 0.3] }],
    };
    const c = compileTrick(createTrickDef(raw));
    for (const b of [0, 0.5, 1.3, 7]) {
      const p = c.pose('R', b);
      expect([p.hand.x, p.hand.y, p.hand.z].map((v) => +v.toFixed(9))).toEqual([0.1, 1.5, 0.3]);
    }
  });
});

describe('segment warps', () => {
  it.each<[string, boolean, number[]]>([
    // A reversing stall, break or wrap follows t − t²; without reversing it climbs back by t² − t + 0.5.
    ['stall', true, [0, 0.1875, 0.25, 0]],
    ['stall', false, [0, 0.1875, 0.25, 0.5]],
    ['break', true, [0, 0.1875, 0.25, 0]],
    ['break', false, [0, 0.1875, 0.25, 0.5]],
    ['wrap', true, [0, 0.1875, 0.25, 0]],
    ['wrap', false, [0, 0.1875, 0.25, 0.5]],
    ['pause', false, [0, 0.1875, 0.25, 0.5]],
    ['reverse', true, [0, Math.SQRT1_2 / Math.PI, 1 / Math.PI, 0]],
    ['toss', false, [0, 0.25, 0.5, 1]],
    ['hold', false, [0, 0.125, 0.125, 0.25]],
  ])('%s (reverse %s) at t = 0, 0.25, 0.5, 1', (kind, reverse, want) => {
    const got = [0, 0.25, 0.5, 1].map((t) => spanTravel(kind, reverse, t));
    got.forEach((g, i) => expect(g).toBeCloseTo(want[i]!, 9));
  });

  it.each<[string, number | undefined, number[]]>([
    // The prop's reach from the hand is 1 − depth × sin(π f) prop lengths at fraction f of the wrap.
    ['the default depth 0.4', undefined, [1, 1 - 0.4 * Math.SQRT1_2, 0.6, 1 - 0.4 * Math.SQRT1_2, 1]],
    ['a depth of 0.2', 0.2, [1, 1 - 0.2 * Math.SQRT1_2, 0.8, 1 - 0.2 * Math.SQRT1_2, 1]],
    ['a depth above 0.9, held at 0.9', 1.5, [1, 1 - 0.9 * Math.SQRT1_2, 0.1, 1 - 0.9 * Math.SQRT1_2, 1]],
    ['a negative depth, held at 0', -1, [1, 1, 1, 1, 1]],
  ])('a wrap dips the prop length: %s', (_, depth, want) => {
    const raw = {
      ...base(),
      segments: [
        { from: 0.2, to: 0.6, kind: 'wrap', ...(depth === undefined ? {} : { depth }) },
        { from: 0.7, to: 0.9, kind: 'reverse' },
      ],
    };
    const c = compileTrick(createTrickDef(raw));
    const L = 0.5;
    // Fractions 0, ¼, ½ and ¾ of the wrap, and just after it (the cycle is two beats).
    const reach = [0.2, 0.3, 0.4, 0.5, 0.65].map((phase) => {
      const p = c.pose('R', phase * 2 + 1e-9, { L });
      return p.pivot.clone().addScaledVector(p.dir, L).distanceTo(p.hand) / L;
    });
    reach.forEach((r, i) => expect(r).toBeCloseTo(want[i]!, 6));
  });

  it('integrates a custom multiplier by Simpson', () => {
    const mul = (p: number) => 2 * p;
    expect([0, 0.25, 0.5, 1].map((t) => spanTravel('custom', false, t, mul))).toEqual([0, 0.0625, 0.25, 1]);
  });
});
