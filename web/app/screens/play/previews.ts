/// <reference path="../../explore/engine/virtual.d.ts" />
// The Play screen's LED previews: one engine, loaded on first need; one open handle per slot
// build, cached under entry:slot:build and closed when another show opens; one animation-frame
// loop drawing every visible preview at the current show position.
import type { Backend } from '../../binding/backend';
import { currentShowTime, monotonicNow, useSession } from '../../session/sessionStore';

export interface PreviewHandle {
  readonly pixelCount: number;
  readonly durationMs: number;
  render8(tUs: number, out?: Uint8Array): Uint8Array;
  close(): void;
}
export interface PreviewEngine {
  openShow(bytes: Uint8Array): PreviewHandle;
}
export type EngineLoader = () => Promise<PreviewEngine>;

const defaultLoader: EngineLoader = async () => (await import('../../explore/engine/engineWasm')).loadEngine();

let loader: EngineLoader = defaultLoader;
let engine: Promise<PreviewEngine | null> | null = null;
const handles = new Map<string, Promise<PreviewHandle | null>>();

/** Replaces how the engine is loaded (tests and the browser harness); forgets what was open. */
export function setEngineLoader(l: EngineLoader | null): void {
  closeAll();
  loader = l ?? defaultLoader;
  engine = null;
}

/** The one engine the previews share, loaded on first need; null when it cannot be loaded. */
export function previewEngine(): Promise<PreviewEngine | null> {
  return theEngine();
}

function theEngine(): Promise<PreviewEngine | null> {
  // Loaded once; a module that cannot be loaded leaves every preview black.
  engine ??= loader().catch((e) => {
    console.warn('LED previews off: the render engine could not be loaded', e);
    return null;
  });
  return engine;
}

export const previewKey = (entryId: string, slot: number, buildId: string) => `${entryId}:${slot}:${buildId}`;

/** The open handle of a slot build, fetched and opened once; null when it cannot be had. */
export function previewHandle(backend: Backend, key: string, slot: number): Promise<PreviewHandle | null> {
  let h = handles.get(key);
  if (!h) {
    h = (async () => {
      const eng = await theEngine();
      if (!eng) return null;
      try {
        return eng.openShow(await backend.slotLfsb(slot));
      } catch (e) {
        console.warn(`LED preview of slot ${slot} stays black`, e);
        return null;
      }
    })();
    handles.set(key, h);
  }
  return h;
}

/** Closes the handles whose keys the newly opened show does not use. */
export function keepPreviews(keys: ReadonlySet<string>): void {
  for (const [k, h] of handles) {
    if (keys.has(k)) continue;
    handles.delete(k);
    void h.then((x) => x?.close());
  }
}

function closeAll(): void {
  keepPreviews(new Set());
}

export function cachedPreviewKeys(): string[] {
  return [...handles.keys()];
}

/** The brightness factor the previews use: dark under blackout, dimmed while stopped. */
export function previewGain(t: { blackout: boolean; state: string; brightness: number }): number {
  if (t.blackout) return 0;
  if (t.state === 'stop') return 0.35;
  return Math.max(0.12, t.brightness);
}

interface Preview {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D | null | undefined;
  handle: PreviewHandle;
  image: ImageData | null;
  pixels: Uint32Array | null;
  frame: Uint8Array;
}
const shown = new Set<Preview>();
let raf = 0;
// A channel value scaled by the frame's gain, rounded as a canvas's bytes take it.
const gainTable = new Uint8ClampedArray(256);
let tableGain = -1;
// The canvas's bytes read as one little-endian word per pixel: red lowest, alpha highest.
const OPAQUE = 0xff000000;

/** Draws one frame of every shown preview; exported for the benchmark. */
export function drawPreviews(now: number = monotonicNow()): void {
  const s = useSession.getState();
  const pos = currentShowTime(s, now);
  const gain = previewGain(s.transport);
  if (gain !== tableGain) {
    for (let v = 0; v < 256; v++) gainTable[v] = v * gain;
    tableGain = gain;
  }
  const g = gainTable;
  for (const p of shown) {
    const { handle } = p;
    const t = Math.min(Math.max(pos, 0), Math.max(0, handle.durationMs - 1));
    handle.render8(t * 1000, p.frame);
    if (p.ctx === undefined) p.ctx = p.canvas.getContext('2d');
    const ctx = p.ctx;
    if (!ctx) continue;
    const n = handle.pixelCount;
    if (!p.image || p.image.width !== n) {
      p.image = ctx.createImageData(n, 1);
      p.pixels = new Uint32Array(p.image.data.buffer, p.image.data.byteOffset, n);
    }
    const px = p.pixels as Uint32Array;
    const f = p.frame;
    for (let i = 0, j = 0; i < n; i++, j += 3)
      px[i] =
        (OPAQUE |
          ((g[f[j + 2] as number] as number) << 16) |
          ((g[f[j + 1] as number] as number) << 8) |
          (g[f[j] as number] as number)) >>>
        0;
    ctx.putImageData(p.image, 0, 0);
  }
}

function loop() {
  raf = 0;
  if (shown.size === 0) return;
  if (document.visibilityState !== 'hidden') drawPreviews();
  raf = requestAnimationFrame(loop);
}

/** Shows `handle` in `canvas` until the returned function is called. */
export function showPreview(canvas: HTMLCanvasElement, handle: PreviewHandle): () => void {
  canvas.width = Math.max(1, handle.pixelCount);
  canvas.height = 1;
  const p: Preview = {
    canvas,
    ctx: undefined,
    handle,
    image: null,
    pixels: null,
    frame: new Uint8Array(handle.pixelCount * 3),
  };
  shown.add(p);
  if (!raf) raf = requestAnimationFrame(loop);
  return () => {
    shown.delete(p);
    if (shown.size === 0 && raf) {
      cancelAnimationFrame(raf);
      raf = 0;
    }
  };
}
