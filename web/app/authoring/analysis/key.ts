// The musical key: the song's summed chroma against the Krumhansl–Kessler profiles of all
// 24 major and minor keys.
import { clamp } from './stats';
import { TONICS, type SongKey } from './types';

const MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const MINOR = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];

function pearson(a: ArrayLike<number>, b: ArrayLike<number>): number {
  let ma = 0;
  let mb = 0;
  for (let i = 0; i < 12; i++) {
    ma += a[i]!;
    mb += b[i]!;
  }
  ma /= 12;
  mb /= 12;
  let sab = 0;
  let saa = 0;
  let sbb = 0;
  for (let i = 0; i < 12; i++) {
    sab += (a[i]! - ma) * (b[i]! - mb);
    saa += (a[i]! - ma) ** 2;
    sbb += (b[i]! - mb) ** 2;
  }
  return saa > 0 && sbb > 0 ? sab / Math.sqrt(saa * sbb) : 0;
}

/** `chroma` holds 12 values per frame. */
export function detectKey(chroma: Float64Array): SongKey | null {
  const sum = new Float64Array(12);
  for (let t = 0; t + 12 <= chroma.length; t += 12) {
    let s = 0;
    for (let k = 0; k < 12; k++) s += chroma[t + k]!;
    if (s > 0) for (let k = 0; k < 12; k++) sum[k] = sum[k]! + chroma[t + k]! / s;
  }
  if (sum.every((v) => v === 0)) return null;
  const scores: Array<{ tonic: number; mode: 'major' | 'minor'; r: number }> = [];
  for (const [mode, prof] of [
    ['major', MAJOR],
    ['minor', MINOR],
  ] as const)
    for (let tonic = 0; tonic < 12; tonic++) {
      const rot = Array.from({ length: 12 }, (_, pc) => prof[(pc - tonic + 12) % 12]!);
      scores.push({ tonic, mode, r: pearson(sum, rot) });
    }
  const sorted = [...scores].sort((a, b) => b.r - a.r);
  const best = sorted[0]!;
  const second = sorted[1]!;
  return { tonic: TONICS[best.tonic]!, mode: best.mode, confidence: clamp(best.r - second.r + 0.5 * best.r, 0, 1) };
}
