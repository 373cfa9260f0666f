// The explore hub, the learn area and one lesson walked to its badge, in Debian's chromium: the
// hub's tiles, the learn screen's eight lessons, the speeds lesson with its widget solved and its
// quiz answered, the badge stored on the device and counted back on the hub; screenshots at
// 440x900 and 1400x900 in Czech and English, and axe without serious violations.
//
// Usage: node e2e/learn_road.mjs <lf-stagehand | built page folder> <artefact folder>
// Given the program, the road runs against its loopback mode; given a folder of built pages, it
// serves them on 127.0.0.1 and runs on the page's demo back end.
import { mkdirSync, statSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, SIZES } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { serve } from './serve.mjs';

const [target, artefacts] = process.argv.slice(2);
if (!target || !artefacts) {
  console.error('usage: learn_road.mjs <lf-stagehand | dist> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const servesFolder = statSync(target).isDirectory();
const program = servesFolder ? null : await startProgram(target);
const server = servesFolder ? await serve(normalize(target)) : null;
const base = program ? program.url : `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

const at = (route) => {
  const u = new URL(base);
  u.searchParams.set('route', route);
  return u.toString();
};
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `learn-${name}-${size.width}x${size.height}-${lang}.png`), fullPage: true });
async function axeClean(page, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe on ${where}: ${JSON.stringify(v)}`);
}
const text = async (page, id) => ((await page.getByTestId(id).first().textContent()) ?? '').trim();

const WORDS = {
  en: {
    kicker: 'No props, no laptop',
    start: 'Start your first lesson',
    niceNext: 'Nice, next',
    toQuiz: 'To the quiz',
    answer: '60 LEDs/s',
    badgeKind: 'New badge',
    badge: 'Speedster',
    score: 'Quiz: 1 of 1',
    doneOne: '1 of 8 lessons done',
    badges: 'Badges: 2',
  },
  cs: {
    kicker: 'Bez rekvizit, bez notebooku',
    start: 'Začněte první lekcí',
    niceNext: 'Super, dál',
    toQuiz: 'Na kvíz',
    answer: '60 LED/s',
    badgeKind: 'Nový odznak',
    badge: 'Rychlík',
    score: 'Kvíz: 1 z 1',
    doneOne: 'Hotovo 1 z 8 lekcí',
    badges: 'Odznaky: 2',
  },
};

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(
        `hub, learn and the speeds lesson to its badge at ${size.width}x${size.height} in ${lang}`,
        async () => {
          const w = WORDS[lang];
          const { page, context, errors } = await openPage(browser, at('explore'), { size, lang });
          try {
            await page.getByTestId('screen-explore').waitFor();
            expect((await page.getByText(w.kicker).count()) === 1, 'no hub kicker');
            const tiles = await page.getByTestId('hub-tile').evaluateAll((els) => els.map((e) => e.dataset.route));
            expect(tiles.length === 8, `tiles ${tiles.join(', ')}`);
            expect((await text(page, 'hub-progress-title')) === w.start, 'start card');
            await shot(page, 'hub', size, lang);
            await axeClean(page, `the hub (${lang})`);

            await page.locator('[data-testid="hub-tile"][data-route="explore.learn"]').click();
            await page.getByTestId('screen-explore.learn').waitFor();
            expect((await page.getByTestId('lesson-card').count()) === 8, 'lesson cards');
            expect((await text(page, 'learn-done')) === '0/8', 'ring');
            await shot(page, 'list', size, lang);
            await axeClean(page, `the learn screen (${lang})`);

            await page.locator('[data-testid="lesson-card"][data-lesson="speeds"]').click();
            await page.getByTestId('screen-explore.lesson').waitFor();
            await page.getByTestId('learn-trail').waitFor();
            await shot(page, 'lesson-text', size, lang);
            await axeClean(page, `the lesson's text step (${lang})`);
            await page.getByTestId('lesson-forward').click();
            await page.getByTestId('widget-speed').waitFor();
            await page.getByTestId('field-speed').getByRole('slider').fill('60');
            await page.locator('[data-testid="widget-speed"][data-solved="1"]').waitFor();
            // The widget reports itself solved from an effect: the lesson's label follows a render
            // later.
            await page
              .waitForFunction(
                (want) => document.querySelector('[data-testid="lesson-forward"]')?.textContent.trim() === want,
                w.niceNext,
                { timeout: 10000 },
              )
              .catch(() => {});
            expect((await text(page, 'lesson-forward')) === w.niceNext, 'forward label once solved');
            await shot(page, 'lesson-widget', size, lang);
            await axeClean(page, `the speed widget (${lang})`);

            await page.getByTestId('lesson-forward').click();
            await page.getByTestId('lesson-quiz').waitFor();
            await page.getByTestId('quiz-option').filter({ hasText: w.answer }).click();
            await page.getByTestId('quiz-why').waitFor();
            await shot(page, 'lesson-quiz', size, lang);
            await axeClean(page, `the quiz (${lang})`);
            await page.getByTestId('quiz-next').click();
            await page.getByTestId('lesson-done').waitFor();
            expect((await text(page, 'lesson-badge-kind')) === w.badgeKind, 'new badge');
            expect((await text(page, 'lesson-badge')) === w.badge, 'badge name');
            expect((await text(page, 'lesson-score')) === w.score, 'score');
            await shot(page, 'lesson-badge', size, lang);
            await axeClean(page, `the badge (${lang})`);
            const stored = await page.evaluate(() =>
              JSON.parse(localStorage.getItem('lf.stagehand.explore.learn') ?? '{}'),
            );
            expect(
              stored.speeds?.done === true && stored.speeds?.quiz?.correct === 1,
              `stored ${JSON.stringify(stored)}`,
            );

            await page.goto(`${at('explore')}&lang=${lang}&intro=0`);
            await page.getByTestId('screen-explore').waitFor();
            expect((await text(page, 'hub-progress-title')) === w.doneOne, 'progress after the lesson');
            expect((await text(page, 'hub-progress-badges')) === w.badges, 'badges after the lesson');
            expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
          } finally {
            await context.close();
          }
        },
      );

  // Every other lesson widget, opened at its step: drawn without page errors and clean under axe.
  const WIDGET_STEPS = [
    ['pov', 1],
    ['sync', 1],
    ['patterns', 1],
    ['brightness', 1],
    ['safety', 2],
  ];
  for (const [size, lang] of [
    [SIZES[0], 'cs'],
    [SIZES[1], 'en'],
  ])
    await check(`the other lesson widgets at ${size.width}x${size.height} in ${lang}, with axe`, async () => {
      const { page, context, errors } = await openPage(browser, at('learn'), { size, lang });
      try {
        for (const [lesson, step] of WIDGET_STEPS) {
          await page.goto(`${at(`learn/${lesson}`)}&lang=${lang}&intro=0`);
          await page.getByTestId('screen-explore.lesson').waitFor();
          for (let i = 0; i < step; i++) await page.getByTestId('lesson-forward').click();
          await page.locator('[data-testid^="widget-"]').waitFor();
          if (lesson === 'patterns') await page.locator('[data-testid="au-strip"][data-lit="1"]').waitFor();
          if (lesson === 'sync') await page.getByTestId('sync-status').filter({ hasText: '6/6' }).waitFor();
          if (lesson === 'pov') {
            await page.getByTestId('field-pov-speed').getByRole('slider').fill('20');
            await page.locator('[data-testid="widget-pov"][data-solved="1"]').waitFor();
          }
          await shot(page, `widget-${lesson}`, size, lang);
          await axeClean(page, `the ${lesson} widget (${lang})`);
        }
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    });

  await check('an unknown lesson says "Lesson not found"', async () => {
    const { page, context } = await openPage(browser, at('learn/nope'), { size: SIZES[0], lang: 'en' });
    try {
      expect((await text(page, 'lesson-not-found')) === 'Lesson not found', 'not-found text');
    } finally {
      await context.close();
    }
  });
} finally {
  await browser.close();
  await stopProgram(program);
  server?.close();
}
finish();
