// The tricks screens against the program in its loopback mode, in Debian's chromium with a software
// GPU: "motyl" finds the Czech butterfly first, the `prop` parameter clears a stored family, an
// unknown id says "Trick not found", a three-club trick shows one device left and two right, the
// trick stage's canvas lights up and moves; screenshots at 440x900 and 1400x900 in Czech and
// English, and axe without serious violations.
//
// Usage: node e2e/tricks_road.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { decode } from 'fast-png';
import { chromium } from 'playwright-core';
import { checks } from './checks.mjs';
import { axe, openPage, SIZES } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: tricks_road.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const program = await startProgram(programPath);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
const at = (route) => {
  const u = new URL(program.url);
  u.searchParams.set('route', route);
  return u.toString();
};
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `tricks-${name}-${size.width}x${size.height}-${lang}.png`) });
async function axeClean(page, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe on ${where}: ${JSON.stringify(v)}`);
}
/** Lit pixels of the stage element's screenshot. */
async function litPixels(page) {
  const png = decode(await page.getByTestId('trick-stage-view').screenshot());
  const ch = png.channels;
  let lit = 0;
  for (let i = 0; i < png.data.length; i += ch) if (Math.max(png.data[i], png.data[i + 1], png.data[i + 2]) > 60) lit++;
  return { lit, data: png.data, ch };
}

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`list and butterfly page at ${size.width}x${size.height} in ${lang}, with axe`, async () => {
        const { page, context, errors } = await openPage(browser, at('tricks'), { size, lang });
        try {
          await page.getByTestId('screen-explore.tricks').waitFor();
          await page.getByTestId('trick-card').first().waitFor();
          await shot(page, 'list', size, lang);
          await axeClean(page, `the list (${lang})`);
          await page.getByTestId('tricks-search').fill('motyl');
          const first = await page.getByTestId('trick-card').first().getAttribute('data-trick');
          const ids = await page.getByTestId('trick-card').evaluateAll((els) => els.map((e) => e.dataset.trick));
          expect(ids.includes('poi.butterfly'), `"motyl" found ${ids.join(', ')}`);
          if (lang === 'cs') expect(/butterfly/.test(first), `first hit ${first}`);
          await shot(page, 'search', size, lang);
          await page.locator('[data-trick="poi.butterfly"]').click();
          await page.getByTestId('screen-explore.trick').waitFor();
          await page.locator('[data-testid="trick-stage"][data-ready="1"]').waitFor({ timeout: 60000 });
          await shot(page, 'butterfly', size, lang);
          await axeClean(page, `the trick page (${lang})`);
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      });

  await check('the trick stage canvas lights pixels and moves', async () => {
    const { page, context } = await openPage(browser, at('tricks/poi.butterfly'), { size: SIZES[1], lang: 'en' });
    try {
      await page.locator('[data-testid="trick-stage"][data-ready="1"]').waitFor({ timeout: 60000 });
      const a = await litPixels(page);
      // The loop runs on the page's clock: a few frames later the props are elsewhere.
      await page.evaluate(() => new Promise((ok) => setTimeout(ok, 400)));
      const b = await litPixels(page);
      expect(a.lit > 150, `only ${a.lit} lit pixels`);
      let diff = 0;
      for (let i = 0; i < Math.min(a.data.length, b.data.length); i += a.ch)
        if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) > 40) diff++;
      expect(diff > 100, `two moments differ in ${diff} pixels`);
    } finally {
      await context.close();
    }
  });

  await check('the prop parameter clears a stored family', async () => {
    const { page, context } = await openPage(browser, at('tricks'), { size: SIZES[0], lang: 'en' });
    try {
      await page.getByTestId('trick-card').first().waitFor();
      await page.evaluate(() =>
        localStorage.setItem(
          'lf.stagehand.explore.tricks.filter',
          JSON.stringify({ query: '', prop: 'poi', family: 'flower', difficulty: null }),
        ),
      );
      await page.goto(at('tricks?prop=staff').replace('lang=', 'x=') + '&lang=en&intro=0');
      await page.getByTestId('tricks-prop-staff').waitFor();
      expect((await page.getByTestId('tricks-prop-staff').getAttribute('aria-pressed')) === 'true', 'staff not chosen');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lf.stagehand.explore.tricks.filter')));
      expect(stored.prop === 'staff' && stored.family === null, `stored ${JSON.stringify(stored)}`);
    } finally {
      await context.close();
    }
  });

  await check('an unknown trick says "Trick not found"; three clubs sit one left and two right', async () => {
    const { page, context } = await openPage(browser, at('tricks/no.such.trick'), { size: SIZES[0], lang: 'en' });
    try {
      const text = await page.getByTestId('trick-not-found').textContent();
      expect(text === 'Trick not found', `text ${text}`);
      await page.goto(at('tricks/clubs.cascade3') + '&lang=en&intro=0');
      const el = page.getByTestId('trick-stage');
      await el.waitFor();
      const devices = await el.getAttribute('data-devices');
      expect(devices === 'o0:hand_l o1:hand_r o2:hand_r', `devices ${devices}`);
    } finally {
      await context.close();
    }
  });
} finally {
  await browser.close();
  await stopProgram(program);
}
finish();
