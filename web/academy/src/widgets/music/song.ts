// The page's demo song: synthesised on first request, analysed a moment later (so that the page can
// draw first) and shared by every music widget of the page; and the waveform picture they draw it in.
import { useEffect, useState } from 'react';
import { analyzeSong } from '../../../../app/authoring/analysis/analyze';
import type { SectionName, SongAnalysis } from '../../../../app/authoring/analysis/types';
import { SECTION_COLORS } from '../../../../app/authoring/autoshow/presets';
import { DEMO_SONG_BPM, DEMO_SONG_SECTIONS, SONG_RATE } from '../../../../app/authoring/screens/autoshow';
import { synthSong } from '../../../../app/authoring/starter/song';
import type { Lang } from '../../toc';

export interface DemoSong {
  pcm: Float32Array;
  sampleRate: number;
  analysis: SongAnalysis;
}

/** The pause between synthesising the song and analysing it. */
export const ANALYSE_AFTER_MS = 30;

let pending: Promise<DemoSong> | null = null;

/** The page's song, made once; every caller gets the same promise. */
export function demoSong(): Promise<DemoSong> {
  if (!pending) {
    pending = new Promise<DemoSong>((resolve, reject) => {
      const song = synthSong(DEMO_SONG_SECTIONS, DEMO_SONG_BPM, SONG_RATE);
      setTimeout(() => {
        try {
          resolve({ pcm: song.pcm, sampleRate: song.sampleRate, analysis: analyzeSong(song.pcm, song.sampleRate) });
        } catch (e) {
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      }, ANALYSE_AFTER_MS);
    });
    pending.catch((e: unknown) => console.error('[academy] the demo song could not be analysed', e));
  }
  return pending;
}

/** Test support: forget the page's song. */
export function resetDemoSong(): void {
  pending = null;
}

/** The demo song once it is ready, else none. */
export function useSong(): DemoSong | null {
  const [song, setSong] = useState<DemoSong | null>(null);
  useEffect(() => {
    let alive = true;
    demoSong().then(
      (s) => alive && setSong(s),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return song;
}

export const songDurationMs = (s: Pick<DemoSong, 'pcm' | 'sampleRate'>) => (s.pcm.length / s.sampleRate) * 1000;

const SECTION_NAMES: Record<SectionName, Record<Lang, string>> = {
  intro: { en: 'Intro', cs: 'Intro' },
  verse: { en: 'Verse', cs: 'Sloka' },
  build: { en: 'Build', cs: 'Gradace' },
  chorus: { en: 'Chorus', cs: 'Refrén' },
  bridge: { en: 'Bridge', cs: 'Mezihra' },
  outro: { en: 'Outro', cs: 'Outro' },
};

export const sectionName = (name: SectionName, lang: Lang) => SECTION_NAMES[name]?.[lang] ?? name;
export const sectionColour = (name: string) => SECTION_COLORS[name] ?? '#8b929d';

// ---- the waveform -------------------------------------------------------------------------------

export const WAVE_BACKGROUND = '#07080b';
export const WAVE_COLOUR = '#3a4150';
export const DOWNBEAT_COLOUR = '#ff8f2e';
export const BEAT_COLOUR = '#ffd02a80';
export const CURVE_COLOUR = '#20e0ff';

/** Half the height of a waveform bar for a column's peak. */
export const barHalfHeight = (peak: number, height: number) => Math.max(1, ((peak * (height - 30)) / 2) * 1.4);

/** The height of a curve value on the waveform. */
export const curveY = (v: number, height: number) => height - 4 - v * (height - 30);

/** The peak of every 8th sample in each of `columns` columns. */
export function columnPeaks(pcm: Float32Array, columns: number): Float32Array {
  const out = new Float32Array(Math.max(0, columns));
  const per = pcm.length / Math.max(1, columns);
  for (let c = 0; c < columns; c++) {
    let peak = 0;
    const end = Math.min(pcm.length, Math.floor((c + 1) * per));
    for (let i = Math.floor(c * per); i < end; i += 8) peak = Math.max(peak, Math.abs(pcm[i]!));
    out[c] = peak;
  }
  return out;
}

/** Beats whose rounded time is a downbeat. */
export function isDownbeat(a: Pick<SongAnalysis, 'downbeats'>, beatMs: number, downs?: ReadonlySet<number>): boolean {
  const set = downs ?? new Set(a.downbeats.map((d) => Math.round(d)));
  return set.has(Math.round(beatMs));
}

export interface WaveOptions {
  /** Sections and beats are drawn up to this time. */
  revealMs: number;
  playheadMs: number | null;
  /** A curve value 0..1 at a time, drawn over the whole song. */
  curve?: ((ms: number) => number) | null;
  lang: Lang;
}

/** Draws the song's waveform, sections, beats, an optional curve and the playhead. */
export function drawWave(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  song: DemoSong,
  peaks: Float32Array,
  o: WaveOptions,
): void {
  const a = song.analysis;
  const dur = Math.max(1, songDurationMs(song));
  const x = (ms: number) => (ms / dur) * width;
  ctx.fillStyle = WAVE_BACKGROUND;
  ctx.fillRect(0, 0, width, height);
  ctx.font = '11px system-ui, sans-serif';
  ctx.textBaseline = 'middle';
  for (const s of a.sections) {
    if (s.startMs > o.revealMs) continue;
    const x0 = x(s.startMs);
    const x1 = x(Math.min(s.endMs, o.revealMs));
    const colour = sectionColour(s.name);
    ctx.fillStyle = `${colour}30`;
    ctx.fillRect(x0, 0, Math.max(0, x1 - x0), 18);
    ctx.fillStyle = colour;
    ctx.fillText(sectionName(s.name, o.lang), x0 + 4, 9, Math.max(1, x1 - x0 - 6));
  }
  const mid = height / 2 + 8;
  ctx.fillStyle = WAVE_COLOUR;
  for (let c = 0; c < peaks.length; c++) {
    const h = barHalfHeight(peaks[c]!, height);
    ctx.fillRect(c, mid - h, 1, 2 * h);
  }
  const downs = new Set(a.downbeats.map((d) => Math.round(d)));
  for (const b of a.beats) {
    if (b > o.revealMs) break;
    const down = isDownbeat(a, b, downs);
    ctx.fillStyle = down ? DOWNBEAT_COLOUR : BEAT_COLOUR;
    const w = down ? 2 : 1;
    ctx.fillRect(Math.round(x(b) - w / 2), 22, w, height - 22);
  }
  if (o.curve) {
    ctx.strokeStyle = CURVE_COLOUR;
    ctx.lineWidth = 2;
    ctx.beginPath();
    for (let c = 0; c <= width; c++) {
      const y = curveY(o.curve((c / width) * dur), height);
      if (c === 0) ctx.moveTo(c, y);
      else ctx.lineTo(c, y);
    }
    ctx.stroke();
  }
  if (o.playheadMs !== null) {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(Math.round(x(o.playheadMs)) - 1, 0, 2, height);
  }
}
