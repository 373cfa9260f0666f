// Show control against the program in its loopback mode with simulated props: OSC switched on
// from the Settings screen with oscdump's port as the status feedback, `oscsend /lf/go` starts the
// open show, oscdump receives the status messages, and the Play screen's strip shows the OSC chip;
// then timecode out switched on, and tshark's capture of the Art-Net port holds ArtTimeCode packets
// naming the paused show's time that the strip's TC chip shows.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN, writes the show
// bundle and says where in LF_LAN_SHOW and LF_LAN_HOST_IP.
//
// Usage: node e2e/program_showctl.mjs <lf-stagehand> <artefact folder>
import { spawn, spawnSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { checks } from './checks.mjs';
import { axe, launch, openPage as openHarnessPage } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp) {
  console.error('usage (inside program_sim_lan): program_showctl.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

/** A free UDP port on 127.0.0.1 (bound once and released). */
const freePort = () =>
  new Promise((ok) => {
    const s = createSocket('udp4');
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

const browser = await launch();
let program = null;
let dump = null;
try {
  await check('OSC on from Settings: /lf/go from oscsend starts the show, oscdump gets the status', async () => {
    const oscPort = await freePort();
    const feedbackPort = await freePort();
    // oscdump prints one line per message it receives.
    const lines = [];
    let onLine = () => undefined;
    dump = spawn('oscdump', ['-L', String(feedbackPort)], { stdio: ['ignore', 'pipe', 'inherit'] });
    createInterface({ input: dump.stdout }).on('line', (l) => {
      lines.push(l);
      onLine();
    });
    program = await startProgram(programPath, { interfaceIp: hostIp, mdns: false, language: 'en' });
    const { page, context, errors, invoke, calls } = await openHarnessPage(browser, program.url, { policy: true });
    const entry = await invoke('library_import_path', { path: showFile });
    await invoke('show_open', { id: entry.id });

    await page.getByTestId('tab-more').click();
    await page.getByTestId('screen-more').getByRole('button', { name: 'Settings' }).click();
    const section = page.getByTestId('showctl-section');
    await section.waitFor({ timeout: 30000 });
    await page.getByTestId('sc-osc-port').fill(String(oscPort));
    await page.getByTestId('sc-feedback').fill(`127.0.0.1:${feedbackPort}`);
    await section.getByRole('switch', { name: 'OSC control' }).click();
    await section
      .getByText(`UDP ${oscPort}`)
      .waitFor({ timeout: 20000 })
      .catch(async (e) => {
        const v = await invoke('showctl_get');
        throw new Error(
          `${e.message}; sent ${JSON.stringify(calls('showctl_set'))}; status ${JSON.stringify(v.status).slice(0, 600)}`,
        );
      });
    await page.screenshot({ path: join(artefacts, 'program-showctl-osc.png'), fullPage: true });
    const serious = await axe(page).catch(() => []);
    expect(serious.length === 0, `axe on Settings: ${JSON.stringify(serious)}`);
    const stored = await invoke('showctl_get');
    expect(
      stored.settings.osc.enabled && stored.settings.osc.feedback.join() === `127.0.0.1:${feedbackPort}`,
      `stored OSC settings: ${JSON.stringify(stored.settings.osc)}`,
    );

    const send = spawnSync('oscsend', ['127.0.0.1', String(oscPort), '/lf/go'], { encoding: 'utf8' });
    expect(send.status === 0, `oscsend: ${send.stderr}`);
    await page.waitForFunction(
      async () => (await window.__LF_SHELL__.invoke('transport_get', {})).state === 'play',
      null,
      { timeout: 30000 },
    );
    await new Promise((ok, fail) => {
      const guard = setTimeout(() => fail(new Error(`oscdump got no status: ${lines.join(' | ')}`)), 20000);
      const seen = () => {
        if (!lines.some((l) => l.includes('/lf/status'))) return;
        clearTimeout(guard);
        ok();
      };
      onLine = seen;
      seen();
    });

    await page.getByTestId('tab-play').click();
    const strip = page.getByTestId('showctl-strip');
    await strip.waitFor({ timeout: 20000 });
    const text = (await strip.textContent()) ?? '';
    expect(text.includes(`OSC :${oscPort}`), `the strip reads ${text}`);
    await page.screenshot({ path: join(artefacts, 'program-showctl-strip.png') });
    await invoke('transport_stop', {});
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await check('timecode out on from Settings: tshark sees ArtTimeCode with the time the strip shows', async () => {
    const { page, context, errors, invoke } = await openHarnessPage(browser, program.url, { policy: true });
    await invoke('transport_stop', {});
    await page.getByTestId('tab-more').click();
    await page.getByTestId('screen-more').getByRole('button', { name: 'Settings' }).click();
    const section = page.getByTestId('showctl-section');
    await section.waitFor({ timeout: 30000 });
    await page.getByTestId('sc-target').fill('127.0.0.1');
    await section.getByRole('radiogroup', { name: 'Art-Net timecode out' }).getByRole('radio', { name: 'On' }).click();
    await page.waitForFunction(
      async () => (await window.__LF_SHELL__.invoke('showctl_get', {})).status.timecodeRunning,
      null,
      { timeout: 20000 },
    );
    // Paused, the show time holds: the strip and the packets must name the same second.
    await invoke('transport_play', { fromMs: 5000, countdownS: 0 });
    await page.waitForFunction(
      async () => (await window.__LF_SHELL__.invoke('transport_get', {})).state === 'play',
      null,
      { timeout: 20000 },
    );
    await invoke('transport_pause', {});
    await page.getByTestId('tab-play').click();
    const chip = page.getByTestId('showctl-strip').getByText(/^TC \d/);
    await chip.waitFor({ timeout: 20000 });
    // The strip follows the paused time once its next report arrives (later on a busy machine):
    // its text is read once it holds still for a second.
    let shown = '';
    for (let settled = 0, i = 0; settled < 2 && i < 60; i++) {
      const now = ((await chip.textContent()) ?? '').replace('TC ', '');
      settled = now === shown ? settled + 1 : 0;
      shown = now;
      await page.waitForTimeout(500);
    }
    // tshark on the loopback link: ten packets to the Art-Net port, their payloads as hex.
    const shark = spawn(
      'tshark',
      ['-i', 'lo', '-f', 'udp port 6454', '-c', '10', '-T', 'fields', '-e', 'udp.payload'],
      {
        stdio: ['ignore', 'pipe', 'ignore'],
      },
    );
    const payloads = [];
    createInterface({ input: shark.stdout }).on('line', (l) => payloads.push(l.trim()));
    // The bound only guards a hang: tshark's own start can take half a minute on a busy machine.
    await new Promise((ok) => {
      const guard = setTimeout(ok, 120000);
      shark.on('exit', () => {
        clearTimeout(guard);
        ok();
      });
    });
    shark.kill();
    // ArtTimeCode: "Art-Net\0", opcode 0x9700 little-endian, then frames, seconds, minutes, hours.
    const codes = payloads
      .map((h) => Buffer.from(h.replace(/:/g, ''), 'hex'))
      .filter((b) => b.length >= 19 && b.toString('latin1', 0, 7) === 'Art-Net' && b.readUInt16LE(8) === 0x9700)
      .map((b) => ({ f: b[14], s: b[15], m: b[16], h: b[17] }));
    expect(codes.length > 0, `tshark decoded no ArtTimeCode among ${payloads.length} packets`);
    const secs = (c) => c.h * 3600 + c.m * 60 + c.s;
    const [hh, mm, ss] = shown.split(/[:;.]/).map(Number);
    const strip = hh * 3600 + mm * 60 + ss;
    expect(
      codes.length > 0 && codes.every((c) => secs(c) === strip),
      `strip ${shown}, packets ${JSON.stringify(codes.slice(0, 3))}`,
    );
    await page.screenshot({ path: join(artefacts, 'program-showctl-timecode.png') });
    await invoke('transport_stop', {});
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  dump?.kill();
  if (program) await stopProgram(program);
  await browser.close();
}
finish();
