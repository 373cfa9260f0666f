// @vitest-environment node
// The demo preview's show: a written bundle read without verification and opened in the engine
// the engine's build made, the still-frame search giving one moment on every run; no bundle
// leaves the preview to its hue ramp.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadEngine, type EngineWasm } from '../../app/explore/engine';
import { demoShow, openDemoShow, resetDemoShow } from '../../app/screens/home/demoShow';
import { colourScore, stillCandidates } from '../../app/screens/home/model';
import { bundleOf } from '../demo/showBundles';
import { describeWithTools, ENGINE_WASM } from '../support/nativeTools';

const SLOTS = [
  { name: 'Poi L', profileId: 'lf.poi.apa102.20' },
  { name: 'Poi R', profileId: 'lf.poi.apa102.20' },
  { name: 'Staff', profileId: 'lf.staff.2x36' },
  { name: 'Hoop', profileId: 'lf.poi.apa102.20' },
  { name: 'Fifth', profileId: 'lf.poi.apa102.20' },
];

describeWithTools('demo preview with the engine', { STAGEHAND_ENGINE_WASM: ENGINE_WASM }, () => {
  let engine: EngineWasm;
  beforeAll(async () => {
    engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
  }, 120_000);

  it('opens the first four slots and finds the same most colourful moment on every run', () => {
    const bytes = bundleOf(SLOTS, 'Demo fixture');
    const a = openDemoShow(bytes, engine)!;
    const b = openDemoShow(bytes, engine)!;
    expect(a.handles.map((h) => h.pixelCount)).toEqual([20, 20, 72, 20]);
    expect(a.durationMs).toBe(8000);
    expect(stillCandidates(a.durationMs)).toContain(a.stillMs);
    expect(b.stillMs).toBe(a.stillMs);
    // No other candidate is more colourful than the one chosen.
    const score = (t: number) => colourScore(a.handles.map((h) => h.render8(t * 1000)));
    for (const t of stillCandidates(a.durationMs)) expect(score(t)).toBeLessThanOrEqual(score(a.stillMs));
    for (const h of [...a.handles, ...b.handles]) h.close();
  });
});

describe('demo preview without a bundle', () => {
  it('gives no show, once, when the page has no demo bundle', async () => {
    resetDemoShow();
    let asked = 0;
    const missing = async () => {
      asked++;
      return { ok: false, arrayBuffer: async () => new ArrayBuffer(0) };
    };
    expect(await demoShow(missing)).toBeNull();
    expect(await demoShow(missing)).toBeNull();
    expect(asked).toBe(1);
    resetDemoShow();
  });
});
