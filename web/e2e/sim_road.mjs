// The pocket simulator (software WebGL) and the light stick in chromium against the demo back
// end: the demo show loads through its overlay phases onto a lit stage that changes with show time,
// the arrow keys move 5 s, the record sheet offers its choices, and the light stick paints the
// simulator's device; screenshots at both sizes in Czech and English, and axe without serious
// violations.
//
// Usage: node e2e/sim_road.mjs <dist folder> <artefact folder>
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { decode } from 'fast-png';
import { checks } from './checks.mjs';
import {
  axe,
  differs,
  launch,
  launchSoftwareGl,
  lit,
  openPage,
  roadArgs,
  simTrailsOff,
  SIZES,
  until,
  untilSimShow,
} from './harness.mjs';
import { serve } from './serve.mjs';
import { tempFolder } from './tempfolder.mjs';

const { dist, artefacts } = roadArgs('sim_road.mjs');
const { check, expect, finish } = checks();

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launchSoftwareGl();
const at = (route) => {
  const u = new URL(base);
  u.searchParams.set('route', route);
  return u.toString();
};
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `sim-${name}-${size.width}x${size.height}-${lang}.png`) });

/** Lit pixels of an element's screenshot and its raw data. */

// SIM_ROAD_ONLY=mp4 runs the export check alone, SIM_ROAD_ONLY=screens the screens alone.
const only = process.env.SIM_ROAD_ONLY ?? '';
const screens = only !== 'mp4' && only !== 'live';
const live = only !== 'mp4';
// The light stick draws 2D canvases only: a browser without a GPU for it, started when first needed.
let plain = null;
const plainBrowser = async () => (plain ??= await launch());
try {
  for (const size of screens ? SIZES : [])
    for (const lang of ['cs', 'en'])
      await check(`simulator on the demo show at ${size.width}x${size.height} in ${lang}`, async () => {
        const { page, context, errors } = await openPage(browser, at('simulator?show=demo&play=0'), {
          size,
          lang,
          beforeOpen: simTrailsOff,
        });
        try {
          await page.getByTestId('screen-explore.simulator').waitFor();
          // The overlay shows a phase, then leaves once the stage has drawn its first frame.
          await page
            .getByTestId('sim-overlay')
            .waitFor({ timeout: 20000 })
            .catch(() => undefined);
          await until(page, () => !document.querySelector('[data-testid="sim-overlay"]'), undefined, 60000);
          expect((await page.getByTestId('sim-name').textContent()) === 'Lumaforge demo', 'no show name');
          const corner = (await page.getByTestId('sim-corner').textContent()) ?? '';
          expect(/8/.test(corner) && /128 BPM/.test(corner), `corner: ${corner}`);
          // Seek into the show: the arrow keys move 5 s.
          const scrub = page.getByTestId('sim-scrub');
          await scrub.focus();
          for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
          await until(
            page,
            () => document.querySelector('[data-testid="sim-scrub"]')?.getAttribute('aria-valuenow') === '15',
          );
          await page.keyboard.press('ArrowLeft');
          await until(
            page,
            () => document.querySelector('[data-testid="sim-scrub"]')?.getAttribute('aria-valuenow') === '10',
          );
          const stage = page.getByTestId('sim-stage');
          const a = await lit(stage);
          expect(a.n > 200, `the stage is dark at 0:10 (${a.n} lit pixels)`);
          for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
          await until(
            page,
            () => document.querySelector('[data-testid="sim-scrub"]')?.getAttribute('aria-valuenow') === '30',
          );
          const b = await lit(stage);
          expect(differs(a.data, b.data) > 500, 'the stage does not change between 0:10 and 0:30');
          const sec = (await page.getByTestId('sim-section').textContent()) ?? '';
          expect(/Drop/.test(sec), `section chip at 0:30: ${sec}`);
          await shot(page, 'stage', size, lang);
          const v = await axe(page);
          expect(v.length === 0, `axe: ${JSON.stringify(v)}`);
          // The record sheet: the MP4 needs a show compiled in the page, so the demo points to live recording.
          await page.getByTestId('sim-clip').click();
          await page.getByTestId('sim-rec-choices').waitFor();
          const text = (await page.getByTestId('sim-rec-choices').textContent()) ?? '';
          const hint =
            lang === 'cs' ? 'U ukázkové show použijte živé nahrávání.' : 'For the demo show use live recording.';
          expect(text.includes(hint), `record sheet: ${text}`);
          await shot(page, 'record', size, lang);
          const v2 = await axe(page);
          expect(v2.length === 0, `axe on the record sheet: ${JSON.stringify(v2)}`);
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      });

  for (const size of screens ? SIZES : [])
    for (const lang of ['cs', 'en'])
      await check(`light stick on the simulator source at ${size.width}x${size.height} in ${lang}`, async () => {
        const { page, context, errors } = await openPage(await plainBrowser(), at('lightstick'), { size, lang });
        try {
          await page.getByTestId('screen-explore.lightstick').waitFor();
          await page.getByTestId('ls-sheet').waitFor();
          await shot(page, 'lightstick-sheet', size, lang);
          const v = await axe(page);
          expect(v.length === 0, `axe: ${JSON.stringify(v)}`);
          await until(
            page,
            () => (document.querySelector('[data-testid="ls-pill"]')?.textContent ?? '').includes('·'),
            undefined,
            60000,
          );
          await page.getByTestId('ls-light-up').click();
          const strip = page.getByTestId('ls-strip');
          await until(page, () => !document.querySelector('[data-testid="ls-sheet"]'));
          // The simulator plays once lit: the strip shows lit pixels.
          let n = 0;
          for (let i = 0; i < 50 && n < 100; i++) n = (await lit(strip)).n;
          expect(n >= 100, `the strip stays dark (${n} lit pixels)`);
          await shot(page, 'lightstick', size, lang);
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      });
  if (live)
    await check('light stick on the opened demo show: the live slot at a quarter while stopped', async () => {
      const size = SIZES[0];
      const { page, context, errors } = await openPage(await plainBrowser(), base, { size, lang: 'en' });
      try {
        let id = null;
        await until(page, () => !!window.__lfDemo, undefined, 30000);
        for (let i = 0; i < 200 && !id; i++)
          id = await page.evaluate(
            async () => (await window.__lfDemo.libraryList()).find((e) => e.source === 'demo')?.id ?? null,
          );
        expect(id, 'the demo back end did not import the demo show');
        await page.getByTestId('tab-home').click();
        await page.getByTestId('tab-shows').click();
        await page.getByTestId(`show-${id}`).getByTestId('show-row-open').click();
        await page.getByTestId('play-open').waitFor();
        await page.evaluate(() => window.__lfOpenUrl('lumaforge://lightstick'));
        await page.getByTestId('screen-explore.lightstick').waitFor();
        await page.getByText('Live show', { exact: true }).click();
        await page.getByTestId('ls-device').selectOption('3');
        await page.getByTestId('ls-light-up').click();
        await until(page, () => !document.querySelector('[data-testid="ls-sheet"]'));
        const strip = page.getByTestId('ls-strip');
        let top = 0;
        let n = 0;
        for (let i = 0; i < 50 && n < 100; i++) {
          const png = decode(await strip.screenshot());
          n = 0;
          top = 0;
          for (let k = 0; k < png.data.length; k += png.channels) {
            const m = Math.max(png.data[k], png.data[k + 1], png.data[k + 2]);
            if (m > 12) n++;
            top = Math.max(top, m);
          }
        }
        expect(n >= 100, `the staff's fire stays dark (${n} lit pixels)`);
        // A quarter of full red is 64; the glow's saturation lifts the brightest channel a little.
        expect(top <= 110, `the stopped show is not dimmed to a quarter (brightest channel ${top})`);
        await shot(page, 'lightstick-live', size, 'en');
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    });
  if (only === '' || only === 'mp4')
    await check(
      'a 5 s MP4 of a template: H.264 frames, music, index first, moving pictures; a cancel is silent',
      async () => {
        // A small screen: the clip is drawn at its own size, and the stage on screen, which the
        // software GPU redraws on every display frame all the while the export runs, is smaller.
        const size = { width: 360, height: 640 };
        const { page, context, errors } = await openPage(browser, at('simulator?show=club&play=0'), {
          size,
          lang: 'en',
          beforeOpen: simTrailsOff,
        });
        try {
          await page.getByTestId('screen-explore.simulator').waitFor();
          await untilSimShow(page);
          await page.getByTestId('sim-clip').click();
          await page.getByTestId('sim-rec-choices').waitFor();
          await page.getByRole('radio', { name: '5 s', exact: true }).click();
          await page.getByText('MP4 video with music').click();
          // A cancelled export leaves no result and no failure.
          await page.getByTestId('sim-rec-start').click();
          await page.getByTestId('sim-rec-cancel').click();
          await page.getByTestId('sim-rec-choices').waitFor();
          const after = (await page.getByTestId('sim-rec-choices').textContent()) ?? '';
          expect(!after.includes('Recording failed'), `cancel reported a failure: ${after}`);
          expect((await page.getByTestId('sim-result').count()) === 0, 'a cancelled export left a result');
          const started = Date.now();
          await page.getByTestId('sim-rec-start').click();
          // The export's own progress bar is the hang guard: it fails when the bar stands still
          // for two minutes, however long the whole export takes on a loaded machine.
          for (let last = -1, since = Date.now(); ;) {
            // Ends once the result shows: no later wait with a short bound, which a page busy
            // with one long frame of the software GPU can outlast.
            if (await page.getByTestId('sim-result').isVisible()) break;
            const now = await page.evaluate(
              () => document.querySelector('[data-testid="sim-recording"] progress')?.value ?? -1,
            );
            if (now !== last) [last, since] = [now, Date.now()];
            expect(Date.now() - since < 120000, `the export stood still at ${last} for two minutes`);
            // The result as soon as it shows, else the bar again within a second.
            await page
              .getByTestId('sim-result')
              .waitFor({ timeout: 1000 })
              .catch(() => undefined);
          }
          const wall = (Date.now() - started) / 5000;
          const b64 = await page.evaluate(async () => {
            const v = document.querySelector('[data-testid="sim-result"] video');
            const bytes = new Uint8Array(await (await fetch(v.src)).arrayBuffer());
            let s = '';
            for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return btoa(s);
          });
          const dir = tempFolder('sim-mp4-');
          const file = join(dir, 'clip.mp4');
          const bytes = Buffer.from(b64, 'base64');
          writeFileSync(file, bytes);
          const probe = JSON.parse(
            execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-of', 'json', file], {
              encoding: 'utf8',
            }),
          );
          const video = probe.streams.find((x) => x.codec_type === 'video');
          const audio = probe.streams.find((x) => x.codec_type === 'audio');
          expect(video && video.codec_name === 'h264', `video stream: ${JSON.stringify(video)}`);
          expect(Number(video.nb_read_frames) === 150, `frames: ${video.nb_read_frames}`);
          expect([video.width, video.height].join('x') === '720x1280', `size ${video.width}x${video.height}`);
          expect(audio && ['aac', 'opus'].includes(audio.codec_name), `audio stream: ${JSON.stringify(audio)}`);
          const moov = bytes.indexOf('moov');
          const mdat = bytes.indexOf('mdat');
          expect(moov > 0 && mdat > 0 && moov < mdat, `moov at ${moov}, mdat at ${mdat}`);
          const frame = (t) =>
            execFileSync(
              'ffmpeg',
              [
                '-v',
                'error',
                '-ss',
                String(t),
                '-i',
                file,
                '-frames:v',
                '1',
                '-f',
                'rawvideo',
                '-pix_fmt',
                'gray',
                '-s',
                '90x160',
                '-',
              ],
              {
                maxBuffer: 1 << 22,
              },
            );
          const f0 = frame(0);
          const f1 = frame(4.9);
          const bright = (f) => f.reduce((n, v) => n + (v > 40 ? 1 : 0), 0);
          expect(bright(f0) > 20 && bright(f1) > 20, `dark frames: ${bright(f0)}, ${bright(f1)}`);
          const changed = differs(f0, f1);
          expect(changed > 60, `the frames at 0 s and 4.9 s are the same (${changed} pixels differ)`);
          console.log(
            `     mp4: ${bytes.length} bytes, ${video.codec_name} ${video.nb_read_frames} frames, ${audio.codec_name}; wall time ${wall.toFixed(2)} × the clip`,
          );
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
        }
      },
    );
} finally {
  await browser.close();
  await plain?.close();
  server.close();
}
finish();
