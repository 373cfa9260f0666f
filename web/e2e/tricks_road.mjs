// The tricks screens against the program in its loopback mode, in Debian's chromium with a software
// GPU: "motyl" finds the Czech butterfly first, the `prop` parameter clears a stored family, an
// unknown id says "Trick not found", a three-club trick shows one device left and two right, the
// trick stage's canvas lights up and moves; the practice click on a fake audio clock accents the
// first beat of every loop, and a tempo change while paused keeps the mannequin where it was;
// screenshots at 440x900 and 1400x900 in Czech and English, and axe without serious violations.
//
// Usage: node e2e/tricks_road.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { decode } from 'fast-png';
import { checks } from './checks.mjs';
import { axe, launchSoftwareGl, openPage, SIZES } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: tricks_road.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const program = await startProgram(programPath);
const browser = await launchSoftwareGl();
const at = (route) => {
  const u = new URL(program.url);
  u.searchParams.set('route', route);
  return u.toString();
};
const shot = (page, name, size, lang) =>
  page.screenshot({ path: join(artefacts, `tricks-${name}-${size.width}x${size.height}-${lang}.png`) });
async function axeClean(page, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe on ${where}: ${JSON.stringify(v)}`);
}
/** Lit pixels of the stage element's screenshot. */
async function litPixels(page) {
  const png = decode(await page.getByTestId('trick-stage-view').screenshot());
  const ch = png.channels;
  let lit = 0;
  for (let i = 0; i < png.data.length; i += ch) if (Math.max(png.data[i], png.data[i + 1], png.data[i + 2]) > 60) lit++;
  return { lit, data: png.data, ch };
}

/**
 * Installed before the page loads: an AudioContext whose clock moves only when the check says so.
 * Each oscillator's start(when) is recorded with its frequency; `advance` moves the clock in steps
 * short enough for the click's look-ahead and resolves each step once the clock has been read again,
 * that is once the click's timer has seen the new time.
 */
function fakeAudio() {
  const fake = { time: 0, clicks: [], open: 0, waiters: [] };
  window.__fakeAudio = fake;
  const node = () => ({ connect: (n) => n, disconnect() {} });
  const param = (value) => ({
    value,
    setValueAtTime(v) {
      this.value = v;
      return this;
    },
    linearRampToValueAtTime() {
      return this;
    },
    exponentialRampToValueAtTime() {
      return this;
    },
  });
  class FakeAudioContext {
    constructor() {
      fake.open++;
      this.destination = node();
      this.outputLatency = 0;
      this.baseLatency = 0;
    }
    get currentTime() {
      for (const ok of fake.waiters.splice(0)) ok();
      return fake.time;
    }
    createOscillator() {
      const o = { ...node(), type: 'sine', frequency: param(440), stop() {} };
      o.start = (when) => fake.clicks.push({ when, freq: o.frequency.value });
      return o;
    }
    createGain() {
      return { ...node(), gain: param(1) };
    }
    resume() {
      return Promise.resolve();
    }
    close() {
      fake.open--;
      return Promise.resolve();
    }
  }
  window.AudioContext = FakeAudioContext;
  fake.advance = async (seconds, step = 0.05) => {
    for (let n = Math.round(seconds / step); n > 0; n--) {
      fake.time += step;
      // A hang guard, not a timing: the click's timer reads the clock every 25 ms while it runs.
      await new Promise((ok, fail) => {
        const guard = setTimeout(() => fail(new Error('nothing read the audio clock')), 10000);
        fake.waiters.push(() => (clearTimeout(guard), ok()));
      });
    }
  };
}

/** The beat dots as the page draws them: which dot is lit, and its size and fade into the beat. */
const beatDotsNow = (page) =>
  page.getByTestId('trick-beats').evaluate((el) => {
    const dots = [...el.children];
    const lit = dots.findIndex((d) => d.classList.contains('now'));
    return `${lit}/${dots.length} ${dots[lit]?.getAttribute('style') ?? ''}`;
  });

/** The stage's screenshot, its overlay masked, once two in a row agree (the canvas has caught up). */
async function settledStage(page) {
  const snap = () =>
    page.getByTestId('trick-stage-view').screenshot({ mask: [page.locator('.trick-overlay')], animations: 'disabled' });
  let last = await snap();
  for (;;) {
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    const next = await snap();
    if (next.equals(last)) return decode(next);
    last = next;
  }
}

/** Pixels where two stage screenshots differ clearly. */
function pixelsApart(a, b) {
  let diff = 0;
  for (let i = 0; i < a.data.length; i += a.channels)
    if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) > 40) diff++;
  return diff;
}

// The butterfly page at 1400x900 in English, mounted by the last pass of the list check and handed
// on to the pixel check, which would otherwise mount the same page again.
let butterfly = null;

try {
  for (const size of SIZES)
    for (const lang of ['cs', 'en'])
      await check(`list and butterfly page at ${size.width}x${size.height} in ${lang}, with axe`, async () => {
        const { page, context, errors } = await openPage(browser, at('tricks'), { size, lang });
        let handedOn = false;
        try {
          await page.getByTestId('screen-explore.tricks').waitFor();
          await page.getByTestId('trick-card').first().waitFor();
          await shot(page, 'list', size, lang);
          await axeClean(page, `the list (${lang})`);
          await page.getByTestId('tricks-search').fill('motyl');
          const first = await page.getByTestId('trick-card').first().getAttribute('data-trick');
          const ids = await page.getByTestId('trick-card').evaluateAll((els) => els.map((e) => e.dataset.trick));
          expect(ids.includes('poi.butterfly'), `"motyl" found ${ids.join(', ')}`);
          if (lang === 'cs') expect(/butterfly/.test(first), `first hit ${first}`);
          await shot(page, 'search', size, lang);
          await page.locator('[data-trick="poi.butterfly"]').click();
          await page.getByTestId('screen-explore.trick').waitFor();
          await page.locator('[data-testid="trick-stage"][data-ready="1"]').waitFor({ timeout: 60000 });
          await shot(page, 'butterfly', size, lang);
          await axeClean(page, `the trick page (${lang})`);
          expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
          if (size === SIZES[1] && lang === 'en') {
            butterfly = { page, context };
            handedOn = true;
          }
        } finally {
          if (!handedOn) await context.close();
        }
      });

  await check('the trick stage canvas lights pixels and moves', async () => {
    const { page, context } =
      butterfly ?? (await openPage(browser, at('tricks/poi.butterfly'), { size: SIZES[1], lang: 'en' }));
    butterfly = null;
    try {
      await page.locator('[data-testid="trick-stage"][data-ready="1"]').waitFor({ timeout: 60000 });
      const a = await litPixels(page);
      expect(a.lit > 150, `only ${a.lit} lit pixels`);
      // The loop runs on the page's clock: a few frames later the props are elsewhere. Pictures are
      // taken until one differs; the bound only guards against a stage that stands still.
      const apart = (b) => {
        let diff = 0;
        for (let i = 0; i < Math.min(a.data.length, b.data.length); i += a.ch)
          if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) > 40) diff++;
        return diff;
      };
      let diff = 0;
      for (let k = 0; k < 100 && diff <= 100; k++) diff = apart(await litPixels(page));
      expect(diff > 100, `two moments differ in ${diff} pixels`);
    } finally {
      await context.close();
    }
  });

  // A loop of three or five beats: accents every third or fifth click, never the default of four.
  for (const [trick, every, nth] of [
    ['poi.flower.antispin', 3, 'third'],
    ['clubs.cascade5', 5, 'fifth'],
  ])
    await check(`the practice click of ${trick} on a fake audio clock accents every ${nth} click`, async () => {
      const { page, context, errors } = await openPage(browser, at(`tricks/${trick}`), {
        size: SIZES[1],
        lang: 'en',
        init: fakeAudio,
      });
      try {
        const overlay = await page.getByTestId('trick-overlay').textContent();
        expect(overlay.includes(`${every} beats`), `overlay ${overlay}`);
        const bpm = Number(await page.getByTestId('trick-bpm').textContent());
        await page.getByRole('switch', { name: 'Practice click' }).click();
        // Two whole loops and a click more.
        await page.evaluate((s) => window.__fakeAudio.advance(s), ((2 * every + 2) * 60) / bpm);
        await page.getByRole('switch', { name: 'Practice click' }).click();
        // Turned off, the click closes its audio context.
        await page.waitForFunction(() => window.__fakeAudio.open === 0, null, { timeout: 10000 });
        const clicks = await page.evaluate(() => window.__fakeAudio.clicks);
        expect(clicks.length >= 2 * every + 1, `${clicks.length} clicks`);
        const freqs = [...new Set(clicks.map((c) => c.freq))];
        expect(freqs.length === 2, `click frequencies ${freqs.join(', ')}`);
        const accentFreq = Math.max(...freqs);
        const accents = clicks.flatMap((c, i) => (c.freq === accentFreq ? [i] : []));
        expect(accents.length >= 2, `accents at ${accents.join(', ')}`);
        for (let i = 0; i < clicks.length; i++)
          expect(
            (clicks[i].freq === accentFreq) === ((i - accents[0]) % every === 0),
            `accents at clicks ${accents.join(', ')} of ${clicks.length}`,
          );
        for (let i = 1; i < clicks.length; i++) {
          const gap = clicks[i].when - clicks[i - 1].when;
          expect(Math.abs(gap - 60 / bpm) < 1e-6, `click ${i} ${gap} s after the one before at ${bpm} BPM`);
        }
        expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await context.close();
      }
    });

  await check('100 → 120 BPM while paused keeps the mannequin at the same loop point', async () => {
    const { page, context } = await openPage(browser, at('tricks/poi.flower.antispin'), { size: SIZES[1], lang: 'en' });
    try {
      await page.locator('[data-testid="trick-stage"][data-ready="1"]').waitFor({ timeout: 60000 });
      await page.getByRole('switch', { name: 'Light trails' }).click();
      const tempo = page.getByRole('slider', { name: 'Tempo' });
      await tempo.fill('100');
      await page.getByTestId('trick-pause').click();
      await page.getByTestId('trick-pause').filter({ hasText: 'Play' }).waitFor();
      const dots = await beatDotsNow(page);
      const before = await settledStage(page);
      await tempo.fill('120');
      const bpm = await page.getByTestId('trick-bpm').textContent();
      expect(bpm === '120', `tempo ${bpm}`);
      const after = await settledStage(page);
      expect((await beatDotsNow(page)) === dots, `beat dots ${dots} became ${await beatDotsNow(page)}`);
      const diff = pixelsApart(before, after);
      expect(diff < 20, `the stage differs in ${diff} pixels after the tempo change`);
      // The comparison sees another loop point: played on until the lit dot moves, the stage differs.
      await page.getByTestId('trick-pause').click();
      const lit = dots.split('/')[0];
      await page.waitForFunction((was) => {
        const dots = [...document.querySelector('[data-testid="trick-beats"]').children];
        return String(dots.findIndex((d) => d.classList.contains('now'))) !== was;
      }, lit);
      await page.getByTestId('trick-pause').click();
      await page.getByTestId('trick-pause').filter({ hasText: 'Play' }).waitFor();
      const later = pixelsApart(before, await settledStage(page));
      expect(later > 100, `a later loop point differs in only ${later} pixels`);
    } finally {
      await context.close();
    }
  });

  await check('the prop parameter clears a stored family', async () => {
    const { page, context } = await openPage(browser, at('tricks'), { size: SIZES[0], lang: 'en' });
    try {
      await page.getByTestId('trick-card').first().waitFor();
      await page.evaluate(() =>
        localStorage.setItem(
          'lf.stagehand.explore.tricks.filter',
          JSON.stringify({ query: '', prop: 'poi', family: 'flower', difficulty: null }),
        ),
      );
      await page.goto(at('tricks?prop=staff').replace('lang=', 'x=') + '&lang=en&intro=0');
      await page.getByTestId('tricks-prop-staff').waitFor();
      expect((await page.getByTestId('tricks-prop-staff').getAttribute('aria-pressed')) === 'true', 'staff not chosen');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lf.stagehand.explore.tricks.filter')));
      expect(stored.prop === 'staff' && stored.family === null, `stored ${JSON.stringify(stored)}`);
    } finally {
      await context.close();
    }
  });

  await check('an unknown trick says "Trick not found"; three clubs sit one left and two right', async () => {
    const { page, context } = await openPage(browser, at('tricks/no.such.trick'), { size: SIZES[0], lang: 'en' });
    try {
      const text = await page.getByTestId('trick-not-found').textContent();
      expect(text === 'Trick not found', `text ${text}`);
      await page.goto(at('tricks/clubs.cascade3') + '&lang=en&intro=0');
      const el = page.getByTestId('trick-stage');
      await el.waitFor();
      const devices = await el.getAttribute('data-devices');
      expect(devices === 'o0:hand_l o1:hand_r o2:hand_r', `devices ${devices}`);
    } finally {
      await context.close();
    }
  });
} finally {
  await browser.close();
  await stopProgram(program);
}
finish();
