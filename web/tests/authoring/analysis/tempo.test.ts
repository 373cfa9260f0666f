import { describe, expect, it } from 'vitest';
import { autocorrelation, globalTempo, smoothNovelty } from '../../../app/authoring/analysis/tempo';

// A novelty at 120 bpm whose odd beats are split into two smaller hits `spread` frames either side
// of the beat: the autocorrelation peak at two beats then stands above the one at one beat.
const frameSec = 256 / 22050;
const beat = 60 / (120 * frameSec);
function alternating(oddHeight: number, spread: number): Float64Array {
  const x = new Float64Array(Math.round(30 / frameSec));
  for (let k = 0; k * beat < x.length - 8; k++) {
    const c = Math.round(k * beat) + 4;
    if (k % 2 === 0) x[c] = 1;
    else {
      x[c - spread] = oddHeight;
      x[c + spread] = oddHeight;
    }
  }
  return smoothNovelty(x);
}
const options = { minBpm: 60, maxBpm: 200, preferredBpm: 120 };

describe('global tempo octave checks', () => {
  it('steps back up to the beat when the faster peak holds against the prior-weighted slower one', () => {
    const s = alternating(0.7, 2);
    const ac = autocorrelation(s, 200);
    // The slower peak wins the raw comparison by more than the halving margin…
    expect(ac[Math.round(beat)]! / ac[Math.round(2 * beat)]!).toBeLessThan(0.9);
    // …yet with the prior applied to both, the beat is found.
    expect(globalTempo(s, frameSec, options).bpm).toBeCloseTo(120, 0);
  });

  it.each([
    ['the odd beats are too weak to count as beats', 0.5, 2],
    ['the odd beats barely repeat the even ones', 0.7, 3],
  ])('keeps the slower reading when %s', (_why, height, spread) => {
    expect(globalTempo(alternating(height, spread), frameSec, options).bpm).toBeCloseTo(60, 0);
  });
});
