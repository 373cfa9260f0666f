// The whole-show strobe scan: a starter template built for the simulator's rig, every device's
// render blob rendered at 60 frames per second in batches (yielding to the page between them),
// each frame reduced to its mean relative luminance and its share of red pixels, and the
// luminance series of every device run through the flash scan.
import type { RigCounts } from '../sim/virtualRig';
import { showFromTemplate } from '../sim/simShow';
import type { PreviewEngineLike } from '../../authoring/screens/preview';
import { scanFlashes, SCAN_FPS, type RiskyWindow, type StrobeLevel } from './strobe';

/** Frames rendered in one call of the engine. */
export const SCAN_BATCH = 240;
/** The step between frames (µs): 60 frames per second. */
export const SCAN_STEP_US = 16667;
/** A frame with more than this share of red pixels is a red frame. */
export const RED_FRAME_SHARE = 0.5;
/** A device with more than this share of red frames flashes red. */
export const RED_DEVICE_SHARE = 0.2;
/** The share of the progress bar building and compiling the show takes. */
export const BUILD_SHARE = 0.4;

/** What the scan needs of an opened show. */
export interface ScanRenderer {
  readonly durationMs: number;
  readonly pixelCount: number;
  renderRange(t0Us: number, dtUs: number, count: number): Uint8Array | Uint16Array;
}

/** The linear value of every 8-bit sRGB level. */
function linear(i: number): number {
  const c = i / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}
/** Each channel's share of the relative luminance for every 8-bit level. */
const Y_R = Float64Array.from({ length: 256 }, (_, i) => 0.2126 * linear(i));
const Y_G = Float64Array.from({ length: 256 }, (_, i) => 0.7152 * linear(i));
const Y_B = Float64Array.from({ length: 256 }, (_, i) => 0.0722 * linear(i));

/** The per-frame figures of a series of frames. */
export interface FrameSeries {
  /** Mean relative luminance of the pixels, 0..1. */
  luminance: Float64Array;
  /** Fraction of the pixels that are red. */
  redShare: Float64Array;
}

/**
 * Writes the figures of `count` 8-bit RGB frames of `pixels` pixels each, from `bytes`, into
 * `into` from frame `at`. A pixel is red when it is lit (R + G + B > 60) and red makes at least
 * 80 % of it.
 */
export function measureFrames(bytes: ArrayLike<number>, pixels: number, count: number, into: FrameSeries, at = 0) {
  for (let f = 0; f < count; f++) {
    let y = 0;
    let red = 0;
    const base = f * pixels * 3;
    for (let p = 0; p < pixels; p++) {
      const i = base + p * 3;
      const r = bytes[i]!;
      const g = bytes[i + 1]!;
      const b = bytes[i + 2]!;
      y += Y_R[r]! + Y_G[g]! + Y_B[b]!;
      const sum = r + g + b;
      if (sum > 60 && 5 * r >= 4 * sum) red++;
    }
    into.luminance[at + f] = pixels > 0 ? y / pixels : 0;
    into.redShare[at + f] = pixels > 0 ? red / pixels : 0;
  }
}

/**
 * Gives the page its turn: the scheduler's yield where there is one, else a message to ourselves
 * (timers are held back to 4 ms once nested, which would dominate a scan of many batches).
 */
function yieldToPage(): Promise<void> {
  const sched = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (sched?.yield) return sched.yield();
  if (typeof MessageChannel === 'undefined') return new Promise((r) => setTimeout(r, 0));
  return new Promise((r) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      r();
    };
    ch.port2.postMessage(null);
  });
}

/** Frames at 60 per second that start within the show. */
export const scanFrameCount = (durationMs: number) => Math.ceil((durationMs * 1000) / SCAN_STEP_US);

/**
 * Renders the whole show in batches and measures every frame; `onBatch` gets the fraction done
 * after each batch, and the page gets its turn between batches.
 */
export async function measureShow(
  handle: ScanRenderer,
  onBatch?: (fraction: number) => void,
  pause: () => Promise<void> = yieldToPage,
): Promise<FrameSeries> {
  const frames = scanFrameCount(handle.durationMs);
  const series: FrameSeries = { luminance: new Float64Array(frames), redShare: new Float64Array(frames) };
  for (let k = 0; k < frames; k += SCAN_BATCH) {
    const n = Math.min(SCAN_BATCH, frames - k);
    const bytes = handle.renderRange(k * SCAN_STEP_US, SCAN_STEP_US, n);
    measureFrames(bytes, handle.pixelCount, n, series, k);
    onBatch?.((k + n) / frames);
    if (k + n < frames) await pause();
  }
  return series;
}

export interface DeviceScan {
  id: string;
  name: string;
  maxPerSecond: number;
  level: StrobeLevel;
  /** More than a fifth of its frames are mostly red. */
  red: boolean;
  risky: RiskyWindow[];
}

/** The flash scan and the red verdict of a device's frames. */
export function judgeSeries(id: string, name: string, series: FrameSeries): DeviceScan {
  const scan = scanFlashes(series.luminance, SCAN_FPS);
  let redFrames = 0;
  for (const s of series.redShare) if (s > RED_FRAME_SHARE) redFrames++;
  const frames = series.redShare.length;
  return {
    id,
    name,
    maxPerSecond: scan.maxPerSecond,
    level: scan.level,
    red: frames > 0 && redFrames / frames > RED_DEVICE_SHARE,
    risky: scan.risky,
  };
}

export interface ShowScan {
  name: string;
  /** The most flashes in one second on any device. */
  maxPerSecond: number;
  level: StrobeLevel;
  devices: DeviceScan[];
}

const RANK: Record<StrobeLevel, number> = { ok: 0, caution: 1, danger: 2 };

/** The show's verdict: the worst of its devices. */
export function showVerdict(name: string, devices: DeviceScan[]): ShowScan {
  let level: StrobeLevel = 'ok';
  let maxPerSecond = 0;
  for (const d of devices) {
    if (RANK[d.level] > RANK[level]) level = d.level;
    maxPerSecond = Math.max(maxPerSecond, d.maxPerSecond);
  }
  return { name, maxPerSecond, level, devices };
}

/** Scans a list of opened devices, progress from `from` to 1. */
export async function scanDevices(
  name: string,
  devices: readonly { id: string; name: string; open: () => ScanRenderer & { close(): void } }[],
  onProgress?: (fraction: number) => void,
  from = 0,
): Promise<ShowScan> {
  const out: DeviceScan[] = [];
  const total = Math.max(1, devices.length);
  for (const [i, d] of devices.entries()) {
    const handle = d.open();
    try {
      const series = await measureShow(handle, (f) => onProgress?.(from + ((1 - from) * (i + f)) / total));
      out.push(judgeSeries(d.id, d.name, series));
    } finally {
      handle.close();
    }
  }
  onProgress?.(1);
  return showVerdict(name, out);
}

/** Builds a starter template for the rig and scans every device of it frame by frame. */
export async function scanTemplate(
  templateId: string,
  rig: RigCounts,
  lang: 'en' | 'cs',
  onProgress?: (fraction: number) => void,
  engine?: PreviewEngineLike,
): Promise<ShowScan> {
  onProgress?.(0);
  const show = await showFromTemplate(templateId, rig, lang, `strobe|${templateId}`, (_phase, f) =>
    onProgress?.(BUILD_SHARE * f),
  );
  const eng = engine ?? (await (await import('../engine/engineWasm')).loadSharedEngine());
  return scanDevices(
    show.name,
    show.devices.map((d) => ({ id: d.id, name: d.name, open: () => eng.openShow(d.lfsb) })),
    onProgress,
    BUILD_SHARE,
  );
}

/** A show time as m:ss. */
export function formatMinSec(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
