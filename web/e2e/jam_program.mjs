// Jam mode against the program in its loopback mode with simulated props: the LAN show is opened
// on the first prop, jam mode started from the Play screen, and what the props render is read from each prop's own
// frame report (GET /api/frame: the prop's idea of the controller's time, the show time it
// rendered and the pixels). A pad pressed by pointer at the bar's quantize moves every prop to the
// scene's start at the bar the jam status announced, and not before; a pad launched by keyboard at
// Now moves them at once; a held blackout renders them dark and its release lights them again.
//
// Runs inside program_sim_lan (tests/program_e2e) with LF_LAN_HTTP=1, which makes the props' LAN
// with their HTTP API, writes the show bundle and says where in LF_LAN_SHOW, LF_LAN_HOST_IP and
// LF_LAN_PROPS.
//
// Usage: node e2e/jam_program.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage, SIZES } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp, LF_LAN_PROPS: propsText } = process.env;
if (!programPath || !artefacts || !showFile || !hostIp || !propsText) {
  console.error('usage (inside program_sim_lan with LF_LAN_HTTP=1): jam_program.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const propCount = Number(propsText);
const { check, expect, finish } = checks();

// A prop renders its show time from its own reading of the controller's clock: a frame at
// controller time c after a launch at atUs shows the scene's start plus (c - atUs). The slack
// covers the rounding of the clock reading to whole microseconds and the frame's time stamp.
const POSITION_SLACK_US = 2000;

/** The last frame a prop rendered, as its HTTP API reports it. */
async function frameOf(prop) {
  const res = await fetch(`http://${prop.ip}:${prop.httpPort}/api/frame`);
  if (!res.ok) throw new Error(`GET /api/frame on ${prop.mac} answered ${res.status}`);
  const f = await res.json();
  return { ctrlUs: f.ctrl_us, showUs: f.show_time_us, rgb: f.rgb, frameNo: f.frame_no, mac: prop.mac };
}

/** Polls every prop's frame until `done(frames)` holds (the bound only guards a hang). */
async function untilFrames(props, done, what, seen = null, bound = 60000) {
  const end = Date.now() + bound;
  let last = [];
  for (;;) {
    last = await Promise.all(props.map(frameOf));
    if (seen) seen(last);
    if (done(last)) return last;
    if (Date.now() > end) throw new Error(`the props never rendered ${what}: ${JSON.stringify(last)}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

// The pixels of a frame, as [r, g, b] triples.
const pixels = (hex) => {
  const out = [];
  for (let i = 0; i + 6 <= hex.length; i += 6)
    out.push([0, 2, 4].map((k) => Number.parseInt(hex.slice(i + k, i + k + 2), 16)));
  return out;
};
const dark = (f) => pixels(f.rgb).every((p) => p.every((v) => v === 0));
const lit = (f) => pixels(f.rgb).some((p) => p[1] > 0);

const browser = await launch();
let program = null;
try {
  await check('jam launches move what the simulated props render, at the bar and at once', async () => {
    program = await startProgram(programPath, { interfaceIp: hostIp, mdns: false, language: 'en' });
    const size = SIZES[0];
    const { page, context, errors, invoke } = await openPage(browser, program.url, { size, policy: true });
    const entry = await invoke('library_import_path', { path: showFile });
    await invoke('show_open', { id: entry.id });
    // Every prop known with its HTTP address.
    let props = [];
    for (const end = Date.now() + 60000; ;) {
      props = ((await invoke('devices_list')) ?? []).filter((d) => d.ip && d.httpPort);
      if (props.length === propCount) break;
      if (Date.now() > end) throw new Error(`devices_list never held ${propCount} props: ${JSON.stringify(props)}`);
      await page.waitForTimeout(100);
    }
    // The show has one slot: the first prop plays it, and its frames are the ones read.
    await invoke('mapping_set', { slot: 0, mac: props[0].mac });
    const assigned = new Set((await invoke('session_get')).slots.map((s) => s.mac).filter(Boolean));
    props = props.filter((d) => assigned.has(d.mac));
    expect(props.length > 0, 'no prop is assigned to the show');

    await page.getByTestId('tab-play').click();
    await page.locator('.play-header-actions button', { hasText: 'Jam' }).click();
    await page.getByTestId('screen-jam').waitFor();
    await page.getByTestId('jam-start').click();
    await page.getByTestId('jam-dock').waitFor({ timeout: 30000 });
    const jam = await invoke('jam_get');
    const scenes = jam.bank.scenes;
    expect(scenes.length >= 4, `the bank has ${scenes.length} scenes`);
    const scene = (id) => scenes.find((s) => s.id === id);
    const inScene = (f, s) => f.showUs !== null && f.showUs >= s.startMs * 1000 && f.showUs < s.endMs * 1000;

    // Pointer, at the bar: the jam status announces the change, and each prop switches at that
    // instant by its own clock. Pressed early in a bar, so that the bar is well ahead.
    const atBar = scene(scenes[3].id);
    const status = () => invoke('jam_status');
    for (const end = Date.now() + 30000; ;) {
      const s = await status();
      if (s && s.beatInBar === 0 && s.beat - Math.floor(s.beat) < 0.5) break;
      if (Date.now() > end) throw new Error(`no bar start seen: ${JSON.stringify(s)}`);
      await page.waitForTimeout(10);
    }
    await page.getByTestId(`pad-all-${atBar.id}`).dispatchEvent('pointerdown', { button: 0, isPrimary: true });
    let next = null;
    for (const end = Date.now() + 20000; !next;) {
      const s = await status();
      if (s?.base.next?.scene === atBar.id) next = s.base.next;
      else if (Date.now() > end) throw new Error(`the launch was never announced: ${JSON.stringify(s)}`);
    }
    const early = [];
    const after = await untilFrames(
      props,
      (fs) => fs.every((f) => f.ctrlUs !== null && f.ctrlUs > next.atUs),
      `a frame after the bar at ${next.atUs}`,
      (fs) => early.push(...fs.filter((f) => f.ctrlUs !== null && f.ctrlUs < next.atUs)),
    );
    expect(early.length > 0, 'no frame was read before the bar');
    const leaked = early.filter((f) => inScene(f, atBar));
    expect(leaked.length === 0, `frames before the bar already showed ${atBar.name}: ${JSON.stringify(leaked)}`);
    for (const f of after) {
      const want = atBar.startMs * 1000 + (f.ctrlUs - next.atUs);
      expect(
        Math.abs(f.showUs - want) <= POSITION_SLACK_US && lit(f),
        `${f.mac} at ${f.ctrlUs} rendered show time ${f.showUs}, not ${want} (bar at ${next.atUs})`,
      );
    }
    console.log(
      `     bar at ${next.atUs} µs: ${early.length} frames read before it, after it off by ` +
        after.map((f) => f.showUs - (atBar.startMs * 1000 + (f.ctrlUs - next.atUs))).join(', ') +
        ' µs',
    );
    await page.getByTestId(`pad-all-${atBar.id}`).dispatchEvent('pointerup', { button: 0, isPrimary: true });
    await page.screenshot({ path: join(artefacts, `jam-program-bar-${size.width}x${size.height}-en.png`) });

    // Keyboard, at Now: the pad's scene reaches every prop without waiting for a bar.
    await page.getByTestId('jam-dock').getByRole('radio').first().click();
    const atOnce = scene(scenes[1].id);
    await page.getByTestId(`pad-all-${atOnce.id}`).focus();
    await page.keyboard.press('Enter');
    await untilFrames(props, (fs) => fs.every((f) => inScene(f, atOnce) && lit(f)), `${atOnce.name} at once`);
    const shown = await status();
    expect(shown?.base.scene === atOnce.id, `the jam status plays ${shown?.base.scene}`);

    // Blackout held by the pointer: every prop renders dark; released: lit again.
    await page.getByTestId('jam-blackout').scrollIntoViewIfNeeded();
    const bo = await page.getByTestId('jam-blackout').boundingBox();
    await page.mouse.move(bo.x + bo.width / 2, bo.y + bo.height / 2);
    await page.mouse.down();
    await untilFrames(props, (fs) => fs.every(dark), 'dark under the held blackout');
    await page.screenshot({ path: join(artefacts, `jam-program-blackout-${size.width}x${size.height}-en.png`) });
    await page.mouse.up();
    await untilFrames(props, (fs) => fs.every(lit), 'lit after the blackout');

    await page.getByTestId('jam-end').click();
    await page.getByTestId('jam-start').waitFor({ timeout: 30000 });
    expect(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await context.close();
  });
} finally {
  if (program) await stopProgram(program);
  await browser.close();
}
finish();
