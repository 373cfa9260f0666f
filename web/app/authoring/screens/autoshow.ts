// The quick auto-show's pure part: the song's display name and asset extension, the project tempo
// from an analysis, the styles and section colours, and building the show for a roster.
import type { SectionName, SongAnalysis } from '../analysis/types';
import { generateAutoShow, type AutoShowResult, type AutoShowStyle } from '../autoshow';
import { applyCommand } from '../commands/apply';
import { assetName, newUuid } from '../hash';
import { createProject } from '../model/factories';
import type { Project, TempoMap } from '../model/schema';
import { getTemplate } from '../props/templates';
import { applyRigLayout, layoutRig, propsFromRoster, seededIds, type RosterEntry } from '../starter/rig';
import { encodeWav, synthSong, type SongSection } from '../starter/song';

/** The sample rate and channels songs are rendered to before the analysis. */
export const SONG_RATE = 22050;

/** A file name without extension, leading track number and underscores; "Song" when nothing remains. */
export function songDisplayName(fileName: string, fallback = 'Song'): string {
  const base = fileName.replace(/\.[^.]*$/, '');
  const name = base
    .replace(/^\s*\d{1,3}\s*[-._)]\s*/, '')
    .replace(/_/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return name || fallback;
}

/** The audio asset's extension: the file's own (2–5 letters), else from the MIME type, else bin. */
export function audioExtension(fileName: string, mime = ''): string {
  const m = /\.([A-Za-z0-9]{2,5})$/.exec(fileName);
  if (m && /^[A-Za-z0-9]+$/.test(m[1]!) && /[A-Za-z]/.test(m[1]!)) return m[1]!.toLowerCase();
  const t = mime.toLowerCase();
  if (t.includes('mpeg')) return 'mp3';
  if (t.includes('wav')) return 'wav';
  if (t.includes('ogg')) return 'ogg';
  if (t.includes('mp4') || t.includes('aac')) return 'm4a';
  return 'bin';
}

/** The file chooser's accepted types. */
export const SONG_ACCEPT = 'audio/*,.mp3,.m4a,.wav,.ogg,.flac,.aac';

/** The project tempo of an analysis: whole-ms increasing beats, bpm to 2 decimals, a bar-aligned offset. */
export function projectTempo(a: Pick<SongAnalysis, 'beats' | 'bpm' | 'offsetMs' | 'beatsPerBar'>): TempoMap {
  const beatsPerBar = a.beatsPerBar > 0 ? a.beatsPerBar : 4;
  const beats: number[] = [];
  for (const b of a.beats) {
    const r = Math.round(b);
    if (r >= 0 && (beats.length === 0 || r > beats[beats.length - 1]!)) beats.push(r);
  }
  const bpm = Math.round(a.bpm * 100) / 100;
  const bar = bpm > 0 ? (60000 / bpm) * beatsPerBar : 0;
  let offset = a.offsetMs;
  if (bar > 0) while (offset < -bar / 8) offset += bar;
  offset = Math.max(0, Math.round(offset));
  return { bpm, offsetMs: offset, beatsPerBar, ...(beats.length ? { beats } : {}) } as TempoMap;
}

export const STYLES: readonly { id: AutoShowStyle; color: string }[] = [
  { id: 'calm', color: '#4f9dff' },
  { id: 'energetic', color: '#ff8f2e' },
  { id: 'club', color: '#ff4fd8' },
  { id: 'theatrical', color: '#ffc53d' },
];

export const DEFAULT_SEED = 7;

/** The variation number a seed shows: the default seed is variation 1. */
export const variationNumber = (seed: number) => seed - 6;

const SECTION_COLORS: Record<string, string> = {
  intro: '#4f9dff',
  verse: '#37d67a',
  build: '#ffc53d',
  chorus: '#ff4fd8',
  drop: '#ff4fd8',
  bridge: '#b36bff',
  breakdown: '#5cc8ff',
  outro: '#4f9dff',
};
export const sectionColor = (name: SectionName | string) => SECTION_COLORS[name] ?? '#8b929d';

/** The key figure: tonic with "m" for minor, "–" unknown. */
export const keyLabel = (key: SongAnalysis['key']) => (key ? `${key.tonic}${key.mode === 'minor' ? 'm' : ''}` : '–');

export interface SongInput {
  name: string;
  bytes: Uint8Array;
  ext: string;
}

export interface AutoShowBuild {
  project: Project;
  assets: Map<string, Uint8Array>;
  plan: AutoShowResult;
}

/** The show for a song, its analysis and a roster, in the given style and seed. */
export function buildAutoShow(
  song: SongInput,
  analysis: SongAnalysis,
  roster: readonly RosterEntry[],
  style: AutoShowStyle,
  seed: number,
  lang: 'en' | 'cs',
  now?: () => Date,
): AutoShowBuild {
  if (roster.length === 0) throw new Error('empty roster');
  const id = assetName(song.bytes, song.ext);
  const durationMs = Math.ceil(analysis.durationMs);
  const ids = seededIds(`lf.quick-autoshow|${song.name}|${seed}|${roster.length}`);
  let project = createProject(
    {
      id: newUuid(),
      name: songDisplayName(song.name, lang === 'cs' ? 'Píseň' : 'Song'),
      durationMs,
      tempo: projectTempo(analysis),
      audio: {
        assetId: id,
        fileName: song.name,
        durationMs,
        offsetMs: 0,
        gainDb: 0,
        sampleRate: SONG_RATE,
        channels: 1,
        sha256: id.replace(/\.[^.]*$/, ''),
      },
    },
    now ? { now } : {},
  );
  const { props } = propsFromRoster({ defaultRig: [] }, roster, (pid) => getTemplate(pid));
  project = applyRigLayout(project, layoutRig(props, lang, ids), props);
  const plan = generateAutoShow(project, analysis, { style, seed, idFactory: ids });
  project = applyCommand(project, plan.command, { touch: false }).project;
  return { project, assets: new Map([[id, song.bytes]]), plan };
}

/** The demo song's sections at 124 bpm: a pad intro, verse, build, full chorus and pad outro. */
export const DEMO_SONG_BPM = 124;
export const DEMO_SONG_SECTIONS: readonly SongSection[] = [
  { name: 'intro', label: 'Intro', bars: 4, instruments: ['pad', 'hats8'], chords: [48], gain: 0.6, energy: 0.2 },
  {
    name: 'verse',
    label: 'Verse',
    bars: 8,
    instruments: ['kick', 'hats8', 'bass'],
    chords: [48, 43, 45, 41],
    energy: 0.5,
  },
  {
    name: 'build',
    label: 'Build',
    bars: 4,
    instruments: ['kick-half', 'noise-riser', 'pad'],
    chords: [45, 41],
    energy: 0.7,
  },
  {
    name: 'chorus',
    label: 'Chorus',
    bars: 8,
    instruments: ['kick', 'snare24', 'hats16', 'bass', 'lead', 'pad'],
    chords: [48, 43, 45, 41],
    energy: 1,
  },
  { name: 'outro', label: 'Outro', bars: 4, instruments: ['pad'], chords: [48], gain: 0.5, energy: 0.2 },
];

/** The demo song as mono PCM at the analysis rate and as WAV bytes. */
export function demoSong(): { pcm: Float32Array; sampleRate: number; wav: Uint8Array } {
  const song = synthSong(DEMO_SONG_SECTIONS, DEMO_SONG_BPM, SONG_RATE);
  return { pcm: song.pcm, sampleRate: song.sampleRate, wav: encodeWav(song.pcm, song.sampleRate) };
}
