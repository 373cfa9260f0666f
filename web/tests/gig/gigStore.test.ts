// The gig store on the session store with a recording back end: start-up with each read failing,
// events before and after load, the set totals, the mended end and delete, a remote-host read that
// a later write overtook, and the remote connection that reports failures in the panel instead of
// a toast.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SetList, SetListRun } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../../app/errors/toasts';
import {
  countdownSeconds,
  gig,
  goLabelKey,
  missingItems,
  nextNeedsConfirm,
  runCountdownMs,
  setDurationMs,
  useGig,
} from '../../app/gig/gigStore';
import { setCurrentLang } from '../../app/i18n/current';
import { session, setSessionClocks, useSession } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { HOST_VIEW, item, run, SET, SHOWCTL } from './fixtures';

let clock = 0;

type Reads = 'showctl_get' | 'setlists_get' | 'remote_host_get' | 'remote_get';

async function started(o: { fail?: Reads[]; run?: SetListRun | null } = {}) {
  const fb = new FakeBridge();
  const fails = new Set(o.fail ?? []);
  const guard = <T>(cmd: Reads, v: T) => {
    if (fails.has(cmd)) throw 'backend_error';
    return v;
  };
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('library_list', () => [{ id: 'e1', name: 'Fire', durationMs: 60000 }]);
  fb.answers.set('showctl_get', () => guard('showctl_get', SHOWCTL) as never);
  fb.answers.set('setlists_get', () =>
    guard('setlists_get', { sets: [SET], run: o.run ?? null, resume: { setId: SET.id, index: 1 } }),
  );
  fb.answers.set('remote_host_get', () => guard('remote_host_get', HOST_VIEW));
  fb.answers.set('remote_get', () => guard('remote_get', { status: 'idle' as const }));
  const backend = createNativeBackend(fromTauri(fb), 'desktop');
  await session.init(backend);
  await gig.init(backend);
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd);

beforeEach(() => {
  session.resetForTests();
  gig.resetForTests();
  clearToastsForTests();
  setCurrentLang('en');
  clock = 1000;
  setSessionClocks({ monotonic: () => clock });
});
afterEach(() => {
  gig.resetForTests();
});

describe('gig store start-up', () => {
  it.each<[Reads, (s: ReturnType<typeof useGig.getState>) => unknown]>([
    ['showctl_get', (s) => s.showctl],
    ['setlists_get', (s) => s.run],
    ['remote_host_get', (s) => s.remoteHost],
    ['remote_get', (s) => s.remote],
  ])('with %s failing the rest still loads and that field stays null', async (cmd, field) => {
    await started({ fail: [cmd], run: run() });
    const s = useGig.getState();
    expect(field(s)).toBeNull();
    if (cmd === 'setlists_get') expect(s.sets).toEqual([]);
    else expect(s.sets).toHaveLength(1);
    expect(s.showctl === null).toBe(cmd === 'showctl_get');
    expect(s.remoteHost === null).toBe(cmd === 'remote_host_get');
    expect(s.remote === null).toBe(cmd === 'remote_get');
    expect(useToasts.getState().toasts).toHaveLength(0);
  });

  it('stores the run with its arrival time and the resume hint', async () => {
    clock = 4242;
    await started({ run: run() });
    const s = useGig.getState();
    expect(s.run?.setId).toBe(SET.id);
    expect(s.runAt).toBe(4242);
    expect(s.resume).toEqual({ setId: SET.id, index: 1 });
    expect(s.chase).toEqual(SHOWCTL.chase);
  });
});

describe('gig store events', () => {
  it('ignores lf://showctl and lf://remote-host before their views are loaded', async () => {
    const fb = await started({ fail: ['showctl_get', 'remote_host_get'] });
    fb.emit('lf://showctl', { running: true });
    fb.emit('lf://remote-host', { running: true });
    expect(useGig.getState().showctl).toBeNull();
    expect(useGig.getState().remoteHost).toBeNull();
  });

  it('after load they replace only the status', async () => {
    const fb = await started();
    fb.emit('lf://showctl', { oscRunning: true });
    fb.emit('lf://remote-host', { ...HOST_VIEW.status, running: false });
    expect(useGig.getState().showctl?.status).toEqual({ oscRunning: true });
    expect(useGig.getState().showctl?.settings).toEqual(SHOWCTL.settings);
    expect(useGig.getState().remoteHost?.status.running).toBe(false);
    expect(useGig.getState().remoteHost?.settings).toEqual(HOST_VIEW.settings);
  });

  it('lf://setrun replaces the run and its time; lf://session reads the show-control view', async () => {
    const fb = await started();
    clock = 9000;
    fb.emit('lf://setrun', run({ index: 1 }));
    expect(useGig.getState().run?.index).toBe(1);
    expect(useGig.getState().runAt).toBe(9000);
    fb.emit('lf://setrun', null);
    expect(useGig.getState().run).toBeNull();
    const before = sent(fb, 'showctl_get').length;
    fb.emit('lf://session', null);
    await Promise.resolve();
    expect(sent(fb, 'showctl_get').length).toBe(before + 1);
  });
});

describe('set totals', () => {
  const library = [
    { id: 'a', durationMs: 60000 },
    { id: 'b', durationMs: 90000 },
  ];
  it.each<[string, SetList['items'], number, number]>([
    [
      'the last item’s auto gap is left out',
      [item('a', { after: 'auto', gapMs: 5000 }), item('b', { after: 'auto', gapMs: 30000 })],
      155000,
      0,
    ],
    ['a go item adds no gap', [item('a', { after: 'go', gapMs: 5000 }), item('b')], 150000, 0],
    [
      'a missing show counts 0 and is counted',
      [item('a', { after: 'auto', gapMs: 2000 }), item('zzz'), item('b')],
      152000,
      1,
    ],
    ['empty set', [], 0, 0],
  ])('%s', (_name, items, total, missing) => {
    const list = { items };
    expect(setDurationMs(list, library)).toBe(total);
    expect(missingItems(list, library)).toBe(missing);
  });
});

describe('runner rules', () => {
  it.each<[SetListRun['phase'], boolean]>([
    ['loading', false],
    ['preparing', false],
    ['ready', false],
    ['countdown', false],
    ['playing', true],
    ['jamming', true],
    ['finished', false],
    ['error', false],
  ])('NEXT in phase %s asks: %s', (phase, asks) => {
    expect(nextNeedsConfirm(phase)).toBe(asks);
  });

  it('a 5 s countdown reads "Start now" and 5 s, then 4 after 1 000 ms', () => {
    const r = run({ phase: 'countdown', countdownMs: 5000 });
    expect(goLabelKey(r)).toBe('run.startNow');
    expect(countdownSeconds(runCountdownMs(r, 1000, 1000))).toBe(5);
    expect(countdownSeconds(runCountdownMs(r, 1000, 1999))).toBe(5);
    expect(countdownSeconds(runCountdownMs(r, 1000, 2000))).toBe(4);
    expect(runCountdownMs(r, 1000, 99999)).toBe(0);
    expect(runCountdownMs(run({ phase: 'ready', countdownMs: 5000 }), 0, 0)).toBe(0);
  });
});

describe('set actions', () => {
  it('deleting the running set clears the runner', async () => {
    const fb = await started({ run: run() });
    fb.answers.set('setlist_delete', () => null);
    expect(await gig.deleteSet(SET.id)).toBe(true);
    expect(useGig.getState().run).toBeNull();
    expect(useGig.getState().sets).toEqual([]);
  });

  it('a refused delete keeps the set and the run the back end still reports', async () => {
    const fb = await started({ run: run() });
    fb.answers.set('setlist_delete', () => {
      throw 'setlist_preparing';
    });
    expect(await gig.deleteSet(SET.id)).toBe(false);
    expect(useGig.getState().sets.map((s) => s.id)).toEqual([SET.id]);
    expect(useGig.getState().run?.setId).toBe(SET.id);
    expect(sent(fb, 'setlists_get')).toHaveLength(2);
    expect(useToasts.getState().toasts).toHaveLength(1);
  });

  it('a refused end keeps the runner in front; a successful one clears it', async () => {
    const fb = await started({ run: run() });
    fb.answers.set('setlist_end', () => {
      throw 'setlist_preparing';
    });
    expect(await gig.endSet()).toBe(false);
    expect(useGig.getState().run?.setId).toBe(SET.id);
    fb.answers.set('setlist_end', () => null);
    expect(await gig.endSet()).toBe(true);
    expect(useGig.getState().run).toBeNull();
  });

  it('saveSet replaces the list with the same id or appends a new one', async () => {
    const fb = await started();
    fb.answers.set('setlist_save', ({ set }) => ({ ...set, id: set.id || 'fresh' }));
    await gig.saveSet({ ...SET, name: 'Renamed' });
    await gig.saveSet({ ...SET, id: '', name: 'Other' });
    expect(useGig.getState().sets.map((s) => [s.id, s.name])).toEqual([
      [SET.id, 'Renamed'],
      ['fresh', 'Other'],
    ]);
  });

  it('startSet clears the resume hint and stores the answer', async () => {
    const fb = await started();
    fb.answers.set('setlist_start', ({ index }) => run({ index: index ?? 0 }));
    await gig.startSet(SET.id, 1);
    expect(fb.argsOf('setlist_start')).toEqual({ id: SET.id, index: 1 });
    expect(useGig.getState().resume).toBeNull();
    expect(useGig.getState().run?.index).toBe(1);
    expect(useGig.getState().busy).toBe(false);
  });

  it('a failed preflight leaves no report', async () => {
    const fb = await started();
    fb.answers.set('setlist_preflight', () => {
      throw 'setlist_empty';
    });
    await gig.preflightSet(SET.id);
    expect(useGig.getState().preflightReport).toBeNull();
    expect(useGig.getState().preflighting).toBeNull();
  });
});

describe('remote host', () => {
  it('a read answered after a later write keeps what the write answered', async () => {
    const fb = await started();
    const off = {
      ...HOST_VIEW,
      settings: { ...HOST_VIEW.settings, enabled: false },
      status: { ...HOST_VIEW.status, running: false },
    };
    fb.answers.set('remote_host_set', () => HOST_VIEW);
    let answerRead: (v: typeof HOST_VIEW) => void = () => {};
    fb.answers.set('remote_host_get', () => new Promise<typeof HOST_VIEW>((r) => (answerRead = r)));
    const read = gig.refreshRemoteHost();
    await gig.saveRemoteHost(HOST_VIEW.settings);
    answerRead(off);
    await read;
    expect(useGig.getState().remoteHost?.status.running).toBe(true);
    // A read begun after the write is applied.
    fb.answers.set('remote_host_get', () => off);
    await gig.refreshRemoteHost();
    expect(useGig.getState().remoteHost?.status.running).toBe(false);
  });

  it('a read answered after an lf://remote-host event keeps the status the event brought', async () => {
    const fb = await started();
    let answerRead: (v: typeof HOST_VIEW) => void = () => {};
    fb.answers.set('remote_host_get', () => new Promise<typeof HOST_VIEW>((r) => (answerRead = r)));
    const read = gig.refreshRemoteHost();
    fb.emit('lf://remote-host', { ...HOST_VIEW.status, running: false });
    answerRead(HOST_VIEW);
    await read;
    expect(useGig.getState().remoteHost?.status.running).toBe(false);
  });
});

describe('remote connection', () => {
  it('a failed connect reads the status again, answers false and shows no toast', async () => {
    const fb = await started();
    fb.answers.set('remote_connect', () => {
      throw 'bad_code';
    });
    fb.answers.set('remote_get', () => ({ status: 'error' as const, errorCode: 'bad_code', error: 'bad code' }));
    expect(await gig.connect('10.0.0.2', 45470, '123456', null)).toBe(false);
    expect(useGig.getState().remote?.errorCode).toBe('bad_code');
    expect(useToasts.getState().toasts).toHaveLength(0);
  });

  it('discover sends the 2 500 ms window and stores an empty list on failure', async () => {
    const fb = await started();
    fb.answers.set('remote_discover', () => {
      throw 'backend_error';
    });
    await gig.discover();
    expect(fb.argsOf('remote_discover')).toEqual({ timeoutMs: 2500 });
    expect(useGig.getState().discovered).toEqual([]);
    expect(useGig.getState().discovering).toBe(false);
  });
});

// The store reads the session's backend; keep the import used for type-checking of its state.
void useSession;
