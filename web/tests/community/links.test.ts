// @vitest-environment node
// Show links: the grammar at its bounds, link information, downloads with their hash checks and
// size cap against a local server, file names, and the community shows.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  communityDownload,
  communityItem,
  communitySearch,
  dispositionName,
  downloadLink,
  linkInfo,
  localShareHost,
  LinkError,
  parseLink,
  type LinkInfo,
} from '../../app/community/links';
import { json, startServer, type TestServer } from './server';

const SHA64 = 'a'.repeat(64);
const sha = (b: Uint8Array | Buffer) => createHash('sha256').update(b).digest('hex');

function code(f: () => unknown): string {
  try {
    f();
    return 'ok';
  } catch (e) {
    return e instanceof LinkError ? `${e.code}: ${e.message}` : String(e);
  }
}

describe('link grammar', () => {
  const host253 = ['a'.repeat(63), 'b'.repeat(63), 'c'.repeat(63), 'd'.repeat(61)].join('.');
  const host254 = host253 + 'e';
  const tok = (n: number) => 'T'.repeat(n);
  it.each([
    [`lumaforge://show?u=https://x.org/s/abc&sha=${SHA64}`, { kind: 'show', url: 'https://x.org/s/abc', sha: SHA64 }],
    [
      `LUMAFORGE:show/?u=http://x.org/a.lfshow&sha=${'A'.repeat(64)}`,
      { kind: 'show', url: 'http://x.org/a.lfshow', sha: SHA64 },
    ],
    [`lumaforge://show?u=https://x.org/s/abc&sha=${'a'.repeat(63)}`, 'invalid_link: not a Lumaforge show link'],
    [`lumaforge://show?u=https://x.org/s/abc&sha=${'g'.repeat(64)}`, 'invalid_link: not a Lumaforge show link'],
    ['lumaforge://show?u=ftp://x.org/s/abc', 'invalid_link: not a Lumaforge show link'],
    ['lumaforge://show?sha=', 'invalid_link: not a Lumaforge show link'],
    ['  https://x.org/s/abc  ', { kind: 'show', url: 'https://x.org/s/abc', sha: null }],
    ['javascript:alert(1)', 'invalid_link: not a Lumaforge show link'],
    ['hello', 'invalid_link: not a Lumaforge show link'],
    [
      `lumaforge://pair?h=192.168.1.5:8080&t=${tok(8)}`,
      { kind: 'show', url: `http://192.168.1.5:8080/s/${tok(8)}`, sha: null },
    ],
    [
      `lumaforge:pair/?h=atelier.local&t=${tok(128)}&sha=${SHA64}`,
      { kind: 'show', url: `http://atelier.local/s/${tok(128)}`, sha: SHA64 },
    ],
    [`lumaforge://pair?h=${host253}&t=${tok(8)}`, { kind: 'show', url: `http://${host253}/s/${tok(8)}`, sha: null }],
    [`lumaforge://pair?h=${host254}&t=${tok(8)}`, 'invalid_link: malformed lumaforge://pair link'],
    [`lumaforge://pair?h=h:12345&t=${tok(8)}`, { kind: 'show', url: `http://h:12345/s/${tok(8)}`, sha: null }],
    [`lumaforge://pair?h=h:123456&t=${tok(8)}`, 'invalid_link: malformed lumaforge://pair link'],
    [`lumaforge://pair?h=h&t=${tok(7)}`, 'invalid_link: malformed lumaforge://pair link'],
    [`lumaforge://pair?h=h&t=${tok(129)}`, 'invalid_link: malformed lumaforge://pair link'],
    [`lumaforge://pair?h=-h&t=${tok(8)}`, 'invalid_link: malformed lumaforge://pair link'],
    [`lumaforge://pair?h=h/x&t=${tok(8)}`, 'invalid_link: malformed lumaforge://pair link'],
    [`lumaforge://pair?h=h&t=${tok(8)}&sha=${'a'.repeat(63)}`, 'invalid_link: malformed lumaforge://pair link'],
    [
      `lumaforge://community?s=cloud.example.org&i=${'0'.repeat(36)}`,
      'invalid_link: malformed lumaforge://community link',
    ],
    [
      `lumaforge://community?s=https://cloud.example.org/&i=${'0123abcd-'.repeat(4)}`,
      { kind: 'community', server: 'https://cloud.example.org', id: '0123abcd-'.repeat(4) },
    ],
    [`lumaforge:community?s=https://c.org&i=${'0'.repeat(35)}`, 'invalid_link: malformed lumaforge://community link'],
    [`lumaforge:community?s=https://c.org&i=${'0'.repeat(37)}`, 'invalid_link: malformed lumaforge://community link'],
  ])('%s', (text, out) => {
    if (typeof out === 'string') expect(code(() => parseLink(text))).toBe(out);
    else expect(parseLink(text)).toEqual(out);
  });

  it.each([
    ['http://192.168.1.5:8080/s/abc', '192.168.1.5:8080'],
    ['http://10.1.2.3:8080/s/abc/', '10.1.2.3:8080'],
    ['http://atelier.local:9000/s/abc', 'atelier.local:9000'],
    ['http://localhost:9000/s/abc', 'localhost:9000'],
    ['https://share.example.org/__lf/share/s/abc', 'share.example.org'],
    ['https://share.example.org/__lf/share/s/abc?sig=1', null],
    ['http://192.168.1.5/s/abc', null],
    ['https://192.168.1.5:8080/s/abc', null],
    ['http://8.8.8.8:8080/s/abc', null],
    ['http://172.32.0.1:8080/s/abc', null],
    ['http://192.168.1.5:8080/s/abc/more', null],
  ])('local share %s → %s', (url, host) => {
    expect(localShareHost(url)).toBe(host);
  });

  it.each([
    ['attachment; filename="a b.lfshow"', 'a b.lfshow'],
    ["attachment; filename=plain.zip; filename*=UTF-8''%C5%BElu%C5%A5ou%C4%8Dk%C3%BD.lfshow", 'žluťoučký.lfshow'],
    ['attachment; filename=x%20y.lfshow', 'x y.lfshow'],
    ['inline', null],
  ])('Content-Disposition %s', (header, name) => {
    expect(dispositionName(header)).toBe(name);
  });
});

describe('downloads from a local server', () => {
  let s: TestServer;
  const body = Buffer.from('PK\u0003\u0004 a show bundle');
  beforeEach(async () => {
    s = await startServer();
  });
  afterEach(() => s.close());

  const serve = (headers: Record<string, string> = {}, bytes: Buffer = body) =>
    s.route('GET', /^\/s\/abc(\?|$)/, (_q, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', ...headers });
      res.end(bytes);
    });

  it.each([
    ['no hash anywhere', {}, null, null, { verified: false }],
    ['the link hash', {}, sha(body), null, { verified: true }],
    ['the header hash', { 'x-content-sha256': ` ${sha(body).toUpperCase()} ` }, null, null, { verified: true }],
    ['the information hash', {}, null, { sha256: sha(body).toUpperCase() }, { verified: true }],
    ['a header hash that differs', { 'x-content-sha256': SHA64 }, null, null, 'sha_mismatch'],
    ['an information hash that differs', {}, sha(body), { sha256: SHA64 }, 'sha_mismatch'],
    ['a link hash that differs', { 'x-content-sha256': sha(body) }, SHA64, null, 'sha_mismatch'],
  ])('%s', async (_n, headers, linkSha, info, out) => {
    serve(headers);
    const run = downloadLink({ url: `${s.url}/s/abc`, sha: linkSha }, { info: info as LinkInfo | null });
    if (typeof out === 'string') {
      const e = (await run.catch((x: unknown) => x)) as LinkError;
      expect(e.code).toBe(out);
      expect(e.message).toMatch(/^SHA-256 mismatch: expected [0-9a-f]{12}…, got [0-9a-f]{12}…$/);
    } else {
      const d = await run;
      expect(Buffer.from(d.bytes).equals(body)).toBe(true);
      expect(d.hash).toBe(sha(body));
      expect(d.verified).toBe(out.verified);
    }
  });

  it.each([
    ['information', { file_name: 'Fire: show?.lfshow' }, {}, '/s/abc', 'Fire_ show_.lfshow'],
    [
      'UTF-8 parameter',
      null,
      { 'content-disposition': 'attachment; filename="x.lfshow"; filename*=UTF-8\'\'Ohe%C5%88%3A1.lfshow' },
      '/s/abc',
      'Oheň_1.lfshow',
    ],
    ['plain parameter', null, { 'content-disposition': 'attachment; filename="a<b>|c.zip"' }, '/s/abc', 'a_b_c.zip'],
    ['path segment', null, {}, '/s/abc/My%20Show.lfshow', 'My Show.lfshow'],
    ['fallback', null, {}, '/s/abc/readme.txt', 'download.lfshow'],
  ])('file name from %s', async (_n, info, headers, path, name) => {
    s.route('GET', /^\/s\/abc/, (_q, res) => {
      res.writeHead(200, headers);
      res.end(body);
    });
    const d = await downloadLink({ url: s.url + path, sha: null }, { info: info as LinkInfo | null });
    expect(d.fileName).toBe(name);
  });

  it.each([
    [401, null, {}, 'password_required'],
    [401, 'pw', {}, 'bad_password'],
    [403, null, { error: 'password_required' }, 'password_required'],
    [410, null, {}, 'expired'],
    [403, null, {}, 'bad_signature'],
    [429, null, {}, 'http: too many attempts, wait a minute'],
    [500, null, {}, 'http: HTTP 500'],
  ])('status %i with password %s', async (status, pw, errBody, out) => {
    s.route('GET', '/s/abc', (_q, res) => json(res, status, errBody));
    const e = (await downloadLink({ url: `${s.url}/s/abc`, sha: null }, { password: pw }).catch(
      (x: unknown) => x,
    )) as LinkError;
    expect(e.code === 'http' ? `http: ${e.message}` : e.code).toBe(out);
  });

  it('the password travels in its header', async () => {
    serve();
    await downloadLink({ url: `${s.url}/s/abc`, sha: null }, { password: 'secret' });
    expect(s.seen[0]?.headers['x-share-password']).toBe('secret');
  });

  it('an unreachable server is a network failure', async () => {
    await s.close();
    const e = (await downloadLink({ url: `${s.url}/s/abc`, sha: null }).catch((x: unknown) => x)) as LinkError;
    expect(e.code).toBe('network');
    s = await startServer();
  });

  it('information: a /s/ address asks /info; 404 is none; other addresses ask nothing', async () => {
    s.route('GET', '/s/abc/info', (_q, res) =>
      json(res, 200, { file_name: 'a.lfshow', size: 3, expires_at: null, sha256: SHA64, password_required: true }),
    );
    expect(await linkInfo(`${s.url}/s/abc/`)).toMatchObject({ password_required: true, sha256: SHA64 });
    expect(await linkInfo(`${s.url}/s/zzz`)).toBeNull();
    expect(await linkInfo(`${s.url}/files/a.lfshow`)).toBeNull();
    expect(s.seen.map((q) => q.path)).toEqual(['/s/abc/info', '/s/zzz/info']);
  });

  it('a Content-Length over the cap is refused before the body is read', async () => {
    const cap = 1024;
    serve({}, Buffer.alloc(cap + 1));
    const e = (await downloadLink({ url: `${s.url}/s/abc`, sha: null }, { cap }).catch((x: unknown) => x)) as LinkError;
    expect([e.code, e.message]).toEqual(['too_large', 'file too large']);
  });

  it('a body one byte over the cap, without a length, is refused while it streams', async () => {
    const cap = 1 << 20;
    let written = 0;
    let closed!: () => void;
    const gone = new Promise<void>((r) => (closed = r));
    // The server would send 64 MiB; the reader must stop after the cap, not buffer it all.
    s.route('GET', '/s/abc', (_q, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const chunk = Buffer.alloc(64 * 1024);
      res.on('close', closed);
      const pump = () => {
        while (written < 64 << 20) {
          written += chunk.length;
          if (!res.write(chunk)) return void res.once('drain', pump);
        }
        res.end();
      };
      pump();
    });
    let pulled = 0;
    const counting: typeof fetch = async (input, init) => {
      const r = await fetch(input, init);
      const reader = r.body!.getReader();
      const body = new ReadableStream<Uint8Array>({
        async pull(ctl) {
          const x = await reader.read();
          if (x.done) return ctl.close();
          pulled += x.value.length;
          ctl.enqueue(x.value);
        },
        cancel: (why) => reader.cancel(why),
      });
      return new Response(body, { status: r.status, headers: r.headers });
    };
    const e = (await downloadLink({ url: `${s.url}/s/abc`, sha: null }, { cap, fetch: counting }).catch(
      (x: unknown) => x,
    )) as LinkError;
    expect(e.code).toBe('too_large');
    expect(pulled).toBeGreaterThan(cap);
    expect(pulled).toBeLessThan(cap + (1 << 20));
    await gone;
    expect(written).toBeLessThan(32 << 20);
  });

  it('exactly the cap is accepted', async () => {
    const cap = 4096;
    const bytes = Buffer.alloc(cap, 7);
    s.route('GET', '/s/abc', (_q, res) => {
      res.writeHead(200);
      res.write(bytes.subarray(0, 100));
      res.end(bytes.subarray(100));
    });
    const d = await downloadLink({ url: `${s.url}/s/abc`, sha: sha(bytes) }, { cap });
    expect(d.bytes.length).toBe(cap);
  });
});

describe('community shows', () => {
  let s: TestServer;
  const bundle = Buffer.from('a community bundle');
  const id = '123e4567-e89b-12d3-a456-426614174000';
  beforeEach(async () => {
    s = await startServer();
    s.route('GET', '/api/community/items', (_q, res) =>
      json(res, 200, {
        items: [
          {
            id,
            name: 'Fire poi',
            summary: 's',
            author: { display_name: null, username: 'ana' },
            license: 'CC-BY',
            version: '1',
            likes: 3,
            downloads: 9,
            thumb_url: '/thumbs/1.png',
          },
          { id: 'x', name: 'Bad thumb', author: { display_name: 'Bo' }, thumb_url: 'javascript:alert(1)' },
        ],
      }),
    );
    s.route('GET', `/api/community/items/${id}/download`, (_q, res) =>
      json(res, 200, { kind: 'show', name: 'Fire: poi?', data: { lfshow: sha(bundle).toUpperCase() } }),
    );
    s.route('GET', '/api/community/items/nobundle/download', (_q, res) =>
      json(res, 200, { kind: 'show', name: 'n', data: {} }),
    );
    s.route('GET', `/api/community/blobs/${sha(bundle)}`, (_q, res) => {
      res.writeHead(200);
      res.end(bundle);
    });
  });
  afterEach(() => s.close());

  it('search asks for shows, sorted by relevance only with a query, and reads rows', async () => {
    const rows = await communitySearch(s.url + '/', '  fire ');
    await communitySearch(s.url, '   ');
    const q1 = new URL(s.url + s.seen[0]!.path).searchParams;
    const q2 = new URL(s.url + s.seen[1]!.path).searchParams;
    expect(Object.fromEntries(q1)).toEqual({ kind: 'show', limit: '30', sort: 'relevance', q: 'fire' });
    expect(Object.fromEntries(q2)).toEqual({ kind: 'show', limit: '30', sort: 'popular' });
    expect(rows[0]).toEqual({
      id,
      name: 'Fire poi',
      summary: 's',
      author: 'ana',
      license: 'CC-BY',
      version: '1',
      likes: 3,
      downloads: 9,
      thumb: `${s.url}/thumbs/1.png`,
    });
    expect(rows[1]).toMatchObject({ author: 'Bo', thumb: null });
  });

  it('download checks the bundle hash and names the file after the item', async () => {
    const d = await communityDownload(s.url, id);
    expect(d).toMatchObject({ fileName: 'Fire_ poi_.lfshow', verified: true, hash: sha(bundle) });
  });

  it('an item without a bundle says so', async () => {
    const e = (await communityItem(s.url, 'nobundle').catch((x: unknown) => x)) as LinkError;
    expect([e.code, e.message]).toEqual(['invalid_link', 'this show template has no phone bundle (.lfshow)']);
  });

  it('a blob that does not match its hash is refused', async () => {
    s.route('GET', `/api/community/blobs/${sha(bundle)}`, (_q, res) => {
      res.writeHead(200);
      res.end('something else');
    });
    const e = (await communityDownload(s.url, id).catch((x: unknown) => x)) as LinkError;
    expect([e.code, e.message]).toEqual(['sha_mismatch', 'sha256 mismatch']);
  });

  it.each([
    [404, 'expired: not found'],
    [500, 'http: HTTP 500'],
  ])('a search answered %i', async (status, out) => {
    s.route('GET', '/api/community/items', (_q, res) => json(res, status, {}));
    const e = (await communitySearch(s.url, '').catch((x: unknown) => x)) as LinkError;
    expect(`${e.code}: ${e.message}`).toBe(out);
  });
});
