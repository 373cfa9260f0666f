// The Props tab in chromium against the program in its loopback mode, with simulated props on a
// LAN of their own: every prop listed, Blink, Rename (the prop reports the new name), the
// self-test toast, reboot and forget; the network key generated and two props protected with it
// (their chips say "Key set" and an untokened curl PUT to them is refused with 401); the legacy and
// show-box polls stop when their screen is left; keyboard only through a prop's sheet and the
// radio form; screenshots of the list, the sheets, pairing and the show box at 440x900 and
// 1400x900 in Czech and English, and axe on each.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN and says where in
// LF_LAN_HOST_IP and LF_LAN_PROPS.
//
// Usage: node e2e/props_road.mjs <lf-stagehand> <artefact folder>
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { checks } from './checks.mjs';
import { launch, leaveForHome, openPage, SIZES, until } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { axeClean as checkAxe, radioToNetKey } from './props_support.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_HOST_IP: hostIp, LF_LAN_PROPS: propsText } = process.env;
if (!programPath || !artefacts || !hostIp || !propsText) {
  console.error('usage (inside program_sim_lan): props_road.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
const PROPS = Number(propsText);
const run = promisify(execFile);
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const settings = { interfaceIp: hostIp, mdns: false, language: 'en', legacyBridge: true };
const program = await startProgram(programPath, settings);
const browser = await launch();
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `props-${name}-${size.width}x${size.height}-${lang}.png`) });

const axeClean = (page, where) => checkAxe(page, expect, where);

// Opens the Props tab and waits until every prop is listed online.
async function propsTab(page) {
  await page.getByTestId('tab-props').click();
  await page.getByTestId('screen-devices').waitFor();
  await until(
    page,
    (n) => document.querySelectorAll('[data-testid="prop-card"]:not(.offline)').length >= n,
    PROPS,
    60000,
  );
}
// The toasts' texts and the key rows, for the message of a failed wait.
async function waitOr(page, locator, timeout, what) {
  try {
    await locator.waitFor({ timeout });
  } catch {
    const seen = await page.evaluate(() =>
      ['toast', 'nk-row'].map((id) =>
        [...document.querySelectorAll(`[data-testid="${id}"]`)].map((r) => r.textContent),
      ),
    );
    throw new Error(`${what}: toasts and key rows ${JSON.stringify(seen)}`);
  }
}
// Waits until the radio sheet has read the prop's settings; a read error fails with its text.
async function radioRead(page) {
  const sheet = page.getByTestId('radio-sheet');
  await sheet
    .locator('[data-testid="radio-now"], [data-testid="radio-unsupported"], [data-testid="radio-error"]')
    .first()
    .waitFor({ timeout: 30000 });
  const error = sheet.getByTestId('radio-error');
  if (await error.count()) throw new Error(`the radio read failed: ${await error.textContent()}`);
}
const errorToasts = (page) => page.locator('[data-testid="toast"].error').count();

try {
  await check('the list, every sheet, pairing and the show box in both sizes and languages, with axe', async () => {
    for (const size of SIZES) {
      for (const lang of ['en', 'cs']) {
        const { page, context, errors } = await openPage(browser, program.url, { size, lang });
        await propsTab(page);
        await shot(page, '1-list', size, lang);
        await axeClean(page, `the list (${lang}, ${size.width})`);
        await page.getByTestId('prop-card').first().locator('button').first().click();
        await page.getByTestId('security-chips').waitFor({ timeout: 30000 });
        await shot(page, '2-sheet', size, lang);
        await axeClean(page, 'the prop sheet');
        await page.getByTestId('open-radio').click();
        await radioRead(page);
        await shot(page, '3-radio', size, lang);
        await axeClean(page, 'the radio sheet');
        await radioToNetKey(page, expect, (name) => shot(page, name, size, lang));
        await page.getByTestId('to-pair').click();
        await page.getByTestId('pair-screen').waitFor();
        await shot(page, '5-pair', size, lang);
        await axeClean(page, 'pairing');
        await page.getByTestId('tab-props').click();
        await page.getByTestId('to-box').click();
        await page.getByTestId('box-screen').waitFor();
        await shot(page, '6-box', size, lang);
        await axeClean(page, 'the show box');
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      }
    }
  });

  await check(
    'a generated key shows its fingerprint; two protected props say "Key set" and refuse an untokened PUT',
    async () => {
      const { page, context, invoke } = await openPage(browser, program.url);
      await propsTab(page);
      await page.getByTestId('open-netkey').click();
      await page.getByTestId('nk-generate').click();
      const net = await (async () => {
        for (;;) {
          const n = await invoke('net_status');
          if (n?.key?.keySet) return n;
          await page.waitForTimeout(100);
        }
      })();
      await page
        .getByTestId('nk-state')
        .filter({ hasText: `Key set · ${net.key.fingerprint}` })
        .waitFor();
      const rows = page.getByTestId('nk-row');
      const macs = [await rows.nth(0).getAttribute('data-mac'), await rows.nth(1).getAttribute('data-mac')];
      for (const m of macs)
        await page.locator(`[data-testid="nk-row"][data-mac="${m}"] input[type="checkbox"]`).check();
      await page.getByTestId('nk-protect').click();
      for (const m of macs)
        await waitOr(
          page,
          page
            .locator(`[data-testid="nk-row"][data-mac="${m}"] [data-testid="nk-chip"]`)
            .filter({ hasText: 'Key set' }),
          60000,
          `${m} not "Key set"`,
        );
      const devices = await invoke('devices_list');
      for (const m of macs) {
        const d = devices.find((r) => r.mac === m);
        // curl as any client on the show network would send it: no token.
        const { stdout: status } = await run('curl', [
          '-s',
          '-o',
          '/dev/null',
          '-w',
          '%{http_code}',
          '-X',
          'PUT',
          '-H',
          'content-type: application/json',
          '--data',
          '{}',
          `http://${d.ip}:${d.httpPort}/api/config`,
        ]);
        expect(status === '401', `untokened curl PUT to ${m} answered ${status}`);
      }
      await shot(page, '7-protected', SIZES[0], 'en');
      await context.close();
    },
  );

  await check('keyboard: open a prop, rename, walk the radio form', async () => {
    const { page, context, sentCommand } = await openPage(browser, program.url);
    await propsTab(page);
    await page.getByTestId('prop-card').first().locator('button').first().focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('prop-sheet').waitFor();
    await page.getByTestId('rename').focus();
    await page.keyboard.press('Enter');
    // The field takes the focus from its sheet on the next frame; keys typed before then go to the
    // sheet, and the Enter after them submits nothing.
    await until(page, () => document.activeElement?.dataset.testid === 'prompt-input');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Keyboard prop');
    await page.keyboard.press('Enter');
    await sentCommand('device_rename');
    await page.getByTestId('open-radio').focus();
    await page.keyboard.press('Enter');
    await radioRead(page);
    // The simulated props run a firmware without the router-less mode: their sheet has no form.
    if (await page.getByTestId('radio-unsupported').count()) {
      console.log('     the simulated props have no router-less mode: the radio form is walked in the unit tests');
    } else {
      await page.getByTestId('radio-channel').waitFor();
      await page.getByRole('radio', { name: 'ESP-NOW (show box)' }).focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('radio-warnings').locator('[data-warning="leave"]').waitFor();
      await page.getByTestId('radio-channel').focus();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('14');
      await page.getByTestId('radio-invalid').waitFor();
      await page.keyboard.press('Tab');
      expect(await page.getByTestId('radio-apply').isDisabled(), 'Apply enabled with channel 14');
    }
    await context.close();
  });

  await check('the legacy and show-box polls stop when their screen is left', async () => {
    const { page, context, calls, invoke } = await openPage(browser, program.url);
    await page.clock.install();
    await propsTab(page);
    await page.clock.runFor(7000);
    const legacy = calls('legacy_devices').length;
    expect(legacy >= 3, `legacy_devices read ${legacy} times in 7 s`);
    const legacyGone = await leaveForHome(page, () => calls('legacy_devices').length);
    await page.clock.runFor(9000);
    expect(calls('legacy_devices').length === legacyGone, 'the legacy poll ran on after leaving');
    // A stored address that answers nothing: the screen opens connected and polls all the same.
    await page.evaluate(() => localStorage.setItem('lf.stagehand.showbox.address', '127.0.0.1'));
    await page.getByTestId('tab-props').click();
    await page.getByTestId('to-box').click();
    await page.getByTestId('box-disconnect').waitFor();
    await page.clock.runFor(5000);
    expect(calls('showbox_status').length >= 3, `showbox_status read ${calls('showbox_status').length} times in 5 s`);
    const box = await leaveForHome(page, () => calls('showbox_status').length);
    await page.clock.runFor(5000);
    expect(
      calls('showbox_status').length === box,
      `showbox_status after leaving: ${box} → ${calls('showbox_status').length}`,
    );
    await page.clock.resume();
    await invoke('settings_set', { settings: { ...(await invoke('settings_get')), legacyBridge: false } });
    await context.close();
  });

  await check('Blink, Rename, self-test, reboot and forget reach the props', async () => {
    const { page, context, invoke, sentCommand } = await openPage(browser, program.url);
    await propsTab(page);
    const cards = page.getByTestId('prop-card');
    const mac = await cards.first().getAttribute('data-mac');
    const card = page.locator(`[data-testid="prop-card"][data-mac="${mac}"]`);
    await card.getByTestId('blink').click();
    await sentCommand('device_identify');
    await card.locator('button').first().click();
    const sheet = page.getByTestId('prop-sheet');
    await sheet.getByTestId('rename').click();
    await page.getByTestId('prompt-input').fill('Road prop');
    await page.getByTestId('prompt-ok').click();
    // The prop takes the name and reports it in its HELLOs.
    await until(
      page,
      (m) =>
        [...document.querySelectorAll('[data-testid="prop-card"]')].some(
          (c) => c.dataset.mac === m && c.textContent.includes('Road prop'),
        ),
      mac,
      60000,
    );
    const rows = await invoke('devices_list');
    expect(rows.find((r) => r.mac === mac)?.name === 'Road prop', 'devices_list keeps the old name');
    await sheet.getByTestId('selftest').click();
    await waitOr(page, page.locator('[data-testid="toast"]').filter({ hasText: 'Self-test' }), 60000, 'no self-test');
    // A failed reboot is toasted only once its answer is in and read: the count waits for the
    // answer and a frame after it.
    const rebooted = page.waitForResponse((r) => r.url().includes('/__lf/invoke/device_reboot'));
    await sheet.getByRole('button', { name: 'Reboot' }).click();
    await sentCommand('device_reboot');
    await (await rebooted).finished();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    expect((await errorToasts(page)) === 0, 'an error toast after the prop actions');
    // Forget a prop other than the one just rebooted (this check runs last: the props come back later).
    const other = await cards.nth(1).getAttribute('data-mac');
    await page.keyboard.press('Escape');
    await page.locator(`[data-testid="prop-card"][data-mac="${other}"] button`).first().click();
    await page.getByTestId('prop-sheet').getByTestId('forget').click();
    await until(page, () => !document.querySelector('[data-testid="prop-sheet"]'));
    await sentCommand('device_forget');
    await context.close();
  });
} finally {
  await browser.close();
  await stopProgram(program);
}
finish();
