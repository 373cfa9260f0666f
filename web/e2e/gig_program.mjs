// Gig mode in chromium against the program in its loopback mode, with simulated props on a LAN
// of their own: a set list of the props' show and a show they lack, made in the editor,
// preflighted and run — GO by keyboard, the first show run to its end, and after the gap every
// assigned prop holds the next item's show. Then two programs in one namespace (the second on
// its fallback UDP port): the primary allows remotes and shows a pairing code on its Settings
// screen, the remote enters 127.0.0.1 and that code, pairs, and its GO starts the primary's show.
//
// Runs inside program_sim_lan with LF_LAN_HTTP=1 (tests/program_e2e), which makes the props' LAN
// and writes both shows.
//
// Usage: node e2e/gig_program.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, SIZES, until } from './harness.mjs';
import { eventually, startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp, LF_LAN_SHOW_NEW: freshFile } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp || !freshFile) {
  console.error('usage (inside program_sim_lan with LF_LAN_HTTP=1): gig_program.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();
const settings = { interfaceIp: hostIp, mdns: false, language: 'en', countdownS: 0 };
const browser = await launch();
const size = SIZES[0];
const shot = (page, name) =>
  page.screenshot({ path: join(artefacts, `gig-program-${name}-${size.width}x${size.height}-en.png`) });

async function press(page, testId) {
  await page.getByTestId(testId).focus();
  await page.keyboard.press('Enter');
}
async function openGig(page) {
  await page.getByTestId('tab-shows').click();
  await page.getByTestId('screen-shows').getByRole('button', { name: 'Gig', exact: true }).click();
  await page.getByTestId('screen-gig').waitFor();
}

let primary = null;
let remote = null;
try {
  primary = await startProgram(programPath, settings);

  await check('a set list of two shows run on the props; after the gap every prop holds the next show', async () => {
    const { page, context, errors, invoke } = await openPage(browser, primary.url, { size, lang: 'en' });
    const first = await invoke('library_import_path', { path: showFile });
    const next = await invoke('library_import_path', { path: freshFile });
    const online = await eventually('a prop online', async () => {
      const rows = (await invoke('devices_list')).filter((d) => d.online);
      return rows.length > 0 ? rows : null;
    });
    // Both shows mapped to the first prop, so that preparing either uploads to it.
    for (const e of [next, first]) {
      await invoke('show_open', { id: e.id });
      await invoke('mapping_set', { slot: 0, mac: online[0].mac });
    }
    const macs = (await invoke('session_get')).slots.map((s) => s.mac).filter(Boolean);
    expect(macs.length > 0, 'no prop is assigned to the show');

    await openGig(page);
    await page.getByTestId('set-new').click();
    await page.getByTestId('set-name').fill('Program set');
    for (const name of [first.name, next.name]) {
      await page.getByTestId('set-add-show').click();
      await page
        .getByTestId('pick-show')
        .getByRole('button', { name: new RegExp(name) })
        .click();
      await page.getByTestId('pick-show').waitFor({ state: 'detached' });
    }
    const item = page.getByTestId('item-editor').first();
    await item.getByRole('radio', { name: 'Auto' }).click();
    for (let i = 0; i < 3; i++) await item.getByRole('button', { name: 'Gap −' }).click();
    await page.getByTestId('set-save').click();
    const card = page.getByTestId('set-card').filter({ hasText: 'Program set' });
    await card.waitFor();
    await shot(page, 'setlists');

    await card.getByTestId('set-preflight').click();
    await page.getByTestId('preflight-report').waitFor({ timeout: 180000 });
    await shot(page, 'preflight');
    const report = (await page.getByTestId('preflight-report').textContent()) ?? '';
    expect(report.includes('Every show is ready'), `preflight: ${report}`);
    await page.keyboard.press('Escape');
    await page.getByTestId('preflight-sheet').waitFor({ state: 'detached' });

    await card.getByTestId('set-start').click();
    await page.getByTestId('set-runner').waitFor();
    await until(
      page,
      () => document.querySelector('[data-testid="run-phase"]')?.textContent === 'Ready — waiting for GO',
      undefined,
      180000,
    );
    const serious = await axe(page);
    expect(serious.length === 0, `axe on the runner: ${JSON.stringify(serious)}`);
    await press(page, 'run-go');
    const playing = await eventually('the first show playing', async () => {
      const t = await invoke('transport_get');
      return t.state === 'play' ? t : null;
    });
    await shot(page, 'runner-playing');
    // The first show runs to its end from a second before it.
    await invoke('transport_seek', { ms: Math.max(0, playing.durationMs - 1000) });
    const wantShow = next.showId;
    await eventually(
      'every assigned prop holding the next show',
      async () => {
        const run = (await invoke('setlists_get')).run;
        if (!run || run.index !== 1) return false;
        const rows = await invoke('devices_list');
        return macs.every((m) => rows.find((d) => d.mac === m)?.showId === wantShow);
      },
      180000,
    );
    await until(page, () => document.querySelector('[data-testid="run-position"]')?.textContent?.trim() === '2 / 2');
    await shot(page, 'runner-next');
    // The gap's countdown starts the next show by itself. Until it has, a stop would only be
    // overtaken by that start, and ending the set leaves a playing show playing.
    await eventually('the next show started after the gap', async () => {
      const run = (await invoke('setlists_get')).run;
      return run?.index === 1 && ['playing', 'finished'].includes(run.phase);
    });
    await press(page, 'run-end');
    await press(page, 'confirm-yes');
    await page.getByTestId('setlist-tab').waitFor();
    expect((await invoke('setlists_get')).run === null, 'the set still runs');
    await invoke('transport_stop');
    expect((await invoke('transport_get')).state === 'stop', 'the show still plays');
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await check('two programs: the remote pairs with the code from the primary’s Settings and its GO plays', async () => {
    remote = await startProgram(programPath, settings);
    const p = await openPage(browser, primary.url, { size, lang: 'en' });
    const r = await openPage(browser, remote.url, { size, lang: 'en' });
    const net = await r.invoke('net_status');
    expect(net.portConflict !== null, `the second program has no fallback port: ${JSON.stringify(net)}`);
    const entry = (await p.invoke('library_list'))[0];
    await p.invoke('show_open', { id: entry.id });

    // The primary: Settings → Remote control → allow, then a pairing code.
    await p.page.getByTestId('tab-more').click();
    await p.page.getByTestId('screen-more').getByText('Settings', { exact: true }).click();
    const section = p.page.getByTestId('remote-host-section');
    await section.waitFor();
    await section.getByRole('switch').click();
    await section.getByTestId('rh-pair').click({ timeout: 30000 });
    const code = ((await section.getByTestId('rh-code').textContent()) ?? '').trim();
    expect(/^\d{3} \d{3}$/.test(code), `the code on the primary: ${code}`);
    const host = await p.invoke('remote_host_get');
    await section.scrollIntoViewIfNeeded();
    await shot(p.page, 'primary-code');

    // The remote: Gig → Remote → Enter address, 127.0.0.1 and the code as shown.
    await openGig(r.page);
    await r.page.getByTestId('gig-tab-remote').click();
    await r.page.getByTestId('remote-enter').click();
    await r.page.getByTestId('pair-host').fill('127.0.0.1');
    await r.page.getByTestId('pair-port').fill(String(host.status.port ?? 45470));
    await r.page.getByTestId('pair-code').fill(code);
    await r.page.getByTestId('pair-submit').click();
    await r.page.getByTestId('remote-mirror').waitFor({ timeout: 30000 });
    await r.page.getByTestId('mirror-go').waitFor({ timeout: 30000 });
    // GO is live once the first state push shows the primary's open show.
    await until(r.page, () => document.querySelector('[data-testid="mirror-go"]')?.disabled === false);
    await shot(r.page, 'mirror');
    await press(r.page, 'mirror-go');
    await eventually('the primary playing', async () => (await p.invoke('transport_get')).state === 'play', 30000);
    await r.page.getByTestId('remote-mirror').getByTestId('slide-stop').waitFor({ timeout: 30000 });
    await shot(r.page, 'mirror-playing');
    await p.invoke('transport_stop');
    expect(p.errors.length === 0 && r.errors.length === 0, `page errors: ${[...p.errors, ...r.errors].join('; ')}`);
    await p.context.close();
    await r.context.close();
  });
} finally {
  await browser.close();
  await stopProgram(remote);
  await stopProgram(primary);
}
finish();
