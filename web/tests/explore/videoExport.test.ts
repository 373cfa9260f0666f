import { describe, expect, it } from 'vitest';
import {
  captionFontPx,
  captionTime,
  exportRange,
  exportSize,
  orbitFrom,
  orbitPosition,
  progressTotal,
  sliceAudio,
  VideoExportError,
  type AudioBufferLike,
} from '../../app/explore/video/exportMath';
import { pickCodecs, type EncoderProbe } from '../../app/explore/video/stageVideo';

describe('export range and sizes', () => {
  it('gives 240 frames for 8 s at 30 fps, reaching 240/252 before the audio phase', () => {
    const r = exportRange(60_000, 30, 10_000, 18_000);
    expect(r).toEqual({ from: 10_000, to: 18_000, frames: 240 });
    const total = progressTotal(r.frames, true);
    expect(total).toBe(252);
    expect(progressTotal(240, false)).toBe(240);
    expect(progressTotal(10, true)).toBe(11); // at least one audio step
  });

  it('clamps to the show and keeps at least one frame', () => {
    expect(exportRange(5000, 30, -200.4, 99_999)).toEqual({ from: 0, to: 5000, frames: 150 });
    expect(exportRange(5000, 30, 4990, 5000).frames).toBe(1);
  });

  it.each([
    [60_000, 60_000, 70_000],
    [60_000, 61_000, 62_000],
    [60_000, 3000, 3000],
    [60_000, 3000, 2000],
  ])('a range in a %i ms show from %i to %i is "empty time range"', (d, from, to) => {
    expect(() => exportRange(d, 30, from, to)).toThrowError(new VideoExportError('empty time range'));
    try {
      exportRange(d, 30, from, to);
    } catch (e) {
      expect((e as Error).name).toBe('VideoExportError');
    }
  });

  it('rounds sizes to even numbers', () => {
    expect(exportSize({ width: 721, height: 1281 })).toEqual({ width: 722, height: 1282 });
    expect(exportSize('720p')).toEqual({ width: 1280, height: 720 });
    expect(exportSize()).toEqual({ width: 1920, height: 1080 });
  });
});

describe('orbit camera and caption', () => {
  it('ends an orbit of 0.15 turns just short of 54°', () => {
    const camera: [number, number, number] = [0.4, 2, 6];
    const o = orbitFrom(camera, [0.4, 1.2, -1], { height: 1.6, distanceScale: 1.15 });
    expect(o.target).toEqual([0.4, 1.15, -1]);
    expect(o.radius).toBeCloseTo(7 * 1.15, 9);
    const frames = 240;
    const p0 = orbitPosition(o, 0.15, 0, frames);
    const pl = orbitPosition(o, 0.15, frames - 1, frames);
    expect(p0).toEqual([0.4 + 0, 1.6, -1 + 7 * 1.15]);
    const ang = (p: number[]) => Math.atan2(p[0]! - o.target[0], p[2]! - o.target[2]);
    const deg = ((ang(pl) - ang(p0)) * 180) / Math.PI;
    expect(deg).toBeLessThan(54);
    expect(deg).toBeGreaterThan(53.7);
    expect(deg).toBeCloseTo((54 * 239) / 240, 9);
  });

  it('writes the time as minutes and zero-padded seconds', () => {
    expect(captionTime(0)).toBe('0:00.00');
    expect(captionTime(65_432)).toBe('1:05.43');
    expect(captionTime(9_999)).toBe('0:10.00');
    expect(captionFontPx(1280)).toBe(32);
    expect(captionFontPx(200)).toBe(12);
  });
});

class Buf implements AudioBufferLike {
  data: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  getChannelData(c: number) {
    return this.data[c]!;
  }
}
const make = (ch: number, n: number, rate: number) => new Buf(ch, n, rate);

describe('sliceAudio', () => {
  const src = new Buf(2, 10, 10);
  src.data[0]!.set([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  src.data[1]!.set([0, -1, -2, -3, -4, -5, -6, -7, -8, -9]);

  it('takes the samples of the range, with the music offset and silence outside it', () => {
    const out = sliceAudio(src, 0.3, 0.5, 0, 0, make);
    expect([out.sampleRate, out.numberOfChannels, out.length]).toEqual([10, 2, 5]);
    expect([...out.data[0]!]).toEqual([3, 4, 5, 6, 7]);
    expect([...out.data[1]!]).toEqual([-3, -4, -5, -6, -7]);
    // music starting 0.2 s into the show: show time 0.0 is 2 samples before it
    expect([...sliceAudio(src, 0, 0.4, 0.2, 0, make).data[0]!]).toEqual([0, 0, 0, 1]);
    expect([...sliceAudio(src, 0.8, 0.4, 0, 0, make).data[0]!]).toEqual([8, 9, 0, 0]);
  });

  it('applies the gain in dB and keeps at least one sample', () => {
    const out = sliceAudio(src, 0.2, 0.2, 0, -20 * Math.log10(2), make);
    expect([...out.data[0]!].map((v) => +v.toFixed(6))).toEqual([1, 1.5]);
    expect(sliceAudio(src, 0.2, 0, 0, 0, make).length).toBe(1);
  });
});

describe('encoder checks', () => {
  const probe = (over: Partial<EncoderProbe> = {}, log: string[] = []): EncoderProbe => ({
    hasVideoEncoder: () => true,
    firstVideoCodec: async (c) => (log.push(`v:${c.join(',')}`), c[0] ?? null),
    firstAudioCodec: async (c, o) => (log.push(`a:${c.join(',')}:${o.numberOfChannels}@${o.sampleRate}`), 'opus'),
    ...over,
  });
  const base = { fps: 30, frames: 60, width: 1280, height: 720 };
  const fails = (o: Parameters<typeof pickCodecs>[0]) =>
    pickCodecs(o).then(
      () => 'ok',
      (e: Error) => `${e.name}: ${e.message}`,
    );

  it('reports in order: no encoder, bad fps or frames, odd size, no codec', async () => {
    const none = probe({ hasVideoEncoder: () => false });
    expect(await fails({ ...base, fps: 0, width: 3, probe: none })).toBe(
      'VideoExportError: WebCodecs is not available in this browser (use a current Chrome/Edge)',
    );
    expect(await fails({ ...base, fps: 0, width: 3, probe: probe() })).toBe(
      'VideoExportError: fps and frames must be > 0',
    );
    expect(await fails({ ...base, frames: 0, probe: probe() })).toBe('VideoExportError: fps and frames must be > 0');
    expect(await fails({ ...base, width: 721, probe: probe() })).toBe(
      'VideoExportError: video width and height must be even',
    );
    expect(await fails({ ...base, probe: probe({ firstVideoCodec: async () => null }) })).toBe(
      'VideoExportError: this browser cannot encode 1280×720 video (tried H.264, HEVC, VP9, AV1)',
    );
  });

  it('tries the video codecs avc, hevc, vp9, av1 and, with audio, aac then opus', async () => {
    const log: string[] = [];
    const audio = { numberOfChannels: 1, sampleRate: 22050 } as AudioBuffer;
    expect(await pickCodecs({ ...base, audio, probe: probe({}, log) })).toEqual({ video: 'avc', audio: 'opus' });
    expect(log).toEqual(['v:avc,hevc,vp9,av1', 'a:aac,opus:1@22050']);
    const quiet: string[] = [];
    expect(await pickCodecs({ ...base, probe: probe({}, quiet) })).toEqual({ video: 'avc', audio: null });
    expect(quiet).toEqual(['v:avc,hevc,vp9,av1']);
  });
});
