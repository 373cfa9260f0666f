// Gig mode in chromium against the demo back end: a set list of the demo show made in the editor,
// preflighted and run by keyboard (GO, NEXT with its confirmation, auto-advance to the end, End
// set); the pre-show checklist with Recheck and a fix button; pairing with the demo primary and
// GO from the mirror; the Settings section with a pairing code. Screenshots at both sizes in Czech
// and English, and axe without serious violations on every tab.
//
// Usage: node e2e/gig_road.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, roadArgs, showBundle, SIZES, until, untilDemo } from './harness.mjs';
import { serve } from './serve.mjs';

const { dist, artefacts } = roadArgs('gig_road.mjs');
const { check, expect, finish } = checks();

// An 8 s show of two props, written by the page's own show writer.
const show = await showBundle(
  [
    { name: 'Poi L', profileId: 'lf.poi.apa102.20' },
    { name: 'Poi R', profileId: 'lf.poi.apa102.20' },
  ],
  'Gig road',
);

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

const TEXT = {
  en: { gig: 'Gig', finished: 'Set finished', ready: 'Ready — waiting for GO', nextAsk: /Stop the running show/ },
  cs: { gig: 'Koncert', finished: 'Set skončil', ready: 'Připraveno — čeká na GO', nextAsk: /Zastavit běžící show/ },
};

const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `gig-${name}-${size.width}x${size.height}-${lang}.png`) });
const demo = (page, fn, arg) => page.evaluate(fn, arg);
const phaseText = (page) => page.getByTestId('run-phase').textContent();
async function noSerious(page, where) {
  const serious = await axe(page);
  expect(serious.length === 0, `axe on ${where}: ${JSON.stringify(serious)}`);
}
// Presses a key on the element with the test id after giving it the focus, as a keyboard user would.
async function press(page, testId, key = 'Enter') {
  await page.getByTestId(testId).focus();
  await page.keyboard.press(key);
}

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`gig mode at ${size.width}x${size.height} in ${lang}`, async () => {
        const T = TEXT[lang];
        const { page, context, errors } = await openPage(browser, base, { size, lang });
        await page.locator('.demo-strip').waitFor();
        const entryId = await demo(
          page,
          async (bytes) => (await window.__lfDemo.libraryImportBytes(Uint8Array.from(bytes), 'gig.lfshow')).id,
          show,
        );
        await page.getByTestId('tab-home').click();
        await page.getByTestId('tab-shows').click();
        await page.getByTestId(`show-${entryId}`).waitFor({ timeout: 20000 });
        await page.getByTestId('screen-shows').getByRole('button', { name: T.gig, exact: true }).click();
        await page.getByTestId('screen-gig').waitFor();

        // A new set list: the show twice, the first one moving on by itself after 1 s.
        await page.getByTestId('set-new').click();
        await page.getByTestId('set-name').fill('Road set');
        for (let i = 0; i < 2; i++) {
          await page.getByTestId('set-add-show').click();
          await page
            .getByTestId('pick-show')
            .getByRole('button', { name: /Gig road/ })
            .click();
          await page.getByTestId('pick-show').waitFor({ state: 'detached' });
        }
        const first = page.getByTestId('item-editor').first();
        await first.getByRole('radio', { name: lang === 'cs' ? 'Automaticky' : 'Auto' }).click();
        for (let i = 0; i < 4; i++)
          await first.getByRole('button', { name: lang === 'cs' ? 'Mezera −' : 'Gap −' }).click();
        expect((await first.textContent()).includes('1 s'), 'the gap did not step down to 1 s');
        await shot(page, 'editor', size, lang);
        await noSerious(page, 'the set-list editor');
        await page.getByTestId('set-save').click();
        await page.getByTestId('set-editor').waitFor({ state: 'detached' });
        const card = page.getByTestId('set-card').filter({ hasText: 'Road set' });
        await card.waitFor();
        // 8 s + 1 s gap + 8 s; the last item's gap is not counted.
        expect((await card.textContent()).includes('0:17'), `the set total: ${await card.textContent()}`);
        await shot(page, 'setlists', size, lang);
        await noSerious(page, 'the set-list tab');

        await card.getByTestId('set-preflight').click();
        await page.getByTestId('preflight-report').waitFor({ timeout: 60000 });
        expect((await page.getByTestId('preflight-item').count()) === 2, 'the preflight lists no two items');
        await shot(page, 'preflight', size, lang);
        await noSerious(page, 'the preflight report');
        await page.keyboard.press('Escape');
        await page.getByTestId('preflight-sheet').waitFor({ state: 'detached' });

        // The runner by keyboard: GO, NEXT asks while playing (cancelled), auto-advance to the end.
        await card.getByTestId('set-start').click();
        await page.getByTestId('set-runner').waitFor();
        await until(
          page,
          (ready) => document.querySelector('[data-testid="run-phase"]')?.textContent === ready,
          T.ready,
          60000,
        );
        await shot(page, 'runner-ready', size, lang);
        await noSerious(page, 'the set runner');
        await press(page, 'run-go');
        await untilDemo(page, async () => (await window.__lfDemo.transportGet()).state === 'play');
        await page.getByTestId('slide-stop').waitFor();
        await press(page, 'run-next');
        await page.getByText(T.nextAsk).waitFor();
        await shot(page, 'next-ask', size, lang);
        await page.keyboard.press('Escape');
        await page.getByTestId('run-next-ask').waitFor({ state: 'detached' });
        await shot(page, 'runner-playing', size, lang);
        // The first show's post-show sheet comes up in the 1 s gap when its 700 ms wait ends before
        // the second show starts, and not at all when it ends later. Once the runner shows the
        // second show's clock the page knows the transport plays, so that sheet has come or never
        // will; it is closed here so that the set's own sheet meets a free screen at the end.
        await until(
          page,
          () =>
            document.querySelector('[data-testid="run-position"]')?.textContent?.trim() === '2 / 2' &&
            document.querySelector('[data-testid="run-time"]') !== null,
          undefined,
          60000,
        );
        if (await page.getByTestId('postshow-sheet').isVisible()) {
          await page.keyboard.press('Escape');
          await page.getByTestId('postshow-sheet').waitFor({ state: 'detached' });
        }
        await until(
          page,
          (done) => document.querySelector('[data-testid="run-phase"]')?.textContent === done,
          T.finished,
          60000,
        );
        expect(
          (await page.getByTestId('run-position').textContent()).trim() === '2 / 2',
          'the set did not reach item 2',
        );
        // The finished set is logged, and with no sheet or dialog open its post-show sheet comes
        // up; it is closed by keyboard before the set is ended.
        const postShow = page.getByTestId('postshow-sheet');
        await postShow.waitFor({ timeout: 60000 });
        const sheet = (await postShow.textContent()) ?? '';
        expect(sheet.includes('Set list'), `the post-show sheet is not the set's: ${sheet}`);
        await page.keyboard.press('Escape');
        await postShow.waitFor({ state: 'detached' });
        await shot(page, 'runner-finished', size, lang);
        await press(page, 'run-end');
        await page.getByTestId('run-end-ask').waitFor();
        await press(page, 'confirm-yes');
        await page.getByTestId('setlist-tab').waitFor();
        expect(
          (await demo(page, async () => (await window.__lfDemo.setlistsGet()).run)) === null,
          'the set still runs',
        );

        // The checklist: summary, groups, Recheck and a fix button.
        await page.getByTestId('gig-tab-checklist').click();
        await page.getByTestId('check-summary').waitFor();
        await page.getByTestId('check-group-props').waitFor();
        await page.getByTestId('check-recheck').click();
        await shot(page, 'checklist', size, lang);
        await noSerious(page, 'the checklist');
        const fixes = await page.locator('[data-testid^="check-action-"]').count();
        expect(fixes > 0, 'the checklist offers no fix button');

        // Remote: the demo primary found, paired with a code typed with a space, GO from the mirror.
        await page.getByTestId('gig-tab-remote').click();
        await page.getByTestId('primary-row').first().waitFor({ timeout: 20000 });
        await shot(page, 'remote-find', size, lang);
        await noSerious(page, 'the remote tab');
        await page.getByTestId('primary-pair').first().click();
        await page.getByTestId('pair-code').fill('12345');
        expect(await page.getByTestId('pair-submit').isDisabled(), 'five digits let Pair through');
        await page.getByTestId('pair-code').fill('123 456');
        await shot(page, 'pair-dialog', size, lang);
        await page.getByTestId('pair-submit').click();
        await page.getByTestId('remote-mirror').waitFor({ timeout: 20000 });
        await page.getByTestId('mirror-go').waitFor();
        await shot(page, 'mirror', size, lang);
        await noSerious(page, 'the mirror');
        await press(page, 'mirror-go');
        await untilDemo(page, async () => (await window.__lfDemo.transportGet()).state === 'play');
        await page.getByTestId('remote-mirror').getByTestId('slide-stop').waitFor();
        await shot(page, 'mirror-playing', size, lang);
        await demo(page, () => window.__lfDemo.stop());
        await page.getByTestId('remote-disconnect').click();
        await page.getByTestId('remote-finder').waitFor();

        // The primary's side in Settings: allow remotes and open a pairing code.
        await page.getByTestId('tab-more').click();
        await page
          .getByTestId('screen-more')
          .getByText(lang === 'cs' ? 'Nastavení' : 'Settings', { exact: true })
          .click();
        const section = page.getByTestId('remote-host-section');
        await section.waitFor();
        await section.getByRole('switch').click();
        await section.getByTestId('rh-pair').click();
        await section.getByTestId('rh-code').waitFor();
        expect(
          /^\d{3} \d{3}$/.test((await section.getByTestId('rh-code').textContent()) ?? ''),
          'the code is not spaced',
        );
        await section.scrollIntoViewIfNeeded();
        await shot(page, 'settings-remote', size, lang);
        await noSerious(page, 'the Settings screen with remote control');

        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });
} finally {
  await browser.close();
  server.close();
}
finish();
