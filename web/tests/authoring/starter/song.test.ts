import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { analyzeSong } from '../../../app/authoring/analysis/analyze';
import {
  FONT_CHARS,
  renderCount,
  renderHeart,
  renderRainbowWave,
  renderStar,
  renderText,
  toPng,
  hsv,
} from '../../../app/authoring/starter/pictures';
import { encodeWav, SONG_SAMPLE_RATE, synthTemplateSong } from '../../../app/authoring/starter/song';
import { STARTER_TEMPLATES, templateLengthMs } from '../../../app/authoring/starter/templates';

vi.setConfig({ testTimeout: 60_000 });
const dir = mkdtempSync(join(tmpdir(), 'lf-starter-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** The samples of a 16-bit mono WAV, read back the way the page's decoder would see them. */
function pcmOf(wav: Uint8Array): Float32Array {
  const d = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  return Float32Array.from({ length: (wav.length - 44) / 2 }, (_, i) => d.getInt16(44 + 2 * i, true) / 30000);
}

describe('template songs', () => {
  it('a WAV reads as 22,050 Hz mono 16-bit of the stated length', () => {
    const song = synthTemplateSong(STARTER_TEMPLATES.find((t) => t.id === 'club')!);
    const file = join(dir, 'club.wav');
    writeFileSync(file, song.wav);
    const probe = JSON.parse(
      execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]).toString(),
    );
    const s = probe.streams[0];
    expect([s.codec_name, s.sample_rate, s.channels, s.bits_per_sample]).toEqual(['pcm_s16le', '22050', 1, 16]);
    expect(Number(probe.format.duration) * 1000).toBeCloseTo(song.durationMs, 0);
    expect(song.durationMs).toBeCloseTo(templateLengthMs(STARTER_TEMPLATES[1]!), -1);
    expect(song.sampleRate).toBe(SONG_SAMPLE_RATE);
  });

  it('samples are clamped to ±1 and scaled by 30000', () => {
    const w = encodeWav(Float32Array.of(0, 0.5, -2, 1.5), 8000);
    const v = new DataView(w.buffer);
    expect(w.length).toBe(44 + 8);
    expect([0, 1, 2, 3].map((i) => v.getInt16(44 + 2 * i, true))).toEqual([0, 15000, -30000, 30000]);
  });

  // The choreography demo's song has half-time intro and outro: a test of the step back up to 120.
  const tempoCases = STARTER_TEMPLATES.map((t) => [t.id, t] as const);
  it.each(tempoCases)('%s: the analysis of its song finds its bpm', (_id, t) => {
    const song = synthTemplateSong(t);
    const a = analyzeSong(pcmOf(song.wav), song.sampleRate, { beatsPerBar: 4 });
    expect(Math.abs(a.bpm - t.bpm) / t.bpm).toBeLessThan(0.01);
    expect(song.analysis.sections.at(-1)!.endMs).toBe(song.durationMs);
    expect(song.analysis.beats.length).toBe(t.sections.reduce((n, s) => n + 4 * s.bars, 0));
  });

  // Songs where every section change brings in or takes out a whole part (the pad, the bass, the
  // kick): the analysis finds every section start within one beat of where it was synthesised, and
  // no others. Each of the other songs has a change that only adds a snare, hats or a lead at the
  // same chords and level (the kick's sweep fills the chroma of every kick beat), or a pad whose
  // chord change inside a section stands out as much as the section changes do.
  const sectionCases = STARTER_TEMPLATES.filter((t) => ['club', 'countdown'].includes(t.id)).map(
    (t) => [t.id, t] as const,
  );
  it.each(sectionCases)('%s: the analysis of its song finds its section starts', (_id, t) => {
    const song = synthTemplateSong(t);
    const a = analyzeSong(pcmOf(song.wav), song.sampleRate, { beatsPerBar: 4 });
    const beatMs = 60000 / t.bpm;
    const want = song.analysis.sections.map((s) => s.startMs);
    const got = a.sections.map((s) => s.startMs);
    expect(got.length).toBe(want.length);
    got.forEach((g, i) => expect(Math.abs(g - want[i]!)).toBeLessThanOrEqual(beatMs));
  });
});

describe('pictures', () => {
  it('pass ImageMagick and have the stated sizes', () => {
    const pics = {
      text: renderText('LUMAFORGE'),
      heart: renderHeart(),
      star: renderStar(),
      wave: renderRainbowWave(),
      count: renderCount('8', 0.5),
    };
    const c = Math.floor((0.8 * 72) / 7);
    expect(pics.text.width).toBe(9 * 6 * c + 4 * c);
    for (const [name, img] of Object.entries(pics)) {
      const file = join(dir, `${name}.png`);
      writeFileSync(file, toPng(img));
      const out = execFileSync('identify', ['-format', '%m %w %h', file]).toString();
      expect(out).toBe(`PNG ${img.width} ${img.height}`);
    }
    expect([pics.heart.width, pics.star.height, pics.wave.width, pics.wave.height]).toEqual([72, 72, 96, 72]);
  });

  it('the font covers the logo, the digits and "GO!"', () => {
    for (const ch of 'LUMAFORGE0123456789GO! ') expect(FONT_CHARS).toContain(ch);
    const lit = (img: ReturnType<typeof renderText>) => {
      let n = 0;
      for (let i = 0; i < img.data.length; i += 4) if (img.data[i]! + img.data[i + 1]! + img.data[i + 2]! > 0) n++;
      return n;
    };
    expect(lit(renderText('~'))).toBe(0);
    expect(lit(renderText('GO!'))).toBeGreaterThan(0);
    const blue = renderCount('1', 0);
    const at = blue.data.findIndex((v, i) => i % 4 === 0 && v + blue.data[i + 1]! + blue.data[i + 2]! > 0);
    expect([...blue.data.slice(at, at + 3)]).toEqual(hsv(0.62));
    expect(hsv(0)).toEqual([255, 0, 0]);
    expect(hsv(1 / 3)).toEqual([0, 255, 0]);
  });
});
