// The script playground of the handbook's scripting page in chromium, against a plain 127.0.0.1
// server of the built files, in both languages: the comet compiles cleanly and
// lights the preview on the page's engine and, with the engine's module refused by the network, on
// the reference interpreter; a typed error keeps the last preview, marks its line and selects its
// range when clicked; a gallery card loads into the editor (also before the playground was ever
// scrolled to) and "Reset" returns to it. Screenshots of the playground go to the artefact folder.
//
// Usage: node e2e/academy_playground.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { launch, roadArgs } from './harness.mjs';
import { serve } from './serve.mjs';

const { dist, artefacts } = roadArgs('academy_playground.mjs');
const { check, expect, finish } = checks();

const LINE_PX = 20;
const VM_WARNING = '[academy] engine.wasm failed, using the TS VM';
const TEXT = {
  en: {
    compiled: 'Compiled without errors',
    wasm: 'Rendered by engine.wasm (effect 18 SCRIPT)',
    vm: 'reference interpreter',
    lastWorking: 'The preview shows the last working version.',
    pause: '❚❚ Pause',
    play: '▶ Play',
    reset: 'Reset',
    open: 'Open in editor',
  },
  cs: {
    compiled: 'Přeloženo bez chyb',
    wasm: 'Vykresleno enginem engine.wasm (efekt 18 SCRIPT)',
    vm: 'referenčním interpretem',
    lastWorking: 'Náhled ukazuje poslední funkční verzi.',
    pause: '❚❚ Pauza',
    play: '▶ Přehrát',
    reset: 'Obnovit',
    open: 'Otevřít v editoru',
  },
};

// Without a GPU: the page draws no WebGL, only 2D canvases that move on every display frame.
const browser = await launch();
const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/academy/index.html`;

// The scripting page; without the engine its module's every request is refused, so that the
// playground falls back to the reference interpreter as it does when the module cannot load.
async function openScripting(lang, { engine = true, on = browser } = {}) {
  const context = await on.newContext({
    viewport: { width: 1400, height: 900 },
    locale: lang === 'cs' ? 'cs-CZ' : 'en-GB',
    reducedMotion: 'reduce',
  });
  if (!engine) await context.route('**/*.wasm', (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  const warnings = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'warning') warnings.push(m.text());
    // The refused module's own request is the one failure expected.
    if (m.type() === 'error' && (engine || !m.text().startsWith('Failed to load resource'))) errors.push(m.text());
  });
  await page.goto(`${base}#/${lang}/scripting`);
  await page.locator('article h1').waitFor();
  return { context, page, errors, warnings };
}

// Scrolls to the playground's slot and waits until the playground is in it.
async function playground(page) {
  await page.locator('.demo-slot[data-demo="ScriptPlayground"]').scrollIntoViewIfNeeded();
  const root = page.locator('.sp-root');
  await root.locator('textarea.sp-text').waitFor({ timeout: 60000 });
  return root;
}

const byteSum = (page) =>
  page.locator('canvas.sp-canvas').evaluate((c) => Number(c.getAttribute('data-byte-sum') ?? 0));
const waitLit = (page) =>
  page.waitForFunction(() => Number(document.querySelector('canvas.sp-canvas')?.dataset.byteSum ?? 0) > 0, null, {
    timeout: 30000,
  });
const backendLine = (page) => page.locator('.sp-backend').textContent();
const waitBackend = (page, want) =>
  page.waitForFunction((w) => document.querySelector('.sp-backend')?.textContent?.includes(w), want, {
    timeout: 30000,
  });
// Resolves after the page has drawn two more display frames.
const nextFrames = (page) =>
  page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
const compiledClean = async (page, lang) => {
  await page.locator('.sp-diags .sp-ok', { hasText: TEXT[lang].compiled }).waitFor({ timeout: 10000 });
  return page.locator('.sp-diags .sp-diag').count();
};

// Puts the caret at the end of the first `after` in the editor and types `text` there.
async function typeAfter(page, after, text) {
  const ta = page.locator('textarea.sp-text');
  const found = await ta.evaluate((el, s) => {
    const i = el.value.indexOf(s);
    if (i < 0) return false;
    el.focus();
    el.setSelectionRange(i + s.length, i + s.length);
    return true;
  }, after);
  expect(found, `the editor holds no "${after}"`);
  await page.keyboard.type(text);
}

for (const lang of ['en', 'cs'])
  for (const engine of [true, false])
    await check(
      `${lang}, ${engine ? 'engine' : 'reference interpreter'}: the comet compiles cleanly and lights the preview`,
      async () => {
        const { context, page, errors, warnings } = await openScripting(lang, { engine });
        const root = await playground(page);
        expect((await compiledClean(page, lang)) === 0, 'the comet has diagnostics');
        await waitBackend(page, TEXT[lang][engine ? 'wasm' : 'vm']);
        const line = await backendLine(page);
        expect(/ · LFSB \d+ B$/.test(line), `backend line: ${line}`);
        await waitLit(page);
        const sum = await byteSum(page);
        expect(sum > 0, `byte sum ${sum}`);
        const vmWarned = warnings.includes(VM_WARNING);
        expect(vmWarned === !engine, `warnings: ${JSON.stringify(warnings)}`);
        await root.screenshot({ path: join(artefacts, `academy-playground-${lang}-${engine ? 'engine' : 'vm'}.png`) });
        expect(errors.length === 0, errors.join('\n'));
        await context.close();
      },
    );

for (const lang of ['en', 'cs'])
  await check(
    `${lang}: a typed error keeps the last preview, marks its line, and its diagnostic selects its range`,
    async () => {
      const { context, page, errors } = await openScripting(lang);
      const root = await playground(page);
      await compiledClean(page, lang);
      await waitBackend(page, TEXT[lang].wasm);
      await waitLit(page);
      // Paused, the preview shows one frame; the broken source must not change it.
      await root.getByRole('button', { name: TEXT[lang].pause }).click();
      await root.getByRole('button', { name: TEXT[lang].play }).waitFor();
      await nextFrames(page);
      const before = await byteSum(page);
      const disasm = await root.locator('.sp-disasm pre').textContent();

      await typeAfter(page, 'var v = clamp', 'p');
      const diag = root.locator('.sp-diag.sp-diag-error').first();
      await diag.waitFor({ timeout: 10000 });
      const source = await root.locator('textarea.sp-text').inputValue();
      const line = source.split('\n').findIndex((x) => x.includes('clampp')) + 1;
      const text = await diag.textContent();
      expect(text.startsWith(`${line}:`) && text.includes('clampp'), `diagnostic: ${text}`);
      const marked = await root.locator('.sp-gutter [data-mark="error"]').allTextContents();
      expect(
        JSON.stringify(marked) === JSON.stringify([String(line)]),
        `marked lines ${JSON.stringify(marked)}, want ${line}`,
      );
      await root.locator('.sp-note', { hasText: TEXT[lang].lastWorking }).waitFor();
      expect((await root.locator('.sp-disasm pre').textContent()) === disasm, 'the disassembly changed');
      await nextFrames(page);
      const after = await byteSum(page);
      expect(after === before && after > 0, `byte sum ${before} before the error, ${after} after`);
      expect((await backendLine(page)).includes(TEXT[lang].wasm), 'the preview left the engine');

      await diag.click();
      const sel = await root.locator('textarea.sp-text').evaluate((el) => ({
        focused: document.activeElement === el,
        text: el.value.slice(el.selectionStart, el.selectionEnd),
        top: el.scrollTop,
        most: el.scrollHeight - el.clientHeight,
      }));
      expect(sel.focused, 'the editor has no focus');
      expect(sel.text.startsWith('clampp'), `selected "${sel.text}"`);
      const want = Math.min(Math.max(0, (line - 3) * LINE_PX), sel.most);
      expect(Math.abs(sel.top - want) <= 1, `editor scrolled to ${sel.top}, want ${want}`);
      const gutterTop = await root.locator('.sp-gutter').evaluate((el) => el.scrollTop);
      expect(Math.abs(gutterTop - sel.top) <= 1, `gutter at ${gutterTop}, editor at ${sel.top}`);

      // Mended, it compiles cleanly again and the note goes.
      await typeAfter(page, 'var v = clampp', '');
      await page.keyboard.press('Backspace');
      expect((await compiledClean(page, lang)) === 0, 'diagnostics after the mend');
      expect((await root.locator('.sp-note').count()) === 0, 'the note stays');
      expect((await root.locator('.sp-gutter [data-mark]').count()) === 0, 'a line stays marked');
      await root.screenshot({ path: join(artefacts, `academy-playground-${lang}-diagnostic.png`) });
      expect(errors.length === 0, errors.join('\n'));
      await context.close();
    },
  );

// Headless chromium hides its scrollbars; this check wants them taking room, as on a desktop.
await check('the gutter keeps with the editor scrolled to its end past a long line', async () => {
  const classic = await launch({ ignoreDefaultArgs: ['--hide-scrollbars'] });
  try {
    const { page, errors } = await openScripting('en', { on: classic });
    const root = await playground(page);
    await compiledClean(page, 'en');
    await typeAfter(page, '// Lumascript', ` ${'and a long comment '.repeat(20)}`);
    await page.keyboard.press('Control+End');
    for (let i = 0; i < 12; i++) await page.keyboard.type(`\n// padding line ${i}`);
    const lines = (await root.locator('textarea.sp-text').inputValue()).split('\n').length;
    await page.waitForFunction((n) => document.querySelectorAll('.sp-gutter .sp-line').length === n, lines);
    const at = await root.locator('textarea.sp-text').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return { top: el.scrollTop, bar: el.offsetHeight - el.clientHeight };
    });
    expect(at.bar > 0, 'the long line brings no scrollbar');
    // The gutter follows on the editor's scroll event; the bound only guards against a hang.
    const gutterTop = await page
      .waitForFunction((top) => Math.abs(document.querySelector('.sp-gutter').scrollTop - top) <= 1, at.top, {
        timeout: 5000,
      })
      .then(
        () => at.top,
        () => root.locator('.sp-gutter').evaluate((el) => el.scrollTop),
      );
    await root.screenshot({ path: join(artefacts, 'academy-playground-en-scrolled.png') });
    expect(Math.abs(gutterTop - at.top) <= 1, `gutter at ${gutterTop}, editor at ${at.top}`);
    expect(errors.length === 0, errors.join('\n'));
  } finally {
    await classic.close();
  }
});

// Opens a gallery card in the editor, checks it arrived, breaks it and resets to it.
async function openAndReset(page, lang, id) {
  const card = page.locator(`.sp-card[data-snippet="${id}"]`);
  await card.getByRole('button', { name: TEXT[lang].open }).click();
  const root = page.locator('.sp-root');
  await root.locator('textarea.sp-text').waitFor({ timeout: 60000 });
  await page.waitForFunction((v) => document.querySelector('.sp-root select')?.value === v, id, { timeout: 10000 });
  const loaded = await root.locator('textarea.sp-text').inputValue();
  expect(loaded.includes('export function render'), `editor holds: ${loaded.slice(0, 80)}`);
  expect(!loaded.includes('a comet running round'), 'the editor still holds the comet');
  expect((await compiledClean(page, lang)) === 0, `${id} has diagnostics`);
  // The playground scrolled itself into view.
  await page.waitForFunction(
    () => {
      const r = document.querySelector('.sp-root')?.getBoundingClientRect();
      return r !== undefined && r.top >= -1 && r.top < window.innerHeight / 2;
    },
    null,
    { timeout: 10000 },
  );
  await waitLit(page);

  await typeAfter(page, 'export function render', ' @');
  await root.locator('.sp-diag.sp-diag-error').first().waitFor({ timeout: 10000 });
  await root.getByRole('button', { name: TEXT[lang].reset }).click();
  await compiledClean(page, lang);
  const back = await root.locator('textarea.sp-text').inputValue();
  expect(back === loaded, 'Reset did not return to the example');
  expect((await root.locator('select').inputValue()) === id, 'Reset left the example');
}

for (const lang of ['en', 'cs'])
  await check(`${lang}: a gallery card loads into the editor, and "Reset" returns to it`, async () => {
    const { context, page, errors } = await openScripting(lang);
    await playground(page);
    await compiledClean(page, lang);
    await page.locator('.demo-slot[data-demo="ScriptSnippets"]').scrollIntoViewIfNeeded();
    await page.locator('.sp-card').first().waitFor({ timeout: 60000 });
    // The thumbnails run: each card's row lights up.
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('canvas.sp-thumb')].some((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 0) return true;
          return false;
        }),
      null,
      { timeout: 30000 },
    );
    await openAndReset(page, lang, 'plasma');
    await openAndReset(page, lang, 'fire');
    expect(errors.length === 0, errors.join('\n'));
    await context.close();
  });

await check('a gallery card opened straight from the page’s end loads into the playground', async () => {
  const { context, page, errors } = await openScripting('en');
  await page.locator('.demo-slot[data-demo="ScriptSnippets"]').scrollIntoViewIfNeeded();
  await page.locator('.sp-card').first().waitFor({ timeout: 60000 });
  expect((await page.locator('.sp-root').count()) === 0, 'the playground mounted before it was asked for');
  await openAndReset(page, 'en', 'heartbeat');
  expect(errors.length === 0, errors.join('\n'));
  await context.close();
});

await browser.close();
server.close();
finish();
