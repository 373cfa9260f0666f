// The 3D stage in Debian's chromium with a software GPU: a three-prop stage drawn on WebGL2 and on
// WebGPU (each reported as the back end), lit pixels that change with the show time, a spinning poi
// whose eye trail reaches past its LEDs, and a still prop that looks the same with trails on and off.
// The page is served by vite from the sources (e2e/stage_probe.html).
//
// Usage: node e2e/stage_view.mjs <artefact folder>
import { createServer as createHttp } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createServer as createVite } from 'vite';
import { checks } from './checks.mjs';

const [artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error('usage: stage_view.mjs <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const root = fileURLToPath(new URL('..', import.meta.url));
const { check, expect, finish } = checks();

export const GL_FLAGS = {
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

let vite = null;
const http = createHttp((req, res) => vite.middlewares(req, res));
vite = await createVite({
  root,
  // The page's WebSocket on this server's own port: vite's fixed default port would be taken by
  // whichever check runs vite first.
  server: { middlewareMode: true, hmr: false, ws: { server: http } },
  appType: 'mpa',
  logLevel: 'error',
  // A cache of its own: other checks may run vite beside this one.
  cacheDir: mkdtempSync(join(tmpdir(), 'lf-stage-vite-')),
  optimizeDeps: { entries: ['e2e/stage_probe.html'] },
});
await new Promise((ok) => http.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${http.address().port}/e2e/stage_probe.html`;

const THREE = [
  { id: 'poi', profileId: 'lf.poi.apa102.20', position: [-1.2, 1.2, 0], preset: 'builtin:poi.spin' },
  { id: 'staff', profileId: 'lf.staff.2x36', position: [0, 1.2, 0], preset: 'builtin:static' },
  { id: 'hoop', profileId: 'lf.hoop.100', position: [1.3, 1.2, 0], preset: 'builtin:static' },
];

/** Lit pixels of a PNG data URL, and the pixels as bytes, measured in the page. */
const measure = (page, url) =>
  page.evaluate(async (u) => {
    const img = new Image();
    img.src = u;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (Math.max(d[i], d[i + 1], d[i + 2]) > 60) lit++;
    return {
      lit,
      w: c.width,
      h: c.height,
      sum: Array.from(d.filter((_, i) => i % 4 !== 3)).reduce((a, b) => a + b, 0),
    };
  }, url);

const diffCount = (page, a, b) =>
  page.evaluate(
    async ([ua, ub]) => {
      const px = async (u) => {
        const img = new Image();
        img.src = u;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, c.width, c.height).data;
      };
      const [da, db] = [await px(ua), await px(ub)];
      let n = 0;
      for (let i = 0; i < da.length; i += 4)
        if (Math.abs(da[i] - db[i]) + Math.abs(da[i + 1] - db[i + 1]) + Math.abs(da[i + 2] - db[i + 2]) > 24) n++;
      return n;
    },
    [a, b],
  );

const save = (name, url) => writeFileSync(join(artefacts, name), Buffer.from(url.split(',')[1], 'base64'));

async function openStage(backend) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', ...GL_FLAGS[backend]],
  });
  const page = await browser.newPage({ viewport: { width: 800, height: 500 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`     page error: ${m.text()}`);
  });
  // The probe page is compiled on its first request (three.js too, with a cold cache on a fresh
  // clone), so the bounds only guard against a hang.
  await page.goto(base, { timeout: 240000 });
  await page.waitForFunction(() => window.__lfStageProbe !== undefined, null, { timeout: 240000 });
  return { browser, page, errors };
}

const stage = (page, opts) => page.evaluate((o) => window.__lfStageProbe.mount(o), opts);
const at = async (page, us, frames = 3) => {
  await page.evaluate(([t, n]) => (window.__lfStageProbe.setTime(t), window.__lfStageProbe.frames(n)), [us, frames]);
};
const shot = (page) => page.evaluate(() => window.__lfStageProbe.shot());

try {
  for (const backend of ['WebGL2', 'WebGPU']) {
    const forceWebGL = backend === 'WebGL2';
    const { browser, page, errors } = await openStage(backend);
    try {
      await check(`${backend}: a three-prop stage reports its back end, lights pixels, changes with time`, async () => {
        const got = await stage(page, { devices: THREE, trails: 'eye', forceWebGL });
        expect(got === backend, `back end ${got}`);
        await at(page, 1_000_000);
        const a = await shot(page);
        await at(page, 1_370_000);
        const b = await shot(page);
        save(`stage-${backend}-three.png`, b);
        const m = await measure(page, a);
        expect(m.lit > 200, `only ${m.lit} lit pixels`);
        const d = await diffCount(page, a, b);
        expect(d > 100, `two show times differ in only ${d} pixels`);
        const st = await page.evaluate(() => window.__lfStageProbe.stats());
        expect(st.backend === backend && st.leds > 0, `stats ${JSON.stringify(st)}`);
      });

      await check(`${backend}: a spinning poi in eye mode leaves an arc beyond its LEDs`, async () => {
        const poi = [{ ...THREE[0], position: [0, 1.2, 0] }];
        await stage(page, { devices: poi, trails: 'off', forceWebGL, camera: 'hero' });
        await at(page, 2_000_000);
        const off = await shot(page);
        await stage(page, { devices: poi, trails: 'eye', forceWebGL, camera: 'hero' });
        await at(page, 2_000_000);
        const eye = await shot(page);
        save(`stage-${backend}-poi-eye.png`, eye);
        const [mo, me] = [await measure(page, off), await measure(page, eye)];
        expect(me.lit > mo.lit * 1.5 + 50, `eye ${me.lit} lit against ${mo.lit} without trails`);
      });

      await check(`${backend}: a still prop looks the same with trails on and off`, async () => {
        const still = [{ ...THREE[1], position: [0, 1.2, 0] }];
        await stage(page, { devices: still, trails: 'off', forceWebGL, camera: 'hero' });
        await at(page, 2_000_000);
        const off = await shot(page);
        await stage(page, { devices: still, trails: 'eye', forceWebGL, camera: 'hero' });
        await at(page, 2_000_000);
        const eye = await shot(page);
        const d = await diffCount(page, off, eye);
        const m = await measure(page, eye);
        expect(m.lit > 50, `the still staff lights only ${m.lit} pixels`);
        expect(d < 20, `${d} pixels differ`);
      });
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await browser.close();
    }
  }
} finally {
  http.close();
  await vite.close();
}
finish();
