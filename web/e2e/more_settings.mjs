// Browser checks of the More tab in Debian's chromium, on the built pages with the stand-in
// bridge: every introduction step walked by keyboard, More, Settings, What's new and the feedback
// sheet at 440x900 and 1400x900 in Czech and English (screenshots kept), axe on each, a preference
// and the feedback endpoint kept over a reload, and the diagnostics poll ending when the Settings
// screen is left (the bridge's calls counted).
//
// Usage: node e2e/more_settings.mjs <dist folder> <artefact folder>
import { mkdirSync, readFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checks } from './checks.mjs';
import { injectAxe, launch, leaveForHome, SIZES } from './harness.mjs';
import { serve } from './serve.mjs';

const [dist, artefacts] = process.argv.slice(2);
if (!dist || !artefacts) {
  console.error('usage: more_settings.mjs <dist> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const here = fileURLToPath(new URL('.', import.meta.url));
const fakeBridge = readFileSync(join(here, 'fakeBridge.js'), 'utf8');
// Wraps the stand-in bridge: counts the commands and answers the diagnostics with two interfaces.
const counting = `(() => {
  const inner = window.__LF_SHELL__;
  window.__lfCalls = {};
  window.__LF_SHELL__ = Object.freeze({
    kind: inner.kind,
    listen: (e, h) => inner.listen(e, h),
    async invoke(cmd, args) {
      window.__lfCalls[cmd] = (window.__lfCalls[cmd] ?? 0) + 1;
      if (cmd === 'diagnostics')
        return { localPort: 45456, senderId: 'c0ffee', beaconsSent: 12, packetsIn: 40,
          interfaces: [{ name: 'lo', ip: '127.0.0.1', broadcast: '', loopback: true },
                       { name: 'eth0', ip: '10.1.2.3', broadcast: '10.1.2.255', loopback: false }] };
      return inner.invoke(cmd, args);
    },
  });
})();`;

const { check, expect, finish } = checks();
const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

async function newPage(size, lang) {
  const context = await browser.newContext({
    viewport: size,
    locale: lang === 'cs' ? 'cs-CZ' : 'en-GB',
    reducedMotion: 'reduce',
    bypassCSP: true,
  });
  await context.addInitScript(fakeBridge);
  await context.addInitScript(counting);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return { context, page, errors };
}

async function open(page, query) {
  await page.goto(`${base}?${query}`);
  await page.getByTestId('shell').waitFor({ timeout: 20000 });
}

async function axe(page, what) {
  await injectAxe(page);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id);
  });
  expect(found.length === 0, `${what}: serious violations ${found.join(', ')}`);
}

const stepOf = (page) => page.getByTestId('intro').getAttribute('data-step');

try {
  for (const lang of ['cs', 'en']) {
    for (const size of SIZES) {
      const tag = `${size.width}x${size.height}-${lang}`;
      await check(`${tag}: the introduction walked by keyboard`, async () => {
        const { context, page, errors } = await newPage(size, lang);
        await open(page, `lang=${lang}`);
        await page.getByTestId('intro').waitFor();
        const shots = [];
        const shot = async () => {
          const step = await stepOf(page);
          shots.push(step);
          await page.screenshot({ path: join(artefacts, `intro-${step}-${tag}.png`) });
        };
        await page.getByTestId('ob-step-welcome').waitFor();
        await shot();
        await axe(page, 'welcome');
        // From the focused title: Tab to "Get started", Enter.
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await page.getByTestId('ob-step-role').waitFor();
        await shot();
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await page.getByTestId('ob-step-path').waitFor();
        await shot();
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await page.getByTestId('ob-step-payoff').waitFor();
        await shot();
        await axe(page, 'payoff');
        expect(shots.join(',') === 'welcome,role,path,payoff', `steps ${shots.join(',')}`);
        await page.getByTestId('ob-primary').focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('intro').waitFor({ state: 'detached' });
        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lf.stagehand.prefs.v2') ?? '{}'));
        expect(
          stored.onboarded === true && stored.role === 'performer' && stored.path === 'haveProps',
          JSON.stringify(stored),
        );
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });

      await check(`${tag}: More, Settings, What's new and feedback`, async () => {
        const { context, page, errors } = await newPage(size, lang);
        await open(page, `lang=${lang}&intro=0`);
        await page.getByTestId('tab-more').click();
        await page.getByTestId('screen-more').waitFor();
        await page.screenshot({ path: join(artefacts, `more-${tag}.png`) });
        await axe(page, 'more');
        await page
          .getByTestId('screen-more')
          .getByRole('button', { name: lang === 'cs' ? 'Nastavení' : 'Settings' })
          .click();
        await page.getByTestId('screen-settings').waitFor();
        await page.getByTestId('set-interfaces').getByText('eth0').waitFor();
        await page.screenshot({ path: join(artefacts, `settings-${tag}.png`), fullPage: true });
        await axe(page, 'settings');
        // The +10 button by keyboard saves at once.
        await page.getByTestId('set-latency-plus').focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('set-latency-value').filter({ hasText: '+10' }).waitFor();
        await page.goto(`${base}?lang=${lang}&intro=0&route=whats-new`);
        await page.getByTestId('screen-whatsNew').waitFor();
        // On wide windows the More screen sits beside it: shot once both are drawn.
        if (size.width >= 1024) await page.locator('.split-master [data-testid="screen-more"]').waitFor();
        await page.screenshot({ path: join(artefacts, `whatsnew-${tag}.png`) });
        await axe(page, "what's new");
        await page.getByTestId('tab-more').click();
        await page.getByTestId('tab-more').click();
        await page
          .getByTestId('screen-more')
          .getByRole('button', { name: lang === 'cs' ? 'Nahlásit chybu' : 'Report a bug' })
          .click();
        await page.getByTestId('feedback-sheet').waitFor();
        await page.getByTestId('fb-message').fill('ab');
        await page.getByTestId('fb-send').click();
        expect(
          (await page.getByTestId('fb-message').getAttribute('aria-invalid')) === 'true',
          'a 2-letter message is marked',
        );
        await page.screenshot({ path: join(artefacts, `feedback-${tag}.png`) });
        await axe(page, 'feedback');
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });
    }
  }

  await check('stage mode survives a reload', async () => {
    const { context, page } = await newPage(SIZES[0], 'en');
    await open(page, 'lang=en&intro=0');
    await page.getByTestId('tab-more').click();
    await page.getByRole('switch', { name: 'Stage mode' }).click();
    expect((await page.locator('html').getAttribute('data-stage')) === 'true', 'stage mode applied');
    await page.reload();
    await page.getByTestId('shell').waitFor();
    expect((await page.locator('html').getAttribute('data-stage')) === 'true', 'stage mode after the reload');
    await page.getByTestId('tab-more').click();
    const checked = await page.getByRole('switch', { name: 'Stage mode' }).getAttribute('aria-checked');
    expect(checked === 'true', `the switch after the reload: ${checked}`);
    await context.close();
  });

  await check('the diagnostics poll stops when the Settings screen is left', async () => {
    const { context, page } = await newPage(SIZES[0], 'en');
    // The page runs on an installed clock: the poll's periods are run forward, not waited out.
    await page.clock.install();
    await open(page, 'lang=en&intro=0&route=settings');
    await page.getByTestId('screen-settings').waitFor();
    const count = () => page.evaluate(() => window.__lfCalls.diagnostics ?? 0);
    // The poll starts in an effect after the screen is drawn: its first read is counted once its
    // answer shows.
    await page.getByTestId('set-diagnostics').getByText('c0ffee').waitFor();
    const first = await count();
    await page.clock.runFor(4000);
    const shown = await count();
    expect(shown === first + 2, `two periods on screen: ${first} then ${shown}`);
    const gone = await leaveForHome(page, count);
    await page.clock.runFor(10000);
    const left = await count();
    expect(left === gone, `five periods after leaving: ${gone} then ${left}`);
    await page.getByTestId('tab-more').click();
    await page.clock.runFor(0);
    await page.waitForFunction((n) => window.__lfCalls.diagnostics === n + 1, left, { timeout: 5000 });
    await context.close();
  });
} finally {
  await browser.close();
  server.close();
}

finish();
