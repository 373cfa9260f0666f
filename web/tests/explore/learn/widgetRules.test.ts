// The lesson widgets' solve rules at their edges, the brightness levels against counts worked
// out by hand, the sweep geometry, the pattern choice and the sync error bands (the sync model
// itself is tested in tests/explore/tools/syncModel.test.ts).
import { describe, expect, it } from 'vitest';
import { patternLibrary } from '../../../app/authoring/library/patterns';
import {
  brightnessSolved,
  distinctLevels,
  holdsSweep,
  lampHz,
  metresPerSecond,
  passedColumns,
  passSeconds,
  povFade,
  povSolved,
  ramps,
  speedSolved,
  strobeHz,
  strobeSafe,
  strobeSolved,
  sweepPosition,
  widgetPatterns,
} from '../../../app/explore/learn/widgets/rules';
import { errorBand } from '../../../app/explore/learn/widgets/syncSim';

describe('pov', () => {
  it.each([
    [12, true],
    [11.9, false],
    [20, true],
    [0.6, false],
  ])('solved at speed %s: %s', (speed, want) => {
    expect(povSolved(speed)).toBe(want);
  });
  it.each([
    // speed × 2 × memory / 1000 ≥ 1
    [10, 50, true],
    [9.9, 50, false],
    [2.5, 200, true],
    [2.4, 200, false],
    [20, 25, true],
    [20, 20, false],
  ])('speed %s with %s ms of memory holds a sweep: %s', (speed, memory, want) => {
    expect(holdsSweep(speed, memory)).toBe(want);
  });
  it('fades by 1 − e^(−frame/memory)', () => {
    expect(povFade(50, 50)).toBeCloseTo(1 - Math.exp(-1), 12);
    expect(povFade(0, 50)).toBe(0);
  });
  it('sweeps there and back across the width once per 1/speed seconds each way', () => {
    expect([0, 0.5, 1, 1.5, 2].map((s) => sweepPosition(s, 1, 72))).toEqual([0, 35.5, 71, 35.5, 0]);
    // A frame at the fastest sweep passes every column on its way without a gap.
    const sorted = (a: number[]) => [...a].sort((x, y) => x - y);
    const upTo = (n: number) => Array.from({ length: n + 1 }, (_, i) => i);
    expect(sorted(passedColumns(0, 1 / 60, 20, 72))).toEqual(upTo(24)); // a third of a sweep
    expect(sorted(passedColumns(0, 1 / 20, 20, 72))).toEqual(upTo(71)); // one whole sweep
    expect(sorted(passedColumns(0.04, 0.06, 20, 72))).toEqual(upTo(71).slice(57)); // 56.8 → 71 → 56.8: over the turn
  });
});

describe('speed', () => {
  it.each([
    [58, true],
    [60, true],
    [62, true],
    [57.9, false],
    [62.1, false],
    [20, false],
  ])('%s LEDs/s solved: %s', (v, want) => {
    expect(speedSolved(v)).toBe(want);
  });
  it('one pass of 30 LEDs and metres per second on 60 LEDs per metre', () => {
    expect(passSeconds(60)).toBe(0.5);
    expect(metresPerSecond(60)).toBe(1);
    expect(passSeconds(20)).toBe(1.5);
  });
});

describe('brightness', () => {
  it.each([
    [10, true],
    [1, true],
    [11, false],
    [10.5, false],
    [100, false],
  ])('master %s percent solved: %s', (m, want) => {
    expect(brightnessSolved(m)).toBe(want);
  });
  // Counts worked out apart from the code: linear at half brightness keeps 0..128; the gamma
  // pairs were counted with a separate script.
  it.each([
    [1, 100, 256],
    [1, 50, 129],
    [1, 10, 27],
    [2.2, 100, 184],
    [2.2, 10, 27],
    [2.2, 5, 14],
    [3, 1, 4],
  ])('gamma %s at %s percent leaves %s distinct levels', (gamma, master, want) => {
    expect(distinctLevels(gamma, master)).toBe(want);
  });
  it('both ramps have 48 steps from black to the master level', () => {
    const { linear, curved } = ramps(2.2, 50);
    expect(linear.length).toBe(48);
    expect(curved.length).toBe(48);
    expect([linear[0], linear[47], curved[0], curved[47]]).toEqual([0, 128, 0, 128]);
    expect(curved[24]!).toBeLessThan(linear[24]!);
  });
});

describe('strobe', () => {
  it.each([
    // per beat, Hz at 120 BPM, safe, solved
    [0.25, 0.5, true, true],
    [1.5, 3, true, true],
    [1.75, 3.5, false, false],
    [4, 8, false, false],
    [8, 16, false, false],
  ])('%s per beat = %s Hz: safe %s, solved %s', (perBeat, hz, safe, solved) => {
    expect(strobeHz(perBeat)).toBe(hz);
    expect(strobeSafe(perBeat)).toBe(safe);
    expect(strobeSolved(perBeat)).toBe(solved);
  });
  it('the preview lamp never blinks faster than 2 Hz', () => {
    expect([0.25, 1, 1.5, 8].map(lampHz)).toEqual([0.5, 2, 2, 2]);
  });
});

describe('patterns', () => {
  it('offers the four named patterns, then the first four others of the library', () => {
    const ids = widgetPatterns(patternLibrary);
    expect(ids.slice(0, 4)).toEqual([
      'lib.pat.thirds.rgb',
      'lib.pat.gradient.ocean',
      'lib.pat.stripes.candy',
      'lib.pat.gradient.purple-pink',
    ]);
    expect(ids.slice(4)).toEqual(patternLibrary.slice(0, 4).map((p) => p.id));
    expect(new Set(ids).size).toBe(8);
  });
});

describe('sync errors', () => {
  it.each([
    [0, 'good'],
    [4, 'good'],
    [-4.01, 'fair'],
    [10, 'fair'],
    [10.01, 'bad'],
  ] as const)('an error of %s ms is %s', (ms, band) => {
    expect(errorBand(ms)).toBe(band);
  });
});
