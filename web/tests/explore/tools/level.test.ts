// The frame level measured in the real render engine: the batched measurement equals the mean of
// the same frames rendered one by one, full white measures 1, and a measurement is cached per prop
// and load. Needs the engine's WebAssembly module (ctest passes its path).
import { readFileSync } from 'node:fs';
import { beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { loadEngine, type EngineWasm, type ShowHandle } from '../../../app/explore/engine/engineWasm';
import { buildStarterShow } from '../../../app/authoring/starter';
import { openPreview } from '../../../app/authoring/screens/preview';
import { getTemplate } from '../../../app/authoring/props/templates';
import { powerModel } from '../../../app/explore/tools/calc';
import { profilePower } from '../../../app/explore/tools/propPower';
import {
  clearLevelCache,
  effectLevel,
  loadProject,
  LOADS,
  showLevel,
  type Load,
} from '../../../app/explore/tools/level';
import { describeWithTools, ENGINE_WASM } from '../../support/nativeTools';

/** The mean channel byte / 255 of frames `stepMs` apart, rendered one at a time. */
function framewiseMean(h: ShowHandle, limitMs: number, stepMs = 100): number {
  const frames = Math.floor(Math.min(limitMs, h.durationMs) / stepMs);
  let sum = 0;
  let count = 0;
  for (let k = 0; k < frames; k++) {
    const f = h.render8(k * stepMs * 1000);
    for (const b of f) sum += b;
    count += f.length;
  }
  return sum / count / 255;
}

describeWithTools('frame level in the engine', { ENGINE_WASM }, () => {
  let engine: EngineWasm;
  beforeAll(async () => {
    engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
  });
  beforeEach(() => clearLevelCache());

  it.each(LOADS.map((l) => [l]))('%s on the staff equals the mean of its frames one by one', async (load: Load) => {
    const level = await effectLevel('lf.staff.2x36', load, engine);
    const h = await openPreview(loadProject('lf.staff.2x36', load), undefined, engine);
    try {
      expect(h.durationMs).toBe(20_000);
      expect(level).toBeCloseTo(framewiseMean(h, 10_000), 12);
    } finally {
      h.close();
    }
    expect(level).toBeGreaterThan(0);
    expect(level).toBeLessThanOrEqual(1);
  });

  it('full white at 100 % on the staff measures 1 and is held at the limiter', async () => {
    const level = await effectLevel('lf.staff.2x36', 'white', engine);
    expect(level).toBe(1);
    const r = powerModel({
      ...profilePower(getTemplate('lf.staff.2x36')!),
      level,
      brightness: 1,
      limiter_mA: 1500,
      capacity_mAh: 2500,
    });
    expect(r.limiting).toBe(true);
    expect(r.limited).toBe(r.cap);
  });

  it('a real show is measured over its whole length, over several batches', async () => {
    const level = await showLevel('lf.poi.apa102.20', 'club', 'en', engine);
    const show = buildStarterShow('club', {
      lang: 'en',
      roster: [{ name: getTemplate('lf.poi.apa102.20')!.name!, profileId: 'lf.poi.apa102.20' }],
      projectId: 'battery',
      now: () => new Date(0),
    });
    show.project.devices = show.project.devices.slice(0, 1);
    const h = await openPreview(show.project, show.assets, engine);
    try {
      expect(h.durationMs).toBeGreaterThan(200 * 100);
      expect(level).toBeCloseTo(framewiseMean(h, h.durationMs), 12);
    } finally {
      h.close();
    }
  });

  it('keeps a measurement per prop and load', async () => {
    const open = vi.spyOn(engine, 'openShow');
    const a = await effectLevel('lf.poi.apa102.20', 'fire', engine);
    expect(await effectLevel('lf.poi.apa102.20', 'fire', engine)).toBe(a);
    expect(open).toHaveBeenCalledTimes(1);
    await effectLevel('lf.poi.apa102.20', 'chase', engine);
    await effectLevel('lf.staff.2x36', 'fire', engine);
    expect(open).toHaveBeenCalledTimes(3);
    open.mockRestore();
  });
});
