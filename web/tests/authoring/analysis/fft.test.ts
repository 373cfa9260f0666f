import { describe, expect, it } from 'vitest';
import { cachedFftSizes, fft, RealFft } from '../../../app/authoring/analysis/fft';

describe('transforms', () => {
  it('refuse sizes they cannot do', () => {
    expect(() => fft(new Float64Array(6), new Float64Array(6))).toThrow('FFT size 6 is not a power of two');
    expect(() => fft(new Float64Array(8), new Float64Array(4))).toThrow('re/im length mismatch');
    expect(() => new RealFft(2)).toThrow('RealFft size 2 must be a power of two >= 4');
    expect(() => new RealFft(12)).toThrow('RealFft size 12 must be a power of two >= 4');
  });

  it('agree with a direct transform, the real one up to the Nyquist bin', () => {
    const n = 32;
    const x = Float64Array.from({ length: n }, (_, i) => Math.sin(i * 0.7) + 0.3 * Math.cos(i * 2.1) + (i % 5) * 0.1);
    const direct = Array.from({ length: n / 2 + 1 }, (_, k) => {
      let re = 0;
      let im = 0;
      for (let i = 0; i < n; i++) {
        re += x[i]! * Math.cos((2 * Math.PI * k * i) / n);
        im -= x[i]! * Math.sin((2 * Math.PI * k * i) / n);
      }
      return [re, im] as const;
    });
    const re = Float64Array.from(x);
    const im = new Float64Array(n);
    fft(re, im);
    const mags = new RealFft(n).magnitudes(Float64Array.from(x), new Float64Array(n / 2 + 1));
    direct.forEach(([r, i], k) => {
      expect(re[k]).toBeCloseTo(r, 9);
      expect(im[k]).toBeCloseTo(i, 9);
      expect(mags[k]).toBeCloseTo(Math.hypot(r, i), 9);
    });
  });

  it('build the tables of a size once', () => {
    new RealFft(64);
    const before = cachedFftSizes();
    new RealFft(64);
    fft(new Float64Array(64), new Float64Array(64));
    expect(cachedFftSizes()).toEqual(before);
    expect(before).toContain(64);
  });
});
