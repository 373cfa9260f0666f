// The timeline probe page (e2e/timeline_probe.html) served by vite from the sources on 127.0.0.1,
// for the timeline checks and the timeline benchmark.
import { createServer as createHttp } from 'node:http';
import { fileURLToPath } from 'node:url';
import { createServer as createVite } from 'vite';
import { tempFolder } from './tempfolder.mjs';

/** Resolves with the probe page's address and a close function. */
export async function timelineProbe() {
  let vite = null;
  const http = createHttp((req, res) => vite.middlewares(req, res));
  vite = await createVite({
    root: fileURLToPath(new URL('..', import.meta.url)),
    // The page's WebSocket on this server's own port; a cache of its own, as other checks may run vite.
    server: { middlewareMode: true, hmr: false, ws: { server: http } },
    appType: 'mpa',
    logLevel: 'error',
    cacheDir: tempFolder('lf-timeline-vite-'),
    optimizeDeps: { entries: ['e2e/timeline_probe.html'] },
  });
  await new Promise((ok) => http.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${http.address().port}/e2e/timeline_probe.html`,
    async close() {
      await vite.close();
      http.close();
    },
  };
}

/** Opens the probe page and waits for the probe. */
export async function openProbe(browser, url, viewport = { width: 1280, height: 720 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => !!window.__lfTimelineProbe, null, { timeout: 120000 });
  return { context, page, errors };
}
