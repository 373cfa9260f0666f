import { describe, expect, it, vi } from 'vitest';
import { analyzeSong } from '../../../app/authoring/analysis/analyze';
import { frameGeometry, levelGain } from '../../../app/authoring/analysis/features';
import type { SongAnalysis } from '../../../app/authoring/analysis/types';
import { addChord, addClick, chordLoop, clickExpr, driftingBeats, ffmpegPcm } from './signals';

// ffmpeg renders each signal; a loaded machine may take a while.
vi.setConfig({ testTimeout: 60_000 });

const hopMs = (rate: number) => (frameGeometry(1, rate).hop / rate) * 1000;

/** The largest distance from any expected click (ms) to the nearest detected beat, and back. */
function worstMiss(a: SongAnalysis, clicksMs: number[]): number {
  const nearest = (xs: number[], t: number) => xs.reduce((m, x) => Math.min(m, Math.abs(x - t)), Infinity);
  return Math.max(...clicksMs.map((t) => nearest(a.beats, t)), ...a.beats.map((t) => nearest(clicksMs, t)));
}

const clicks = (bpm: number, fromS: number, toS: number) => {
  const out: number[] = [];
  for (let t = fromS; t < toS - 1e-9; t += 60 / bpm) out.push(t * 1000);
  return out;
};

describe('steady click tracks', () => {
  const cases = [60, 90, 120, 128, 174, 200].flatMap((bpm) => [22050, 44100].map((rate) => ({ bpm, rate })));
  it.each(cases)('$bpm bpm at $rate Hz', ({ bpm, rate }) => {
    const a = analyzeSong(ffmpegPcm(clickExpr(bpm), rate, 20), rate);
    expect(Math.abs(a.bpm - bpm) / bpm).toBeLessThan(0.01);
    expect(a.beats.length).toBe(clicks(bpm, 0, 20).length);
    expect(worstMiss(a, clicks(bpm, 0, 20))).toBeLessThanOrEqual(hopMs(rate));
    expect(a.tempoSegments).toHaveLength(1);
    expect(a.variableTempo).toBe(false);
    for (let i = 1; i < a.beats.length; i++) expect(a.beats[i]! - a.beats[i - 1]!).toBeGreaterThanOrEqual(1);
  });
});

describe('tempo changes', () => {
  const R = 22050;
  it('a step from 120 to 132 bpm gives two segments that meet at the step', () => {
    const a = analyzeSong(
      ffmpegPcm(`${clickExpr(120, { gate: 'lt(t\\,15)' })}+${clickExpr(132, { start: 15 })}`, R, 30),
      R,
    );
    expect(a.tempoSegments).toHaveLength(2);
    const [s0, s1] = a.tempoSegments;
    expect(Math.abs(s0!.bpm - 120)).toBeLessThan(1.2);
    expect(Math.abs(s1!.bpm - 132)).toBeLessThan(1.32);
    expect(Math.abs(s1!.startMs - 15000)).toBeLessThanOrEqual(hopMs(R));
    expect(s0!.beatCount + s1!.beatCount).toBe(a.beats.length);
    expect(a.variableTempo).toBe(true);
    expect(a.bpm).toBe(s1!.bpm);
  });

  it('beats follow a tempo drifting from 110 to 130 bpm', () => {
    const times = driftingBeats(110, 130, 60);
    const pcm = new Float32Array(61 * R);
    for (const t of times) addClick(pcm, R, t);
    const a = analyzeSong(pcm, R);
    expect(a.beats.length).toBe(times.length);
    expect(
      worstMiss(
        a,
        times.map((t) => t * 1000),
      ),
    ).toBeLessThanOrEqual(hopMs(R));
  });
});

describe('metre and grid', () => {
  const R = 22050;
  it.each([4, 3])('an accent every %i beats sets the bar and its downbeats', (every) => {
    const a = analyzeSong(ffmpegPcm(clickExpr(120, { accentEvery: every, start: 0.5 }), R, 20), R);
    expect(a.beatsPerBar).toBe(every);
    // Accented clicks sit at 0.5 s + k·every beats.
    for (const d of a.downbeats) expect(Math.round((d - 500) / 500) % every).toBe(0);
    expect(a.downbeats.length).toBe(Math.ceil(a.beats.length / every));
    expect(Math.abs(a.offsetMs - 500)).toBeLessThanOrEqual(hopMs(R));
  });

  it('silence before and after gives no beats there; the grid starts at the first click', () => {
    const a = analyzeSong(ffmpegPcm(clickExpr(120, { start: 3, gate: 'lt(t\\,13)' }), R, 16), R);
    expect(worstMiss(a, clicks(120, 3, 13))).toBeLessThanOrEqual(hopMs(R));
    expect(a.beats[0]!).toBeGreaterThan(3000 - hopMs(R));
    expect(a.beats[a.beats.length - 1]!).toBeLessThan(12500 + hopMs(R));
  });

  it('three missing clicks are filled evenly', () => {
    const a = analyzeSong(ffmpegPcm(clickExpr(120, { gate: 'lt(t\\,5)+gte(t\\,6.5)' }), R, 20), R);
    expect(worstMiss(a, clicks(120, 0, 20))).toBeLessThanOrEqual(hopMs(R));
    const filled = a.beats.filter((t) => t > 4400 && t < 6600);
    expect(filled).toHaveLength(5);
    const steps = filled.slice(1).map((t, i) => t - filled[i]!);
    expect(Math.max(...steps) - Math.min(...steps)).toBeLessThan(2);
  });
});

describe('degenerate input', () => {
  it('silence: gain 1, no beats, onsets or sections, the preferred tempo at confidence 0, no key', () => {
    const pcm = new Float32Array(22050 * 5);
    expect(levelGain(pcm)).toBe(1);
    const a = analyzeSong(pcm, 22050, { preferredBpm: 97 });
    expect(a).toMatchObject({
      bpm: 97,
      bpmConfidence: 0,
      beats: [],
      onsets: [],
      sections: [],
      key: null,
      tempoSegments: [],
    });
    expect(a.durationMs).toBe(5000);
    expect(Array.from(a.envelopes.loudness).every((v) => v === 0)).toBe(true);
  });

  it('fewer than 16 beats at 4/4 give one verse "A" of energy 0.5', () => {
    const a = analyzeSong(ffmpegPcm(clickExpr(120), 22050, 7), 22050);
    expect(a.beats.length).toBe(14);
    expect(a.sections).toEqual([
      {
        startMs: 0,
        endMs: a.durationMs,
        startBeat: 0,
        endBeat: 14,
        label: 'A',
        name: 'verse',
        energy: 0.5,
        confidence: 1,
      },
    ]);
  });

  it('skipSections leaves the sections out', () => {
    expect(analyzeSong(ffmpegPcm(clickExpr(120), 22050, 20), 22050, { skipSections: true }).sections).toEqual([]);
  });
});

describe('sections and key', () => {
  const R = 22050;
  it('a quiet verse and a loud chorus alternating give A B A B on the bar lines', () => {
    const beat = 0.5;
    const plan = ['verse', 'chorus', 'verse', 'chorus'];
    const pcm = new Float32Array(Math.ceil((plan.length * 8 * 4 * beat + 1) * R));
    plan.forEach((p, si) => {
      for (let b = 0; b < 8; b++) {
        const t0 = (si * 8 + b) * 4 * beat;
        const loud = p === 'chorus';
        addChord(pcm, R, loud ? [65, 69, 72, 77] : [60, 64, 67], t0, t0 + 4 * beat, loud ? 0.12 : 0.04);
        for (let k = 0; k < 4; k++) {
          addClick(pcm, R, t0 + k * beat, loud ? 150 : 1000, loud ? 0.8 : 0.2);
          if (loud) addClick(pcm, R, t0 + (k + 0.5) * beat, 6000, 0.3);
        }
      }
    });
    const a = analyzeSong(pcm, R);
    expect(a.sections.map((s) => s.label)).toEqual(['A', 'B', 'A', 'B']);
    expect(a.sections.map((s) => s.startBeat)).toEqual([0, 32, 64, 96]);
    expect(a.sections.filter((s) => s.name === 'chorus').map((s) => s.label)).toEqual(['B', 'B']);
    expect(a.sections[0]!.name).toBe('intro');
    for (const s of a.sections.slice(1)) expect(Math.abs(s.startMs - s.startBeat * 500)).toBeLessThanOrEqual(hopMs(R));
    expect(a.sections[3]!.endMs).toBe(a.durationMs);
    expect(a.sections[1]!.energy).toBeGreaterThan(a.sections[0]!.energy);
  });

  it.each([
    {
      name: 'C major',
      chords: [
        [60, 64, 67],
        [65, 69, 72],
        [67, 71, 74],
        [60, 64, 67],
      ],
      tonic: 'C',
      mode: 'major',
    },
    {
      name: 'A minor',
      chords: [
        [57, 60, 64],
        [62, 65, 69],
        [64, 67, 71],
        [57, 60, 64],
      ],
      tonic: 'A',
      mode: 'minor',
    },
  ])('the key of a $name chord loop', ({ chords, tonic, mode }) => {
    const a = analyzeSong(chordLoop(chords, 100, 8, R), R);
    expect(a.key).toMatchObject({ tonic, mode });
    expect(a.key!.confidence).toBeGreaterThan(0.3);
  });
});
