// The render engine inside the built pages, in Debian's chromium, in the program started in its
// loopback mode: the page loads the engine module from its own hashed assets (through the entry
// `?lf-engine-probe` asks for), every golden blob and time gives the native engine's CRCs, and the
// engine worker answers by id, with transferred frames, its error texts and the open codes.
//
// Usage: node e2e/engine_page.mjs <lf-stagehand> <engine_frame_crcs>
// Under CI a missing program, tool or browser fails the run.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { checks } from './checks.mjs';
import { CHROMIUM_PATH as chromiumPath } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { openEnginePage, requireFiles } from './engine_support.mjs';

const [programPath, frameCrcs] = process.argv.slice(2);
requireFiles({ 'lf-stagehand': programPath, engine_frame_crcs: frameCrcs, chromium: chromiumPath });

const { check, expect, finish } = checks();
const renderGolden = readFileSync(new URL('./engine_golden.js', import.meta.url), 'utf8');
const golden = JSON.parse(execFileSync(frameCrcs, { maxBuffer: 1 << 30 }).toString('utf8')).blobs;
const program = await startProgram(programPath);
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });

try {
  const { page, errors } = await openEnginePage(browser, program.url);

  await check('the page loads the engine module from its hashed assets', async () => {
    const loaded = await page.evaluate(async () => {
      const engine = await window.__lfEngineProbe.loadSharedEngine();
      const wasm = performance
        .getEntriesByType('resource')
        .map((r) => new URL(r.name).pathname)
        .filter((p) => p.endsWith('.wasm'));
      return { version: engine.version, features: engine.features, wasm };
    });
    expect(loaded.version === '3.5.0', `engine version ${loaded.version}`);
    expect(loaded.features === 1, `engine features ${loaded.features}`);
    expect(
      loaded.wasm.length === 1 && /^\/assets\/lf_engine-[\w-]+\.wasm$/.test(loaded.wasm[0]),
      `engine module fetched from ${JSON.stringify(loaded.wasm)}`,
    );
  });

  await check('every golden blob and time gives the native CRCs, with and without an angle', async () => {
    let frames = 0;
    const diffs = [];
    // A few blobs at a time keep each message to the page small.
    for (let i = 0; i < golden.length; i += 16) {
      const part = golden.slice(i, i + 16);
      const requests = part.map(({ b64, flags, frames: f }) => ({ b64, flags, times: f.map(([t]) => t) }));
      const got = await page.evaluate(
        `Promise.all(${JSON.stringify(requests)}.map(${renderGolden.trim().replace(/;$/, '')}))`,
      );
      for (let j = 0; j < part.length; j++) {
        const want = part[j];
        const have = got[j];
        if (have.open !== want.open) {
          diffs.push(`${want.name}: opened with ${have.open}, native ${want.open}`);
          continue;
        }
        if (want.open !== 0) continue;
        if (JSON.stringify(have.info) !== JSON.stringify(want.info))
          diffs.push(`${want.name}: info ${have.info}, native ${want.info}`);
        want.frames.forEach(([t, ...native], k) => {
          if (JSON.stringify(have.frames[k]) !== JSON.stringify(native))
            diffs.push(`${want.name} t=${t}: ${have.frames[k]} native ${native}`);
          frames++;
        });
      }
    }
    console.log(`     ${frames} frames of ${golden.length} blobs`);
    expect(diffs.length === 0, `${diffs.length} differences: ${diffs.slice(0, 10).join('; ')}`);
    expect(frames > 5000, `only ${frames} frames compared`);
    const codes = new Set(golden.map((b) => b.open).filter((c) => c !== 0));
    expect(codes.size >= 8, `open codes in the golden list: ${[...codes]}`);
  });

  await check('the worker answers by id, transfers frames, names its errors and open codes', async () => {
    const good = golden.find((b) => b.open === 0 && b.info[0] > 20 && b.info[0] < 100);
    expect(good !== undefined, 'a small blob that opens');
    const r = await page.evaluate(async (b64) => {
      const probe = window.__lfEngineProbe;
      const engine = await probe.loadSharedEngine();
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const direct = engine.openShow(bytes);
      const worker = probe.startEngineWorker();
      const waiting = new Map();
      worker.onmessage = (ev) => {
        const w = waiting.get(ev.data.id);
        waiting.delete(ev.data.id);
        w?.(ev.data);
      };
      const ask = (m, transfer = []) =>
        new Promise((ok) => {
          waiting.set(m.id, ok);
          worker.postMessage(m, transfer);
        });
      const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
      const ownBuffer = (frame) =>
        frame.byteOffset === 0 && frame.buffer.byteLength === frame.byteLength && frame.buffer instanceof ArrayBuffer;
      const out = {};
      // The open request's bytes move to the worker: the page's copy is left detached.
      const sent = bytes.slice().buffer;
      const openAsk = ask({ id: 41, op: 'open', bytes: sent }, [sent]);
      out.sentDetached = sent.byteLength === 0;
      // Several requests in flight at once, each answered under its own id.
      const version = ask({ id: 40, op: 'version' });
      const opened = await openAsk;
      out.version = await version;
      out.opened = {
        id: opened.id,
        ok: opened.ok,
        handle: opened.result.handle,
        pixels: opened.result.info.pixelCount,
      };
      out.directPixels = direct.pixelCount;
      const h = opened.result.handle;
      const [r8, r16, range, crc] = await Promise.all([
        ask({ id: 42, op: 'render8', handle: h, tUs: 250_000 }),
        ask({ id: 43, op: 'render16', handle: h, tUs: 250_000, inputs: { angleQ16: 5, angleValid: true } }),
        ask({ id: 44, op: 'renderRange', handle: h, t0Us: 0, dtUs: 1000, count: 3, depth: 16 }),
        ask({ id: 45, op: 'frameCrc', handle: h, tUs: 3 }),
      ]);
      out.ids = [r8.id, r16.id, range.id, crc.id];
      out.render8 = r8.result instanceof Uint8Array && ownBuffer(r8.result) && same(r8.result, direct.render8(250_000));
      out.render16 =
        r16.result instanceof Uint16Array &&
        ownBuffer(r16.result) &&
        same(r16.result, direct.render16(250_000, undefined, { angleQ16: 5, angleValid: true }));
      const wantRange = direct.renderRange(0, 1000, 3, { depth: 16 });
      out.range = range.result instanceof Uint16Array && ownBuffer(range.result) && same(range.result, wantRange);
      out.crc = crc.result === direct.frameCrc(3);
      out.closed = await ask({ id: 46, op: 'close', handle: h });
      out.errors = [];
      for (const m of [
        { id: 47, op: 'render8', handle: h, tUs: 0 },
        { id: 48, op: 'explode' },
        { id: 49, op: 'open', bytes: new Uint8Array(64).fill(1).buffer },
        { id: 50, op: 'open', bytes: new ArrayBuffer(0) },
      ])
        out.errors.push(await ask(m));
      // A message that is not a request gets no answer: the next request's answer is the first.
      out.firstAfterIgnored = await new Promise((ok) => {
        worker.onmessage = (ev) => ok(ev.data.id);
        worker.postMessage('hello');
        worker.postMessage({ op: 'version' });
        worker.postMessage({ id: 51, op: 'version' });
      });
      worker.terminate();
      direct.close();
      return out;
    }, good.b64);
    expect(r.sentDetached, 'the open request still holds its bytes');
    expect(
      JSON.stringify(r.version) === JSON.stringify({ id: 40, ok: true, result: '3.5.0' }),
      JSON.stringify(r.version),
    );
    expect(
      JSON.stringify(r.opened) === JSON.stringify({ id: 41, ok: true, handle: 1, pixels: r.directPixels }),
      JSON.stringify(r.opened),
    );
    expect(JSON.stringify(r.ids) === '[42,43,44,45]', `reply ids ${r.ids}`);
    expect(r.render8, 'render8 from the worker: not its own buffer or not the frame');
    expect(r.render16, 'render16 from the worker: not its own buffer or not the frame');
    expect(r.range, 'renderRange from the worker: not its own buffer or not the frames');
    expect(r.crc, 'frameCrc from the worker');
    expect(JSON.stringify(r.closed) === JSON.stringify({ id: 46, ok: true, result: true }), JSON.stringify(r.closed));
    const want = [
      { id: 47, ok: false, error: { message: 'engine-wasm worker: unknown show handle 1', name: 'Error' } },
      { id: 48, ok: false, error: { message: 'engine-wasm worker: unknown op explode', name: 'Error' } },
      {
        id: 49,
        ok: false,
        error: { message: 'LFSB open failed (-3): bad magic (not a LFSB file)', name: 'LfsbOpenError', code: -3 },
      },
      {
        id: 50,
        ok: false,
        error: {
          message: 'LFSB open failed (-2): blob smaller than header / total_size',
          name: 'LfsbOpenError',
          code: -2,
        },
      },
    ];
    for (let i = 0; i < want.length; i++)
      expect(JSON.stringify(r.errors[i]) === JSON.stringify(want[i]), `got ${JSON.stringify(r.errors[i])}`);
    expect(r.firstAfterIgnored === 51, `first answer after two non-requests: ${r.firstAfterIgnored}`);
  });

  await check('the worker gives each golden open code with its text', async () => {
    // The texts themselves are pinned by the binding's tests under node; here the worker must carry
    // the binding's own error for each code.
    const codes = [-2, -3, -4, -5, -6, -7, -8, -9];
    const failing = new Map();
    for (const b of golden) if (b.open !== 0 && !failing.has(b.open)) failing.set(b.open, b);
    expect(
      codes.every((c) => failing.has(c)),
      `open codes in the golden list: ${[...failing.keys()]}`,
    );
    const requests = codes.map((code) => {
      const b = failing.get(code);
      return { b64: b.b64, verifyCrc: (b.flags & 1) !== 0 };
    });
    const { replies: got, texts } = await page.evaluate(async (blobs) => {
      const probe = window.__lfEngineProbe;
      const worker = probe.startEngineWorker();
      const replies = [];
      for (const [i, { b64, verifyCrc }] of blobs.entries()) {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer;
        replies.push(
          await new Promise((ok) => {
            worker.onmessage = (ev) => ok(ev.data);
            worker.postMessage({ id: 100 + i, op: 'open', bytes, verifyCrc }, [bytes]);
          }),
        );
      }
      worker.terminate();
      const texts = replies.map((r) => new probe.LfsbOpenError(r.error?.code ?? 0).message);
      return { replies, texts };
    }, requests);
    codes.forEach((code, i) => {
      const want = { id: 100 + i, ok: false, error: { message: texts[i], name: 'LfsbOpenError', code } };
      expect(JSON.stringify(got[i]) === JSON.stringify(want), `open code ${code}: ${JSON.stringify(got[i])}`);
    });
  });

  await check('the loader: a failed load retried, the whole-file fallback, wasmUrl and wasmBinary', async () => {
    // A page of its own whose engine file the test answers: failing first, then without the wasm
    // type (so that streaming compilation refuses it), then as the program serves it.
    const context = await browser.newContext({ locale: 'en-GB' });
    const seen = [];
    let mode = 'fail';
    await context.route(/\.wasm$/, async (route) => {
      seen.push({ mode, url: route.request().url() });
      if (mode === 'fail') return route.fulfill({ status: 503, body: 'busy' });
      if (mode === 'untyped') {
        const response = await route.fetch();
        return route.fulfill({
          response,
          headers: { ...response.headers(), 'content-type': 'application/octet-stream' },
        });
      }
      return route.continue();
    });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    try {
      const u = new URL(program.url);
      u.searchParams.set('lf-engine-probe', '1');
      await page.goto(u.toString());
      await page.waitForFunction(() => window.__lfEngineProbe !== undefined, null, { timeout: 30000 });
      const count = (m) => seen.filter((s) => s.mode === m).length;

      const failed = await page.evaluate(() =>
        window.__lfEngineProbe.loadSharedEngine().then(
          () => 'loaded',
          (e) => e.message,
        ),
      );
      expect(
        /^engine-wasm: cannot fetch \S*\/assets\/lf_engine-[\w-]+\.wasm \(503\)$/.test(failed),
        `failed load: ${failed}`,
      );
      expect(count('fail') === 2, `fetches of the failing file: ${count('fail')} (streaming, then the whole file)`);

      mode = 'untyped';
      const retried = await page.evaluate(async () => {
        const probe = window.__lfEngineProbe;
        const shared = await probe.loadSharedEngine();
        return { version: shared.version, same: shared === (await probe.loadEngine()) };
      });
      expect(retried.version === '3.5.0', `the retried load: ${JSON.stringify(retried)}`);
      expect(retried.same, 'loadEngine() and loadSharedEngine() give different engines');
      expect(
        count('untyped') === 2,
        `fetches without the wasm type: ${count('untyped')} (streaming refused, then bytes)`,
      );

      mode = 'served';
      const good = golden.find((b) => b.open === 0 && b.info[0] > 20 && b.info[0] < 100);
      const url = seen[0].url;
      const own = await page.evaluate(
        async ({ url, b64 }) => {
          const probe = window.__lfEngineProbe;
          const shared = await probe.loadSharedEngine();
          const byUrl = await probe.loadEngine({ wasmUrl: url });
          const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
          const byBytes = await probe.loadEngine({ wasmBinary: bytes });
          const blob = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          const crcs = [shared, byUrl, byBytes].map((engine) => {
            const h = engine.openShow(blob);
            const crc = h.frameCrc(250_000);
            h.close();
            return crc;
          });
          const junk = await probe.loadEngine({ wasmBinary: new Uint8Array([0, 97, 115, 109, 9, 9, 9, 9]) }).then(
            () => 'loaded',
            (e) => e.name,
          );
          const memories = new Set([shared, byUrl, byBytes].map((e) => e.module.exports.memory));
          return { versions: [byUrl.version, byBytes.version], separate: memories.size === 3, crcs, junk };
        },
        { url, b64: good.b64 },
      );
      expect(JSON.stringify(own.versions) === '["3.5.0","3.5.0"]', `versions ${own.versions}`);
      expect(own.separate, 'wasmUrl and wasmBinary must each build an engine of their own');
      expect(new Set(own.crcs).size === 1, `frame CRCs by shared, wasmUrl and wasmBinary engines: ${own.crcs}`);
      expect(own.junk === 'CompileError', `a module that is not one: ${own.junk}`);
      // wasmUrl streams the typed file (one fetch); the page's own fetch of the bytes is the other.
      expect(count('served') === 2, `fetches of the served file: ${count('served')}`);
      expect(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
    } finally {
      await context.close();
    }
  });

  await check('no page errors', async () => {
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
  });
} finally {
  await browser.close();
  await stopProgram(program);
}

finish();
