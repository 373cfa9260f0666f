// The 3D stage in Debian's chromium with a software GPU: a three-prop stage drawn on WebGL2 and on
// WebGPU (each reported as the back end), lit pixels that change with the show time, a spinning poi
// whose eye trail reaches past its LEDs, and a still prop that looks the same with trails on and off;
// a swinging hose's tube drawn around its rope with its LEDs dark, a spinning poi's PWM-dashed trail
// with gaps where the plain trail is lit, and floor reflections that light the floor under a low prop;
// then a help widget's prop stage, its colours from a demo player (the render engine's module when
// one is built, else a stand-in), lit and following its demo clock. The page is served by vite from
// the sources (e2e/stage_probe.html).
//
// Usage: node e2e/stage_view.mjs <artefact folder>
// The engine module comes from STAGEHAND_ENGINE_WASM, else from engine/lf_engine.wasm of the build
// folder that holds the artefact folder.
import { createServer as createHttp } from 'node:http';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createServer as createVite } from 'vite';
import { checks } from './checks.mjs';
import { CHROMIUM_PATH, SOFTWARE_GL_FLAGS } from './harness.mjs';
import { tempFolder } from './tempfolder.mjs';

const [artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error('usage: stage_view.mjs <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const root = fileURLToPath(new URL('..', import.meta.url));
const { check, expect, finish } = checks();

export const GL_FLAGS = {
  WebGL2: SOFTWARE_GL_FLAGS,
  WebGPU: [
    '--enable-unsafe-webgpu',
    '--use-webgpu-adapter=swiftshader',
    '--enable-features=Vulkan',
    '--use-angle=swiftshader',
    '--use-vulkan=swiftshader',
    '--enable-unsafe-swiftshader',
  ],
};

const engineWasm = [process.env.STAGEHAND_ENGINE_WASM, join(artefacts, '..', '..', 'engine', 'lf_engine.wasm')].find(
  (f) => f && existsSync(f),
);
const WASM_PATH = '/e2e/lf_engine.wasm';

let vite = null;
const http = createHttp((req, res) => {
  if (engineWasm && req.url === WASM_PATH) {
    res.writeHead(200, { 'content-type': 'application/wasm' });
    res.end(readFileSync(engineWasm));
    return;
  }
  vite.middlewares(req, res);
});
vite = await createVite({
  root,
  // The page's WebSocket on this server's own port: vite's fixed default port would be taken by
  // whichever check runs vite first.
  server: { middlewareMode: true, hmr: false, ws: { server: http } },
  appType: 'mpa',
  logLevel: 'error',
  // A cache of its own: other checks may run vite beside this one.
  cacheDir: tempFolder('lf-stage-vite-'),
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

// Compares two screenshots (data URLs) pixel by pixel in the page. `diff`: pixels whose colour
// differs by more than 24 in all; `gap`: pixels lit in `a` (peak over 60) less than half as bright
// in `b`.
const countPixels = (page, a, b, mode) =>
  page.evaluate(
    async ([ua, ub, how]) => {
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
      for (let i = 0; i < da.length; i += 4) {
        if (how === 'diff') {
          if (Math.abs(da[i] - db[i]) + Math.abs(da[i + 1] - db[i + 1]) + Math.abs(da[i + 2] - db[i + 2]) > 24) n++;
        } else {
          const pa = Math.max(da[i], da[i + 1], da[i + 2]);
          if (pa > 60 && Math.max(db[i], db[i + 1], db[i + 2]) < pa / 2) n++;
        }
      }
      return n;
    },
    [a, b, mode],
  );
const diffCount = (page, a, b) => countPixels(page, a, b, 'diff');
const gapCount = (page, a, b) => countPixels(page, a, b, 'gap');

const save = (name, url) => writeFileSync(join(artefacts, name), Buffer.from(url.split(',')[1], 'base64'));

async function openStage(backend) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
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
  await page.waitForFunction(() => window.__lfStageProbe && window.__lfPropStageProbe, null, { timeout: 240000 });
  return { browser, page, errors };
}

const stage = (page, opts) => page.evaluate((o) => window.__lfStageProbe.mount(o), opts);
const at = async (page, us, frames = 3) => {
  await page.evaluate(([t, n]) => (window.__lfStageProbe.setTime(t), window.__lfStageProbe.frames(n)), [us, frames]);
};
const shot = (page) => page.evaluate(() => window.__lfStageProbe.shot());

/** The page once two pictures a few frames apart are the same (the camera has come to rest). */
async function stillPage(page) {
  const grab = async () => `data:image/png;base64,${(await page.screenshot()).toString('base64')}`;
  let prev = await grab();
  for (let i = 0; i < 50; i++) {
    await page.evaluate(() => window.__lfPropStageProbe.frames(4));
    const next = await grab();
    if ((await diffCount(page, prev, next)) === 0) return next;
    prev = next;
  }
  throw new Error('the prop stage never came to rest');
}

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

      await check(`${backend}: floor reflections light the floor under a low prop`, async () => {
        const low = [{ ...THREE[2], position: [0, 0.5, 0] }];
        const opts = { devices: low, trails: 'off', forceWebGL, quality: 'high', camera: 'audience' };
        await stage(page, { ...opts, reflections: false });
        await at(page, 1_000_000);
        const plain = await shot(page);
        await stage(page, { ...opts, reflections: true });
        await at(page, 1_000_000);
        const mirror = await shot(page);
        save(`stage-${backend}-reflections.png`, mirror);
        const d = await diffCount(page, plain, mirror);
        expect(d > 150, `reflections change only ${d} pixels`);
      });

      if (backend === 'WebGL2') {
        const hose = { id: 'hose', profileId: 'lf.hose.2m.helix', position: [0, 1.2, 0], preset: 'builtin:hose.swing' };
        await check(`a swinging hose draws its tube along the rope with its LEDs dark`, async () => {
          await stage(page, {
            devices: [hose],
            trails: 'off',
            forceWebGL,
            camera: 'hero',
            dark: true,
            lighting: 'showroom',
          });
          await at(page, 2_000_000);
          const a = await shot(page);
          await at(page, 2_300_000);
          const b = await shot(page);
          save('stage-hose-tube.png', b);
          const d = await diffCount(page, a, b);
          expect(d > 300, `the dark hose's tube moves only ${d} pixels`);
        });

        await check(`a spinning poi's trail with slow PWM shows gaps where the plain trail is lit`, async () => {
          const slow = [{ ...THREE[0], position: [0, 1.2, 0], pwmHz: 60 }];
          await stage(page, { devices: slow, trails: 'eye', forceWebGL, camera: 'hero' });
          await at(page, 2_000_000);
          const plain = await shot(page);
          await stage(page, { devices: slow, trails: 'eye', pwm: true, forceWebGL, camera: 'hero' });
          await at(page, 2_000_000);
          const dashed = await shot(page);
          save('stage-poi-pwm.png', dashed);
          const gaps = await gapCount(page, plain, dashed);
          expect(gaps > 200, `only ${gaps} pixels of the plain trail go dark with PWM`);
        });
      }

      if (backend === 'WebGL2')
        await check(`a widget's prop stage lights its prop and follows its demo clock`, async () => {
          await page.evaluate(() => window.__lfStageProbe.unmount());
          const kind = await page.evaluate((o) => window.__lfPropStageProbe.mount(o), {
            profileId: 'lf.hoop.100',
            wasmUrl: engineWasm ? WASM_PATH : null,
          });
          console.log(`     colours from the ${kind === 'engine' ? `engine module ${engineWasm}` : 'stand-in engine'}`);
          await page.locator('[data-testid="prop-stage"]:not([data-backend="unknown"])').waitFor();
          const seekTo = (ms) => page.evaluate((t) => window.__lfPropStageProbe.seek(t), ms);
          const gain = (g) => page.evaluate((v) => window.__lfPropStageProbe.gain(v), g);
          await seekTo(1000);
          await gain(0);
          const dark = await stillPage(page);
          await gain(1);
          const a = await stillPage(page);
          await seekTo(1600);
          const b = await stillPage(page);
          await seekTo(1000);
          const again = await stillPage(page);
          save('prop-stage-hoop.png', b);
          const lit = await diffCount(page, dark, a);
          expect(lit > 500, `the lit prop differs from the dark one in only ${lit} pixels`);
          const moved = await diffCount(page, a, b);
          expect(moved > 100, `two clock times differ in only ${moved} pixels`);
          const back = await diffCount(page, a, again);
          expect(back < 20, `the same clock time twice differs in ${back} pixels`);
          await page.evaluate(() => window.__lfPropStageProbe.unmount());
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
