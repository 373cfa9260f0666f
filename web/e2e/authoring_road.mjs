// The authoring screens against the program in its loopback mode, in Debian's chromium (the 3D
// previews on a software GPU): every effect tile of the library lit by the page engine, the effect
// page's strip changing with a parameter, a prop template rebuilt on a slider change, light
// painting driven by synthetic orientation events and a held touch (with motion permission and full
// screen refused), photos made by ImageMagick scaled to 64 rows, click tracks made by ffmpeg decoded
// and analysed near their tempo, "Save to my shows" and "Add to my shows" landing in the real
// library, and axe without serious violations on each screen; screenshots in the artefact folder.
//
// Usage: node e2e/authoring_road.mjs <lf-stagehand> <artefact folder>
// AUTHORING_ONLY=3d runs the checks of the two 3D pages alone, AUTHORING_ONLY=2d the others alone.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { decode } from 'fast-png';
import { checks } from './checks.mjs';
import { axe, launch, launchSoftwareGl, openPage, SIZES, until } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { tempFolder } from './tempfolder.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: authoring_road.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();
const only = process.env.AUTHORING_ONLY ?? '';
const skipped = async () => {};
const flatCheck = only === '3d' ? skipped : check;
const deepCheck = only === '2d' ? skipped : check;
const fixtures = tempFolder('lf-authoring-');

const program = await startProgram(programPath);
// The library, light painting and the auto-show draw 2D canvases only, without a software GPU; the
// effect page and the prop template show the prop in 3D, on a browser of their own that has one.
// Each is started when first needed.
let plain = null;
const plainBrowser = async () => (plain ??= await launch());
let gl = null;
const glBrowser = async () => (gl ??= await launchSoftwareGl());
const at = (route) => {
  const u = new URL(program.url);
  u.searchParams.set('route', route);
  return u.toString();
};
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `authoring-${name}-${size.width}x${size.height}-${lang}.png`) });
async function axeClean(page, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe on ${where}: ${JSON.stringify(v)}`);
}
/** Lit pixels and the raw pixels of an element's screenshot. */
async function pixels(locator) {
  const png = decode(await locator.screenshot());
  const ch = png.channels;
  let lit = 0;
  for (let i = 0; i < png.data.length; i += ch) if (Math.max(png.data[i], png.data[i + 1], png.data[i + 2]) > 60) lit++;
  return { lit, data: png.data, ch };
}
// The loop of the library's free-running previews: their projects last two minutes.
const PREVIEW_LOOP_MS = 120000;
const libraryNames = async (invoke) => (await invoke('library_list')).map((e) => e.name);

/** A mono 16-bit WAV click track: a short 1 kHz burst on every beat. */
function clickTrack(bpm, seconds, rate = 44100) {
  const n = Math.round(seconds * rate);
  const data = Buffer.alloc(44 + 2 * n);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + 2 * n, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 2, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(2 * n, 40);
  const beat = (60 / bpm) * rate;
  for (let i = 0; i < n; i++) {
    const k = i % beat;
    const v = k < 0.03 * rate ? Math.sin((2 * Math.PI * 1000 * i) / rate) * Math.exp(-k / (0.006 * rate)) * 0.9 : 0;
    data.writeInt16LE(Math.round(v * 32767), 44 + 2 * i);
  }
  return data;
}

try {
  for (const size of SIZES)
    for (const lang of ['en', 'cs'])
      await flatCheck(`library tiles lit at ${size.width}x${size.height} in ${lang}, with axe`, async () => {
        const { page, context, errors } = await openPage(await plainBrowser(), at('library'), { size, lang });
        try {
          await page.getByTestId('screen-explore.library').waitFor();
          const tiles = page.getByTestId('effect-tile');
          await until(
            page,
            () => document.querySelectorAll('[data-testid="effect-tile"] [data-lit="1"]').length === 19,
            null,
            60000,
          );
          expect((await tiles.count()) === 19, `${await tiles.count()} effect tiles`);
          await shot(page, 'library', size, lang);
          if (size === SIZES[0] && lang === 'en') {
            const dark = [];
            for (let i = 0; i < 19; i++) {
              const tile = tiles.nth(i);
              await tile.scrollIntoViewIfNeeded();
              const effect = await tile.getAttribute('data-effect');
              if (effect === 'black') continue;
              // The strip is drawn on the next animation frames once it is on screen, at the page's
              // clock modulo the preview's two minutes. A wipe starts dark and fills in; a pulse runs
              // in and out once in its first seconds and is dark for the rest of the loop, so on a
              // slow machine the first look may come after its light. The frames are watched for one
              // whole loop of the page's clock: every strip but black is lit somewhere in it.
              let lit = 0;
              const now = () => page.evaluate(() => performance.now());
              const end = (await now()) + PREVIEW_LOOP_MS + 5000;
              while ((lit = (await pixels(tile.locator('canvas'))).lit) < 20 && (await now()) < end)
                await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => ok())));
              if (lit < 20) dark.push(`${effect} (${lit})`);
            }
            expect(dark.length === 0, `dark tiles: ${dark.join(', ')}`);
          }
          await axeClean(page, `the library (${lang})`);
          for (const tab of ['patterns', 'palettes', 'scripts', 'props', 'community']) {
            await page.getByTestId(`lib-tab-${tab}`).click();
            await shot(page, `library-${tab}`, size, lang);
            await axeClean(page, `the ${tab} tab (${lang})`);
          }
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      });

  await deepCheck("the effect page's strip changes with a parameter", async () => {
    const { page, context, errors } = await openPage(await glBrowser(), at('library/effect/solid'), {
      size: SIZES[1],
      lang: 'en',
    });
    try {
      await page.locator('[data-testid="effect-strip"][data-built="1"] [data-lit="1"]').waitFor({ timeout: 60000 });
      const strip = page.getByTestId('effect-strip').locator('canvas');
      let before = await pixels(strip);
      for (let k = 0; k < 50 && before.lit < 20; k++) before = await pixels(strip);
      await shot(page, 'effect-orange', SIZES[1], 'en');
      await page.getByLabel('#2a5cff').click();
      let diff = 0;
      for (let k = 0; k < 100 && diff < 50; k++) {
        const after = await pixels(strip);
        diff = 0;
        for (let i = 0; i < Math.min(before.data.length, after.data.length); i += before.ch)
          if (Math.abs(before.data[i] - after.data[i]) + Math.abs(before.data[i + 2] - after.data[i + 2]) > 60) diff++;
      }
      expect(before.lit > 20, `orange strip lit ${before.lit}`);
      expect(diff >= 50, `the strip changed in ${diff} pixels`);
      await shot(page, 'effect-blue', SIZES[1], 'en');
      await axeClean(page, 'the effect page');
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await context.close();
    }
  });

  await deepCheck('a prop template is rebuilt on a slider change', async () => {
    const { page, context, errors } = await openPage(await glBrowser(), at('library/prop/poi'), {
      size: SIZES[0],
      lang: 'en',
    });
    try {
      await page.getByTestId('prop-leds').waitFor();
      const before = await page.getByTestId('prop-leds').textContent();
      const slider = page.locator('[data-param="ledCount"] input[type="range"]');
      await slider.fill('40');
      await until(page, () => !document.querySelector('[data-testid="prop-leds"]')?.textContent?.startsWith('20'));
      const after = await page.getByTestId('prop-leds').textContent();
      expect(before.startsWith('20') && after.startsWith('40'), `LEDs ${before} → ${after}`);
      await shot(page, 'prop-poi', SIZES[0], 'en');
      await axeClean(page, 'the prop template page');
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await context.close();
    }
  });
  await gl?.close();

  await flatCheck(
    'light painting follows the heading, paints on a held touch, refused permission and full screen',
    async () => {
      const init = () => {
        window.DeviceOrientationEvent.requestPermission = async () => 'denied';
        Element.prototype.requestFullscreen = () => Promise.reject(new Error('refused'));
      };
      const { page, context, errors } = await openPage(await plainBrowser(), at('lightpaint'), {
        size: SIZES[0],
        lang: 'en',
        init,
      });
      try {
        await page.getByTestId('lp-sheet').waitFor();
        await shot(page, 'lightpaint-sheet', SIZES[0], 'en');
        await axeClean(page, 'the light-painting sheet');
        const column = () => page.getByTestId('lp-canvas').getAttribute('data-column');
        const turn = (alpha) =>
          page.evaluate(
            (a) => window.dispatchEvent(Object.assign(new Event('deviceorientation'), { alpha: a })),
            alpha,
          );
        await turn(0);
        await page.getByTestId('lp-start').click();
        await page.getByTestId('lp-sheet').waitFor({ state: 'hidden' });
        // Refused motion permission: the warning shows in the sheet, painting still works.
        expect(
          (await page.getByTestId('screen-explore.lightpaint').getAttribute('data-gyro')) === 'false',
          'gyro not refused',
        );
        await page.getByTestId('lp-canvas').dispatchEvent('pointerdown');
        const seen = [];
        for (const a of [-34, -10, 0, 10, 34, 40]) {
          await turn(a);
          await page.evaluate(
            () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))),
          );
          seen.push(Number(await column()));
        }
        const [c0, c1, c2, c3, c4, c5] = seen;
        expect(
          c0 > c1 && c1 > c2 && c2 > c3 && c3 > c4 && c4 >= 0 && c5 === -1,
          `columns ${seen.join(', ')} (mirrored left to right)`,
        );
        // Back inside the arc the columns of the picture light the canvas (a few columns fall in the
        // gaps between letters, so the sweep goes on until one is lit).
        let lit = 0;
        for (let a = -30; a < 30 && lit <= 50; a += 7) {
          await turn(a);
          await page.evaluate(
            () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))),
          );
          lit = await page.evaluate(() => {
            const c = document.querySelector('[data-testid="lp-canvas"]');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) n++;
            return n;
          });
        }
        expect(lit > 50, `the painted column lit ${lit} pixels`);
        await shot(page, 'lightpaint-gyro', SIZES[0], 'en');
        await page.getByTestId('lp-done').click();
        await page.getByTestId('lp-edit').click();
        await page.getByRole('radio', { name: 'Timed' }).click();
        await page.getByTestId('lp-start').click();
        await page.getByTestId('lp-sheet').waitFor({ state: 'hidden' });
        await page.getByTestId('lp-canvas').dispatchEvent('pointerdown');
        const cols = new Set();
        for (let k = 0; k < 30 && cols.size < 3; k++) {
          await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => ok())));
          cols.add(await column());
        }
        expect(cols.size >= 3, `timed columns ${[...cols].join(', ')}`);
        await page.getByTestId('lp-canvas').dispatchEvent('pointerup');
        await until(
          page,
          () => document.querySelector('[data-testid="screen-explore.lightpaint"]')?.dataset.painting === '0',
        );
        // Photos: ImageMagick's 4000×1000 and 10000×100 become 256×64 and 400×64.
        await page.getByTestId('lp-edit').click();
        await page.getByTestId('lp-kind-photo').click();
        for (const [w, h, want] of [
          [4000, 1000, '256x64'],
          [10000, 100, '400x64'],
        ]) {
          const file = join(fixtures, `photo-${w}x${h}.png`);
          execFileSync('convert', ['-size', `${w}x${h}`, 'gradient:red-blue', file]);
          await page.getByTestId('lp-photo').setInputFiles(file);
          await until(page, (s) => document.querySelector('[data-testid="lp-preview"]')?.dataset.size === s, want);
        }
        await shot(page, 'lightpaint-photo', SIZES[0], 'en');
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    },
  );

  await flatCheck(
    'click tracks of five formats decode and analyse near 120 BPM; the show lands in the library',
    async () => {
      const wav = join(fixtures, 'click.wav');
      writeFileSync(wav, clickTrack(120, 24));
      const files = [['wav', wav]];
      for (const [ext, codec] of [
        ['mp3', 'libmp3lame'],
        ['m4a', 'aac'],
        ['ogg', 'libvorbis'],
        ['flac', 'flac'],
      ]) {
        const out = join(fixtures, `click.${ext}`);
        execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', codec, out]);
        files.push([ext, out]);
      }
      const { page, context, errors, invoke } = await openPage(await plainBrowser(), at('autoshow'), {
        size: SIZES[0],
        lang: 'en',
      });
      try {
        await page.getByTestId('screen-explore.autoshow').waitFor();
        await axeClean(page, 'the auto-show screen');
        const bpms = [];
        for (const [ext, file] of files) {
          await page.getByTestId('au-song-file').setInputFiles(file);
          // The page reads the file before it takes it as the song, and until then still shows the
          // last song with its analysis: the wait is for this file's name and its own analysis.
          await until(
            page,
            (name) =>
              document.querySelector('[data-testid="au-song"] .au-tile-name')?.textContent === name &&
              document.querySelector('[data-testid="au-create"]')?.textContent === 'Create the show',
            basename(file),
            120000,
          );
          const bpm = Number(await page.getByTestId('au-bpm').textContent());
          bpms.push(`${ext} ${bpm}`);
          expect(Math.abs(bpm - 120) <= 2, `${ext}: ${bpm} BPM`);
        }
        console.log(`     tempi: ${bpms.join(', ')}`);
        await page.getByTestId('au-create').click();
        await page.getByTestId('au-result').waitFor();
        await shot(page, 'autoshow-result', SIZES[0], 'en');
        await axeClean(page, 'the auto-show result');
        await page.getByTestId('au-save').click();
        await page.getByText('Saved to your shows').waitFor({ timeout: 60000 });
        const names = await libraryNames(invoke);
        expect(names.includes('click'), `library ${names.join(', ')}`);
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    },
  );

  await flatCheck('"Add to my shows" of the starter pack lands in the library', async () => {
    const { page, context, errors, invoke } = await openPage(await plainBrowser(), at('library?tab=community'), {
      size: SIZES[0],
      lang: 'en',
    });
    try {
      const before = (await libraryNames(invoke)).length;
      await page.getByTestId('starter-add').first().click();
      await page.getByText('Added to my shows').waitFor({ timeout: 120000 });
      const after = await libraryNames(invoke);
      expect(after.length === before + 1, `library ${before} → ${after.join(', ')}`);
      await shot(page, 'starter-added', SIZES[0], 'en');
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await context.close();
    }
  });
} finally {
  await plain?.close();
  await stopProgram(program);
}
finish();
