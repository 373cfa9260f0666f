import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createNativeBackend } from '../app/binding/backend';
import { fromTauri } from '../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../app/errors/toasts';
import { setCurrentLang } from '../app/i18n/current';
import { alarmText, foreignController, healthView, reattachText } from '../app/safety/bannerText';
import {
  defaultHealth,
  safety,
  setSafetyVibrator,
  useSafety,
  type Alarm,
  type Health,
} from '../app/safety/safetyStore';
import { FakeBridge } from './fakeBridge';

const health = (o: Partial<Health>): Health => ({ ...defaultHealth(), ...o });
const alarm = (code: string, severity: 'warn' | 'alarm' = 'alarm', o: Partial<Alarm> = {}): Alarm => ({
  kind: code,
  severity,
  code,
  message: `msg ${code}`,
  name: 'Stick 1',
  ...o,
});

async function started(fb = new FakeBridge()) {
  safety.resetForTests();
  await safety.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}

describe('safety store', () => {
  let buzz: number[][] = [];
  beforeEach(() => {
    buzz = [];
    setSafetyVibrator((p) => buzz.push(p));
    clearToastsForTests();
    setCurrentLang('en');
  });

  it('start-up reads fall back to defaults', async () => {
    const fb = new FakeBridge();
    fb.answers.set('safety_health', () => Promise.reject('nope'));
    fb.answers.set('safety_ownership', () => Promise.reject('nope'));
    fb.answers.set('safety_reattach_offer', () => ({ showName: 'Fire', devices: 3, positionMs: 65000 }));
    await started(fb);
    expect(useSafety.getState()).toMatchObject({
      health: defaultHealth(),
      ownership: null,
      offer: { showName: 'Fire' },
    });
    const events = fb.calls
      .filter((c) => c.cmd === 'plugin:event|listen')
      .map((c) => (c.args as { event: string }).event);
    expect(events).toEqual(['lf://health', 'lf://ownership', 'lf://reattach']);
  });

  it('vibrates when health gets worse while running', async () => {
    const fb = await started();
    const send = (level: Health['level'], running = true) => fb.emit('lf://health', health({ level, running }));
    send('warn');
    send('alarm');
    send('alarm');
    send('ok');
    send('warn', false);
    expect(buzz).toEqual([[120], [200, 100, 200]]);
    expect(useSafety.getState().health.level).toBe('warn');
  });

  it('take-over stores the answer; a failing re-attach toasts and keeps the offer', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fb = new FakeBridge();
    fb.answers.set('safety_reattach_offer', () => ({ showId: 's1', devices: 2, positionMs: 0 }));
    fb.answers.set('safety_take_over', (a) => ({ owning: a.confirm, takeover: true }));
    fb.answers.set('safety_reattach', () => Promise.reject({ code: 'reattach_none', params: {}, message: 'gone' }));
    await started(fb);
    expect(await safety.takeOver()).toBe(true);
    expect(useSafety.getState().ownership).toEqual({ owning: true, takeover: true });
    expect(await safety.reattach()).toBe(false);
    expect(useSafety.getState()).toMatchObject({ busy: false, offer: { showId: 's1' } });
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(['There is no show to re-attach to.']);
    await safety.dismissReattach();
    expect(useSafety.getState().offer).toBeNull();
    expect(fb.calls.some((c) => c.cmd === 'safety_reattach_dismiss')).toBe(true);
  });
});

describe('banner texts', () => {
  it('re-attach names the show, the props and the position', () => {
    expect(reattachText({ showName: '', showId: 'ab12', devices: 4, positionMs: 125000 }, 'en')).toBe(
      '\u201cab12\u201d is playing on 4 props (2:05). Re-attach without interruption?',
    );
  });

  it.each([
    [
      'running foreign first',
      { owning: true, foreign: [{ controllerId: 'a' }, { controllerId: 'b', running: true, devices: [1, 2] }] },
      { controllerId: 'b', devices: 2 },
    ],
    [
      'not owning takes the first',
      { owning: false, foreign: [{ controllerId: 'a', devices: [] }] },
      { controllerId: 'a', devices: 0 },
    ],
    ['owning with idle foreigners', { owning: true, foreign: [{ controllerId: 'a' }] }, null],
    ['no record', null, null],
  ])('foreign controller: %s', (_n, o, want) => {
    expect(foreignController(o)).toEqual(want);
  });

  it.each([
    [alarm('low_battery', 'warn', { params: { pct: 12 } }), 'Stick 1: battery 12%'],
    [alarm('sync_error', 'warn', { params: { us: 12345 } }), 'Stick 1: sync error 12.3\u00a0ms'],
    [
      alarm('freewheel_unreachable', 'warn', { params: { s: 4, name: 'Hoop' } }),
      'Hoop: not reachable \u2014 freewheeling on its own clock (4\u00a0s)',
    ],
    [alarm('dark_state', 'alarm', { params: { state: 'offline' } }), 'Stick 1: dark (state: offline)'],
    [alarm('audio_stalled'), 'Audio output lost \u2014 the props continue without music'],
    [alarm('mystery'), 'msg mystery'],
  ])('alarm %#', (a, want) => {
    expect(alarmText(a, 'en')).toBe(want);
  });

  const three = [
    alarm('offline'),
    alarm('wrong_show'),
    alarm('unsynced_dark'),
    alarm('foreign_controller'),
    alarm('low_battery', 'warn'),
  ];
  const running = health({
    running: true,
    level: 'alarm',
    alarms: three,
    counts: { ...defaultHealth().counts, total: 5, playing: 3, offline: 1, dark: 1 },
  });
  it('collapsed strip lists two alarms and offers More with every listed alarm', () => {
    const v = healthView(running, { sessionOpen: true, paused: false, expanded: false, lang: 'en' });
    expect(v.parts).toEqual(['3/5 playing', '· Dark: 1', '· Offline: 1']);
    expect(v.alarms).toEqual([
      'Stick 1: offline',
      'Stick 1: missing this show \u2014 dark (prepare it in the next gap)',
    ]);
    expect(v.toggle).toBe('More (4)');
    const open = healthView(running, { sessionOpen: true, paused: false, expanded: true, lang: 'en' });
    expect(open.alarms).toHaveLength(4);
    expect(open.toggle).toBe('Less');
  });

  it.each([
    ['no session', { sessionOpen: false, paused: false }, health({ running: true }), false, []],
    ['idle without alarms', { sessionOpen: true, paused: false }, health({}), false, []],
    [
      'paused and fine',
      { sessionOpen: true, paused: true },
      health({ running: true }),
      true,
      ['0/0 paused', 'The props are waiting to resume'],
    ],
    [
      'stopped with an alarm',
      { sessionOpen: true, paused: false },
      health({ alarms: [alarm('offline', 'warn')] }),
      true,
      [],
    ],
  ])('strip visibility: %s', (_n, o, h, visible, parts) => {
    const v = healthView(h, { ...o, expanded: false, lang: 'en' });
    expect([v.visible, v.parts]).toEqual([visible, parts]);
  });
});
