// Shared by the browser runs of the render engine: the files a run needs, and the built page opened
// with its engine entry.
import { existsSync } from 'node:fs';

/** Ends the process with a failure naming each missing file: these runs never skip. */
export function requireFiles(files) {
  const missing = Object.entries(files)
    .filter(([, p]) => !p || !existsSync(p))
    .map(([k, p]) => `${k} (${p || 'no path'})`);
  if (missing.length) {
    console.error(`FAIL missing: ${missing.join(', ')}`);
    process.exit(1);
  }
}

/**
 * The page at `url` with `?lf-engine-probe`, once its engine entry is in place; page errors collected.
 * `initScript`: a script run before the page's own (the stand-in bridge outside the program).
 */
export async function openEnginePage(browser, url, initScript = null) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 }, locale: 'en-GB' });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const u = new URL(url);
  u.searchParams.set('lf-engine-probe', '1');
  await page.goto(u.toString());
  await page.waitForFunction(() => window.__lfEngineProbe !== undefined, null, { timeout: 30000 });
  return { page, context, errors };
}
