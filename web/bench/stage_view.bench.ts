// The 3D stage in headless chromium with SwiftShader: eight props of the demo show's kinds (two poi,
// visual poi, staff, dragon staff, fan, hoop, cube) on their default motions under a moving rainbow
// at 1920x1080, the StageView frame (each waited for on the GPU) against a plain 2D canvas drawing
// the same props' pixels as one strip row each, at the same size in the same run. Prints one JSON
// line per case (WebGL2 medium with eye trails is the one with a target: at most 50x; WebGPU and
// low and high quality for scale), with the stage's trailMs and emitMs.
// The page is served from the sources by vite (e2e/stage_probe.html); CHROMIUM names the browser.
// Run: npx vitest bench --run bench/stage_view.bench.ts
import { mkdtempSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer as createVite } from 'vite';
import { afterAll, bench, describe } from 'vitest';
import { DEFAULT_PRESET_BY_TYPE } from '../app/explore/rig/presets';
import type { ProbeOptions } from '../app/explore/stage/probe';

const W = 1920;
const H = 1080;
const FRAMES = 30;
const DT_US = 16_667;
const KINDS: [string, string][] = [
  ['poi', 'lf.poi.apa102.20'],
  ['poi', 'lf.poi.apa102.20'],
  ['visual_poi', 'lf.visualpoi.apa102.72'],
  ['staff', 'lf.staff.2x36'],
  ['dragon_staff', 'lf.dragon.2x3x15'],
  ['fan', 'lf.fan.7rib'],
  ['hoop', 'lf.hoop.100'],
  ['cube', 'lf.cube.12x20'],
];
const devices = KINDS.map(([type, profileId], i) => ({
  id: `d${i}`,
  profileId,
  position: [(i - 3.5) * 1.1, 1.3, -2] as [number, number, number],
  preset: `builtin:${DEFAULT_PRESET_BY_TYPE[type]}`,
}));
const FLAGS: Record<string, string[]> = {
  WebGL2: ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  WebGPU: [
    '--enable-unsafe-webgpu',
    '--use-webgpu-adapter=swiftshader',
    '--enable-features=Vulkan',
    '--use-angle=swiftshader',
    '--use-vulkan=swiftshader',
    '--enable-unsafe-swiftshader',
  ],
};

// Run from web/, as the other benches are.
const root = process.cwd();
const vite = await createVite({
  root,
  server: { middlewareMode: true, hmr: false },
  appType: 'mpa',
  logLevel: 'error',
  // A cache of its own: other checks may run vite beside this one.
  cacheDir: mkdtempSync(join(tmpdir(), 'lf-stage-vite-')),
  optimizeDeps: { entries: ['e2e/stage_probe.html'] },
});
const http = createHttp((req, res) => vite.middlewares(req, res));
await new Promise<void>((ok) => http.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${(http.address() as { port: number }).port}/e2e/stage_probe.html`;

interface Probe {
  mount(o: ProbeOptions): Promise<string>;
  frames(n: number): Promise<void>;
  benchStage(
    n: number,
    t0: number,
    dt: number,
  ): Promise<{ ms: number; stats: { trailMs: number; emitMs: number; segments: number; backend: string } }>;
  benchStrips(n: number, t0: number, dt: number, w: number, h: number): Promise<number>;
}

const browsers: Browser[] = [];
async function open(backend: string): Promise<Page> {
  const b = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', ...FLAGS[backend]!],
  });
  browsers.push(b);
  const page = await b.newPage({ viewport: { width: W, height: H }, deviceScaleFactor: 1 });
  await page.goto(url);
  await page.waitForFunction(
    () => (window as unknown as { __lfStageProbe?: unknown }).__lfStageProbe !== undefined,
    null,
    {
      timeout: 60000,
    },
  );
  return page;
}

async function measure(page: Page, backend: string, quality: 'low' | 'medium' | 'high') {
  await page.evaluate((o) => (window as unknown as { __lfStageProbe: Probe }).__lfStageProbe.mount(o), {
    devices,
    trails: 'eye',
    quality,
    forceWebGL: backend === 'WebGL2',
  } as ProbeOptions);
  const r = await page.evaluate(
    async ([n, dt, w, h]) => {
      const p = (window as unknown as { __lfStageProbe: Probe }).__lfStageProbe;
      await p.frames(3);
      // Warm both up, then alternate laps.
      await p.benchStage(5, 1_000_000, dt);
      await p.benchStrips(5, 1_000_000, dt, w, h);
      let stage = 0;
      let strips = 0;
      let stats = null as null | Awaited<ReturnType<Probe['benchStage']>>['stats'];
      for (let lap = 0; lap < 3; lap++) {
        const s = await p.benchStage(n, 2_000_000 + lap * n * dt, dt);
        stage += s.ms;
        stats = s.stats;
        strips += await p.benchStrips(n, 2_000_000 + lap * n * dt, dt, w, h);
      }
      return { stageMs: stage / 3, stripsMs: strips / 3, stats };
    },
    [FRAMES, DT_US, W, H] as const,
  );
  const line = {
    backend: r.stats?.backend ?? backend,
    quality,
    size: `${W}x${H}`,
    props: devices.length,
    stageMsPerFrame: +r.stageMs.toFixed(2),
    stripsMsPerFrame: +r.stripsMs.toFixed(3),
    ratio: +(r.stageMs / r.stripsMs).toFixed(1),
    trailMs: +(r.stats?.trailMs ?? 0).toFixed(2),
    emitMs: +(r.stats?.emitMs ?? 0).toFixed(2),
    segments: r.stats?.segments ?? 0,
    target: backend === 'WebGL2' && quality === 'medium' ? 50 : null,
  };
  console.log(JSON.stringify(line));
  return line;
}

const webgl = await open('WebGL2');
for (const q of ['medium', 'low', 'high'] as const) await measure(webgl, 'WebGL2', q);
const webgpu = await open('WebGPU');
await measure(webgpu, 'WebGPU', 'medium');

afterAll(async () => {
  for (const b of browsers) await b.close();
  http.close();
  await vite.close();
});

describe('stage view: eight props at 1920x1080', () => {
  // The figures above are the result; this only keeps the file a benchmark vitest runs (a few frames).
  bench(
    'WebGL2, eye trails (one frame)',
    async () => {
      await webgl.evaluate(
        (dt) => (window as unknown as { __lfStageProbe: Probe }).__lfStageProbe.benchStage(1, 3_000_000, dt),
        DT_US,
      );
    },
    { iterations: 3, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
