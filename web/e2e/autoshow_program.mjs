// The quick auto-show played on simulated props, against the program in its loopback mode: in
// chromium the auto-show screen gets a click track made by ffmpeg, analyses it, builds a show for
// the two props online and "Upload & play on the props" sends it. Then every prop holds the blob
// whose SHA-256 the show's manifest names for its slot (as the prop's own GET /api/info reports)
// and plays it, and each prop's frame report (GET /api/frame) equals the page engine's frame of its
// slot at the reported show time: the 16-bit frame by its CRC-32, and the 8-bit pixels after the
// prop's own brightness scaling (one prop runs with a lowered brightness limit). With one prop
// refusing uploads (a network key it was given and the program does not know), the screen says
// that the upload failed on one prop and moves to the show screen. Both shows light their props:
// the one of a click track over a bed that comes and goes, and the one of a bare, steady click track.
// "Play in the simulator" opens a built show on the simulator screen, playing.
//
// Runs inside program_sim_lan (tests/program_e2e) with LF_LAN_HTTP=1, which makes the props' LAN
// with their HTTP API and says where the program's controller listens in LF_LAN_HOST_IP.
//
// Usage: node e2e/autoshow_program.mjs <lf-stagehand> <artefact folder>
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage, SIZES, until, withPageModules } from './harness.mjs';
import { eventually, startProgram, stopProgram } from './program.mjs';
import { tempFolder } from './tempfolder.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_HOST_IP: hostIp, LF_LAN_PROPS: propsText } = process.env;
if (!programPath || !artefacts || !hostIp || propsText !== '2') {
  console.error('usage (inside program_sim_lan 2 with LF_LAN_HTTP=1): autoshow_program.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();
const size = SIZES[0];
const shot = (page, name) =>
  page.screenshot({ path: join(artefacts, `autoshow-program-${name}-${size.width}x${size.height}-en.png`) });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Click tracks of 30 s at 120 BPM, mono WAV made by ffmpeg: a 30 ms burst of 1 kHz, decaying, on
// every half second. `steady` is nothing else; `swelling` adds a 220 Hz bed in every other 8 s, so
// that its loudness moves.
const fixtures = tempFolder('lf-autoshow-');
const CLICK = '0.9*sin(2*PI*1000*t)*exp(-mod(t,0.5)/0.006)*lt(mod(t,0.5),0.03)';
function clickTrack(name, expression) {
  const file = join(fixtures, `${name}.wav`);
  const source = `aevalsrc='${expression}':s=44100:d=30`;
  execFileSync('ffmpeg', [
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    source,
    '-ac',
    '1',
    '-c:a',
    'pcm_s16le',
    file,
  ]);
  return file;
}
const swelling = clickTrack('click120-swelling', `${CLICK}+0.25*sin(2*PI*220*t)*mod(floor(t/8),2)`);
const steady = clickTrack('click120', CLICK);

// The page's own bundle reader, so that the manifest is read as the page reads it.
const readBundle = await withPageModules(
  async (load) => (await load('/app/authoring/compiler/bundle.ts')).readShowBundle,
);

/** A prop's HTTP API: GET answers as JSON, PUT of a JSON body. */
const propUrl = (prop, path) => `http://${prop.ip}:${prop.httpPort}${path}`;
async function propGet(prop, path) {
  const res = await fetch(propUrl(prop, path));
  if (!res.ok) throw new Error(`GET ${path} on ${prop.mac} answered ${res.status}`);
  return res.json();
}
async function propPut(prop, path, body) {
  const res = await fetch(propUrl(prop, path), {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`PUT ${path} on ${prop.mac} answered ${res.status}: ${await res.text()}`);
}

// The prop's brightness scaling of an 8-bit value, as the prop's firmware rounds it: its cap is the
// profile's default master brightness times its brightness limit (U0.16 each), and the controller's
// master brightness (full here) can only lower it.
const to8 = (v) => Math.floor((v + 128) / 257);
const scale8 = (x, factor) => Math.floor((x * factor + 32767) / 65535);
async function brightnessFactor(prop) {
  const profile = await propGet(prop, '/api/profile');
  const config = await propGet(prop, '/api/config');
  const d = profile?.power?.defaultMasterBrightness;
  const master = typeof d === 'number' && d >= 0 && d <= 1 ? Math.round(d * 65535) : 65535;
  return Math.floor((master * config.brightness_limit + 32767) / 65535);
}

/** The show bundle of a library entry, read back from the program through the page. */
async function bundleOf(page, id) {
  const b64 = await page.evaluate(async (entryId) => {
    const v = await window.__LF_SHELL__.invoke('library_bytes', { id: entryId });
    const bytes =
      v instanceof Uint8Array
        ? v
        : v instanceof ArrayBuffer
          ? new Uint8Array(v)
          : ArrayBuffer.isView(v)
            ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength)
            : Uint8Array.from(v ?? []);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, id);
  return readBundle(new Uint8Array(Buffer.from(b64, 'base64')));
}

/** The page engine's frames of `blob` at the given show times: CRC-32 of the 16-bit frame and its words. */
function engineFrames(page, blob, times) {
  return page.evaluate(
    async ([b64, ts]) => {
      const engine = await window.__lfEngineProbe.loadSharedEngine();
      const show = engine.openShow(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
      try {
        return ts.map((t) => ({ crc: show.frameCrc(t), words: Array.from(show.render16(t)) }));
      } finally {
        show.close();
      }
    },
    [Buffer.from(blob).toString('base64'), times],
  );
}

/** The pixels of a frame report as bytes. */
const rgbOf = (hex) => Array.from(Buffer.from(hex, 'hex'));
const litFrame = (r) => rgbOf(r.rgb).some((v) => v > 0);

/** Picks the click track, waits for the analysis and builds the show for both props online. */
async function buildShow(page, props, song, variation) {
  await page.getByTestId('screen-explore.autoshow').waitFor();
  await page.getByTestId('au-target-real').click();
  await page.getByTestId('au-song-file').setInputFiles(song);
  await until(
    page,
    () => document.querySelector('[data-testid="au-create"]')?.textContent === 'Create the show',
    null,
    120000,
  );
  const bpm = Number(await page.getByTestId('au-bpm').textContent());
  expect(Math.abs(bpm - 120) <= 2, `the click track analysed at ${bpm} BPM`);
  // Both props are chosen (every prop online is, until one is left out).
  const chips = page.locator('button[aria-pressed="true"]', { hasText: ' px' });
  await eventually(`${props.length} props chosen`, async () => (await chips.count()) === props.length, 30000);
  for (let i = 0; i < variation; i++) await page.getByTestId('au-variation').click();
  await page.getByTestId('au-create').click();
  await page.getByTestId('au-result').waitFor();
  return bpm;
}

/** The open show after an upload: its summary and the bundle the library holds, read by the page. */
async function openedShow(page, invoke) {
  const summary = await eventually('a show is open', async () => invoke('session_get'));
  const bundle = await bundleOf(page, summary.entry.id);
  return { summary, bundle };
}

const browser = await launch();
let program = null;
try {
  program = await startProgram(programPath, { interfaceIp: hostIp, mdns: false, language: 'en' });
  const url = new URL(program.url);
  url.searchParams.set('route', 'autoshow');
  url.searchParams.set('lf-engine-probe', '1');
  const { page, context, errors, invoke } = await openPage(browser, url.toString(), { size });
  await page.waitForFunction(() => window.__lfEngineProbe !== undefined, null, { timeout: 30000 });
  const props = await eventually('both props online with their HTTP API', async () => {
    const list = ((await invoke('devices_list')) ?? []).filter((d) => d.online && d.profileId && d.ip && d.httpPort);
    return list.length === 2 ? list : null;
  });
  // The second prop is dimmed by its own limit, so that its frames show its brightness scaling.
  await propPut(props[1], '/api/config', { brightness_limit: 40000 });

  let first = null;
  let compared = null;
  let second = null;
  await check('"Upload & play on the props": each prop holds its slot\'s blob and plays it', async () => {
    await buildShow(page, props, swelling, 0);
    await shot(page, 'built');
    await page.getByTestId('au-upload').click();
    await page.getByTestId('screen-show').waitFor({ timeout: 120000 });
    first = await openedShow(page, invoke);
    const { summary, bundle } = first;
    const devices = bundle.manifest.devices;
    expect(devices.length === 2, `the manifest has ${devices.length} slots`);
    for (const d of devices) {
      const blob = bundle.devices.get(d.slot);
      expect(blob && sha256(blob) === d.sha256, `slot ${d.slot}: the bundle's blob does not hash to ${d.sha256}`);
    }
    const macs = summary.slots.map((s) => s.mac);
    expect(
      new Set(macs).size === 2 && props.every((p) => macs.includes(p.mac)),
      `slots mapped to ${JSON.stringify(macs)}, props ${props.map((p) => p.mac).join(', ')}`,
    );
    const transport = await eventually('the show plays', async () => {
      const t = await invoke('transport_get');
      return t?.state === 'play' ? t : null;
    });
    expect(transport.brightness === 1, `the master brightness is ${transport.brightness}`);
    for (const s of summary.slots) {
      const prop = props.find((p) => p.mac === s.mac);
      const want = devices.find((d) => d.slot === s.slot).sha256;
      const info = await propGet(prop, '/api/info');
      expect(
        info.show?.sha256 === want,
        `${prop.mac} (slot ${s.slot}) holds ${info.show?.sha256}, the manifest names ${want}`,
      );
      const playing = await eventually(`${prop.mac} plays`, async () => {
        const f = await propGet(prop, '/api/frame');
        return f.state === 'playing' && f.show_time_us !== null && f.show_time_us > 0 ? f : null;
      });
      console.log(`     slot ${s.slot} on ${prop.mac}: ${want.slice(0, 16)}…, playing at ${playing.show_time_us} µs`);
    }
    await shot(page, 'playing');
  });

  await check("each prop's frame report equals the page engine's frame of its slot", async () => {
    expect(first, 'the show was not uploaded');
    const { summary, bundle } = first;
    const slots = summary.slots.map((s) => ({
      slot: s.slot,
      prop: props.find((p) => p.mac === s.mac),
      blob: bundle.devices.get(s.slot),
      reports: [],
    }));
    for (const s of slots) s.factor = await brightnessFactor(s.prop);
    // Frames of both props a few hundred ms apart, until each has a lit one or the show has ended.
    for (const end = Date.now() + 60000; ;) {
      const now = await Promise.all(slots.map((s) => propGet(s.prop, '/api/frame')));
      let ended = false;
      slots.forEach((s, i) => {
        const f = now[i];
        const held = s.reports.some((r) => r.show_time_us === f.show_time_us);
        if (f.state === 'playing' && f.show_time_us !== null && !held) s.reports.push(f);
        if (f.state !== 'playing' || held) ended = true;
      });
      if (slots.every((s) => s.reports.length >= 8 && s.reports.some(litFrame)) || ended || Date.now() > end) break;
      await new Promise((ok) => setTimeout(ok, 300));
    }
    const failures = [];
    for (const s of slots) {
      const { prop, blob, reports, factor } = s;
      const entry = bundle.manifest.devices.find((d) => d.slot === s.slot);
      console.log(`     slot ${s.slot}: ${JSON.stringify({ ...entry, sha256: undefined })}`);
      if (reports.length === 0) {
        failures.push(`${prop.mac} reported no frame while playing`);
        continue;
      }
      const frames = await engineFrames(
        page,
        blob,
        reports.map((r) => r.show_time_us),
      );
      reports.forEach((r, i) => {
        const mine = frames[i];
        const want = mine.words.map((w) => scale8(to8(w), factor));
        const got = rgbOf(r.rgb);
        const firstDiff = want.findIndex((v, k) => v !== got[k]);
        if (r.crc16 !== mine.crc)
          failures.push(`${prop.mac} at ${r.show_time_us} µs: CRC ${r.crc16}, page engine ${mine.crc}`);
        if (got.length !== want.length || firstDiff >= 0)
          failures.push(
            `${prop.mac} at ${r.show_time_us} µs: ${got.length} bytes, page ${want.length}, first difference at ${firstDiff}`,
          );
      });
      const times = reports.map((r) => r.show_time_us);
      console.log(
        `     ${prop.mac} (slot ${s.slot}, brightness factor ${factor}): ${reports.length} frames compared ` +
          `from ${times[0]} to ${times.at(-1)} µs, ${reports.filter(litFrame).length} of them lit`,
      );
    }
    expect(failures.length === 0, failures.join(' | '));
    compared = slots;
  });

  await check('the auto-show lights both props while it plays', async () => {
    expect(compared, 'no frames were compared');
    const dark = [];
    for (const { slot, prop, blob, reports } of compared) {
      if (reports.some(litFrame)) continue;
      // Whether the show itself is dark: the page engine's frames of the slot every 250 ms.
      const every = Array.from({ length: Math.ceil(first.bundle.manifest.durationMs / 250) }, (_, k) => k * 250_000);
      const lit = (await engineFrames(page, blob, every)).filter((f) => f.words.some((w) => w > 0)).length;
      dark.push(
        `${prop.mac} (slot ${slot}) rendered ${reports.length} dark frames from ${reports[0]?.show_time_us} to ` +
          `${reports.at(-1)?.show_time_us} µs; the page engine lights ${lit} of ${every.length} frames of the slot`,
      );
    }
    expect(dark.length === 0, dark.join(' | '));
  });

  await check('one prop refusing the upload: "Upload failed on 1 props" and the show screen', async () => {
    expect(first, 'the first show was not uploaded');
    // The first show is stopped, as before building another, and the screen opened afresh.
    await invoke('transport_stop');
    await page.goto(url.toString());
    await page.getByTestId('shell').waitFor({ timeout: 30000 });
    // Another variation, so another blob than the props hold.
    await buildShow(page, props, steady, 1);
    // The second prop now asks for a network key the program does not have: it refuses uploads.
    await propPut(props[1], '/api/config', { net_key: 'a5'.repeat(32) });
    await page.getByTestId('au-upload').click();
    const text = 'Upload failed on 1 props – check them on the Play screen.';
    await page.getByText(text).waitFor({ timeout: 120000 });
    await page.getByTestId('screen-show').waitFor({ timeout: 30000 });
    await shot(page, 'upload-failed');
    second = await openedShow(page, invoke);
    const { summary } = second;
    expect(summary.entry.id !== first.summary.entry.id, 'the show screen still has the first show open');
    const want = new Map(summary.slots.map((s) => [s.mac, s.sha256]));
    const held = await Promise.all(props.map(async (p) => (await propGet(p, '/api/info')).show?.sha256));
    expect(held[0] === want.get(props[0].mac), `the willing prop holds ${held[0]}, not ${want.get(props[0].mac)}`);
    expect(held[1] !== want.get(props[1].mac), `the refusing prop holds the new blob ${held[1]}`);
  });

  await check('the show built from the steady click track is lit', async () => {
    expect(second, 'the second show was not built');
    const { bundle } = second;
    const every = Array.from({ length: Math.ceil(bundle.manifest.durationMs / 250) }, (_, k) => k * 250_000);
    const lit = [];
    for (const d of bundle.manifest.devices) {
      const frames = await engineFrames(page, bundle.devices.get(d.slot), every);
      lit.push(frames.filter((f) => f.words.some((w) => w > 0)).length);
    }
    expect(
      lit.every((n) => n > 0),
      `the page engine lights ${lit.join(' and ')} of ${every.length} frames of the two slots`,
    );
  });

  await check('"Play in the simulator" opens the built show there, playing', async () => {
    await invoke('transport_stop');
    await page.goto(url.toString());
    await page.getByTestId('shell').waitFor({ timeout: 30000 });
    await buildShow(page, props, steady, 2);
    await page.getByRole('button', { name: 'Play in the simulator' }).click();
    await page.getByTestId('screen-explore.simulator').waitFor({ timeout: 30000 });
    await until(page, () => !document.querySelector('[data-testid="sim-overlay"]'), undefined, 120000);
    const name = (await page.getByTestId('sim-name').textContent()) ?? '';
    expect(name.includes('click120'), `the simulator shows "${name}"`);
    // Playing: the scrubber moves on by itself.
    const at = Number(await page.getByTestId('sim-scrub').getAttribute('aria-valuenow'));
    await until(
      page,
      (from) => Number(document.querySelector('[data-testid="sim-scrub"]')?.getAttribute('aria-valuenow')) > from,
      at,
      60000,
    );
    await shot(page, 'simulator');
  });

  await check('no page errors', async () => expect(errors.length === 0, `page errors: ${errors.join('; ')}`));
  await context.close();
} finally {
  await browser.close();
  if (program) await stopProgram(program);
}
finish();
