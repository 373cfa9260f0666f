// The whole-show strobe scan against the engine's rendering alone: the strobe tool's scan
// (`scanDevices`: every device opened, rendered at 60 frames per second in batches with the page's
// turn between them, each frame measured, the series judged) of the club template built for eight
// props, over three minutes of show, and `renderRange` of the same frames in the same batches on
// handles opened beforehand, in the same run. The starter templates are shorter than three
// minutes, so both sides play the built show over and over (a batch that crosses the end is split
// in two calls). Prints one JSON line with both times and their ratio (target: at most 1.5).
// STAGEHAND_ENGINE_WASM names the engine module (the dev build's by default).
// Run: npx vitest bench --run bench/strobe_scan.bench.ts
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { bench, describe } from 'vitest';
import { loadEngine, type ShowHandle } from '../app/explore/engine';
import { showFromTemplate } from '../app/explore/sim/simShow';
import { totalProps, type RigCounts } from '../app/explore/sim/virtualRig';
import {
  SCAN_BATCH,
  SCAN_STEP_US,
  scanDevices,
  scanFrameCount,
  type ScanRenderer,
} from '../app/explore/tools/strobeScan';

const TEMPLATE = 'club';
const RIG: RigCounts = { poi: 4, fan: 2, staff: 1, hoop: 1 };
const SHOW_MS = 180_000;
const LAPS = 5;

const root = process.cwd();
const wasm = process.env.STAGEHAND_ENGINE_WASM ?? resolve(root, '../build/dev/engine/lf_engine.wasm');
const engine = await loadEngine({ wasmBinary: readFileSync(wasm) });

const built = performance.now();
const show = await showFromTemplate(TEMPLATE, RIG, 'en', `bench|${TEMPLATE}`);
const buildMs = performance.now() - built;
if (show.devices.length !== totalProps(RIG)) throw new Error(`the show has ${show.devices.length} devices`);

/** `handle` played over and over for SHOW_MS: frame i at (t0 + i × dt) modulo the show's length. */
function looped(handle: ShowHandle): ScanRenderer & { close(): void } {
  const periodUs = handle.durationMs * 1000;
  const frameBytes = handle.pixelCount * 3;
  return {
    durationMs: SHOW_MS,
    pixelCount: handle.pixelCount,
    close: () => handle.close(),
    renderRange(t0Us, dtUs, count) {
      const t = t0Us % periodUs;
      const fits = Math.ceil((periodUs - t) / dtUs);
      if (count <= fits) return handle.renderRange(t, dtUs, count);
      const out = new Uint8Array(frameBytes * count);
      for (let i = 0; i < count;) {
        const at = (t0Us + i * dtUs) % periodUs;
        const run = Math.min(count - i, Math.ceil((periodUs - at) / dtUs));
        out.set(handle.renderRange(at, dtUs, run), i * frameBytes);
        i += run;
      }
      return out;
    },
  };
}

const frames = scanFrameCount(SHOW_MS);

/** Wall-clock and CPU time (ms) of a stretch of work; the CPU time is the process's own. */
interface Spent {
  wallMs: number;
  cpuMs: number;
}
const clock = () => ({ wall: performance.now(), cpu: process.cpuUsage() });
function since(t: ReturnType<typeof clock>): Spent {
  const cpu = process.cpuUsage(t.cpu);
  return { wallMs: performance.now() - t.wall, cpuMs: (cpu.user + cpu.system) / 1000 };
}

/** The scan as the strobe tool runs it, after the build. */
async function scanOnce(): Promise<Spent> {
  const t = clock();
  await scanDevices(
    show.name,
    show.devices.map((d) => ({ id: d.id, name: d.name, open: () => looped(engine.openShow(d.lfsb)) })),
  );
  return since(t);
}

/** The same frames in the same batches, rendered only: each device opened (untimed), rendered, closed. */
function renderOnce(): Spent {
  const spent: Spent = { wallMs: 0, cpuMs: 0 };
  let sink = 0;
  for (const d of show.devices) {
    const h = looped(engine.openShow(d.lfsb));
    const t = clock();
    for (let k = 0; k < frames; k += SCAN_BATCH)
      sink += h.renderRange(k * SCAN_STEP_US, SCAN_STEP_US, Math.min(SCAN_BATCH, frames - k)).length;
    const one = since(t);
    spent.wallMs += one.wallMs;
    spent.cpuMs += one.cpuMs;
    h.close();
  }
  if (sink === 0) throw new Error('nothing was rendered');
  return spent;
}

const best = (a: Spent, b: Spent): Spent => ({
  wallMs: Math.min(a.wallMs, b.wallMs),
  cpuMs: Math.min(a.cpuMs, b.cpuMs),
});

// One lap of each to warm up, then the best of LAPS laps each, alternating. The ratio is taken of
// the CPU times, which a busy machine disturbs far less than the wall-clock ones (both are shown).
renderOnce();
await scanOnce();
let scan: Spent = { wallMs: Infinity, cpuMs: Infinity };
let render: Spent = { wallMs: Infinity, cpuMs: Infinity };
for (let lap = 0; lap < LAPS; lap++) {
  render = best(render, renderOnce());
  scan = best(scan, await scanOnce());
}
const line = {
  template: TEMPLATE,
  props: show.devices.length,
  leds: show.devices.reduce((n, d) => n + d.pixelCount, 0),
  templateMs: show.durationMs,
  showMs: SHOW_MS,
  framesPerDevice: frames,
  buildMs: +buildMs.toFixed(1),
  renderRangeCpuMs: +render.cpuMs.toFixed(1),
  scanCpuMs: +scan.cpuMs.toFixed(1),
  ratio: +(scan.cpuMs / render.cpuMs).toFixed(3),
  renderRangeWallMs: +render.wallMs.toFixed(1),
  scanWallMs: +scan.wallMs.toFixed(1),
  wallRatio: +(scan.wallMs / render.wallMs).toFixed(3),
  target: 1.5,
};
console.log(JSON.stringify(line));

describe('whole-show strobe scan against renderRange', () => {
  // The figure above is the result; this only keeps the file a benchmark vitest runs.
  bench(
    'renderRange of one batch on every device',
    () => {
      for (const d of show.devices) {
        const h = engine.openShow(d.lfsb);
        h.renderRange(0, SCAN_STEP_US, SCAN_BATCH);
        h.close();
      }
    },
    { iterations: 5, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
