// The show-day plan in a fixed time zone: reminder planning with the quiet hours, the 30 s floor
// and three a day, phases, time-left texts, the date field form, the plan reader and the store.
process.env.TZ = 'Europe/Prague';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Backend } from '../../app/binding/backend';
import {
  checkStart,
  defaultPlan,
  keepPlanned,
  parseFieldValue,
  phaseOf,
  planReminders,
  readPlan,
  timeLeftText,
  toFieldValue,
  type Plan,
  type PlannedReminder,
} from '../../app/pledge/model';
import { createPledgeStore } from '../../app/pledge/pledgeStore';

const at = (s: string) => new Date(s).getTime();
const clock = (ms: number) => toFieldValue(ms).replace('T', ' ');
const plan = (p: Partial<Plan> = {}): Plan => ({
  ...defaultPlan(),
  ...p,
  reminders: { ...defaultPlan().reminders, ...p.reminders },
});

describe('reminders', () => {
  it('show tomorrow 10:00, charge lead 240: charge at 21:30 today, no morning, pack at 09:00', () => {
    const now = at('2026-06-10T12:00:00');
    const r = planReminders(plan({ showAt: at('2026-06-11T10:00:00'), title: ' Riverside ' }), now, 'en');
    expect(r.map((x) => [x.id, clock(x.atMs)])).toEqual([
      ['pledge.charge', '2026-06-10 21:30'],
      ['pledge.pack', '2026-06-11 09:00'],
    ]);
    expect(r[0]?.body).toBe('Riverside starts in 12 h 30 min (10:00).');
    expect(r[1]?.body).toBe('Riverside starts in an hour. Remember the chargers and the phone with the Stagehand.');
    expect(r.every((x) => x.url === 'lumaforge://pledge')).toBe(true);
  });

  it('the "evening" lead is 19:00 the day before; the morning one comes with the pledge left', () => {
    const now = at('2026-06-10T12:00:00');
    const p = plan({
      showAt: at('2026-06-11T20:00:00'),
      done: { spares: true },
      reminders: { chargeLead: 'evening' } as Plan['reminders'],
    });
    const r = planReminders(p, now, 'en');
    expect(r.map((x) => [x.id, clock(x.atMs)])).toEqual([
      ['pledge.charge', '2026-06-10 19:00'],
      ['pledge.morning', '2026-06-11 09:00'],
      ['pledge.pack', '2026-06-11 19:00'],
    ]);
    expect(r[1]?.body).toBe('the show at 20:00. 4 of 5 pledge items to go.');
  });

  it('the charge reminder goes when the charge item is ticked; the low-battery note lists three', () => {
    const now = at('2026-06-10T08:00:00');
    const showAt = at('2026-06-10T18:00:00');
    const props = [
      { name: 'A', batteryPct: 70 },
      { name: 'B', batteryPct: 40 },
      { name: 'C', batteryPct: 90 },
      { name: 'D', batteryPct: 50 },
      { name: 'E', batteryPct: 60 },
    ];
    expect(planReminders(plan({ showAt }), now, 'en', props).find((x) => x.id === 'pledge.charge')?.body).toBe(
      'the show starts in 4 h (18:00). B 40 %, D 50 %, E 60 %…',
    );
    expect(planReminders(plan({ showAt, done: { charge: true } }), now, 'en').map((x) => x.id)).toEqual([
      'pledge.morning',
      'pledge.pack',
    ]);
  });

  it.each<[number, number]>([
    [30_000, 0],
    [31_000, 1],
  ])('a reminder %i ms from now: %i kept', (ahead, kept) => {
    const now = at('2026-06-10T12:00:00');
    const showAt = now + ahead + 3_600_000;
    const r = planReminders(
      plan({ showAt, reminders: { charge: false, morning: false, pack: true, chargeLead: 240 } }),
      now,
      'en',
    );
    expect(r).toHaveLength(kept);
  });

  it('four on one day keep the earliest three', () => {
    const base = at('2026-06-10T12:00:00');
    const r = (id: string, h: number): PlannedReminder => ({
      id,
      atMs: base + h * 3_600_000,
      title: id,
      body: '',
      url: '',
    });
    const kept = keepPlanned(
      [r('d', 4), r('a', 1), r('c', 3), r('b', 2), r('next', 13)],
      base - 60_000,
      base + 20 * 3_600_000,
    );
    expect(kept.map((x) => x.id)).toEqual(['a', 'b', 'c', 'next']);
  });

  it('nothing without a show time or after it started', () => {
    const now = at('2026-06-10T12:00:00');
    expect(planReminders(plan(), now, 'en')).toEqual([]);
    expect(planReminders(plan({ showAt: now - 1 }), now, 'en')).toEqual([]);
  });
});

describe('phases', () => {
  const showAt = at('2026-06-10T20:00:00');
  it.each<[string, string, string]>([
    ['6 h after the start', '2026-06-11T02:00:00', 'over'],
    ['just under 6 h after', '2026-06-11T01:59:59', 'live'],
    ['at the start', '2026-06-10T20:00:00', 'live'],
    ['3 h before', '2026-06-10T17:00:00', 'soon'],
    ['3 h 1 min before', '2026-06-10T16:59:00', 'today'],
    ['the day before', '2026-06-09T23:59:00', 'upcoming'],
  ])('%s: %s', (_n, now, want) => {
    expect(phaseOf(plan({ showAt }), at(now))).toBe(want);
  });
  it('no show time: none', () => expect(phaseOf(plan(), 0)).toBe('none'));
});

describe('time left', () => {
  it.each<[number, 'cs' | 'en', string]>([
    [1440, 'cs', '1 den'],
    [2 * 1440 + 180, 'cs', '2 dny 3 h'],
    [5 * 1440, 'cs', '5 dní'],
    [1440 + 60, 'en', '1 day 1 h'],
    [3 * 1440, 'en', '3 days'],
    [150, 'en', '2 h 30 min'],
    [120, 'en', '2 h'],
    [59.6, 'en', '1 h'],
    [7.4, 'cs', '7 min'],
  ])('%f min in %s: %s', (min, lang, want) => {
    expect(timeLeftText(lang, min * 60_000)).toBe(want);
  });
});

describe('date field', () => {
  it('writes local time zero-padded and reads it back, seconds ignored', () => {
    const ms = at('2026-03-05T07:08:00');
    expect(toFieldValue(ms)).toBe('2026-03-05T07:08');
    expect(parseFieldValue('2026-03-05T07:08')).toBe(ms);
    expect(parseFieldValue('2026-03-05T07:08:59.123')).toBe(ms);
  });
  it.each([
    '',
    '2026-03-05',
    '2026-03-05 07:08',
    '2026-13-01T10:00',
    '2026-02-30T10:00',
    '2026-03-05T24:00',
    'x2026-03-05T07:08',
    '26-03-05T07:08',
  ])('refuses %j', (v) => expect(parseFieldValue(v)).toBeNull());

  // Now is 12:00:30; the earliest start is the minute of 12:05:30.
  const now = at('2026-06-10T12:00:30');
  it.each([
    ['2026-06-10T12:04', { ok: false, why: 'early' }],
    ['2026-06-10T11:00', { ok: false, why: 'early' }],
    ['2025-06-10T12:10', { ok: false, why: 'early' }],
    ['2026-06-10T12:05', { ok: true, showAt: at('2026-06-10T12:05:00') }],
    ['2026-06-11T09:00', { ok: true, showAt: at('2026-06-11T09:00:00') }],
    ['', { ok: true, showAt: null }],
    ['2026-06-10 12:30', { ok: false, why: 'invalid' }],
  ])('a typed start %j checks as %j', (v, want) => expect(checkStart(v, now)).toEqual(want));
});

describe('plan reader', () => {
  it.each([null, 'x', 3, []])('%j gives the default plan', (v) => expect(readPlan(v)).toEqual(defaultPlan()));
  it('cuts the title, checks the fields and keeps the switches on unless false', () => {
    const p = readPlan({
      title: 'x'.repeat(100),
      showAt: Infinity,
      setId: 4,
      pledgedAt: 'now',
      done: { charge: true, spares: 'yes' },
      reminders: { charge: false, chargeLead: 60, morning: 0, pack: null },
    });
    expect(p.title).toHaveLength(80);
    expect([p.showAt, p.setId, p.pledgedAt]).toEqual([null, null, null]);
    expect(p.done).toEqual({ charge: true });
    expect(p.reminders).toEqual({ charge: false, chargeLead: 240, morning: true, pack: true });
    expect(readPlan({ reminders: { chargeLead: 'evening' } }).reminders.chargeLead).toBe('evening');
    expect(readPlan({ title: 5 }).title).toBe('');
  });
});

describe('pledge store', () => {
  let stored: unknown;
  let scheduled: unknown[];
  let notify: unknown;
  const backend = {
    uiStoreGet: async () => stored,
    uiStoreSet: async (_k: string, v: unknown) => {
      stored = structuredClone(v);
      return null;
    },
    invoke: async (cmd: string, args: { reminders?: unknown[] }) => {
      if (cmd.endsWith('notify_status')) return notify;
      if (cmd.endsWith('notify_schedule')) {
        scheduled.push(args.reminders);
        return { scheduled: args.reminders?.length ?? 0 };
      }
      throw new Error(cmd);
    },
  } as unknown as Backend;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(at('2026-06-10T12:00:00'));
    stored = null;
    scheduled = [];
    notify = { supported: false, permission: 'not-required', enabled: false, scheduled: 0 };
  });
  afterEach(() => vi.useRealTimers());
  const make = () => createPledgeStore({ backend: () => backend, lang: () => 'en', props: () => [], warn: () => {} });

  it('a plan 7 h past is reset on load', async () => {
    stored = {
      title: 'Old',
      showAt: Date.now() - 7 * 3_600_000,
      done: { charge: true },
      pledgedAt: 5,
      reminders: { pack: false },
    };
    const s = make();
    await s.getState().load();
    expect(s.getState().pledge).toMatchObject({ title: 'Old', showAt: null, done: {}, pledgedAt: null });
    expect(s.getState().pledge.reminders.pack).toBe(false);
  });

  it('on the desktop the reminders are planned and listed but nothing is scheduled', async () => {
    const s = make();
    await s.getState().load();
    await s.getState().update({ showAt: at('2026-06-11T10:00:00') });
    expect(s.getState().next.map((r) => r.id)).toEqual(['pledge.charge', 'pledge.pack']);
    expect(scheduled).toEqual([]);
    expect((stored as Plan).showAt).toBe(at('2026-06-11T10:00:00'));
  });

  it('on a phone with notifications on the reminders are sent; reset keeps the switches', async () => {
    notify = { supported: true, permission: 'granted', enabled: true, scheduled: 0 };
    const s = make();
    await s.getState().load();
    await s.getState().update({ showAt: at('2026-06-11T10:00:00'), reminders: { pack: false } });
    expect(scheduled.at(-1)).toHaveLength(1);
    expect(s.getState().notify.scheduled).toBe(1);
    await s.getState().reset();
    expect(s.getState().pledge.showAt).toBeNull();
    expect(s.getState().pledge.reminders.pack).toBe(false);
    expect(scheduled.at(-1)).toEqual([]);
  });
});
