// The tools screens against the program in its loopback mode, in Debian's chromium: the tools
// list by group, every build tool opened (the power and battery tools measured in the page's
// engine), every show and safety tool opened and used once (four taps 500 ms apart on the page's
// own clock, a drop-frame timecode, a direct flash rate, the UDP path test against the program, the
// QR scan started on a camera that never answers), "Unknown tool" for an id not in the catalogue,
// and the POV calculator's and the parts list's inputs kept across a reload under their storage
// keys; screenshots at 440x900 and 1400x900 in Czech and English, and axe without serious
// violations.
//
// Usage: node e2e/tools_road.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, pauseClockAhead, SIZES } from './harness.mjs';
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

// The show and safety tools, each with its one use: `lang` is the page's language.
const SHOW_TOOLS = {
  // Taps read performance.now(): on the paused page clock, 500 ms apart exactly. +1 first, so the
  // tapped 120 is not the default showing.
  async tempo(page, lang) {
    await pauseClockAhead(page, 1000);
    try {
      await page.getByTestId('tempo-plus').click();
      await page
        .getByTestId('tempo-bpm')
        .filter({ hasText: /^121 BPM$/ })
        .waitFor();
      for (let i = 0; i < 4; i++) {
        if (i > 0) await page.clock.runFor(500);
        await page.getByTestId('tempo-tap').click();
      }
      const taps = lang === 'cs' ? '4 ťuknutí · stabilita 100 %' : '4 taps · steadiness 100 %';
      await page.getByTestId('tempo-taps').filter({ hasText: taps }).waitFor();
      const bpm = await page.getByTestId('tempo-bpm').textContent();
      expect(bpm === '120 BPM', `tapped tempo ${bpm}`);
    } finally {
      await page.clock.resume();
    }
  },
  // Ten minutes of labels at 29.97 drop frame: 00:10:00;00 is frame 17982, 599.9994 s of real time.
  async timecode(page, lang) {
    await page.getByRole('radio', { name: lang === 'cs' ? '29,97 DF' : '29.97 DF' }).click();
    await page.getByTestId('input-tc').fill('00:10:00:00');
    const fig = page.getByTestId('fig-timecode');
    await fig.locator('.tool-figure-value', { hasText: /^00:10:00;00$/ }).waitFor();
    const sub = (await fig.locator('.tool-figure-sub').textContent()) ?? '';
    expect(/^9:59\.999 · \S+ 17\D?982$/.test(sub), `timecode sub "${sub}"`);
  },
  // 128 BPM at two flashes a beat is danger; half a flash a second, set directly, is not.
  async strobe(page, lang) {
    expect((await page.getByTestId('strobe-level').textContent()) === 'danger', 'the default rate is not danger');
    await page.getByRole('radio', { name: lang === 'cs' ? 'Přímo v Hz' : 'Direct Hz' }).click();
    await page.getByTestId('field-hz').getByRole('slider').focus();
    await page.keyboard.press('Home');
    await page.getByTestId('strobe-level').filter({ hasText: /^ok$/ }).waitFor({ state: 'attached' });
  },
  // The program's controller port is open; without props nothing else is certain here. Beside
  // another program of the run holding the default port, the program is on its fallback port, and
  // the check says so with a warning.
  async network(page) {
    await page.getByTestId('net-test').click();
    await page.getByTestId('net-checks').waitFor({ timeout: 30000 });
    const port = page.getByTestId('check-port');
    const d = await page.evaluate(() => window.__LF_SHELL__.invoke('diagnostics'));
    const want = d?.portConflict ? 'warn' : 'pass';
    const verdict = await port.getAttribute('data-verdict');
    expect(
      verdict === want && (await port.textContent()).includes(`UDP ${d?.localPort}`),
      `port check ${verdict} "${await port.textContent()}" against diagnostics ${JSON.stringify(d?.portConflict)} on ${d?.localPort}`,
    );
    expect((await page.getByTestId('net-checks').locator('li').count()) === 5, 'not five checks');
  },
  // The link sheet opens with the camera asked for at once (the stub never answers).
  async qr(page) {
    await page.getByTestId('qr-scan').click();
    await page.getByTestId('link-sheet').waitFor();
    await page.getByTestId('link-stop-scan').waitFor();
    const asked = await page.evaluate(() => window.__lfCameraAsked);
    expect(asked === 1, `the camera was asked ${asked} times`);
  },
};

// A camera that is there and never answers: the QR scan stays started for its screenshot.
const cameraStub = () => {
  window.__lfCameraAsked = 0;
  if (!navigator.mediaDevices) return;
  navigator.mediaDevices.getUserMedia = () => {
    window.__lfCameraAsked++;
    return new Promise(() => {});
  };
};

const program = await startProgram(programPath);
const browser = await launch();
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

  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(
        `every show and safety tool at ${size.width}x${size.height} in ${lang}, used once, with axe`,
        async () => {
          // The page clock is installed before the page loads and runs on its own until the tap
          // tempo pauses it.
          const { page, context, errors } = await openPage(browser, at('tools'), {
            size,
            lang,
            init: cameraStub,
            beforeOpen: (c) => c.clock.install(),
          });
          try {
            await page.getByTestId('screen-explore.tools').waitFor();
            for (const [tool, use] of Object.entries(SHOW_TOOLS)) {
              await page.locator(`[data-testid="tool-card"][data-tool="${tool}"]`).click();
              await page.getByTestId(`tool-${tool}`).waitFor();
              await use(page, lang);
              await shot(page, tool, size, lang);
              await axeClean(page, `${tool} (${lang})`);
              await page.goto(`${at('tools')}&lang=${lang}&intro=0`);
              await page.getByTestId('screen-explore.tools').waitFor();
            }
            expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
          } finally {
            await context.close();
          }
        },
      );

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
