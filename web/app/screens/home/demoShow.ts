// The demo preview's show: the page's own demo bundle, fetched once and read without verification;
// the blobs of its first four slots opened in the render engine, its music as bytes. A page
// without the bundle or the engine gets none and the preview draws its hue ramp.
import { readShowBundle } from '../../authoring/compiler/bundle';
import { previewEngine, type PreviewEngine, type PreviewHandle } from '../play/previews';
import { stillMoment } from './model';

export const DEMO_URL = '/demo/demo.lfshow';
export const DEMO_SLOTS = 4;

export interface DemoShow {
  handles: PreviewHandle[];
  durationMs: number;
  audio: Uint8Array | null;
  /** The most colourful moment, for the still picture. */
  stillMs: number;
}

/** The demo show of bundle bytes with an engine: slots by number, the first four that open. */
export function openDemoShow(bytes: Uint8Array, engine: PreviewEngine): DemoShow | null {
  const bundle = readShowBundle(bytes, { verify: false });
  const slots = [...bundle.devices.entries()].sort((a, b) => a[0] - b[0]).slice(0, DEMO_SLOTS);
  const handles: PreviewHandle[] = [];
  for (const [slot, blob] of slots) {
    try {
      handles.push(engine.openShow(blob));
    } catch (e) {
      console.warn(`demo preview: slot ${slot} does not open`, e);
    }
  }
  if (handles.length === 0) return null;
  const stated = Number(bundle.manifest.durationMs);
  const durationMs = Number.isFinite(stated) && stated > 0 ? stated : Math.max(...handles.map((h) => h.durationMs));
  const stillMs = stillMoment(durationMs, (t) => handles.map((h) => h.render8(t * 1000)));
  return { handles, durationMs, audio: bundle.audio, stillMs };
}

type Fetcher = (url: string) => Promise<{ ok: boolean; arrayBuffer(): Promise<ArrayBuffer> }>;

let loading: Promise<DemoShow | null> | null = null;

/** The page's demo show, loaded once; none when the bundle or the engine is missing. */
export function demoShow(fetcher: Fetcher = (u) => fetch(u)): Promise<DemoShow | null> {
  loading ??= (async () => {
    try {
      const res = await fetcher(DEMO_URL);
      if (!res.ok) return null;
      const bytes = new Uint8Array(await res.arrayBuffer());
      const engine = await previewEngine();
      return engine ? openDemoShow(bytes, engine) : null;
    } catch (e) {
      console.warn('demo preview: no demo show', e);
      return null;
    }
  })();
  return loading;
}

/** Forgets the loaded show (tests). */
export function resetDemoShow(): void {
  loading = null;
}
