// Jam mode and show control in chromium against the demo back end: a show with markers and two
// performers is opened, jam mode started from the Play screen, scenes launched by pointer and by
// keyboard, blackout held and released; a scripted Web MIDI input (installed before the page
// loads: there is no MIDI hardware here) learns a pad, launches it and drives the clock until it
// locks; the dock is walked by keyboard; show control is saved in Settings and its chips appear on
// the Play screen. Screenshots at both sizes in Czech and English, and axe on each screen.
//
// Usage: node e2e/jam_road.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, openPage, roadArgs, SIZES, until, withPageModules } from './harness.mjs';
import { serve } from './serve.mjs';

const { dist, artefacts } = roadArgs('jam_road.mjs');
const { check, expect, finish } = checks();

// Four markers and two performers: four scenes and two lanes in the demo's jam bank.
const [show, plainShow] = await withPageModules(async (load) => {
  const { writeShowBundle } = await load('/app/authoring/compiler/bundle.ts');
  const { createDeviceInstance, createProject } = await load('/app/authoring/model/factories.ts');
  const { simpleBlob } = await load('/tests/authoring/bundleFixtures.ts');
  const { pinnedEnv } = await load('/tests/authoring/fixtures.ts');
  const env = pinnedEnv();
  const project = createProject({ id: 'proj-jam', name: 'Jam road', durationMs: 64000 }, env);
  project.markers = [
    { id: 'a', t: 0, label: 'Intro', color: '#e5484d' },
    { id: 'b', t: 16000, label: 'Verse', color: '#0090ff' },
    { id: 'c', t: 32000, label: 'Chorus', color: '#46a758' },
    { id: 'd', t: 48000, label: 'Outro', color: '#ffc53d' },
  ];
  project.devices = [
    { name: 'Poi L', profileId: 'lf.poi.apa102.20', performer: 'Ann' },
    { name: 'Staff', profileId: 'lf.staff.2x36', performer: 'Bob' },
  ].map((d, i) => createDeviceInstance({ id: `d${i}`, ...d }, env));
  const write = () =>
    Array.from(writeShowBundle(project, new Map(project.devices.map((d, i) => [d.id, simpleBlob(project, i)]))));
  const withMarkers = write();
  // The same devices without markers, for the Play screen's strip.
  project.markers = [];
  return [withMarkers, write()];
});

// A Web MIDI input the page finds in place of hardware; `__midi.send` plays bytes into it and
// `__midi.clock` starts a 24-per-beat clock at 125 BPM (a tick every 20 ms).
const fakeMidi = () => {
  const input = { id: 'e2e-pads', name: 'E2E Pads', type: 'input', state: 'connected', onmidimessage: null };
  const access = {
    inputs: new Map([[input.id, input]]),
    outputs: new Map(),
    onstatechange: null,
  };
  let timer = null;
  window.__midi = {
    send: (bytes) => input.onmidimessage?.({ data: Uint8Array.from(bytes) }),
    clock: (on) => {
      clearInterval(timer);
      if (on) timer = setInterval(() => input.onmidimessage?.({ data: Uint8Array.of(0xf8) }), 20);
    },
    opened: () => input.onmidimessage !== null,
  };
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    configurable: true,
    value: () => Promise.resolve(access),
  });
};

const server = await serve(normalize(dist));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `jam-${name}-${size.width}x${size.height}-${lang}.png`) });
const jamState = (page) => page.evaluate(async () => (await window.__lfDemo.invoke('jam_get'))?.status ?? null);
async function untilJam(page, pred, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const s = await jamState(page);
    if (s && pred(s)) return s;
    if (Date.now() > end) throw new Error(`jam status never showed ${what}: ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}
const padPlaysOrQueued = (s, scene) => s.base.scene === scene || s.base.next?.scene === scene;

async function openShow(page, bytes = show) {
  const id = await page.evaluate(
    async (b) => (await window.__lfDemo.libraryImportBytes(Uint8Array.from(b), 'jam.lfshow')).id,
    bytes,
  );
  await page.evaluate((i) => window.__lfDemo.showOpen(i), id);
  await page.getByTestId('tab-play').click();
  await page.getByTestId('play-open').waitFor();
}

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`jam at ${size.width}x${size.height} in ${lang}: start, pads, blackout, MIDI, dock`, async () => {
        const { page, context, errors } = await openPage(browser, base, { size, lang, init: fakeMidi });
        await openShow(page);
        await page.locator('.play-header-actions button', { hasText: 'Jam' }).click();
        await page.getByTestId('screen-jam').waitFor();
        await page.getByTestId('jam-start').waitFor();
        const source = (await page.getByTestId('jam-source').textContent()) ?? '';
        expect(/4/.test(source), `the bank source line names no four scenes: ${source}`);
        await shot(page, 'start', size, lang);
        const startAxe = await axe(page);
        expect(startAxe.length === 0, `axe on the start card: ${JSON.stringify(startAxe)}`);
        await page.getByTestId('jam-start').click();
        await page.getByTestId('jam-dock').waitFor();

        // Pointer: "Verse" on All, with the quantize at Now so that it plays at once.
        await page.getByTestId('jam-dock').getByRole('radio').first().click();
        await page.getByTestId('pad-all-m1').dispatchEvent('pointerdown', { button: 0, isPrimary: true });
        await untilJam(page, (s) => s.base.scene === 'm1', 'Verse playing');
        await until(page, () => document.querySelector('[data-testid="pad-all-m1"]')?.dataset.state === 'playing');
        // The lanes follow the base: their Verse pads play inherited.
        await until(page, () => document.querySelector('[data-testid="pad-p0-m1"]')?.classList.contains('inherited'));
        // Keyboard: "Chorus" by Enter.
        await page.getByTestId('pad-all-m2').focus();
        await page.keyboard.press('Enter');
        await untilJam(page, (s) => s.base.scene === 'm2', 'Chorus playing');
        await shot(page, 'playing', size, lang);
        const gridAxe = await axe(page);
        expect(gridAxe.length === 0, `axe on the grid: ${JSON.stringify(gridAxe)}`);

        // Blackout held by the pointer, then released.
        await page.getByTestId('jam-blackout').scrollIntoViewIfNeeded();
        const bo = await page.getByTestId('jam-blackout').boundingBox();
        await page.mouse.move(bo.x + bo.width / 2, bo.y + bo.height / 2);
        await page.mouse.down();
        await untilJam(page, (s) => s.blackoutHold, 'blackout held');
        await shot(page, 'blackout', size, lang);
        // Held under the pointer, the button is hovered as well: its label must still read.
        await until(page, () => document.querySelector('[data-testid="jam-blackout"]')?.matches(':hover'));
        const heldAxe = await axe(page);
        expect(heldAxe.length === 0, `axe with blackout held: ${JSON.stringify(heldAxe)}`);
        await page.mouse.up();
        await untilJam(page, (s) => !s.blackoutHold, 'blackout released');

        // MIDI: open the scripted input, learn Outro on All from note 60, and launch it from there.
        await page.getByTestId('jam-midi').click();
        await page.getByTestId('midi-dev-e2e-pads').click();
        await page.getByTestId('midi-connected').waitFor();
        await until(page, () => window.__midi.opened());
        await shot(page, 'midi-sheet', size, lang);
        const sheetAxe = await axe(page);
        expect(sheetAxe.length === 0, `axe on the MIDI sheet: ${JSON.stringify(sheetAxe)}`);
        await page.getByTestId('midi-learn').click();
        await page.getByTestId('jam-learn').waitFor();
        await page.getByTestId('pad-all-m3').dispatchEvent('pointerdown', { button: 0, isPrimary: true });
        await page.evaluate(() => window.__midi.send([0x90, 60, 100]));
        await until(page, () => /C4/.test(document.querySelector('[data-testid="jam-learn"]')?.textContent ?? ''));
        await shot(page, 'learned', size, lang);
        await page.getByTestId('jam-learn').getByRole('button').click();
        await page.evaluate(() => window.__midi.send([0x90, 60, 100, 0x80, 60, 0]));
        await untilJam(page, (s) => padPlaysOrQueued(s, 'm3'), 'Outro launched from MIDI');
        const padText = (await page.getByTestId('pad-all-m3').textContent()) ?? '';
        expect(/C4/.test(padText), `the learned pad shows no binding label: ${padText}`);

        // The clock: tempo source MIDI clock, 24 ticks per beat; the sheet says it locked.
        await page.getByTestId('jam-midi').click();
        await page.getByTestId('midi-sheet').getByRole('radio').last().click();
        await untilJam(page, () => true, 'a status');
        await page.evaluate(() => window.__midi.clock(true));
        await until(page, () =>
          /125|BPM/.test(document.querySelector('[data-testid="midi-clock"]')?.textContent ?? ''),
        );
        await until(page, () => {
          const t = document.querySelector('[data-testid="midi-clock"]')?.textContent ?? '';
          return t.includes('·');
        });
        await shot(page, 'clock-locked', size, lang);
        await page.evaluate(() => window.__midi.clock(false));
        await page.keyboard.press('Escape');
        await page.getByTestId('midi-sheet').waitFor({ state: 'detached' });

        // The dock by keyboard: every control is reached by Tab from the first quantize choice,
        // and Space held on Blackout holds it.
        await page.getByTestId('jam-dock').getByRole('radio').first().focus();
        const reached = new Set();
        for (let i = 0; i < 30; i++) {
          const id = await page.evaluate(() => {
            const a = document.activeElement;
            return a?.closest('[data-testid="jam-dock"]')
              ? (a.dataset.testid ?? a.getAttribute('aria-label') ?? a.textContent ?? '').trim()
              : null;
          });
          if (id === null) break;
          reached.add(id);
          if (id === 'jam-blackout') {
            await page.keyboard.down(' ');
            await untilJam(page, (s) => s.blackoutHold, 'blackout held by Space');
            await page.keyboard.up(' ');
            await untilJam(page, (s) => !s.blackoutHold, 'blackout released by Space');
          }
          await page.keyboard.press('Tab');
        }
        for (const want of ['jam-bpm', 'jam-tap', 'jam-blackout', 'jam-strobe', 'jam-stop-all'])
          expect(reached.has(want), `Tab never reached ${want} in the dock: ${[...reached].join(', ')}`);
        await page.getByTestId('jam-bpm').fill(lang === 'cs' ? '128,5' : '128.5');
        await page.keyboard.press('Enter');
        await untilJam(page, (s) => Math.abs(s.bpm - 128.5) < 1e-6, 'the typed tempo');
        await page.getByTestId('jam-stop-all').focus();
        await page.keyboard.press('Enter');
        await untilJam(page, (s) => s.base.state === 'stopped' && !s.base.next, 'the stop');
        await shot(page, 'stopped', size, lang);
        await page.getByTestId('jam-end').click();
        await page.getByTestId('jam-start').waitFor();
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });

  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`show control at ${size.width}x${size.height} in ${lang}: saved, strip chips`, async () => {
        const { page, context, errors } = await openPage(browser, base, { size, lang });
        await openShow(page, plainShow);
        await page.getByTestId('tab-more').click();
        await page.getByTestId('screen-more').waitFor();
        await page
          .getByTestId('screen-more')
          .getByRole('button', { name: lang === 'cs' ? 'Nastavení' : 'Settings' })
          .click();
        await page.getByTestId('screen-settings').waitFor();
        const section = page.getByTestId('showctl-section');
        await section.waitFor({ timeout: 20000 });
        await section.scrollIntoViewIfNeeded();
        await page.getByTestId('sc-offset').fill('01:02:03.12');
        await page.getByTestId('sc-feedback').fill('127.0.0.1:9001; 127.0.0.1:9002,,127.0.0.1:9003');
        await section.getByRole('radiogroup').first().getByRole('radio').nth(1).click();
        await section.getByRole('switch').first().click();
        await page.waitForFunction(async () => {
          const v = await window.__lfDemo.showctlGet();
          return v.settings.osc.enabled && v.settings.timecodeOut === 'on' && v.settings.timecodeOffsetMs === 3723000;
        });
        const stored = await page.evaluate(() => window.__lfDemo.showctlGet());
        expect(stored.settings.osc.feedback.length === 3, `feedback: ${JSON.stringify(stored.settings.osc.feedback)}`);
        await page.getByTestId('sc-apply').click();
        await shot(page, 'showctl', size, lang);
        const setAxe = await axe(page);
        expect(setAxe.length === 0, `axe on Settings: ${JSON.stringify(setAxe)}`);
        await page.getByTestId('tab-play').click();
        const strip = page.getByTestId('showctl-strip');
        await strip.waitFor();
        const text = (await strip.textContent()) ?? '';
        expect(/OSC :\d+/.test(text) && /TC/.test(text), `the strip reads ${text}`);
        await shot(page, 'strip', size, lang);
        const playAxe = await axe(page);
        expect(playAxe.length === 0, `axe on Play with the strip: ${JSON.stringify(playAxe)}`);
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
        await context.close();
      });
} finally {
  await browser.close();
  server.close();
}
finish();
