// The jam screen's grid in chromium: one jam status applied and the 16-scene by 6-column grid
// rendered (React's production build), against the page's own frame interval measured in the
// same run, in alternating rounds; each status timed for React's commit alone and with the style
// and layout work it causes, over several laps of the same statuses, so that the fastest lap of
// each shows its cost apart from the machine's load. Prints the figures as JSON (target: at most
// 0.25 of a frame).
// The page (bench/jam_grid/index.html) is built by vite into a temporary folder and served on
// 127.0.0.1.
// Run: node bench/jam_grid/run.mjs
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { serve } from '../../e2e/serve.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'jam-grid-'));
await build({
  root,
  logLevel: 'error',
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(root, 'bench/jam_grid/index.html') } },
});
// The server answers unknown paths with the folder's index.html.
copyFileSync(join(out, 'bench/jam_grid/index.html'), join(out, 'index.html'));
const server = await serve(out);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/jam_grid/index.html`);
  await page.waitForFunction(() => (window.__bench?.pads() ?? 0) >= 16 * 6 + 6, null, { timeout: 60000 });
  const pads = await page.evaluate(() => window.__bench.pads());
  await page.evaluate(() => window.__bench.apply(100));
  // Rounds of a frame measurement and laps over the same 100 statuses, React's commit alone and
  // with the style and layout it causes, in turn. A busy machine preempts the page at random
  // moments, so one status's slowest laps say more of the load than of the grid: each status's
  // fastest lap is what it costs, and the tail of those is the grid's own slow tail.
  const figures = await page.evaluate(async () => {
    const b = window.__bench;
    const FROM = 200;
    const STATUSES = 100;
    const frames = [];
    const laps = { commit: [], layout: [] };
    for (let r = 0; r < 7; r++) {
      frames.push(await b.frame(60));
      for (let lap = 0; lap < 3; lap++)
        for (const kind of ['commit', 'layout']) {
          b.rewind(FROM);
          laps[kind].push(b.apply(STATUSES, kind === 'layout'));
        }
    }
    const sorted = (xs) => [...xs].sort((a, c) => a - c);
    const pick = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
    const summary = (runs) => {
      const all = sorted(runs.flat());
      const best = sorted(runs[0].map((_, i) => Math.min(...runs.map((run) => run[i]))));
      return {
        median: pick(all, 0.5),
        p95: pick(all, 0.95),
        max: all[all.length - 1],
        bestMedian: pick(best, 0.5),
        bestP95: pick(best, 0.95),
        bestMax: best[best.length - 1],
        n: all.length,
      };
    };
    return { frame: sorted(frames)[3], commit: summary(laps.commit), layout: summary(laps.layout) };
  });
  const ms = (v) => +v.toFixed(3);
  const ratio = (v) => +(v / figures.frame).toFixed(3);
  const report = (f) => ({
    medianMs: ms(f.median),
    p95Ms: ms(f.p95),
    maxMs: ms(f.max),
    fastestLapMedianMs: ms(f.bestMedian),
    fastestLapP95Ms: ms(f.bestP95),
    fastestLapMaxMs: ms(f.bestMax),
    ratioMedian: ratio(f.median),
    ratioP95: ratio(f.p95),
    ratioFastestLapP95: ratio(f.bestP95),
    ratioFastestLapMax: ratio(f.bestMax),
  });
  console.log(
    JSON.stringify({
      cells: pads,
      statuses: figures.commit.n + figures.layout.n,
      frameMs: ms(figures.frame),
      commit: report(figures.commit),
      withLayout: report(figures.layout),
      target: 0.25,
    }),
  );
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
