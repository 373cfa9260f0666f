// The demo back end against the real program: both get the same commands in the same order (the
// program in its loopback mode with simulated props on a veth link, the demo in a plain page
// without a bridge), and every answer the program gives has the same keys and value kinds in the
// demo's answer, recursively; the events both send while the commands run are compared the same
// way. A null on either side is a state, not a shape, and is passed over; an array is judged by
// its first element on each side. Commands the program does not answer (an error, or not
// available in this build) and events only one side sent are listed in the output.
//
// Runs inside program_sim_lan (tests/program_e2e) with LF_LAN_HTTP=1, which makes the props' LAN
// with their HTTP API (the preflight verifies over it), writes the show bundle and says where in
// LF_LAN_SHOW and LF_LAN_HOST_IP.
//
// Usage: node e2e/demo_shapes.mjs <lf-stagehand> <dist folder> <artefact folder>
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join, normalize } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage } from './harness.mjs';
import { startProgram, stopProgram } from './program.mjs';
import { serve } from './serve.mjs';

const [programPath, dist, artefacts] = process.argv.slice(2);
const { LF_LAN_SHOW: showFile, LF_LAN_HOST_IP: hostIp } = process.env;
if (!programPath || !dist || !artefacts || !showFile || !hostIp) {
  console.error('usage (inside program_sim_lan): demo_shapes.mjs <lf-stagehand> <dist> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

// The events both sides are listened to for: every event of the generated command table.
const EVENTS = [
  ...readFileSync(new URL('../app/binding/api.gen.ts', import.meta.url), 'utf8')
    .split('export interface Events {')[1]
    .split('\n}')[0]
    .matchAll(/^\s+'(lf:\/\/[^']+)':/gm),
].map((m) => m[1]);

/** The kind of a JSON value: null, array, object, string, number or boolean. */
export const kindOf = (v) => (v === null || v === undefined ? 'null' : Array.isArray(v) ? 'array' : typeof v);

/**
 * Where `demo` differs in shape from `real`: missing and extra keys and other value kinds, each as
 * a path and what each side has. Nulls are passed over; arrays compare their first elements.
 */
export function shapeDiff(real, demo, path = '', out = []) {
  const a = kindOf(real);
  const b = kindOf(demo);
  if (a === 'null' || b === 'null') return out;
  if (a !== b) {
    out.push(`${path || '.'}: ${a} in the program, ${b} in the demo`);
    return out;
  }
  if (a === 'array') {
    if (real.length > 0 && demo.length > 0) shapeDiff(real[0], demo[0], `${path}[0]`, out);
    return out;
  }
  if (a !== 'object') return out;
  for (const k of Object.keys(real)) {
    if (!(k in demo)) out.push(`${path}.${k}: missing in the demo`);
    else shapeDiff(real[k], demo[k], `${path}.${k}`, out);
  }
  for (const k of Object.keys(demo)) if (!(k in real)) out.push(`${path}.${k}: only in the demo`);
  return out;
}

const keysOf = (v) => (kindOf(v) === 'object' ? Object.keys(v) : []);

/**
 * Where the demo's payloads of one event differ in shape from the program's. An event may carry
 * records of several forms (a progress step and its end, say), and the program's page may get
 * only the last of a quick run of them: each form the demo sent is judged against the program's
 * payload of the same top-level keys. A form holding all the keys of one of the program's and
 * more is one the program did not deliver in this run (`unseen`); any other is judged against
 * the program's payload nearest to it.
 */
export function eventDiff(real, demo, unseen = []) {
  const out = new Set();
  const seen = new Set();
  const formOf = (v) => `${kindOf(v)}:${keysOf(v).sort().join(',')}`;
  for (const d of demo) {
    const form = formOf(d);
    if (seen.has(form)) continue;
    seen.add(form);
    const same = real.find((r) => formOf(r) === form);
    if (same !== undefined) {
      for (const diff of shapeDiff(same, d)) out.add(diff);
      continue;
    }
    const within = (r) => kindOf(r) === kindOf(d) && keysOf(r).every((k) => k in d);
    if (kindOf(d) === 'object' && real.some(within)) {
      unseen.push(form);
      continue;
    }
    // Keys both have count for a payload, keys only the program's has count against it.
    const score = (r) => {
      if (kindOf(r) !== kindOf(d)) return -1e6;
      const both = keysOf(r).filter((k) => keysOf(d).includes(k)).length;
      return 2 * both - keysOf(r).length;
    };
    const nearest = real.reduce((best, r) => (score(r) > score(best) ? r : best), real[0]);
    for (const diff of shapeDiff(nearest, d)) out.add(diff);
  }
  return [...out];
}

// The commands, in order. `args` may be a function of what earlier steps answered on the same
// side (`seen`: the answers by step name), so that ids and MACs are each side's own.
const firstMac = (seen) => (seen.devices_list ?? []).find((d) => d.online)?.mac ?? null;
const STEPS = [
  ['app_info'],
  ['settings_get'],
  ['net_status'],
  ['diagnostics'],
  ['devices_list'],
  ['net_device_keys'],
  ['firmware_images'],
  ['profile_statuses'],
  ['legacy_devices'],
  ['library_list'],
  ['transport_get'],
  ['session_get'],
  ['safety_ownership'],
  ['safety_health'],
  ['safety_reattach_offer'],
  ['setlists_get'],
  ['setlist_safety_get'],
  ['remote_host_get'],
  ['remote_get'],
  ['remote_primaries'],
  ['showctl_get'],
  ['jam_get'],
  ['vdev_get'],
  ['app_exit_needs_confirmation'],
  ['plugin:lf-mobile|platform_status'],
  ['plugin:lf-mobile|check_permissions'],
  ['plugin:lf-mobile|safe_area_insets'],
  ['plugin:lf-mobile|notify_status'],
  ['plugin:lf-mobile|midi_devices'],
  ['plugin:lf-mobile|check_app_update'],
  ['plugin:lf-mobile|request_permissions', { permissions: null }],
  ['plugin:lf-mobile|request_battery_exemption'],
  ['plugin:lf-mobile|open_app_settings'],
  ['plugin:lf-mobile|open_system_settings', { page: 'wifi' }],
  ['plugin:lf-mobile|open_store_page'],
  ['plugin:lf-mobile|haptic', { kind: 'success' }],
  ['plugin:lf-mobile|take_pending_open_files'],
  ['plugin:lf-mobile|request_review'],
  ['plugin:lf-mobile|share', { text: 'a b', subject: null, email: null, title: null }],
  ['plugin:lf-mobile|notify_request'],
  ['plugin:lf-mobile|notify_schedule', { reminders: [] }],
  ['plugin:lf-mobile|notify_cancel_all'],
  ['plugin:lf-mobile|midi_open', { id: null }],
  ['plugin:lf-mobile|set_keep_screen_on', { value: false }],
  // The LAN show: imported (by path in the program, by its bytes in the demo) and opened on the
  // first online prop.
  ['import'],
  ['library_list'],
  ['show_open', (seen) => ({ id: seen.import?.id })],
  ['session_get'],
  ['mapping_set', (seen) => ({ slot: 0, mac: firstMac(seen) })],
  ['session_get'],
  ['jam_bank'],
  ['showctl_get'],
  ['settings_set', (seen) => ({ settings: seen.settings_get })],
  ['ui_store_set', { key: 'shapes', value: { list: [1, 2], on: true } }],
  ['ui_store_get', { key: 'shapes' }],
  ['net_key_statuses', { macs: null }],
  ['device_security', (seen) => ({ macs: [firstMac(seen)] })],
  ['device_radio_get', (seen) => ({ mac: firstMac(seen) })],
  ['library_rename', (seen) => ({ id: seen.import?.id, name: 'Props on the LAN, renamed' })],
  ['preflight_run', { force: false, slots: null }],
  ['showctl_set', (seen) => ({ settings: seen.showctl_get?.settings })],
  ['setlist_safety_set', (seen) => ({ safety: seen.setlist_safety_get })],
  ['remote_host_set', (seen) => ({ settings: seen.remote_host_get?.settings })],
  [
    'setlist_save',
    (seen) => ({
      set: {
        id: '',
        name: 'Shapes',
        notes: '',
        createdAt: 0,
        updatedAt: 0,
        items: [
          {
            id: 'i1',
            showId: seen.import?.id,
            kind: 'show',
            notes: '',
            brightness: null,
            latencyAdjustMs: 0,
            after: 'go',
            gapMs: 5000,
          },
        ],
      },
    }),
  ],
  ['setlists_get'],
  ['setlist_preflight', (seen) => ({ id: seen.setlist_save?.id })],
  ['setlist_delete', (seen) => ({ id: seen.setlist_save?.id })],
  ['vdev_start', { options: { name: 'Shapes', pixels: 60 } }],
  ['vdev_get'],
  ['vdev_rename', { name: 'Shapes 2' }],
  ['vdev_stop'],
  ['transport_play', { fromMs: 0, countdownS: 0 }],
  ['transport_get'],
  ['devices_list'],
  ['safety_health'],
  ['transport_seek', { ms: 1000 }],
  ['transport_loop', { startMs: 0, endMs: 5000 }],
  ['transport_loop', { startMs: null, endMs: null }],
  ['transport_blackout', { on: true }],
  ['transport_blackout', { on: false }],
  ['transport_brightness', { value: 1 }],
  ['transport_pause'],
  ['transport_get'],
  ['transport_stop'],
  ['transport_get'],
  ['jam_start'],
  ['jam_get'],
  ['jam_status'],
  ['jam_launch', (seen) => ({ lane: null, scene: seen.jam_get?.bank?.scenes?.[0]?.id, quantize: 'none' })],
  ['jam_stop', { lane: null, quantize: 'bar' }],
  ['jam_tap'],
  ['jam_tempo', { bpm: 128 }],
  ['jam_tempo_source', { source: 'internal' }],
  ['jam_nudge', { ms: 10 }],
  ['jam_master', { value: 0.5 }],
  ['jam_dip', { ms: 0 }],
  ['jam_strobe', { on: true }],
  ['jam_strobe', { on: false }],
  ['jam_blackout', { on: true }],
  ['jam_blackout', { on: false }],
  ['jam_cancel', { lane: null }],
  ['jam_midi', { messages: [{ data: [0x90, 60, 100], ts: null }] }],
  ['jam_status'],
  ['jam_end'],
  ['jam_get'],
  ['show_close'],
  ['session_get'],
];

/** Runs the steps through `call(cmd, args)` in the page; answers { ok, value } or { ok, error }. */
async function run(page, side, showBytes) {
  const answers = [];
  const seen = {};
  for (const [name, args = {}] of STEPS) {
    const a = typeof args === 'function' ? args(seen) : args;
    const answer = await page.evaluate(
      async ([side, name, a, bytes]) => {
        const call = async () => {
          if (name === 'import') {
            if (side === 'demo') return window.__lfDemo.libraryImportBytes(Uint8Array.from(bytes), 'lan.lfshow');
            return window.__LF_SHELL__.invoke('library_import_path', { path: a.path });
          }
          return side === 'demo' ? window.__lfDemo.invoke(name, a) : window.__LF_SHELL__.invoke(name, a);
        };
        try {
          const value = await call();
          return { ok: true, value: value instanceof Uint8Array ? null : (value ?? null) };
        } catch (e) {
          const error = e && typeof e === 'object' ? e : { message: String(e) };
          return { ok: false, error: { code: error.code ?? null, message: String(error.message ?? error) } };
        }
      },
      [side, name, name === 'import' ? { path: showFile } : a, side === 'demo' && name === 'import' ? showBytes : null],
    );
    if (answer.ok) seen[name] = answer.value;
    answers.push({ name, answer });
  }
  return answers;
}

/** Records the first payload of each event on `side` from here on. */
async function recordEvents(page, side) {
  await page.evaluate(
    async ([side, events]) => {
      window.__shapesEvents = {};
      for (const event of events) {
        const keep = (payload) => {
          const list = (window.__shapesEvents[event] ??= []);
          if (list.length < 50) list.push(payload ?? null);
        };
        if (side === 'demo') await window.__lfDemo.listen(event, keep);
        else await window.__LF_SHELL__.listen(event, (m) => keep(m?.payload));
      }
    },
    [side, EVENTS],
  );
}
const eventsOf = (page) => page.evaluate(() => window.__shapesEvents);

const server = await serve(normalize(dist));
const browser = await launch();
let program = null;
try {
  await check('the demo answers the program’s commands and sends its events in the program’s shapes', async () => {
    program = await startProgram(programPath, { interfaceIp: hostIp, mdns: false, language: 'en' });
    const real = await openPage(browser, program.url, { policy: true });
    const demo = await openPage(browser, `http://127.0.0.1:${server.address().port}/`);
    await demo.page.waitForFunction(() => window.__lfDemo !== undefined, null, { timeout: 30000 });
    // The props online on both sides before the steps start.
    for (const [side, s] of [
      ['program', real],
      ['demo', demo],
    ]) {
      const invoke = side === 'demo' ? (n) => s.page.evaluate((c) => window.__lfDemo.invoke(c, {}), n) : s.invoke;
      for (const end = Date.now() + 60000; ;) {
        const rows = (await invoke('devices_list')) ?? [];
        if (rows.some((d) => d.online)) break;
        if (Date.now() > end) throw new Error(`no prop online in the ${side}`);
        await s.page.waitForTimeout(100);
      }
    }
    await recordEvents(real.page, 'program');
    await recordEvents(demo.page, 'demo');
    const bytes = Array.from(readFileSync(showFile));
    const fromProgram = await run(real.page, 'program', null);
    const fromDemo = await run(demo.page, 'demo', bytes);

    const report = [];
    const unanswered = [];
    let compared = 0;
    fromProgram.forEach(({ name, answer: p }, i) => {
      const d = fromDemo[i].answer;
      if (!p.ok) {
        unanswered.push(`${name}: ${p.error.code ?? ''} ${p.error.message}`.trim());
        return;
      }
      if (!d.ok) {
        report.push(`${name} (step ${i + 1}): the demo refused it: ${d.error.message}`);
        return;
      }
      compared += 1;
      for (const diff of shapeDiff(p.value, d.value)) report.push(`${name} (step ${i + 1}) ${diff}`);
    });
    const realEvents = await eventsOf(real.page);
    const demoEvents = await eventsOf(demo.page);
    const onlyOne = [];
    const unseenForms = [];
    let events = 0;
    for (const e of EVENTS) {
      if (e in realEvents && e in demoEvents) {
        events += 1;
        const unseen = [];
        for (const diff of eventDiff(realEvents[e], demoEvents[e], unseen)) report.push(`event ${e} ${diff}`);
        for (const form of unseen) unseenForms.push(`${e} ${form}`);
      } else if (e in realEvents || e in demoEvents) onlyOne.push(`${e} (${e in realEvents ? 'program' : 'demo'})`);
    }
    const text = [
      `compared ${compared} answers and ${events} events`,
      `unanswered by the program: ${unanswered.length ? unanswered.join('; ') : 'none'}`,
      `events sent by one side only: ${onlyOne.length ? onlyOne.join(', ') : 'none'}`,
      `event forms the program's page did not get in this run: ${unseenForms.length ? unseenForms.join('; ') : 'none'}`,
      ...report.map((r) => `DIFF ${r}`),
      '',
      ...EVENTS.flatMap((e) => [
        `event ${e}`,
        `  program: ${JSON.stringify(realEvents[e] ?? []).slice(0, 600)}`,
        `  demo:    ${JSON.stringify(demoEvents[e] ?? []).slice(0, 600)}`,
      ]),
      '',
      ...fromProgram.flatMap(({ name, answer }, i) => [
        `step ${i + 1} ${name}`,
        `  program: ${JSON.stringify(answer).slice(0, 600)}`,
        `  demo:    ${JSON.stringify(fromDemo[i].answer).slice(0, 600)}`,
      ]),
    ];
    writeFileSync(join(artefacts, `${basename(import.meta.filename, '.mjs')}.txt`), `${text.join('\n')}\n`);
    for (const line of text.slice(0, 4)) console.log(`     ${line}`);
    expect(compared > 30, `only ${compared} answers compared`);
    expect(report.length === 0, `shape differences:\n       ${report.join('\n       ')}`);
    expect(real.errors.length === 0 && demo.errors.length === 0, `page errors: ${[...real.errors, ...demo.errors]}`);
    await real.context.close();
    await demo.context.close();
  });
} finally {
  if (program) await stopProgram(program);
  await browser.close();
  server.close();
}
finish();
