// Browser tests of the loopback door: headless chromium (Debian's) driven by playwright-core.
// Usage: node loopback_door.mjs <loopback fixture program> <artefact folder>
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH } from './harness.mjs';

const [fixture, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const child = spawn(fixture, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/loopback: (\S+)/);
    if (m) resolve(m[1]);
  });
  child.on('exit', (code) => reject(new Error('fixture ended with ' + code)));
});
const origin = new URL(url).origin;
const port = new URL(url).port;
let failures = 0;
// waitForFunction evaluates a string, which the page's policy forbids: poll with evaluate
// instead; the deadline only guards against a hang.
const waitFor = async (page, f) => {
  const end = Date.now() + 60000;
  while (!(await page.evaluate(f))) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + f);
    await new Promise((r) => setTimeout(r, 20));
  }
};
const check = async (name, f) => {
  try { await f(); console.log('ok   ' + name); } catch (e) { failures++; console.log('FAIL ' + name + ': ' + e.stack); }
};

const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
try {
  const page = await (await browser.newContext()).newPage();
  const violations = [];
  page.on('console', (m) => { if (/Content Security Policy/.test(m.text())) violations.push(m.text()); });
  await page.goto(url);

  await check('the page loads with the shell binding', async () => {
    assert.equal(await page.title(), 'Lumaforge Stagehand');
    assert.equal(await page.evaluate(() => typeof window.__LF_SHELL__.invoke), 'function');
    assert.equal(await page.evaluate(() => window.__LF_SHELL__.kind), 'loopback');
  });
  await check('app_info answers', async () => {
    const info = await page.evaluate(() => window.__LF_SHELL__.invoke('app_info'));
    assert.equal(info.version, '3.5.0');
    assert.deepEqual(info.firmwareBoards, ['s3_v2']);
    assert.deepEqual(Object.keys(info), ['version', 'platform', 'mobile', 'dataDir', 'nativeBle', 'firmwareVersion',
      'firmwareBoards', 'selftestGolden']);
  });
  await check('an unknown command and a refused plugin command reject', async () => {
    const r = await page.evaluate(() => Promise.all([
      window.__LF_SHELL__.invoke('no_such_command').then(() => 'ran', (e) => e),
      window.__LF_SHELL__.invoke('plugin:fs|read_file', { path: '/etc/passwd' }).then(() => 'ran', (e) => e),
    ]));
    assert.deepEqual(r, ['command `no_such_command` not found', 'fs.read_file not allowed for the window `main`']);
  });
  await check('events arrive in order', async () => {
    await waitFor(page, () => window.__LF_SHELL_READY__ === true);
    await page.evaluate(() => { window.__got = []; return window.__LF_SHELL__.listen('lf://log', (e) => window.__got.push(e.payload.message)); });
    for (let i = 0; i < 20; i++) child.stdin.write('emit\n');
    await waitFor(page, () => window.__got.length === 20);
    assert.deepEqual(await page.evaluate(() => window.__got), Array.from({ length: 20 }, (_, i) => String(i)));
  });
  await check('a raw body round-trips through a bytes command', async () => {
    const r = await page.evaluate(() => window.__LF_SHELL__.invoke('library_import_bytes', new Uint8Array([1, 2, 3]),
      { headers: { 'x-lf-name': 'a.lfshow' } }).then(() => 'ran', (e) => e.code ?? e));
    // The stand-in Core has no operations behind it, so the import stops at the Core argument.
    assert.equal(r, 'state `core` is not available yet for command `library_import_bytes`');
  });
  await check('the policy refuses an inline script', async () => {
    const ran = await page.evaluate(async () => {
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      const refused = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.violatedDirective), { once: true }));
      document.head.append(s);
      return [window.__inlineRan, await refused];
    });
    assert.equal(ran[0], false);
    assert.match(ran[1], /^script-src/);
  });
  await page.screenshot({ path: artefacts + '/loopback.png' });

  const fetchStatus = async (path, headers) => (await fetch(origin + path, { headers, redirect: 'manual' })).status;
  const token = new URL(url).searchParams.get('token');
  await check('requests without the token or with a wrong Host get 403', async () => {
    assert.equal(await fetchStatus('/'), 403);
    assert.equal(await fetchStatus('/?token=' + 'x'.repeat(64)), 403);
    assert.equal(await fetchStatus('/index.html', { cookie: 'lf_token=' + token }), 200);
    // node's fetch will not set Host; a raw request does
    const raw = await new Promise((resolve) => {
      import('node:net').then(({ connect }) => {
        const s = connect(Number(port), '127.0.0.1', () => s.write(`GET /?token=${token} HTTP/1.1\r\nHost: evil.example:${port}\r\n\r\n`));
        let data = '';
        s.on('data', (d) => { data += d; s.end(); });
        s.on('close', () => resolve(data));
      });
    });
    assert.match(raw, /^HTTP\/1\.1 403/);
    const cross = await fetch(origin + '/__lf/invoke/app_info', { method: 'POST', body: '{}',
      headers: { cookie: 'lf_token=' + token, origin: 'http://evil.example', 'content-type': 'application/json' } });
    assert.equal(cross.status, 403);
  });
  assert.equal(violations.length >= 1, true);
} finally {
  await browser.close();
  child.stdin.end();
}
process.exit(failures ? 1 : 0);
