// The main road in chromium against the program in its loopback mode, with simulated props on a
// LAN of their own: the show imported, opened from the Shows list, a slot assigned in the assign
// sheet, the props prepared, PLAY held (and released too early), "On air", pause, seek, the slide
// to STOP (released short, then past its end), the countdown with the props flashing each second,
// the previews without the engine module, deleting the open show, and preparing a show the props
// lack, which uploads it to them; screenshots of each step at 440x900 and 1400x900 in Czech and English, axe on the
// picker, the open show and the assign sheet.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN, writes the show
// bundle and says where in LF_LAN_SHOW and LF_LAN_HOST_IP; with LF_LAN_HTTP=1 the props serve
// their HTTP API and LF_LAN_SHOW_NEW names a second show that no prop holds.
//
// Usage: node e2e/play_road.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, pauseClockAhead, SIZES, until } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp, LF_LAN_SHOW_NEW: freshFile } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp || !freshFile) {
  console.error('usage (inside program_sim_lan): play_road.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const settings = { interfaceIp: hostIp, mdns: false, language: 'en', countdownS: 0 };
const program = await startProgram(programPath, settings);
const browser = await launch();
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `play-${name}-${size.width}x${size.height}-${lang}.png`) });
const state = (invoke) => invoke('transport_get').then((t) => t?.state);
const FLASH_ORANGE = 0xff8f2e;
const FLASH_GREEN = 0x37d67a;

// Drags the slide's thumb to `frac` of its track and lets go.
async function slide(page, frac) {
  // The pointer goes down on the thumb only once the thumb is where it was measured and nothing
  // covers it (hover waits for both): a toast or a late re-layout in between would otherwise take
  // the press, and the drag would move nothing.
  const thumbLocator = page.getByTestId('slide-thumb');
  await thumbLocator.hover();
  const track = await page.getByTestId('slide-stop').boundingBox();
  const thumb = await thumbLocator.boundingBox();
  const y = thumb.y + thumb.height / 2;
  const x0 = thumb.x + thumb.width / 2;
  await page.mouse.move(x0, y);
  await page.mouse.down();
  await page.mouse.move(x0 + (track.width - thumb.width) * frac, y, { steps: 8 });
  await page.mouse.up();
}

let entryId = null;
try {
  await check('import, open from the Shows list, assign, prepare, hold PLAY, pause, seek, slide to STOP', async () => {
    const size = SIZES[0];
    const { page, context, errors, invoke, calls, sentCommand } = await openPage(browser, program.url, {
      size,
      lang: 'en',
    });
    await page.clock.install();
    await page.getByTestId('tab-shows').click();
    await page.getByTestId('shows-empty').waitFor();
    await shot(page, '1-empty', size, 'en');
    const entry = await invoke('library_import_path', { path: showFile });
    entryId = entry?.id;
    expect(entryId, `import gave ${JSON.stringify(entry)}`);
    await page.getByTestId(`show-${entryId}`).waitFor();
    await shot(page, '2-list', size, 'en');

    await page.getByTestId('tab-play').click();
    await page.getByTestId('play-picker').waitFor();
    const pickerAxe = await axe(page);
    expect(pickerAxe.length === 0, `axe on the picker: ${JSON.stringify(pickerAxe)}`);
    await page.getByTestId('tab-shows').click();
    await page.getByTestId(`show-${entryId}`).getByTestId('show-row-open').click();
    await page.getByTestId('play-open').waitFor();
    expect((await page.getByTestId('tab-play').getAttribute('aria-current')) === 'page', 'Play is not the tab');
    await shot(page, '3-open', size, 'en');

    // Every prop online, then the slot assigned to the first of them in the sheet.
    await until(
      page,
      () => document.querySelector('[data-testid="tab-props"] .badge')?.textContent === '4',
      undefined,
      60000,
    );
    await page.getByTestId('slot-0').click();
    const sheet = page.getByTestId('assign-sheet');
    await sheet.waitFor();
    await shot(page, '4-assign', size, 'en');
    const sheetAxe = await axe(page);
    expect(sheetAxe.length === 0, `axe on the assign sheet: ${JSON.stringify(sheetAxe)}`);
    const first = sheet.locator('[data-testid^="assign-"]').first();
    const mac = ((await first.getAttribute('data-testid')) ?? '').slice('assign-'.length);
    await first.click();
    await until(page, () => !document.querySelector('[data-testid="assign-sheet"]'));
    const mapped = await sentCommand('mapping_set');
    expect(mapped.at(-1)?.args?.mac === mac, `mapping_set: ${JSON.stringify(mapped)}`);
    const openAxe = await axe(page);
    expect(openAxe.length === 0, `axe on the open show: ${JSON.stringify(openAxe)}`);

    // Prepare when the slot needs it; then "All ready".
    if (await page.getByTestId('prepare').isVisible()) {
      await page.getByTestId('prepare').click();
      await shot(page, '5-preparing', size, 'en');
    }
    await page.getByTestId('ready-title').filter({ hasText: 'All ready' }).waitFor({ timeout: 120000 });
    await shot(page, '6-ready', size, 'en');

    // PLAY released at 1.3 s sends nothing; held 1.4 s it plays from the cue.
    const hold = await page.getByTestId('play-hold').boundingBox();
    await page.mouse.move(hold.x + hold.width / 2, hold.y + hold.height / 2);
    await pauseClockAhead(page, 50);
    await page.mouse.down();
    await page.clock.runFor(1300);
    await page.mouse.up();
    await page.clock.runFor(600);
    expect((await calls('transport_play')).length === 0, 'PLAY released at 1.3 s sent transport_play');
    await page.mouse.down();
    await page.clock.runFor(1450);
    await page.mouse.up();
    await page.clock.resume();
    await sentCommand('transport_play');
    const play = (await calls('transport_play'))[0];
    expect(play.args.fromMs === 0 && play.args.countdownS === null, `transport_play ${JSON.stringify(play.args)}`);
    await page.locator('.transport-chips').getByText('On air').waitFor({ timeout: 30000 });
    expect((await state(invoke)) === 'play', 'not playing');
    await until(page, () => document.querySelector('[data-testid="show-time"]')?.textContent !== '0:00.0');
    // The preview of the playing slot lights.
    await until(
      page,
      () => {
        const c = document.querySelector('[data-testid="preview-0"]');
        const px = c?.getContext('2d')?.getImageData(0, 0, c.width, 1).data ?? [];
        for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 0) return true;
        return false;
      },
      undefined,
      30000,
    );
    await shot(page, '7-on-air', size, 'en');

    await page.getByTestId('pause').click();
    await page.getByRole('button', { name: 'RESUME' }).waitFor();
    expect((await state(invoke)) === 'pause', 'not paused');
    const tl = await page.getByTestId('timeline').boundingBox();
    await page.mouse.click(tl.x + tl.width / 2, tl.y + tl.height / 2);
    await sentCommand('transport_seek');
    await shot(page, '8-paused-seek', size, 'en');

    // The slide released at 80 % keeps the show; past 85 % it stops and the cue returns to 0.
    await slide(page, 0.8);
    await page.clock.runFor(200);
    expect((await calls('transport_stop')).length === 0, 'the slide at 80 % stopped the show');
    await slide(page, 0.95);
    await sentCommand('transport_stop');
    await page.getByTestId('play-hold').waitFor();
    expect((await page.getByTestId('show-time').textContent()) === '0:00.0', 'the cue is not back at 0');
    expect((await state(invoke)) === 'stop', 'not stopped');

    // Seeking while stopped moves the cue and sends nothing.
    const seeks = calls('transport_seek').length;
    await page.getByTestId('timeline').click({ position: { x: tl.width / 4, y: tl.height / 2 } });
    await until(page, () => document.querySelector('[data-testid="show-time"]')?.textContent !== '0:00.0');
    expect((await calls('transport_seek')).length === seeks, 'seeking while stopped sent transport_seek');
    await shot(page, '9-stopped-cue', size, 'en');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`the open show at ${size.width}x${size.height} in ${lang}`, async () => {
        const { page, context, errors } = await openPage(browser, program.url, { size, lang });
        await page.getByTestId('tab-play').click();
        await page.getByTestId('play-open').waitFor();
        await shot(page, 'open', size, lang);
        await page.getByTestId('slot-0').click();
        await page.getByTestId('assign-sheet').waitFor();
        await shot(page, 'assign', size, lang);
        await page.keyboard.press('Escape');
        await page.getByTestId('tab-shows').click();
        await page.getByTestId(`show-${entryId}`).waitFor();
        await shot(page, 'shows', size, lang);
        const serious = await axe(page);
        expect(serious.length === 0, `axe: ${JSON.stringify(serious)}`);
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });

  await check('keyboard only: open, PLAY by holding Enter, stop by holding Enter on the slide', async () => {
    const { page, context, invoke, sentCommand } = await openPage(browser, program.url, { lang: 'en' });
    await page.getByTestId('tab-play').focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('play-open').waitFor();
    await page.getByTestId('play-hold').focus();
    await page.keyboard.down('Enter');
    await sentCommand('transport_play', 10000);
    await page.keyboard.up('Enter');
    await page.getByTestId('slide-stop').waitFor();
    await page.getByTestId('slide-stop').focus();
    await page.keyboard.down('Enter');
    await sentCommand('transport_stop', 10000);
    await page.keyboard.up('Enter');
    await page.getByTestId('play-hold').waitFor();
    expect((await state(invoke)) === 'stop', 'not stopped');
    await context.close();
  });

  await check('the countdown: the overlay counts the seconds down and the assigned prop flashes', async () => {
    const size = SIZES[0];
    const { page, context, errors, invoke, calls, sentCommand } = await openPage(browser, program.url, { lang: 'en' });
    await page.getByTestId('tab-play').click();
    await page.getByTestId('play-open').waitFor();
    const mac = (await invoke('session_get'))?.slots?.[0]?.mac;
    expect(typeof mac === 'string', `slot 0 has no prop: ${mac}`);
    // The seconds the overlay shows, noted as they change.
    await page.evaluate(() => {
      window.__counted = [];
      new MutationObserver(() => {
        const n = document.querySelector('[data-testid="countdown-n"]')?.textContent;
        if (n && window.__counted.at(-1) !== n) window.__counted.push(n);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await invoke('transport_play', { fromMs: 0, countdownS: 3 });
    await page.getByTestId('countdown').waitFor();
    await shot(page, '10-countdown', size, 'en');
    await sentCommand('devices_flash');
    await page.getByTestId('countdown').waitFor({ state: 'detached', timeout: 15000 });
    const counted = await page.evaluate(() => window.__counted);
    expect(
      counted.length > 0 &&
        counted.every((n, i) => ['3', '2', '1'].indexOf(n) > (i === 0 ? -1 : ['3', '2', '1'].indexOf(counted[i - 1]))),
      `the overlay counted ${JSON.stringify(counted)}`,
    );
    const flashes = calls('devices_flash').map((c) => c.args);
    // At most one flash a second, orange for every second but the last and green for the last; a
    // second the page reached with less than 0.8 s of it left goes without one.
    const colours = flashes.map((f) => f.color);
    expect(
      colours.length <= 3 &&
        colours.every((c, i) => c === FLASH_ORANGE || (c === FLASH_GREEN && i === colours.length - 1)),
      `flash colours ${JSON.stringify(colours)}`,
    );
    for (const f of flashes)
      expect(JSON.stringify(f.macs) === JSON.stringify([mac]) && f.durationMs === 300, `flash ${JSON.stringify(f)}`);
    await page.locator('.transport-chips').getByText('On air').waitFor({ timeout: 30000 });
    expect((await state(invoke)) === 'play', 'not playing after the countdown');
    await invoke('transport_stop');
    await page.getByTestId('play-hold').waitFor();
    expect(calls('devices_flash').length === flashes.length, 'a flash after the countdown ended');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await check('with the engine module refused, the previews stay black and the page works', async () => {
    // Refused from the page's first request on: the engine may be asked for as soon as it boots.
    let refused = 0;
    const refuseEngine = (context) =>
      context.route(/\.wasm(\?|$)/, (route) => {
        refused += 1;
        return route.abort();
      });
    const { page, context, errors, invoke } = await openPage(browser, program.url, {
      lang: 'en',
      beforeOpen: refuseEngine,
    });
    await page.getByTestId('tab-play').click();
    await page.getByTestId('play-open').waitFor();
    await invoke('transport_play', { fromMs: 0, countdownS: 0 });
    await page.locator('.transport-chips').getByText('On air').waitFor({ timeout: 30000 });
    await until(page, () => /^0:0[1-9]/.test(document.querySelector('[data-testid="show-time"]')?.textContent ?? ''));
    const lit = await page.evaluate(() => {
      const c = document.querySelector('[data-testid="preview-0"]');
      const px = c.getContext('2d')?.getImageData(0, 0, c.width, 1).data ?? [];
      return px.some((v, i) => i % 4 !== 3 && v > 0);
    });
    expect(refused > 0, 'the page asked for no engine module');
    expect(!lit, 'a preview lit without the engine');
    await page.getByTestId('pause').click();
    await page.getByRole('button', { name: 'RESUME' }).waitFor();
    await invoke('transport_stop');
    await page.getByTestId('play-hold').waitFor();
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await check('deleting the open show returns Play to the picker', async () => {
    const { page, context } = await openPage(browser, program.url, { lang: 'en' });
    await page.getByTestId('tab-shows').click();
    await page.getByTestId(`show-${entryId}`).getByTestId('show-options-button').click();
    await page.getByTestId('show-delete').click();
    await page.getByTestId('confirm-delete').getByTestId('confirm-yes').click();
    await page.getByTestId('shows-empty').waitFor();
    await page.getByTestId('tab-play').click();
    await page.getByTestId('play-picker').waitFor();
    await context.close();
  });
  await check('preparing a show the props lack uploads it, with its progress, then all ready', async () => {
    const size = SIZES[0];
    const { page, context, errors, invoke, calls, sentCommand } = await openPage(browser, program.url, { lang: 'en' });
    await page.getByTestId('tab-shows').click();
    await page.getByTestId('shows-empty').waitFor();
    const entry = await invoke('library_import_path', { path: freshFile });
    expect(entry?.id, `import gave ${JSON.stringify(entry)}`);
    await page.getByTestId(`show-${entry.id}`).getByTestId('show-row-open').click();
    await page.getByTestId('play-open').waitFor();
    await page.getByTestId('slot-0').click();
    const sheet = page.getByTestId('assign-sheet');
    await sheet.waitFor();
    await sheet.locator('[data-testid^="assign-"]').first().click();
    await until(page, () => !document.querySelector('[data-testid="assign-sheet"]'));
    await page.getByTestId('prepare').waitFor();
    expect((await page.getByTestId('ready-line').textContent()) === 'Not prepared yet', 'the show reads as prepared');
    await shot(page, '11-not-prepared', size, 'en');
    // What the ready card and the slot card show while the upload runs, however briefly.
    await page.evaluate(() => {
      window.__seen = { lines: new Set(), bar: false };
      const note = () => {
        const line = document.querySelector('[data-testid="ready-line"]')?.textContent;
        if (line) window.__seen.lines.add(line);
        if (document.querySelector('[data-testid="slot-0"] .slot-progress')) window.__seen.bar = true;
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByTestId('prepare').click();
    const prepared = await sentCommand('preflight_run');
    expect(prepared.at(-1)?.args?.force === false, `preflight_run ${JSON.stringify(prepared.at(-1)?.args)}`);
    await page.getByTestId('ready-title').filter({ hasText: 'All ready' }).waitFor({ timeout: 120000 });
    await shot(page, '12-uploaded', size, 'en');
    const seen = await page.evaluate(() => ({ lines: [...window.__seen.lines], bar: window.__seen.bar }));
    expect(
      seen.lines.some((l) => l.startsWith('Uploading…')),
      `the ready card never showed the upload: ${JSON.stringify(seen)}`,
    );
    // The card reads "All ready" from the preparation's own check; the session's `loaded` follows
    // the prop's next report of the show it holds, which may come a moment later.
    let slot = null;
    for (const end = Date.now() + 20000; ; await page.waitForTimeout(100)) {
      slot = (await invoke('session_get'))?.slots?.[0];
      if (slot?.loaded === true || Date.now() > end) break;
    }
    expect(slot?.loaded === true, `slot 0 after the upload: ${JSON.stringify(slot)}`);
    // The page learns of it from the session event that follows, which a busy machine delivers a
    // moment after the answer above.
    await until(page, () =>
      (document.querySelector('[data-testid="ready-line"]')?.textContent ?? '').startsWith('1/1'),
    ).catch(() => {});
    const line = await page.getByTestId('ready-line').textContent();
    expect(line.startsWith('1/1'), `the ready line is not 1/1: ${JSON.stringify(line)}`);
    expect(calls('preflight_run').length === 1, 'Prepare sent more than one preflight_run');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  await browser.close();
  await stopProgram(program);
}

finish();
