// Songs the starter shows bring along: a small synthesiser (kick, snare, hats, bass, lead, pad,
// noise riser) driven by a template's sections and chords, the WAV writer, and the exact
// analysis of a synthesised song (its beats and sections are known, nothing is detected).
import { DEFAULT_BANDS, type SectionName, type SongAnalysis } from '../analysis/types';
import { mulberry32 } from '../autoshow/random';

export const SONG_SAMPLE_RATE = 22050;

export type Instrument =
  'kick' | 'kick-half' | 'snare24' | 'hats8' | 'hats16' | 'bass' | 'lead' | 'pad' | 'noise-riser';

export interface SongSection {
  name: SectionName;
  label: string;
  bars: number;
  instruments: Instrument[];
  /** MIDI notes, one per bar, cycling. */
  chords: number[];
  gain?: number;
  energy: number;
}

export interface SynthesisedSong {
  pcm: Float32Array;
  sampleRate: number;
  beats: number[];
  downbeats: number[];
  sectionStarts: number[];
  sectionStartBeats: number[];
}

const hz = (note: number) => 440 * 2 ** ((note - 69) / 12);

/** Renders the sections at `bpm`, 4 beats per bar, with a fixed noise seed. */
export function synthSong(sections: readonly SongSection[], bpm: number, rate = SONG_SAMPLE_RATE): SynthesisedSong {
  const beat = 60 / bpm;
  const totalBars = sections.reduce((n, s) => n + s.bars, 0);
  const pcm = new Float32Array(Math.round((totalBars * 4 * beat + 1) * rate));
  const noise = mulberry32(7);
  const white = () => noise() * 2 - 1;
  const add = (at: number, seconds: number, f: (t: number, k: number) => number) => {
    const s = Math.round(at * rate);
    const n = Math.round(seconds * rate);
    for (let k = 0; k < n && s + k < pcm.length; k++) pcm[s + k] = pcm[s + k]! + f(k / rate, k);
  };
  const burst = (at: number, amp: number, seconds: number, differentiated: boolean) => {
    let prev = 0;
    add(at, seconds, (t) => {
      const w = white();
      const v = differentiated ? w - prev : w;
      prev = w;
      return amp * v * Math.exp((-t * 3) / seconds);
    });
  };
  const out: SynthesisedSong = {
    pcm,
    sampleRate: rate,
    beats: [],
    downbeats: [],
    sectionStarts: [],
    sectionStartBeats: [],
  };
  let bar = 0;
  for (const s of sections) {
    const gain = s.gain ?? 1;
    const has = new Set(s.instruments);
    const sectionStart = bar * 4 * beat;
    const sectionLen = s.bars * 4 * beat;
    out.sectionStarts.push(Math.round(sectionStart * 1000 * 1000) / 1000);
    out.sectionStartBeats.push(bar * 4);
    for (let b = 0; b < s.bars; b++, bar++) {
      const chord = s.chords[b % s.chords.length]!;
      const barStart = bar * 4 * beat;
      out.downbeats.push(Math.round(barStart * 1e6) / 1000);
      if (has.has('pad'))
        add(barStart, 4 * beat, (t) => {
          const env = Math.min(1, t / 0.125, (4 * beat - t) / 0.1);
          let v = 0;
          for (const d of [12, 15, 19]) v += Math.sin(2 * Math.PI * hz(chord + d) * t);
          return 0.07 * gain * env * v;
        });
      if (has.has('noise-riser'))
        add(barStart, 4 * beat, (t) => 0.05 * gain * ((barStart + t - sectionStart) / sectionLen) * white());
      for (let k = 0; k < 4; k++) {
        const a = barStart + k * beat;
        out.beats.push(Math.round(a * 1e6) / 1000);
        if (has.has('kick') || (has.has('kick-half') && k % 2 === 0))
          add(
            a,
            0.3,
            (t) =>
              0.7 * gain * Math.exp(-8 * t) * Math.sin(2 * Math.PI * (45 * t + (110 * (1 - Math.exp(-30 * t))) / 30)),
          );
        if (has.has('snare24') && k % 2 === 1) burst(a, 0.35 * gain, 0.12, true);
        if (has.has('hats8')) burst(a + beat / 2, 0.12 * gain, 0.03, false);
        if (has.has('hats16')) {
          burst(a + beat / 4, 0.08 * gain, 0.025, false);
          burst(a + (3 * beat) / 4, 0.08 * gain, 0.025, false);
        }
        if (has.has('bass')) {
          const f = hz(chord - 12);
          add(a, 0.9 * beat, (t) => 0.16 * gain * Math.min(1, t / 0.0033) * Math.exp(-3 * t) * (2 * ((t * f) % 1) - 1));
        }
        if (has.has('lead') && k % 2 === 0) {
          const f = hz(chord + 24 + (k === 2 ? 7 : 0));
          add(
            a,
            0.8 * beat,
            (t) => 0.06 * gain * Math.min(1, t / 0.005) * Math.exp(-2 * t) * ((t * f) % 1 < 0.5 ? 1 : -1),
          );
        }
      }
    }
  }
  for (let i = 0; i < pcm.length; i++) pcm[i] = Math.tanh(1.1 * pcm[i]!) + 0.002 * white();
  return out;
}

/** A 16-bit mono PCM WAV file: samples clamped to ±1 and scaled by 30000. */
export function encodeWav(samples: Float32Array, rate: number): Uint8Array {
  const bytes = new Uint8Array(44 + 2 * samples.length);
  const v = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + 2 * samples.length, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, 'data');
  v.setUint32(40, 2 * samples.length, true);
  for (let i = 0; i < samples.length; i++)
    v.setInt16(44 + 2 * i, Math.round(Math.max(-1, Math.min(1, samples[i]!)) * 30000), true);
  return bytes;
}

export interface TemplateSongInput {
  bpm: number;
  sections: readonly SongSection[];
}

export interface TemplateSong {
  wav: Uint8Array;
  sampleRate: number;
  durationMs: number;
  analysis: SongAnalysis;
  sections: Array<{ startMs: number; endMs: number }>;
}

/** Synthesises a template's song and writes down its analysis from what was synthesised. */
export function synthTemplateSong(t: TemplateSongInput): TemplateSong {
  const resolved = resolveInstruments(t.sections);
  const song = synthSong(resolved, t.bpm);
  const rate = song.sampleRate;
  const durationMs = (song.pcm.length / rate) * 1000;
  const frameMs = 20;
  const frameLen = Math.round((frameMs / 1000) * rate);
  const frames = Math.ceil(song.pcm.length / frameLen);
  const rms = new Float32Array(frames);
  for (let f = 0; f < frames; f++) {
    let s = 0;
    const end = Math.min(song.pcm.length, (f + 1) * frameLen);
    for (let i = f * frameLen; i < end; i++) s += song.pcm[i]! ** 2;
    rms[f] = Math.sqrt(s / Math.max(1, end - f * frameLen));
  }
  const db = Array.from(rms, (r) => (r > 0 ? 20 * Math.log10(r) : -200));
  const top = [...db].sort((a, b) => a - b)[Math.round((db.length - 1) * 0.99)]!;
  const loudness = Float32Array.from(db, (d) => Math.max(0, Math.min(1, 1 + (d - top) / 60)));
  const zeros = () => new Float32Array(frames);
  const sections = resolved.map((s, i) => {
    const startBeat = song.sectionStartBeats[i]!;
    const endBeat = startBeat + 4 * s.bars;
    return {
      startMs: i === 0 ? 0 : song.beats[startBeat]!,
      endMs: i === resolved.length - 1 ? durationMs : song.beats[endBeat]!,
      startBeat,
      endBeat,
      label: s.label,
      name: s.name,
      energy: s.energy,
      confidence: 1,
    };
  });
  const onsets: SongAnalysis['onsets'] = [];
  resolved.forEach((s, i) => {
    const has = new Set(s.instruments);
    if (!has.has('kick') && !has.has('kick-half')) return;
    for (let b = sections[i]!.startBeat; b < sections[i]!.endBeat; b++)
      if (has.has('kick') || (b - sections[i]!.startBeat) % 2 === 0)
        onsets.push({ t: song.beats[b]!, strength: s.energy, band: 'low' });
  });
  const analysis: SongAnalysis = {
    version: 1,
    durationMs,
    sampleRate: rate,
    bpm: t.bpm,
    bpmConfidence: 1,
    beatsPerBar: 4,
    offsetMs: 0,
    beats: song.beats,
    downbeats: song.downbeats,
    downbeatIndices: song.beats.map((_, i) => i).filter((i) => i % 4 === 0),
    tempoSegments: [
      {
        startMs: 0,
        endMs: song.beats[song.beats.length - 1] ?? 0,
        bpm: t.bpm,
        firstBeat: 0,
        beatCount: song.beats.length,
      },
    ],
    variableTempo: false,
    sections,
    onsets,
    envelopes: {
      frameMs,
      rms,
      loudness,
      onset: zeros(),
      onsetBands: { low: zeros(), mid: zeros(), high: zeros() },
      bands: DEFAULT_BANDS.map((b) => ({ ...b, values: zeros() })),
      brightness: zeros(),
    },
    key: null,
  };
  return {
    wav: encodeWav(song.pcm, rate),
    sampleRate: rate,
    durationMs,
    analysis,
    sections: sections.map((s) => ({ startMs: s.startMs, endMs: s.endMs })),
  };
}

/** Sections listed again by label take the instruments of the first section with that label. */
export function resolveInstruments(sections: readonly SongSection[]): SongSection[] {
  const first = new Map<string, Instrument[]>();
  return sections.map((s) => {
    if (s.instruments.length) {
      if (!first.has(s.label)) first.set(s.label, s.instruments);
      return s;
    }
    return { ...s, instruments: first.get(s.label) ?? [] };
  });
}
