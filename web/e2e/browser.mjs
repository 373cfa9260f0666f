// Browser checks of the built front end in Debian's chromium: boot to home, every tab, a
// back-end error shown as its translated toast in Czech and English, screenshots of the dock
// layout (440x900) and of rail and split (1400x900), and an accessibility check of the shell.
//
// With --program the program itself is started in its loopback mode and the pages are checked
// inside it, through its own bridge; the back-end error is then a download from a local server
// that answers 404.
// Without it the pages are served from the build folder on 127.0.0.1 with a stand-in bridge.
//
// Usage: node e2e/browser.mjs [--program <lf-stagehand>] <dist folder> <artefact folder>
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checks } from './checks.mjs';
import { launch, TAB_SCREENS } from './harness.mjs';
import { startProgram } from './program.mjs';
import { serve } from './serve.mjs';

const argv = process.argv.slice(2);
const programPath = argv[0] === '--program' ? argv[1] : null;
if (programPath) argv.splice(0, 2);
const [dist, artefacts] = argv;
if (!dist || !artefacts) {
  console.error('usage: browser.mjs <dist> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const here = fileURLToPath(new URL('.', import.meta.url));
const axeSource = readFileSync(join(here, '../node_modules/axe-core/axe.min.js'), 'utf8');
const fakeBridge = readFileSync(join(here, 'fakeBridge.js'), 'utf8');

// axe is added to the page as a script of its own, which the program's content policy refuses;
// only the accessibility checks pass by it.
const axeContext = { bypassCSP: true };
const { check, expect, finish } = checks();

const program = programPath ? await startProgram(programPath) : null;
// A show server that fails in one fixed way: every request is answered 404.
let refusals = 0;
const refusing = program
  ? await new Promise((ok) => {
      const s = createServer((req, res) => {
        refusals += 1;
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('no such show');
      });
      s.listen(0, '127.0.0.1', () => ok(s));
    })
  : null;
const refusingUrl = refusing ? `http://127.0.0.1:${refusing.address().port}/` : null;
const server = program ? null : await serve(normalize(dist));
const base = program ? program.url : `http://127.0.0.1:${server.address().port}/`;
const withQuery = (query) => {
  const u = new URL(base);
  // The tabs are driven directly: the first-start introduction stays closed unless asked for.
  u.searchParams.set('intro', '0');
  for (const [k, v] of new URLSearchParams(query)) u.searchParams.set(k, v);
  return u.toString();
};
const browser = await launch();

async function openPage(viewport, query = '', extra = {}) {
  // Reduced motion makes every transition instant, so screenshots show settled layouts.
  const context = await browser.newContext({ viewport, locale: 'en-GB', reducedMotion: 'reduce', ...extra });
  if (!program) await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(withQuery(query));
  await page.getByTestId('shell').waitFor({ timeout: 20000 });
  return { page, context, errors };
}

try {
  for (const lang of ['cs', 'en']) {
    await check(`${lang}: boot to home, every tab, translated back-end error`, async () => {
      const { page, context, errors } = await openPage({ width: 440, height: 900 }, `?lang=${lang}`);
      const firstScreenMs = await page.evaluate(
        () => performance.getEntriesByName('lf-first-screen')[0]?.startTime ?? NaN,
      );
      console.log(`     first screen after ${Math.round(firstScreenMs)} ms (${lang})`);
      await page.getByTestId('screen-home').waitFor();
      expect((await page.locator('html').getAttribute('lang')) === lang, 'document language');
      for (const [tab, screen] of TAB_SCREENS) {
        await page.getByTestId(`tab-${tab}`).click();
        await page.getByTestId(`screen-${screen}`).waitFor({ state: 'visible' });
      }
      let want;
      const toasts = page.getByTestId('toast');
      const shown = await toasts.count();
      const warnings = [];
      page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
      const refusalsBefore = refusals;
      if (program) {
        // The program downloads the linked show from a server on 127.0.0.1 that answers every
        // request 404: the back end's download error is shown in the page's language.
        await page.evaluate(
          (link) => window.__lfOpenUrl(link),
          `lumaforge://import?url=${encodeURIComponent(`${refusingUrl}a.lfshow`)}`,
        );
        want =
          lang === 'cs'
            ? 'Stahování se nezdařilo. Zkontrolujte připojení k internetu a zkuste to znovu.'
            : 'The download failed. Check the internet connection and try again.';
      } else {
        await page.getByTestId('banner-port').getByRole('button').click();
        want =
          lang === 'cs'
            ? 'UDP port 45455 používá jiná aplikace. Zavřete ji (například Atelier) a zkuste to znovu.'
            : 'UDP port 45455 is used by another app. Close it (for example the Atelier) and try again.';
      }
      // The toast this step caused: the one after those already shown.
      const toast = toasts.nth(shown);
      await toast.waitFor();
      const text = (await toast.locator('.text').textContent()) ?? '';
      expect(text === want, `toast text was "${text}" (${warnings.join('; ')})`);
      if (program) {
        expect(refusals === refusalsBefore + 1, `the show server got ${refusals - refusalsBefore} requests`);
      }
      await page.screenshot({ path: join(artefacts, `dock-440x900-${lang}${program ? '-program' : ''}.png`) });
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await context.close();
    });
  }

  await check('1400x900: rail and split, axe without serious violations', async () => {
    const { page, context } = await openPage({ width: 1400, height: 900 }, '?lang=en&route=settings', axeContext);
    await page.locator('nav.rail').waitFor();
    await page.locator('.split-detail [data-testid="screen-settings"]').waitFor();
    await page.locator('.split-master [data-testid="screen-more"]').waitFor();
    await page.screenshot({ path: join(artefacts, `rail-split-1400x900-en${program ? '-program' : ''}.png`) });
    await page.addScriptTag({ content: axeSource });
    const violations = await page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length }));
    });
    const serious = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    if (violations.length) console.log('     axe:', JSON.stringify(violations));
    expect(serious.length === 0, `serious violations: ${JSON.stringify(serious)}`);
    await context.close();
  });

  await check('440x900: axe on the dock layout', async () => {
    const { page, context } = await openPage({ width: 440, height: 900 }, '?lang=cs', axeContext);
    await page.addScriptTag({ content: axeSource });
    const serious = await page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id);
    });
    expect(serious.length === 0, `serious violations: ${serious.join(', ')}`);
    await context.close();
  });
} finally {
  await browser.close();
  server?.close();
  refusing?.close();
  program?.child.removeAllListeners('exit');
  program?.child.kill('SIGTERM');
}

finish();
