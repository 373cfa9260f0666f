// The More tab against the program in its loopback mode, seen in chromium with the program's own
// content policy: a feedback report reaches a JSON receiver on 127.0.0.1 while an inline script
// stays refused; a setting changed on the Settings screen is in settings.json and is shown again
// after a restart; while the show plays to simulated props, changing the interface gives the
// translated refusal and a screenshot link is refused with the page staying on the program.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN, writes the show
// bundle and says where in LF_LAN_SHOW and LF_LAN_HOST_IP.
//
// Usage: node e2e/program_more.mjs <lf-stagehand> <artefact folder>
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage as openHarnessPage } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp) {
  console.error('usage (inside program_sim_lan): program_more.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

// The feedback receiver: takes JSON POSTs (answering the page's preflight) and keeps the bodies.
const received = [];
let onReceived = () => undefined;
const receiver = await new Promise((ok) => {
  const s = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': '*',
      'access-control-allow-headers': 'content-type',
      'access-control-allow-methods': 'POST',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      received.push({ type: req.headers['content-type'], body: JSON.parse(body) });
      res.writeHead(201, cors);
      res.end('{}');
      onReceived();
    });
  });
  s.listen(0, '127.0.0.1', () => ok(s));
});
const endpoint = `http://127.0.0.1:${receiver.address().port}/feedback`;

const browser = await launch();
// The program's own content policy applies to every page here.
const openPage = (url, init = null) => openHarnessPage(browser, url, { policy: true, init });

const toastText = (page, text) => page.getByTestId('toast').filter({ hasText: text }).first();
const settings = { interfaceIp: hostIp, mdns: false, language: 'en' };
let program = null;
try {
  await check('feedback reaches a receiver on 127.0.0.1; an inline script is still refused', async () => {
    program = await startProgram(programPath, settings);
    const { page, context, errors, invoke } = await openPage(
      program.url,
      `localStorage.setItem('lf.stagehand.feedback.endpoint', ${JSON.stringify(endpoint)});`,
    );
    const refused = await page.evaluate(
      () =>
        new Promise((ok) => {
          document.addEventListener('securitypolicyviolation', (e) => ok(e.violatedDirective), { once: true });
          window.__lfInlineRan = false;
          const s = document.createElement('script');
          s.textContent = 'window.__lfInlineRan = true;';
          document.head.appendChild(s);
        }),
    );
    expect(String(refused).startsWith('script-src'), `violated directive ${refused}`);
    expect((await page.evaluate(() => window.__lfInlineRan)) === false, 'the inline script ran');
    // The report describes the props the page knows; on a loaded machine the simulated props may
    // answer discovery only after the page is up, so the user looks at the Props tab first.
    await page.getByTestId('tab-props').click();
    await page.getByTestId('prop-card').first().waitFor({ timeout: 30000 });
    await page.getByTestId('tab-more').click();
    await page.getByTestId('screen-more').getByRole('button', { name: 'Report a bug' }).click();
    await page.getByTestId('fb-message').fill('The hoop went dark after the second song.');
    await page.getByTestId('fb-email').fill('me@example.cz');
    const got = new Promise((ok) => (onReceived = ok));
    await page.getByTestId('fb-send').click();
    await got;
    await toastText(page, 'Sent. Thank you!').waitFor();
    const r = received.at(-1);
    expect(r.type === 'application/json', `content type ${r.type}`);
    expect(
      JSON.stringify(Object.keys(r.body)) === '["type","message","email","metadata"]' && r.body.type === 'bug',
      `payload ${JSON.stringify(r.body).slice(0, 200)}`,
    );
    const info = await invoke('app_info');
    expect(
      r.body.email === 'me@example.cz' &&
        r.body.metadata.platform === info.platform &&
        r.body.metadata.diagnostics?.props?.length > 0,
      `metadata ${JSON.stringify(r.body.metadata).slice(0, 300)}`,
    );
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await check('a setting changed on the Settings screen survives a restart', async () => {
    const { page, context, invoke } = await openPage(program.url);
    await page.getByTestId('tab-more').click();
    await page.getByTestId('screen-more').getByRole('button', { name: 'Settings' }).click();
    await page.getByTestId('set-latency-plus').click();
    await page.getByTestId('set-latency-plus').click();
    await page.getByTestId('set-latency-value').filter({ hasText: '+20' }).waitFor();
    // The screen shows a change before the program has stored it; the restart comes once the
    // program answers with the stored value, as a user's next start would.
    for (const end = Date.now() + 20000; (await invoke('settings_get')).latencyOffsetMs !== 20; ) {
      if (Date.now() > end) throw new Error('the program never stored latencyOffsetMs 20');
      await page.waitForTimeout(100);
    }
    await context.close();
    const file = join(program.home, 'data', 'org.lumaforge.stagehand', 'settings.json');
    await stopProgram(program);
    program = null;
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    expect(stored.latencyOffsetMs === 20, `settings.json: ${JSON.stringify(stored)}`);
    program = await startProgram(programPath, stored);
    const again = await openPage(program.url);
    await again.page.getByTestId('tab-more').click();
    await again.page.getByTestId('screen-more').getByRole('button', { name: 'Settings' }).click();
    await again.page.getByTestId('set-latency-value').filter({ hasText: '+20' }).waitFor();
    await again.context.close();
  });

  await check('while the show plays: the interface change and a screenshot link are refused', async () => {
    const { page, context, errors, invoke } = await openPage(program.url);
    const entry = await invoke('library_import_path', { path: showFile });
    await invoke('show_open', { id: entry.id });
    await invoke('transport_play', { fromMs: 0, countdownS: 0 });
    await page
      .getByTestId('tab-play')
      .locator('.play-label', { hasText: /^\d+:\d{2}$/ })
      .waitFor({ timeout: 60000 });
    await page.getByTestId('tab-more').click();
    await page.getByTestId('screen-more').getByRole('button', { name: 'Settings' }).click();
    await page
      .getByTestId('set-interfaces')
      .getByRole('radio', { name: /All interfaces/ })
      .click();
    await toastText(page, 'Stop the show before changing the network settings.').waitFor();
    await page.screenshot({ path: join(artefacts, 'settings-refused-while-playing-440x900-program.png') });
    await page.evaluate(() => window.__lfOpenUrl('lumaforge://screenshot?lang=cs'));
    await toastText(page, 'Stop the show first').waitFor();
    const state = await page.evaluate(() => ({
      attr: document.documentElement.getAttribute('data-screenshot'),
      stored: localStorage.getItem('lf.stagehand.screenshotMode'),
      shell: window.__LF_SHELL__.kind,
      lang: document.documentElement.lang,
    }));
    expect(
      state.attr === null && state.stored === null && state.shell === 'loopback' && state.lang === 'en',
      `after the link: ${JSON.stringify(state)}`,
    );
    const t = await invoke('transport_get');
    expect(t?.state === 'play', `the transport is ${JSON.stringify(t)}`);
    await invoke('transport_stop');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  await browser.close();
  await stopProgram(program);
  receiver.close();
}

finish();
