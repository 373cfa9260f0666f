// analyzeSong of a 4-minute song at 22,050 Hz (chords, kick, hats, a quiet and a loud part),
// against the song's length (target at most 0.05 of it), and the spectrum phase (frameFeatures)
// against a plain pass of the same real transforms over the same Hann-weighted frames (target at most 1.5×).
// Run: npx vitest bench --run bench/analysis.bench.ts
import { bench, describe } from 'vitest';
import { analyzeSong } from '../app/authoring/analysis/analyze';
import { frameFeatures, frameGeometry } from '../app/authoring/analysis/features';
import { RealFft } from '../app/authoring/analysis/fft';
import { DEFAULT_BANDS } from '../app/authoring/analysis/types';

const RATE = 22050;
const SECONDS = 240;

function song(): Float32Array {
  const pcm = new Float32Array(RATE * SECONDS);
  const beat = 60 / 124;
  const chords = [
    [57, 60, 64],
    [53, 57, 60],
    [60, 64, 67],
    [55, 59, 62],
  ];
  let x = 1;
  for (let i = 0; i < pcm.length; i++) {
    const t = i / RATE;
    const b = t / beat;
    const bar = Math.floor(b / 4);
    const loud = Math.floor(bar / 16) % 2 === 1;
    const ph = (b % 1) * beat;
    let v = 0;
    for (const n of chords[bar % 4]!) v += Math.sin(2 * Math.PI * 440 * 2 ** ((n - 69) / 12) * t);
    v *= loud ? 0.06 : 0.03;
    v += (loud ? 0.7 : 0.4) * Math.sin(2 * Math.PI * (45 + 110 * Math.exp(-30 * ph)) * ph) * Math.exp(-8 * ph);
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    const hph = ((b + 0.5) % 1) * beat;
    if (loud) v += 0.1 * ((x / 2 ** 32) * 2 - 1) * Math.exp(-hph * 100);
    pcm[i] = Math.tanh(v);
  }
  return pcm;
}

const pcm = song();
const g = frameGeometry(pcm.length, RATE);

function plainTransforms(): number {
  const fft = new RealFft(g.window);
  const frame = new Float64Array(g.window);
  const mag = new Float64Array(g.bins);
  const hann = Float64Array.from({ length: g.window }, (_, n) => 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / g.window));
  let acc = 0;
  for (let t = 0; t < g.frames; t++) {
    const start = t * g.hop - g.window / 2;
    for (let n = 0; n < g.window; n++) {
      const i = start + n;
      frame[n] = i >= 0 && i < pcm.length ? pcm[i]! * hann[n]! : 0;
    }
    acc += fft.magnitudes(frame, mag)[1]!;
  }
  return acc;
}

const t0 = performance.now();
const once = analyzeSong(pcm, RATE);
const wall = performance.now() - t0;
console.log(
  `analysis of ${SECONDS} s: ${(wall / 1000).toFixed(2)} s, ${(wall / (SECONDS * 1000)).toFixed(4)} of the song's length; ` +
    `${once.bpm.toFixed(2)} bpm, ${once.beats.length} beats, ${once.sections.length} sections`,
);

describe(`song analysis (${SECONDS} s at ${RATE} Hz, ${g.frames} frames of ${g.window})`, () => {
  bench(
    'analyzeSong',
    () => {
      analyzeSong(pcm, RATE);
    },
    { iterations: 3, time: 0 },
  );
  bench(
    'spectrum phase (frameFeatures)',
    () => {
      frameFeatures(pcm, RATE, DEFAULT_BANDS);
    },
    { iterations: 5, time: 0 },
  );
  bench(
    'plain transforms over the same frames',
    () => {
      plainTransforms();
    },
    { iterations: 5, time: 0 },
  );
});
