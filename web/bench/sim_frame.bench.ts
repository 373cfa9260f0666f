// The pocket simulator's frame budget on the demo show: the script time of one simulator frame is
// the player's colours for the show's eight props (the simulator's SimPlayer on the engine module,
// here under node) plus the StageView's `cpuMs` for the same eight props as the demo stages them,
// at medium quality with eye trails in headless chromium (SwiftShader WebGL2, 1400x900). Prints one
// JSON line with both parts and their sum as a share of a 60 Hz frame (target: at most 0.3).
// The page is served from the sources by vite (e2e/stage_probe.html); CHROMIUM names the browser,
// STAGEHAND_ENGINE_WASM the engine module (the dev build's by default).
// Run: npx vitest bench --run bench/sim_frame.bench.ts
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer as createVite } from 'vite';
import { afterAll, bench, describe } from 'vitest';
import { loadEngine } from '../app/explore/engine';
import { SimPlayer } from '../app/explore/engine/simPlayer';
import { showFromBundle } from '../app/explore/sim/simShow';
import type { ProbeDevice, ProbeOptions, StageProbe } from '../app/explore/stage/probe';

const W = 1400;
const H = 900;
const FRAME_MS = 1000 / 60;
const DT_US = 16_667;
const FRAMES = 600;

const root = process.cwd();
const wasm = process.env.STAGEHAND_ENGINE_WASM ?? resolve(root, '../build/dev/engine/lf_engine.wasm');
const demo = showFromBundle(new Uint8Array(readFileSync(resolve(root, 'demo/demo.lfshow'))), 'demo', 'demo');

// The player's colours: every device at one show time per frame, into the buffers the stage reads.
const player = new SimPlayer(await loadEngine({ wasmBinary: readFileSync(wasm) }));
player.load(demo);
const buffers = demo.devices.map((d) => ({ id: d.id, out: new Uint8Array(d.pixelCount * 3) }));
const colours = (t0: number, n: number) => {
  const start = performance.now();
  for (let i = 0; i < n; i++) for (const b of buffers) player.getColors(b.id, t0 + i * DT_US, b.out);
  return (performance.now() - start) / n;
};
colours(0, 60);
let coloursMs = Infinity;
for (let lap = 0; lap < 3; lap++) coloursMs = Math.min(coloursMs, colours(1_000_000 + lap * FRAMES * DT_US, FRAMES));

// The stage: the demo's props where the simulator stages them, on their motions; the probe has no
// performers, so a held prop stands at its performer's hand height.
const performers = new Map(demo.stage.performers.map((p) => [p.id, p.position ?? [0, 0, -2]]));
const devices: ProbeDevice[] = demo.stage.devices.map((d) => {
  const at = performers.get(d.performerId ?? '') ?? [0, 0, -2];
  return {
    id: d.id,
    profileId: d.profile.id,
    position: d.stage.position ?? [at[0], at[1] + 1.3, at[2]],
    preset: d.stage.motionPresetId ?? undefined,
  };
});
const vite = await createVite({
  root,
  server: { middlewareMode: true, hmr: false },
  appType: 'mpa',
  logLevel: 'error',
  cacheDir: mkdtempSync(join(tmpdir(), 'lf-sim-vite-')),
  optimizeDeps: { entries: ['e2e/stage_probe.html'] },
});
const http = createHttp((req, res) => vite.middlewares(req, res));
await new Promise<void>((ok) => http.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${(http.address() as { port: number }).port}/e2e/stage_probe.html`;
const browser: Browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
const page: Page = await browser.newPage({ viewport: { width: W, height: H }, deviceScaleFactor: 1 });
await page.goto(url);
await page.waitForFunction(() => (window as unknown as { __lfStageProbe?: unknown }).__lfStageProbe !== undefined);
await page.evaluate((o) => (window as unknown as { __lfStageProbe: StageProbe }).__lfStageProbe.mount(o), {
  devices,
  trails: 'eye',
  quality: 'medium',
  forceWebGL: true,
} as ProbeOptions);
const stage = await page.evaluate(
  async ([n, dt]) => {
    const p = (window as unknown as { __lfStageProbe: StageProbe }).__lfStageProbe;
    await p.frames(3);
    await p.benchStage(10, 1_000_000, dt);
    let best = Infinity;
    let stats = null as null | Awaited<ReturnType<StageProbe['benchStage']>>['stats'];
    for (let lap = 0; lap < 3; lap++) {
      const s = await p.benchStage(n, 2_000_000 + lap * n * dt, dt);
      if (s.stats.cpuMs < best) [best, stats] = [s.stats.cpuMs, s.stats];
    }
    return { cpuMs: best, backend: stats?.backend ?? '', leds: stats?.leds ?? 0 };
  },
  [30, DT_US] as const,
);
const line = {
  show: demo.name,
  props: demo.devices.length,
  leds: stage.leds,
  backend: stage.backend,
  quality: 'medium',
  size: `${W}x${H}`,
  coloursMsPerFrame: +coloursMs.toFixed(3),
  stageCpuMsPerFrame: +stage.cpuMs.toFixed(3),
  shareOf60Hz: +((coloursMs + stage.cpuMs) / FRAME_MS).toFixed(3),
  target: 0.3,
};
console.log(JSON.stringify(line));

afterAll(async () => {
  await browser.close();
  http.close();
  await vite.close();
});

describe('simulator frame budget on the demo show', () => {
  // The figure above is the result; this only keeps the file a benchmark vitest runs.
  bench('player colours of the eight props (one frame)', () => void colours(3_000_000, 1), {
    iterations: 30,
    time: 0,
    warmupIterations: 0,
    warmupTime: 0,
  });
});
