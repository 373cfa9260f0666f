// The help application in chromium. Against a plain 127.0.0.1 server of the built files: the first
// load, the offline worker (precache, offline pages, old caches), no worker with the program's
// bridge, the search by keyboard, print, screenshots in both languages and sizes, and axe. With
// --program, the help reader inside the program's loopback mode.
//
// Usage: node e2e/academy_road.mjs <dist folder> <artefact folder>
//        node e2e/academy_road.mjs --program <lf-stagehand> <artefact folder>
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import { join, normalize, relative, sep } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, launchSoftwareGl, openPage, SIZES, until, untilAcademyPage } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { serve } from './serve.mjs';

const args = process.argv.slice(2);
const programPath = args[0] === '--program' ? args[1] : null;
const artefacts = programPath ? args[2] : args[1];
const dist = programPath ? null : args[0];
if ((!programPath && !dist) || !artefacts) {
  console.error('usage: academy_road.mjs <dist> <artefacts> | --program <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();
// The handbook's own pages hold 3D demos: chromium without a GPU would draw them too, through a
// slower fallback (about twice the processor time of the whole check). The pages the reader
// inside the program opens hold no 3D demo.
const browser = await (programPath ? launch() : launchSoftwareGl());
const shot = (page, name) => page.screenshot({ path: join(artefacts, `academy-${name}.png`), fullPage: false });

function files(dir) {
  const out = [];
  for (const n of readdirSync(dir)) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) out.push(...files(p));
    else out.push(p);
  }
  return out;
}

async function standalone() {
  const server = await serve(normalize(dist));
  const base = `http://127.0.0.1:${server.address().port}/academy/`;
  const newPage = async (size = SIZES[1], lang = 'en', init = null) => {
    const context = await browser.newContext({
      viewport: size,
      locale: lang === 'cs' ? 'cs-CZ' : 'en-GB',
      reducedMotion: 'reduce',
    });
    if (init) await context.addInitScript(init);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    return { context, page, errors };
  };

  await check('first load: the shell, its style sheet and the route page only; the index on first need', async () => {
    const { context, page, errors } = await newPage();
    const asked = [];
    page.on('request', (r) => asked.push(new URL(r.url()).pathname.replace('/academy/', '')));
    // A page without demos: a demo near the viewport brings its own module and style sheet.
    await page.goto(`${base}index.html#/en/automation`);
    await page.getByRole('heading', { level: 1, name: 'API & automation' }).waitFor();
    const scripts = asked.filter((p) => p.endsWith('.js'));
    expect(!scripts.some((p) => p.includes('search-index')), `index loaded at start: ${scripts}`);
    expect(!scripts.some((p) => /assets\/(power|intro|glossary)-/.test(p)), `other pages loaded: ${scripts}`);
    expect(asked.filter((p) => p.endsWith('.css')).length === 1, `style sheets: ${asked}`);
    const index = page.waitForRequest((r) => r.url().includes('search-index'));
    await page.keyboard.press('Control+K');
    await index;
    expect(errors.length === 0, errors.join('\n'));
    await context.close();
  });

  await check('the worker precaches every file but sw.js and toc.json, drops old caches of its own only', async () => {
    const { context, page } = await newPage();
    await page.goto(`${base}toc.json`);
    await page.evaluate(async () => {
      await (await caches.open('lf-academy-3.4.0-000000000000')).put('/x', new Response('old'));
      await (await caches.open('other-app-v1')).put('/y', new Response('keep'));
    });
    await page.goto(`${base}index.html#/en/intro`);
    await until(page, () => navigator.serviceWorker.controller !== null, null, 30000);
    const state = await page.evaluate(async () => {
      const names = await caches.keys();
      const mine = names.filter((n) => n.startsWith('lf-academy-'));
      const keys =
        mine.length === 1 ? (await (await caches.open(mine[0])).keys()).map((r) => new URL(r.url).pathname) : [];
      return { names, keys };
    });
    const root = join(normalize(dist), 'academy');
    const want = files(root)
      .map((f) => relative(root, f).split(sep).join('/'))
      .filter((f) => f !== 'sw.js' && f !== 'toc.json')
      .map((f) => `/academy/${f}`)
      .sort();
    expect(state.names.includes('other-app-v1'), `caches: ${state.names}`);
    expect(!state.names.includes('lf-academy-3.4.0-000000000000'), `caches: ${state.names}`);
    const mine = state.names.filter((n) => n.startsWith('lf-academy-'));
    expect(mine.length === 1 && /^lf-academy-3\.5\.0-[0-9a-f]{12}$/.test(mine[0]), `caches: ${state.names}`);
    const got = [...state.keys].sort();
    expect(JSON.stringify(got) === JSON.stringify(want), `precache ${got.length} vs files ${want.length}`);

    await check('offline: a new page and its lazy module still load', async () => {
      await context.setOffline(true);
      await page.goto(`${base}index.html#/en/power/current-budget`);
      await page.getByRole('heading', { level: 1, name: 'Power & batteries' }).waitFor();
      await until(page, () => {
        const h = document.getElementById('current-budget');
        return !!h && h.getBoundingClientRect().top < 200;
      });
      await page.goto(`${base}index.html#/cs/sync`);
      await page.getByRole('heading', { level: 1, name: 'Jak funguje synchronizace' }).waitFor();
      await context.setOffline(false);
    });
    await context.close();
  });

  await check("no worker with the program's bridge in the window", async () => {
    const { context, page } = await newPage(SIZES[0], 'en', () => {
      window.__LF_SHELL__ = { kind: 'loopback' };
    });
    await page.goto(`${base}index.html#/en/intro`);
    await page.getByRole('heading', { level: 1 }).waitFor();
    await page.waitForFunction(() => document.readyState === 'complete');
    const n = await page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 0));
      return (await navigator.serviceWorker.getRegistrations()).length;
    });
    expect(n === 0, `registrations: ${n}`);
    await context.close();
  });

  await check('search by keyboard: Ctrl+K, arrows and Enter open a result', async () => {
    const { context, page } = await newPage(SIZES[1], 'en');
    await page.goto(`${base}index.html#/en/intro`);
    await page.getByRole('heading', { level: 1 }).waitFor();
    await page.keyboard.press('Control+K');
    await page.keyboard.type('freewheel');
    await page.getByRole('option').first().waitFor();
    const n = await page.getByRole('option').count();
    await page.keyboard.press('ArrowDown');
    if (n > 1) await until(page, () => document.querySelector('[role=option][aria-selected=true]')?.id === 'search-r1');
    await shot(page, 'search-1400x900-en');
    await page.keyboard.press('Enter');
    // The search opens from the introduction, whose own hash already starts so.
    await until(page, () => location.hash.startsWith('#/en/') && location.hash !== '#/en/intro');
    expect((await page.locator('#search-input').inputValue()) === '', 'query not cleared');
    await page.goto(`${base}index.html#/cs/intro`);
    await page.getByRole('heading', { level: 1, name: 'Co je Lumaforge' }).waitFor();
    await page.keyboard.press('/');
    expect(await page.evaluate(() => document.activeElement?.id === 'search-input'), '/ does not focus the search');
    await page.keyboard.type('x');
    expect((await page.getByRole('listbox').count()) === 0, 'a one-letter query shows a list');
    await context.close();
  });

  await check('print hides the chrome', async () => {
    const { context, page } = await newPage(SIZES[1], 'en');
    await page.goto(`${base}index.html#/en/runbook`);
    await page.getByRole('heading', { level: 1 }).waitFor();
    await page.emulateMedia({ media: 'print' });
    const shown = await page.evaluate(() =>
      ['.topbar', '.sidebar', '.pager', '.crumbs'].filter(
        (s) => getComputedStyle(document.querySelector(s)).display !== 'none',
      ),
    );
    expect(shown.length === 0, `shown in print: ${shown}`);
    await shot(page, 'print-runbook-1400x900-en');
    // The show-day card's Print: with the class its button puts on the body, the printed page
    // holds the card alone.
    await page.emulateMedia({ media: 'screen' });
    const slot = page.locator('.demo-slot[data-demo="RunbookCard"]');
    await slot.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    await slot.locator('.demo-card').first().waitFor({ timeout: 60000 });
    await page.evaluate(() => document.body.classList.add('print-card'));
    await page.emulateMedia({ media: 'print' });
    const card = await page.evaluate(() => {
      const article = document.querySelector('article');
      const others = [...article.children].filter(
        (el) => !el.matches('.demo-slot[data-demo="RunbookCard"]') && getComputedStyle(el).display !== 'none',
      );
      const slot = article.querySelector('.demo-slot[data-demo="RunbookCard"]');
      return { others: others.map((el) => el.tagName), shown: getComputedStyle(slot).display !== 'none' };
    });
    expect(card.shown && card.others.length === 0, `the card's print: ${JSON.stringify(card)}`);
    await shot(page, 'print-runbook-card-1400x900-en');
    await context.close();
  });

  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`pages at ${size.width}x${size.height} in ${lang}: screenshots and axe`, async () => {
        const { context, page, errors } = await newPage(size, lang);
        for (const id of ['intro', 'power', 'troubleshooting', 'legacy']) {
          await page.goto(`${base}index.html#/${lang}/${id}`);
          await untilAcademyPage(page, lang, id);
          await page.locator('article h1').waitFor();
          if (id === 'legacy') await page.locator('.ops-doc h2').first().waitFor();
          await shot(page, `${id}-${size.width}x${size.height}-${lang}`);
          const v = await axe(page);
          expect(v.length === 0, `${id}: ${JSON.stringify(v)}`);
        }
        await page.goto(`${base}index.html#/${lang}/no-such-page`);
        await page.getByText('Stránka nenalezena. / Page not found.').waitFor();
        expect((await page.title()) === 'Lumaforge Academy', 'not-found title');
        expect(errors.length === 0, errors.join('\n'));
        await context.close();
      });
  server.close();
}

async function inProgram() {
  const program = await startProgram(programPath);
  try {
    for (const size of SIZES)
      for (const lang of ['cs', 'en'])
        await check(`reader at ${size.width}x${size.height} in ${lang}`, async () => {
          const u = new URL(program.url);
          u.searchParams.set('route', 'academy/sync');
          const { page, context, errors } = await openPage(browser, u.toString(), { size, lang });
          await page.getByTestId('screen-explore.academy.page').waitFor();
          const frame = page.frameLocator('iframe.help-frame');
          await frame.locator('article h1').waitFor();
          const title = lang === 'cs' ? 'Jak funguje synchronizace' : 'How sync works';
          await until(page, (t) => document.querySelector('[data-testid=help-title]')?.textContent === t, title);
          const chrome = await frame.locator('.topbar').evaluate((el) => getComputedStyle(el).display);
          expect(chrome === 'none', `the help shell's top bar shows: ${chrome}`);
          expect(
            await page.evaluate(
              () => !!document.querySelector('iframe').contentDocument.getElementById('lf-stagehand-reader'),
            ),
            'no reader style',
          );
          await shot(page, `reader-sync-${size.width}x${size.height}-${lang}`);
          const v = await axe(page);
          expect(v.length === 0, JSON.stringify(v));
          // A link followed inside the frame moves the title and the pager.
          await frame.locator('a.pager-next').click();
          const next = lang === 'cs' ? 'Živě na rekvizitách' : 'Live on devices';
          await until(page, (t) => document.querySelector('[data-testid=help-title]')?.textContent === t, next);
          await until(page, (t) => document.querySelector('[data-testid=help-prev]')?.textContent.includes(t), title);
          expect(errors.length === 0, errors.join('\n'));
          await context.close();
        });

    await check('reader: an unknown page shows "…"; a language change re-targets the hash', async () => {
      const u = new URL(program.url);
      u.searchParams.set('route', 'academy/nowhere');
      const { page, context } = await openPage(browser, u.toString(), { size: SIZES[1], lang: 'en' });
      await page.getByTestId('screen-explore.academy.page').waitFor();
      await page.frameLocator('iframe.help-frame').getByText('Stránka nenalezena. / Page not found.').waitFor();
      await page.getByTestId('help-contents').click();
      // The title is "…" too until the contents file is in: it is judged once the sheet lists them.
      const power = page.getByTestId('help-sheet').getByRole('button', { name: /Power & batteries/ });
      await power.waitFor();
      const title = await page.getByTestId('help-title').textContent();
      expect(title === '…', `the title of an unknown page: ${title}`);
      await power.click();
      await until(page, () => document.querySelector('iframe').contentWindow.location.hash === '#/en/power');
      await page.evaluate(() => window.__LF_SHELL__.invoke('settings_get'));
      await context.close();
    });

    await check('reader: a contents file with available false shows the not-available state', async () => {
      const u = new URL(program.url);
      u.searchParams.set('route', 'academy');
      const { page, context } = await openPage(browser, u.toString(), {
        size: SIZES[0],
        lang: 'en',
        beforeOpen: (ctx) =>
          ctx.route('**/academy/toc.json', (r) =>
            r.fulfill({ contentType: 'application/json', body: '{"available":false}' }),
          ),
      });
      await page.getByText('The Academy is not in this build').waitFor();
      await shot(page, 'reader-unavailable-440x900-en');
      await context.close();
    });

    await check('the main pages load nothing of /academy/ before the reader opens', async () => {
      const asked = [];
      const { page, context } = await openPage(browser, program.url, {
        size: SIZES[1],
        lang: 'en',
        beforeOpen: (ctx) => ctx.on('request', (r) => asked.push(new URL(r.url()).pathname)),
      });
      await page.getByTestId('screen-home').waitFor();
      expect(!asked.some((p) => p.startsWith('/academy/')), asked.filter((p) => p.startsWith('/academy/')).join(' '));
      const sw = await page.evaluate(async () => (await navigator.serviceWorker?.getRegistrations())?.length ?? 0);
      expect(sw === 0, `registrations: ${sw}`);
      await context.close();
    });

    await check('no worker inside the loopback mode, in the handbook itself', async () => {
      const { page, context } = await openPage(browser, program.url, { size: SIZES[1], lang: 'en' });
      await page.goto(new URL('/academy/index.html#/en/intro', program.url).toString());
      await page.locator('article h1').waitFor();
      await page.waitForFunction(() => document.readyState === 'complete');
      const n = await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length);
      expect(n === 0, `registrations: ${n}`);
      await context.close();
    });
  } finally {
    await stopProgram(program);
  }
}

try {
  if (programPath) await inProgram();
  else await standalone();
} finally {
  await browser.close();
}
finish();
