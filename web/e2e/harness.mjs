// The shared browser harness of the screen tests: chromium, a page of the program at a given size
// and language, the page's own back-end calls recorded, screenshots into the artefact folder and
// an axe check that fails on serious violations.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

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

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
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
  await page.goto(u.toString());
  await page.getByTestId('shell').waitFor({ timeout: 30000 });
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
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__LF_SHELL__.invoke(n, a), [name, args]);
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

export async function axe(page) {
  // Colours are judged once the transitions (the dock's pill, a sheet rising) have ended.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.addScriptTag({ content: axeSource });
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
