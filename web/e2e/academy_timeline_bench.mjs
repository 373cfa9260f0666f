// Benchmark (never an assertion): one redraw of the timeline view with 50 tracks and 2,000 clips on
// a 1,400×600 canvas in headless chromium, as a share of a 60 Hz frame (the median of many redraws,
// each finished by reading a pixel back), without and then with a thumbnail on every clip. The
// target is at most 0.5. The probe page is served by
// vite from the sources (e2e/timeline_probe.html).
//
// Usage: node e2e/academy_timeline_bench.mjs [redraws]
import { chromium } from 'playwright-core';
import { openProbe, timelineProbe } from './timeline_probe.mjs';

const N = Number(process.argv[2] ?? 300);
const FRAME_MS = 1000 / 60;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
const probe = await timelineProbe();
try {
  const { page, errors } = await openProbe(browser, probe.url, { width: 1400, height: 700 });
  // The whole show in view (clips too small for thumbnails), then zoomed in until every clip shows one.
  for (const [thumbnails, pxPerMs] of [
    [false, undefined],
    [true, undefined],
    [false, 0.008],
    [true, 0.008],
  ]) {
    await page.evaluate(
      ([t, z]) =>
        window.__lfTimelineProbe.mount({
          fixture: 'bench',
          width: 1400,
          height: 628,
          thumbnails: t,
          ...(z ? { pxPerMs: z } : {}),
        }),
      [thumbnails, pxPerMs],
    );
    await page.waitForFunction(() => !!document.querySelector('#timeline canvas'));
    const size = await page.evaluate(() => {
      const c = document.querySelector('#timeline canvas');
      return `${c.clientWidth}×${c.clientHeight}`;
    });
    // Warm-up, then the measured redraws.
    await page.evaluate(() => window.__lfTimelineProbe.timeRedraws(30));
    const times = await page.evaluate((n) => window.__lfTimelineProbe.timeRedraws(n), N);
    const sorted = [...times].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const p90 = sorted[Math.floor(sorted.length * 0.9)];
    const clips = await page.evaluate(() => window.__lfTimelineProbe.clips().length);
    console.log(
      `timeline redraw${thumbnails ? ' with clip thumbnails' : ''}${pxPerMs ? ` at ${pxPerMs} px/ms` : ''}, ` +
        `${clips} clips on 50 tracks at ${size}: ` +
        `median ${median.toFixed(3)} ms (${(median / FRAME_MS).toFixed(3)} of a 60 Hz frame; target ≤ 0.5), ` +
        `p90 ${p90.toFixed(3)} ms, ${N} redraws`,
    );
    const bare = [...(await page.evaluate((n) => window.__lfTimelineProbe.timeRedraws(n, false), N))].sort(
      (a, b) => a - b,
    );
    console.log(`  the same without the read-back: median ${bare[Math.floor(N / 2)].toFixed(3)} ms`);
  }
  if (errors.length) console.log(`page errors: ${errors.join(' | ')}`);
} finally {
  await browser.close();
  await probe.close();
}
