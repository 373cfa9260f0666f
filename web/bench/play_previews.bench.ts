// The Play screen's preview loop in chromium: 16 slots of 1 024 LEDs (a compiled 60 s show with
// moving effects on every slot) drawn by the loop, against the same engine rendering the same
// frames without drawing, in the same run and the same page. The page times both itself, in
// alternating laps, and prints the time per frame and their ratio (target: at most 1.5x).
// Needs the built pages: STAGEHAND_WEB_DIST (default ../build/dev/web/dist) and CHROMIUM.
// Run: npx vitest bench --run bench/play_previews.bench.ts
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, bench, describe } from 'vitest';
import { compileDevice, CompileCache } from '../app/authoring/compiler';
import { createClip, createDeviceInstance, createProject, createTrack } from '../app/authoring/model/factories';
import { EFFECT_TYPES, type Project } from '../app/authoring/model/schema';
import { generate } from '../app/authoring/props/generators';
// @ts-expect-error: the browser harness is plain JavaScript
import { serve } from '../e2e/serve.mjs';

const SLOTS = 16;
const LEDS = 1024;
const DURATION_MS = 60_000;
const FRAMES_PER_LAP = 20;

function previewProject(): Project {
  const p = createProject({ id: 'preview-bench', name: 'Preview bench', durationMs: DURATION_MS });
  const strip = generate('strip', { ledCount: LEDS, length: 10 }, { id: 'bench.strip.1024', name: 'Strip 1024' });
  p.profiles = [strip as never];
  p.devices = Array.from({ length: SLOTS }, (_, i) =>
    createDeviceInstance({ id: `s${i}`, name: `Strip ${i}`, profileId: strip.id }),
  );
  const effects = EFFECT_TYPES.filter((e) => e !== 'picture' && e !== 'script');
  p.devices.forEach((d, i) => {
    const t = createTrack({ id: `${d.id}-t`, name: d.name, target: { kind: 'devices', deviceIds: [d.id] } });
    for (let c = 0; c < 6; c++)
      t.clips.push(
        createClip({
          id: `${t.id}-c${c}`,
          effect: effects[(i + c) % effects.length]!,
          start: c * 10_000,
          end: (c + 1) * 10_000,
        }),
      );
    p.tracks.push(t);
  });
  return p;
}

const project = previewProject();
const cache = new CompileCache();
const blobs = project.devices.map((d) => compileDevice(project, d.id, cache).bytes);
if (blobs.some((b, i) => compileDevice(project, project.devices[i]!.id, cache).pixelCount !== LEDS))
  throw new Error('a slot is not 1 024 LEDs');

const dist = process.env.STAGEHAND_WEB_DIST ?? join(__dirname, '../../build/dev/web/dist');
const fakeBridge = readFileSync(join(__dirname, '../e2e/fakeBridge.js'), 'utf8');
const server = await serve(dist);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox'],
});
const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
await context.addInitScript(fakeBridge);
const page = await context.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/?lf-play-probe&intro=0`);
await page.waitForFunction(() => window.__lfPlayProbe !== undefined, null, { timeout: 30000 });

// The slots opened once and shown in canvases of the page, the transport playing.
await page.evaluate(
  async ({ b64s, durationMs }) => {
    const probe = window.__lfPlayProbe!;
    const engine = await probe.previewEngine();
    if (!engine) throw new Error('the engine did not load');
    const w = window as unknown as { __bench: unknown };
    const handles = b64s.map((b) => engine.openShow(Uint8Array.from(atob(b), (c) => c.charCodeAt(0))));
    const canvases = handles.map((h) => {
      const canvas = document.createElement('canvas');
      document.body.append(canvas);
      probe.showPreview(canvas, h);
      return canvas;
    });
    const out = handles.map((h) => new Uint8Array(h.pixelCount * 3));
    // What the loop draws is the engine's frame: paused 5 s in at full brightness, pixel for pixel.
    probe.applyTransport({ state: 'pause', showTimeMs: 5000, durationMs, brightness: 1 });
    probe.drawPreviews();
    let lit = 0;
    handles.forEach((h, k) => {
      const drawn = canvases[k]!.getContext('2d')!.getImageData(0, 0, h.pixelCount, 1).data;
      h.render8(5_000_000, out[k]);
      const f = out[k]!;
      for (let i = 0; i < h.pixelCount; i++) {
        const want = [f[3 * i], f[3 * i + 1], f[3 * i + 2], 255];
        if (want.some((v, c) => drawn[4 * i + c] !== v))
          throw new Error(`slot ${k} pixel ${i} drawn ${drawn.slice(4 * i, 4 * i + 4)}, rendered ${want}`);
        if (want[0]! + want[1]! + want[2]! > 0) lit += 1;
      }
    });
    if (lit === 0) throw new Error('every slot is dark 5 s in');
    probe.applyTransport({ state: 'play', showTimeMs: 0, durationMs, brightness: 1 });
    let step = 0;
    // One lap: `frames` frames, each 16.7 ms of show time after the last.
    const lap = (draw: boolean, frames: number) => {
      const t0 = probe.monotonicNow();
      for (let f = 0; f < frames; f++) {
        const now = t0 + (step++ % 3000) * 16.7;
        if (draw) probe.drawPreviews(now);
        else {
          const tUs = ((now - t0) % durationMs) * 1000;
          handles.forEach((h, i) => h.render8(tUs, out[i]));
        }
      }
    };
    w.__bench = { lap };
  },
  { b64s: blobs.map((b) => Buffer.from(b).toString('base64')), durationMs: DURATION_MS },
);

// The shared LED strip preview draws the same blobs: a lit strip 5 s in shows dots over its glow.
const stripLit = await page.evaluate(
  async ({ b64 }) => {
    const host = document.createElement('div');
    document.body.prepend(host);
    const blob = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const unmount = window.__lfPlayProbe!.mountLedStrip(host, {
      blob,
      timeMs: 5000,
      length: 512,
      thickness: 16,
      label: 'strip',
    });
    const canvas = () => host.querySelector('canvas');
    for (let i = 0; i < 200; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const c = canvas();
      if (!c || c.width < 2) continue;
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let k = 0; k < d.length; k += 4) if (d[k]! + d[k + 1]! + d[k + 2]! > 0) lit += 1;
      if (lit > 0) {
        unmount();
        return lit;
      }
    }
    unmount();
    return 0;
  },
  { b64: Buffer.from(blobs[9]!).toString('base64') },
);
if (stripLit === 0) throw new Error('the LED strip preview drew nothing');

// The page's own figures: alternating laps for about two seconds each way.
const figures = await page.evaluate((frames) => {
  const { lap } = (window as unknown as { __bench: { lap: (d: boolean, n: number) => void } }).__bench;
  for (let i = 0; i < 5; i++) {
    lap(true, frames);
    lap(false, frames);
  }
  let drawMs = 0;
  let renderMs = 0;
  let laps = 0;
  while (drawMs + renderMs < 4000) {
    let t = performance.now();
    lap(true, frames);
    drawMs += performance.now() - t;
    t = performance.now();
    lap(false, frames);
    renderMs += performance.now() - t;
    laps += 1;
  }
  return { frames: laps * frames, drawMs, renderMs };
}, FRAMES_PER_LAP);
const perDraw = figures.drawMs / figures.frames;
const perRender = figures.renderMs / figures.frames;
console.log(
  JSON.stringify({
    slots: SLOTS,
    leds: LEDS,
    frames: figures.frames,
    loopMsPerFrame: +perDraw.toFixed(3),
    engineMsPerFrame: +perRender.toFixed(3),
    ratio: +(perDraw / perRender).toFixed(3),
    target: 1.5,
  }),
);

afterAll(async () => {
  await browser.close();
  server.close();
});

const run = (draw: boolean) => () =>
  page.evaluate(
    ([d, n]) => (window as unknown as { __bench: { lap: (d: boolean, n: number) => void } }).__bench.lap(d, n),
    [draw, FRAMES_PER_LAP] as const,
  );

describe(`play previews: ${SLOTS} slots of ${LEDS} LEDs, ${FRAMES_PER_LAP} frames a lap`, () => {
  bench('the preview loop (render and draw)', run(true));
  bench('the engine alone (render)', run(false));
});
