// The show log and the show day against the program in its loopback mode, with simulated props
// on a LAN of their own: the later of two quick writes of a document is the one stored, a show
// played to its end is logged in the program's UI store, a plan is saved from the show-day screen,
// and after the program restarts on the same data folder the log still lists the show and the
// screen shows the plan.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN and says where in
// LF_LAN_SHOW and LF_LAN_HOST_IP.
//
// Usage: node e2e/showlog_program.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage, SIZES, until } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { openMoreRow } from './showlog_support.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp) {
  console.error('usage (inside program_sim_lan): showlog_program.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();
const settings = { interfaceIp: hostIp, mdns: false, language: 'en' };
const size = SIZES[0];
// The last seconds of the show are played: a completed show of a few seconds is logged.
const TAIL_MS = 6000;

// Asks `ask` until its answer passes `pred`; the bound only guards a hang.
async function polled(ask, pred, what, boundMs = 60000) {
  const end = Date.now() + boundMs;
  for (;;) {
    const v = await ask();
    if (pred(v)) return v;
    if (Date.now() > end) throw new Error(`${what}: the last answer was ${JSON.stringify(v)?.slice(0, 300)}`);
    await new Promise((ok) => setTimeout(ok, 200));
  }
}
// Reads `key` of the program's UI store until `pred` holds.
const storedUntil = (invoke, key, pred, what) => polled(() => invoke('ui_store_get', { key }), pred, what);

const browser = await launch();
let program = null;
let plan = null;
let logged = null;
try {
  program = await startProgram(programPath, settings);
  await check('of two quick writes of one document the later is stored, though the earlier is larger', async () => {
    const { context, page, errors } = await openPage(browser, program.url, { size, lang: 'en' });
    // The larger request takes longer to send: unless the page's calls are kept in order, the
    // smaller one, sent after it on another connection, reaches the program first.
    const stored = await page.evaluate(async () => {
      const shell = window.__LF_SHELL__;
      const out = [];
      for (let round = 0; round < 5; round++) {
        const key = `order-check-${round}`;
        await Promise.all([
          shell.invoke('ui_store_set', { key, value: { n: 1, pad: 'x'.repeat(900_000) } }),
          shell.invoke('ui_store_set', { key, value: { n: 2 } }),
        ]);
        out.push((await shell.invoke('ui_store_get', { key }))?.n);
      }
      return out;
    });
    expect(
      stored.every((n) => n === 2),
      `stored per round: ${stored.join(' ')}`,
    );
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
  await check('a show played to its end is logged; a plan is saved from the show-day screen', async () => {
    const { page, context, errors, invoke } = await openPage(browser, program.url, { size, lang: 'en' });
    const entry = await invoke('library_import_path', { path: showFile });
    expect(entry?.id, `the import gave ${JSON.stringify(entry)}`);
    const show = await invoke('show_open', { id: entry.id });
    // The show's slot mapped to one of the props (they all hold the show), so that the run is
    // logged with that prop counted.
    const online = (
      await polled(
        () => invoke('devices_list'),
        (rows) => (rows ?? []).some((d) => d.online),
        'no prop came online',
      )
    ).filter((d) => d.online);
    await invoke('mapping_set', { slot: 0, mac: online[0].mac });
    const mapped = (await invoke('session_get')).slots.filter((s) => s.mac);
    expect(mapped.length === 1 && mapped[0].mac === online[0].mac, `mapped slots: ${JSON.stringify(mapped)}`);
    const length = show?.durationMs ?? (await invoke('session_get'))?.durationMs;
    expect(length > TAIL_MS, `the open show lasts ${length} ms`);
    await invoke('transport_play', { fromMs: length - TAIL_MS, countdownS: 0 });
    const doc = await storedUntil(
      invoke,
      'showlog',
      (v) => v?.entries?.some((e) => e.kind === 'show' && e.completed),
      'no completed show logged',
    );
    logged = doc.entries.find((e) => e.kind === 'show');
    expect(
      logged.name === entry.name && logged.number === 1 && logged.props === 1,
      `the logged show: ${JSON.stringify(logged)}`,
    );
    await page.getByTestId('postshow-sheet').waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(artefacts, `showlog-program-postshow-${size.width}x${size.height}-en.png`) });
    await page.keyboard.press('Escape');
    await until(page, () => !document.querySelector('[data-testid="postshow-sheet"]'));
    await invoke('transport_stop', {});

    await openMoreRow(page, 'Show day');
    await page.getByTestId('screen-pledge').waitFor();
    await page.getByTestId('pledge-title').fill('Riverside');
    const start = await page.evaluate(() => {
      const d = new Date(Date.now() + 3 * 86_400_000);
      const p = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T19:30`;
    });
    await page.getByTestId('pledge-start').fill(start);
    await page.getByTestId('pledge-item-rehearse').click();
    plan = await storedUntil(
      invoke,
      'pledge',
      (v) => v?.title === 'Riverside' && typeof v?.showAt === 'number' && v?.done?.rehearse === true,
      'the plan was not stored',
    );
    plan.start = start;
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });

  await stopProgram(program);
  program = await startProgram(programPath, null, { home: program.home });
  await check('after a restart the log lists the show and the show-day screen shows the plan', async () => {
    expect(logged && plan, 'nothing was stored before the restart');
    const { page, context, errors, invoke } = await openPage(browser, program.url, { size, lang: 'en' });
    const doc = await invoke('ui_store_get', { key: 'showlog' });
    expect(
      doc?.entries?.some((e) => e.id === logged.id),
      `the log after the restart: ${JSON.stringify(doc)}`,
    );
    await openMoreRow(page, 'Show log');
    await page.getByTestId('screen-showlog').waitFor();
    const row = page.getByTestId(`entry-${logged.id}`);
    await row.waitFor({ timeout: 20000 });
    expect((await row.getAttribute('data-kind')) === 'show', 'the listed entry is not a show');
    await page.screenshot({ path: join(artefacts, `showlog-program-log-${size.width}x${size.height}-en.png`) });

    await openMoreRow(page, 'Show day');
    await page.getByTestId('screen-pledge').waitFor();
    await until(page, () => document.querySelector('[data-testid="pledge-title"]')?.value === 'Riverside');
    const shown = await page.getByTestId('pledge-start').inputValue();
    expect(shown === plan.start, `the start shown is "${shown}", stored "${plan.start}"`);
    const ticked = await page.getByTestId('pledge-item-rehearse').getAttribute('aria-checked');
    expect(ticked === 'true', 'the pledge item is not ticked after the restart');
    await page.screenshot({ path: join(artefacts, `showlog-program-pledge-${size.width}x${size.height}-en.png`) });
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  await browser.close();
  await stopProgram(program);
}
finish();
