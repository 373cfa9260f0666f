import { describe, expect, it } from 'vitest';
import { assessStrobe, flashRate, scanFlashes } from '../../../app/explore/tools/strobe';

describe('strobe assessment', () => {
  it.each([
    // Hz, red, area, level
    [2, false, 0.25, 'ok'],
    [2, true, 0.25, 'ok'],
    [3, false, 0.25, 'ok'],
    [3, true, 0.25, 'danger'],
    [60, false, 0.25, 'danger'],
    [60, true, 0.25, 'danger'],
    // just past each edge
    [2.01, false, 0.25, 'ok'],
    [2.01, false, 0.26, 'caution'],
    [2.01, true, 0.25, 'danger'],
    [3.01, false, 0.25, 'danger'],
    [60.01, false, 0.25, 'caution'],
    [60.01, true, 0.25, 'danger'],
    // red above 2 Hz is danger whatever the area
    [2.5, true, 0.05, 'danger'],
    [2.5, false, 0.05, 'ok'],
    [1.5, true, 1, 'ok'],
  ] as const)('%d Hz, red %s, area %d: %s', (hz, red, area, level) => {
    expect(assessStrobe(hz, { red, area })).toBe(level);
  });

  it('assumes a quarter of the view when no area is given', () => {
    expect(assessStrobe(2.5)).toBe('ok');
    expect(assessStrobe(2.5, { red: true })).toBe('danger');
  });

  it('128 BPM at 2 flashes a beat is 4.27 Hz: danger', () => {
    expect(flashRate(128, 2)).toBeCloseTo(4.2667, 4);
    expect(assessStrobe(flashRate(128, 2))).toBe('danger');
  });
});

/** A luminance series: `lead` dark frames, then bursts of (on, off) frame pulses separated by gaps. */
function series(bursts: { pulses: number; on: number; off: number; gapAfter?: number }[], lead = 30, hi = 1, lo = 0) {
  const out: number[] = Array(lead).fill(lo);
  for (const b of bursts) {
    for (let i = 0; i < b.pulses; i++) out.push(...Array(b.on).fill(hi), ...Array(b.off).fill(lo));
    out.push(...Array(b.gapAfter ?? 0).fill(lo));
  }
  return out.concat(Array(30).fill(lo));
}

describe('flash scan', () => {
  it.each([
    // pulses within one second, flashes counted, level
    [2, 2, 'ok'],
    [3, 3, 'caution'],
    [4, 4, 'danger'],
  ] as const)('%i flashes in one second: %i a second, %s', (pulses, max, level) => {
    const r = scanFlashes(series([{ pulses, on: 6, off: 6 }]));
    expect(r.maxPerSecond).toBe(max);
    expect(r.level).toBe(level);
    expect(r.risky).toEqual(level === 'danger' ? [{ startMs: 500, endMs: 1500, flashes: 4 }] : []);
  });

  it('counts a second as [t, t + 1 s)', () => {
    // four pulses (9 frames on, 8 off): their last transition is exactly 60 frames after the first
    const r = scanFlashes(series([{ pulses: 4, on: 9, off: 8 }]));
    expect(r.transitions.at(-1)! - r.transitions[0]!).toBe(60);
    expect([r.maxPerSecond, r.level]).toEqual([3, 'caution']);
  });

  it('merges the overlapping risky seconds of a long strobe into one window', () => {
    // 5 Hz for 3 s: transitions every 100 ms from 500 ms; the last second with 4 flashes starts at 2700 ms
    const r = scanFlashes(series([{ pulses: 15, on: 6, off: 6 }]));
    expect(r.maxPerSecond).toBe(5);
    expect(r.risky).toEqual([{ startMs: 500, endMs: 3700, flashes: 5 }]);
  });

  it('keeps bursts apart when their risky seconds do not touch', () => {
    const r = scanFlashes(
      series([
        { pulses: 4, on: 6, off: 6, gapAfter: 120 },
        { pulses: 4, on: 6, off: 6 },
      ]),
    );
    // the second burst's first flash: 30 + 48 + 120 frames
    expect(r.risky).toEqual([
      { startMs: 500, endMs: 1500, flashes: 4 },
      { startMs: 3300, endMs: 4300, flashes: 4 },
    ]);
  });

  it.each([
    // bright level, dark level, transitions counted
    [1, 0, 8],
    [0.3, 0.2, 8], // a change of exactly the threshold counts
    [0.29, 0.2, 0],
    [1, 0.79, 8],
    [1, 0.8, 0], // the darker end is not below 0.8
  ])('pulses between %d and %d: %i transitions', (hi, lo, count) => {
    expect(scanFlashes(series([{ pulses: 4, on: 6, off: 6 }], 30, hi, lo)).transitions).toHaveLength(count);
  });

  it('times a transition at the turning point and tests the last extreme at the end', () => {
    // up over three frames to 1 at frame 3, a plateau, down to 0 at frame 8 (the series ends falling)
    expect(scanFlashes([0, 0.4, 0.8, 1, 1, 1, 0.6, 0.2, 0]).transitions).toEqual([3, 8]);
    // a small wiggle on the way up is its own pair of turning points, too small to count
    expect(scanFlashes([0, 0.5, 0.45, 1, 0]).transitions).toEqual([1, 3, 4]);
    expect(scanFlashes([]).maxPerSecond).toBe(0);
  });
});
