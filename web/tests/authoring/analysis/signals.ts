// Test signals for the song analysis: click tracks rendered by ffmpeg's expression source and
// decoded by ffmpeg to mono float PCM, and simple synthesised tones and chords.
import { execFileSync } from 'node:child_process';

/** Renders an `aevalsrc` expression for `seconds` and decodes it to mono 32-bit float at `rate`. */
export function ffmpegPcm(expr: string, rate: number, seconds: number): Float32Array {
  const out = execFileSync(
    'ffmpeg',
    [
      '-hide_banner',
      '-loglevel',
      'error',
      '-f',
      'lavfi',
      '-i',
      `aevalsrc='${expr}':s=44100:d=${seconds}`,
      '-ac',
      '1',
      '-ar',
      String(rate),
      '-f',
      'f32le',
      'pipe:1',
    ],
    { maxBuffer: 1 << 28 },
  );
  return new Float32Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength));
}

/** A decaying 1 kHz click at every beat of `bpm` from `start` s; `accentEvery` beats get a louder, lower click. */
export function clickExpr(bpm: number, opts: { start?: number; accentEvery?: number; gate?: string } = {}): string {
  const p = 60 / bpm;
  const start = opts.start ?? 0;
  const tt = `(t-${start})`;
  const ph = `mod(${tt}\\,${p})`;
  const n = `floor(${tt}/${p})`;
  const env = `gte(${tt}\\,0)*lt(${ph}\\,0.04)*exp(-${ph}*90)`;
  const gate = opts.gate ? `*(${opts.gate})` : '';
  if (!opts.accentEvery) return `0.5*sin(2*PI*1000*t)*${env}${gate}`;
  const acc = `eq(mod(${n}\\,${opts.accentEvery})\\,0)`;
  return `(${acc}*0.9*sin(2*PI*300*t)+(1-${acc})*0.35*sin(2*PI*1000*t))*${env}${gate}`;
}

const midiHz = (n: number) => 440 * 2 ** ((n - 69) / 12);

/** Adds a decaying click of `hz` at time `at` (s). */
export function addClick(pcm: Float32Array, rate: number, at: number, hz = 1000, amp = 0.5): void {
  const s = Math.round(at * rate);
  const len = Math.round(0.04 * rate);
  for (let i = 0; i < len && s + i < pcm.length; i++) {
    const t = i / rate;
    pcm[s + i] = pcm[s + i]! + amp * Math.sin(2 * Math.PI * hz * t) * Math.exp(-90 * t);
  }
}

/** Adds a chord of MIDI notes (sines with their octave) from `from` to `to` seconds. */
export function addChord(pcm: Float32Array, rate: number, notes: number[], from: number, to: number, amp = 0.08): void {
  const a = Math.round(from * rate);
  const b = Math.min(pcm.length, Math.round(to * rate));
  const fade = Math.round(0.01 * rate);
  for (let i = a; i < b; i++) {
    const t = i / rate;
    const env = Math.min(1, (i - a) / fade, (b - i) / fade);
    let v = 0;
    for (const n of notes) v += Math.sin(2 * Math.PI * midiHz(n) * t) + 0.3 * Math.sin(4 * Math.PI * midiHz(n) * t);
    pcm[i] = pcm[i]! + amp * env * v;
  }
}

/** A loop of chords, one per bar of 4 beats at `bpm`, with a click on each beat. */
export function chordLoop(chords: number[][], bpm: number, bars: number, rate: number): Float32Array {
  const beat = 60 / bpm;
  const pcm = new Float32Array(Math.ceil((bars * 4 * beat + 0.5) * rate));
  for (let b = 0; b < bars; b++) {
    addChord(pcm, rate, chords[b % chords.length]!, b * 4 * beat, (b + 1) * 4 * beat);
    for (let k = 0; k < 4; k++) addClick(pcm, rate, (b * 4 + k) * beat, 1000, 0.2);
  }
  return pcm;
}

/** Click times (s) of a tempo that moves linearly from `from` to `to` bpm over `seconds`. */
export function driftingBeats(from: number, to: number, seconds: number): number[] {
  const out: number[] = [];
  let t = 0;
  while (t < seconds) {
    out.push(t);
    t += 60 / (from + ((to - from) * t) / seconds);
  }
  return out;
}
