// The quick auto-show's pure part: display names, extensions, the project tempo, the rig helpers
// it shares with the simulator, variation labels, and one show built from a synthetic analysis.
import { describe, expect, it } from 'vitest';
import { analyzeSong } from '../../../app/authoring/analysis';
import {
  audioExtension,
  buildAutoShow,
  demoSong,
  DEMO_SONG_BPM,
  keyLabel,
  projectTempo,
  sectionColor,
  songDisplayName,
  variationNumber,
} from '../../../app/authoring/screens/autoshow';
import { clampCounts, DEFAULT_RIG, rigKey, rosterFromCounts } from '../../../app/explore/sim/virtualRig';

describe('songDisplayName', () => {
  it.each([
    ['03 - my_song.mp3', 'my song'],
    ['03-my_song.mp3', 'my song'],
    ['1. Intro.wav', 'Intro'],
    ['12_Track  name.flac', 'Track name'],
    ['100) Hundred.ogg', 'Hundred'],
    ['2024 - Year.mp3', '2024 - Year'],
    ['99 Luftballons.mp3', '99 Luftballons'],
    ['__.mp3', 'Song'],
    ['07 - .m4a', 'Song'],
    ['plain', 'plain'],
  ])('%s → %s', (file, name) => expect(songDisplayName(file)).toBe(name));
});

describe('audioExtension', () => {
  it.each([
    ['song.MP3', '', 'mp3'],
    ['song.flac', 'audio/flac', 'flac'],
    ['song', 'audio/mpeg', 'mp3'],
    ['song', 'audio/x-wav', 'wav'],
    ['song', 'audio/ogg', 'ogg'],
    ['song', 'audio/mp4', 'm4a'],
    ['song', 'audio/aac', 'm4a'],
    ['song.x', 'application/octet-stream', 'bin'],
    ['song.toolong', '', 'bin'],
  ])('%s (%s) → %s', (file, mime, ext) => expect(audioExtension(file, mime)).toBe(ext));
});

describe('projectTempo', () => {
  it('rounds and orders the beats, rounds the bpm and moves the offset by whole bars', () => {
    const t = projectTempo({ beats: [-3, 0.4, 0.6, 500.2, 499.9, 1000], bpm: 120.004, offsetMs: -900, beatsPerBar: 0 });
    expect(t).toEqual({ bpm: 120, offsetMs: 1100, beatsPerBar: 4, beats: [0, 1, 500, 1000] });
  });
  it('keeps an offset just below zero within an eighth of a bar, at 0', () => {
    expect(projectTempo({ beats: [], bpm: 120, offsetMs: -200, beatsPerBar: 4 })).toEqual({
      bpm: 120,
      offsetMs: 0,
      beatsPerBar: 4,
    });
  });
});

describe('the virtual rigs', () => {
  it('clamps counts and makes paired kinds even', () => {
    expect(clampCounts({ poi: 3, fan: 5, chair: -1 })).toEqual({ poi: 4, fan: 4 });
  });
  it('keys the default rig', () => {
    expect(rigKey(DEFAULT_RIG)).toBe('poi2.vpoi0.staff0.fan0.dragon0.hoop0.hose0.chair0');
  });
});

describe('labels', () => {
  it('labels seed 9 as variation 3 and the default as 1', () => {
    expect([variationNumber(7), variationNumber(9)]).toEqual([1, 3]);
  });
  it.each([
    [{ tonic: 'A', mode: 'minor', confidence: 1 }, 'Am'],
    [{ tonic: 'C#', mode: 'major', confidence: 1 }, 'C#'],
    [null, '–'],
  ] as const)('key %j → %s', (key, label) => expect(keyLabel(key)).toBe(label));
  it.each([
    ['chorus', '#ff4fd8'],
    ['drop', '#ff4fd8'],
    ['outro', '#4f9dff'],
    ['mystery', '#8b929d'],
  ])('section %s → %s', (name, color) => expect(sectionColor(name)).toBe(color));
});

describe('buildAutoShow', () => {
  it('makes the project of the demo song for a roster near its tempo, and refuses an empty roster', () => {
    const song = demoSong();
    const analysis = analyzeSong(song.pcm, song.sampleRate);
    expect(Math.abs(analysis.bpm - DEMO_SONG_BPM)).toBeLessThan(2);
    const bytes = new Uint8Array([1, 2, 3]);
    const roster = rosterFromCounts({ poi: 2 });
    const r = buildAutoShow({ name: '03 - my_song.wav', bytes, ext: 'wav' }, analysis, roster, 'energetic', 7, 'en');
    expect(r.project.name).toBe('my song');
    expect(r.project.devices).toHaveLength(2);
    expect(r.project.audio).toMatchObject({ fileName: '03 - my_song.wav', sampleRate: 22050, channels: 1, gainDb: 0 });
    expect(r.project.audio!.assetId).toBe(`${r.project.audio!.sha256}.wav`);
    expect([...r.assets.keys()]).toEqual([r.project.audio!.assetId]);
    expect(r.project.tracks.length).toBeGreaterThan(0);
    expect(() => buildAutoShow({ name: 'a.wav', bytes, ext: 'wav' }, analysis, [], 'calm', 7, 'en')).toThrow(
      'empty roster',
    );
  });
});
