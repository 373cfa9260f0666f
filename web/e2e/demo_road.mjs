// The shipped page in chromium without any bridge: the demo back end boots with its DEMO strip and
// the __lfDemo hook, every tab opens, a show bundle imported into the demo is opened from the
// Shows list, prepared (simulated uploads) and played by holding PLAY, with the low-battery alarm
// in the health strip while it plays; screenshots at both sizes in Czech and English, and axe
// without serious violations.
//
// The bundle is written by the page's own show writer, loaded through vite.
//
// Usage: node e2e/demo_road.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import {
  axe,
  launch,
  openPage,
  roadArgs,
  showBundle,
  SIZES,
  TAB_SCREENS,
  until,
  untilDemo,
  holdPlayInDemo,
} from './harness.mjs';
import { serve } from './serve.mjs';

const { dist, artefacts } = roadArgs('demo_road.mjs');
const { check, expect, finish } = checks();

// A show of four slots, two of them named like demo props with low batteries.
const slots = [
  { name: 'Poi L', profileId: 'lf.poi.apa102.20' },
  { name: 'Poi R', profileId: 'lf.poi.apa102.20' },
  { name: 'Staff', profileId: 'lf.staff.2x36' },
  { name: 'Dragon', profileId: 'lf.dragon.2x3x15' },
];
const show = await showBundle(slots, 'Demo road');

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

const open = (size, lang) => openPage(browser, base, { size, lang });
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `demo-${name}-${size.width}x${size.height}-${lang}.png`) });
const demo = (page, fn, arg) => page.evaluate(fn, arg);

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(
        `demo at ${size.width}x${size.height} in ${lang}: strip, hook, tabs, import, prepare, play`,
        async () => {
          const { page, context, errors } = await open(size, lang);
          await page.locator('.demo-strip').waitFor();
          expect((await demo(page, () => window.__lfDemo?.kind)) === 'demo', 'no __lfDemo');
          for (const [tab, screen] of TAB_SCREENS) {
            await page.getByTestId(`tab-${tab}`).click();
            await page.getByTestId(`screen-${screen}`).waitFor({ state: 'visible' });
            await shot(page, `tab-${tab}`, size, lang);
          }
          const serious = await axe(page);
          expect(serious.length === 0, `axe on the shell: ${JSON.stringify(serious)}`);

          const entryId = await demo(
            page,
            async (bytes) => (await window.__lfDemo.libraryImportBytes(Uint8Array.from(bytes), 'road.lfshow')).id,
            show,
          );
          await demo(page, () => window.__lfDemo.libraryList());
          await page.getByTestId('tab-shows').click();
          // The list reads the library again when it changes; a fresh tab visit is enough here.
          await page.getByTestId('tab-home').click();
          await page.getByTestId('tab-shows').click();
          await page.getByTestId(`show-${entryId}`).waitFor({ timeout: 20000 });
          await page.getByTestId(`show-${entryId}`).getByTestId('show-row-open').click();
          await page.getByTestId('play-open').waitFor();
          await shot(page, 'open', size, lang);
          if (await page.getByTestId('prepare').isVisible()) await page.getByTestId('prepare').click();
          // The ready card is there from the start, uploading: the show is prepared once its line
          // counts every slot loaded.
          await until(
            page,
            (n) => document.querySelector('[data-testid="ready-line"]')?.textContent.startsWith(`${n}/${n} `),
            slots.length,
            60000,
          );
          await untilDemo(page, async () => (await window.__lfDemo.sessionGet())?.slots.every((s) => s.loaded), 60000);
          await shot(page, 'ready', size, lang);
          const readyAxe = await axe(page);
          expect(readyAxe.length === 0, `axe on the prepared show: ${JSON.stringify(readyAxe)}`);

          await holdPlayInDemo(page);
          await untilDemo(page, async () => (await window.__lfDemo.transportGet()).showTimeMs > 500);
          await until(page, () => document.querySelector('[data-testid="show-time"]')?.textContent !== '0:00.0');
          await page.getByTestId('banner-health').waitFor({ timeout: 20000 });
          await page.getByTestId('banner-health').locator('button.linkbtn').click();
          await until(page, () =>
            /Dragon/.test(document.querySelector('[data-testid="banner-health"]')?.textContent ?? ''),
          );
          const strip = (await page.getByTestId('banner-health').textContent()) ?? '';
          expect(/Staff/.test(strip) && /Dragon/.test(strip), `the health strip lists no battery alarm: ${strip}`);
          await shot(page, 'playing', size, lang);

          // Leaving the page while the show plays asks first, as the shell's refused close does.
          await demo(page, () => window.dispatchEvent(new Event('lf-demo-close-request')));
          await page.getByTestId('exit-guard').waitFor();
          await shot(page, 'exit-guard', size, lang);
          await demo(page, () => window.__lfDemo.stop());
          await until(page, () => !document.querySelector('[data-testid="exit-guard"]'));
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
          await context.close();
        },
      );
} finally {
  await browser.close();
  server.close();
}
finish();
