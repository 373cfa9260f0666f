// The shared browser harness of the screen tests: chromium, a page of the program at a given size
// and language, the page's own back-end calls recorded, screenshots into the artefact folder and
// an axe check that fails on serious violations.
import { decode as decodePng } from 'fast-png';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { onCheckFailure, onCheckStart } from './checks.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const axeSource = readFileSync(join(here, '../node_modules/axe-core/axe.min.js'), 'utf8');

export const SIZES = [
  { width: 440, height: 900 },
  { width: 1400, height: 900 },
];

// Each tab of the shell and the test id of the screen it opens.
export const TAB_SCREENS = [
  ['shows', 'shows'],
  ['play', 'show'],
  ['props', 'devices'],
  ['more', 'more'],
  ['home', 'home'],
];

// What `work` (a promise) comes to, or an Error with `message` once `ms` have passed. A failure of
// `work` after that says nothing more.
async function bounded(work, ms, message) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  work.catch(() => {});
  try {
    return await Promise.race([work, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The text a page shows, bounded: a page that no longer answers is named as such.
async function pageText(page) {
  try {
    const shown = await bounded(
      page.evaluate(() => document.body?.innerText ?? ''),
      10000,
      'the page did not answer in 10 s',
    );
    return shown.replace(/\s+/g, ' ').trim().slice(0, 1500);
  } catch (e) {
    return `(${e?.message ?? e})`;
  }
}

// What the page of the context a check closed last showed as it closed. A check that closes its
// context in a `finally` block does so before its failure is logged, and the log still says what
// the page showed instead of what the check waited for.
let closedPage = null;
onCheckStart(() => {
  closedPage = null;
});

// Logs every page of `browser` still open, with its address and the text it shows, so that a
// check that gave up waiting says what the page showed instead; and the page of the context the
// check closed.
async function describeOpenPages(browser) {
  for (const context of browser.contexts())
    for (const page of context.pages())
      console.log(`     open page ${page.url()}\n     it shows: ${await pageText(page)}`);
  if (closedPage) console.log(closedPage);
  closedPage = null;
}

// Each browser's error file stays until the process ends: a browser that crashed is what it has
// to tell about.
const stderrDirs = [];
process.on('exit', () => {
  for (const dir of stderrDirs) rmSync(dir, { recursive: true, force: true });
});

// The browser's own error output, kept apart for the log of a failed check: a GPU process that
// died, a renderer that crashed or a frame that could not be read back says so there and nowhere
// else. scripts/chromium.sh sends it to the file; a failed check prints what came since the last
// one, less the D-Bus complaints of a machine without a session bus.
function browserErrors() {
  const dir = mkdtempSync(join(tmpdir(), 'lf-chromium-'));
  stderrDirs.push(dir);
  const file = join(dir, 'stderr.log');
  let printed = 0;
  const unseen = () => {
    let text = '';
    try {
      text = readFileSync(file, 'utf8');
    } catch {
      return [];
    }
    const fresh = text.slice(printed);
    printed = text.length;
    return fresh.split('\n').filter((line) => line.trim() !== '' && !line.includes('dbus/'));
  };
  return {
    env: { ...process.env, STAGEHAND_CHROMIUM_STDERR: file },
    print() {
      for (const line of unseen().slice(-40)) console.log(`     browser: ${line}`);
    },
  };
}

// The browser the checks start: CHROMIUM as ctest hands it (scripts/chromium.sh), else Debian's
// headless shell of chromium, for a check run by hand.
export const CHROMIUM_PATH = process.env.CHROMIUM ?? '/usr/bin/chromium-headless-shell';

async function launchDescribed(args, options) {
  const errors = browserErrors();
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      headless: true,
      args,
      env: errors.env,
      ...options,
    });
  } catch (e) {
    errors.print();
    throw e;
  }
  onCheckFailure(async () => {
    await describeOpenPages(browser);
    errors.print();
  });
  return browser;
}

// Chromium without a GPU: pages and 2D canvases drawn by its own software path.
export async function launch(options = {}) {
  return launchDescribed(['--no-sandbox', '--disable-gpu'], options);
}

// The software GPU of the 3D checks: ANGLE over EGL on Mesa's llvmpipe, which needs no display.
// chromium keeps software GL drivers on its block list, hence the override; where Mesa's EGL
// cannot start, chromium falls back to SwiftShader. On the effect page's 3D preview llvmpipe draws
// a frame for about a quarter of SwiftShader's processor time, and it sizes its rasteriser threads
// by the processors the browser may use.
export const SOFTWARE_GL_FLAGS = [
  '--use-gl=angle',
  '--use-angle=gl-egl',
  '--ignore-gpu-blocklist',
  '--enable-unsafe-swiftshader',
];

// Chromium with WebGL on the software GPU, for the pages that draw in 3D. A page that draws 2D
// canvases only belongs in `launch()`: the software GPU composites every frame in which such a
// canvas moves, for more processor time than chromium's software path.
export async function launchSoftwareGl() {
  return launchDescribed(['--no-sandbox', ...SOFTWARE_GL_FLAGS], {});
}

// For `openPage`'s `beforeOpen`: the simulator's light trails stored off before the page's first
// paint. The software GPU blends their tens of thousands of quads at a frame or two a second, and the
// simulator's show time, scrubber and recorder follow the frames; without trails it draws several
// a second. For checks of the simulator that are not about its trails.
export const simTrailsOff = (context) =>
  context.addInitScript(() => localStorage.setItem('lf.stagehand.explore.sim', JSON.stringify({ trails: false })));

// Until the page has a frame on screen. A screenshot is a copy of the compositor's last frame,
// which Chromium refuses ("Unable to capture screenshot") while a new page has none to copy, and a
// loaded machine can present the first frame well after the page's DOM is there. The browser's
// record of the first paint is read through an observer: a clock the check installs replaces
// `performance` with one that holds no entries, and its animation frames with its own.
async function firstFrame(page, timeout) {
  const painted = page.evaluate(
    () =>
      new Promise((resolve) =>
        new PerformanceObserver((_, observer) => {
          observer.disconnect();
          resolve();
        }).observe({ type: 'paint', buffered: true }),
      ),
  );
  await bounded(painted, timeout, `no frame of the page on screen after ${timeout} ms`);
}

// Watches a page of the program from before its first request until its shell shows: `shown`
// waits for the shell and a frame of the page on screen and, when they do not come, fails with
// what the page was doing (its boot screen or Retry, its toasts, the back-end calls still
// unanswered or refused, and the requests that failed), so that a failed start says why. The
// bound only guards against a hang.
export function watchBoot(page) {
  const pending = new Map();
  const refused = [];
  const failed = [];
  const name = (req) => {
    const m = /\/__lf\/invoke\/([^?]+)/.exec(req.url());
    return m ? decodeURIComponent(m[1]) : null;
  };
  const started = Date.now();
  page.on('request', (req) => {
    if (name(req)) pending.set(req, Date.now() - started);
  });
  page.on('response', (res) => {
    const req = res.request();
    if (!pending.delete(req)) return;
    if (res.status() !== 200) refused.push(`${name(req)} ${res.status()}`);
  });
  page.on('requestfailed', (req) => {
    pending.delete(req);
    failed.push(`${req.url().replace(/token=[^&]+/, 'token=…')} ${req.failure()?.errorText ?? ''}`);
  });
  return {
    async shown(timeout = 30000) {
      try {
        await page.getByTestId('shell').waitFor({ timeout });
        await firstFrame(page, timeout);
      } catch (e) {
        const state = await page
          .evaluate(() => ({
            boot: !!document.querySelector('[data-testid="boot-screen"]'),
            retry: !!document.querySelector('[data-testid="boot-retry"]'),
            outside: !!document.querySelector('[data-testid="outside"]'),
            toasts: [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent),
          }))
          .catch((x) => ({ unreadable: String(x) }));
        const waiting = [...pending].map(([req, at]) => `${name(req)} (sent at ${at} ms)`);
        throw new Error(
          `${e.message}\n  page: ${JSON.stringify(state)}\n  unanswered: ${waiting.join(', ') || 'none'}` +
            `\n  refused: ${refused.join(', ') || 'none'}\n  failed requests: ${failed.join(', ') || 'none'}`,
        );
      }
    },
  };
}

// Opens the program's page; `calls` lists every command the page sends through its bridge.
// With `policy` the program's content policy applies (no axe then); `init` runs before the page's
// scripts.
export async function openPage(
  browser,
  url,
  { size = SIZES[0], lang = 'en', policy = false, init = null, beforeOpen = null } = {},
) {
  // axe is added as a script of its own, which the program's content policy would refuse.
  const context = await browser.newContext({
    viewport: size,
    locale: lang === 'cs' ? 'cs-CZ' : 'en-GB',
    reducedMotion: 'reduce',
    bypassCSP: !policy,
  });
  if (init) await context.addInitScript(init);
  // Routes and the like that must be in place before the page's first request.
  if (beforeOpen) await beforeOpen(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The toasts' texts and details, for the log of a failed check.
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') console.log(`     page ${m.type()}: ${m.text()}`);
  });
  const u = new URL(url);
  u.searchParams.set('lang', lang);
  // These checks drive the screens themselves: the first-start introduction stays closed.
  if (!u.searchParams.has('intro')) u.searchParams.set('intro', '0');
  const close = context.close.bind(context);
  context.close = async (options) => {
    if (!page.isClosed()) closedPage = `     closed page ${page.url()}\n     it showed: ${await pageText(page)}`;
    return close(options);
  };
  const boot = watchBoot(page);
  await page.goto(u.toString());
  await boot.shown(30000);
  // The page's commands as its bridge sends them through the loopback door.
  const sent = [];
  const waiters = new Set();
  page.on('request', (req) => {
    const m = /\/__lf\/invoke\/([^?]+)/.exec(req.url());
    if (!m) return;
    let args = null;
    try {
      args = JSON.parse(req.postData() ?? 'null');
    } catch {
      /* a byte body */
    }
    sent.push({ cmd: decodeURIComponent(m[1]), args });
    for (const w of [...waiters]) w();
  });
  // The shell rejects with the command's error object, which would reach the check only as
  // "Object": the rejection is an Error naming the command and the error.
  const invoke = (name, args = {}) =>
    page.evaluate(
      ([n, a]) =>
        window.__LF_SHELL__.invoke(n, a).catch((e) => {
          throw new Error(`${n}: ${e instanceof Error ? e.message : JSON.stringify(e)}`);
        }),
      [name, args],
    );
  const calls = (cmd) => sent.filter((x) => x.cmd === cmd);
  // Resolves once the page has sent `cmd`; the bound only guards against a hang.
  const sentCommand = (cmd, timeout = 20000) =>
    new Promise((ok, fail) => {
      const check = () => {
        if (!calls(cmd).length) return;
        waiters.delete(check);
        clearTimeout(guard);
        ok(calls(cmd));
      };
      const guard = setTimeout(() => {
        waiters.delete(check);
        fail(new Error(`the page sent no ${cmd} within ${timeout} ms`));
      }, timeout);
      waiters.add(check);
      check();
    });
  return { page, context, errors, invoke, calls, sentCommand };
}

// Puts axe into the page's document unless it is there already: the pages route by their hash,
// so a check that runs axe on screen after screen keeps one document, and parsing axe's half a
// megabyte again for each took two thirds as long as axe's own run.
export async function injectAxe(page) {
  if (!(await page.evaluate(() => typeof window.axe?.run === 'function'))) {
    await page.addScriptTag({ content: axeSource });
  }
}

export async function axe(page) {
  // Colours are judged once the transitions (the dock's pill, a sheet rising) have ended.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await injectAxe(page);
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// Waits until `fn` (run in the page) is true; the bound only guards against a hang.
export async function until(page, fn, arg, timeout = 20000) {
  await page.waitForFunction(fn, arg, { timeout });
}

// Pauses the page's installed clock `aheadMs` past its present time. The clock runs on between
// reading it and pausing it, on a busy machine past the instant read, which pauseAt refuses: it is
// read again until the pause lands ahead of it.
export async function pauseClockAhead(page, aheadMs) {
  for (let tries = 0; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + aheadMs);
      return;
    } catch (e) {
      if (tries >= 20 || !String(e?.message).includes('past')) throw e;
    }
  }
}

// Leaves the screen on show for Home and answers `count()` read once Home is on show. The page's
// installed clock runs on its own between runs: a poll's period may fall before the screen is left,
// so the count that a poll stopped by leaving must keep is the one read with Home on show.
export async function leaveForHome(page, count) {
  await page.getByTestId('tab-home').click();
  await page.getByTestId('screen-home').waitFor();
  return count();
}

// Until the academy shows page `id` in `lang`. Opening a page after the first is a hash change: the
// article is swapped on hashchange, after a render, and until then the last page is there; the
// sidebar marks the page opened in that same render.
export async function untilAcademyPage(page, lang, id, timeout = 20000) {
  await until(
    page,
    (href) => document.querySelector('#sidebar a[aria-current="page"]')?.getAttribute('href') === href,
    `#/${lang}/${id}`,
    timeout,
  );
}

// Until the simulator shows its show, loaded. Before the screen's first effect starts the load
// there is no overlay either: the show's name tells a loaded show from one not yet asked for.
export async function untilSimShow(page, timeout = 120000) {
  await until(
    page,
    () =>
      !!document.querySelector('[data-testid="sim-name"]')?.textContent &&
      !document.querySelector('[data-testid="sim-overlay"]'),
    undefined,
    timeout,
  );
}

// The two arguments of a browser road, `<dist folder> <artefact folder>`; the artefact folder is
// made. Exits with the usage line when either is missing.
export function roadArgs(script, argv = process.argv.slice(2)) {
  const [dist, artefacts] = argv;
  if (!dist || !artefacts) {
    console.error(`usage: ${script} <dist> <artefacts>`);
    process.exit(2);
  }
  mkdirSync(artefacts, { recursive: true });
  return { dist, artefacts };
}

// Runs `use` with a loader of the page's own source modules (through vite, as the tests load
// them), so that a road writes its show bundles with the page's own show writer; vite is closed
// afterwards.
export async function withPageModules(use) {
  const { createServer } = await import('vite');
  const vite = await createServer({
    root: fileURLToPath(new URL('..', import.meta.url)),
    // No WebSocket server: its one fixed port would be taken by whichever check runs vite first.
    server: { middlewareMode: true, hmr: false, ws: false },
    appType: 'custom',
    logLevel: 'error',
  });
  try {
    return await use((path) => vite.ssrLoadModule(path));
  } finally {
    await vite.close();
  }
}

// A show bundle of `slots` ({ name, profileId }) called `name`, written by the page's show writer.
export async function showBundle(slots, name) {
  return withPageModules(async (load) => {
    const { bundleOf } = await load('/tests/demo/showBundles.ts');
    return Array.from(bundleOf(slots, name));
  });
}

// Polls an asynchronous question to the page's demo back end (`fn`, run in the page) until it
// answers true; the bound only guards against a hang.
export async function untilDemo(page, fn, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn)) return;
    if (Date.now() > end) throw new Error(`no answer within ${timeout} ms: ${fn}`);
    await page.waitForTimeout(100);
  }
}

// PLAY held from the keyboard until the demo back end plays. The safety banners above the screen
// come and go on their own while a show is prepared, moving the button under a held pointer (which
// ends the hold, as it should); focus stays on the button wherever it moves.
export async function holdPlayInDemo(page) {
  await page.getByTestId('play-hold').focus();
  await page.keyboard.down('Enter');
  await untilDemo(page, async () => (await window.__lfDemo.transportGet()).state === 'play', 60000);
  await page.keyboard.up('Enter');
}

// How many pixels of an element's screenshot have a channel above `floor`, and the pixels. The
// page's picture of the element's box, not the element's own screenshot: that waits for the
// element to hold still over two animation frames, which a 3D stage under a software GPU on a
// loaded machine may draw seconds apart.
export async function lit(locator, floor = 60) {
  await locator.waitFor();
  await locator.evaluate((el) => el.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
  const box = await locator.boundingBox();
  if (!box || box.width < 1 || box.height < 1) return { n: 0, data: new Uint8Array(0) };
  // The shot waits for a frame, which a software GPU drawing light trails can take many seconds
  // to give; the bound only guards against a hang.
  const png = decodePng(await locator.page().screenshot({ clip: box, timeout: 120000 }));
  const ch = png.channels;
  let n = 0;
  for (let i = 0; i < png.data.length; i += ch)
    if (Math.max(png.data[i], png.data[i + 1], png.data[i + 2]) > floor) n++;
  return { n, data: png.data };
}

// How many channel values of two screenshots' pixels differ by more than 24.
export function differs(a, b) {
  let d = 0;
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (Math.abs(a[i] - b[i]) > 24) d++;
  return d;
}
