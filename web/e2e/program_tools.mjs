// The network check against the program in its loopback mode while it plays a show to simulated
// props: the Network tool opened, the show played, "Test the UDP path" run. With every prop on the
// program's key (none at all) the tool reports the controller port open, beacons going out, props
// answering, no malformed packets and the network key matching, and counts the props online in the
// host link's subnet. Run with LF_LAN_WRONG_KEY=1 (program_sim_lan then gives the props a network
// key, which the program is given too, and one prop a key of its own that tags its HELLOs), the
// program drops that prop's HELLOs as failed authentications, so the tool's "network key matches"
// fails while the other checks still pass. Screenshots go to the artefact folder.
//
// Runs inside program_sim_lan (tests/program_e2e), which makes the props' LAN, writes the show
// bundle and says where in LF_LAN_SHOW, LF_LAN_HOST_IP and LF_LAN_PROPS (and, with the odd key,
// LF_LAN_NETWORK_KEY and LF_LAN_WRONG_KEY_PROP); the file props-playing beside the bundle appears
// once every prop holding the network key plays the program's show.
//
// Usage: node e2e/program_tools.mjs <lf-stagehand> <artefact folder>
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage } from './harness.mjs';
import { eventually, startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const {
  LF_LAN_SHOW: showFile,
  LF_LAN_HOST_IP: hostIp,
  LF_LAN_PROPS: propsText,
  LF_LAN_NETWORK_KEY: networkKey,
  LF_LAN_WRONG_KEY_PROP: wrongKeyProp,
} = process.env;
if (!programPath || !artefacts || !showFile || !hostIp || !propsText) {
  console.error('usage (inside program_sim_lan): program_tools.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const wrongKey = Boolean(networkKey && wrongKeyProp);
const props = Number(propsText);
// The props the program can own: every one, or every one but the odd key's.
const owned = wrongKey ? props - 1 : props;
const CONTROLLER_PORT = 45455;
// The host side of the props' LAN (net/testing/veth_lan.hpp).
const HOST_LINK = 'lan0';
const suffix = wrongKey ? 'wrong-key' : 'program';

const { check, expect, finish } = checks();

// The checks scrolled into view above the dock, then the screen.
async function shot(page) {
  await page.getByTestId('check-key').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(artefacts, `tool-network-udp-path-440x900-${suffix}.png`) });
}

// The UDP path test as the tool shows it: each check's verdict and detail line.
async function runPathTest(page) {
  await page.getByTestId('net-test').click();
  await page.getByTestId('net-measuring').waitFor();
  await page.getByTestId('net-checks').waitFor({ timeout: 30000 });
  return page
    .getByTestId('net-checks')
    .locator('li')
    .evaluateAll((els) =>
      Object.fromEntries(
        els.map((e) => [
          e.dataset.testid.replace(/^check-/, ''),
          { verdict: e.dataset.verdict, detail: e.querySelector('.tool-note')?.textContent ?? '' },
        ]),
      ),
    );
}

const settings = { interfaceIp: hostIp, mdns: false, language: 'en' };
const program = await startProgram(programPath, settings);
const browser = await launch();
try {
  const u = new URL(program.url);
  u.searchParams.set('route', 'tools/network');
  const { page, context, errors, invoke } = await openPage(browser, u.toString(), { lang: 'en' });
  try {
    await page.getByTestId('tool-network').waitFor();

    if (wrongKey)
      await check('the program takes the props\u2019 network key', async () => {
        const status = await invoke('net_key_set', { hex: networkKey });
        expect(status?.keySet === true, `net_key_set answered ${JSON.stringify(status)}`);
      });

    await check(`the show plays to ${owned} of ${props} props`, async () => {
      const entry = await invoke('library_import_path', { path: showFile });
      expect(entry?.id, `the import gave ${JSON.stringify(entry)}`);
      await invoke('show_open', { id: entry.id });
      await invoke('transport_play', { fromMs: 0, countdownS: 0 });
      await eventually(
        'the props playing the show',
        () => existsSync(join(dirname(showFile), 'props-playing')),
        120000,
      );
      const status = await invoke('transport_get');
      expect(status?.state === 'play', `the transport is ${JSON.stringify(status)}`);
    });

    if (!wrongKey) {
      await check('the UDP path test passes every check while the show plays', async () => {
        const checks = await runPathTest(page);
        const failed = Object.entries(checks).filter(([, c]) => c.verdict !== 'pass');
        expect(failed.length === 0 && Object.keys(checks).length === 5, `checks ${JSON.stringify(checks)}`);
        expect(checks.port.detail === `UDP ${CONTROLLER_PORT}`, `port detail "${checks.port.detail}"`);
        expect(/^[\d.,]+\/s$/.test(checks.beacons.detail), `beacons detail "${checks.beacons.detail}"`);
        expect(/^[\d.,]+ packets\/s$/.test(checks.props.detail), `props detail "${checks.props.detail}"`);
        expect(checks.key.detail === 'new: 0', `key detail "${checks.key.detail}"`);
        await shot(page);
        console.log(`     beacons ${checks.beacons.detail}, props ${checks.props.detail}`);
      });

      await check('the host link and its props are counted in one subnet', async () => {
        // The link holds two addresses of the LAN; the program's is one tile of its own.
        const tile = page.getByTestId(`fig-if-${HOST_LINK}`).filter({ hasText: `${hostIp}/16` });
        const link = (await tile.textContent()) ?? '';
        expect(link.includes('Network 10.77.0.0') && link.includes('Private range'), `the link reads "${link}"`);
        const counted = `Props online: ${props}, in the same subnet: ${props}`;
        await page.getByTestId('net-props').filter({ hasText: counted }).waitFor({ timeout: 20000 });
      });
    } else {
      await check(`a prop on another key (${wrongKeyProp}) fails "network key matches", the rest pass`, async () => {
        // The odd prop sends a HELLO every 2 s, so nearly every 2.5 s measurement holds one; a
        // machine stalled past the gap gets another measurement, not a different verdict.
        let checks = null;
        let runs = 0;
        while (runs < 4 && checks?.key.verdict !== 'fail') {
          checks = await runPathTest(page);
          runs++;
        }
        expect(checks.key.verdict === 'fail', `checks ${JSON.stringify(checks)}`);
        const n = Number(/^new: (\d+)$/.exec(checks.key.detail)?.[1]);
        expect(n >= 1, `key detail "${checks.key.detail}"`);
        for (const id of ['port', 'beacons', 'props', 'malformed'])
          expect(checks[id].verdict === 'pass', `${id}: ${JSON.stringify(checks[id])}`);
        await shot(page);
        // The back end's own count behind the verdict: failed authentications, never decode errors.
        const diag = await invoke('diagnostics');
        expect(diag.authFailures >= n, `diagnostics ${JSON.stringify(diag)}`);
        console.log(`     ${n} failed authentications in measurement ${runs}, ${diag.authFailures} in all`);
      });
    }
    await check('no page errors', async () => expect(errors.length === 0, `page errors: ${errors.join('; ')}`));
  } finally {
    await context.close();
  }
} finally {
  await browser.close();
  await stopProgram(program);
}

finish();
