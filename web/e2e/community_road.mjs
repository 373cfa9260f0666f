// Shows from links and the community, and the community account, in chromium against the demo
// back end and a community server of this test on 127.0.0.1 (Node http and ws; nothing else is
// contacted, any other host is refused and counted): a password-protected share link typed by
// keyboard and imported, the community list with a show taken from it, the Settings account
// section signed in with a live notification arriving as a toast, the share card drawn in the
// page; screenshots at both sizes in Czech and English, and axe without serious violations.
//
// Usage: node e2e/community_road.mjs <dist folder> <artefact folder>
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer as createVite } from 'vite';
import { WebSocketServer } from 'ws';
import { checks } from './checks.mjs';
import { axe, CHROMIUM_PATH, launch, openPage, showBundle, SIZES } from './harness.mjs';
import { serve } from './serve.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { chromium } from 'playwright-core';

const argv = process.argv.slice(2);
// With --program the QR check imports into the program itself, started in its loopback mode.
const programPath = argv[0] === '--program' ? argv[1] : null;
const [dist, artefacts] = programPath ? argv.slice(2) : argv;
if (!dist || !artefacts) {
  console.error('usage: community_road.mjs [--program <lf-stagehand>] <dist> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const root = fileURLToPath(new URL('..', import.meta.url));
const { check, expect, finish } = checks();

// Two show bundles written by the page's own show writer.
const linked = Buffer.from(await showBundle([{ name: 'Poi L', profileId: 'lf.poi.apa102.20' }], 'Linked show'));
const shared = Buffer.from(await showBundle([{ name: 'Staff', profileId: 'lf.staff.2x36' }], 'Community show'));
const sha = (b) => createHash('sha256').update(b).digest('hex');
const ITEM = '123e4567-e89b-12d3-a456-426614174000';
const TOKEN = 'tok_12345678';
const PASSWORD = 'open sesame';
const OPEN_TOKEN = 'scan_87654321';
const NOW = Date.now();

// --- the community server ---------------------------------------------------------------------
const user = {
  id: 'u1',
  username: 'ana',
  display_name: 'Ana Nováková',
  avatar_url: null,
  email: 'ana@example.org',
  email_verified: false,
};
const notes = [
  {
    id: 'n1',
    kind: 'reply',
    actor: { username: 'bo', display_name: 'Bo' },
    title: 'Nice poi show',
    excerpt: 'Loved the colours in the second half.',
    created_at: NOW - 3 * 3600_000,
    read_at: null,
  },
  {
    id: 'n2',
    kind: 'team_added',
    actor: { username: 'cy', display_name: null },
    title: null,
    excerpt: null,
    created_at: NOW - 2 * 86400_000,
    read_at: NOW - 86400_000,
  },
];
const cloudSeen = [];
const sockets = new Set();
const cloud = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    res.setHeader('access-control-allow-origin', '*');
    res.setHeader('access-control-allow-methods', 'GET, POST, PUT, DELETE');
    res.setHeader('access-control-allow-headers', 'authorization, content-type, x-share-password');
    res.setHeader('access-control-expose-headers', 'x-content-sha256, content-disposition, content-length');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    const url = new URL(req.url, 'http://x');
    cloudSeen.push(`${req.method} ${url.pathname}`);
    const json = (status, body) =>
      res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
    const authed = req.headers.authorization === 'Bearer acc-1';
    const p = url.pathname;
    if (p === '/api/health') return json(200, { ok: true, version: '2.1.0' });
    if (p === '/api/config/public')
      return json(200, { registration_open: true, invite_only: false, privacy_url: null, terms_url: null });
    if (p === '/api/auth/login') {
      const b = JSON.parse(Buffer.concat(chunks).toString() || '{}');
      if (b.username !== 'ana' || b.password !== 'correct horse') return json(401, { error: 'unauthorized' });
      return json(200, {
        access_token: 'acc-1',
        access_expires_at: Date.now() + 3600_000,
        refresh_token: 'ref-1',
        refresh_expires_at: Date.now() + 86400_000,
        user,
      });
    }
    if (p === '/api/auth/logout') return res.writeHead(204).end();
    if (p.startsWith('/api/me') || p.startsWith('/api/notifications') || p === '/api/ws-ticket') {
      if (!authed) return json(401, { error: 'unauthorized' });
      if (p === '/api/me') return json(200, user);
      if (p === '/api/me/profile')
        return json(200, { id: 'u1', display_name: user.display_name, bio: 'Fire poi since 2019.', avatar_url: null });
      if (p === '/api/notifications')
        return json(200, { items: notes, unread: notes.filter((n) => !n.read_at).length });
      if (p === '/api/notifications/read') return json(200, { unread: 0 });
      if (p === '/api/ws-ticket') return json(200, { ticket: 'ticket-1' });
    }
    if (p === '/api/community/items')
      return json(200, {
        items: [
          {
            id: ITEM,
            name: 'Community show',
            summary: 'A staff show',
            author: { display_name: 'Bo', username: 'bo' },
            license: 'CC-BY-4.0',
            version: '1.0',
            likes: 12,
            downloads: 340,
            thumb_url: null,
          },
          {
            id: 'no-bundle',
            name: 'Template only',
            summary: '',
            author: { display_name: null, username: 'cy' },
            license: 'CC0',
            version: '0.1',
            likes: 1,
            downloads: 2,
            thumb_url: null,
          },
        ],
      });
    if (p === `/api/community/items/${ITEM}/download`)
      return json(200, { kind: 'show', name: 'Community show', size: shared.length, data: { lfshow: sha(shared) } });
    if (p === '/api/community/items/no-bundle/download')
      return json(200, { kind: 'show', name: 'Template only', data: {} });
    if (p === `/api/community/blobs/${sha(shared)}`)
      return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(shared);
    // A share link of the sibling edition's kind: information, then the password-protected file.
    if (p === `/s/${TOKEN}/info`)
      return json(200, {
        file_name: 'Linked: show?.lfshow',
        size: linked.length,
        expires_at: NOW + 86400_000,
        sha256: sha(linked),
        password_required: true,
      });
    if (p === `/s/${OPEN_TOKEN}/info`)
      return json(200, {
        file_name: 'Scanned.lfshow',
        size: linked.length,
        expires_at: null,
        sha256: sha(linked),
        password_required: false,
      });
    if (p === `/s/${OPEN_TOKEN}`) return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(linked);
    if (p === `/s/${TOKEN}`) {
      if (req.headers['x-share-password'] !== PASSWORD)
        return json(401, { error: req.headers['x-share-password'] ? 'bad_password' : 'password_required' });
      return res
        .writeHead(200, { 'content-type': 'application/octet-stream', 'x-content-sha256': sha(linked) })
        .end(linked);
    }
    json(404, { error: 'not_found' });
  });
});
const wss = new WebSocketServer({ server: cloud, path: '/api/ws' });
wss.on('connection', (ws, req) => {
  const ticket = new URL(req.url, 'http://x').searchParams.get('ticket');
  if (ticket !== 'ticket-1') return ws.close(4001, 'bad ticket');
  sockets.add(ws);
  ws.on('close', () => sockets.delete(ws));
  ws.on('message', (m) => {
    if (JSON.parse(String(m)).type === 'ping') ws.send(JSON.stringify({ type: 'pong' }));
  });
  ws.send(JSON.stringify({ type: 'hello', unread: 1 }));
});
await new Promise((ok) => cloud.listen(0, '127.0.0.1', ok));
const CLOUD = `http://127.0.0.1:${cloud.address().port}`;

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const pagePort = server.address().port;
const browser = await launch();
const elsewhere = [];

// The stored server choices point at this test's server before the page's first script runs.
const init = `localStorage.setItem('lf.stagehand.cloud.server', ${JSON.stringify(CLOUD)});
localStorage.setItem('lf.stagehand.communityServer', ${JSON.stringify(CLOUD)});`;
const beforeOpen = async (context) => {
  await context.route(
    (u) =>
      !(u.hostname === '127.0.0.1' && (u.port === String(pagePort) || u.port === String(cloud.address().port))) &&
      !u.protocol.startsWith('data') &&
      !u.protocol.startsWith('blob'),
    (route) => {
      elsewhere.push(route.request().url());
      return route.abort();
    },
  );
};
const open = (size, lang) => openPage(browser, base, { size, lang, init, beforeOpen });
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `community-${name}-${size.width}x${size.height}-${lang}.png`) });
const toastWith = (page, text) =>
  page.getByTestId('toast').filter({ hasText: text }).first().waitFor({ timeout: 20000 });
const T = {
  en: {
    imported: (name) => `Imported ${name}`,
    verified: 'SHA-256 verified',
    wrong: 'Wrong password.',
    live: 'Live',
    reply: 'New reply from Bo',
    noBundle: 'This show has no phone bundle yet',
  },
  cs: {
    imported: (name) => `Importováno: ${name}`,
    verified: 'SHA-256 ověřeno',
    wrong: 'Špatné heslo.',
    live: 'Živě',
    reply: 'Nová odpověď od Bo',
    noBundle: 'Tato show zatím nemá balíček pro telefon',
  },
};

async function serious(page, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe (${where}): ${JSON.stringify(v)}`);
}

try {
  // Inside the program only the QR check runs; the demo checks are the web.community test's.
  if (!programPath)
    for (const size of SIZES)
      for (const lang of ['cs', 'en'])
        await check(`links, community and account at ${size.width}x${size.height} in ${lang}`, async () => {
          const t = T[lang];
          const { page, context, errors } = await open(size, lang);
          await page.getByTestId('tab-shows').click();
          await page.getByTestId('screen-shows').waitFor();
          // The demo back end starts with its demo show in the library: the link button of the list.
          await page.getByTestId('empty-link').or(page.getByTestId('add-link')).click();
          await page.getByTestId('link-sheet').waitFor();
          // By keyboard: the link typed into the focused field, Enter to check it.
          await page.getByTestId('link-input').focus();
          await page.keyboard.type(`lumaforge://pair?h=127.0.0.1:${cloud.address().port}&t=${TOKEN}`);
          await page.keyboard.press('Enter');
          await page.getByTestId('link-password').waitFor();
          await page.getByTestId('link-password').fill('wrong');
          await page.getByTestId('link-download').click();
          await page.getByTestId('link-error').filter({ hasText: t.wrong }).waitFor();
          await page.getByTestId('link-password').fill(PASSWORD);
          await shot(page, 'link-sheet', size, lang);
          await serious(page, 'link sheet');
          await page.getByTestId('link-password').press('Enter');
          await toastWith(page, t.verified);
          await page.getByTestId('link-sheet').waitFor({ state: 'detached' });

          // The community list: the show without a bundle says so, the other one is imported.
          await page.getByTestId('tab-shows').click();
          await page.getByTestId('add-link').click();
          await page.getByTestId('link-community').click();
          await page.getByTestId('community-row').nth(1).waitFor();
          await shot(page, 'community-list', size, lang);
          await serious(page, 'community list');
          await page.getByTestId('community-get').nth(1).click();
          await page.getByTestId('community-error').filter({ hasText: t.noBundle }).waitFor();
          await page.getByTestId('community-get').nth(0).click();
          // The toast of the link's import a moment ago may still be up: this one names the show.
          await toastWith(page, t.imported('Community show'));
          await page.getByTestId('link-sheet').waitFor({ state: 'detached' });
          await page.getByTestId('tab-shows').click();
          for (const name of ['Linked show', 'Community show'])
            await page.locator('.show-row').filter({ hasText: name }).waitFor();

          // The account section: signed out, then signed in with a live notification.
          await page.getByTestId('tab-more').click();
          await page.getByTestId('screen-more').waitFor();
          await page.goto(`${base}?lang=${lang}&intro=0&route=settings`);
          await page.getByTestId('set-account').waitFor();
          await page.getByTestId('set-account').scrollIntoViewIfNeeded();
          await page
            .getByTestId('set-account')
            .screenshot({ path: join(artefacts, `community-account-out-${size.width}x${size.height}-${lang}.png`) });
          await page.getByTestId('acc-login').fill('ana');
          await page.getByTestId('acc-password').fill('correct horse');
          await page.getByTestId('acc-password').press('Enter');
          await page.getByTestId('acc-user').waitFor();
          await page.getByTestId('acc-notifications').getByText(t.live).waitFor();
          await page.getByTestId('acc-note').first().waitFor();
          for (const ws of sockets)
            ws.send(
              JSON.stringify({
                type: 'notification',
                unread: 2,
                notification: {
                  id: `live-${lang}-${size.width}`,
                  kind: 'reply',
                  actor: { username: 'bo', display_name: 'Bo' },
                  title: 'Encore!',
                  excerpt: null,
                  created_at: Date.now(),
                  read_at: null,
                },
              }),
            );
          await toastWith(page, `${t.reply}: Encore!`);
          await page.getByTestId('set-account').scrollIntoViewIfNeeded();
          await page
            .getByTestId('set-account')
            .screenshot({ path: join(artefacts, `community-account-in-${size.width}x${size.height}-${lang}.png`) });
          await serious(page, 'account section');
          await page.getByTestId('acc-signout').click();
          await page.getByTestId('acc-form').waitFor();
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
          await context.close();
        });

  await check('a QR code from qrencode, played as the camera, is decoded in the page and imported', async () => {
    const text = `lumaforge://pair?h=127.0.0.1:${cloud.address().port}&t=${OPEN_TOKEN}&sha=${sha(linked)}`;
    // Both modes of this road run at once under ctest: each plays its own camera file.
    const mode = programPath ? 'program' : 'page';
    const png = join(artefacts, `community-qr-${mode}.png`);
    const y4m = join(artefacts, `community-qr-${mode}.y4m`);
    execFileSync('qrencode', ['-o', png, '-s', '8', '-m', '4', text]);
    const back = execFileSync('zbarimg', ['-q', '--raw', png]).toString().trim();
    expect(back === text, `zbarimg read ${back}`);
    execFileSync('ffmpeg', [
      '-loglevel',
      'error',
      '-y',
      '-loop',
      '1',
      '-i',
      png,
      '-vf',
      'scale=-1:440,pad=640:480:(ow-iw)/2:(oh-ih)/2:white,format=yuv420p',
      '-t',
      '2',
      '-r',
      '10',
      y4m,
    ]);
    const camBrowser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-video-capture=${y4m}`,
      ],
    });
    const program = programPath ? await startProgram(programPath) : null;
    try {
      const at = program ? program.url : base;
      const programPort = program ? new URL(program.url).port : null;
      const routes = program
        ? async (context) => {
            await context.route(
              (u) =>
                !(u.hostname === '127.0.0.1' && [programPort, String(cloud.address().port)].includes(u.port)) &&
                !u.protocol.startsWith('data') &&
                !u.protocol.startsWith('blob'),
              (route) => {
                elsewhere.push(route.request().url());
                return route.abort();
              },
            );
          }
        : beforeOpen;
      const { page, context, errors, invoke } = await openPage(camBrowser, at, {
        size: SIZES[0],
        lang: 'en',
        init,
        beforeOpen: routes,
        policy: !!program,
      });
      await context.grantPermissions(['camera'], { origin: new URL(at).origin });
      await page.getByTestId('tab-shows').click();
      // The empty library's hero in the program, the list's QR button beside the demo's own show.
      await page.getByTestId('hero-scan').or(page.getByTestId('add-qr')).click();
      await page.getByTestId('qr-scanner').waitFor();
      await page.getByTestId('link-info').waitFor({ timeout: 30000 });
      expect((await page.getByTestId('link-input').inputValue()) === text, 'the scanned text is not the link');
      await shot(page, `qr-scanned-${mode}`, SIZES[0], 'en');
      await page.getByTestId('link-download').click();
      await toastWith(page, 'Imported Linked show · SHA-256 verified');
      if (program) {
        const library = await invoke('library_list');
        expect(
          library.some((e) => e.name === 'Linked show'),
          `the program's library: ${JSON.stringify(library)}`,
        );
      }
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await camBrowser.close();
      await stopProgram(program);
    }
  });

  if (!programPath)
    await check('the share card is a 1080x1350 PNG', async () => {
      const dev = await createVite({ root, server: { host: '127.0.0.1', port: 0, hmr: false }, logLevel: 'error' });
      await dev.listen();
      const url = dev.resolvedUrls.local[0];
      const context = await browser.newContext({ viewport: SIZES[1] });
      const devPort = new URL(url).port;
      await context.route(
        (u) =>
          !(u.hostname === '127.0.0.1' && u.port === devPort) &&
          !u.protocol.startsWith('data') &&
          !u.protocol.startsWith('blob'),
        (route) => {
          elsewhere.push(route.request().url());
          return route.abort();
        },
      );
      const page = await context.newPage();
      await page.goto(`${url}e2e/fakeBridge.js`);
      const out = await page.evaluate(async () => {
        const c = document.createElement('canvas');
        c.width = 800;
        c.height = 600;
        const g = c.getContext('2d');
        const grad = g.createLinearGradient(0, 0, 800, 600);
        grad.addColorStop(0, '#ff4fd8');
        grad.addColorStop(1, '#2ee6ff');
        g.fillStyle = grad;
        g.fillRect(0, 0, 800, 600);
        const { renderShareCard } = await import('/app/community/share.ts');
        const png = await renderShareCard(c.toDataURL(), {
          title: 'Fire poi on the river bank at midnight, the long version',
          subtitle: '3:42 · 4 props · Lumaforge Stagehand',
        });
        const bmp = await createImageBitmap(png);
        const bytes = Array.from(new Uint8Array(await png.arrayBuffer()));
        return { w: bmp.width, h: bmp.height, type: png.type, bytes };
      });
      writeFileSync(join(artefacts, 'community-share-card.png'), Buffer.from(out.bytes));
      expect(out.w === 1080 && out.h === 1350 && out.type === 'image/png', `card ${out.w}x${out.h} ${out.type}`);
      await context.close();
      await dev.close();
    });

  await check("nothing but this test's servers was contacted", async () => {
    expect(elsewhere.length === 0, `other hosts: ${elsewhere.join(', ')}`);
    expect(cloudSeen.includes('GET /api/config/public'), 'the account store never asked the configuration');
  });
} finally {
  await browser.close();
  server.close();
  wss.close();
  cloud.closeAllConnections();
  cloud.close();
}
finish();
