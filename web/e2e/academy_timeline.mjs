// The timeline view in chromium with real pointer gestures: on the probe page (served by vite from
// the sources, e2e/timeline_probe.html) a timeline over a small fixture is dragged, trimmed, rippled,
// rolled, slipped, looped, marqueed and wheel-zoomed, pinched with two touches, scrolled by its
// scroll bars, marqueed over lane points and dropped on, and the reported edits are checked; then, on
// the built handbook's timeline page, the mini timeline's tutorial is played to its end.
//
// Usage: node e2e/academy_timeline.mjs <dist folder> <artefact folder>
import { join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { axe, launch, roadArgs } from './harness.mjs';
import { serve } from './serve.mjs';
import { openProbe, timelineProbe } from './timeline_probe.mjs';

const { dist, artefacts } = roadArgs('academy_timeline.mjs');
const { check, expect, finish } = checks();

// Without a GPU: the timelines draw on 2D canvases only.
const browser = await launch();
const probe = await timelineProbe();
const server = await serve(normalize(dist));

// The probe's canvas sits at the page's top left: headers 200 px, 0.1 px/ms from 0, track A's row
// at 54..102 and track B's at 102..150, the loop bar at the top 12 px.
const X = (ms) => 200 + ms * 0.1;
const A = 78;
const B = 126;
const LOOP = 6;

const { context, page, errors } = await openProbe(browser, probe.url);

// The view draws its first frame at a default width and takes the box's own width only after it
// has measured it; a gesture before that would hit the geometry of the default width.
const laidOut = () =>
  page.waitForFunction(() => {
    const canvas = document.querySelector('#timeline canvas');
    return !!canvas && canvas.clientWidth === document.getElementById('timeline').clientWidth;
  });
async function mount(editMode = 'normal') {
  await page.evaluate((m) => window.__lfTimelineProbe.mount({ fixture: 'edit', editMode: m }), editMode);
  await laidOut();
}
const clips = async () =>
  Object.fromEntries((await page.evaluate(() => window.__lfTimelineProbe.clips())).map((c) => [c.id, c]));
const events = (type) => page.evaluate((t) => window.__lfTimelineProbe.events().filter((e) => e.type === t), type);

/** A left-button drag in a few steps; `mods` are held throughout. */
async function drag(from, to, mods = []) {
  for (const m of mods) await page.keyboard.down(m);
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, { steps: 4 });
  await page.mouse.move(to[0], to[1], { steps: 4 });
  await page.mouse.up();
  for (const m of mods) await page.keyboard.up(m);
}

await check('a clip dragged to the left stops at 0 ms', async () => {
  await mount();
  await drag([X(4500), A], [X(4500) - 600, A]);
  const { a3 } = await clips();
  expect(a3.start === 0 && a3.end === 1000, `a3 at ${a3.start}..${a3.end}`);
});

await check('a move snaps to the beat grid; with Ctrl held it does not', async () => {
  await mount();
  await drag([X(4500), A], [X(4500) + 146, A]);
  let { a3 } = await clips();
  expect(a3.start === 5500, `snapped start ${a3.start}`);
  await mount();
  await drag([X(4500), A], [X(4500) + 146, A], ['Control']);
  ({ a3 } = await clips());
  expect(a3.start === 5460, `unsnapped start ${a3.start}`);
});

await check('a clip dragged onto the other row moves to that track', async () => {
  await mount();
  await drag([X(4500), A], [X(4500), B], ['Control']);
  const { a3 } = await clips();
  expect(a3.trackId === 'B' && a3.start === 4000, JSON.stringify(a3));
});

await check('a trim stops at max(10 ms, 4 px)', async () => {
  await mount();
  await drag([X(5000) - 1, A], [X(2500), A]);
  const { a3 } = await clips();
  expect(a3.start === 4000 && a3.end === 4040, `a3 at ${a3.start}..${a3.end}`);
  const [e] = await events('clipsChange');
  expect(e.args[1] === 'resize', `kind ${e.args[1]}`);
});

await check('ripple: a move shifts every later clip of the track; the last clip shifts nothing else', async () => {
  await mount('ripple');
  await drag([X(1500), A], [X(1500) + 50, A], ['Control']);
  const c = await clips();
  expect(c.a1.start === 1500 && c.a2.start === 2500 && c.a3.start === 4500 && c.b1.start === 6000, JSON.stringify(c));
  await page.evaluate(() => window.__lfTimelineProbe.clear());
  // Without Ctrl: Ctrl on a press would add a3 to the selection (a1) instead of selecting it alone.
  await drag([X(5000), A], [X(5000) + 50, A]);
  const [e] = await events('clipsChange');
  expect(e.args[0].length === 1 && e.args[0][0].id === 'a3' && e.args[0][0].start === 5000, JSON.stringify(e.args));
});

await check('roll: an edge at a cut moves the cut', async () => {
  await mount('roll');
  await drag([X(2000) - 1, A], [X(2300), A], ['Control']);
  const [e] = await events('rollEdit');
  expect(e && e.args[0].id === 'a1' && e.args[1].id === 'a2' && e.args[2] === 2300, JSON.stringify(e));
});

await check('slip: a body drag reports the content shift', async () => {
  await mount('slip');
  await drag([X(4500), A], [X(4500) - 25, A]);
  const [e] = await events('slip');
  expect(e && e.args[0].id === 'a3' && e.args[1] === -250, JSON.stringify(e));
  expect((await clips()).a3.start === 4000, 'the clip itself moved');
});

await check('a click on the loop body toggles it; a drag moves it without toggling', async () => {
  await mount();
  await page.mouse.click(X(9000), LOOP);
  let loop = await page.evaluate(() => window.__lfTimelineProbe.loop());
  expect(loop.enabled === false, 'first click left the loop on');
  await page.mouse.click(X(9000), LOOP);
  loop = await page.evaluate(() => window.__lfTimelineProbe.loop());
  expect(loop.enabled === true, 'second click left the loop off');
  await drag([X(9000), LOOP], [X(9000) + 52, LOOP]);
  loop = await page.evaluate(() => window.__lfTimelineProbe.loop());
  expect(loop.start === 8500 && loop.end === 10500 && loop.enabled, JSON.stringify(loop));
});

await check('a marquee over the empty area selects every clip it touches; a click clears it', async () => {
  await mount();
  await drag([X(300), A], [X(6500), B]);
  const sel = await events('selectClips');
  const ids = sel.at(-1).args[0];
  expect(['a1', 'a2', 'a3', 'b1'].every((id) => ids.includes(id)) && ids.length === 4, JSON.stringify(ids));
  await page.mouse.click(X(3500), A);
  const after = await events('selectClips');
  expect(after.at(-1).args[0].length === 0, 'the click kept the selection');
  const seek = await events('seek');
  expect(seek.at(-1).args[0] === 3500, JSON.stringify(seek.at(-1)));
});

await check('Ctrl+wheel zooms around the pointer; Shift+wheel scrolls time', async () => {
  await mount();
  await page.mouse.move(X(5000), B);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -200);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.__lfTimelineProbe.view().pxPerMs > 0.1);
  const v = await page.evaluate(() => window.__lfTimelineProbe.view());
  const under = v.startMs + (X(5000) - 200) / v.pxPerMs;
  expect(Math.abs(v.pxPerMs - 0.1 * Math.exp(0.5)) < 1e-6, `zoom ${v.pxPerMs}`);
  expect(Math.abs(under - 5000) < 1, `the pointer's time moved to ${under}`);
  await page.keyboard.down('Shift');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Shift');
  await page.waitForFunction((s) => window.__lfTimelineProbe.view().startMs > s, v.startMs);
  const w = await page.evaluate(() => window.__lfTimelineProbe.view());
  expect(Math.abs(w.startMs - v.startMs - 100 / v.pxPerMs) < 1e-6, `scrolled by ${w.startMs - v.startMs} ms`);
});

// The lanes fixture: a pinned lane at 54..134 (value v at y 58 + (1 − v) × 72) over eight tracks of
// 48 px from y 134, more than the 292 px of rows above the minimap hold.
async function mountLanes() {
  await page.evaluate(() => window.__lfTimelineProbe.mount({ fixture: 'lanes' }));
  await laidOut();
}
const view = () => page.evaluate(() => window.__lfTimelineProbe.view());

await check('two touches pinch-zoom around their midpoint', async () => {
  await mountLanes();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
  const touch = (type, points) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: points.map(([x, y], id) => ({ x, y, id, radiusX: 1, radiusY: 1, force: 1 })),
    });
  await touch('touchStart', [[550, 250]]);
  await touch('touchStart', [
    [550, 250],
    [650, 250],
  ]);
  for (let d = 50; d <= 100; d += 10)
    await touch('touchMove', [
      [600 - d, 250],
      [600 + d, 250],
    ]);
  await touch('touchEnd', []);
  await cdp.detach();
  await page.waitForFunction(() => window.__lfTimelineProbe.view().pxPerMs > 0.19);
  const v = await view();
  // 4 s sat under the midpoint (x 600): it still does, at twice the zoom.
  expect(Math.abs(v.pxPerMs - 0.2) < 1e-9, `zoom ${v.pxPerMs}`);
  expect(
    Math.abs(v.startMs + 400 / v.pxPerMs - 4000) < 1e-6,
    `the midpoint's time moved to ${v.startMs + 400 / v.pxPerMs}`,
  );
});

await check("the scroll bars' thumbs drag the view proportionally", async () => {
  await mountLanes();
  // Time: a 476 px thumb travels 524 px over the 11 s hidden of 1.05 × 20 s.
  await drag([300, 289], [400, 289]);
  await page.waitForFunction(() => window.__lfTimelineProbe.view().startMs > 0);
  const v = await view();
  expect(Math.abs(v.startMs - (100 * 11000) / (1000 - (10000 / 21000) * 1000)) < 1e-6, `start ${v.startMs}`);
  // Rows: 158 px shown of 384; the 65 px thumb travels 93 px over the 226 px hidden.
  const thumb = (158 / 384) * 158;
  await drag([1197, 134 + thumb / 2], [1197, 134 + thumb / 2 + 40]);
  await page.waitForFunction(() => window.__lfTimelineProbe.view().scrollY > 0);
  const w = await view();
  expect(Math.abs(w.scrollY - (40 * 226) / (158 - thumb)) < 1e-6, `scrollY ${w.scrollY}`);
  expect(w.startMs === v.startMs, 'the rows thumb moved the time');
});

await check('a marquee off the curve selects lane points; Delete removes them', async () => {
  await mountLanes();
  // From above the curve at 1.5 s to 5.5 s: the points at 3 s (y 72) and 5 s (y 94) are inside.
  await drag([350, 60], [750, 100]);
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => window.__lfTimelineProbe.lane().length === 2);
  const ts = (await page.evaluate(() => window.__lfTimelineProbe.lane())).map((q) => q.t);
  expect(ts.join() === '1000,7000', `points left at ${ts.join()}`);
});

await check('a drop from outside lands on the track under the pointer at the snapped time', async () => {
  await mountLanes();
  // Track T1 spans 182..230; 2960 ms snaps to 3 s (its clip's end and a beat).
  const at = { x: X(2960), y: 200 };
  await page.evaluate(({ x, y }) => {
    const data = new DataTransfer();
    data.setData('text/plain', 'lib:strobe');
    const target = document.elementFromPoint(x, y);
    for (const type of ['dragenter', 'dragover', 'drop'])
      target.dispatchEvent(
        new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: data }),
      );
  }, at);
  const over = await events('externalDragOver');
  expect(over.length === 1 && over[0].args[0] === 'T1' && over[0].args[1] === 3000, JSON.stringify(over));
  const dropped = await events('externalDrop');
  expect(
    dropped.length === 1 && JSON.stringify(dropped[0].args) === JSON.stringify(['T1', 3000, 'lib:strobe']),
    JSON.stringify(dropped),
  );
});

await check('the probe page logged no errors', async () => {
  await page.screenshot({ path: join(artefacts, 'academy-timeline-probe.png') });
  expect(errors.length === 0, errors.join('\n'));
});
await context.close();

await check('the mini timeline tutorial on the timeline page, played to its end', async () => {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'en-GB' });
  const pg = await ctx.newPage();
  const errs = [];
  pg.on('pageerror', (e) => errs.push(e.message));
  await pg.goto(`http://127.0.0.1:${server.address().port}/academy/index.html#/en/timeline`);
  await pg.locator('article h1').waitFor();
  const slot = pg.locator('.demo-slot[data-demo="MiniTimeline"]');
  await slot.scrollIntoViewIfNeeded();
  const canvas = slot.locator('.tl-view canvas').first();
  await canvas.waitFor({ timeout: 60000 });
  // As on the probe page: the first frame is drawn at the default width, the box's own after.
  await pg.waitForFunction((el) => el.clientWidth === el.closest('.tl-view').clientWidth, await canvas.elementHandle());
  await canvas.scrollIntoViewIfNeeded();
  const box = await canvas.boundingBox();
  const w = box.width - 110;
  const span = w / 0.05;
  let start = 0;
  const at = (ms) => box.x + 110 + (ms - start) * 0.05;
  const POI = box.y + 77;
  const STAFF = box.y + 123;
  const statuses = () => slot.locator('.tl-step').evaluateAll((els) => els.map((e) => e.dataset.status));
  const expectStatuses = async (want, what) => {
    await pg
      .waitForFunction(
        ([sel, w]) => [...document.querySelectorAll(sel)].map((e) => e.dataset.status).join() === w.join(),
        ['.demo-slot[data-demo="MiniTimeline"] .tl-step', want],
        { timeout: 10000 },
      )
      .catch(() => {});
    const got = await statuses();
    expect(got.join() === want.join(), `${what}: ${got.join()}`);
  };
  await expectStatuses(['current', 'pending', 'pending', 'pending', 'pending'], 'at the start');

  // 1. The chase to bar 2.
  await pg.mouse.move(at(1000), POI);
  await pg.mouse.down();
  await pg.mouse.move(at(2000), POI, { steps: 5 });
  await pg.mouse.move(at(3000), POI, { steps: 5 });
  await pg.mouse.up();
  await expectStatuses(['done', 'current', 'pending', 'pending', 'pending'], 'after the move');

  // 2. The rainbow's end to the end of the show: held at the right edge, the view scrolls there.
  await pg.mouse.move(at(8000) - 1, STAFF);
  await pg.mouse.down();
  await pg.mouse.move(box.x + box.width - 4, STAFF, { steps: 8 });
  const hi = Math.max(-0.02 * span, 16000 - span / 2);
  if (hi > 0) {
    await pg.waitForFunction(
      ([el, h]) => Number(el.dataset.viewStart ?? 0) >= h - 1e-6,
      [await slot.locator('.tl-view').elementHandle(), hi],
      { timeout: 20000 },
    );
  }
  start = Math.max(0, hi);
  await pg.mouse.move(at(16000), STAFF, { steps: 4 });
  await pg.mouse.up();
  await expectStatuses(['done', 'done', 'current', 'pending', 'pending'], 'after the stretch');

  // 3. A clip on the Poi track by double-click.
  await pg.mouse.dblclick(at(15000), POI);
  await expectStatuses(['done', 'done', 'done', 'current', 'pending'], 'after the double-click');

  // 4. Play, then pause.
  await slot.getByRole('button', { name: '▶ Play' }).click();
  await slot.getByRole('button', { name: '❚❚ Pause' }).click();
  await expectStatuses(['done', 'done', 'done', 'done', 'current'], 'after play');

  // 5. Break something (the chase back to 0) and undo it with Ctrl+Z.
  const chase = at(2500);
  if (chase > box.x + 110) {
    await pg.mouse.move(chase, POI);
    await pg.mouse.down();
    await pg.mouse.move(chase - 80, POI, { steps: 6 });
    await pg.mouse.up();
  } else {
    await pg.mouse.move(at(15500), POI);
    await pg.mouse.down();
    await pg.mouse.move(at(15500) + 20, STAFF, { steps: 6 });
    await pg.mouse.up();
  }
  await pg.keyboard.press('Control+z');
  await expectStatuses(['done', 'done', 'done', 'done', 'done'], 'after the undo');
  const done = await slot.locator('.tl-done').textContent();
  expect(done === 'Done! That is the whole trick of the timeline.', `done text: ${done}`);
  await pg.screenshot({ path: join(artefacts, 'academy-timeline-tutorial.png'), fullPage: false });
  const envelope = pg.locator('.demo-slot[data-demo="EnvelopeDemo"]');
  await envelope.scrollIntoViewIfNeeded();
  await envelope.locator('.tl-view canvas').first().waitFor({ timeout: 60000 });
  await envelope.screenshot({ path: join(artefacts, 'academy-timeline-envelope.png') });
  const violations = await axe(pg);
  expect(violations.length === 0, `axe: ${JSON.stringify(violations)}`);
  expect(errs.length === 0, errs.join('\n'));
  await ctx.close();
});

await browser.close();
await probe.close();
server.close();
finish();
