// Gig mode of the demo back end on fake time: set lists, the runner's countdown and GO, set
// preflight, show control with timecode text, radio settings and the show box player.
import { afterEach, describe, expect, it } from 'vitest';
import type { SetList } from '../../app/binding/api.gen';
import { SHOWBOX_ADDRESS, timecodeText } from '../../app/demo/gig';
import { demoMac } from '../../app/demo/props';
import { bundleOf, demoRig, TWO_POI_STAFF, type Rig } from './demoFixtures';

let rig: Rig;
afterEach(() => rig?.dispose());

const item = (id: string, showId: string, more: Partial<SetList['items'][number]> = {}) => ({
  id,
  showId,
  kind: 'show' as const,
  notes: '',
  brightness: null,
  latencyAdjustMs: 0,
  after: 'go' as const,
  gapMs: 5000,
  ...more,
});
const setOf = (items: SetList['items']): SetList => ({
  id: 'gig',
  name: 'Gig',
  notes: '',
  items,
  createdAt: 0,
  updatedAt: 0,
});

async function withShows(r: Rig) {
  const a = await r.demo.libraryImportBytes(bundleOf(TWO_POI_STAFF, 'First'), 'a.lfshow');
  const b = await r.demo.libraryImportBytes(bundleOf(TWO_POI_STAFF.slice(0, 2), 'Second'), 'b.lfshow');
  return { a, b };
}

describe('timecode text', () => {
  it.each([
    [30000, 29.97, '00:00:29;29'],
    [60060, 29.97, '00:01:00;02'],
    [600000, 29.97, '00:10:00;00'],
    [30000, 25, '00:00:30:00'],
    [1500, 24, '00:00:01:12'],
    [-200, 30, '00:00:00:00'],
    [90061500, 30, '01:01:01:15'],
  ])('%i ms at %f fps is %s', (ms, fps, text) => {
    expect(timecodeText(ms, fps)).toBe(text);
  });

  it('the status shows it while the show plays with timecode out on', async () => {
    rig = demoRig();
    const { a } = await withShows(rig);
    await rig.demo.showOpen(a.id);
    const base = (await rig.demo.showctlGet()).settings;
    await expect(rig.demo.showctlSet({ ...base, timecodeFps: 23.976 })).rejects.toThrow(
      'unsupported timecode fps 23.976 (24, 25, 29.97, 30)',
    );
    await expect(
      rig.demo.showctlSet({ ...base, osc: { enabled: true, port: 9000, feedback: ['10.0.0.5'] } }),
    ).rejects.toThrow('bad OSC feedback target "10.0.0.5" (ip:port)');
    await rig.demo.showctlSet({ ...base, timecodeOut: 'on', timecodeFps: 29.97 });
    await rig.demo.play(29600, 0);
    await rig.advance(800);
    expect((await rig.demo.showctlGet()).status).toMatchObject({ timecodeRunning: true, timecodeNow: '00:00:29;29' });
  });
});

describe('set lists', () => {
  it('saving gives a repeated item id a new one, clamps gaps and brightness, keeps createdAt', async () => {
    rig = demoRig();
    const saved = await rig.demo.setlistSave(
      setOf([item('x', 's1', { gapMs: 700000, brightness: 3 }), item('x', 's1', { latencyAdjustMs: -9000.4 })]),
    );
    expect(saved.items[0]).toMatchObject({ id: 'x', gapMs: 600000, brightness: 1 });
    expect(saved.items[1]!.id).not.toBe('x');
    expect(saved.items[1]!.latencyAdjustMs).toBe(-2000);
    await rig.advance(1000);
    const again = await rig.demo.setlistSave({ ...saved, name: 'Gig 2' });
    expect(again.createdAt).toBe(saved.createdAt);
    expect(again.updatedAt).toBeGreaterThan(saved.updatedAt);
    await expect(rig.demo.setlistSave({ ...saved, name: '  ' })).rejects.toThrow('the set list needs a name');
  });

  it('the demo set list is made once from the demo show, in the settings language', async () => {
    const bytes = bundleOf(TWO_POI_STAFF);
    rig = demoRig({
      demoShowUrl: '/demo/demo.lfshow',
      fetch: async () => ({ ok: true, status: 200, arrayBuffer: async () => bytes.slice().buffer }),
    });
    await rig.demo.libraryList();
    await rig.demo.settingsSet({ ...(await rig.demo.settingsGet()), language: 'cs' });
    const v = await rig.demo.setlistsGet();
    expect(v.sets.map((s) => [s.id, s.name])).toEqual([['demo-friday', 'Páteční koncert · Staroměstské náměstí']]);
    expect(v.sets[0]!.items.map((i) => [i.after, i.gapMs, i.brightness])).toEqual([
      ['auto', 8000, 0.8],
      ['go', 5000, null],
      ['go', 5000, 1],
    ]);
    await rig.demo.setlistDelete('demo-friday');
    expect((await rig.demo.setlistsGet()).sets).toEqual([]);
  });

  it('refuses to start while a show plays; a deleted show loads into phase error', async () => {
    rig = demoRig();
    const { a, b } = await withShows(rig);
    await rig.demo.setlistSave(setOf([item('1', a.showId), item('2', b.showId)]));
    await rig.demo.showOpen(a.id);
    await rig.demo.play(0, 0);
    await expect(rig.demo.setlistStart('gig', 0)).rejects.toThrow('stop the running show first');
    await rig.demo.stop();
    await rig.demo.libraryDelete(b.id);
    const started = rig.demo.setlistStart('gig', 1);
    await rig.advance(10);
    expect(await started).toMatchObject({ index: 1, phase: 'error', message: 'show missing from the library' });
    expect((await rig.demo.setlistsGet()).run!.items[1]).toMatchObject({ name: '?', missing: true });
    await expect(rig.demo.setlistGo()).rejects.toThrow('show missing from the library');
    await expect(rig.demo.setlistNext()).rejects.toThrow('this is the last show of the set');
  });

  it('after "auto" with an 8 s gap the next show counts down from its end and GO plays it with no lead', async () => {
    rig = demoRig();
    const { a, b } = await withShows(rig);
    await rig.demo.setlistSave(setOf([item('1', a.showId, { after: 'auto', gapMs: 8000 }), item('2', b.showId)]));
    const started = rig.demo.setlistStart('gig', 0);
    await rig.advance(2000);
    expect(await started).toMatchObject({ phase: 'ready', index: 0 });
    await rig.demo.setlistGo();
    await rig.advance(3000 + 8000 + 1000); // the default lead, the whole show, the next one's uploads
    const wait = (await rig.demo.setlistsGet()).run!;
    expect(wait).toMatchObject({ index: 1, phase: 'countdown' });
    expect(wait.items.map((i) => i.status)).toEqual(['done', 'current']);
    const left = wait.countdownMs!;
    expect(left).toBeGreaterThan(5000);
    expect(left).toBeLessThanOrEqual(8000);
    const plays: number[] = [];
    void rig.demo.subscribe({ transport: (t) => t.state === 'play' && plays.push(t.startsInMs) });
    await rig.advance(left + 250);
    const run = (await rig.demo.setlistsGet()).run!;
    expect(run.phase).toBe('playing');
    // GO from the countdown: the gap was the lead, so the play starts with the short 400 ms lead only
    expect(plays[0]).toBeLessThanOrEqual(400);
  });

  it('a jam item: GO starts jam mode, the run is jamming, and ending the jam moves on', async () => {
    rig = demoRig();
    const { a, b } = await withShows(rig);
    await rig.demo.setlistSave(setOf([item('1', a.showId, { kind: 'jam' }), item('2', b.showId)]));
    const started = rig.demo.setlistStart('gig', 0);
    await rig.advance(2000);
    expect((await started).phase).toBe('ready');
    await rig.demo.setlistGo();
    expect((await rig.demo.setlistsGet()).run).toMatchObject({ phase: 'jamming', jamming: true });
    expect(await rig.demo.invoke('jam_get' as any)).toMatchObject({ running: true });
    await rig.demo.invoke('jam_end' as any);
    await rig.advance(2000);
    expect((await rig.demo.setlistsGet()).run).toMatchObject({ index: 1, phase: 'ready' });
  });

  it('set preflight: rows by index, unassigned slots fail the item, progress events', async () => {
    rig = demoRig();
    const { a } = await withShows(rig);
    const lonely = await rig.demo.libraryImportBytes(
      bundleOf([{ name: 'Nobody', profileId: 'lf.hoop.100' }], 'Lonely'),
      'c.lfshow',
    );
    await rig.demo.setlistSave(setOf([item('1', a.showId), item('2', lonely.showId), item('3', 'ffffffff')]));
    const res = rig.demo.setlistPreflight('gig');
    await rig.advance(5000);
    const r = await res;
    expect(r.items.map((i) => [i.index, i.name, i.ok, i.slots, i.unassigned, i.uploaded, i.errors])).toEqual([
      [0, 'First', true, 3, 0, 3, []],
      [1, 'Lonely', false, 1, 1, 0, ['#1 no device assigned']],
      [2, '?', false, 0, 0, 0, ['show missing from the library']],
    ]);
    expect(r.ok).toBe(false);
    expect(r.maxUploadMs).toBe(r.items[0]!.durationMs);
    expect(rig.of('setPreflight').map((p) => [p.done, p.index])).toEqual([
      [0, 2],
      [1, 1],
      [2, 0],
      [3, undefined],
    ]);
  });
});

describe('radio and show box', () => {
  it('radio changes are checked, pending until a reboot applies them', async () => {
    rig = demoRig();
    const mac = demoMac(0);
    await expect(rig.demo.deviceRadioSet(mac, { mode: 'espnow', channel: 14, group: null }, false)).rejects.toThrow(
      'channel must be an integer 1..13',
    );
    await expect(rig.demo.deviceRadioSet(demoMac(8), { mode: 'espnow', channel: 6, group: 0 }, true)).rejects.toThrow(
      'Spare poi: offline',
    );
    expect(await rig.demo.deviceRadioSet(mac, { mode: 'espnow', channel: 6, group: 0 }, false)).toEqual({
      rebootRequired: true,
      rebooted: false,
    });
    expect(await rig.demo.deviceRadioGet(mac)).toMatchObject({ mode: 'espnow', channel: 6, espnowUp: false });
    expect(await rig.demo.deviceRadioSet(mac, { mode: null, channel: null, group: null }, true)).toEqual({
      rebootRequired: true,
      rebooted: true,
    });
    expect(await rig.demo.deviceRadioGet(mac)).toMatchObject({ mode: 'espnow', espnowUp: true });
    const st = await rig.demo.showboxStatus('http://192.168.4.1/');
    expect(st.props.map((p) => p.mac)).toEqual([mac]);
  });

  it('the show box plays its list, answers "end of set list" at the last entry, and go in ended goes there too', async () => {
    rig = demoRig();
    await expect(rig.demo.showboxStatus('10.1.1.1')).rejects.toThrow('10.1.1.1: no answer');
    expect((await rig.demo.showboxFind(null))[0]).toMatchObject({ address: SHOWBOX_ADDRESS, source: 'softap' });
    const cue = (name: string) => ({ showId: 'aaaa0001', startMs: 0, durationMs: 1000, loop: false, gapMs: 500, name });
    await rig.demo.showboxSetlistPut(SHOWBOX_ADDRESS, { autoAdvance: true, leadMs: 0, entries: [cue('A'), cue('B')] });
    await rig.demo.showboxCmd(SHOWBOX_ADDRESS, { cmd: 'go', index: null, on: null, value: null });
    await rig.advance(1200);
    expect(await rig.demo.showboxStatus(SHOWBOX_ADDRESS)).toMatchObject({ phase: 'gap', index: 0 });
    await rig.advance(400);
    expect(await rig.demo.showboxStatus(SHOWBOX_ADDRESS)).toMatchObject({ phase: 'playing', index: 1, cue: 'B' });
    await rig.advance(1000);
    expect((await rig.demo.showboxStatus(SHOWBOX_ADDRESS)).phase).toBe('ended');
    const cmd = (c: string) => rig.demo.showboxCmd(SHOWBOX_ADDRESS, { cmd: c, index: null, on: null, value: null });
    await expect(cmd('next')).rejects.toThrow('end of set list');
    await expect(cmd('go')).rejects.toThrow('end of set list');
    await expect(cmd('pause')).rejects.toThrow('not playing');
  });
});

describe('remote control', () => {
  it('host: pairing needs remote control on, a 6-digit code, one demo phone paired', async () => {
    rig = demoRig();
    await expect(rig.demo.remotePairingOpen()).rejects.toThrow('turn on remote control first');
    const on = (await rig.demo.remoteHostSet({
      enabled: true,
      name: '  ',
      port: 45470,
      defaultPermissions: { transport: true, setlist: true, blackout: true, brightness: false },
    })) as any;
    expect(on.settings.name).toBe('Lumaforge Stagehand');
    expect(on.status).toMatchObject({ running: true, port: 45470, addresses: ['192.168.4.2:45470'] });
    expect(on.status.clients).toHaveLength(1);
    // The phone's row is a whole client row of the program, not keys of the demo's own.
    expect(Object.keys(on.status.clients[0]).sort()).toEqual(
      ['addr', 'connected', 'id', 'lastSeenAt', 'name', 'pairedAt', 'permissions'].sort(),
    );
    const open = (await rig.demo.remotePairingOpen()) as any;
    expect(open.status.pairing.code).toMatch(/^\d{6}$/);
    await rig.advance(300001);
    expect(((await rig.demo.remoteHostGet()) as any).status.pairing).toBeNull();
    await expect(
      rig.demo.remoteClientPermissions('nope', {
        transport: true,
        setlist: true,
        blackout: true,
        brightness: false,
      }),
    ).rejects.toThrow('unknown remote nope');
  });

  it('client: "000000" fails even when paired; brightness and unknown kinds are refused; GO runs here', async () => {
    rig = demoRig();
    const { a } = await withShows(rig);
    await rig.demo.showOpen(a.id);
    const connect = (code: string | null) => {
      const p = rig.demo.remoteConnect({ host: '192.168.4.10', port: 45470, code, id: null });
      void rig.advance(300);
      return p;
    };
    await expect(connect(null)).rejects.toThrow('not paired with this primary — enter its pairing code');
    expect(((await rig.demo.remoteGet()) as any).errorCode).toBe('unknown_client');
    expect(await connect('123456')).toMatchObject({ status: 'connected', rttMs: 4.2 });
    await expect(connect('000000')).rejects.toThrow('wrong pairing code');
    await connect(null);
    await expect(rig.demo.remoteCommand({ cmd: 'brightness', value: 0.2 })).rejects.toThrow(
      'not allowed by the primary',
    );
    await expect(
      rig.demo.remoteCommand({ cmd: 'dim', value: 0.2 } as unknown as Parameters<typeof rig.demo.remoteCommand>[0]),
    ).rejects.toThrow('unknown variant `dim`');
    expect((await rig.demo.transportGet()).brightness).toBe(1);
    await rig.demo.remoteCommand({ cmd: 'go' });
    expect((await rig.demo.transportGet()).state).toBe('play');
    const before = rig.of('remote').length;
    await rig.advance(500);
    expect(rig.of('remote').length - before).toBe(2);
    expect(rig.of('remote').at(-1).state.show).toMatchObject({ name: 'First', slots: 3 });
    await rig.demo.remoteDisconnect();
    await expect(rig.demo.remoteCommand({ cmd: 'stop' })).rejects.toThrow('not connected to a primary');
  });
});
