// The Props tab, pairing and the show box in chromium against the demo back end: the list, the prop
// sheet, the radio sheet, the network key, pairing with its found props and the connected show box
// at 440x900 and 1400x900 in Czech and English with axe on each; by keyboard alone a prop opened
// and renamed, the radio form walked to a saved ESP-NOW setting, and the show box driven (a
// refused GO, a cue added and uploaded, GO), the pairing form filled and a prop joined, its
// network name kept and the password not; the show-box poll counted while its screen is on show
// and after it is left.
//
// Usage: node e2e/props_demo.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { launch, leaveForHome, openPage, roadArgs, SIZES, until, untilDemo } from './harness.mjs';
import { serve } from './serve.mjs';
import { axeClean as checkAxe, radioToNetKey } from './props_support.mjs';

const { dist, artefacts } = roadArgs('props_demo.mjs');
const { check, expect, finish } = checks();
const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `props-demo-${name}-${size.width}x${size.height}-${lang}.png`) });
const axeClean = (page, where) => checkAxe(page, expect, where);
const toast = (page, text) => page.locator('[data-testid="toast"]').filter({ hasText: text });

// Counts the page's calls of the demo back end's `names` from now on (the screens call the
// object the demo installs, so its methods are wrapped in place).
async function countCalls(page, names) {
  await page.evaluate((list) => {
    const demo = window.__lfDemo;
    window.__lfCalls = window.__lfCalls ?? {};
    for (const n of list) {
      const real = demo[n].bind(demo);
      window.__lfCalls[n] = 0;
      demo[n] = (...args) => {
        window.__lfCalls[n] += 1;
        return real(...args);
      };
    }
  }, names);
}
const callsOf = (page, name) => page.evaluate((n) => window.__lfCalls?.[n] ?? 0, name);

// Presses Tab until the focus is on an element matching `selector`; the bound says the form's
// order lost the element.
async function tabTo(page, selector, what = selector) {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  throw new Error(`Tab never reached ${what}`);
}
// Tab to the element, then Enter on it.
async function pressOn(page, selector, what = selector) {
  await tabTo(page, selector, what);
  await page.keyboard.press('Enter');
}
const focused = (page, selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);

// The prop cards whose Blink button covers their text (the list can be narrow beside a screen).
const cardOverlaps = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="prop-card"]')]
      .filter((card) => {
        const a = card.querySelector('.props-card-text')?.getBoundingClientRect();
        const b = card.querySelector('[data-testid="blink"]')?.getBoundingClientRect();
        return a && b && a.right > b.left && b.right > a.left && a.bottom > b.top && b.bottom > a.top;
      })
      .map((card) => card.dataset.mac),
  );

async function propsTab(page) {
  await page.getByTestId('tab-props').click();
  await page.getByTestId('screen-devices').waitFor();
  await until(page, () => document.querySelectorAll('[data-testid="prop-card"]:not(.offline)').length >= 2);
}
// The first online prop that is no show box, by its card.
const firstProp = (page) => page.locator('[data-testid="prop-card"]:not(.offline)').first();

try {
  await check('the list, every sheet, pairing and the show box in both sizes and languages, with axe', async () => {
    for (const size of SIZES) {
      for (const lang of ['en', 'cs']) {
        const { page, context, errors } = await openPage(browser, base, { size, lang });
        await propsTab(page);
        await shot(page, '1-list', size, lang);
        await axeClean(page, `the list (${lang}, ${size.width})`);
        await firstProp(page).locator('button').first().click();
        await page.getByTestId('security-chips').waitFor();
        await page.getByTestId('fw-images').waitFor();
        await shot(page, '2-sheet', size, lang);
        await axeClean(page, 'the prop sheet');
        await page.getByTestId('open-radio').click();
        await page.getByTestId('radio-channel').waitFor();
        await page.getByRole('radio').nth(1).click();
        await page.getByTestId('radio-warnings').locator('[data-warning="leave"]').waitFor();
        await shot(page, '3-radio', size, lang);
        await axeClean(page, 'the radio sheet');
        await radioToNetKey(page, expect, (name) => shot(page, name, size, lang));
        await page.getByTestId('to-pair').click();
        await page.getByTestId('pair-screen').waitFor();
        await page.getByTestId('pair-scan').click();
        await page.getByTestId('pair-row').nth(1).waitFor();
        await shot(page, '5-pair', size, lang);
        await axeClean(page, 'pairing');
        await page.getByTestId('tab-props').click();
        await page.getByTestId('to-box').click();
        await page.getByTestId('box-find').click();
        await page.getByTestId('box-found').first().locator('button').click();
        await page.getByTestId('box-phase').waitFor();
        await page.getByTestId('setlist-editor').waitFor();
        await shot(page, '6-box', size, lang);
        const overlaps = await cardOverlaps(page);
        expect(overlaps.length === 0, `Blink over the card's text beside the show box: ${overlaps.join(', ')}`);
        await axeClean(page, 'the show box');
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      }
    }
  });

  await check('keyboard: open a prop, rename it, walk the radio form to a saved ESP-NOW setting', async () => {
    const { page, context } = await openPage(browser, base);
    await propsTab(page);
    const mac = await firstProp(page).getAttribute('data-mac');
    await pressOn(page, `[data-testid="prop-card"][data-mac="${mac}"] .props-card-main`, 'the prop card');
    await page.getByTestId('prop-sheet').waitFor();
    await pressOn(page, '[data-testid="rename"]');
    // The field takes the focus from its sheet on the next frame.
    await until(page, () => document.activeElement?.dataset.testid === 'prompt-input');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Keyboard prop');
    await page.keyboard.press('Enter');
    await until(
      page,
      (m) =>
        document.querySelector(`[data-testid="prop-card"][data-mac="${m}"]`)?.textContent.includes('Keyboard prop'),
      mac,
    );
    expect(!(await page.getByTestId('rename-prompt').count()), 'the name prompt opened again');
    await untilDemo(page, async () => (await window.__lfDemo.devicesList()).some((d) => d.name === 'Keyboard prop'));

    await pressOn(page, '[data-testid="open-radio"]');
    await page.getByTestId('radio-channel').waitFor();
    const apply = page.getByTestId('radio-apply');
    const understood = page.getByRole('switch', { name: 'I understand: the prop leaves the router' });
    // Wi-Fi → ESP-NOW: the bold leave-router warning comes first and Apply waits for the switch.
    await pressOn(page, '[role="radio"][aria-checked="false"]', 'ESP-NOW');
    const warnings = await page
      .getByTestId('radio-warnings')
      .locator('li')
      .evaluateAll((li) => li.map((x) => x.dataset.warning));
    expect(warnings[0] === 'leave', `the warnings' order: ${warnings.join(', ')}`);
    expect(await apply.isDisabled(), 'Apply enabled before the leave-router switch');
    // A channel out of range keeps Apply off even with the switch on.
    await tabTo(page, '[data-testid="radio-channel"]');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('14');
    await page.getByTestId('radio-invalid').waitFor();
    await tabTo(page, '[role="switch"][aria-checked="false"]', 'the leave-router switch');
    await page.keyboard.press('Space');
    expect((await understood.getAttribute('aria-checked')) === 'true', 'the switch did not turn on');
    expect(await apply.isDisabled(), 'Apply enabled with channel 14');
    await page.getByTestId('radio-channel').focus();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('6');
    expect(await apply.isEnabled(), 'Apply disabled with channel 6 and the switch on');
    // Back to Wi-Fi and forth again: the confirmation is off again.
    await page.keyboard.press('Shift+Tab');
    for (let i = 0; i < 10 && !(await focused(page, '[role="radio"]')); i++) await page.keyboard.press('Shift+Tab');
    expect(await focused(page, '[role="radio"]'), 'Shift+Tab never reached the mode');
    await page.getByRole('radio', { name: 'Wi-Fi (router)' }).focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    expect((await understood.getAttribute('aria-checked')) === 'false', 'the switch stayed on over a mode change');
    expect(await apply.isDisabled(), 'Apply enabled after the mode changed');
    await tabTo(page, '[role="switch"][aria-checked="false"]', 'the leave-router switch');
    await page.keyboard.press('Space');
    await pressOn(page, '[data-testid="radio-apply"]');
    await toast(page, 'Radio settings saved, the prop reboots').waitFor();
    await until(page, () => !document.querySelector('[data-testid="radio-sheet"]'));
    const radio = await page.evaluate((m) => window.__lfDemo.deviceRadioGet(m), mac);
    expect(radio.mode === 'espnow' && radio.channel === 6, `the prop's radio: ${JSON.stringify(radio)}`);
    await context.close();
  });

  await check('keyboard: the show box found, a refused GO, a cue added and uploaded, GO plays', async () => {
    const { page, context } = await openPage(browser, base);
    await propsTab(page);
    await pressOn(page, '[data-testid="to-box"]');
    await page.getByTestId('box-screen').waitFor();
    await pressOn(page, '[data-testid="box-find"]');
    await page.getByTestId('box-found').waitFor();
    await pressOn(page, '[data-testid="box-found"] button', 'the found show box');
    await page.getByTestId('box-go').waitFor();
    await pressOn(page, '[data-testid="box-go"]');
    await toast(page, 'The show box refused: the set list is empty').waitFor();
    await tabTo(page, '[data-testid="box-pick"]');
    await page.keyboard.press('ArrowDown');
    await until(page, () => document.querySelector('[data-testid="box-pick"]').value !== '');
    await pressOn(page, '[data-testid="box-add"]');
    await page.getByTestId('box-entry').waitFor();
    await pressOn(page, '[data-testid="box-upload"]');
    await toast(page, 'Set list uploaded (1 cues)').waitFor();
    await pressOn(page, '[data-testid="box-go"]');
    await page.getByTestId('box-phase').filter({ hasText: 'Playing' }).waitFor();
    expect((await page.getByTestId('box-cue').textContent()).startsWith('Cue 1/1: '), 'no current cue');
    await context.close();
  });

  await check(
    'keyboard: the pairing form filled, a prop joins; the network name is kept, the password is not',
    async () => {
      const { page, context } = await openPage(browser, base);
      await propsTab(page);
      await pressOn(page, '[data-testid="to-pair"]');
      await page.getByTestId('pair-screen').waitFor();
      await tabTo(page, '[data-testid="pair-ssid"]');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('  Stage WiFi ');
      await page.keyboard.press('Tab');
      expect(await focused(page, '[data-testid="pair-password"]'), 'Tab from the network name misses the password');
      await page.keyboard.type('secret-pass-42');
      // The show/hide toggle follows the password field.
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      expect(
        (await page.getByTestId('pair-password').getAttribute('type')) === 'text',
        'Show left the password hidden',
      );
      await tabTo(page, '[data-testid="pair-name"]');
      await page.keyboard.type('Left poi');
      await page.keyboard.press('Tab');
      expect(await focused(page, '[data-testid="pair-scan"]'), 'Tab from the prop name misses the search');
      await page.keyboard.press('Enter');
      await page.getByTestId('pair-row').first().waitFor();
      await pressOn(page, '[data-testid="pair-join"]');
      await page.getByTestId('pair-url').waitFor();
      await toast(page, 'Connected! ').waitFor();
      expect((await page.getByTestId('pair-name').inputValue()) === '', 'the prop name stays after a join');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lf.stagehand.pairWifi') ?? 'null'));
      expect(stored?.ssid === 'Stage WiFi', `the stored network: ${JSON.stringify(stored)}`);
      const everything = await page.evaluate(() => JSON.stringify({ ...localStorage }));
      expect(!everything.includes('secret-pass-42'), 'the password is in local storage');
      await context.close();
    },
  );

  await check('the show-box poll runs while its screen is on show and connected, and stops when left', async () => {
    const { page, context } = await openPage(browser, base);
    await page.clock.install();
    await countCalls(page, ['showboxStatus']);
    await page.evaluate(() => localStorage.setItem('lf.stagehand.showbox.address', '192.168.4.1'));
    await propsTab(page);
    await page.getByTestId('to-box').click();
    await page.getByTestId('box-disconnect').waitFor();
    await page.clock.runFor(5000);
    const shown = await callsOf(page, 'showboxStatus');
    expect(shown >= 5, `showboxStatus read ${shown} times in 5 s`);
    const gone = await leaveForHome(page, () => callsOf(page, 'showboxStatus'));
    await page.clock.runFor(5000);
    const left = await callsOf(page, 'showboxStatus');
    expect(left === gone, `showboxStatus after leaving: ${gone} → ${left}`);
    // Back on the tab the screen is on show again and so is its poll.
    await page.getByTestId('tab-props').click();
    await page.getByTestId('box-screen').waitFor();
    await page.clock.runFor(3000);
    expect((await callsOf(page, 'showboxStatus')) > left, 'the poll did not come back with the screen');
    // Disconnected, the screen polls nothing.
    await page.getByTestId('box-disconnect').click();
    const off = await callsOf(page, 'showboxStatus');
    await page.clock.runFor(5000);
    expect((await callsOf(page, 'showboxStatus')) === off, 'the poll ran on after Disconnect');
    await context.close();
  });
} finally {
  await browser.close();
  server.close();
}
finish();
