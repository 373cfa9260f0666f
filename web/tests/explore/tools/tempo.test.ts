import { describe, expect, it } from 'vitest';
import { addTap, MAX_TAPS, readTaps } from '../../../app/explore/tools/tempo';

/** The series after taps at `start` and then after each interval (ms). */
function tapped(intervals: readonly number[], start = 10_000): number[] {
  let taps = addTap([], start);
  let t = start;
  for (const dt of intervals) taps = addTap(taps, (t += dt));
  return taps;
}

describe('tap tempo', () => {
  it.each([
    // intervals, tapped tempo, tempo set
    [[500, 500, 500], 120, 120],
    [[1000, 1000, 1000], 60, 60],
    [[250, 250, 250], 240, 120],
    // the median, not the mean: one late tap does not move it
    [[500, 500, 900, 500], 120, 120],
    // an even count of intervals takes the middle two
    [[480, 500, 520, 540], 60000 / 510, 117.6],
  ])('taps %j apart read %d BPM and set %d', (intervals, tempo, bpm) => {
    const r = readTaps(tapped(intervals));
    expect(r.taps).toBe(intervals.length + 1);
    expect(r.tapped).toBeCloseTo(tempo, 9);
    expect(r.bpm).toBe(bpm);
  });

  it('reads two taps but sets the tempo only from three, with the steadiness', () => {
    expect(readTaps(tapped([]))).toEqual({ taps: 1, tapped: null, steadiness: null, bpm: null });
    expect(readTaps(tapped([500]))).toEqual({ taps: 2, tapped: 120, steadiness: null, bpm: null });
    expect(readTaps(tapped([500, 500])).steadiness).toBe(1);
    // population deviation 50 over a mean of 550
    expect(readTaps(tapped([500, 600])).steadiness).toBeCloseTo(1 - (50 / 550) * 5, 12);
    expect(readTaps(tapped([300, 900])).steadiness).toBe(0);
  });

  it.each([
    // pause after three taps 500 ms apart, taps in the series afterwards
    [2000, 4],
    [2001, 1],
    [0, 1], // a tap not later than the previous one
    [-5, 1],
  ])('a pause of %i ms leaves %i taps in the series', (pause, taps) => {
    const series = addTap(tapped([500, 500]), 11_000 + pause);
    expect(series).toHaveLength(taps);
    expect(series.at(-1)).toBe(11_000 + pause);
  });

  it('restarts after a pause and reads the new series alone', () => {
    const r = readTaps(tapped([500, 500, 2500, 1000, 1000]));
    expect(r).toMatchObject({ taps: 3, tapped: 60, bpm: 60 });
  });

  it('counts the last 8 taps only', () => {
    // nine taps: the first interval (400) falls out, so the median of the rest is 600
    const series = tapped([400, 400, 400, 400, 600, 600, 600, 600]);
    expect(series).toHaveLength(MAX_TAPS);
    expect(readTaps(series)).toMatchObject({ taps: 8, tapped: 100, bpm: 100 });
  });
});
