// The session store against a recording back end: the start-up order and its failures, pending
// files, the log, the actions' mended failure paths and the position estimates.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaybackState, Settings, ShowSummary } from '../app/binding/api.gen';
import { createNativeBackend } from '../app/binding/backend';
import { fromTauri } from '../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../app/errors/toasts';
import { setCurrentLang } from '../app/i18n/current';
import { nav, useNav } from '../app/nav/navStore';
import {
  countdownRemaining,
  currentShowTime,
  estimateShowTime,
  LOG_LIMIT,
  session,
  setSessionClocks,
  STOPPED,
  useSession,
} from '../app/session/sessionStore';
import { FakeBridge } from './fakeBridge';
import { heldWrites } from './support/held';

const OPEN = { entry: { id: 'e1', name: 'Fire' }, showId: 's1', name: 'Fire', slots: [] } as unknown as ShowSummary;

function recording() {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ version: '3.5.0', firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => [{ id: 'e1', name: 'Fire' }]);
  fb.answers.set('session_get', () => null);
  fb.answers.set('devices_list', () => [{ mac: 'aa:01', online: true }]);
  fb.answers.set('transport_get', () => ({ state: 'pause', showTimeMs: 4000, durationMs: 60000 }));
  fb.answers.set('net_status', () => ({ localPort: 4210 }));
  return fb;
}
const backendOf = (fb: FakeBridge) => createNativeBackend(fromTauri(fb), 'desktop');
const cmds = (fb: FakeBridge) => fb.calls.map((c) => c.cmd);
const toasts = () => useToasts.getState().toasts.map((t) => [t.kind, t.text]);
const fail = (msg: string) => () => Promise.reject(new Error(msg));

let clock = 0;
beforeEach(() => {
  session.resetForTests();
  clearToastsForTests();
  nav.reset('home');
  setCurrentLang('en');
  clock = 1000;
  setSessionClocks({ monotonic: () => clock, wall: () => 5_000_000 + clock });
});
afterEach(() => vi.restoreAllMocks());

describe('start-up', () => {
  it('registers every handler before the eight parallel reads, then stores them in one update', async () => {
    const fb = recording();
    fb.answers.set('session_get', () => OPEN);
    const updates: boolean[] = [];
    const off = useSession.subscribe((s, prev) => {
      if (s.ready !== prev.ready) updates.push(s.info !== null && s.library.length === 1 && s.session !== null);
    });
    await session.init(backendOf(fb));
    off();
    const order = cmds(fb);
    const lastListen = order.lastIndexOf('plugin:event|listen');
    const reads = [
      'app_info',
      'settings_get',
      'library_list',
      'session_get',
      'devices_list',
      'transport_get',
      'plugin:lf-mobile|check_permissions',
      'net_status',
    ];
    for (const r of reads) expect(order.indexOf(r)).toBeGreaterThan(lastListen);
    const events = fb.calls
      .filter((c) => c.cmd === 'plugin:event|listen')
      .map((c) => (c.args as { event: string }).event);
    expect(events).toEqual(
      expect.arrayContaining([
        'lf://devices',
        'lf://transport',
        'lf://session',
        'lf://uploads',
        'lf://profiles',
        'lf://net',
        'lf://library',
        'lf://log',
        'lf://vdev',
      ]),
    );
    // the answers arrive together with `ready`
    expect(updates).toEqual([true]);
    const s = useSession.getState();
    expect(s.devicesByMac['aa:01']?.online).toBe(true);
    expect(s.settings.countdownS).toBe(3); // a default kept where the answer leaves a key out
    expect(s.transport).toMatchObject({ state: 'pause', showTimeMs: 4000, clockStalled: false, brightness: 1 });
    expect(s.transportAt).toBe(1000);
    // an open show at start-up selects the Play tab
    expect(useNav.getState().slot).toBe('play');
  });

  it.each([
    ['app_info'],
    ['settings_get'],
    ['library_list'],
    ['session_get'],
    ['devices_list'],
    ['transport_get'],
  ] as const)('a failing %s rejects init and leaves the store not ready', async (cmd) => {
    const fb = recording();
    fb.answers.set(cmd, fail('down'));
    await expect(session.init(backendOf(fb))).rejects.toThrow('down');
    expect(useSession.getState().ready).toBe(false);
  });

  it('the optional reads fall back: permissions and network null, pending files none', async () => {
    const fb = recording();
    fb.answers.set('plugin:lf-mobile|check_permissions', fail('no plugin'));
    fb.answers.set('net_status', fail('no net'));
    fb.answers.set('plugin:lf-mobile|take_pending_open_files', fail('no plugin'));
    await session.init(backendOf(fb));
    const s = useSession.getState();
    expect(s.ready).toBe(true);
    expect([s.permissions, s.net]).toEqual([null, null]);
    expect(useNav.getState().slot).toBe('home');
    expect(toasts()).toEqual([]);
  });

  it('two files handed over before start-up are imported one after the other, each announced', async () => {
    const fb = recording();
    fb.answers.set('plugin:lf-mobile|take_pending_open_files', () => ['/in/a.lfshow', '/in/b.lfshow']);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const started: string[] = [];
    fb.answers.set('library_import_path', async ({ path }) => {
      started.push(path);
      if (path.endsWith('a.lfshow')) await held;
      return { id: path, name: path.endsWith('a.lfshow') ? 'Alpha' : 'Beta' };
    });
    const done = session.init(backendOf(fb));
    await vi.waitFor(() => expect(started).toEqual(['/in/a.lfshow']));
    expect(useSession.getState().importing).toBe(true);
    release();
    await done;
    expect(started).toEqual(['/in/a.lfshow', '/in/b.lfshow']);
    expect(toasts()).toEqual([
      ['success', '✓ Alpha'],
      ['success', '✓ Beta'],
    ]);
    expect(useSession.getState().importing).toBe(false);
  });
});

describe('events', () => {
  it('keep the newest 200 log lines and toast the errors', async () => {
    const fb = recording();
    await session.init(backendOf(fb));
    for (let i = 0; i <= LOG_LIMIT; i++) fb.emit('lf://log', { level: 'info', message: `line ${i}` });
    const logs = useSession.getState().logs;
    expect(logs).toHaveLength(200);
    expect(logs[0]?.message).toBe('line 1');
    expect(logs[199]).toEqual({ level: 'info', message: 'line 200', at: 5_001_000 });
    expect(toasts()).toEqual([]);
    fb.emit('lf://log', { level: 'error', message: 'upload to aa:01 failed' });
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(['error']);
  });

  it('rebuild the maps by MAC, apply the transport and follow the open-file event', async () => {
    const fb = recording();
    fb.answers.set('library_import_path', ({ path }) => ({ id: 'n', name: path }));
    await session.init(backendOf(fb));
    fb.emit('lf://uploads', [{ mac: 'aa:01', kind: 'show', state: 'uploading', sent: 5, total: 10 }]);
    fb.emit('lf://profiles', [{ mac: 'aa:02', state: 'pushed' }]);
    fb.emit('lf://devices', [{ mac: 'aa:03', online: false }]);
    clock = 2500;
    fb.emit('lf://transport', { state: 'play', showTimeMs: 100 });
    fb.emit('lf-mobile://open-file', '/x.lfshow');
    const s = useSession.getState();
    expect(s.uploads['aa:01']?.sent).toBe(5);
    expect(s.profiles['aa:02']?.state).toBe('pushed');
    expect(Object.keys(s.devicesByMac)).toEqual(['aa:03']);
    expect([s.transport.state, s.transportAt]).toEqual(['play', 2500]);
    await vi.waitFor(() => expect(fb.argsOf('library_import_path')).toEqual({ path: '/x.lfshow' }));
  });
});

describe('actions', () => {
  async function started(fb = recording()) {
    await session.init(backendOf(fb));
    return fb;
  }

  it('run toasts the success text, and a failure becomes an error toast and nothing', async () => {
    await started();
    expect(await session.run(async () => 7, 'Saved')).toBe(7);
    expect(await session.run(fail('session busy'))).toBeUndefined();
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(['success', 'error']);
    session.resetForTests();
    expect(await session.run(async () => 7)).toBeUndefined();
  });

  it('openShow takes the session, resets the cue and the last prepare, selects Play, refreshes', async () => {
    const fb = await started();
    session.setCue(9000);
    useSession.setState({ lastPrepare: { uploaded: 1 } as never });
    fb.answers.set('show_open', () => OPEN as never);
    fb.answers.set('library_list', () => []);
    await session.openShow('e1');
    const s = useSession.getState();
    expect([s.session?.showId, s.cueMs, s.lastPrepare, s.library]).toEqual(['s1', 0, null, []]);
    expect(useNav.getState().slot).toBe('play');
  });

  it('closeShow clears the session only after success; a failure reads the session again', async () => {
    const fb = await started();
    useSession.setState({ session: OPEN });
    fb.answers.set('show_close', fail('Stop the running show first'));
    fb.answers.set('session_get', () => OPEN as never);
    await session.closeShow();
    expect(useSession.getState().session?.showId).toBe('s1');
    expect(fb.calls.filter((c) => c.cmd === 'session_get')).toHaveLength(2);
    fb.answers.set('show_close', () => null);
    await session.closeShow();
    expect(useSession.getState().session).toBeNull();
    expect(nav.current().id).toBe('shows');
  });

  it('deleteShow clears the open session only after success and always refreshes the library', async () => {
    const fb = await started();
    useSession.setState({ session: OPEN });
    fb.answers.set('library_delete', fail('locked'));
    fb.answers.set('session_get', () => OPEN as never);
    await session.deleteShow('e1');
    expect(useSession.getState().session?.showId).toBe('s1');
    expect(useSession.getState().library).toHaveLength(1);
    fb.answers.set('library_delete', () => null);
    // deleting the last show: the empty list replaces the library
    fb.answers.set('library_list', () => []);
    await session.deleteShow('e1');
    expect(useSession.getState().session).toBeNull();
    expect(useSession.getState().library).toEqual([]);
  });

  it('deleting another show keeps the open session', async () => {
    const fb = await started();
    useSession.setState({ session: OPEN });
    fb.answers.set('library_delete', () => null);
    await session.deleteShow('other');
    expect(useSession.getState().session?.showId).toBe('s1');
  });

  it('prepare is busy while it runs, keeps the result and reads the session again', async () => {
    const fb = await started();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    fb.answers.set('preflight_run', async () => {
      await held;
      return { uploaded: 2, failed: 0, skipped: 0, slots: [] };
    });
    fb.answers.set('session_get', () => ({ ...OPEN, name: 'Fire (loaded)' }) as never);
    const p = session.prepare();
    expect(useSession.getState().preparing).toBe(true);
    release();
    expect((await p)?.uploaded).toBe(2);
    const s = useSession.getState();
    expect([s.preparing, s.lastPrepare?.uploaded, s.session?.name]).toEqual([false, 2, 'Fire (loaded)']);
    expect(fb.argsOf('preflight_run')).toEqual({ force: false, slots: null });
    fb.answers.set('preflight_run', fail('no props'));
    expect(await session.prepare(true)).toBeNull();
    expect(useSession.getState().lastPrepare).toBeNull();
  });

  it('mapping answers replace the session; a failure keeps it', async () => {
    const fb = await started();
    useSession.setState({ session: OPEN });
    fb.answers.set('mapping_set', ({ slot, mac }) => ({ ...OPEN, name: `${slot}:${mac}` }) as never);
    await session.setMapping(0, 'auto');
    expect(useSession.getState().session?.name).toBe('0:auto');
    fb.answers.set('mapping_reset', fail('no show'));
    await session.resetMapping();
    expect(useSession.getState().session?.name).toBe('0:auto');
  });

  it('saveSettings stores the merged record at once, then the answer, then reads the network', async () => {
    const fb = await started();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    fb.answers.set('settings_set', async ({ settings }) => {
      await held;
      return { ...(settings as Settings), countdownS: 5 };
    });
    const p = session.saveSettings({ language: 'cs' });
    expect(useSession.getState().settings.language).toBe('cs');
    release();
    await p;
    expect(useSession.getState().settings.countdownS).toBe(5);
    expect((fb.argsOf('settings_set') as { settings: { broadcast: boolean } }).settings.broadcast).toBe(true);
    expect(cmds(fb).filter((c) => c === 'net_status')).toHaveLength(2);
  });

  it('quick saves: the newer change is the one stored and never shown undone', async () => {
    const fb = await started();
    // A back end that keeps whichever record it is given last, and runs the newest of the calls
    // it holds first.
    const { held, last, keep } = heldWrites<Settings>();
    fb.answers.set('settings_set', ({ settings }) => keep(settings as Settings));
    const saves = Promise.all([session.saveSettings({ volume: 0.5 }), session.saveSettings({ countdownS: 7 })]);
    const shown: number[] = [];
    const stop = useSession.subscribe((s) => shown.push(s.settings.countdownS));
    let done = false;
    void saves.then(() => (done = true));
    while (!done) {
      await vi.waitFor(() => expect(held.length > 0 || done).toBe(true));
      held.pop()?.();
    }
    stop();
    expect(last()).toMatchObject({ volume: 0.5, countdownS: 7 });
    expect(useSession.getState().settings).toMatchObject({ volume: 0.5, countdownS: 7 });
    expect(shown.filter((c) => c !== 7)).toEqual([]);
  });
});

describe('position estimates', () => {
  const t = (p: Partial<PlaybackState>): PlaybackState => ({ ...STOPPED, state: 'play', ...p });
  it.each([
    ['loop wraps', t({ showTimeMs: 19000, durationMs: 60000, loopStartMs: 10000, loopEndMs: 20000 }), 3000, 12000],
    ['duration clamps', t({ showTimeMs: 14000, durationMs: 15000 }), 3000, 15000],
    ['no duration runs on', t({ showTimeMs: 14000, durationMs: 0 }), 3000, 17000],
    ['lead-in holds at 0', t({ showTimeMs: -3000, startsInMs: 3000, durationMs: 60000 }), 2999, 0],
    ['lead-in then runs', t({ showTimeMs: -3000, startsInMs: 3000, durationMs: 60000 }), 3500, 500],
    ['paused holds', t({ state: 'pause', showTimeMs: 4000, durationMs: 60000 }), 3000, 4000],
    ['stopped holds', t({ state: 'stop', showTimeMs: 0 }), 3000, 0],
    ['clock behind', t({ showTimeMs: 500, durationMs: 60000 }), -200, 500],
    [
      'bad loop ignored',
      t({ showTimeMs: 19000, durationMs: 60000, loopStartMs: 20000, loopEndMs: 10000 }),
      3000,
      22000,
    ],
  ])('%s', (_name, sample, after, want) => {
    expect(estimateShowTime(sample, 100, 100 + after)).toBe(want);
  });

  it('a report that reaches the page late never moves the position back within its timeline', () => {
    const at = () => currentShowTime(useSession.getState(), clock);
    session.applyTransport(t({ showId: 's', epoch: 4, showTimeMs: 10000, durationMs: 60000 }));
    clock += 1000;
    expect(at()).toBe(11000);
    // Made 200 ms after the first, delivered 1 s after it: at its word the position would be 10 200.
    session.applyTransport(t({ showId: 's', epoch: 4, showTimeMs: 10200, durationMs: 60000 }));
    expect(at()).toBe(11000);
    // An early report is taken: it moves the start earlier.
    session.applyTransport(t({ showId: 's', epoch: 4, showTimeMs: 11300, durationMs: 60000 }));
    expect(at()).toBe(11300);
    // A seek (a new epoch), a pause and another show each start afresh.
    for (const next of [
      t({ showId: 's', epoch: 5, showTimeMs: 2000, durationMs: 60000 }),
      t({ showId: 's', epoch: 6, state: 'pause', showTimeMs: 1500, durationMs: 60000 }),
      t({ showId: 'other', epoch: 6, showTimeMs: 700, durationMs: 60000 }),
    ]) {
      session.applyTransport(next);
      expect(at()).toBe(next.showTimeMs);
    }
  });

  it('the current time is the cue while stopped; the countdown counts down only while playing', () => {
    const lead = t({ showTimeMs: -3000, startsInMs: 3000 });
    expect(currentShowTime({ transport: STOPPED, transportAt: 0, cueMs: 7000 }, 50)).toBe(7000);
    expect(currentShowTime({ transport: t({ showTimeMs: 1000 }), transportAt: 0, cueMs: 7000 }, 50)).toBe(1050);
    expect([0, 1200, 3000, 4000].map((dt) => countdownRemaining(lead, 0, dt))).toEqual([3000, 1800, 0, 0]);
    expect(countdownRemaining({ ...lead, state: 'pause' }, 0, 0)).toBe(0);
  });
});
