// The page's script interpreter timed in headless chromium against the engine's own machine in the
// module, in the same page: for each script, renderScript of one frame of the script blob, then
// render16 of a show whose one SCRIPT clip (from 0 to <clip_us>) runs that script over all its
// pixels, each for about a second. Prints one line per script, in order: {"frames": N, "ns": total,
// "engineFrames": M, "engineNs": total, "crc": crc32 of renderScript's first frame, "engineCrc":
// the module's frameCrc at the same time, "lapNs" and "engineLapNs": each one's fastest lap, the
// figure a busy machine disturbs least}. The script bench runs it beside native lf_render16.
//
// Usage: node e2e/engine_page_script_bench.mjs <dist folder> <t0_us> <dt_us> <frames per lap> <clip_us>
//          <script file> <show file> [<script file> <show file> …]
import { readFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { openEnginePage, requireFiles } from './engine_support.mjs';
import { serve } from './serve.mjs';

const [dist, t0Arg, dtArg, lapArg, clipArg, ...pairs] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
if (pairs.length === 0 || pairs.length % 2 !== 0) {
  console.error('FAIL give each script file with its show file');
  process.exit(1);
}
const files = { dist: dist && join(dist, 'index.html'), chromium: chromiumPath };
pairs.forEach((p, i) => (files[`${i % 2 === 0 ? 'script' : 'show'} ${i >> 1}`] = p));
requireFiles(files);
const here = fileURLToPath(new URL('.', import.meta.url));
const fakeBridge = readFileSync(join(here, 'fakeBridge.js'), 'utf8');

const server = await serve(normalize(dist));
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
try {
  const { page } = await openEnginePage(browser, `http://127.0.0.1:${server.address().port}/`, fakeBridge);
  for (let i = 0; i < pairs.length; i += 2) {
    const figures = await page.evaluate(
      async ({ scriptB64, showB64, t0, dt, lap, clipUs }) => {
        const probe = window.__lfEngineProbe;
        const engine = await probe.loadSharedEngine();
        const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const script = bytes(scriptB64);
        const h = engine.openShow(bytes(showB64));
        const pixels = h.pixelCount;
        const at = (t) => ({ tUs: t, TUs: clipUs, showTUs: t });
        const first = probe.renderScript(script, pixels, at(t0));
        const crc = engine.crc32(new Uint8Array(first.buffer, first.byteOffset, first.byteLength));
        const engineCrc = h.frameCrc(t0);
        // Frames take tens of milliseconds: a few for the warm-up, then whole laps for a second.
        const time = (body) => probe.timeLaps(body, lap, 3);
        let sink = 0;
        const page = time((k) => {
          sink ^= probe.renderScript(script, pixels, at(t0 + k * dt))[k];
        });
        const out = new Uint16Array(pixels * 3);
        const module = time((k) => {
          sink ^= h.render16(t0 + k * dt, out)[k];
        });
        h.close();
        return {
          frames: page.frames,
          ns: page.ns,
          engineFrames: module.frames,
          engineNs: module.ns,
          crc,
          engineCrc,
          lapNs: page.lapNs,
          engineLapNs: module.lapNs,
          sink,
        };
      },
      {
        scriptB64: readFileSync(pairs[i]).toString('base64'),
        showB64: readFileSync(pairs[i + 1]).toString('base64'),
        t0: Number(t0Arg),
        dt: Number(dtArg),
        lap: Number(lapArg),
        clipUs: Number(clipArg),
      },
    );
    const { frames, ns, engineFrames, engineNs, crc, engineCrc, lapNs, engineLapNs } = figures;
    console.log(JSON.stringify({ frames, ns, engineFrames, engineNs, crc, engineCrc, lapNs, engineLapNs }));
  }
} finally {
  await browser.close();
  server.close();
}
