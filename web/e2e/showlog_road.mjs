// The show log and the show day against the demo back end in chromium: the demo show played to
// its end gives the post-show sheet with a new badge and a downloaded share card; the log lists
// the show with its fingerprint palette, opened by keyboard with its entry and a badge sheet; the
// show-day plan is edited by keyboard and kept; screenshots at both sizes in Czech and English,
// and axe on both screens.
//
// Usage: node e2e/showlog_road.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, roadArgs, showBundle, SIZES, until, untilDemo } from './harness.mjs';
import { serve } from './serve.mjs';
import { holdPlayUntilPlaying, openMoreRow } from './showlog_support.mjs';

const { dist, artefacts } = roadArgs('showlog_road.mjs');
const { check, expect, finish } = checks();

const show = await showBundle(
  [
    { name: 'Poi L', profileId: 'lf.poi.apa102.20' },
    { name: 'Poi R', profileId: 'lf.poi.apa102.20' },
  ],
  'Log road',
);

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `showlog-${name}-${size.width}x${size.height}-${lang}.png`) });
const demo = (page, fn, arg) => page.evaluate(fn, arg);
const T = {
  log: { cs: 'Deník show', en: 'Show log' },
  day: { cs: 'Den show', en: 'Show day' },
};

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`show log and show day at ${size.width}x${size.height} in ${lang}`, async () => {
        const { page, context, errors } = await openPage(browser, base, { size, lang });
        await page.locator('.demo-strip').waitFor();

        // The empty log first.
        await openMoreRow(page, T.log[lang]);
        await page.getByTestId('screen-showlog').waitFor();
        await page.getByTestId('showlog-empty').waitFor();
        await shot(page, 'empty', size, lang);

        // The demo show played to its end.
        const entryId = await demo(
          page,
          async (bytes) => (await window.__lfDemo.libraryImportBytes(Uint8Array.from(bytes), 'log.lfshow')).id,
          show,
        );
        await page.getByTestId('tab-home').click();
        await page.getByTestId('tab-shows').click();
        await page.getByTestId(`show-${entryId}`).waitFor({ timeout: 20000 });
        await page.getByTestId(`show-${entryId}`).getByTestId('show-row-open').click();
        await page.getByTestId('play-open').waitFor();
        if (await page.getByTestId('prepare').isVisible()) await page.getByTestId('prepare').click();
        await until(page, () => document.querySelectorAll('[data-testid="ready-title"]').length > 0, undefined, 60000);
        await untilDemo(page, async () => (await window.__lfDemo.sessionGet())?.slots.every((s) => s.loaded), 60000);
        await holdPlayUntilPlaying(page);
        await page.getByTestId('postshow-sheet').waitFor({ timeout: 40000 });
        const sheet = (await page.getByTestId('postshow-sheet').textContent()) ?? '';
        expect(/First show|První show/.test(sheet), `no new badge in the post-show sheet: ${sheet}`);
        await shot(page, 'postshow', size, lang);
        const download = page.waitForEvent('download', { timeout: 20000 });
        await page.getByTestId('postshow-share').click();
        const file = await download;
        expect(file.suggestedFilename() === 'lumaforge-show-1.png', `card file: ${file.suggestedFilename()}`);
        await page.keyboard.press('Escape');
        await until(page, () => !document.querySelector('[data-testid="postshow-sheet"]'));
        // The show stands at its end; stopping it is not a new run.
        await demo(page, () => window.__lfDemo.stop());

        // The log lists it; keyboard through an entry and a badge sheet.
        await openMoreRow(page, T.log[lang]);
        await page.getByTestId('screen-showlog').waitFor();
        const row = page.locator('[data-testid^="entry-"]').first();
        await row.waitFor();
        expect((await row.getAttribute('data-kind')) === 'show', 'the log has no show entry');
        await row.focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('showlog-entry').waitFor();
        await shot(page, 'entry', size, lang);
        await page.keyboard.press('Escape');
        await until(page, () => !document.querySelector('[data-testid="showlog-entry"]'));
        await page.getByTestId('badge-first-show').focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('showlog-badge-sheet').waitFor();
        await page.keyboard.press('Escape');
        await until(page, () => !document.querySelector('[data-testid="showlog-badge-sheet"]'));
        await shot(page, 'log', size, lang);
        const logAxe = await axe(page);
        expect(logAxe.length === 0, `axe on the show log: ${JSON.stringify(logAxe)}`);
        const stored = await demo(page, async () => await window.__lfDemo.uiStoreGet('showlog'));
        expect(stored?.entries?.length === 1, `stored log: ${JSON.stringify(stored)?.slice(0, 200)}`);
        // The fingerprint palette from the slots' blobs follows the entry (a 48-row palette, one
        // column per mapped slot).
        await untilDemo(page, async () => {
          const e = (await window.__lfDemo.uiStoreGet('showlog'))?.entries?.[0];
          return e?.paletteCols === 2 && atob(e.palette).length === 48 * 2 * 3;
        });

        // Once, a jam on the open show: it is logged beside the show when it ends after 20 s or
        // more, as its checkpoint (every 15 s) shows.
        if (size === SIZES[0] && lang === 'cs') {
          await page.getByTestId('tab-play').click();
          await page.getByTestId('play-open').waitFor();
          await page.locator('.play-header-actions button', { hasText: 'Jam' }).click();
          await page.getByTestId('jam-start').click();
          await page.getByTestId('jam-dock').waitFor();
          await untilDemo(
            page,
            async () => {
              const open = (await window.__lfDemo.uiStoreGet('showlog'))?.open;
              return open?.kind === 'jam' && open.playedMs >= 20_000;
            },
            60000,
          );
          await page.getByTestId('jam-end').click();
          await untilDemo(page, async () =>
            (await window.__lfDemo.uiStoreGet('showlog'))?.entries?.some((e) => e.kind === 'jam'),
          );
          await page.getByTestId('postshow-sheet').waitFor({ timeout: 20000 });
          await page.keyboard.press('Escape');
          await until(page, () => !document.querySelector('[data-testid="postshow-sheet"]'));
          // Back from the jam screen, which has no tabs, to the show.
          await page.locator('.jam-header button').first().click();
          await page.getByTestId('tab-more').waitFor();
          await openMoreRow(page, T.log[lang]);
          await page.getByTestId('screen-showlog').waitFor();
          await page.locator('[data-testid^="entry-"][data-kind="jam"]').waitFor();
          await page.locator('[data-testid^="entry-"][data-kind="show"]').waitFor();
          await shot(page, 'log-jam', size, lang);

          // A set of the show run on the demo to its end: the set is logged beside the shows and
          // the jam. Driven through the demo back end (the runner's screens have their own road);
          // the show is sought to its last second so the run stays short.
          await demo(
            page,
            async (id) => {
              const d = window.__lfDemo;
              const entry = (await d.libraryList()).find((e) => e.id === id);
              const item = { id: '', showId: entry.showId, kind: 'show', notes: '', brightness: null };
              const set = await d.setlistSave({
                id: '',
                name: 'Log set',
                notes: '',
                items: [{ ...item, latencyAdjustMs: 0, after: 'go', gapMs: 0 }],
              });
              await d.setlistStart(set.id, null);
            },
            entryId,
          );
          await untilDemo(page, async () => (await window.__lfDemo.setlistsGet()).run?.phase === 'ready', 60000);
          await demo(page, () => window.__lfDemo.setlistGo());
          await untilDemo(page, async () => (await window.__lfDemo.transportGet()).state === 'play');
          await demo(page, async () =>
            window.__lfDemo.seek(Math.max(0, (await window.__lfDemo.transportGet()).durationMs - 1000)),
          );
          await untilDemo(page, async () => (await window.__lfDemo.setlistsGet()).run?.phase === 'finished', 60000);
          // The finished set is logged as one entry; the show within it, sought to its end at
          // once, is too short a run to be logged on its own. The post-show sheet greets the set.
          await untilDemo(page, async () =>
            ((await window.__lfDemo.uiStoreGet('showlog'))?.entries ?? []).some(
              (e) => e.kind === 'set' && e.name === 'Log set' && e.items === 1 && e.completed,
            ),
          ).catch(async (e) => {
            const stored = await demo(page, async () => await window.__lfDemo.uiStoreGet('showlog'));
            throw new Error(`${e.message}; the log holds ${JSON.stringify(stored?.entries)}`);
          });
          await page.getByTestId('postshow-sheet').waitFor({ timeout: 20000 });
          await page.keyboard.press('Escape');
          await until(page, () => !document.querySelector('[data-testid="postshow-sheet"]'));
          await demo(page, () => window.__lfDemo.setlistEnd());
          await openMoreRow(page, T.log[lang]);
          await page.getByTestId('screen-showlog').waitFor();
          const setRow = page.locator('[data-testid^="entry-"][data-kind="set"]');
          await setRow.waitFor();
          expect((await setRow.textContent())?.includes('Log set'), `the set row: ${await setRow.textContent()}`);
          for (const kind of ['show', 'jam'])
            await page.locator(`[data-testid^="entry-"][data-kind="${kind}"]`).first().waitFor();
          await shot(page, 'log-set', size, lang);
        }

        // The show-day plan edited by keyboard.
        await openMoreRow(page, T.day[lang]);
        await page.getByTestId('screen-pledge').waitFor();
        const banner = (await page.getByTestId('pledge-banner').textContent()) ?? '';
        expect(/phones|telefonech/.test(banner), `banner: ${banner}`);
        await page.getByTestId('pledge-title').focus();
        await page.keyboard.type('Riverside');
        const start = await demo(page, () => {
          const d = new Date(Date.now() + 2 * 86_400_000);
          const p = (n) => String(n).padStart(2, '0');
          return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T20:00`;
        });
        // A start typed before now + 5 min is refused with its error; the later one is taken.
        const early = await demo(page, () => {
          const d = new Date(Date.now() - 3_600_000);
          const p = (n) => String(n).padStart(2, '0');
          return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
        });
        await page.getByTestId('pledge-start').fill(early);
        const refusal = (await page.getByTestId('pledge-start-error').textContent()) ?? '';
        expect(/5 minutes|5 minut/.test(refusal), `the early start gave "${refusal}"`);
        expect(
          (await demo(page, async () => await window.__lfDemo.uiStoreGet('pledge')))?.showAt == null,
          'stored early',
        );
        await page.getByTestId('pledge-start').fill(start);
        await until(page, () => !document.querySelector('[data-testid="pledge-start-error"]'));
        await page.getByTestId('pledge-item-charge').focus();
        await page.keyboard.press('Space');
        await page.getByTestId('pledge-button').focus();
        await page.keyboard.press('Enter');
        await page.getByTestId('pledge-next').waitFor();
        const box = (await page.getByTestId('pledge-next').textContent()) ?? '';
        expect(/Reminders \(in the app\)|Připomínky \(v aplikaci\)/.test(box), `reminders box: ${box}`);
        await shot(page, 'pledge', size, lang);
        const dayAxe = await axe(page);
        expect(dayAxe.length === 0, `axe on the show day: ${JSON.stringify(dayAxe)}`);
        const plan = await demo(page, async () => await window.__lfDemo.uiStoreGet('pledge'));
        expect(
          plan?.title === 'Riverside' &&
            plan?.done?.charge === true &&
            typeof plan?.pledgedAt === 'number' &&
            plan?.showAt > Date.now(),
          `stored plan: ${JSON.stringify(plan)}`,
        );
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });
} finally {
  await browser.close();
  server.close();
}
finish();
