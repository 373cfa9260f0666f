// The tools screens against the program in its loopback mode, in Debian's chromium: the tools
// list by group, every build tool opened (the power and battery tools measured in the page's
// engine), "Unknown tool" for an id not in the catalogue, and the POV calculator's and the parts
// list's inputs kept across a reload under their storage keys; screenshots at 440x900 and
// 1400x900 in Czech and English, and axe without serious violations.
//
// Usage: node e2e/tools_road.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { checks } from './checks.mjs';
import { axe, openPage, SIZES } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: tools_road.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const BUILD_TOOLS = [
  ['pov', 'fig-columns'],
  ['power', 'fig-average'],
  ['battery', 'fig-runtime'],
  ['bom', 'fig-tobuy'],
  ['leds', 'chip-bus'],
];

const program = await startProgram(programPath);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
const at = (route) => {
  const u = new URL(program.url);
  u.searchParams.set('route', route);
  return u.toString();
};
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `tools-${name}-${size.width}x${size.height}-${lang}.png`), fullPage: true });
async function axeClean(page, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe on ${where}: ${JSON.stringify(v)}`);
}
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`the list and every build tool at ${size.width}x${size.height} in ${lang}, with axe`, async () => {
        const { page, context, errors } = await openPage(browser, at('tools'), { size, lang });
        try {
          await page.getByTestId('screen-explore.tools').waitFor();
          const cards = await page.getByTestId('tool-card').evaluateAll((els) => els.map((e) => e.dataset.tool));
          expect(cards.length === 10, `cards ${cards.join(', ')}`);
          await shot(page, 'list', size, lang);
          await axeClean(page, `the list (${lang})`);
          for (const [tool, ready] of BUILD_TOOLS) {
            await page.locator(`[data-testid="tool-card"][data-tool="${tool}"]`).click();
            await page.getByTestId(`tool-${tool}`).waitFor();
            await page.getByTestId(ready).waitFor({ timeout: 60000 });
            await shot(page, tool, size, lang);
            await axeClean(page, `${tool} (${lang})`);
            await page.goto(`${at('tools')}&lang=${lang}&intro=0`);
            await page.getByTestId('screen-explore.tools').waitFor();
          }
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      });

  await check('an id not in the catalogue says "Unknown tool"', async () => {
    const { page, context } = await openPage(browser, at('tools/nope'), { size: SIZES[0], lang: 'en' });
    try {
      const text = await page.getByTestId('tool-unknown').textContent();
      expect(text === 'Unknown tool', `text ${text}`);
    } finally {
      await context.close();
    }
  });

  await check('the POV calculator keeps its inputs across a reload', async () => {
    const { page, context } = await openPage(browser, at('tools/pov'), { size: SIZES[1], lang: 'en' });
    try {
      await page.getByTestId('tool-pov').waitFor();
      await page.getByTestId('field-leds').getByRole('slider').focus();
      await page.keyboard.press('End');
      await page.getByTestId('field-clock').getByRole('slider').focus();
      await page.keyboard.press('Home');
      await page.getByTestId('field-rate').getByRole('slider').focus();
      await page.keyboard.press('End');
      await page.getByTestId('warn-ceiling').waitFor();
      const before = await stored(page, 'lf.stagehand.explore.tool.pov');
      expect(
        before?.leds === 288 && before?.clockMHz === 1 && before?.rate === 4000,
        `stored ${JSON.stringify(before)}`,
      );
      await page.reload();
      await page.getByTestId('tool-pov').waitFor();
      const leds = await page.getByTestId('value-leds').textContent();
      expect(leds === '288', `LEDs after the reload ${leds}`);
      const ceiling = await page.getByTestId('fig-ceiling').textContent();
      expect(/106/.test(ceiling) && /9,392/.test(ceiling), `ceiling ${ceiling}`);
      await page.getByTestId('warn-ceiling').waitFor();
    } finally {
      await context.close();
    }
  });

  await check('the parts list keeps kind, sets and ticks across a reload', async () => {
    const { page, context } = await openPage(browser, at('tools/bom'), { size: SIZES[0], lang: 'en' });
    try {
      await page.getByTestId('tool-bom').waitFor();
      await page.getByTestId('field-sets').getByRole('slider').focus();
      await page.keyboard.press('ArrowRight');
      await page.getByTestId('bom-tick-board').check();
      expect((await stored(page, 'lf.stagehand.explore.tool.bom.sets')) === 2, 'sets not stored');
      const have = await stored(page, 'lf.stagehand.explore.tool.bom.have.poi');
      expect(JSON.stringify(have) === '["board"]', `ticks ${JSON.stringify(have)}`);
      await page.reload();
      await page.getByTestId('tool-bom').waitFor();
      expect((await page.getByTestId('value-sets').textContent()) === '2', 'sets after the reload');
      expect(await page.getByTestId('bom-tick-board').isChecked(), 'board unticked after the reload');
      const head = await page.getByTestId('fig-tobuy').textContent();
      expect(/4 units/.test(head) && /0\.8 m/.test(head), `headline ${head}`);
    } finally {
      await context.close();
    }
  });
} finally {
  await browser.close();
  await stopProgram(program);
}
finish();
