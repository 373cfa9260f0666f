import { describe, expect, it } from 'vitest';
import { SyncFilter } from '../../../app/explore/tools/syncFilter';

const S = 1_000_000; // µs in a second

/**
 * Adds the exchange that ends at local time t4 with the controller `offset` µs ahead and a round
 * trip of `rtt` µs (split evenly between the two ways, 60 µs spent in the controller).
 */
function sample(filter: SyncFilter, t4: number, offset: number, rtt = 1000): void {
  const t1 = t4 - rtt - 60;
  const t2 = t1 + offset + rtt / 2;
  filter.addSample(t1, t2, t2 + 60, t4);
}

/** A filter holding samples at the given local times (s), each at `offsetAt(t)`. */
function filterWith(times: number[], offsetAt: (t: number) => number, rtt = 1000): SyncFilter {
  const f = new SyncFilter();
  for (const t of times) sample(f, t * S, offsetAt(t * S), rtt);
  return f;
}

describe('SyncFilter', () => {
  it('is unsynced at 65535 with two samples and synced by the third', () => {
    const f = new SyncFilter();
    expect(f.now(0)).toBeNull();
    sample(f, 1 * S, 5000, 3000);
    sample(f, 2 * S, 5000, 1200);
    expect([f.synced, f.syncError]).toEqual([false, 65535]);
    sample(f, 3 * S, 5000, 2000);
    expect([f.synced, f.syncError]).toEqual([true, 600]);
    expect(f.now(3 * S)).toBe(3 * S + 5000);
  });

  it.each([
    // change of target (µs), applied offset one second later
    [50_001, 50_001], // more than 50 ms: jumps
    [-50_001, -50_001],
    [50_000, 500], // up to 50 ms: slews at 0.5 ms per second
    [2_000, 500],
    [300, 300], // a step smaller than the slew reaches the target
    [-2_000, -500],
  ])('a target %i µs away gives an offset of %i µs a second later', (change, applied) => {
    // three samples at offset 0 with a slow round trip, then a quick one at the new offset that
    // becomes the anchor and, alone below 3 × its round trip, leaves the drift at 0
    const f = filterWith([1, 2, 3], () => 0, 4000);
    expect(f.now(3 * S)).toBe(3 * S);
    sample(f, 4 * S, change, 1000);
    expect(f.slope).toBe(0);
    expect(f.now(4 * S)! - 4 * S).toBeCloseTo(applied, 6);
  });

  it('keeps slewing by 0.5 ms per second of local time until it reaches the target', () => {
    const f = filterWith([1, 2, 3], () => 0, 4000);
    f.now(3 * S);
    sample(f, 4 * S, 2_000, 1000);
    const offsets = [3.5, 4, 6, 7, 10].map((t) => f.now(t * S)! - t * S);
    expect(offsets).toEqual([250, 500, 1500, 2000, 2000]);
  });

  it.each([
    // drift (µs per µs), fitted slope
    [0.0001, 0.0001],
    [-0.00015, -0.00015],
    [0.0003, 0.0002], // clamped
    [-0.001, -0.0002],
  ])('a clock drifting by %d fits a slope of %d', (drift, slope) => {
    const f = filterWith([1, 2, 3, 4, 5], (t) => drift * t);
    expect(f.slope).toBeCloseTo(slope, 12);
  });

  it('fits only samples with a round trip at most 3 × the quickest', () => {
    const f = new SyncFilter();
    for (const t of [1, 2, 3]) sample(f, t * S, 0.0001 * t * S, 1000);
    sample(f, 4 * S, 50_000, 3001); // far off, but too slow to count
    expect(f.slope).toBeCloseTo(0.0001, 12);
    sample(f, 5 * S, 0.0001 * 5 * S, 1001);
    sample(f, 6 * S, 80_000, 3000); // as slow as the limit: counts
    expect(f.slope).toBe(0.0002);
  });

  it.each([
    // local time (s) of the fourth sample, fitted slope: the first is 61 s old, the second 60 s
    // or just over, and a fit needs three samples
    [61, 0.0001],
    [61.000001, 0],
  ])('with a fourth sample at %d s fits a slope of %d (60 s age)', (t, slope) => {
    const f = filterWith([0, 1, 2, t], (x) => 0.0001 * x);
    expect(f.slope).toBeCloseTo(slope, 12);
  });

  it('anchors at the quickest of the last 8 samples', () => {
    const f = new SyncFilter();
    sample(f, 1 * S, 9_000, 200); // the quickest, but not among the last 8 once 8 more arrive
    for (let t = 2; t <= 9; t++) sample(f, t * S, t === 6 ? 1000 : 3000, t === 6 ? 400 : 500);
    expect(f.target(6 * S)).toBeCloseTo(1000, 6);
    // the error is half the quickest round trip held, the one outside the anchor's window included
    expect(f.syncError).toBe(100);
  });
});
