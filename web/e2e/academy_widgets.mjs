// The handbook's interactive demos in chromium with a software GPU, against a plain 127.0.0.1
// server of the built files: on every page that holds demos, in both languages and at both sizes,
// each demo mounts (scrolled to, so that its slot loads it) without the error card; screenshots
// and axe. The 3D demos are lit and change as their clocks run.
//
// Usage: node e2e/academy_widgets.mjs <dist folder> <artefact folder> [cs|en]
// With a language, only that language's pages are checked (and the 3D demos with en), so that the
// two halves run side by side.
import { readFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, differs, launchSoftwareGl, lit, roadArgs, SIZES, untilAcademyPage } from './harness.mjs';
import { serve } from './serve.mjs';

const { dist, artefacts } = roadArgs('academy_widgets.mjs');
const only = process.argv[4];
if (only !== undefined && only !== 'cs' && only !== 'en') {
  console.error(`academy_widgets.mjs: the language is cs or en, not ${JSON.stringify(only)}`);
  process.exit(2);
}
const LANGS = only ? [only] : ['cs', 'en'];
// The language whose pass over every page finds the pages that hold demos.
const FIRST = LANGS.includes('en') ? 'en' : LANGS[0];
const { check, expect, finish } = checks();

// The demos drawn in 3D, and how many lit pixels make one "not blank".
const DRAWN_3D = [
  'PropViewer',
  'PropBuilderSandbox',
  'PovTextLab',
  'EffectPlayground',
  'HeroShow',
  'TrickLab',
  'MiniChoreo',
];
const LIT_FLOOR = 200;

const browser = await launchSoftwareGl();
const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/academy/index.html`;
const toc = JSON.parse(readFileSync(join(dist, 'academy', 'toc.json'), 'utf8'));
const pageIds = toc.pages.map((p) => p.id);

async function newPage(size, lang) {
  const context = await browser.newContext({
    viewport: size,
    locale: lang === 'cs' ? 'cs-CZ' : 'en-GB',
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return { context, page, errors };
}

// Scrolls a slot to the middle of the viewport. Not Playwright's scrollIntoViewIfNeeded: that waits
// for the element to hold still, and while the demos above it are still mounting on a loaded
// machine (each changing the page's height as it arrives) it may not for half a minute.
const bringNear = (slot) => slot.evaluate((el) => el.scrollIntoView({ block: 'center' }));

// Opens a page and brings every demo slot near the viewport in turn, waiting until each has left
// its loading card; returns the slots' names and any error cards' texts.
async function mountAll(page, lang, id) {
  await page.goto(`${base}#/${lang}/${id}`);
  await untilAcademyPage(page, lang, id, 30000);
  await page.locator('article h1').waitFor();
  const slots = page.locator('.demo-slot');
  const n = await slots.count();
  const names = [];
  for (let i = 0; i < n; i++) {
    const slot = slots.nth(i);
    await bringNear(slot);
    names.push(await slot.getAttribute('data-demo'));
    // Looked at every 100 ms, not on animation frames, which a 3D demo above can space seconds apart.
    await page.waitForFunction(
      (el) => el.childElementCount > 0 && !el.querySelector('.demo-loading'),
      await slot.elementHandle(),
      { timeout: 60000, polling: 100 },
    );
  }
  const broken = await page.locator('.demo-slot .demo-error').allTextContents();
  await page.evaluate(() => window.scrollTo(0, 0));
  return { names, broken };
}

// Screenshots and axe of one demo page, already mounted; failures are added to `failures`.
// A full-page shot resizes the page, and a 3D demo with light trails then rebuilds its trails at
// once on every frame: with the software GPU such a frame can take several seconds, and the shot
// waits for one. The bound only guards against a hang.
async function shootAndAxe(page, id, size, lang, failures) {
  await page.screenshot({
    path: join(artefacts, `academy-demos-${id}-${size.width}x${size.height}-${lang}.png`),
    fullPage: true,
    timeout: 180000,
  });
  const v = await axe(page);
  if (v.length > 0) failures.push(`${id}: ${JSON.stringify(v)}`);
}

// The 3D demos on one mounted page not seen before: lit once their first frames are drawn, and a
// later picture differs from the first.
async function check3d(page, id, seen, failures) {
  for (const name of DRAWN_3D) {
    const slot = page.locator(`.demo-slot[data-demo="${name}"]`).first();
    if ((await slot.count()) === 0 || seen.has(name)) continue;
    seen.add(name);
    await bringNear(slot);
    const canvas = slot.locator('canvas').first();
    await canvas.waitFor();
    let first = await lit(canvas);
    for (let i = 0; i < 100 && first.n < LIT_FLOOR; i++) first = await lit(canvas);
    if (first.n < LIT_FLOOR) {
      failures.push(`${name} on ${id}: ${first.n} lit pixels`);
      continue;
    }
    let d = 0;
    for (let i = 0; i < 100 && d === 0; i++) d = differs(first.data, (await lit(canvas)).data);
    if (d === 0) failures.push(`${name} on ${id}: the picture stands still`);
  }
}

// One pass over every page at the large size finds the pages that hold demos; on each of those it
// also takes that size's screenshots and axe and (in en) checks the 3D demos, so that no page is
// mounted twice at one size in one language.
const withDemos = [];
const seen3d = new Set();
const failures3d = [];
const LARGE = SIZES[1];
await check(
  `every page in ${FIRST}: each demo mounts without the error card; at ${LARGE.width}x${LARGE.height}, screenshots and axe`,
  async () => {
    const { context, page, errors } = await newPage(LARGE, FIRST);
    const failures = [];
    for (const id of pageIds) {
      const { names, broken } = await mountAll(page, FIRST, id);
      if (broken.length > 0) failures.push(`${id}: ${broken.join(' | ')}`);
      if (names.length === 0) continue;
      withDemos.push({ id, names });
      await shootAndAxe(page, id, LARGE, FIRST, failures);
      if (FIRST === 'en' && names.some((n) => DRAWN_3D.includes(n))) await check3d(page, id, seen3d, failures3d);
    }
    expect(withDemos.length > 0, 'no page holds a demo');
    expect(failures.length === 0, failures.join('\n'));
    expect(errors.length === 0, errors.join('\n'));
    await context.close();
  },
);

for (const size of SIZES)
  for (const lang of LANGS) {
    if (size === LARGE && lang === FIRST) continue;
    await check(`demo pages at ${size.width}x${size.height} in ${lang}: mounted, screenshots and axe`, async () => {
      const { context, page, errors } = await newPage(size, lang);
      const failures = [];
      for (const { id } of withDemos) {
        const { broken } = await mountAll(page, lang, id);
        if (broken.length > 0) failures.push(`${id}: ${broken.join(' | ')}`);
        await shootAndAxe(page, id, size, lang, failures);
      }
      expect(failures.length === 0, failures.join('\n'));
      expect(errors.length === 0, errors.join('\n'));
      await context.close();
    });
  }

if (FIRST === 'en')
  await check('the 3D demos are lit and change as their clocks run', async () => {
    const missing = DRAWN_3D.filter((n) => !seen3d.has(n));
    expect(missing.length === 0, `not on any page: ${missing.join(', ')}`);
    expect(failures3d.length === 0, failures3d.join('\n'));
  });

await browser.close();
server.close();
finish();
