// The engine in the built page, timed in headless chromium: render8 of one blob into a reused array,
// and the simulator's getColors over eight devices showing that blob, each for about a second.
// Prints {"frames": N, "ns": total, "colorsFrames": M, "colorsNs": total, "devices": 8, "crc": crc32
// of the first 8-bit frame, "lapNs": the fastest lap, "colorsLapNs": the fastest getColors lap} on one
// line. The engine bench runs it beside native lf_render8. The fastest lap is the figure that a busy
// machine disturbs least.
//
// Usage: node e2e/engine_page_bench.mjs <dist folder> <blob file> <t0_us> <dt_us> <frames per lap>
import { readFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { openEnginePage, requireFiles } from './engine_support.mjs';
import { serve } from './serve.mjs';

const [dist, blobPath, t0Arg, dtArg, lapArg] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
requireFiles({ dist: dist && join(dist, 'index.html'), blob: blobPath, chromium: chromiumPath });
const here = fileURLToPath(new URL('.', import.meta.url));
const fakeBridge = readFileSync(join(here, 'fakeBridge.js'), 'utf8');

const server = await serve(normalize(dist));
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
try {
  const { page } = await openEnginePage(browser, `http://127.0.0.1:${server.address().port}/`, fakeBridge);
  const figures = await page.evaluate(
    async ({ b64, t0, dt, lap }) => {
      const probe = window.__lfEngineProbe;
      const engine = await probe.loadSharedEngine();
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const h = engine.openShow(bytes);
      const out = new Uint8Array(h.pixelCount * 3);
      h.render8(t0, out);
      const crc = engine.crc32(out);
      const timeLaps = (lapBody) => probe.timeLaps(lapBody, lap, 200);
      const r8 = timeLaps((i) => h.render8(t0 + i * dt, out));

      const player = new probe.SimPlayer(engine);
      const devices = Array.from({ length: 8 }, (_, i) => ({ id: `d${i}`, lfsb: bytes }));
      player.load({ devices });
      const outs = devices.map(() => new Uint8Array(h.pixelCount * 3));
      const colors = timeLaps((i) => {
        for (let d = 0; d < devices.length; d++) player.getColors(devices[d].id, t0 + i * dt, outs[d]);
      });
      const sameColors = outs.every((o) => engine.crc32(o) === engine.crc32(player.frame('d0', t0 + (lap - 1) * dt)));
      player.closeAll();
      h.close();
      return {
        ...r8,
        colorsFrames: colors.frames,
        colorsNs: colors.ns,
        devices: devices.length,
        crc,
        colorsLapNs: colors.lapNs,
        sameColors,
      };
    },
    { b64: readFileSync(blobPath).toString('base64'), t0: Number(t0Arg), dt: Number(dtArg), lap: Number(lapArg) },
  );
  if (!figures.sameColors) throw new Error('the devices were given different colours');
  const { frames, ns, colorsFrames, colorsNs, devices, crc, lapNs, colorsLapNs } = figures;
  console.log(JSON.stringify({ frames, ns, colorsFrames, colorsNs, devices, crc, lapNs, colorsLapNs }));
} finally {
  await browser.close();
  server.close();
}
