// The arithmetic of a stage video export: sizes, the range and its frame count, progress totals,
// the orbit camera, the caption and the audio slice. Pure, so the export's numbers are testable
// without a browser's encoders.

export class VideoExportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'VideoExportError';
  }
}

/** The error a cancelled export ends with (an abort, never shown as a failure). */
export const exportCancelled = () => new DOMException('Video export cancelled', 'AbortError');
export const isCancel = (e: unknown) => e instanceof DOMException && e.name === 'AbortError';

export type ResolutionPreset = '720p' | '1080p' | '4k';
export const RESOLUTIONS: Readonly<Record<ResolutionPreset, { width: number; height: number; label: string }>> = {
  '720p': { width: 1280, height: 720, label: '1280×720 (HD)' },
  '1080p': { width: 1920, height: 1080, label: '1920×1080 (Full HD)' },
  '4k': { width: 3840, height: 2160, label: '3840×2160 (4K UHD)' },
};

export type Resolution = ResolutionPreset | { width: number; height: number };

const even = (n: number) => Math.max(2, 2 * Math.round(n / 2));

/** The resolution's size with both sides rounded to even numbers (721 × 1281 → 722 × 1282). */
export function exportSize(r: Resolution = '1080p'): { width: number; height: number } {
  const s = typeof r === 'string' ? RESOLUTIONS[r] : r;
  return { width: even(s.width), height: even(s.height) };
}

/** The covered range and its frame count; fails with "empty time range". */
export function exportRange(
  durationMs: number,
  fps: number,
  fromMs = 0,
  toMs: number = durationMs,
): { from: number; to: number; frames: number } {
  const from = Math.max(0, Math.round(fromMs));
  const to = Math.min(durationMs, Math.round(toMs));
  if (!(to > from)) throw new VideoExportError('empty time range');
  return { from, to, frames: Math.max(1, Math.round(((to - from) / 1000) * fps)) };
}

/** Frames plus a twentieth for the audio (at least one step) when there is audio. */
export const progressTotal = (frames: number, audio: boolean) =>
  frames + (audio ? Math.max(1, Math.round(frames * 0.05)) : 0);

export type Vec3 = [number, number, number];

export interface Orbit {
  target: Vec3;
  radius: number;
  height: number;
  a0: number;
}

/** The orbit from the audience camera round the stage centre. */
export function orbitFrom(camera: Vec3, centre: Vec3, o: { height?: number; distanceScale?: number } = {}): Orbit {
  const target: Vec3 = [centre[0], 1.15, centre[2]];
  const dx = camera[0] - target[0];
  const dz = camera[2] - target[2];
  return {
    target,
    radius: Math.hypot(dx, dz) * (o.distanceScale ?? 1),
    height: o.height ?? camera[1],
    a0: Math.atan2(dx, dz),
  };
}

/** The camera position of frame i of `frames` on an orbit of `turns`. */
export function orbitPosition(orbit: Orbit, turns: number, i: number, frames: number): Vec3 {
  const a = orbit.a0 + (2 * Math.PI * turns * i) / frames;
  return [orbit.target[0] + orbit.radius * Math.sin(a), orbit.height, orbit.target[2] + orbit.radius * Math.cos(a)];
}

/** The caption's time: minutes, then seconds with two decimals padded to five characters. */
export function captionTime(ms: number): string {
  const s = Math.max(0, ms) / 1000;
  const m = Math.floor(s / 60);
  return `${m}:${(s - 60 * m).toFixed(2).padStart(5, '0')}`;
}

export const captionFontPx = (height: number) => Math.max(12, Math.round(height / 40));

/** The parts of an AudioBuffer the slice reads and writes. */
export interface AudioBufferLike {
  readonly sampleRate: number;
  readonly numberOfChannels: number;
  readonly length: number;
  getChannelData(c: number): Float32Array;
}
export type MakeBuffer<B extends AudioBufferLike> = (channels: number, length: number, rate: number) => B;

const pageBuffer: MakeBuffer<AudioBuffer> = (numberOfChannels, length, sampleRate) =>
  new AudioBuffer({ numberOfChannels, length, sampleRate });

/**
 * A new buffer of `lengthSec` starting at `startSec` of show time, with the music placed at
 * `offsetSec` of show time and scaled by `gainDb`; silence outside the source.
 */
export function sliceAudio<B extends AudioBufferLike = AudioBuffer>(
  src: AudioBufferLike,
  startSec: number,
  lengthSec: number,
  offsetSec = 0,
  gainDb = 0,
  make: MakeBuffer<B> = pageBuffer as unknown as MakeBuffer<B>,
): B {
  const rate = src.sampleRate;
  const n = Math.max(1, Math.round(lengthSec * rate));
  const out = make(src.numberOfChannels, n, rate);
  const first = Math.round((startSec - offsetSec) * rate);
  const g = 10 ** (gainDb / 20);
  for (let c = 0; c < src.numberOfChannels; c++) {
    const from = src.getChannelData(c);
    const to = out.getChannelData(c);
    for (let k = 0; k < n; k++) {
      const j = first + k;
      to[k] = j >= 0 && j < from.length ? from[j]! * g : 0;
    }
  }
  return out;
}
