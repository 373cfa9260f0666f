// What the effect and POV widget tests share: a 2D canvas stand-in (the test DOM draws nothing),
// a render in a language, a player over a recording engine, and the real engine when the build
// passes its module.
import { render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import type { ReactNode } from 'react';
import { vi } from 'vitest';
import type { Project } from '../../app/authoring/model/schema';
import { LangContext } from '../../academy/src/lang';
import { DemoPlayer, type AssetMap, type DemoEngine, type DemoShowHandle } from '../../academy/src/widgets/DemoPlayer';
import type { Lang } from '../../academy/src/toc';

/** A 2D context that measures text as 0.6 em a character and reads back one colour everywhere. */
export function fakeContext(canvas: { width: number; height: number }) {
  const base: Record<string, unknown> = {
    canvas,
    measureText: (t: string) => ({
      width: t.length * 0.6 * (parseFloat(String(base.font).split(' ')[1] ?? '10') || 10),
    }),
    createLinearGradient: () => ({ addColorStop() {} }),
    getImageData: (_x: number, _y: number, w: number, h: number) => ({
      data: new Uint8ClampedArray(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : i % 4 === 0 ? 200 : 0)),
    }),
    font: '10px sans-serif',
  };
  return new Proxy(base, {
    get: (t, k: string) => (k in t ? t[k] : () => {}),
    set: (t, k: string, v) => ((t[k] = v), true),
  });
}

/** Gives every canvas of the test DOM the stand-in context. */
export function stubCanvas(): void {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return fakeContext(this) as never;
  });
}

export const inLang = (lang: Lang, node: ReactNode) =>
  render(<LangContext.Provider value={lang}>{node}</LangContext.Provider>);

class SilentHandle implements DemoShowHandle {
  readonly pixelCount = 1;
  closed = false;
  render8(_tUs: number, out = new Uint8Array(3)): Uint8Array {
    return out;
  }
  close() {
    this.closed = true;
  }
}

/** A player whose engine records every blob it opens and renders nothing. */
export function recordingPlayer() {
  const opened: Uint8Array[] = [];
  const engine: DemoEngine = {
    openShow(bytes) {
      opened.push(bytes);
      return new SilentHandle();
    },
  };
  return { player: new DemoPlayer({ engine: async () => engine }), opened };
}

/** Loads a project with the real compiler into a recording player; resolves to the blobs opened. */
export async function compiles(project: Project, assets?: AssetMap): Promise<Uint8Array[]> {
  const { player, opened } = recordingPlayer();
  await player.load(project, assets);
  return opened;
}

/** The real engine on the module the build made (STAGEHAND_ENGINE_WASM), for a player. */
export async function realEngine(path: string): Promise<DemoEngine> {
  const { loadEngine } = await import('../../app/explore/engine');
  return (await loadEngine({ wasmBinary: readFileSync(path) })) as unknown as DemoEngine;
}

/**
 * Keeps the players' load failures out of the test log (the test DOM carries no engine module, so
 * every player logs one); every other error still shows.
 */
export function quietDemoLogs(): void {
  const error = console.error;
  console.error = (...args: unknown[]) => {
    if (args[0] !== '[academy demo]') error(...args);
  };
}
