// The Home screen and the performer cues against the demo back end in chromium: the first start
// with neither show nor prop (only the general explore entries), the demo sheet's preview still
// under reduced motion and playing without it, then a show with stage data imported and opened:
// its cue panel with the "Who am I" choice made by keyboard while it plays, and the dashboard with
// the open show as the next one, played by keyboard; screenshots at both sizes in Czech and
// English, and axe without serious violations on each screen.
//
// The demo bundle and the cue show are written by the page's own show writer, loaded through vite.
//
// With --program, against the program in its loopback mode inside program_sim_lan (tests/program_e2e,
// which makes the props' LAN and says where in LF_LAN_SHOW, LF_LAN_HOST_IP and LF_LAN_PROPS): the
// readiness card counts the props online, its battery figures are those the props report, and the
// next show's Play opens it on the Play tab.
//
// Usage: node e2e/home_road.mjs <dist folder> <artefact folder>
//        node e2e/home_road.mjs --program <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, roadArgs, SIZES, until, untilDemo, withPageModules } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { serve } from './serve.mjs';

const { check, expect, finish } = checks();

if (process.argv[2] === '--program') {
  await programRoad(process.argv[3], process.argv[4]);
  finish();
}

async function programRoad(programPath, artefacts) {
  const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp, LF_LAN_PROPS: props } = process.env;
  if (!programPath || !artefacts || !showFile || !hostIp || !props) {
    console.error('usage (inside program_sim_lan): home_road.mjs --program <lf-stagehand> <artefacts>');
    process.exit(2);
  }
  mkdirSync(artefacts, { recursive: true });
  const program = await startProgram(programPath, { interfaceIp: hostIp, mdns: false, language: 'en' });
  const browser = await launch();
  try {
    await check('the readiness card counts the props and shows their batteries; Play opens the next show', async () => {
      const size = SIZES[1];
      const { page, context, errors, invoke } = await openPage(browser, program.url, { size, lang: 'en' });
      const entry = await invoke('library_import_path', { path: showFile });
      expect(entry?.id, `the import gave ${JSON.stringify(entry)}`);
      // The session reads the library at start: the page again, with the show in it.
      await page.reload();
      await page.getByTestId('home-dashboard').waitFor({ timeout: 30000 });
      const n = Number(props);
      await until(
        page,
        (want) => document.querySelector('[data-testid="home-online"]')?.textContent?.startsWith(want),
        `${n} / ${n}`,
        60000,
      );
      // The figures as the props report them, read again until the card and the rows agree.
      const expected = async () => {
        const rows = (await invoke('devices_list')).filter((d) => d.online && d.batteryPct !== null);
        const pcts = rows.map((d) => d.batteryPct);
        if (!pcts.length) return null;
        return { avg: Math.round(pcts.reduce((a, b) => a + b, 0) / pcts.length), min: Math.min(...pcts) };
      };
      let seen = '';
      let want = null;
      const end = Date.now() + 30000;
      for (;;) {
        want = await expected();
        seen = ((await page.getByTestId('fig-battery').textContent()) ?? '').replace(/\s/g, ' ');
        const agrees = want
          ? seen.includes(`${want.avg} %`) && seen.includes(`lowest ${want.min} %`)
          : seen.includes('–') && !seen.includes('lowest');
        if (agrees) break;
        if (Date.now() > end) throw new Error(`battery figure "${seen}", the props report ${JSON.stringify(want)}`);
        await page.waitForTimeout(200);
      }
      await page.screenshot({ path: join(artefacts, `home-program-${size.width}x${size.height}-en.png`) });
      const name = (await page.getByTestId('next-name').textContent()) ?? '';
      expect(name === entry.name, `the next show is "${name}", not "${entry.name}"`);
      await page.getByTestId('next-play').click();
      await page.getByTestId('play-open').waitFor({ state: 'visible', timeout: 30000 });
      const open = await invoke('session_get');
      expect(open?.entry?.id === entry.id, `the open show is ${JSON.stringify(open?.entry)}`);
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await context.close();
    });
  } finally {
    await browser.close();
    await stopProgram(program);
  }
}

const { dist, artefacts } = roadArgs('home_road.mjs');

const { demoShow, cueShow } = await withPageModules(async (load) => {
  const { bundleOf } = await load('/tests/demo/showBundles.ts');
  const { cueBundle } = await load('/tests/play/cuesFixture.ts');
  return {
    demoShow: Buffer.from(
      bundleOf(
        [
          { name: 'Poi L', profileId: 'lf.poi.apa102.20' },
          { name: 'Poi R', profileId: 'lf.poi.apa102.20' },
          { name: 'Staff', profileId: 'lf.staff.2x36' },
          { name: 'Hoop', profileId: 'lf.poi.apa102.20' },
        ],
        'Demo',
      ),
    ),
    cueShow: Array.from(cueBundle('Cue road')),
  };
});

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/?sim=fresh`;
const browser = await launch();
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `home-${name}-${size.width}x${size.height}-${lang}.png`) });
const demo = (page, fn, arg) => page.evaluate(fn, arg);
const axeClean = async (page, where) => {
  const serious = await axe(page);
  expect(serious.length === 0, `axe on ${where}: ${JSON.stringify(serious)}`);
};
// The introduction opened again from the More tab.
const intro = {
  async openIntro(page, lang) {
    await page.getByTestId('tab-more').click();
    await page.getByTestId('screen-more').waitFor();
    await page.getByText(T.intro[lang], { exact: true }).click();
    await page.getByTestId('intro').waitFor();
  },
};
const T = {
  intro: { cs: 'Zobrazit úvod', en: 'Show the introduction' },
  hero: { cs: 'Rozsviťte svou první show', en: 'Light up your first show' },
  cues: { cs: 'Pokyny pro performery', en: 'Performer cues' },
  none: { cs: 'Žádná rekvizita není online', en: 'No prop is online' },
  open: { cs: 'Otevřená', en: 'Open' },
};

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`home and cues at ${size.width}x${size.height} in ${lang}`, async () => {
        const { page, context, errors } = await openPage(browser, base, {
          size,
          lang,
          // The page's demo bundle, which the demo preview reads.
          beforeOpen: (ctx) =>
            ctx.route('**/demo/demo.lfshow', (r) =>
              r.fulfill({ status: 200, contentType: 'application/octet-stream', body: demoShow }),
            ),
        });
        await page.locator('.demo-strip').waitFor();

        // First start: no show, no prop.
        await page.getByTestId('home-first').waitFor();
        const hero = (await page.getByTestId('home-first').textContent()) ?? '';
        expect(hero.includes(T.hero[lang]), `no hero title: ${hero}`);
        const routes = await page
          .getByTestId('home-explore')
          .locator('button')
          .evaluateAll((bs) => bs.map((b) => b.dataset.route));
        expect(routes.includes('explore.simulator') && !routes.includes('explore.autoshow'), `explore: ${routes}`);
        expect(
          (await page.getByTestId('hero-sim').count()) + (await page.getByTestId('hero-demo').count()) === 1,
          'no hero button',
        );
        await shot(page, 'first', size, lang);
        await axeClean(page, 'the first start');

        // The demo preview of the introduction's payoff: still under reduced motion, playing
        // without it (the payoff shown again).
        await intro.openIntro(page, lang);
        await page.getByTestId('ob-start').click();
        await page.getByTestId('ob-performer').click();
        await page.getByTestId('ob-exploring').click();
        await page.getByTestId('ob-step-payoff').waitFor();
        // The show comes in with a render; the picture and its mode are drawn by an effect after it.
        await until(page, () => {
          const c = document.querySelector('[data-testid="demo-preview"]');
          return c?.dataset.show === 'demo' && !!c.dataset.mode;
        });
        const mode = await page.getByTestId('demo-preview').getAttribute('data-mode');
        expect(mode === 'still', `the preview under reduced motion is ${mode}`);
        const lit = await page.getByTestId('demo-preview').evaluate((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) n++;
          return n;
        });
        expect(lit > 50, `the still picture is dark (${lit} lit pixels)`);
        await shot(page, 'demo-still', size, lang);
        await page.emulateMedia({ reducedMotion: 'no-preference' });
        await page.getByTestId('ob-back').click();
        await page.getByTestId('ob-exploring').click();
        await page.getByTestId('ob-step-payoff').waitFor();
        await until(page, () => document.querySelector('[data-testid="demo-preview"]')?.dataset.mode === 'playing');
        // Lit, and changing from one frame to the next (the bound only guards against a hang).
        await page.waitForFunction(
          () => {
            const c = document.querySelector('[data-testid="demo-preview"]');
            const d = c.getContext('2d', { willReadFrequently: true }).getImageData(0, 0, c.width, c.height).data;
            let lit = 0;
            let sum = 0;
            for (let i = 0; i < d.length; i += 4) {
              if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
              sum = (sum + d[i] * ((i >> 2) % 251) + d[i + 2]) % 1000000007;
            }
            const prev = window.__homeFrame;
            window.__homeFrame = sum;
            return lit > 20 && prev !== undefined && prev !== sum;
          },
          undefined,
          { polling: 'raf', timeout: 20000 },
        );
        await shot(page, 'demo-playing', size, lang);
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await page.getByTestId('ob-skip').click();
        await page.getByTestId('intro').waitFor({ state: 'detached' });
        await page.getByTestId('tab-home').click();
        await page.getByTestId('home-first').waitFor();

        // A show with stage data, opened from the Shows list.
        const entryId = await demo(
          page,
          async (bytes) => (await window.__lfDemo.libraryImportBytes(Uint8Array.from(bytes), 'cues.lfshow')).id,
          cueShow,
        );
        await page.getByTestId('tab-shows').click();
        await page.getByTestId(`show-${entryId}`).waitFor({ timeout: 20000 });
        await page.getByTestId(`show-${entryId}`).getByTestId('show-row-open').click();
        await page.getByTestId('play-open').waitFor();
        await page.getByTestId('cues-strip').waitFor();
        const section = (await page.locator('.cues-card').textContent()) ?? '';
        expect(section.includes(T.cues[lang]), `no cue section title: ${section}`);
        // "Who am I" by keyboard.
        await page.getByTestId('cues-me-p2').focus();
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Enter');
        await page.getByTestId('cues-panel').waitFor();
        expect(
          (await page.getByTestId('cues-me-p1').getAttribute('aria-pressed')) === 'true',
          'the choice is not made',
        );
        await demo(page, () => window.__lfDemo.play(0, 0));
        await untilDemo(page, async () => (await window.__lfDemo.transportGet()).showTimeMs > 1500);
        await until(page, () => document.querySelector('[data-testid="cues-list"] [data-state="now"]') !== null);
        await page.locator('.cues-card').scrollIntoViewIfNeeded();
        await shot(page, 'cues-playing', size, lang);
        // The playing screen keeps animating; axe judges the panel once the show is stopped.
        await demo(page, () => window.__lfDemo.stop());
        await untilDemo(page, async () => (await window.__lfDemo.transportGet()).state === 'stop');
        await axeClean(page, 'the cue panel');

        // The dashboard: the open show next, played by keyboard.
        await page.getByTestId('tab-home').click();
        await page.getByTestId('home-dashboard').waitFor();
        const status = (await page.getByTestId('home-status').textContent()) ?? '';
        expect(status === T.none[lang], `status line: ${status}`);
        const where = (await page.getByTestId('next-where').textContent()) ?? '';
        expect(where.includes(T.open[lang]), `next show: ${where}`);
        await shot(page, 'dashboard', size, lang);
        await axeClean(page, 'the dashboard');
        // By keyboard from the screen's title through the dashboard to the next show's Play.
        await page.locator('[data-testid="screen-home"] h1').focus();
        let tabs = 0;
        while (!(await page.evaluate(() => document.activeElement?.dataset?.testid === 'next-play'))) {
          expect(++tabs <= 40, 'Tab never reached the next show');
          await page.keyboard.press('Tab');
        }
        await page.keyboard.press('Enter');
        await page.getByTestId('play-open').waitFor({ state: 'visible' });

        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });
  await check('beside an open screen the home pane keeps its cards apart', async () => {
    const { page, context, errors } = await openPage(browser, base, { size: SIZES[1], lang: 'en' });
    await page.getByTestId('home-first').waitFor();
    await page.getByTestId('home-explore').locator('button[data-route="explore.tricks"]').click();
    await page.getByTestId('screen-explore.tricks').waitFor();
    // No two blocks of the home pane may overlap: the cards of its columns and of its card rows.
    const overlaps = await page.evaluate(() => {
      const blocks = [...document.querySelectorAll('.home-main > *, .home-side > *, .home-cards > *')];
      const found = [];
      for (let i = 0; i < blocks.length; i++)
        for (let j = i + 1; j < blocks.length; j++) {
          if (blocks[i].contains(blocks[j]) || blocks[j].contains(blocks[i])) continue;
          const a = blocks[i].getBoundingClientRect();
          const b = blocks[j].getBoundingClientRect();
          const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (w > 1 && h > 1)
            found.push(`"${blocks[i].textContent.slice(0, 24)}" and "${blocks[j].textContent.slice(0, 24)}"`);
        }
      return found;
    });
    expect(overlaps.length === 0, `overlapping: ${overlaps.join(', ')}`);
    await shot(page, 'beside-tricks', SIZES[1], 'en');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  await browser.close();
  server.close();
}
finish();
