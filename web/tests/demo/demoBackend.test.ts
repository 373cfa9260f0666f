// The demo back end through the binding's interface, on fake time: library import, slot mapping,
// preflight with simulated uploads, transport and the prop tick, scenarios, network keys and
// key statuses, the virtual prop and its frames, the raw invoke and the simulated safety.
import { afterEach, describe, expect, it } from 'vitest';
import { decodeSafe } from './decode';
import { mapSlots, normalizeMac, normalizeType, type MapProp, type MapSlot } from '../../app/demo/mapping';
import { demoMac, VDEV_MAC } from '../../app/demo/props';
import { createDemoRandom } from '../../app/demo/rng';
import { bundleOf, demoRig, fakeEngine, opened, TWO_POI_STAFF, type Rig } from './demoFixtures';

let rig: Rig;
afterEach(() => rig?.dispose());

const POI_L = demoMac(0);
const POI_R = demoMac(1);
const STAFF = demoMac(3);
const SPARE = demoMac(8);

describe('demo generator', () => {
  it('steps in exact integers where a double would round', () => {
    const r = createDemoRandom(2147483647);
    r.draw();
    // (2^31 − 1) × 1103515245 + 12345 is past 2^53: the low 31 bits must still be exact.
    expect(r.state).toBe(Number((2147483647n * 1103515245n + 12345n) & 2147483647n));
    const s = createDemoRandom(7);
    expect(s.draw()).toBeCloseTo(Number((7n * 1103515245n + 12345n) & 2147483647n) / 2147483647, 12);
  });
});

describe('library', () => {
  it('the demo show imported a second time answers the same entry and emits nothing', async () => {
    const bytes = bundleOf(TWO_POI_STAFF);
    const fetched: string[] = [];
    rig = demoRig({
      demoShowUrl: '/demo/demo.lfshow',
      fetch: async (url) => {
        fetched.push(url);
        return { ok: true, status: 200, arrayBuffer: async () => bytes.slice().buffer };
      },
    });
    const [first] = await rig.demo.libraryList();
    expect(fetched).toEqual(['/demo/demo.lfshow']);
    expect(first).toMatchObject({ source: 'demo', fileName: 'demo.lfshow', name: 'Demo test show', deviceCount: 3 });
    const before = rig.of('library').length;
    expect(await rig.demo.libraryImportBytes(bytes, 'again.lfshow')).toEqual(first);
    expect(rig.of('library').length).toBe(before);
    expect(await rig.demo.libraryList()).toHaveLength(1);
  });

  it('refuses paths, answers failed links with their status and names a link import by its last segment', async () => {
    const bytes = bundleOf(TWO_POI_STAFF, 'Linked');
    rig = demoRig({
      fetch: async (url) =>
        url.includes('missing')
          ? { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) }
          : { ok: true, status: 200, arrayBuffer: async () => bytes.slice().buffer },
    });
    await expect(rig.demo.libraryImportPath('/tmp/x.lfshow')).rejects.toThrow(
      'file paths are not available in the browser',
    );
    await expect(rig.demo.libraryImportUrl('https://example.invalid/missing.lfshow')).rejects.toThrow('HTTP 404');
    const e = await rig.demo.libraryImportUrl('https://example.invalid/shows/gig%20one.lfshow?x=1');
    expect(e).toMatchObject({ fileName: 'gig one.lfshow', source: 'url', name: 'Linked' });
    await expect(rig.demo.showOpen('nope')).rejects.toThrow('show not found');
  });
});

describe('slot mapping', () => {
  const slot = (s: Partial<MapSlot> & { slot: number; name: string }): MapSlot => ({
    profileId: '',
    pixelCount: 20,
    assignedMac: null,
    profileType: null,
    ...s,
  });
  const prop = (mac: string, name: string, profileId: string, pixelCount = 20, online = true): MapProp => ({
    mac,
    name,
    online,
    profileId,
    pixelCount,
  });
  const fleet = [
    prop(POI_L, 'Poi L', 'lf.poi.apa102.20'),
    prop(POI_R, 'Poi R', 'lf.poi.apa102.20'),
    prop(SPARE, 'Spare poi', 'lf.poi.apa102.20'),
  ];
  const run = (slots: MapSlot[], props: MapProp[], overrides: [number, string][] = []) =>
    Object.fromEntries([...mapSlots(slots, props, new Map(overrides), new Map())].map(([k, a]) => [k, a]));

  it.each([
    {
      what: 'two slots named like one prop: only the first takes it by name',
      slots: [slot({ slot: 0, name: 'Staff' }), slot({ slot: 1, name: ' staff ' })],
      props: [prop(STAFF, 'Staff', 'lf.staff.2x36', 72)],
      want: { 0: { mac: STAFF, reason: 'name' }, 1: { mac: null, reason: 'unassigned' } },
    },
    {
      what: '"Poi L" never takes "Poi R" by compatibility, a prop without a hand it may',
      slots: [slot({ slot: 0, name: 'Poi L', profileId: 'my.poi.custom' })],
      props: [prop(POI_R, 'Poi R', 'lf.poi.apa102.20'), prop(SPARE, 'Spare poi', 'lf.poi.apa102.20')],
      want: { 0: { mac: SPARE, reason: 'profile' } },
    },
    {
      what: 'Czech hands: "levá" is left and refuses a right prop',
      slots: [slot({ slot: 0, name: 'Poi levá', profileId: 'x.poi' })],
      props: [prop(POI_R, 'Poi R', 'lf.poi.apa102.20')],
      want: { 0: { mac: null, reason: 'unassigned' } },
    },
    {
      what: 'type aliases: a bundle type "Visual-Poi" meets the visualpoi profile, pixels equal',
      slots: [slot({ slot: 0, name: 'VP', profileId: 'x.y', profileType: 'Visual-Poi', pixelCount: 72 })],
      props: [prop(demoMac(2), 'Visual poi', 'lf.visualpoi.apa102.72', 72)],
      want: { 0: { mac: demoMac(2), reason: 'profile' } },
    },
    {
      what: 'compatibility needs the same pixel count',
      slots: [slot({ slot: 0, name: 'VP', profileId: 'x.visualpoi', pixelCount: 160 })],
      props: [prop(demoMac(2), 'Visual poi', 'lf.visualpoi.apa102.72', 72)],
      want: { 0: { mac: null, reason: 'unassigned' } },
    },
    {
      what: 'an offline prop is never matched',
      slots: [slot({ slot: 0, name: 'Poi L' })],
      props: [prop(POI_L, 'Poi L', 'lf.poi.apa102.20', 20, false)],
      want: { 0: { mac: null, reason: 'unassigned' } },
    },
  ])('$what', ({ slots, props, want }) => {
    expect(run(slots, props)).toEqual(want);
  });

  it('an override naming a MAC already taken leaves the slot to the later steps; an empty one pins it unassigned', () => {
    const slots = [
      slot({ slot: 0, name: 'A', profileId: 'lf.poi.apa102.20' }),
      slot({ slot: 1, name: 'B', profileId: 'lf.poi.apa102.20' }),
      slot({ slot: 2, name: 'Poi R' }),
    ];
    const lower = POI_L.toLowerCase().replace(/:/g, '-');
    expect(
      run(slots, fleet, [
        [0, lower],
        [1, POI_L],
        [2, ''],
      ]),
    ).toEqual({
      0: { mac: POI_L, reason: 'manual' },
      1: { mac: POI_R, reason: 'profile' },
      2: { mac: null, reason: 'unassigned' },
    });
  });

  it('normalises MACs and types', () => {
    expect(normalizeMac(' 02-4c-46-00-00-0a ')).toBe('02:4C:46:00:00:0A');
    expect(normalizeMac('02:4c:46:00:00')).toBeNull();
    expect(['DragonStaff', 'dragon', 'polygon frame', 'static-object', 'visualpoi'].map(normalizeType)).toEqual([
      'dragon_staff',
      'dragon_staff',
      'polygon_frame',
      'static_object',
      'visual_poi',
    ]);
  });

  it('through the back end: overrides move a MAC away from other slots and "auto" gives the slot back', async () => {
    rig = demoRig();
    const s = await opened(rig, bundleOf(TWO_POI_STAFF));
    expect(s.slots.map((x) => [x.mac, x.reason])).toEqual([
      [POI_L, 'name'],
      [POI_R, 'name'],
      [STAFF, 'name'],
    ]);
    const moved = await rig.demo.mappingSet(1, POI_L);
    // "Poi L" lost its prop; the first free online prop of its profile (the spare is offline) is Poi R
    expect(moved.slots.map((x) => [x.mac, x.reason])).toEqual([
      [POI_R, 'profile'],
      [POI_L, 'manual'],
      [STAFF, 'name'],
    ]);
    // "auto": the earlier pass's profile match stays, the freed slot takes what is left
    const back = await rig.demo.mappingSet(1, 'auto');
    expect(back.slots.map((x) => [x.mac, x.reason]).slice(0, 2)).toEqual([
      [POI_R, 'profile'],
      [POI_L, 'profile'],
    ]);
    const reset = await rig.demo.mappingReset();
    expect(reset.slots.map((x) => x.mac)).toEqual([POI_L, POI_R, STAFF]);
    await expect(rig.demo.mappingConfirmProfile(7)).rejects.toThrow('slot 7 has no device assigned');
  });
});

describe('preflight and uploads', () => {
  it('uploads at the set speed, then a second run skips and a forced one uploads again', async () => {
    rig = demoRig({ uploadBps: 2000 });
    const s = await opened(rig, bundleOf(TWO_POI_STAFF));
    const run = rig.demo.preflightRun(false);
    await rig.advance(50);
    const progress = rig.of('uploads').at(-1) as { mac: string; sent: number; total: number; state: string }[];
    expect(progress.map((u) => u.state)).toEqual(['uploading', 'uploading', 'uploading']);
    expect(progress[0]!.sent).toBe(100);
    expect(progress[0]!.total).toBeGreaterThan(100);
    await rig.advance(5000);
    const first = await run;
    expect(first).toMatchObject({ uploaded: 3, failed: 0, skipped: 0 });
    expect(first.slots.every((r) => r.ok && r.uploaded && r.profile === 'unchanged')).toBe(true);
    const view = await rig.demo.sessionGet();
    expect(view!.slots.map((x) => [x.loaded, x.verify?.status])).toEqual([
      [true, 'ok'],
      [true, 'ok'],
      [true, 'ok'],
    ]);
    expect(view!.slots[0]!.verify!.deviceSha256).toBe(s.slots[0]!.sha256);

    expect(await rig.demo.preflightRun(false)).toMatchObject({ uploaded: 0, skipped: 3, failed: 0 });
    const forced = rig.demo.preflightRun(true);
    await rig.advance(5000);
    expect(await forced).toMatchObject({ uploaded: 3, skipped: 0 });
  });

  it('a prop with another key fails with the key text; no key or token appears in it', async () => {
    rig = demoRig();
    await opened(rig, bundleOf(TWO_POI_STAFF));
    const key = 'ab'.repeat(32);
    await rig.demo.netKeySet(key);
    await rig.demo.netProtectDevices([POI_L]);
    await rig.demo.netDeviceKeySet(POI_L, 'cd'.repeat(32));
    const run = rig.demo.preflightRun(false);
    await rig.advance(1000);
    const res = await run;
    expect(res.failed).toBe(1);
    expect(res.slots[0]!.error).toBe(
      "network key rejected — set the show network's key in Settings (device returned 401: network key required (Authorization: Bearer <key>))",
    );
    expect(JSON.stringify(res)).not.toContain('abab');
    expect(JSON.stringify(res)).not.toContain('cdcd');
  });

  it('a slot of another profile asks for confirmation, and a confirmed one pushes the profile', async () => {
    rig = demoRig();
    // the Fan (lf.fan.7rib) is the only prop of a 124-pixel profile; a staff slot named "Fan" takes it by name
    await opened(rig, bundleOf([{ name: 'Fan', profileId: 'lf.staff.2x36' }]));
    const run = await rig.demo.preflightRun(false);
    expect(run.slots[0]).toMatchObject({
      mac: demoMac(5),
      profile: 'none',
      ok: false,
      error: 'profile change needs confirmation: device runs lf.fan.7rib, slot needs lf.staff.2x36',
    });
    await rig.demo.mappingConfirmProfile(0);
    const again = rig.demo.preflightRun(false);
    await rig.advance(1000);
    expect((await again).slots[0]).toMatchObject({ profile: 'pushed', ok: true });
    expect((await rig.demo.devicesList()).find((d) => d.mac === demoMac(5))).toMatchObject({
      profileId: 'lf.staff.2x36',
      pixelCount: 72,
    });
    expect(rig.of('profiles').at(-1)).toEqual([
      { mac: demoMac(5), profileId: 'lf.staff.2x36', state: 'pushed', error: null },
    ]);
  });

  it('without a show, the session commands refuse', async () => {
    rig = demoRig();
    await expect(rig.demo.preflightRun(false)).rejects.toThrow('no show is open');
    await expect(rig.demo.play()).rejects.toThrow('no show is open');
    await expect(rig.demo.slotLfsb(0)).rejects.toThrow('no show is open');
  });
});

describe('transport and the prop tick', () => {
  it('countdown 0 starts after 400 ms, startsInMs counting down, the view negative and the rows at 0', async () => {
    rig = demoRig();
    await opened(rig, bundleOf(TWO_POI_STAFF));
    const run = rig.demo.preflightRun(false);
    await rig.advance(1000);
    await run;
    const t0 = await rig.demo.play(null, 0);
    expect(t0).toMatchObject({ state: 'play', startsInMs: 400, showTimeMs: -400, epoch: 1 });
    await rig.advance(200);
    expect(await rig.demo.transportGet()).toMatchObject({ startsInMs: 200, showTimeMs: -200 });
    await rig.advance(300);
    // the tick at 500 ms: armed is over
    const rows = rig.of('devices').at(-1) as { mac: string; state: string; showTimeMs: number }[];
    expect(rows.find((r) => r.mac === POI_L)).toMatchObject({ state: 'playing', showTimeMs: 100 });
    expect(rows.find((r) => r.mac === demoMac(5))).toMatchObject({ state: 'error' });
    expect(await rig.demo.transportGet()).toMatchObject({ startsInMs: 0, showTimeMs: 100 });
  });

  it('armed during the lead-in; pause, resume, loop and seek move the position as the real transport does', async () => {
    rig = demoRig();
    await opened(rig, bundleOf(TWO_POI_STAFF));
    await rig.demo.play(1000, 2);
    await rig.advance(500);
    const armed = rig.of('devices').at(-1) as { mac: string; state: string; showTimeMs: number }[];
    expect(armed.find((r) => r.mac === POI_L)).toMatchObject({ state: 'armed', showTimeMs: 0 });
    await rig.advance(2500);
    expect((await rig.demo.transportGet()).showTimeMs).toBe(2000);
    expect(await rig.demo.pause()).toMatchObject({ state: 'pause', showTimeMs: 2000 });
    await rig.advance(5000);
    expect((await rig.demo.play(null, 0)).showTimeMs).toBe(1600);
    await rig.advance(400);
    await expect(rig.demo.setLoop(3000, 3000)).rejects.toThrow('loop end must be after loop start');
    await rig.demo.setLoop(1000, 2000);
    await rig.advance(700);
    expect((await rig.demo.transportGet()).showTimeMs).toBe(1700);
    await rig.demo.seek(500);
    expect((await rig.demo.transportGet()).showTimeMs).toBe(500);
    expect(await rig.demo.setBrightness(4)).toMatchObject({ brightness: 1 });
    await expect(rig.demo.showOpen((await rig.demo.libraryList())[0]!.id)).rejects.toThrow(
      'stop the running show first',
    );
    expect(await rig.demo.stop()).toMatchObject({ state: 'stop', showTimeMs: 0, startsInMs: 0 });
  });
});

describe('scenarios', () => {
  it('"otherwifi": no prop online, every slot fails with one of the two texts', async () => {
    rig = demoRig({ search: '?sim=otherwifi' });
    const bytes = bundleOf([...TWO_POI_STAFF, { name: 'Pinned', profileId: 'lf.poi.apa102.20', assignedMac: POI_R }]);
    const s = await opened(rig, bytes);
    expect((await rig.demo.devicesList()).some((d) => d.online)).toBe(false);
    expect(s.slots.map((x) => x.reason)).toEqual(['unassigned', 'unassigned', 'unassigned', 'assignedMac']);
    const res = await rig.demo.preflightRun(false);
    expect(res.slots.map((r) => r.error)).toEqual([
      'no device assigned',
      'no device assigned',
      'no device assigned',
      'device offline',
    ]);
    expect(res.failed).toBe(4);
    expect((await rig.demo.diagnostics()) as object).toMatchObject({
      devicesOnline: 0,
      platform: { wifiSsid: 'Hotel-Guest' },
    });
  });

  it('"fresh" has no props and no demo show; "phone" starts with permissions to ask', async () => {
    let fetches = 0;
    rig = demoRig({
      search: '?sim=fresh',
      demoShowUrl: '/demo/demo.lfshow',
      fetch: async () => {
        fetches++;
        throw new Error('no');
      },
    });
    expect(await rig.demo.devicesList()).toEqual([]);
    expect(await rig.demo.libraryList()).toEqual([]);
    expect(fetches).toBe(0);
    rig.dispose();
    rig = demoRig({ search: '?sim=phone' });
    expect((await rig.demo.appInfo()).mobile).toBe(true);
    expect((await rig.demo.checkPermissions()).states.bluetooth).toBe('prompt');
    expect((await rig.demo.requestPermissions()).states).toEqual({
      localNetwork: 'granted',
      nearbyWifi: 'granted',
      bluetooth: 'granted',
      notifications: 'granted',
    });
  });

  it('the ten props, and screenshot mode with everything online at fixed values', async () => {
    rig = demoRig();
    const rows = await rig.demo.devicesList();
    expect(rows.map((r) => [r.name, r.online, r.fw, r.batteryMv, r.charging])).toEqual([
      ['Poi L', true, '3.2.0', 4128, 'no'],
      ['Poi R', true, '3.2.0', 4092, 'no'],
      ['Visual poi', true, '3.2.0', 3876, 'no'],
      ['Staff', true, '3.2.0', 3579, 'no'],
      ['Dragon', true, '3.2.0', 3453, 'no'],
      ['Fan', true, '3.1.0', 3984, 'no'],
      ['Hoop', true, '3.2.0', null, null],
      ['Cube', true, '3.2.0', 4200, 'charging'],
      ['Spare poi', false, '3.2.0', 3795, 'no'],
      ['Rope dart', true, '3.2.0', 4029, 'no'],
    ]);
    expect(rows[4]!.syncErrUs).toBe(2600);
    rig.dispose();
    rig = demoRig({ screenshot: true });
    const shot = await rig.demo.devicesList();
    expect(shot.every((r) => r.online && r.fw === '3.2.0' && r.charging === 'no')).toBe(true);
    expect(shot.map((r) => r.syncErrUs)).toEqual([140, 177, 214, 251, 288, 165, 202, 239, 276, 153]);
    expect(shot.map((r) => r.rssi)).toEqual([-44, -51, -58, -47, -54, -61, -50, -57, -46, -53]);
  });
});

describe('network keys', () => {
  it('refuses a 63-digit key with its length and stores a good one lower-case with its fingerprint', async () => {
    rig = demoRig();
    await expect(rig.demo.netKeySet('a'.repeat(63))).rejects.toThrow('network key must be 64 hex characters (got 63)');
    const st = await rig.demo.netKeySet(`  ${'AB'.repeat(32)} `);
    expect(st).toMatchObject({ network: 'default', keySet: true, backend: 'os_keychain' });
    expect(st.fingerprint).toMatch(/^[0-9a-f]{8}$/);
    expect(await rig.demo.netKeyReveal()).toBe('ab'.repeat(32));
    expect(rig.of('net').at(-1).key.keySet).toBe(true);
  });

  it('the key-status table', async () => {
    rig = demoRig();
    const k = '11'.repeat(32);
    const other = '22'.repeat(32);
    const macs = [demoMac(0), demoMac(1), demoMac(2), demoMac(3), demoMac(4), SPARE];
    // no network key: every online prop is open, the offline one unknown
    expect((await rig.demo.netKeyStatuses(macs)).map((s) => s.status)).toEqual([
      'open',
      'open',
      'open',
      'open',
      'open',
      'unknown',
    ]);
    await rig.demo.netKeySet(k);
    await rig.demo.netProtectDevices([demoMac(0), demoMac(1), demoMac(2)]);
    await rig.demo.netDeviceKeySet(demoMac(1), other); // expects another key than it holds
    await rig.demo.netRemoveProtection([demoMac(2)], false); // holds none, expects none
    await rig.demo.netProtectDevices([demoMac(2)]); // holds the network key, expects none → allowed again
    await rig.demo.netRemoveProtection([demoMac(2)], false);
    const rows = await rig.demo.netKeyStatuses(macs);
    expect(rows.map((s) => [s.status, s.device_key_set])).toEqual([
      ['match', true],
      ['mismatch', true],
      ['open', false],
      ['unprotected', false],
      ['unprotected', false],
      ['unknown', null],
    ]);
    expect(rows[0]!.controller_key).toMatch(/^[0-9a-f]{8}$/);
    expect(rows[2]!.controller_key).toBeNull();
    expect((await rig.demo.netDeviceKeys()).map((r) => [r.mac, r.kind])).toEqual([
      [demoMac(1), 'key'],
      [demoMac(2), 'none'],
    ]);
    // a prop holding another key than expected refuses protection changes
    expect(await rig.demo.netProtectDevices([demoMac(1)])).toEqual([
      {
        mac: demoMac(1),
        ok: false,
        error: 'the device has another key (device returned 401: network key required (Authorization: Bearer <key>))',
      },
    ]);
    // clearing the key drops the "no key expected" entries
    await rig.demo.netKeyClear();
    expect((await rig.demo.netDeviceKeys()).map((r) => r.mac)).toEqual([demoMac(1)]);
    expect((await rig.demo.netKeyStatuses([demoMac(0)]))[0]!.status).toBe('locked');
  });
});

describe('virtual prop', () => {
  it('refuses 300 pixels, keeps 32 characters of a 40-character name and joins the prop list', async () => {
    rig = demoRig();
    await expect(rig.demo.vdevStart({ name: null, pixels: 300 })).rejects.toThrow('pixel count must be 8–288');
    const st = await rig.demo.vdevStart({ name: `  ${'x'.repeat(40)}`, pixels: 30 });
    expect(st.name).toBe('x'.repeat(32));
    expect(st).toMatchObject({ running: true, mac: VDEV_MAC, pixels: 30, controller: null, synced: false });
    expect((await rig.demo.devicesList()).at(-1)).toMatchObject({ mac: VDEV_MAC, profileId: 'lf.stick.phone' });
    await rig.advance(2000);
    expect(rig.of('vdev').at(-1)).toMatchObject({ controller: '127.0.0.1:45455', synced: true });
    await expect(rig.demo.vdevRename('   ')).rejects.toThrow('the name must not be empty');
    await rig.demo.vdevStop();
    expect(rig.of('vdev').at(-1)).toBeNull();
    expect(await rig.demo.vdevFrame(0)).toBeNull();
  });

  it('a frame is 8 + 3n bytes of the engine frame, scaled by the brightness, black when not holding the show', async () => {
    const engine = fakeEngine(20);
    rig = demoRig({ engine: engine.load });
    await opened(rig, bundleOf([{ name: 'Stick', profileId: 'lf.poi.apa102.20' }]));
    await rig.demo.vdevStart({ name: 'Stick', pixels: 20 });
    await rig.demo.mappingSet(0, VDEV_MAC);
    const idle = decodeSafe((await rig.demo.vdevFrame(0))!);
    expect(idle).toMatchObject({ version: 1, state: 0, count: 20, t: -1, length: 8 + 60 });
    expect(idle.rgb.every((b) => b === 0)).toBe(true);
    const run = rig.demo.preflightRun(false);
    await rig.advance(1000);
    await run;
    await rig.demo.play(0, 0);
    await rig.demo.setBrightness(0.5);
    await rig.advance(1000);
    const f = decodeSafe((await rig.demo.vdevFrame(40))!);
    expect(f).toMatchObject({ version: 1, state: 2, count: 20, t: 640, length: 68 });
    expect(Array.from(f.rgb.subarray(0, 9))).toEqual([0, 0, 0, 1, 1, 2, 1, 2, 3]);
    await rig.demo.vdevFrame(0);
    expect(engine.opened).toHaveLength(1);
  });
});

describe('raw invoke and the other interfaces', () => {
  it('answers table commands by name, the safety and mobile commands, and refuses unknown names', async () => {
    rig = demoRig();
    expect(await rig.demo.invoke('transport_get')).toMatchObject({ state: 'stop' });
    expect(await rig.demo.invoke('transport_seek', { ms: 250 })).toMatchObject({ showTimeMs: 0 });
    expect(await rig.demo.invoke('safety_ownership')).toMatchObject({ controllerId: 'demo0001', owning: true });
    expect(await rig.demo.invoke('safety_reattach_offer')).toBeNull();
    expect(await rig.demo.invoke('plugin:lf-mobile|platform_status')).toMatchObject({ platform: 'web' });
    await expect(rig.demo.invoke('plugin:nothing|here')).rejects.toThrow('unknown command: plugin:nothing|here');
  });

  it('answers the exit question and the insets as the desktop program does', async () => {
    rig = demoRig();
    // The desktop answer has no keyboard inset.
    expect(await rig.demo.invoke('plugin:lf-mobile|safe_area_insets')).toStrictEqual({
      top: 0,
      bottom: 0,
      left: 0,
      right: 0,
    });
    await opened(rig, bundleOf(TWO_POI_STAFF));
    expect(await rig.demo.invoke('app_exit_needs_confirmation')).toBe(false);
    await rig.demo.play(null, 0);
    expect(await rig.demo.invoke('app_exit_needs_confirmation')).toBe(true);
    await rig.demo.pause();
    expect(await rig.demo.invoke('app_exit_needs_confirmation')).toBe(true);
    await rig.demo.stop();
    expect(await rig.demo.invoke('app_exit_needs_confirmation')).toBe(false);
  });

  it('the simulated health warns of low batteries and counts the slots that miss the show', async () => {
    rig = demoRig();
    await opened(rig, bundleOf([{ name: 'Dragon', profileId: 'lf.dragon.2x3x15' }, ...TWO_POI_STAFF]));
    const heard: any[] = [];
    await rig.demo.listen('lf://health', (h) => heard.push(h));
    await rig.advance(2000);
    expect(heard.at(-1)).toMatchObject({ level: 'warn', running: false });
    expect(heard.at(-1).alarms.map((a: any) => [a.code, a.severity, a.message])).toEqual([
      ['low_battery', 'warn', 'Dragon: battery 17 %'],
      ['low_battery', 'warn', 'Staff: battery 31 %'],
    ]);
    await rig.demo.play(0, 0);
    await rig.advance(2000);
    expect(heard.at(-1)).toMatchObject({ level: 'warn', running: true });
    expect(heard.at(-1).counts).toMatchObject({ total: 4, wrongShow: 4, lowBattery: 2 });
  });

  it('keeps the UI store in local storage under its prefix; exit logs what happens to the show', async () => {
    const store = new Map<string, string>();
    rig = demoRig({
      storage: {
        getItem: (k) => store.get(k) ?? null,
        setItem: (k, v) => void store.set(k, v),
        removeItem: (k) => void store.delete(k),
      },
    });
    await rig.demo.uiStoreSet('play.view', { zoom: 2 });
    expect(store.get('lf.ui.play.view')).toBe('{"zoom":2}');
    expect(await rig.demo.uiStoreGet('play.view')).toEqual({ zoom: 2 });
    store.set('lf.ui.bad', '{');
    expect(await rig.demo.uiStoreGet('bad')).toBeNull();
    await rig.demo.uiStoreSet('play.view', null);
    expect(store.has('lf.ui.play.view')).toBe(false);
    await rig.demo.appExit('keep');
    expect(rig.of('log').at(-1)).toEqual({ level: 'warn', message: 'exit: the show keeps running on the props' });
  });

  it('firmware rows, OTA rows and the security rows', async () => {
    rig = demoRig();
    expect((await rig.demo.firmwareImages()).map((r) => r.env)).toEqual([
      's3_v2',
      's3_v2_signed',
      's3_devkit',
      'esp32_apa102',
      'esp32_ws2812',
    ]);
    const cube = demoMac(7);
    const fan = demoMac(5);
    const rows = await rig.demo.otaUpdate([cube, fan, POI_L, '02:00:00:00:00:99'], '/fw.bin', false, null);
    expect(rows.map((r) => [r.ok, r.skipped, r.signed, r.signatureRequired, r.error?.slice(0, 20) ?? null])).toEqual([
      [false, false, false, true, 'this prop only accep'],
      [true, false, false, false, null],
      [true, false, false, false, null],
      [false, false, false, false, 'unknown device'],
    ]);
    const bundled = await rig.demo.otaUpdate([fan, POI_L], null, false, null);
    expect(bundled.map((r) => [r.skipped, r.signed])).toEqual([
      [true, false],
      [true, false],
    ]);
    const sec = await rig.demo.deviceSecurity([cube, SPARE]);
    expect(sec[0]).toMatchObject({ signedOta: true, netKeySet: false, error: null });
    expect(sec[0]!.otaPubkey).toMatch(/^[0-9a-f]{64}$/);
    expect(sec[1]).toMatchObject({ error: 'device offline', board: null });
  });

  it('Bluetooth answers after its simulated delays', async () => {
    rig = demoRig();
    let rows: unknown = null;
    void rig.demo.bleScan(null).then((r) => (rows = r));
    await rig.advance(599);
    expect(rows).toBeNull();
    await rig.advance(1);
    expect((rows as { id: string }[]).map((r) => r.id)).toEqual(['demo-ble-1', 'demo-ble-2']);
    const p = rig.demo.bleProvision({ id: 'demo-ble-1', ssid: 'Stage', password: 'pw', name: 'x' });
    await rig.advance(900);
    expect((await p).deviceInfo.at(-1)).toBe('Stage');
  });
});
