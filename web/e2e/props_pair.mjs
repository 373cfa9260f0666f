// The pairing screen in chromium against the program in its loopback mode, its Bluetooth through
// BlueZ as python3-dbusmock plays it on a private system bus (the bluez5 template with the Improv
// props of ble/testing/improv_bluez_mock.py): the scan lists the mock's Improv props and not the
// other device, Blink writes the identify request to the prop, "Join Wi-Fi" sends the typed
// network to it and shows the address it answers, a prop that cannot join gives the error toast
// with its reason and can be sent again, and the network name is kept while the password is not. Screenshots in both languages.
//
// Usage: node e2e/props_pair.mjs <lf-stagehand> <artefact folder>
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { checks } from './checks.mjs';
import { launch, openPage, SIZES } from './harness.mjs';
import { axeClean } from './props_support.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: props_pair.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();
const run = promisify(execFile);
const template = fileURLToPath(new URL('../../ble/testing/improv_bluez_mock.py', import.meta.url));

// The private system bus, and BlueZ mocked on it.
const dir = mkdtempSync(join(tmpdir(), 'lf-pair-bus-'));
const address = `unix:path=${dir}/bus`;
writeFileSync(
  join(dir, 'bus.conf'),
  '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
    `<busconfig><type>system</type><listen>${address}</listen><auth>EXTERNAL</auth>` +
    '<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/>' +
    '<allow send_destination="*"/><allow receive_type="*"/></policy></busconfig>\n',
);
const children = [];
function started(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'inherit'] });
  children.push(child);
  return child;
}
const gdbus = (path, method, ...args) =>
  run('gdbus', ['call', '--address', address, '-d', 'org.bluez', '-o', path, '-m', method, ...args]);
const devicePath = (mac) => `/org/bluez/hci0/dev_${mac.replaceAll(':', '_')}`;
const writes = async (mac) => (await gdbus('/', 'org.lumaforge.ImprovMock.ImprovWrites', devicePath(mac))).stdout;

// Asks until the mock answers on the bus; the bound guards against a mock that never comes up.
async function mockUp() {
  const end = Date.now() + 30000;
  for (;;) {
    try {
      await gdbus('/', 'org.freedesktop.DBus.Peer.Ping');
      return;
    } catch (e) {
      if (Date.now() > end) throw new Error(`the mocked BlueZ never answered: ${e.message}`);
    }
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

const OK_PROP = 'AA:BB:CC:00:00:01';
const FAILING_PROP = 'AA:BB:CC:00:00:02';
const SSID = 'Stage WiFi';
const PASSWORD = 'secret-pass-42';

let program = null;
let browser = null;
try {
  started('dbus-daemon', ['--nofork', `--config-file=${join(dir, 'bus.conf')}`]);
  // dbus-daemon opens its socket before it answers; the mock's own connection is the readiness.
  started('/usr/bin/python3', ['-m', 'dbusmock', '--system', '-t', 'bluez5'], {
    DBUS_SYSTEM_BUS_ADDRESS: address,
  });
  await mockUp();
  await gdbus('/', 'org.freedesktop.DBus.Mock.AddTemplate', `'${template}'`, '{}');
  await gdbus('/', 'org.bluez.Mock.AddAdapter', "'hci0'", "'lf-host'");
  for (const [mac, name, rssi, scenario] of [
    [OK_PROP, 'Poi A', -48, 'ok'],
    [FAILING_PROP, 'Poi B', -71, 'wifi-error'],
  ]) {
    await gdbus(
      '/',
      'org.lumaforge.ImprovMock.AddImprovDevice',
      "'hci0'",
      `'${mac}'`,
      `'${name}'`,
      '--',
      `${rssi}`,
      'true',
      '[2, 1]',
      "''",
    );
    await gdbus('/', 'org.lumaforge.ImprovMock.ImprovScenario', devicePath(mac), `'${scenario}'`);
  }
  // A device that is no Improv prop stays out of the list.
  await gdbus('/', 'org.bluez.Mock.AddDevice', "'hci0'", "'AA:BB:CC:00:00:09'", "'Headphones'");

  process.env.DBUS_SYSTEM_BUS_ADDRESS = address;
  program = await startProgram(programPath, { mdns: false, language: 'en' });
  browser = await launch();

  await check('the scan lists the Improv props; Blink and Join Wi-Fi reach them; a failed join says so', async () => {
    const { page, context, errors, sentCommand } = await openPage(browser, program.url);
    await page.getByTestId('tab-props').click();
    await page.getByTestId('to-pair').click();
    await page.getByTestId('pair-ssid').fill(`  ${SSID} `);
    await page.getByTestId('pair-password').fill(PASSWORD);
    await page.getByTestId('pair-name').fill(' Left poi ');
    await page.getByTestId('pair-scan').click();
    // A scan takes its 6 s; the bound guards against a hang.
    await page.getByTestId('pair-row').nth(1).waitFor({ timeout: 30000 });
    const rows = await page.getByTestId('pair-row').allTextContents();
    expect(rows.length === 2, `rows: ${JSON.stringify(rows)}`);
    expect(rows[0].includes('Poi A') && rows[0].includes('-48 dBm'), `the strongest first: ${rows[0]}`);
    expect(!rows.some((r) => r.includes('Headphones')), 'a device without Improv is listed');
    // The Improv state the props advertise (2: ready).
    expect(
      rows.every((r) => r.includes('ready')),
      `the state chips: ${JSON.stringify(rows)}`,
    );

    const ok = page.getByTestId('pair-row').filter({ hasText: 'Poi A' });
    await ok.getByRole('button', { name: 'Blink' }).click();
    await sentCommand('ble_identify');
    // The Improv identify request (command 2, no data).
    const identify = async () => (await writes(OK_PROP)).includes('020002');
    for (let i = 0; !(await identify()); i++) {
      if (i > 300) throw new Error(`no identify written: ${await writes(OK_PROP)}`);
      await page.waitForTimeout(100);
    }

    await ok.getByTestId('pair-join').click();
    await ok.getByTestId('pair-url').waitFor({ timeout: 60000 });
    const url = await ok.getByTestId('pair-url').textContent();
    expect(url === 'http://192.168.4.21', `the prop's address: ${url}`);
    await page
      .locator('[data-testid="toast"]')
      .filter({ hasText: `Connected! ${url}` })
      .waitFor();
    const sent = (await sentCommand('ble_provision')).at(-1).args?.args;
    expect(
      sent?.ssid === SSID && sent?.password === PASSWORD && sent?.name === 'Left poi',
      `ble_provision sent ${JSON.stringify(sent)}`,
    );
    // The Wi-Fi settings request carries the trimmed network name and the password as typed.
    const hex = (t) => Buffer.from(t).toString('hex');
    const written = await writes(OK_PROP);
    expect(written.includes(hex(SSID)) && written.includes(hex(PASSWORD)), `the prop was written ${written}`);
    expect((await page.getByTestId('pair-name').inputValue()) === '', 'the prop name stays after a join');
    await page.screenshot({ path: join(artefacts, 'props-pair-joined-440x900-en.png') });

    const failing = page.getByTestId('pair-row').filter({ hasText: 'Poi B' });
    // The program refuses the command with the prop's Improv error: the error toast, and no address.
    const warned = [];
    page.on('console', (m) => warned.push(m.text()));
    await failing.getByTestId('pair-join').click();
    await page.locator('[data-testid="toast"].error').waitFor({ timeout: 60000 });
    expect(
      warned.some((w) => w.includes('unable to connect to the Wi-Fi network')),
      `the error's detail: ${warned.join('; ')}`,
    );
    await failing.getByTestId('pair-join').filter({ hasText: 'Join Wi-Fi' }).waitFor();
    expect(!(await failing.getByTestId('pair-url').count()), 'a failed join shows an address');
    // A prop can be sent again. The first "Connected!" toast may have timed out by then (a busy
    // machine), so the new one is counted as it is added.
    await page.evaluate((text) => {
      window.__lfConnectedToasts = 0;
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const n of c.addedNodes) {
            if (n.nodeType !== 1) continue;
            const found = n.matches('[data-testid="toast"]') ? [n] : [...n.querySelectorAll('[data-testid="toast"]')];
            for (const t of found) if (t.textContent.includes(text)) window.__lfConnectedToasts++;
          }
      }).observe(document.body, { childList: true, subtree: true });
    }, `Connected! ${url}`);
    await ok.getByTestId('pair-join').click();
    await page.waitForFunction(() => window.__lfConnectedToasts > 0, undefined, { timeout: 60000 });

    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lf.stagehand.pairWifi') ?? 'null'));
    expect(stored?.ssid === SSID, `the stored network: ${JSON.stringify(stored)}`);
    const everything = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(!everything.includes(PASSWORD), 'the password is in local storage');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await check('the found props in both sizes and languages, with axe; the stored network comes back', async () => {
    for (const size of SIZES)
      for (const lang of ['en', 'cs']) {
        const { page, context } = await openPage(browser, program.url, { size, lang });
        await page.evaluate((s) => localStorage.setItem('lf.stagehand.pairWifi', JSON.stringify({ ssid: s })), SSID);
        await page.reload();
        await page.getByTestId('tab-props').click();
        await page.getByTestId('to-pair').click();
        expect((await page.getByTestId('pair-ssid').inputValue()) === SSID, 'the stored network is not filled in');
        await page.getByTestId('pair-scan').click();
        await page.getByTestId('pair-row').nth(1).waitFor({ timeout: 30000 });
        await page.screenshot({ path: join(artefacts, `props-pair-found-${size.width}x${size.height}-${lang}.png`) });
        await axeClean(page, expect, `pairing (${lang}, ${size.width})`);
        await context.close();
      }
  });
} finally {
  await browser?.close();
  await stopProgram(program);
  for (const child of children.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    await new Promise((ok) => {
      child.once('exit', ok);
      child.kill('SIGTERM');
    });
  }
  rmSync(dir, { recursive: true, force: true });
}
finish();
