// The program in its loopback mode playing a show to simulated props, seen in chromium: the
// Play button shows the running show time, and with the controller port taken by another
// socket the port-conflict banner names the fallback port the back end reports. Screenshots of
// both go to the artefact folder.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN, writes the show
// bundle and says where in LF_LAN_SHOW, LF_LAN_HOST_IP and LF_LAN_PROPS; the file
// props-playing beside the bundle appears once every prop plays the program's show.
//
// Usage: node e2e/program_show.mjs <lf-stagehand> <artefact folder>
import { createSocket } from 'node:dgram';
import { existsSync, mkdirSync, watch } from 'node:fs';
import { dirname, join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, watchBoot } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp) {
  console.error('usage (inside program_sim_lan): program_show.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const CONTROLLER_PORT = 45455; // the program's controller port
const SHOW_TIME = /^\d+:\d{2}$/;

const { check, expect, finish } = checks();

// Resolves once `file` exists; the bound only guards against a hang.
function appears(file, boundMs, what) {
  return new Promise((ok, fail) => {
    const watcher = watch(dirname(file), () => {
      if (existsSync(file)) done(null);
    });
    const guard = setTimeout(() => done(new Error(`${what}: not within ${boundMs} ms`)), boundMs);
    const done = (e) => {
      clearTimeout(guard);
      watcher.close();
      e ? fail(e) : ok();
    };
    if (existsSync(file)) done(null);
  });
}

const browser = await launch();

async function openPage(url) {
  const context = await browser.newContext({
    viewport: { width: 440, height: 900 },
    locale: 'en-GB',
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const u = new URL(url);
  u.searchParams.set('lang', 'en');
  // The show is driven from the screens: the first-start introduction stays closed.
  u.searchParams.set('intro', '0');
  const boot = watchBoot(page);
  await page.goto(u.toString());
  await boot.shown(20000);
  // Through the page's own bridge, as the page calls the back end.
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__LF_SHELL__.invoke(n, a), [name, args]);
  return { page, context, errors, invoke };
}

// Imports, opens and plays the show in `program`, and checks the Play button while it plays.
async function playing(program) {
  const { page, context, errors, invoke } = await openPage(program.url);
  const entry = await invoke('library_import_path', { path: showFile });
  expect(entry?.id, `the import gave ${JSON.stringify(entry)}`);
  await invoke('show_open', { id: entry.id });
  const label = page.getByTestId('tab-play').locator('.play-label');
  expect((await label.textContent()) === 'Play', `before playing the label was "${await label.textContent()}"`);
  const played = Date.now();
  await invoke('transport_play', { fromMs: 0, countdownS: 0 });
  await appears(join(dirname(showFile), 'props-playing'), 60000, 'every prop playing the show');
  // The label follows the transport: wait for a time past the first second.
  await page
    .getByTestId('tab-play')
    .locator('.play-label', { hasText: /^(?!0:00$)\d+:\d{2}$/ })
    .waitFor({ timeout: 60000 });
  const text = (await label.textContent()) ?? '';
  expect(SHOW_TIME.test(text) && text !== '0:00', `the label was "${text}"`);
  const [m, s] = text.split(':').map(Number);
  const shownMs = (m * 60 + s) * 1000;
  expect(shownMs <= Date.now() - played, `the label ${text} is ahead of the time since play`);
  const status = await invoke('transport_get');
  expect(status?.state === 'play', `the transport is ${JSON.stringify(status)}`);
  await page.screenshot({ path: join(artefacts, 'play-button-show-time-440x900-program.png') });
  console.log(`     Play button: ${text}`);
  expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
  await context.close();
}

// The controller on the LAN's host side; English stored already, so the page asks for no change.
const settings = { interfaceIp: hostIp, mdns: false, language: 'en' };
let program = null;
let taker = null;
try {
  await check('playing to the props, the Play button shows the running show time', async () => {
    program = await startProgram(programPath, settings);
    try {
      await playing(program);
    } finally {
      // The second start needs the controller port free again.
      await stopProgram(program);
      program = null;
    }
  });
  await check('with the controller port taken, the banner names the fallback port', async () => {
    taker = createSocket({ type: 'udp4', reuseAddr: false });
    await new Promise((ok, fail) => {
      taker.once('error', fail);
      taker.bind(CONTROLLER_PORT, '0.0.0.0', ok);
    });
    program = await startProgram(programPath, settings);
    const { page, context, errors, invoke } = await openPage(program.url);
    const banner = page.getByTestId('banner-port');
    await banner.waitFor({ timeout: 20000 });
    const net = await invoke('net_status');
    const fallback = net?.portConflict?.fallbackPort;
    expect(Number.isInteger(fallback) && fallback !== CONTROLLER_PORT, `net_status: ${JSON.stringify(net)}`);
    expect(net.localPort === fallback, `local port ${net.localPort}, fallback ${fallback}`);
    const title = (await banner.locator('strong').textContent()) ?? '';
    expect(title.includes(String(CONTROLLER_PORT)), `banner title "${title}"`);
    const body = (await banner.locator('p').first().textContent()) ?? '';
    const want = `Prop discovery is limited (fallback port ${fallback}). Close the other program and connect again:`;
    expect(body === want, `banner text "${body}"`);
    await page.screenshot({ path: join(artefacts, 'port-conflict-banner-440x900-program.png') });
    console.log(`     banner: fallback port ${fallback}`);
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  await browser.close();
  await stopProgram(program);
  taker?.close();
}

finish();
