// The LED strip preview's arithmetic: dot size at its bounds, what is drawn, the free-running time,
// the capped pixel ratio and the glow's size.
import { describe, expect, it } from 'vitest';
import { freeRunningMs, glowSize, litEnough, stripGeometry, stripPixelRatio } from '../app/screens/play/ledStrip';

describe('LED strip preview', () => {
  it.each([
    // count, length, thickness → radius, square
    [100, 2000, 12, 12 * 0.36, false], // thickness bounds: pitch 20 would give 8.4
    [100, 400, 40, 0.42 * 4, true], // pitch bounds: 1.68 is below 2, a square
    [1000, 400, 12, 0.8, true], // never below 0.8
    [10, 100, 100, 0.42 * 10, false],
  ])('%i LEDs along %i px, %i px thick: radius %f', (count, len, thick, radius, square) => {
    const g = stripGeometry(count, len, thick);
    expect(g.radius).toBeCloseTo(radius, 9);
    expect(g.square).toBe(square);
    expect(g.pitch).toBeCloseTo(len / count, 9);
  });

  it('draws a pixel only from a channel sum of 4', () => {
    expect([litEnough(1, 1, 1), litEnough(2, 1, 1), litEnough(0, 0, 4), litEnough(0, 0, 0)]).toEqual([
      false,
      true,
      true,
      false,
    ]);
  });

  it('runs freely over the blob, at least one second round', () => {
    expect(freeRunningMs(12_500, 5000)).toBe(2500);
    expect(freeRunningMs(1500, 200)).toBe(500);
    expect(freeRunningMs(1500, 0)).toBe(500);
  });

  it('caps the pixel ratio at 2 and the glow at 128 by 8', () => {
    expect([stripPixelRatio(3), stripPixelRatio(1.5), stripPixelRatio(undefined)]).toEqual([2, 1.5, 1]);
    expect(glowSize(1024, false)).toEqual({ width: 128, height: 8 });
    expect(glowSize(60, true)).toEqual({ width: 8, height: 60 });
  });
});
