// The pocket simulator (software WebGL) and the light stick in chromium against the program in
// its loopback mode: the demo show the program serves loads through its overlay phases onto a lit
// stage that changes with show time, the arrow keys move 5 s and the record sheet offers its
// choices (screenshots at both sizes in Czech and English, axe); a show of the program's library
// picked on the Shows tab; the choreography template opening on its Cues tab, a cue seeking to
// four beats before it; a live recording that ffprobe decodes at about its length; the light stick
// on the LAN source with the program's own virtual prop playing the demo show, and a refused start
// of that prop showing its failure.
//
// Usage: node e2e/sim_program.mjs <lf-stagehand> <artefact folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import {
  axe,
  differs,
  launch,
  launchSoftwareGl,
  lit,
  openPage,
  simTrailsOff,
  SIZES,
  until,
  untilSimShow,
} from './harness.mjs';
import { eventually, pageShowScript, startProgram, stopProgram } from './program.mjs';
import { tempFolder } from './tempfolder.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: sim_program.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check: checkAll, expect, finish } = checks();
// SIM_PROGRAM_ONLY (a pattern) runs the checks whose names match it.
const only = process.env.SIM_PROGRAM_ONLY ? new RegExp(process.env.SIM_PROGRAM_ONLY) : null;
const check = (name, fn) => (!only || only.test(name) ? checkAll(name, fn) : Promise.resolve());

const browser = await launchSoftwareGl();
// The program's home page and the light stick draw 2D canvases only: a browser without a GPU for
// them, started when first needed.
let plain = null;
const plainBrowser = async () => (plain ??= await launch());
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `sim-program-${name}-${size.width}x${size.height}-${lang}.png`) });

/** Lit pixels of an element's screenshot and its raw data. */
const scrubAt = (page, s) =>
  until(
    page,
    (v) => document.querySelector('[data-testid="sim-scrub"]')?.getAttribute('aria-valuenow') === v,
    String(s),
  );

// Every overlay phase the screen shows, in order, kept by the page from its first paint.
const phaseRecorder = () => {
  window.__simPhases = [];
  new MutationObserver(() => {
    const p = document.querySelector('[data-testid="sim-overlay"]')?.getAttribute('data-phase');
    const seen = window.__simPhases;
    if (p && seen[seen.length - 1] !== p) seen.push(p);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
};
const PHASE_ORDER = ['load', 'song', 'choreo', 'compile', 'light'];
const inOrder = (phases) =>
  phases.every((p, i) => i === 0 || PHASE_ORDER.indexOf(p) >= PHASE_ORDER.indexOf(phases[i - 1]));

let program = null;
try {
  program = await startProgram(programPath, { mdns: false, language: 'en' });
  const at = (route) => {
    const u = new URL(program.url);
    u.searchParams.set('route', route);
    return u.toString();
  };
  // The demo show the program serves, imported into its library through the page's bridge.
  const importDemo = (page) =>
    page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch('/demo/demo.lfshow')).arrayBuffer());
      return window.__LF_SHELL__.invoke('library_import_bytes', bytes, {
        headers: { 'x-lf-name': encodeURIComponent('demo.lfshow') },
      });
    });

  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`simulator on the served demo show at ${size.width}x${size.height} in ${lang}`, async () => {
        const { page, context, errors } = await openPage(browser, at('simulator?show=demo&play=0'), {
          size,
          lang,
          init: phaseRecorder,
          beforeOpen: simTrailsOff,
        });
        try {
          await page.getByTestId('screen-explore.simulator').waitFor();
          await untilSimShow(page);
          const phases = await page.evaluate(() => window.__simPhases);
          // Which phases a fast machine paints varies; those painted come in the loading order.
          expect(phases.length > 0 && inOrder(phases), `overlay phases: ${phases}`);
          expect((await page.getByTestId('sim-name').textContent()) === 'Lumaforge demo', 'no show name');
          const corner = (await page.getByTestId('sim-corner').textContent()) ?? '';
          expect(/\b8\b/.test(corner) && /128 BPM/.test(corner), `corner: ${corner}`);
          const scrub = page.getByTestId('sim-scrub');
          await scrub.focus();
          for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
          await scrubAt(page, 15);
          await page.keyboard.press('ArrowLeft');
          await scrubAt(page, 10);
          const stage = page.getByTestId('sim-stage');
          const a = await lit(stage);
          expect(a.n > 200, `the stage is dark at 0:10 (${a.n} lit pixels)`);
          for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
          await scrubAt(page, 30);
          const b = await lit(stage);
          expect(differs(a.data, b.data) > 500, 'the stage does not change between 0:10 and 0:30');
          await shot(page, 'stage', size, lang);
          const v = await axe(page);
          expect(v.length === 0, `axe: ${JSON.stringify(v)}`);
          await page.getByTestId('sim-clip').click();
          await page.getByTestId('sim-rec-choices').waitFor();
          const text = (await page.getByTestId('sim-rec-choices').textContent()) ?? '';
          const hint =
            lang === 'cs' ? 'U ukázkové show použijte živé nahrávání.' : 'For the demo show use live recording.';
          expect(text.includes(hint), `record sheet: ${text}`);
          const live = page.getByRole('radio', {
            name: lang === 'cs' ? 'Živé nahrávání' : 'Live recording',
            exact: true,
          });
          expect(await live.isEnabled(), 'live recording is not offered');
          await shot(page, 'record', size, lang);
          const v2 = await axe(page);
          expect(v2.length === 0, `axe on the record sheet: ${JSON.stringify(v2)}`);
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      });

  await check('a show of the library picked on the Shows tab: its name, props and a lit stage', async () => {
    const size = SIZES[0];
    const { page, context, errors } = await openPage(browser, at('simulator?show=chase-showcase&play=0'), {
      size,
      lang: 'en',
      beforeOpen: simTrailsOff,
    });
    try {
      const entry = await importDemo(page);
      expect(entry?.id, `library_import_bytes gave ${JSON.stringify(entry)}`);
      await page.getByTestId('screen-explore.simulator').waitFor();
      await page.getByTestId('sim-tab-shows').click();
      // The library reaches the session through its change event; the card follows.
      const card = page.getByTestId('sim-shows').getByRole('button', { name: new RegExp(entry.name) });
      await card.first().waitFor({ timeout: 30000 });
      await card.first().click();
      await until(
        page,
        () =>
          document.querySelector('[data-testid="sim-name"]')?.textContent === 'Lumaforge demo' &&
          !document.querySelector('[data-testid="sim-overlay"]'),
        undefined,
        120000,
      );
      const corner = (await page.getByTestId('sim-corner').textContent()) ?? '';
      expect(/\b8\b/.test(corner), `corner: ${corner}`);
      // Picked from the list, the show plays; it lights the stage.
      let n = 0;
      for (let i = 0; i < 50 && n <= 200; i++) n = (await lit(page.getByTestId('sim-stage'))).n;
      expect(n > 200, `the library show leaves the stage dark (${n} lit pixels)`);
      const stored = await page.evaluate(() => localStorage.getItem('lf.stagehand.explore.sim'));
      expect(stored && JSON.parse(stored).source?.kind === 'library', `stored source: ${stored}`);
      await shot(page, 'library', size, 'en');
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await context.close();
    }
  });

  await check(
    'a choreographed show of the library opens on its Cues tab; a cue seeks to four beats before it',
    async () => {
      const size = SIZES[1];
      const script = await pageShowScript();
      // Compiled in the program's page, imported into its library, then opened in the simulator.
      const opener = await openPage(await plainBrowser(), program.url, { size, lang: 'en' });
      await opener.page.addScriptTag({ content: script });
      const id = await opener.page.evaluate(async () => {
        const show = window.LfPageShow.pageShows().find((x) => x.manifest.stage);
        const entry = await window.__LF_SHELL__.invoke('library_import_bytes', show.bundle, {
          headers: { 'x-lf-name': encodeURIComponent(`${show.name}.lfshow`) },
        });
        return entry.id;
      });
      await opener.context.close();
      const { page, context, errors } = await openPage(browser, at(`simulator?show=lib:${id}&play=0`), {
        size,
        lang: 'en',
        beforeOpen: simTrailsOff,
      });
      try {
        await page.getByTestId('screen-explore.simulator').waitFor();
        await untilSimShow(page);
        await page.getByTestId('sim-cues').waitFor();
        expect(
          (await page.getByTestId('sim-tab-cues').getAttribute('aria-selected')) === 'true',
          'the Cues tab is not the active one',
        );
        const rows = page.getByTestId('sim-cues').getByRole('button');
        const count = await rows.count();
        expect(count >= 3, `${count} cues listed`);
        // Times are listed in order; a later cue seeks to its time less four beats at the show's tempo.
        const times = (await page.getByTestId('sim-cues').locator('.time').allTextContents()).map((x) => {
          const [m, s] = x.split(':').map(Number);
          return m * 60 + s;
        });
        expect(
          times.every((x, i) => i === 0 || x >= times[i - 1]),
          `cue times out of order: ${times}`,
        );
        const pick = times.length - 1;
        expect(times[pick] >= 3, `no cue after 0:03: ${times}`);
        const corner = (await page.getByTestId('sim-corner').textContent()) ?? '';
        const bpm = Number(/(\d+) BPM/.exec(corner)?.[1]);
        expect(bpm > 0, `corner: ${corner}`);
        await rows.nth(pick).click();
        // The list shows whole seconds (rounded down) and the scrubber rounds: the bounds take both.
        const early = times[pick] - (4 * 60) / bpm;
        await until(
          page,
          ([lo, hi]) => {
            const v = Number(document.querySelector('[data-testid="sim-scrub"]')?.getAttribute('aria-valuenow'));
            return v >= lo && v <= hi;
          },
          [Math.round(Math.max(0, early)), Math.round(Math.max(0, early + 1))],
        );
        await shot(page, 'cues', size, 'en');
        const v = await axe(page);
        expect(v.length === 0, `axe on the cues: ${JSON.stringify(v)}`);
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    },
  );

  await check('a 5 s live recording of the demo show decodes at about its length', async () => {
    // A small stage: software WebGL draws it often enough for the recorder on a loaded machine.
    const size = { width: 360, height: 640 };
    const { page, context, errors } = await openPage(browser, at('simulator?show=demo&play=0'), {
      size,
      lang: 'en',
      beforeOpen: simTrailsOff,
    });
    try {
      await page.getByTestId('screen-explore.simulator').waitFor();
      await untilSimShow(page);
      // Battery saver keeps the software-rendered stage light enough to give the recorder frames.
      await page.getByTestId('sim-tab-view').click();
      await page.getByText('Battery saver', { exact: true }).click();
      await page.getByTestId('sim-clip').click();
      await page.getByTestId('sim-rec-choices').waitFor();
      await page.getByRole('radio', { name: '5 s', exact: true }).click();
      await page.getByText('Live recording', { exact: true }).click();
      await page.getByTestId('sim-rec-start').click();
      await page.getByTestId('sim-recording').waitFor();
      // The recording stops itself after its length; the bound only guards against a hang.
      await page.getByTestId('sim-result').waitFor({ timeout: 120000 });
      const { b64, type } = await page.evaluate(async () => {
        const v = document.querySelector('[data-testid="sim-result"] video');
        const blob = await (await fetch(v.src)).blob();
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { b64: btoa(s), type: blob.type };
      });
      const dir = tempFolder('sim-live-');
      const file = join(dir, type.includes('mp4') ? 'live.mp4' : 'live.webm');
      writeFileSync(file, Buffer.from(b64, 'base64'));
      // Every decoded video frame's time.
      const out = execFileSync(
        'ffprobe',
        [
          '-v',
          'error',
          '-select_streams',
          'v:0',
          '-show_entries',
          'frame=pts_time,best_effort_timestamp_time',
          '-of',
          'csv=p=0',
          file,
        ],
        { encoding: 'utf8', maxBuffer: 1 << 24 },
      );
      const stamps = out
        .split('\n')
        .map((l) => Number(l.split(',').find((x) => x.trim() !== '' && x !== 'N/A')))
        .filter((x) => Number.isFinite(x));
      const format = JSON.parse(
        execFileSync('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file], {
          encoding: 'utf8',
        }),
      );
      const length = Number(format.format.duration);
      const kinds = format.streams.map((x) => `${x.codec_type}:${x.codec_name}`);
      expect(
        format.streams.some((x) => x.codec_type === 'video'),
        `no video in the recording: ${kinds}`,
      );
      expect(new Set(stamps).size >= 2, `${stamps.length} video frames decoded (${stamps})`);
      // The recorder stamps frames by the wall clock: the file lasts about the 5 s it recorded.
      expect(length >= 4 && length <= 6.5, `the recording lasts ${length} s (${kinds})`);
      const last = Math.max(...stamps);
      const frames = stamps.length;
      console.log(`     live: ${type}, ${frames} frames up to ${last.toFixed(2)} s`);
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await context.close();
    }
  });

  await check('LAN source refused by the program: "Could not put the phone on the network"', async () => {
    const size = SIZES[0];
    for (const lang of ['en', 'cs']) {
      const { page, context, errors, invoke } = await openPage(await plainBrowser(), at('lightstick'), {
        size,
        lang,
        beforeOpen: async (ctx) => {
          // The program's own refusal (a pixel count it does not take) answers the screen's start.
          await ctx.route(/\/__lf\/invoke\/vdev_start/, async (route) => {
            const real = await route.fetch({ postData: JSON.stringify({ options: { pixels: 0 } }) });
            await route.fulfill({ response: real });
          });
        },
      });
      try {
        await page.getByTestId('screen-explore.lightstick').waitFor();
        await page.getByText(lang === 'cs' ? 'Show v síti' : 'LAN show', { exact: true }).click();
        const alert = page.getByTestId('ls-lan-error');
        await alert.waitFor();
        const text = (await alert.textContent()) ?? '';
        const want = lang === 'cs' ? 'Telefon se nepodařilo připojit k síti' : 'Could not put the phone on the network';
        expect(text.startsWith(`${want}: `) && text.length > want.length + 2, `failure line: ${text}`);
        expect(await page.getByTestId('ls-light-up').isDisabled(), '"Light up" stays enabled after the failure');
        expect((await invoke('vdev_get')) === null, 'a virtual prop runs after the refusal');
        await shot(page, 'lan-failed', size, lang);
        const v = await axe(page);
        expect(v.length === 0, `axe: ${JSON.stringify(v)}`);
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    }
  });

  await check('LAN source: the program plays the demo show on the virtual prop and the strip shows it', async () => {
    const size = SIZES[0];
    const { page, context, errors, invoke } = await openPage(await plainBrowser(), at('lightstick'), {
      size,
      lang: 'en',
    });
    try {
      const entry = await importDemo(page);
      await page.getByTestId('screen-explore.lightstick').waitFor();
      await page.getByText('LAN show', { exact: true }).click();
      const status = page.getByTestId('ls-lan-status');
      await status.waitFor();
      const vdev = await eventually('the virtual prop running', async () => {
        const v = await invoke('vdev_get');
        return v?.running ? v : null;
      });
      // The program's controller finds its own prop; a slot of the demo show is given to it.
      await eventually('the virtual prop listed online', async () =>
        (await invoke('devices_list')).some((d) => d.mac === vdev.mac && d.online),
      );
      await invoke('show_open', { id: entry.id });
      await invoke('mapping_set', { slot: 2, mac: vdev.mac });
      await page.getByTestId('ls-light-up').click();
      await until(page, () => !document.querySelector('[data-testid="ls-sheet"]'));
      const preflight = await invoke('preflight_run', {});
      const mine = preflight?.slots?.find((x) => x.slot === 2);
      expect(mine?.ok && mine.uploaded, `preflight: ${JSON.stringify(preflight)}`);
      await invoke('transport_play', { fromMs: 0, countdownS: 0 });
      await eventually('the prop playing', async () => (await invoke('vdev_get'))?.state === 'playing');
      // Lit, the strip shows the prop's frames.
      const strip = page.getByTestId('ls-strip');
      let n = 0;
      for (let i = 0; i < 50 && n < 100; i++) n = (await lit(strip, 12)).n;
      expect(n >= 100, `the strip stays dark while the prop plays (${n} lit pixels)`);
      await shot(page, 'lan', size, 'en');

      // Paused, the prop holds one frame: it is slot 2's engine frame at the show time the prop
      // reports, and the strip draws those colours.
      await invoke('transport_pause', {});
      await eventually('the prop paused', async () => (await invoke('vdev_get'))?.state === 'paused');
      const frame = await page.evaluate(async () => {
        const v = await window.__LF_SHELL__.invoke('vdev_frame', { aheadMs: 0 });
        const b =
          v instanceof ArrayBuffer
            ? new Uint8Array(v)
            : ArrayBuffer.isView(v)
              ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength)
              : Uint8Array.from(v ?? []);
        const d = new DataView(b.buffer, b.byteOffset, b.byteLength);
        return { version: b[0], count: d.getUint16(2, true), ms: d.getInt32(4, true), rgb: Array.from(b.subarray(8)) };
      });
      expect(
        frame.version === 1 && frame.ms >= 0 && frame.rgb.length === frame.count * 3,
        `frame ${JSON.stringify(frame).slice(0, 120)}`,
      );
      const probe = await openPage(await plainBrowser(), at('lightstick') + '&lf-engine-probe=1', { size, lang: 'en' });
      let engineRgb = [];
      try {
        await probe.page.waitForFunction(() => window.__lfEngineProbe !== undefined, null, { timeout: 30000 });
        engineRgb = await probe.page.evaluate(async (ms) => {
          const v = await window.__LF_SHELL__.invoke('show_slot_lfsb', { slot: 2 });
          const blob =
            v instanceof ArrayBuffer
              ? new Uint8Array(v)
              : ArrayBuffer.isView(v)
                ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength)
                : Uint8Array.from(v ?? []);
          const engine = await window.__lfEngineProbe.loadEngine();
          const show = engine.openShow(blob, { verifyCrc: true });
          try {
            return [Array.from(show.render8(ms * 1000)), Array.from(show.render8(ms * 1000 + 999))];
          } finally {
            show.close();
          }
        }, frame.ms);
      } finally {
        await probe.context.close();
      }
      // The prop renders at its exact position and reports it in whole milliseconds, and scales
      // every channel by one brightness factor (its profile's default and limit): each channel lies
      // between the engine's frames at the start and the end of that millisecond, times the factor.
      const [lo, hi] = engineRgb;
      let sumProp = 0;
      let sumEngine = 0;
      frame.rgb.forEach((x, i) => {
        if ((lo?.[i] ?? 0) >= 32) {
          sumProp += x;
          sumEngine += lo[i];
        }
      });
      // (A frame dark in the engine too leaves the factor unknown: then only "no brighter" holds.)
      const factor = sumEngine > 0 ? sumProp / sumEngine : 1;
      const floor = sumEngine > 0 ? factor : 0;
      const off = frame.rgb
        .map((x, i) => [i, x, lo?.[i], hi?.[i]])
        .filter(([, x, a, b]) => a === undefined || x < Math.min(a, b) * factor - 2 || x > Math.max(a, b) * factor + 2);
      expect(
        lo?.length === frame.rgb.length && factor > 0.05 && factor <= 1.01 && off.length === 0,
        `the prop's frame at ${frame.ms} ms is not slot 2's engine frame (factor ${factor.toFixed(3)}): ` +
          `${off.length} of ${frame.rgb.length} channels differ (channel, prop, engine at ms, at ms + 0.999): ` +
          JSON.stringify(off.slice(0, 8)),
      );
      // The strip in the tube style: each band's centre column holds its pixel's colour (pixel 0
      // at the bottom); the page may still be drawing the frame before the pause, so it is waited for.
      const drawnFar = () =>
        page.evaluate(
          ([count, want]) => {
            const c = document.querySelector('[data-testid="ls-strip"]');
            const ctx = c.getContext('2d');
            const band = c.height / count;
            let off = 0;
            for (let i = 0; i < count; i++) {
              const d = ctx.getImageData(Math.floor(c.width / 2), Math.floor(c.height - (i + 0.5) * band), 1, 1).data;
              for (let k = 0; k < 3; k++) if (Math.abs(d[k] - want[i * 3 + k]) > 2) off++;
            }
            return off;
          },
          [frame.count, frame.rgb],
        );
      let drawn = await drawnFar();
      for (let i = 0; i < 50 && drawn > 0; i++) {
        await page.waitForTimeout(100);
        drawn = await drawnFar();
      }
      expect(drawn === 0, `the strip differs from the prop's frame in ${drawn} channels`);
      expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    } finally {
      await invoke('transport_stop', {}).catch(() => undefined);
      await context.close();
    }
  });
} finally {
  await browser.close();
  await plain?.close();
  await stopProgram(program);
}
finish();
