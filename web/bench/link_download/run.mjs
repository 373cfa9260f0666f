// A 256 MiB show bundle downloaded and hashed through the page's link download (downloadLink:
// the capped streaming read and SHA-256) from a server on 127.0.0.1, against curl piped into
// sha256sum on the same file in the same run. Reports both times, the ratio (target at most 2x)
// and the peak memory of the link download (resident set and array buffers, sampled).
//
// Run (inside a network namespace): node bench/link_download/run.mjs [MiB]
import { spawn } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { createServer as createVite } from 'vite';

const MIB = 1 << 20;
const size = Number(process.argv[2] ?? 256) * MIB;
const root = fileURLToPath(new URL('../..', import.meta.url));

const body = Buffer.allocUnsafe(size);
for (let at = 0; at < size; at += 16 * MIB) randomFillSync(body, at, Math.min(16 * MIB, size - at));
const hash = createHash('sha256').update(body).digest('hex');

const server = createServer((req, res) => {
  res.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-length': String(size),
    'x-content-sha256': hash,
  });
  // In 1 MiB writes, so neither side sees the whole body at once.
  let at = 0;
  const pump = () => {
    while (at < size) {
      const end = Math.min(size, at + MIB);
      const more = res.write(body.subarray(at, end));
      at = end;
      if (!more) return void res.once('drain', pump);
    }
    res.end();
  };
  pump();
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${server.address().port}/s/bench/show.lfshow`;

const vite = await createVite({
  root,
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
  logLevel: 'error',
});
const { downloadLink, MAX_DOWNLOAD_BYTES } = await vite.ssrLoadModule('/app/community/links.ts');

function curlSha() {
  return new Promise((ok, fail) => {
    const t0 = performance.now();
    const curl = spawn('curl', ['-s', url], { stdio: ['ignore', 'pipe', 'inherit'] });
    const sum = spawn('sha256sum', [], { stdio: ['pipe', 'pipe', 'inherit'] });
    curl.stdout.pipe(sum.stdin);
    let out = '';
    sum.stdout.on('data', (d) => (out += d));
    sum.on('close', (code) => {
      if (code !== 0) return fail(new Error(`sha256sum exited ${code}`));
      if (!out.startsWith(hash)) return fail(new Error('curl | sha256sum hash differs'));
      ok(performance.now() - t0);
    });
  });
}

async function linkDownload() {
  const base = process.memoryUsage();
  let peakRss = base.rss;
  let peakBuffers = base.arrayBuffers;
  const sampler = setInterval(() => {
    const m = process.memoryUsage();
    peakRss = Math.max(peakRss, m.rss);
    peakBuffers = Math.max(peakBuffers, m.arrayBuffers);
  }, 5);
  const t0 = performance.now();
  const d = await downloadLink({ url, sha: null }, { cap: MAX_DOWNLOAD_BYTES });
  const ms = performance.now() - t0;
  clearInterval(sampler);
  if (d.hash !== hash || !d.verified) throw new Error('link download hash differs');
  return { ms, rss: peakRss - base.rss, buffers: peakBuffers - base.arrayBuffers };
}

const rounds = 3;
const curlTimes = [];
const linkTimes = [];
let peak = { rss: 0, buffers: 0 };
for (let i = 0; i < rounds; i++) {
  curlTimes.push(await curlSha());
  const r = await linkDownload();
  linkTimes.push(r.ms);
  peak = { rss: Math.max(peak.rss, r.rss), buffers: Math.max(peak.buffers, r.buffers) };
  globalThis.gc?.();
}
const best = (xs) => Math.min(...xs);
const ratio = best(linkTimes) / best(curlTimes);
console.log(`bundle            ${size / MIB} MiB`);
console.log(`curl | sha256sum  ${best(curlTimes).toFixed(0)} ms (best of ${rounds})`);
console.log(`link download     ${best(linkTimes).toFixed(0)} ms (best of ${rounds})`);
console.log(`ratio             ${ratio.toFixed(2)}x (target at most 2x)`);
console.log(
  `peak growth       rss ${(peak.rss / MIB).toFixed(0)} MiB, array buffers ${(peak.buffers / MIB).toFixed(0)} MiB`,
);
await vite.close();
server.close();
process.exit(ratio <= 2 ? 0 : 1);
